// Human-segmentation flat API: the free-standing background blenders. A blender handle is a
// vek::VEKHumanSegmentBlenderInterface (vek/vekhumansegment_blender.h); every call answers a
// VEKErrorCode_, and every call on a null handle logs "blender is null" and answers 18.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// A blender that blurs backgrounds at w x h (has_hv: the caller's segmenter has a second model for
// turned frames). 0 with *out set; 1 with *out null when it cannot be made; 2 for a null out.
VEK_API VEKErrorCode_ VEKHumanSegmentCreateBlender(void* ctx, int w, int h, int has_hv, VEKHANDLE* out);
// Deletes a blender of VEKHumanSegmentCreateBlender; a null handle does nothing. 0.
VEK_API VEKErrorCode_ VEKHumanSegmentDestroyBlender(VEKHANDLE blender);
// The blender's Process without a small frame; the mask is used when it is not null.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderProcess(VEKHANDLE blender, unsigned char* img, int w, int h,
                                                    _VEKImgFmt fmt, int rotation, unsigned char* out,
                                                    const unsigned char* mask, int need_rotate, const char* lut,
                                                    int level, const _VEKRect* face);
// A packed RGB picture as background; null or a zero size returns to blur mode.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetBackground(VEKHANDLE blender, const unsigned char* rgb, int w, int h);
// A picture or video file as background ("": blur mode; a null path answers 2); 28 when a
// fall-back is shown.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetBackgroundWithFile(VEKHANDLE blender, const char* path);
// The fall-back file (null: none) and colour (0xAARRGGBB) for backgrounds that cannot be opened.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetDefaultBackground(VEKHANDLE blender, const char* path,
                                                                 unsigned int argb);
// The host's frame rate, which paces video backgrounds (0: one video frame per call).
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetFrameRate(VEKHANDLE blender, int fps);
// The last prepared background: its size, format 6, and its bytes into dst when dst is not null.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderGetCurBackground(VEKHANDLE blender, int* w, int* h, _VEKImgFmt* fmt,
                                                            unsigned char* dst);
// Pre-decode settings of video backgrounds; this blender stores them.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetEnableVideoBkgPreDecode(VEKHANDLE blender, bool enable);
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetEnableVideoBkgPreDecodeLoadingMode(VEKHANDLE blender, bool wait);
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetMaxBkgDecodeFrameRate(VEKHANDLE blender, int fps);
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetMaxDecodeVbgSize(VEKHANDLE blender, int size);

}
