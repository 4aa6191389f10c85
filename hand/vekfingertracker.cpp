// Fingertip tracking: the recogniser gates, the segmenter follows the fingertip, and each frame's
// stroke is the step since the previous point, a refusal, or a curve over a persisting jump.
#include "vek/vekfingertracker.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/vekfunc.h"
#include "vek/vekgesturerecognizor.h"
#include "vek/vekhandsegment.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFingerTracker";
constexpr char kSource[] = "vekfingertracker";
// The count is of recogniser runs, not of frames. With three skipped frames before each run, a
// fresh tracker runs the recogniser on frames 4 and 8, and frame 9 is the first that can go to the
// segmenter.
constexpr int kGateCount = 2;          // pointing gestures in a row that start tracking
constexpr int kRecognizorPeriod = 3;   // waiting frames skipped between recogniser runs
constexpr int kMaxMisses = 20;
constexpr size_t kMaxHistory = 20;
constexpr int kNearDistance = 100;     // on the 640 x 480 scale
constexpr float kReferenceArea = 307200.f;  // 640 x 480
constexpr int kFillPoints = 12;
// Doubles as the answer for an empty history, so it must not be a point that tracking could
// record. DetectKeyPoint drops a fingertip with -1 in either coordinate for the same reason.
constexpr VEKPointF_ kNoPoint = {-1.f, -1.f};

// The match is exact and case-sensitive. The labels come from the gesture classifier's config
// file, so a class renamed there has to be renamed here or tracking no longer starts.
bool IsPointing(const std::string& label) { return label == "finger1" || label == "point"; }

// Formats no sub-object can turn into BGR would only be refused on the recogniser's frames.
bool IsFrameFormat(int fmt) { return fmt >= VEKIMGFMT_GRAY && fmt <= VEKIMGFMT_NV12_VIDEORANGE; }
}  // namespace

VEKFingerTracker::VEKFingerTracker() = default;

VEKFingerTracker::~VEKFingerTracker() { ReleaseSubObjects(); }

// Skips null pointers and nulls what it deletes, so it can run after a half-finished Init, from
// Uninit and again from the destructor.
void VEKFingerTracker::ReleaseSubObjects() {
  if (recognizor_ != nullptr) {
    recognizor_->Uninit();
    delete recognizor_;
    recognizor_ = nullptr;
  }
  if (segmenter_ != nullptr) {
    segmenter_->Uninit();
    delete segmenter_;
    segmenter_ = nullptr;
  }
}

// When a sub-object or an allocation fails, both sub-objects are released but state_ stays at
// VEK_STATE_BUSY. Process and a second Init then refuse the object.
VEKErrorCode_ VEKFingerTracker::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  gate_count_ = 0;
  frame_counter_ = 0;
  miss_count_ = 0;
  stable_count_ = 0;
  history_.clear();
  stroke_.clear();
  context_ = ctx;
  try {
    model_dir_ = model_dir;
    recognizor_ = new VEKGestureRecognizor();
    // Strategy 0 makes the recogniser find the hand with its own segmenter. Stability false keeps
    // its classifier from averaging over frames, so the gate counts separate decisions.
    VEKErrorCode_ ret = recognizor_->Init(ctx, model_dir, false, 0, mode);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "gesturerecognizor net Initialize fail");
      delete recognizor_;  // it released what it took
      recognizor_ = nullptr;
      return ret;
    }
    const std::string segment_dir = ModelDirFile(model_dir, "handsegment_model");
    segmenter_ = new VEKHandSegment();
    ret = segmenter_->Init(ctx, segment_dir, ModelDirFile(segment_dir, "fcn_original.config"), mode);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "handsegment net Initialize fail");
      delete segmenter_;
      // Nulled before ReleaseSubObjects, which would otherwise call Uninit on the deleted
      // segmenter. The recogniser is ready by now and does need that Uninit.
      segmenter_ = nullptr;
      ReleaseSubObjects();
      return ret;
    }
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    ReleaseSubObjects();
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKFingerTracker::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    stroke_.clear();
    ReleaseSubObjects();
  });
}

// VEK_OK with an empty stroke is a normal answer: while the gate waits, when the fingertip is
// missed, for the first point, and for the first frame of a jump. Callers have to look at the
// stroke, not at the code.
VEKErrorCode_ VEKFingerTracker::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // Cleared before the frame is checked, so a refused frame does not show the previous stroke
  // again. GetFillPoints also relies on it, as it writes straight into stroke_.
  stroke_.clear();
  // Checked on every frame, also on those that run no sub-object.
  VEKErrorCode_ ret = CheckHandFrame(kTag, kSource, img, w, h, fmt);
  if (ret != VEK_OK) return ret;
  if (!IsFrameFormat(fmt)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the image format %d is not allowed", fmt);
    return VEK_ERR_IMGFMT_NOT_ALLOWED;
  }
  try {
    std::list<VEKPointF_> found;
    ret = DetectKeyPoint(img, w, h, fmt, rotation, found);
    if (ret != VEK_OK) return ret;
    if (found.empty()) {
      ++miss_count_;
      if (miss_count_ >= kMaxMisses) {
        VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "finger missing");
        miss_count_ = 0;
        // The next frame goes back to the recogniser. history_ is kept, so the first fingertip
        // after a new start is measured against the last point of the earlier tracking.
        gate_count_ = 0;
      }
      return VEK_OK;
    }
    OutputStrategy(w, h, found);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    // Memory can run out halfway through a curve, when stroke_ already holds some of the points.
    // Half a stroke is not handed out.
    stroke_.clear();
    return VEK_ERR_NO_MEMORY;
  }
  return VEK_OK;
}

// Runs one of the two sub-objects at most: the recogniser until gate_count_ reaches kGateCount,
// the segmenter from then on. A found fingertip is the one thing put into found, so the waiting
// phase leaves it empty even when the gesture is a pointing one.
VEKErrorCode_ VEKFingerTracker::DetectKeyPoint(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                               std::list<VEKPointF_>& found) {
  if (gate_count_ < kGateCount) {
    // The counter goes 0, 1, 2, 3 over three skipped frames, and the fourth frame falls through to
    // the recogniser and restarts it.
    if (frame_counter_ < kRecognizorPeriod) {
      ++frame_counter_;
      return VEK_OK;
    }
    frame_counter_ = 0;
    const VEKErrorCode_ ret = recognizor_->Process(img, w, h, fmt, rotation);
    if (ret != VEK_OK) return ret;
    const std::string label = recognizor_->GetGestureLabel();
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "gesture_type is %s[%d]", label.c_str(), gate_count_);
    // One run with another label, or with the empty label of a frame without a hand, throws away
    // the progress made: pointing, fist, pointing leaves the count at 1, not 2.
    gate_count_ = IsPointing(label) ? gate_count_ + 1 : 0;
    return VEK_OK;
  }

  const VEKErrorCode_ ret = segmenter_->Process(img, w, h, fmt, rotation, nullptr);
  if (ret != VEK_OK) return ret;
  // A rectangle without area means that the segmenter saw no hand, so its key points are not asked
  // for.
  const VEKRect_ rect = segmenter_->GetHandRect();
  if (rect.width < 1 || rect.height < 1) {
    ++miss_count_;
    return VEK_OK;
  }
  const VEKPointF_ tip = segmenter_->GetKeyPointsByName("finger");
  if (tip.x != -1.f && tip.y != -1.f) {
    found.push_back(tip);
  } else {
    ++miss_count_;
  }
  if (miss_count_ >= kMaxMisses) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "finger missing !!");
    miss_count_ = 0;
    gate_count_ = 0;
  }
  return VEK_OK;
}

// Compares the new fingertip with the last recorded one and fills stroke_ in one of three ways.
// The return value is the number of stroke points, and Process ignores it.
int VEKFingerTracker::OutputStrategy(int w, int h, std::list<VEKPointF_>& found) {
  VEKPointF_ p = found.front();
  const VEKPointF_ last = GetLastPoint();
  if (last.x == kNoPoint.x && last.y == kNoPoint.y) {
    // The first point has nothing to be joined to. It is recorded so that the next frame can draw
    // a step from it.
    AddPointToQueue(p);
    return 0;
  }
  // Distances are brought to the 640 x 480 scale by the root of the area ratio, so that one limit
  // suits different frame sizes. At 1280 x 960 the ratio is 0.25 and the scale 0.5, so a step of
  // 150 pixels counts as 75 and is near.
  const float scale = std::sqrt(kReferenceArea / static_cast<float>(w * h));
  const int dis = TruncateToInt(GetDis(last, p) * scale);
  if (dis <= kNearDistance) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "-- the dis is suitable, point:%.2f %.2f dis:%d", p.x, p.y, dis);
    stroke_.push_back(last);
    stroke_.push_back(p);
    stable_count_ = 0;
    AddPointToQueue(p);
    return static_cast<int>(stroke_.size());
  }
  if (stable_count_ == 0) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "-- the dis is too large, point:%.2f %.2f dis:%d", p.x, p.y, dis);
    // The refused point is not recorded, so the next frame is measured against the same last
    // point. If that one is near, the jump is dropped as an outlier; if it is far again, it is
    // joined by a curve.
    ++stable_count_;
    return 0;
  }
  VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "-- the stable cnt is ok, point:%.2f %.2f dis:%d", p.x, p.y, dis);
  const VEKPointF_ centre = GetBaryCenter();
  GetFillPoints(last, p, centre, stroke_);
  // stroke_ holds just the fill points here. They enter the history before p so that p becomes the
  // last point, and last is added to the stroke after this loop because the history already has
  // it.
  for (VEKPointF_& fill : stroke_) AddPointToQueue(fill);
  AddPointToQueue(p);
  stroke_.push_front(last);
  stroke_.push_back(p);
  stable_count_ = 0;
  return static_cast<int>(stroke_.size());
}

// Makes room before adding, so the history does not grow beyond kMaxHistory and the centre follows
// the recent part of the track.
void VEKFingerTracker::AddPointToQueue(VEKPointF_& p) {
  while (history_.size() >= kMaxHistory) history_.pop_front();
  history_.push_back(p);
}

// The mean of the recorded points, fill points included: (0, 0) and (10, 20) give (5, 10). The
// check for an empty history avoids a division by zero.
VEKPointF_ VEKFingerTracker::GetBaryCenter() {
  if (history_.empty()) return kNoPoint;
  float sum_x = 0.f, sum_y = 0.f;
  for (const VEKPointF_& p : history_) {
    sum_x += p.x;
    sum_y += p.y;
  }
  const float count = static_cast<float>(history_.size());
  return {sum_x / count, sum_y / count};
}

VEKPointF_ VEKFingerTracker::GetLastPoint() { return history_.empty() ? kNoPoint : history_.back(); }

// Bends the way from a to b by one control point on the perpendicular through the middle, a
// quarter of the chord away. If no line can be formed it adds nothing, and the caller's stroke is
// then the straight step.
void VEKFingerTracker::GetFillPoints(const VEKPointF_& a, const VEKPointF_& b, const VEKPointF_& side,
                                     std::list<VEKPointF_>& out) {
  const VEKPointF_ mid = GetMid(a, b);
  const float r = GetDis(a, b) * 0.25f;
  float k = 0.f, c = 0.f;
  if (!GetLineExpression(a, b, k, c)) return;
  float k2 = 0.f, c2 = 0.f;
  GetVerticalLineExpression(mid, k, c, k2, c2);
  VEKPointF_ plus, minus;
  if (std::isfinite(k2) && std::isfinite(c2)) {
    // s is the x offset that lies r away along a line of slope k2. For a = (0, 0) and b = (40,
    // 40), r is about 14.14 and k2 is -1, so s is 10 and the candidates are (30, 10) and (10, 30).
    const float s = std::sqrt(r * r / (k2 * k2 + 1.f) + 0.00001f);
    plus = {mid.x + s, k2 * (mid.x + s) + c2};
    minus = {mid.x - s, k2 * (mid.x - s) + c2};
  } else {
    // A horizontal chord has slope 0 and an infinite perpendicular slope: the perpendicular is
    // the vertical through the midpoint.
    plus = {mid.x, mid.y + r};
    minus = {mid.x, mid.y - r};
  }
  // The control point lies on the other side of the chord than side.
  const float line_at_plus = k * plus.x + c, line_at_side = k * side.x + c;
  // Both points above the line or both below it count as the same side. With that chord and side =
  // (30, 0), the line is at 30 for both x values and both points are below it, so control is (10,
  // 30). A side exactly on the line fits neither test and takes plus.
  const bool same_side =
      (line_at_plus > plus.y && line_at_side > side.y) || (plus.y > line_at_plus && side.y > line_at_side);
  const VEKPointF_ control = same_side ? minus : plus;
  GetBezierPoint(a, b, control, out, kFillPoints);

  std::string text = "Fill Points(bezier points):";
  char point[64];
  for (const VEKPointF_& q : out) {
    std::snprintf(point, sizeof(point), " (%.2f, %.2f)", q.x, q.y);
    text += point;
  }
  VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "-- %s", text.c_str());
}

// Returns a copy of the last processed frame's stroke. The state check just logs; Uninit has
// emptied stroke_ by then.
std::list<VEKPointF_> VEKFingerTracker::GetTrackingPoints() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (stroke_.empty()) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "no tracking points ");
  return stroke_;
}

}  // namespace vek

namespace {

// The cast checks nothing, so the handle must come from VEKFingerTrackerCreate. Null is logged and
// passed through for the caller to refuse.
vek::VEKFingerTracker* Tracker(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "%s: the handle is null", call);
  return static_cast<vek::VEKFingerTracker*>(handle);
}

}  // namespace

VEKErrorCode_ VEKFingerTrackerCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "VEKFingerTrackerCreate: null %s",
           out == nullptr ? "out pointer" : "model dir");
    // A caller that ignores the error code still finds a null handle and not an old value.
    if (out != nullptr) *out = nullptr;
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::CreateFeature<vek::VEKFingerTracker>(vek::NewZeroFilled<vek::VEKFingerTracker>(), ctx, model_dir, mode,
                                                   out, vek::kTag, vek::kSource);
}

VEKErrorCode_ VEKFingerTrackerDestroy(VEKHANDLE handle) {
  if (Tracker(handle, "VEKFingerTrackerDestroy") == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::DestroyFeature<vek::VEKFingerTracker>(handle, vek::kTag, vek::kSource);
}

VEKErrorCode_ VEKFingerTrackerProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                      int rotation) {
  vek::VEKFingerTracker* tracker = Tracker(handle, "VEKFingerTrackerProcess");
  if (tracker == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(vek::kTag, vek::kSource, [&]() { return tracker->Process(img, w, h, fmt, rotation); });
}

// The points are copied out, so they stay valid when the next frame changes the stroke. The caller
// gives them back through VEKFingerTrackerFreePoints.
VEKErrorCode_ VEKFingerTrackerGetTrackingPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points) {
  vek::VEKFingerTracker* tracker = Tracker(handle, "VEKFingerTrackerGetTrackingPoints");
  if (tracker == nullptr) return VEK_ERR_INVALID_PARAM;
  if (count == nullptr || points == nullptr) {
    VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "VEKFingerTrackerGetTrackingPoints: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(vek::kTag, vek::kSource, [&]() {
    const std::list<vek::VEKPointF_> stroke = tracker->GetTrackingPoints();
    return vek::CopyPointsOut(std::vector<vek::VEKPointF_>(stroke.begin(), stroke.end()), count, points);
  });
}

VEKErrorCode_ VEKFingerTrackerFreePoints(void* points) {
  // Pairs with the allocation behind CopyPointsOut, so both must stay with the same C allocator.
  // Null is accepted, as free does nothing with it.
  std::free(points);
  return VEK_OK;
}
