// Image flat API.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// ---- VEKCvtColor ----

// ---- VEKResizeU8, VEKResizeF32 ----
// Bilinear resize of an interleaved image through vek::ResizeFast, scratch from the heap.
// Answers 0 when done, 2 when the arguments were refused (null pointer, channel count, sizes; the
// reason is logged), 1 when scratch memory could not be had.
VEK_API VEKErrorCode_ VEKResizeU8(unsigned char* src, int w, int h, unsigned char* dst, int out_w, int out_h,
                                  int channels);
VEK_API VEKErrorCode_ VEKResizeF32(float* src, int w, int h, float* dst, int out_w, int out_h, int channels);

}
