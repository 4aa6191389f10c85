// The mask processor behind a mask-processor handle of the human-segmentation flat API: it shrinks
// person masks to a plane of a few levels for sending elsewhere (no header: the receiver knows the
// size and the level count), restores such planes to 8-bit masks, and joins a frame with a mask
// into one B, G, R, A image. Internal to the library; exported for the tests (not installed).
#pragma once

#include <vector>

#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

class VEK_API VEKHumanSegmentMaskProcessor {
 public:
  VEKHumanSegmentMaskProcessor() = default;
  VEKHumanSegmentMaskProcessor(const VEKHumanSegmentMaskProcessor&) = delete;
  VEKHumanSegmentMaskProcessor& operator=(const VEKHumanSegmentMaskProcessor&) = delete;

  // A w x h mask of 0..1 floats to out_w x out_h levels: the low byte of trunc(levels * value)
  // after a bilinear resize (NaN gives 0, values beyond an int are clamped first).
  VEKErrorCode_ EncodeMask(const float* mask, int w, int h, unsigned char* out, int out_w, int out_h,
                           unsigned char levels);
  // A w x h mask of 0..255 bytes to levels: trunc(value * (levels / 255)).
  VEKErrorCode_ EncodeMaskU8(const unsigned char* mask, int w, int h, unsigned char* out, int out_w, int out_h,
                             unsigned char levels);
  // A w x h plane of levels to an out_w x out_h mask: resized, then clamp(v / levels, 0, 1) * 255
  // (truncated; the AVX2 kernel rounds, so its bytes may be one higher). levels 0 answers 2.
  VEKErrorCode_ DecodeMask(const unsigned char* encoded, int w, int h, unsigned char levels, unsigned char* out,
                           int out_w, int out_h);
  // The w x h frame (8 ARGB, 3 BGRA, 4 BGR, 5 NV21, 6 NV12) and its w x h mask joined into
  // out_w x out_h pixels of B, G, R and the mask; other formats answer 3, bad pointers and sizes 2.
  VEKErrorCode_ MaskCohere(unsigned char* img, _VEKImgFmt fmt, int w, int h, const unsigned char* mask,
                           unsigned char* out, int out_w, int out_h);
  // The same with a 0..1 float mask, whose alpha byte is the low byte of trunc(value * 255).
  VEKErrorCode_ FloatMaskCohere(unsigned char* img, _VEKImgFmt fmt, int w, int h, const float* mask,
                                unsigned char* out, int out_w, int out_h);

  vek::VEKBusinessMemPool* Pool() { return &pool_; }

 private:
  template <class Mask>
  VEKErrorCode_ Cohere(unsigned char* img, _VEKImgFmt fmt, int w, int h, const Mask* mask, unsigned char* out,
                       int out_w, int out_h);
  template <class Mask>
  VEKErrorCode_ CohereSameSize(unsigned char* img, _VEKImgFmt fmt, int w, int h, const Mask* mask,
                               unsigned char* out);
  const unsigned char* ResizedMask(const unsigned char* mask, int w, int h, int out_w, int out_h);
  const float* ResizedMask(const float* mask, int w, int h, int out_w, int out_h);

  vek::VEKBusinessMemPool pool_;
  std::vector<unsigned char> converted_;      // a semi-planar frame as BGR
  std::vector<unsigned char> resized_image_;  // the frame at the output size
  std::vector<unsigned char> resized_mask_;   // the 8-bit mask at the output size
  std::vector<float> resized_float_mask_;     // the float mask at the output size
};
