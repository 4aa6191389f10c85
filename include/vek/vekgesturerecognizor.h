// Gesture recognition in a whole frame: the hand is found by hand segmentation (strategy 0), by
// the object detector's "hand" boxes (1) or by the hand detector (2); its rectangle is squared
// (grown by a tenth for the object detector), cropped and classified. With stability the
// classifier averages over frames and, for the object detector, a box tracker picks the box that
// is followed. The label, its score and the rectangle come back in the caller's frame. A second
// entry classifies inside a rectangle the caller gives.
//
// The model directory holds "mode.config" (its first token: 0 segmentation, 1 object detection,
// any other value the hand detector), read by VEKGestureRecognizorCreate, and the sub-directories
// "handsegment_model" (with "v2.md" for the segmenter of version 2), "handdetection_model",
// "handdetect" and "gestureclassify_model".
#pragma once

#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekgestureclassify.h"
#include "vek/vekimgdef.h"

namespace vek {

class VEKHandsegment_interface;
class VEKObjectDetection_interface;
class VEKHandDetect;
class BoxTraking;

class VEK_API VEKGestureRecognizor : private VEKBusiness {
 public:
  VEKGestureRecognizor();
  ~VEKGestureRecognizor() override;

  // strategy: 1 object detection, 2 the hand detector, any other value hand segmentation.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, bool stability, int strategy, VEKRunningMode_ mode);
  // A whole frame; rotation: clockwise angle of the picture from upright. 0 also when no hand is
  // found; a failing step answers its code with an empty label, score 0 and a zero rectangle.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  // Classifies inside rect (top, left, width, height in the caller's frame, which is not turned;
  // the classifier turns the crop). The stored hand rectangle stays. A rectangle outside the
  // frame answers 18.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, VEKRect_ rect, _VEKImgFmt fmt, int rotation);
  std::string GetGestureLabel();
  float GetGestureScore();
  VEKRect_ GetHandRect();
  void SetScoreThreshold(float threshold);
  VEKErrorCode_ Uninit();

 private:
  friend struct VEKGestureRecognizorPeer;

  void ExpandRect(VEKRect_& rect, int w, int h, float margin);
  std::vector<VEKRect_> YoloHandRect(int w, int h, bool stability);
  void ProcessOutput(VEKRect_& rect, int w, int h, int rotation);

  // The hand rectangle of the upright frame by the strategy's finder.
  VEKErrorCode_ FindHand(unsigned char* upright, int rw, int rh, VEKRect_* rect);
  // Crops rect out of a BGR frame and classifies the crop; label and score from the classifier.
  VEKErrorCode_ ClassifyCrop(unsigned char* bgr, int w, int h, const VEKRect_& rect, int rotation);
  void ClearResults();
  void ReleaseSubObjects();
  void ReleaseTracker();

  VEKHandsegment_interface* segmenter_ = nullptr;
  VEKObjectDetection_interface* object_detector_ = nullptr;
  VEKGestureClassify* classifier_ = nullptr;
  VEKHandDetect* hand_detector_ = nullptr;
  int strategy_ = 0;
  VEKRect_ hand_rect_ = {0, 0, 0, 0};
  std::string label_;
  float score_ = 0.f;
  BoxTraking* tracker_ = nullptr;
  int tracker_kind_ = 0;  // 0 CenterTraking, 1 HandTraking_Iou
  bool stability_ = false;
};

}  // namespace vek

extern "C" {
// *out is set to null first. "mode.config" missing or without a number first: 2; otherwise the
// recogniser's Init code (stability on when stability is 1), and *out the recogniser when it is 0.
VEK_API VEKErrorCode_ VEKGestureRecognizorCreate(void* ctx, const char* model_dir, int stability,
                                                 VEKRunningMode_ mode, VEKHANDLE* out);
// Uninit and delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKGestureRecognizorDestroy(VEKHANDLE handle);
VEK_API VEKErrorCode_ VEKGestureRecognizorProcess(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                  _VEKImgFmt fmt, int rotation);
// rect: top, left, width, height in the caller's frame.
VEK_API VEKErrorCode_ VEKGestureRecognizorProcessOnlyClassify(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                              const int rect[4], _VEKImgFmt fmt, int rotation);
// The label of the last Process into dst, which must hold VEK_GESTURE_LABEL_BUFFER_SIZE bytes; a
// null dst answers 2.
VEK_API VEKErrorCode_ VEKGestureRecognizorGetGestureLabel(VEKHANDLE handle, char* dst);
// The label as above and, when score is not null, its score.
VEK_API VEKErrorCode_ VEKGestureRecognizorGetGestureLabelInfo(VEKHANDLE handle, char* dst, float* score);
// rect[0..3] = top, left, width, height of the last whole-frame Process.
VEK_API VEKErrorCode_ VEKGestureRecognizorGetRect(VEKHANDLE handle, int rect[4]);
// The classifier's threshold, clamped into [0, 1]. (The exported name is spelt this way.)
VEK_API VEKErrorCode_ VEKGestureRecognizoSetScoreThreshold(VEKHANDLE handle, float threshold);
}
