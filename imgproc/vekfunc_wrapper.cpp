// The image flat API: colour conversion and resize for hosts that use plain functions.
#include "vek/vekimage_api.h"

#include "vek/vekfunc.h"

// ---- VEKCvtColor ----

#include "imgproc/vekimgproc.h"

VEKErrorCode_ VEKCvtColor(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w,
                          int h) {
  return vek::CvtColorChecked(src, src_fmt, dst, dst_fmt, w, h);
}

// ---- VEKResizeU8, VEKResizeF32 ----
