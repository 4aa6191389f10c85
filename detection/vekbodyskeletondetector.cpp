// Body detector pipeline: object detection finds the person, key points are found on its cut-out.
#include "vek/vekbodyskeletondetector.h"

#include <algorithm>
#include <new>

#include "detection/vekdetection_common.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKBodySkeletonDetector";
constexpr char kSource[] = "vekbodyskeletondetector";
}  // namespace

VEKBodySkeletonDetector::VEKBodySkeletonDetector() = default;

// Works on a half-built object too: when Init fails after creating the detector, that part stays
// allocated until it is deleted here.
VEKBodySkeletonDetector::~VEKBodySkeletonDetector() { DeleteParts(); }

// Both pointers are nulled after deletion because this runs from Uninit and again from the
// destructor. The second run then deletes null, which does nothing.
void VEKBodySkeletonDetector::DeleteParts() {
  delete detector_;
  detector_ = nullptr;
  delete skeleton_;
  skeleton_ = nullptr;
}

VEKErrorCode_ VEKBodySkeletonDetector::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  // Init starts only from the NONE state. Each early return below leaves the state at BUSY, so
  // after a failed Init both Process and a repeated Init are refused while that state lasts.
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  context_ = ctx;
  model_dir_ = model_dir;
  points_.clear();
  body_rect_ = {0, 0, 0, 0};

  // Always the four-model detector, whatever marker files its directory holds.
  detector_ = new (std::nothrow) VEKObjectDetection();
  if (detector_ == nullptr) return VEK_ERR_NO_MEMORY;
  // Each inner feature gets its own subdirectory of the model directory, with the same context and
  // running mode.
  VEKErrorCode_ code = detector_->Init(ctx, ModelDirFile(model_dir, "bodydetection_model"), mode);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "init the body detection fail, ret:%d", code);
    return code;
  }
  skeleton_ = new (std::nothrow) VEKBodySkeleton();
  if (skeleton_ == nullptr) return VEK_ERR_NO_MEMORY;
  code = skeleton_->Init(ctx, ModelDirFile(model_dir, "bodyskeleton_model"), mode);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "init the body skeleton fail, ret:%d", code);
    return code;
  }
  // Set last, so that a READY state implies both inner objects exist; Process dereferences them
  // without a null check.
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKBodySkeletonDetector::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // Emptied before the frame is checked, so a refused or empty frame cannot leave the previous
  // person's points and rectangle for the getters.
  points_.clear();
  body_rect_ = {0, 0, 0, 0};
  // Mapping back compares against exactly 90, 180 and 270, so an argument of -90 has to become 270
  // first.
  const int r = NormalizeRotation(rotation);
  VEKErrorCode_ code = CheckFrame(img, w, h, fmt, VEKIMGFMT_BGR, kTag, kSource);
  if (code != VEK_OK) return code;
  // Must outlive both the detection and the cut-out, which read its data. Its destructor returns
  // any converted copy to the pool on every return path below.
  UprightFrame upright(&pool_);
  code = upright.Make(img, w, h, fmt, r, VEKIMGFMT_BGR);
  if (code != VEK_OK) return code;

  // Failures of the inner objects leave the result empty and are not passed on.
  if (detector_->Process(upright.data, upright.width, upright.height, VEKIMGFMT_BGR, 0) != VEK_OK) return VEK_OK;
  // Held in a named local because best points into this list; the winning box is read after the
  // loop.
  const std::list<VEKSSDBox_> humans = detector_->GetObjBox("human");
  const VEKSSDBox_* best = nullptr;
  for (const VEKSSDBox_& box : humans) {
    // The comparison is strict, so the first of equally probable boxes wins: 0.6, 0.9, 0.9 picks
    // the second box.
    if (best == nullptr || box.prob > best->prob) best = &box;
  }
  if (best == nullptr) return VEK_OK;
  // The field order is top, left, width, height. Fractions are cut toward zero, so a left of 10.9
  // becomes 10.
  body_rect_ = {TruncateToInt(best->box.top), TruncateToInt(best->box.left), TruncateToInt(best->box.width),
                TruncateToInt(best->box.height)};
  if (body_rect_.width < 1 || body_rect_.height < 1) return VEK_OK;
  ExpandRect(body_rect_, upright.width, upright.height);

  // A failed cut-out or key-point run leaves the whole result empty, the rectangle included (it
  // would otherwise stay in upright coordinates).
  auto* cut = static_cast<unsigned char*>(VEKMalloc(w * h * 3, &pool_));
  // The block requested above is sized for the whole frame, not for the rectangle, so the request
  // stays the same for frames of one size however large the person appears.
  bool found = cut != nullptr;
  if (found && !CropImg(upright.data, upright.width, upright.height, 3, body_rect_.left, body_rect_.top,
                        body_rect_.width, body_rect_.height, cut)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CropImg fail");
    found = false;
  }
  // Rotation 0 because the cut-out comes from the upright frame. The short circuit keeps the
  // key-point run off a missing or unfilled buffer.
  found = found && skeleton_->Process(cut, body_rect_.width, body_rect_.height, VEKIMGFMT_BGR, 0) == VEK_OK;
  // Given back before the branch, so the success and failure paths share one release.
  VEKFreeT(cut, &pool_);
  if (!found) {
    body_rect_ = {0, 0, 0, 0};
    return VEK_OK;
  }
  // The points are relative to the cut-out at this stage. ProcessOutput needs body_rect_ still in
  // upright coordinates to shift them, then converts the rectangle as well.
  points_ = skeleton_->GetSkeletonPoints();
  ProcessOutput(w, h, body_rect_, r);
  return VEK_OK;
}

// Grows the box by 10 percent around its centre, then clips it to the frame. With left 100 and
// width 200 in a 640 wide frame, left becomes 90 and width 220. When the left edge is clamped, the
// full growth lands on the right: left 2 and width 100 give 0 and 110.
void VEKBodySkeletonDetector::ExpandRect(VEKRect_& rect, int max_w, int max_h) {
  const float bw = static_cast<float>(rect.width), bh = static_cast<float>(rect.height);
  float new_w = static_cast<float>(bw * 1.1), new_h = static_cast<float>(bh * 1.1);
  const float left = std::max(0.0f, static_cast<float>(rect.left - bw * 0.1 * 0.5));
  const float top = std::max(0.0f, static_cast<float>(rect.top - bh * 0.1 * 0.5));
  if (new_w + left > max_w) new_w = max_w - left;
  if (new_h + top > max_h) new_h = max_h - top;
  // Adding 0.5 before the cast rounds to nearest only for non-negative values, which the clamp to
  // zero ensures for left and top.
  rect.left = static_cast<int>(static_cast<double>(left) + 0.5);
  rect.width = static_cast<int>(static_cast<double>(new_w) + 0.5);
  rect.top = static_cast<int>(static_cast<double>(top) + 0.5);
  rect.height = static_cast<int>(static_cast<double>(new_h) + 0.5);
  // Rounding the start and the size apart can reach one pixel past the frame; the cut-out must fit.
  rect.width = std::min(rect.width, max_w - rect.left);
  // With max_h 101, a top of 50.5 and a clipped height of 50.5 both round to 51, which ends at
  // 102; this cuts the height to 50.
  rect.height = std::min(rect.height, max_h - rect.top);
}

// Here w and h are the caller's frame size, not the upright one. The rect argument is body_rect_
// itself and is rewritten in place.
void VEKBodySkeletonDetector::ProcessOutput(int w, int h, VEKRect_& rect, int rotation) {
  for (VEKPointF_& p : points_) {
    // A negative coordinate marks a point that was not found. It has to be caught before the
    // shift: with left 90, a marker of -1 would turn into a believable 89.
    if (p.x < 0 || p.y < 0) {
      p = {-1.0f, -1.0f};
      continue;
    }
    const VEKPointF_ q = MapPointFromUpright(rect.left + p.x, rect.top + p.y, w, h, rotation);
    // The upper limits are w and h themselves, so a clamped point can lie one past the last pixel
    // index. Code that uses points as pixel positions has to allow for that.
    p = {std::min(std::max(q.x, 0.0f), static_cast<float>(w)), std::min(std::max(q.y, 0.0f), static_cast<float>(h))};
  }
  // Runs after the loop because each point is shifted by the rectangle's upright top and left. For
  // 90 and 270 degrees width and height swap.
  MapRectFromUpright(rect.top, rect.left, rect.width, rect.height, w, h, rotation);
}

// The state and size checks only log. The stored rectangle is returned either way, and it is all
// zeros after a frame without a person.
VEKRect_ VEKBodySkeletonDetector::GetBodyRect() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (body_rect_.width < 1 || body_rect_.height < 1) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no body ");
  return body_rect_;
}

std::vector<VEKPointF_> VEKBodySkeletonDetector::GetSkeletonPoints() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (points_.empty()) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no skeleton points");
  return points_;
}

VEKErrorCode_ VEKBodySkeletonDetector::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    points_.clear();
    body_rect_ = {0, 0, 0, 0};
    // Both parts get their Uninit while they still exist, because DeleteParts destroys them and
    // nulls the pointers.
    detector_->Uninit();
    skeleton_->Uninit();
    DeleteParts();
  });
}

}  // namespace vek
