// Low-light flat API: brightens dark frames in place with the core's low-light engine, its
// strength set per frame by the strength model of a model directory (vek/veklowlight_model.h), or
// fixed at 1.0 without one.
#pragma once

#include "vek/vekdefs.h"

extern "C" {

// The support check of the video denoiser (VEKVideoDenoiseConfirmIsSupport).
VEK_API VEKUnsupportedCode_ VEKLowLightOptConfirmIsSupport(VEKRunningMode_ mode);
// Frames of width x height (a gray image, or the luma plane that leads an NV12 / NV21 frame).
// option_a, option_b go to the core's engine unchanged (highest gain in percent, black level; see
// docs/platform-core.md). A strength model is made only for a mode other than 0 and a non-empty
// model_dir; when it cannot be made the handle works with strength 1.0. 2 for a null model_dir
// or out; *out is written only on success.
VEK_API VEKErrorCode_ VEKLowLightOptCreate(void* ctx, int width, int height, int option_a, int option_b,
                                           VEKRunningMode_ mode, const char* model_dir, VEKHANDLE* out);
// Enhances the first width x height bytes of frame in place; result (may be null) receives one
// byte, 1 when the frame changed. 2 for a null handle or frame and for a size other than the
// creation's.
VEK_API VEKErrorCode_ VEKLowLightOptProcess(VEKHANDLE h, unsigned char* frame, int width, int height, void* result);
// Always 0 (a null handle too).
VEK_API VEKErrorCode_ VEKLowLightOptDestroy(VEKHANDLE h);
}
