// Gesture recognition in a whole frame: find the hand with the strategy's finder, square and crop
// its rectangle, classify the crop, and map the rectangle back into the caller's frame.
#include "vek/vekgesturerecognizor.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <new>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/centertraking.h"
#include "vek/handtraking.h"
#include "vek/vekfunc.h"
#include "vek/vekhanddetect.h"
#include "vek/vekhandsegment.h"
#include "vek/vekobjectdetection.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKGestureRecognizor";
constexpr char kSource[] = "vekgesturerecognizor";
constexpr VEKRect_ kNoRect = {0, 0, 0, 0};
// Strategies other than these two use the segmenter, in Init and FindHand alike.
constexpr int kStrategyObjectDetection = 1;
constexpr int kStrategyHandDetector = 2;
// Used for the object detector's boxes; the other two finders' rectangles are squared with margin
// 0.
constexpr float kObjectBoxMargin = 0.1f;
constexpr int kTracked = 3;
constexpr int kTrackerIou = 1;

// Takes the pointer by reference, so the member itself becomes null and a second call does
// nothing.
template <class T>
void UninitAndDelete(T*& object) {
  if (object == nullptr) return;
  object->Uninit();
  delete object;
  object = nullptr;
}

// Deletes a sub-object whose Init failed: it has released what it took and is not ready.
template <class T>
void DeleteFailed(T*& object) {
  delete object;
  object = nullptr;
}
}  // namespace

VEKGestureRecognizor::VEKGestureRecognizor() = default;

VEKGestureRecognizor::~VEKGestureRecognizor() {
  ReleaseSubObjects();
  ReleaseTracker();
}

// Frees the finder and the classifier. One finder is made per Init, so the other two pointers are
// null and skipped.
void VEKGestureRecognizor::ReleaseSubObjects() {
  UninitAndDelete(segmenter_);
  UninitAndDelete(hand_detector_);
  UninitAndDelete(object_detector_);
  UninitAndDelete(classifier_);
}

// Kept apart from ReleaseSubObjects because Uninit leaves the tracker alone; Init and the
// destructor release it.
void VEKGestureRecognizor::ReleaseTracker() {
  delete tracker_;
  tracker_ = nullptr;
}

void VEKGestureRecognizor::ClearResults() {
  label_.clear();
  score_ = 0.f;
  hand_rect_ = kNoRect;
}

// Makes the one finder that the strategy asks for, then the classifier. If a step fails, what was
// made is released, while state_ stays at VEK_STATE_BUSY and keeps Process from using the null
// pointers.
VEKErrorCode_ VEKGestureRecognizor::Init(void* ctx, std::string model_dir, bool stability, int strategy,
                                         VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  ClearResults();
  strategy_ = strategy;
  ReleaseSubObjects();
  // A tracker of an earlier life keeps that life's frame size: the next stabilised frame makes a new one.
  ReleaseTracker();
  // With 0, YoloHandRect makes a CenterTraking; kTrackerIou would select the other tracker.
  tracker_kind_ = 0;
  stability_ = stability;
  context_ = ctx;
  try {
    model_dir_ = model_dir;
    VEKErrorCode_ ret = VEK_OK;
    if (strategy == kStrategyObjectDetection) {
      object_detector_ = new VEKObjectDetection();
      ret = object_detector_->Init(ctx, ModelDirFile(model_dir, "handdetection_model"), mode);
      if (ret != VEK_OK) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "HANDDETECTSTRATEGY_YOLO net Initialize fail");
        DeleteFailed(object_detector_);
        return ret;
      }
    } else if (strategy == kStrategyHandDetector) {
      hand_detector_ = new VEKHandDetect();
      ret = hand_detector_->Init(ctx, ModelDirFile(model_dir, "handdetect"), mode);
      if (ret != VEK_OK) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "HANDDETECTSTRATEGY_SSD net Initialize fail");
        DeleteFailed(hand_detector_);
        return ret;
      }
    } else {
      const std::string dir = ModelDirFile(model_dir, "handsegment_model");
      // The model directory decides which segmenter class fits its files: the marker file v2.md
      // selects VEKHandSegment_V2. The rest of the code uses either through the same pointer.
      if (HasModelDirMarker(dir, "v2.md")) {
        segmenter_ = new VEKHandSegment_V2();
      } else {
        segmenter_ = new VEKHandSegment();
      }
      ret = segmenter_->Init(ctx, dir, std::string(), mode);
      if (ret != VEK_OK) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "handsegment net Initialize fail");
        DeleteFailed(segmenter_);
        return ret;
      }
    }
    classifier_ = new VEKGestureClassify();
    // stability acts in two places: here it turns on the classifier's score history, and in
    // FindHand it sends the object detector's boxes through the tracker.
    ret = classifier_->Init(ctx, ModelDirFile(model_dir, "gestureclassify_model"), stability, mode);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "gestureclassify net Initialize fail");
      // The failed classifier is deleted and nulled first, so ReleaseSubObjects calls Uninit on
      // the finder alone, which did become ready.
      DeleteFailed(classifier_);
      ReleaseSubObjects();
      return ret;
    }
    // Room for the longest label the classifier accepts, so that copying one in ClassifyCrop need
    // not allocate.
    label_.reserve(VEK_GESTURE_LABEL_BUFFER_SIZE - 1);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    ReleaseSubObjects();
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKGestureRecognizor::Uninit() {
  // The tracker stays until the next Init.
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    ClearResults();
    ReleaseSubObjects();
  });
}

void VEKGestureRecognizor::ExpandRect(VEKRect_& rect, int w, int h, float margin) {
  SquareHandRect(rect, w, h, margin);
}

void VEKGestureRecognizor::ProcessOutput(VEKRect_& rect, int w, int h, int rotation) {
  MapHandRectFromUpright(rect, w, h, rotation);
}

// Without stability the detector's hand boxes are returned in its own order. With it they pass
// through the tracker, and just those in state kTracked come back, so a hand the detector sees can
// still be missing from the result.
std::vector<VEKRect_> VEKGestureRecognizor::YoloHandRect(int w, int h, bool stability) {
  std::list<VEKSSDBox_> boxes = object_detector_->GetObjBox("hand");
  std::vector<VEKRect_> rects;
  const auto to_rect = [](const VEKSSDBox_& b) {
    // The values follow the member order of VEKRect_, with top before left.
    return VEKRect_{TruncateToInt(b.box.top), TruncateToInt(b.box.left), TruncateToInt(b.box.width),
                    TruncateToInt(b.box.height)};
  };
  if (!stability) {
    for (const VEKSSDBox_& box : boxes) rects.push_back(to_rect(box));
    return rects;
  }
  // Made on the first stabilised frame because it needs the frame size, which Init does not know.
  // It is then kept, as tracking lives on what earlier frames showed.
  if (tracker_ == nullptr) {
    if (tracker_kind_ == kTrackerIou) {
      tracker_ = new HandTraking_Iou(w, h);
    } else {
      tracker_ = new CenterTraking(w, h);
    }
  }
  std::list<VEKSSDBox_> ranked;
  tracker_->getTrakingBox(boxes, 1, ranked);
  for (const VEKSSDBox_& box : ranked) {
    if (box.state == kTracked) rects.push_back(to_rect(box));
  }
  return rects;
}

// Looks for the hand in the upright BGR frame, hence rotation 0 for the finders that take one. No
// hand is not an error: rect stays empty and the result is VEK_OK. If a detector returns several
// hands, the first is taken.
VEKErrorCode_ VEKGestureRecognizor::FindHand(unsigned char* upright, int rw, int rh, VEKRect_* rect) {
  *rect = kNoRect;
  VEKErrorCode_ ret = VEK_OK;
  if (strategy_ == kStrategyObjectDetection) {
    ret = object_detector_->Process(upright, rw, rh, VEKIMGFMT_BGR, 0);
    if (ret != VEK_OK) return ret;
    const std::vector<VEKRect_> rects = YoloHandRect(rw, rh, stability_);
    if (!rects.empty()) *rect = rects.front();
  } else if (strategy_ == kStrategyHandDetector) {
    ret = hand_detector_->Process(upright, rw, rh, VEKIMGFMT_BGR);
    if (ret != VEK_OK) return ret;
    const std::vector<VEKRect_> boxes = hand_detector_->GetBoxes();
    if (!boxes.empty()) *rect = boxes.front();
  } else {
    ret = segmenter_->Process(upright, rw, rh, VEKIMGFMT_BGR, 0, nullptr);
    if (ret != VEK_OK) return ret;
    *rect = segmenter_->GetHandRect();
  }
  return VEK_OK;
}

// rect must lie inside the w x h frame, in that frame's coordinates. Label and score are copied
// from the classifier after it succeeds, so they stay as the caller cleared them otherwise.
VEKErrorCode_ VEKGestureRecognizor::ClassifyCrop(unsigned char* bgr, int w, int h, const VEKRect_& rect,
                                                 int rotation) {
  // Sized for the whole frame, which is the largest a crop inside it can be.
  auto* crop = static_cast<unsigned char*>(VEKMalloc(w * h * 3, &pool_));
  if (crop == nullptr) return VEK_ERR_NO_MEMORY;
  VEKErrorCode_ ret = VEK_OK;
  if (!CropImg(bgr, w, h, 3, rect.left, rect.top, rect.width, rect.height, crop)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CropImg fail");
    ret = VEK_ERR_WRONG_STATE;
  } else {
    // The crop is packed, so the classifier gets the rectangle's width and height as its picture
    // size.
    ret = classifier_->Process(crop, rect.width, rect.height, VEKIMGFMT_BGR, rotation);
  }
  VEKFreeT(crop, &pool_);
  if (ret != VEK_OK) return ret;
  label_.assign(classifier_->GetGestureLabel());
  score_ = classifier_->GetGestureScore();
  return VEK_OK;
}

// Results are cleared first. A frame without a hand then returns VEK_OK with an empty label, while
// a hand whose gesture is not recognised has the label "nothing".
VEKErrorCode_ VEKGestureRecognizor::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  ClearResults();
  rotation = ReduceHandRotation(rotation);
  HandFrame frame;
  VEKErrorCode_ ret = PrepareHandFrame(kTag, kSource, img, w, h, fmt, rotation, VEKIMGFMT_BGR, &pool_, &frame);
  if (ret != VEK_OK) return ret;

  VEKRect_ rect = kNoRect;
  try {
    ret = FindHand(frame.data, frame.w, frame.h, &rect);
    // An empty rectangle ends the work here; squaring and cropping need an area.
    if (ret == VEK_OK && rect.width >= 1 && rect.height >= 1) {
      ExpandRect(rect, frame.w, frame.h, strategy_ == kStrategyObjectDetection ? kObjectBoxMargin : 0.f);
      // Rotation is 0 because the crop comes from a frame that is already upright; passing the
      // caller's rotation would turn it twice.
      ret = ClassifyCrop(frame.data, frame.w, frame.h, rect, 0);
      if (ret == VEK_OK) {
        hand_rect_ = rect;
        // Up to here the rectangle is in upright coordinates. A 640 x 480 picture turned by a
        // quarter is 480 x 640 upright, so mapping back needs the caller's w and h, not those of
        // frame.
        ProcessOutput(hand_rect_, w, h, rotation);
      }
    }
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    // Caught inside the method and turned into a code, so that the frame is still released below.
    ret = VEK_ERR_NO_MEMORY;
  }
  // A failing step leaves no part of a result behind.
  if (ret != VEK_OK) ClearResults();
  ReleaseHandFrame(&frame, &pool_);
  return ret;
}

// Classifies a rectangle the caller already has, with no finder involved. rect is in the
// coordinates of the picture as given. hand_rect_ is not touched, so GetHandRect still answers for
// the last search of a whole frame.
VEKErrorCode_ VEKGestureRecognizor::Process(unsigned char* img, int w, int h, VEKRect_ rect, _VEKImgFmt fmt,
                                            int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  label_.clear();
  score_ = 0.f;
  // No hand to classify counts as success with an empty label, and is decided before the picture
  // is looked at.
  if (rect.width <= 0 || rect.height <= 0) return VEK_OK;
  VEKErrorCode_ ret = CheckHandFrame(kTag, kSource, img, w, h, fmt);
  if (ret != VEK_OK) return ret;
  // The rectangle must lie in the frame before anything of the frame's size is taken.
  if (!IsRectInFrame(rect, w, h)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CropImg fail");
    return VEK_ERR_WRONG_STATE;
  }
  HandFrame frame;
  // Converted to BGR but not turned, so that rect still fits and the size stays w x h. The
  // rotation goes to the classifier, which turns the small crop instead.
  ret = MakeUprightHandFrame(kTag, kSource, img, w, h, fmt, 0, VEKIMGFMT_BGR, &pool_, &frame);
  if (ret != VEK_OK) return ret;
  try {
    ret = ClassifyCrop(frame.data, w, h, rect, rotation);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    ret = VEK_ERR_NO_MEMORY;
  }
  if (ret != VEK_OK) {
    label_.clear();
    score_ = 0.f;
  }
  ReleaseHandFrame(&frame, &pool_);
  return ret;
}

std::string VEKGestureRecognizor::GetGestureLabel() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return std::string();
  }
  if (label_.empty()) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "no gesturelabel ");
    return std::string();
  }
  return label_;
}

float VEKGestureRecognizor::GetGestureScore() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return 0.f;
  }
  if (label_.empty()) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "no gesturelabel ");
    return 0.f;
  }
  return score_;
}

// The rectangle is in the coordinates of the picture given to Process, squared and widened as it
// was for the crop. It is empty if that frame had no hand or failed.
VEKRect_ VEKGestureRecognizor::GetHandRect() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return kNoRect;
  }
  if (hand_rect_.width < 1 || hand_rect_.height < 1) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no hand ");
    return kNoRect;
  }
  return hand_rect_;
}

// The state check also protects the pointer, as classifier_ exists just between Init and Uninit.
// The value is lost with the classifier, so set it again after a new Init.
void VEKGestureRecognizor::SetScoreThreshold(float threshold) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return;
  }
  classifier_->SetScoreThreshold(threshold);
}

}  // namespace vek
