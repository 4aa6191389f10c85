// Gesture classification: a small network scores every gesture class of a picture that shows a
// hand; the scores may be averaged over the last three frames (stability), and the best class
// becomes the label when its probability reaches the score threshold, otherwise "nothing".
//
// The model directory holds "cnn.config" (output blob, input width, input height, three means,
// one scale, then the labels in channel order to the end of the file, each at most 63 bytes) and
// the network "gestureclassify_cnn" (input "data").
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

// Bytes a caller's buffer must hold for a gesture label and its terminating zero; the label
// getters of the gesture families never write more.
#define VEK_GESTURE_LABEL_BUFFER_SIZE 64

namespace vek {

class VEK_API VEKGestureClassify : private VEKBusiness {
 public:
  VEKGestureClassify();
  ~VEKGestureClassify() override;

  // stability: the probabilities of a frame come from the mean of its raw scores and those of the
  // two frames before it.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, bool stability, VEKRunningMode_ mode);
  // rotation: clockwise angle of the picture from upright.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  // Classification from hand key points is not offered: 3 (5 when not ready).
  VEKErrorCode_ Process(std::vector<VEKPointF_>& points);
  // The label of the last Process ("nothing" below the threshold), empty before any.
  std::string GetGestureLabel();
  // Its probability; 0 whenever the label is empty.
  float GetGestureScore();
  // Clamped into [0, 1]; a value that is not a number leaves the threshold as it is.
  void SetScoreThreshold(float threshold);
  // The history already held stays and keeps taking part in the average.
  void SetStability(bool stability);
  VEKErrorCode_ Uninit();

 private:
  friend struct VEKGestureClassifyPeer;

  bool ParseConifg(std::string path);
  void ParseOutput();
  void ReleaseResources();
  void ClearResults();

  std::vector<std::string> labels_;
  float score_threshold_ = 0.f;
  int point_input_supported_ = 0;
  bool stability_ = false;
  std::list<std::vector<float>> history_;  // raw scores of earlier frames, oldest first, at most 2
  size_t history_count_ = 0;
  float score_ = 0.f;
  std::string label_;
  std::vector<float> raw_;  // this frame's raw scores, one per class
};

}  // namespace vek

extern "C" {
// *out is set to null first and to the classifier (stability off) when its Init succeeded;
// otherwise the Init code (2 configuration, 8 model files, 1 memory, or the engine's code).
VEK_API VEKErrorCode_ VEKGestureClassifyCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                               VEKHANDLE* out);
// Uninit and delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKGestureClassifyDestroy(VEKHANDLE handle);
// One hand picture (fmt: _VEKImgFmt; rotation: clockwise angle of the picture from upright).
VEK_API VEKErrorCode_ VEKGestureClassifyProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                                int rotation);
// Writes the label of the last Process into dst, which must hold VEK_GESTURE_LABEL_BUFFER_SIZE
// bytes (an empty text before any); a null dst answers 2.
VEK_API VEKErrorCode_ VEKGestureClassifyGetGestureLabel(VEKHANDLE handle, char* dst);
}
