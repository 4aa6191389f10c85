// Video-denoise flat API (vek::VEKVideoDenoise behind an opaque handle).
#pragma once

#include "vek/vekdefs.h"
#include "vek/vekimgdef.h"

extern "C" {

VEK_API VEKUnsupportedCode_ VEKVideoDenoiseConfirmIsSupport(VEKRunningMode_ mode);
// *out is written only on success; 2 for a null out.
VEK_API VEKErrorCode_ VEKVideoDenoiseCreate(void* ctx, int width, int height, int engine_option, VEKRunningMode_ mode,
                                            bool engine_flag, VEKHANDLE* out);
// 2 for a null handle.
VEK_API VEKErrorCode_ VEKVideoDenoiseDoDenoise(VEKHANDLE h, unsigned char* frame, _VEKImgFmt fmt);
// The object's Uninitialize code (0 for a null handle); the object is destroyed in every case.
VEK_API VEKErrorCode_ VEKVideoDenoiseDestroy(VEKHANDLE h);
}
