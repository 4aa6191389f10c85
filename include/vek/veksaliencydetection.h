// Saliency maps: one float per pixel of the caller's frame, in 0..1, telling how much the pixel draws
// the eye. The network ("saliencydetection") sees the upright frame stretched to 320 x 320 RGB; its
// map is enlarged back to the frame and turned back to the caller's orientation.
#pragma once

#include <string>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

struct SaliencyTestAccess;

class VEK_API VEKSaliencyDetection : public VEKBusiness {
 public:
  VEKSaliencyDetection();
  ~VEKSaliencyDetection() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  // out receives w x h floats in the caller's orientation; a smaller buffer is the caller's fault
  // (the size cannot be checked here).
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, float* out);
  VEKErrorCode_ Uninit();

  static int model_input_width() { return 320; }
  static int model_input_height() { return 320; }
  static int model_input_channel() { return 3; }

 private:
  friend struct SaliencyTestAccess;

  // The network-size RGB bytes as normalised planar floats.
  void ParseInput(const unsigned char* rgb, float* input);
  VEKErrorCode_ ParseOutput(float* src, float* out, int upright_w, int upright_h, int rotation);
  void ReleaseResources();

  int output_dims_[4] = {};
  float input_table_[3][256] = {};  // the normalised value of each byte, per plane
};

}  // namespace vek
