// The image flat API: colour conversion and resize for hosts that use plain functions.
#include "vek/vekimage_api.h"

#include "imgproc/vekimgproc.h"
#include "platform/core/vekcore_guard.h"
#include "vek/vekfunc.h"

VEKErrorCode_ VEKCvtColor(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w,
                          int h) {
  return vek::GuardedCall("VEKFUNC", "vekfunc", "VEKCvtColor", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    return vek::CvtColorChecked(src, src_fmt, dst, dst_fmt, w, h);
  });
}

VEKErrorCode_ VEKResizeU8(unsigned char* src, int w, int h, unsigned char* dst, int out_w, int out_h, int channels) {
  return vek::GuardedCall("VEKFUNC", "vekfunc", "VEKResizeU8", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    return vek::ResizeFastImpl(src, w, h, dst, out_w, out_h, channels, nullptr, VEKDATATYPE_U8);
  });
}

VEKErrorCode_ VEKResizeF32(float* src, int w, int h, float* dst, int out_w, int out_h, int channels) {
  return vek::GuardedCall("VEKFUNC", "vekfunc", "VEKResizeF32", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    return vek::ResizeFastImpl(src, w, h, dst, out_w, out_h, channels, nullptr, VEKDATATYPE_F32);
  });
}
