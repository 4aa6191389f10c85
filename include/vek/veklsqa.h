// Windowed scoring of a float signal. Samples handed in pieces of any length fill a window of
// frame_count frames of frame_len samples, each frame overlapping the next by half a frame; every
// full window runs the network, whose last frame's score is kept, and the next window starts with
// the last half-frame of this one.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vek/vekbusiness.h"

namespace vek {

class VEK_API VEKLsqa : public VEKBusiness {
 public:
  VEKLsqa() = default;
  ~VEKLsqa() override;

  // model_file / weight_file / extra_file are full paths; extra_file (may be empty) is used in
  // modes 14, 15 and 16 only. frame_len at least 2, frame_count at least 1.
  VEKErrorCode_ Init(void* ctx, VEKRunningMode_ mode, const std::string& model_file, const std::string& weight_file,
                     int frame_len, int frame_count, const std::string& extra_file);
  // Consumes the samples; each window completed appends its score to results (*has_result true).
  VEKErrorCode_ DoProcess(float* samples, int n, bool* has_result, std::list<float>& results);
  VEKErrorCode_ Uninit();
  static VEKUnsupportedCode_ ConfirmIsSupport(VEKRunningMode_ mode);

 private:
  VEKErrorCode_ RunWindow(bool* has_result, std::list<float>& results);

  void* ctx_ = nullptr;
  void* model_engine_ = nullptr;  // its own field; the base's engine is not used
  int filled_ = 0;
  int window_len_ = 0;
  int frame_len_ = 0;
  std::vector<float> window_;
  std::vector<float> scores_;
};

}  // namespace vek

extern "C" {
VEK_API VEKUnsupportedCode_ VEKLSQAConfirmIsSupport(VEKRunningMode_ mode);
// *out is written only on success.
VEK_API VEKErrorCode_ VEKLSQACreate(void* ctx, VEKRunningMode_ mode, const char* model_file, const char* weight_file,
                                   const char* extra_file, int frame_len, int frame_count, VEKHANDLE* out);
// *scores (when *score_count is not 0) is a new array for VEKLSQAFreeResultBuff.
VEK_API VEKErrorCode_ VEKLSQADoProcess(VEKHANDLE h, float* samples, int n, bool* has_result, float** scores,
                                      unsigned int* score_count);
// A null handle answers 0.
VEK_API VEKErrorCode_ VEKLSQADestroy(VEKHANDLE h);
VEK_API VEKErrorCode_ VEKLSQAFreeResultBuff(float* p);
}
