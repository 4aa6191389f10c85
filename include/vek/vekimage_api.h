// Image flat API.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// ---- VEKCvtColor ----

// vek::CvtColor for hosts: answers 0 when the frame was converted, or the reason it was not:
// 3 (VEK_ERR_NOT_SUPPORTED) for a format pair without a conversion, 2 (VEK_ERR_INVALID_PARAM) for
// a null buffer or a size the conversion refuses (odd sizes for the semi-planar formats, sizes
// below 1). The refusal is also logged.
VEK_API VEKErrorCode_ VEKCvtColor(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt,
                                  int w, int h);

// ---- VEKResizeU8, VEKResizeF32 ----
// Bilinear resize of an interleaved image through vek::ResizeFast, scratch from the heap.
// Answers 0 when done, 2 when the arguments were refused (null pointer, channel count, sizes; the
// reason is logged), 1 when scratch memory could not be had.
VEK_API VEKErrorCode_ VEKResizeU8(unsigned char* src, int w, int h, unsigned char* dst, int out_w, int out_h,
                                  int channels);
VEK_API VEKErrorCode_ VEKResizeF32(float* src, int w, int h, float* dst, int out_w, int out_h, int channels);

}
