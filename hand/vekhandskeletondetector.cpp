// Hand key points in a whole frame: find the hand, square and crop its rectangle, run the
// key-point model on the crop, map points and rectangle back into the caller's frame.
#include "vek/vekhandskeletondetector.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/vekfunc.h"
#include "vek/vekhanddetect.h"
#include "vek/vekhandsegment.h"
#include "vek/vekhandskeleton.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKHandSkeletonDetector";
constexpr char kSource[] = "vekhandskeletondetector";
// Stands for "no hand": GetHandRect recognises it by a width and height below 1.
constexpr VEKRect_ kNoRect = {0, 0, 0, 0};

// The upper end is included, so a point can come out at x equal to the frame width, one past the
// last pixel column.
inline float Clamp(float v, float high) { return std::min(std::max(v, 0.f), high); }

// Takes the pointer by reference and sets it to null, which makes a repeated call do nothing.
// ReleaseSubObjects depends on this, as it runs from failed initialisation, Uninit and the
// destructor, with some of its pointers null.
template <class T>
void UninitAndDelete(T*& object) {
  if (object == nullptr) return;
  object->Uninit();
  delete object;
  object = nullptr;
}
}  // namespace

VEKHandSkeletonDetector::VEKHandSkeletonDetector() = default;

VEKHandSkeletonDetector::~VEKHandSkeletonDetector() { ReleaseSubObjects(); }

void VEKHandSkeletonDetector::ReleaseSubObjects() {
  UninitAndDelete(segmenter_);
  UninitAndDelete(detector_);
  UninitAndDelete(skeleton_);
  UninitAndDelete(skeleton_v2_);
}

// Builds one hand finder and one key-point model and leaves the other pointers null. hand_finder_
// and skeleton_version_ record the choice, and the Process path reads them to decide which pointer
// to follow. The value 2 selects the alternative in both arguments; other values, including 0,
// fall back to the segmenter and to key points of version 1.
VEKErrorCode_ VEKHandSkeletonDetector::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, int hand_detect,
                                            int hand_skeleton) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  points_.clear();
  hand_rect_ = kNoRect;
  context_ = ctx;
  model_dir_ = model_dir;
  // A sub-object whose Init failed has released what it took; it is deleted, the others are
  // uninitialised and deleted with it.
  try {
    VEKErrorCode_ ret = VEK_OK;
    if (hand_detect == 2) {
      hand_finder_ = 2;
      detector_ = new VEKHandDetect();
      ret = detector_->Init(ctx, ModelDirFile(model_dir, "handdetect"), mode);
      if (ret != VEK_OK) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "HANDDETECTSTRATEGY_SSD net Initialize fail");
        delete detector_;
        detector_ = nullptr;
        ReleaseSubObjects();
        return ret;
      }
    } else {
      hand_finder_ = 1;
      const std::string dir = ModelDirFile(model_dir, "handsegment_model");
      // A marker file in the model directory decides between the two segmenter classes. Both are
      // held in segmenter_, so the later calls are the same for either.
      if (HasModelDirMarker(dir, "v2.md")) {
        segmenter_ = new VEKHandSegment_V2();
      } else {
        segmenter_ = new VEKHandSegment();
      }
      ret = segmenter_->Init(ctx, dir, std::string(), mode);
      if (ret != VEK_OK) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "handsegment net Initialize fail");
        delete segmenter_;
        segmenter_ = nullptr;
        ReleaseSubObjects();
        return ret;
      }
    }
    const std::string skeleton_dir = ModelDirFile(model_dir, "handskeleton_model");
    if (hand_skeleton == 2) {
      skeleton_version_ = 2;
      skeleton_v2_ = new VEKHandSkeletonV2();
      ret = skeleton_v2_->Init(ctx, skeleton_dir, mode);
    } else {
      skeleton_version_ = 1;
      skeleton_ = new VEKHandSkeleton();
      ret = skeleton_->Init(ctx, skeleton_dir, mode);
    }
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "handskeleton net Initialize fail");
      // Just one of the two was created. Deleting a null pointer does nothing, so there is no need
      // to ask which.
      delete skeleton_;
      skeleton_ = nullptr;
      delete skeleton_v2_;
      skeleton_v2_ = nullptr;
      ReleaseSubObjects();
      return ret;
    }
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    // The exception can come from new or from building a path. Whatever had been stored in the
    // members by then is released here.
    ReleaseSubObjects();
    return VEK_ERR_NO_MEMORY;
  }
  // Set last, because Process accepts a call only in this state and then uses the sub-objects
  // without a null check.
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKHandSkeletonDetector::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    ReleaseSubObjects();
    points_.clear();
  });
}

// A margin of 0 only squares the rectangle to its longer side and clips it: 40 x 100 at left 200
// becomes 100 x 100 at left 170, if the frame has room.
void VEKHandSkeletonDetector::ExpandRect(VEKRect_& rect, int w, int h) { SquareHandRect(rect, w, h, 0.f); }

// Moves points from crop pixels to the upright frame and then to the caller's frame; w and h are
// the caller's sizes, not the upright ones. For a 640 x 480 frame and rotation 90, the upright
// point (100, 200) becomes (640 - 200, 100) = (440, 100). The rotation must already be reduced to
// 0..359; values other than 90, 180 and 270 turn nothing.
void VEKHandSkeletonDetector::ProcessOutput(std::vector<VEKPointF_>& points, int w, int h, VEKRect_& rect,
                                            int rotation) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (VEKPointF_& p : points) {
    // A negative coordinate marks a missing point. It is kept as (-1, -1), since adding the offset
    // could make it look real, and removing it would shift the points behind it.
    if (p.x < 0 || p.y < 0) {
      p = {-1.f, -1.f};
      continue;
    }
    const float x = static_cast<float>(rect.left) + p.x, y = static_cast<float>(rect.top) + p.y;
    switch (rotation) {
      case 90:
        p = {fw - y, x};
        break;
      case 180:
        p = {fw - x, fh - y};
        break;
      case 270:
        p = {y, fh - x};
        break;
      default:
        p = {x, y};
        break;
    }
    p = {Clamp(p.x, fw), Clamp(p.y, fh)};
  }
  // Must follow the loop, which still needs the rectangle's upright left and top.
  MapHandRectFromUpright(rect, w, h, rotation);
}

// Splits the flat list into five fingers that each start with the shared point 0. With 22 points,
// point 21 is put in front of that and everything else moves by one slot. Other counts leave the
// result empty.
void VEKHandSkeletonDetector::TransArray(std::vector<VEKPointF_>& points,
                                         std::vector<std::vector<VEKPointF_>>& fingers) {
  fingers.clear();
  const size_t n = points.size();
  if (n != 21 && n != 22) return;
  const size_t lead = n == 22 ? 1 : 0;
  fingers.assign(5, std::vector<VEKPointF_>(5 + lead));
  for (std::vector<VEKPointF_>& finger : fingers) {
    if (lead == 1) finger[0] = points[21];
    finger[lead] = points[0];
  }
  for (size_t j = 1; j <= 20; ++j) {
    // Each run of four points is stored backwards: points 1, 2, 3, 4 go to slots 4, 3, 2, 1 of
    // finger 0. Point 7 lands in finger 6 / 4 = 1, slot 4 - 2 = 2, or slot 3 when lead is 1.
    fingers[(j - 1) / 4][4 - (j - 1) % 4 + lead] = points[j];
  }
}

// The crop is already upright, hence rotation 0. Version 2 answers in fractions of the crop and
// must be told the size before it runs. points_ is assigned only on success, so after a failure it
// stays as Process cleared it.
VEKErrorCode_ VEKHandSkeletonDetector::RunSkeleton(unsigned char* crop, const VEKRect_& rect) {
  VEKErrorCode_ ret = VEK_OK;
  if (skeleton_version_ == 2) {
    skeleton_v2_->SetDetails(rect.top, rect.left, rect.width, rect.height);
    ret = skeleton_v2_->Process(crop, rect.width, rect.height, VEKIMGFMT_BGR, 0);
    if (ret == VEK_OK) points_ = skeleton_v2_->GetSkeletonPoints();
  } else {
    ret = skeleton_->Process(crop, rect.width, rect.height, VEKIMGFMT_BGR, 0);
    if (ret == VEK_OK) points_ = skeleton_->GetSkeletonPoints();
  }
  return ret;
}

// Old results are cleared before the frame is looked at, so the getters do not report the previous
// frame after a failure. The finder and the key-point model both work in the upright frame; only
// ProcessOutput returns to the caller's orientation.
VEKErrorCode_ VEKHandSkeletonDetector::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  points_.clear();
  hand_rect_ = kNoRect;
  rotation = ReduceHandRotation(rotation);
  HandFrame frame;
  VEKErrorCode_ ret = PrepareHandFrame(kTag, kSource, img, w, h, fmt, rotation, VEKIMGFMT_BGR, &pool_, &frame);
  if (ret != VEK_OK) return ret;

  VEKRect_ rect = kNoRect;
  try {
    if (hand_finder_ == 1) {
      ret = segmenter_->Process(frame.data, frame.w, frame.h, VEKIMGFMT_BGR, 0, nullptr);
      if (ret == VEK_OK) rect = segmenter_->GetHandRect();
    } else {
      ret = detector_->Process(frame.data, frame.w, frame.h, VEKIMGFMT_BGR);
      if (ret == VEK_OK) {
        const std::vector<VEKRect_> boxes = detector_->GetBoxes();
        // Only the first box is used, so one hand is handled per frame. An empty list leaves the
        // zero rectangle, which ends the call below.
        if (!boxes.empty()) rect = boxes.front();
      }
    }
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    ret = VEK_ERR_NO_MEMORY;
  }
  if (ret != VEK_OK || rect.width < 1 || rect.height < 1) {
    // No hand (a segmenter of version 2 answers {-1, -1, 0, 0} then): the zero rectangle.
    ReleaseHandFrame(&frame, &pool_);
    // This is VEK_OK when the finder ran but saw no hand; a caller tells that by the empty
    // results, not by the code.
    return ret;
  }

  hand_rect_ = rect;
  ExpandRect(hand_rect_, frame.w, frame.h);
  // Sized for the whole frame: a rectangle clipped to it never needs more, whichever way the frame
  // was turned. CheckHandFrame has already established that this product fits an int.
  auto* crop = static_cast<unsigned char*>(VEKMalloc(w * h * 3, &pool_));
  if (crop == nullptr) {
    hand_rect_ = kNoRect;
    ReleaseHandFrame(&frame, &pool_);
    return VEK_ERR_NO_MEMORY;
  }
  if (!CropImg(frame.data, frame.w, frame.h, 3, hand_rect_.left, hand_rect_.top, hand_rect_.width, hand_rect_.height,
               crop)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CropImg fail");
    // The rectangle is still in upright coordinates here and must not be reported to the caller.
    hand_rect_ = kNoRect;
    VEKFreeT(crop, &pool_);
    ReleaseHandFrame(&frame, &pool_);
    return VEK_ERR_WRONG_STATE;
  }
  try {
    ret = RunSkeleton(crop, hand_rect_);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    // With no points left, ProcessOutput below only maps the rectangle.
    points_.clear();
    ret = VEK_ERR_NO_MEMORY;
  }
  // The rectangle is answered in the caller's frame also when the key-point model failed.
  ProcessOutput(points_, w, h, hand_rect_, rotation);
  VEKFreeT(crop, &pool_);
  ReleaseHandFrame(&frame, &pool_);
  return ret;
}

// Skips the hand finder and takes a rectangle in the caller's unturned frame. hand_rect_ is not
// touched, so GetHandRect keeps answering for the last full run.
VEKErrorCode_ VEKHandSkeletonDetector::Process(unsigned char* img, int w, int h, VEKRect_ rect, _VEKImgFmt fmt,
                                               int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  points_.clear();
  // An empty rectangle counts as "no hand": success without points, even before the frame is
  // checked.
  if (rect.width < 1 || rect.height < 1) return VEK_OK;
  if (skeleton_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the rectangle entry needs key points of version 1");
    return VEK_ERR_NOT_SUPPORTED;
  }
  VEKErrorCode_ ret = CheckHandFrame(kTag, kSource, img, w, h, fmt);
  if (ret != VEK_OK) return ret;
  // The rectangle must lie in the frame before anything of its size is taken.
  if (!IsRectInFrame(rect, w, h)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CropImg fail");
    return VEK_ERR_WRONG_STATE;
  }
  HandFrame frame;
  // Rotation 0 limits this to colour conversion, so the rectangle's coordinates still apply. A BGR
  // frame is used in place without a copy.
  ret = MakeUprightHandFrame(kTag, kSource, img, w, h, fmt, 0, VEKIMGFMT_BGR, &pool_, &frame);
  if (ret != VEK_OK) return ret;
  // The rectangle lies in the frame, so its byte count cannot exceed the product that
  // CheckHandFrame accepted.
  auto* crop = static_cast<unsigned char*>(VEKMalloc(rect.width * rect.height * 3, &pool_));
  if (crop == nullptr) {
    ReleaseHandFrame(&frame, &pool_);
    return VEK_ERR_NO_MEMORY;
  }
  if (!CropImg(frame.data, w, h, 3, rect.left, rect.top, rect.width, rect.height, crop)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CropImg fail");
    ret = VEK_ERR_WRONG_STATE;
  } else {
    // The key-point model turns the crop upright and answers in the crop's own orientation.
    ret = skeleton_->Process(crop, rect.width, rect.height, VEKIMGFMT_BGR, rotation);
  }
  if (ret == VEK_OK) {
    try {
      points_ = skeleton_->GetSkeletonPoints();
      for (VEKPointF_& p : points_) {
        if (p.x < 0 || p.y < 0) {
          p = {-1.f, -1.f};
          continue;
        }
        // Only an offset is needed, with no turning: left 100 and p.x 30 give 130.
        p = {Clamp(static_cast<float>(rect.left) + p.x, static_cast<float>(w)),
             Clamp(static_cast<float>(rect.top) + p.y, static_cast<float>(h))};
      }
    } catch (const std::bad_alloc&) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
      points_.clear();
      ret = VEK_ERR_NO_MEMORY;
    }
  }
  // Failures after the crop was allocated also arrive here, so both blocks are released in one
  // place.
  VEKFreeT(crop, &pool_);
  ReleaseHandFrame(&frame, &pool_);
  return ret;
}

// Gives the squared and clipped rectangle in the caller's frame, not the finder's raw box.
VEKRect_ VEKHandSkeletonDetector::GetHandRect() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (hand_rect_.width < 1 || hand_rect_.height < 1) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no hand ");
  return hand_rect_;
}

std::vector<VEKPointF_> VEKHandSkeletonDetector::GetSkeletonPoints() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (points_.empty()) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no skeleton points ");
  return points_;
}

std::vector<std::vector<VEKPointF_>> VEKHandSkeletonDetector::GetSkeletonPointsArray() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  std::vector<std::vector<VEKPointF_>> fingers;
  // Fingers are made of 21 points, or 22 with an extra one in front.
  if (points_.size() != 21 && points_.size() != 22) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no skeleton points ");
    return fingers;
  }
  // TransArray takes a non-const reference, so it works on a copy and points_ stays out of its
  // reach.
  std::vector<VEKPointF_> points = points_;
  TransArray(points, fingers);
  return fingers;
}

}  // namespace vek
