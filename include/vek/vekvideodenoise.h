// Video denoise of NV21 / NV12 frames in place through the core's video-denoise engine (business
// type 0). The flat API is in vek/vekvideodenoise_api.h.
#pragma once

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

class VEK_API VEKVideoDenoise : public VEKBusiness {
 public:
  VEKVideoDenoise();
  ~VEKVideoDenoise() override;

  // engine_option (strength) and engine_flag (keep a history between frames) go to the core
  // unchanged. With the complex mode enabled, a GPU mode and a second mode recommended for
  // business type 0, the two-mode engine is made (and no one-mode engine when it fails).
  VEKErrorCode_ Initialize(void* ctx, int width, int height, int engine_option, VEKRunningMode_ mode, bool engine_flag);
  // fmt 5 or 6, else 3 with the frame untouched; 2 for a null frame.
  VEKErrorCode_ DoDenoise(unsigned char* frame, _VEKImgFmt fmt);
  VEKErrorCode_ Uninitialize();

  // 0 for mode 0 without asking the core; the core's answer for 1 and 3 to 6; for 2 also 1 when
  // the process has fewer than two processors; 5 for every other mode.
  static VEKUnsupportedCode_ ConfirmIsSupport(VEKRunningMode_ mode);

 private:
  int width_ = 0;
  int height_ = 0;
  int engine_option_ = 1;
};

}  // namespace vek
