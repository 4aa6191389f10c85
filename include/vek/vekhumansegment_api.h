// Human-segmentation flat API: the free-standing background blenders and the mask processors. A
// blender handle is a vek::VEKHumanSegmentBlenderInterface (vek/vekhumansegment_blender.h); every
// call answers a VEKErrorCode_, and every blender call on a null handle logs "blender is null" and
// answers 18.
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


// ---- Mask processors ----
// A mask processor encodes person masks as a bare plane of levels (out_w x out_h bytes, one level
// 0..levels per pixel, no header), decodes such planes, and joins a frame with a mask into B, G,
// R, A pixels. Null handles and pointers, sizes below 1 or beyond an int's bytes answer 2.

// A new processor with its own scratch pool; 2 for a null out.
VEK_API VEKErrorCode_ VEKHumanSegmentCreateMaskProcessor(VEKHANDLE* out);
// Deletes the processor and its buffers; a null handle does nothing. 0.
VEK_API VEKErrorCode_ VEKHumanSegmentDestroyMaskProcessor(VEKHANDLE processor);
// A w x h mask of 0..1 floats, resized to out_w x out_h: each byte the low byte of
// trunc(levels * value).
VEK_API VEKErrorCode_ VEKHumanSegmentEncodeMask(VEKHANDLE processor, const float* mask, int w, int h,
                                                unsigned char* out, int out_w, int out_h, unsigned char levels);
// A w x h mask of 0..255 bytes, resized: each byte trunc(value * levels / 255).
VEK_API VEKErrorCode_ VEKHumanSegmentEncodeMaskU8(VEKHANDLE processor, const unsigned char* mask, int w, int h,
                                                  unsigned char* out, int out_w, int out_h, unsigned char levels);
// A w x h plane of levels, resized to out_w x out_h, then clamp(v / levels, 0, 1) * 255 (truncated;
// on processors with AVX2 rounded, so one higher at most). levels 0 answers 2.
VEK_API VEKErrorCode_ VEKHumanSegmentDecodeMask(VEKHANDLE processor, const unsigned char* encoded, int w, int h,
                                                unsigned char levels, unsigned char* out, int out_w, int out_h);
// The w x h frame (8 ARGB, 3 BGRA, 4 BGR, 5 NV21, 6 NV12; other formats answer 3) and its w x h
// mask as out_w x out_h pixels of B, G, R and the mask (the low byte of trunc(value * 255) for a
// float mask). Semi-planar frames need even sizes on both sides.
VEK_API VEKErrorCode_ VEKHumanSegmentFloatMaskCohere(VEKHANDLE processor, unsigned char* img, _VEKImgFmt fmt, int w,
                                                     int h, const float* mask, unsigned char* out, int out_w,
                                                     int out_h);
VEK_API VEKErrorCode_ VEKHumanSegmentMaskCohere(VEKHANDLE processor, unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                                const unsigned char* mask, unsigned char* out, int out_w, int out_h);

}
