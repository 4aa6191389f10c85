// The mask processor: level encoders and the decoder of person masks, and the joining of a frame
// with its mask into B, G, R, A pixels, at the same size or resized first.
#include "humanseg/vekhumansegment_maskprocessor.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imgproc/vekimgproc.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "VEKHumanSegment";
constexpr char kSource[] = "vekhumansegment_maskprocessor";
#define MP_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

// A positive w x h plane whose bytes (bytes_per_pixel each) stay within an int.
bool PlaneFits(int w, int h, int bytes_per_pixel) {
  // Multiplied in 64 bits: 23170 x 23170 at 4 bytes is 2147395600 and fits, 23171 x 23171 is just
  // over.
  return w > 0 && h > 0 && static_cast<int64_t>(w) * h * bytes_per_pixel <= INT_MAX;
}

// The low byte of trunc(v), defined for every float: NaN gives 0, values beyond an int are clamped
// to it first.
inline unsigned char LowByte(float v) {
  // Wraps instead of saturating: 255.9 gives 255, 256.0 gives 0 and -1.0 gives 255. The range
  // checks are needed because converting a float outside the range of int is undefined in C++.
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return static_cast<unsigned char>(INT_MAX & 255);  // the largest float below 2^31
  if (v <= -2147483648.0f) return 0;                                          // INT_MIN & 255
  return static_cast<unsigned char>(static_cast<int>(v) & 255);
}

inline unsigned char AlphaByte(unsigned char m) { return m; }
// Expects 0 to 1: 0.5 gives 127.5 and so 127, while 1.01 gives 257 and wraps to 1.
inline unsigned char AlphaByte(float m) { return LowByte(m * 255.0f); }

bool IsCohereFormat(_VEKImgFmt fmt) {
  return fmt == VEKIMGFMT_ARGB || fmt == VEKIMGFMT_BGRA || fmt == VEKIMGFMT_BGR || fmt == VEKIMGFMT_NV21 ||
         fmt == VEKIMGFMT_NV12;
}
bool IsSemiPlanar(_VEKImgFmt fmt) { return fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12; }

// The buffers grow and never shrink, so repeated frames of one size allocate once. The pointer
// dies when the same vector next grows.
template <class T>
T* AtLeast(std::vector<T>* v, size_t n) {
  if (v->size() < n) v->resize(n);
  return v->data();
}

// Three-byte pixels and one alpha byte each into four-byte pixels.
template <class Mask>
void JoinAlpha(const unsigned char* bgr, const Mask* mask, size_t n, unsigned char* out) {
  // out must not be bgr: the alpha of pixel 0 is written to byte 3, which is the first byte of
  // pixel 1 in the source.
  for (size_t i = 0; i < n; ++i) {
    out[4 * i] = bgr[3 * i];
    out[4 * i + 1] = bgr[3 * i + 1];
    out[4 * i + 2] = bgr[3 * i + 2];
    out[4 * i + 3] = AlphaByte(mask[i]);
  }
}
// The two overloads keep the templates below free of the mask type: this one goes through the
// library, which takes a non-const pointer, the float one through JoinAlpha.
void JoinBgrAndMask(unsigned char* bgr, int w, int h, const unsigned char* mask, unsigned char* out) {
  vek::BGR2BGRAWithAlphaMask(bgr, w, h, const_cast<unsigned char*>(mask), out);
}
void JoinBgrAndMask(unsigned char* bgr, int w, int h, const float* mask, unsigned char* out) {
  JoinAlpha(bgr, mask, static_cast<size_t>(w) * h, out);
}

}  // namespace

// ---- Encoders and decoder ----

VEKErrorCode_ VEKHumanSegmentMaskProcessor::EncodeMask(const float* mask, int w, int h, unsigned char* out,
                                                       int out_w, int out_h, unsigned char levels) {
  if (mask == nullptr || out == nullptr || !PlaneFits(w, h, 4) || !PlaneFits(out_w, out_h, 4)) {
    MP_LOG(VEK_LOG_ERROR, "EncodeMask refused, mask:%p, out:%p, size:%dx%d -> %dx%d", static_cast<const void*>(mask),
           static_cast<void*>(out), w, h, out_w, out_h);
    return VEK_ERR_INVALID_PARAM;
  }
  const size_t n = static_cast<size_t>(out_w) * out_h;
  float* resized = static_cast<float*>(pool_.Malloc(n * sizeof(float)));
  if (resized == nullptr) return VEK_ERR_NO_MEMORY;
  const VEKErrorCode_ ret = vek::ResizeBilinearF32Impl(mask, w, h, resized, out_w, out_h, 1, &pool_);
  if (ret == VEK_OK) {
    const float lv = levels;
    // Resizing comes before scaling, so the interpolation works on the full float values and
    // rounding happens once. 0.75 at 10 levels gives 7.5 and is stored as 7.
    for (size_t i = 0; i < n; ++i) out[i] = LowByte(lv * resized[i]);
  }
  // Reached after a failed resize too, so the block goes back to the pool on both paths; out is
  // then untouched.
  pool_.Free(resized);
  return ret;
}

VEKErrorCode_ VEKHumanSegmentMaskProcessor::EncodeMaskU8(const unsigned char* mask, int w, int h, unsigned char* out,
                                                         int out_w, int out_h, unsigned char levels) {
  if (mask == nullptr || out == nullptr || !PlaneFits(w, h, 1) || !PlaneFits(out_w, out_h, 1)) {
    MP_LOG(VEK_LOG_ERROR, "EncodeMaskU8 refused, mask:%p, out:%p, size:%dx%d -> %dx%d",
           static_cast<const void*>(mask), static_cast<void*>(out), w, h, out_w, out_h);
    return VEK_ERR_INVALID_PARAM;
  }
  const size_t n = static_cast<size_t>(out_w) * out_h;
  unsigned char* resized = static_cast<unsigned char*>(pool_.Malloc(n));
  if (resized == nullptr) return VEK_ERR_NO_MEMORY;
  const VEKErrorCode_ ret = vek::ResizeBilinearU8Impl(mask, w, h, resized, out_w, out_h, 1, &pool_);
  if (ret == VEK_OK) {
    // A float division: an integer one would make every factor 0 below 255 levels.
    const float factor = static_cast<float>(levels) / 255.0f;
    // 128 at 10 levels gives 128 * 0.0392 = 5.02, stored as 5.
    for (size_t i = 0; i < n; ++i) out[i] = LowByte(resized[i] * factor);
  }
  pool_.Free(resized);
  return ret;
}

// The reverse of the encoders, so levels must be the number used for encoding. The stored levels
// are resized straight into out and then scaled back in place, so no block is taken here for a
// copy.
VEKErrorCode_ VEKHumanSegmentMaskProcessor::DecodeMask(const unsigned char* encoded, int w, int h,
                                                       unsigned char levels, unsigned char* out, int out_w,
                                                       int out_h) {
  if (encoded == nullptr || out == nullptr || !PlaneFits(w, h, 1) || !PlaneFits(out_w, out_h, 1)) {
    MP_LOG(VEK_LOG_ERROR, "DecodeMask refused, encoded:%p, out:%p, size:%dx%d -> %dx%d",
           static_cast<const void*>(encoded), static_cast<void*>(out), w, h, out_w, out_h);
    return VEK_ERR_INVALID_PARAM;
  }
  // With zero levels each value would have been encoded as 0, so there is no scale to undo.
  if (levels == 0) {
    MP_LOG(VEK_LOG_ERROR, "DecodeMask needs at least one level");
    return VEK_ERR_INVALID_PARAM;
  }
  const VEKErrorCode_ ret = vek::ResizeBilinearU8Impl(encoded, w, h, out, out_w, out_h, 1, &pool_);
  if (ret != VEK_OK) return ret;
  vek::DequantizeMask(levels, out, out_w, out_h);
  return VEK_OK;
}

// ---- Frame and mask joined ----

VEKErrorCode_ VEKHumanSegmentMaskProcessor::MaskCohere(unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                                       const unsigned char* mask, unsigned char* out, int out_w,
                                                       int out_h) {
  return Cohere(img, fmt, w, h, mask, out, out_w, out_h);
}

VEKErrorCode_ VEKHumanSegmentMaskProcessor::FloatMaskCohere(unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                                            const float* mask, unsigned char* out, int out_w,
                                                            int out_h) {
  return Cohere(img, fmt, w, h, mask, out, out_w, out_h);
}

// Shared by both public calls; overloads on the mask type choose the resize and the alpha
// conversion. The mask has the frame's input size w x h, and out needs 4 bytes for each output
// pixel.
template <class Mask>
VEKErrorCode_ VEKHumanSegmentMaskProcessor::Cohere(unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                                   const Mask* mask, unsigned char* out, int out_w, int out_h) {
  // The default case of CohereSameSize takes whatever is left for NV21 or NV12, so other formats
  // must be stopped here.
  if (!IsCohereFormat(fmt)) {
    MP_LOG(VEK_LOG_ERROR, "the imgfmt:%d is not supported", static_cast<int>(fmt));
    return VEK_ERR_NOT_SUPPORTED;
  }
  const bool semi_planar = IsSemiPlanar(fmt);
  // The OR has its lowest bit set if any of the four sides is odd. It matters only for the
  // semi-planar formats, whose chroma plane has half the width and height.
  const bool odd = ((w | h | out_w | out_h) & 1) != 0;
  if (img == nullptr || mask == nullptr || out == nullptr || !PlaneFits(w, h, 4) || !PlaneFits(out_w, out_h, 4) ||
      (semi_planar && odd)) {
    MP_LOG(VEK_LOG_ERROR, "MaskCohere refused, img:%p, mask:%p, out:%p, imgfmt:%d, size:%dx%d -> %dx%d",
           static_cast<void*>(img), static_cast<const void*>(mask), static_cast<void*>(out), static_cast<int>(fmt), w,
           h, out_w, out_h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (w == out_w && h == out_h) return CohereSameSize(img, fmt, w, h, mask, out);

  // The frame first, in its own format (a semi-planar frame is converted only at the output size).
  const size_t out_pixels = static_cast<size_t>(out_w) * out_h;
  VEKErrorCode_ ret = VEK_OK;
  if (semi_planar) {
    unsigned char* dst = AtLeast(&resized_image_, out_pixels * 4);
    // Luma as one channel at full size, then chroma as two channels at half size: from 1280 x 720
    // to 640 x 360, 640 x 360 pairs become 320 x 180, placed at byte 230400.
    ret = vek::ResizeBilinearFastU8Impl(img, w, h, dst, out_w, out_h, 1, &pool_);
    if (ret == VEK_OK) {
      ret = vek::ResizeBilinearFastU8Impl(img + static_cast<size_t>(w) * h, w / 2, h / 2, dst + out_pixels, out_w / 2,
                                          out_h / 2, 2, &pool_);
    }
  } else {
    const int channels = fmt == VEKIMGFMT_BGR ? 3 : 4;
    ret = vek::ResizeBilinearFastU8Impl(img, w, h, AtLeast(&resized_image_, out_pixels * channels), out_w, out_h,
                                        channels, &pool_);
  }
  if (ret != VEK_OK) return ret;
  // Written to a different buffer from the frame, so resized_image_ stays intact for the join.
  const Mask* resized_mask = ResizedMask(mask, w, h, out_w, out_h);
  if (resized_mask == nullptr) return VEK_ERR_INVALID_PARAM;
  return CohereSameSize(resized_image_.data(), fmt, out_w, out_h, resized_mask, out);
}

// The result points into resized_mask_ and lasts until the next resize; null stands for a failed
// resize.
const unsigned char* VEKHumanSegmentMaskProcessor::ResizedMask(const unsigned char* mask, int w, int h, int out_w,
                                                               int out_h) {
  unsigned char* dst = AtLeast(&resized_mask_, static_cast<size_t>(out_w) * out_h);
  return vek::ResizeBilinearFastU8Impl(mask, w, h, dst, out_w, out_h, 1, &pool_) == VEK_OK ? dst : nullptr;
}

const float* VEKHumanSegmentMaskProcessor::ResizedMask(const float* mask, int w, int h, int out_w, int out_h) {
  float* dst = AtLeast(&resized_float_mask_, static_cast<size_t>(out_w) * out_h);
  return vek::ResizeBilinearF32Impl(mask, w, h, dst, out_w, out_h, 1, &pool_) == VEK_OK ? dst : nullptr;
}

// out may be img for ARGB and BGRA, whose pixels are as wide as the output's. A source alpha is
// dropped and the mask takes its place.
template <class Mask>
VEKErrorCode_ VEKHumanSegmentMaskProcessor::CohereSameSize(unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                                           const Mask* mask, unsigned char* out) {
  const size_t n = static_cast<size_t>(w) * h;
  switch (fmt) {
    case VEKIMGFMT_ARGB:
      // Bytes 255, 10, 20, 30 with a byte mask of 128 become 30, 20, 10, 128.
      for (size_t i = 0; i < n; ++i) {
        const unsigned char* p = img + 4 * i;
        unsigned char* q = out + 4 * i;
        const unsigned char b = p[3], g = p[2], r = p[1];  // read first: out may be img
        q[0] = b;
        q[1] = g;
        q[2] = r;
        q[3] = AlphaByte(mask[i]);
      }
      return VEK_OK;
    case VEKIMGFMT_BGRA:
      if (out != img) std::memmove(out, img, n * 4);
      for (size_t i = 0; i < n; ++i) out[4 * i + 3] = AlphaByte(mask[i]);
      return VEK_OK;
    case VEKIMGFMT_BGR:
      JoinBgrAndMask(img, w, h, mask, out);
      return VEK_OK;
    default: {  // NV21, NV12
      // Converted into a buffer of its own, because the input may be resized_image_ and the
      // caller's frame must keep its format.
      unsigned char* bgr = AtLeast(&converted_, n * 4);
      vek::CvtColor(img, fmt, bgr, VEKIMGFMT_BGR, w, h);
      JoinBgrAndMask(bgr, w, h, mask, out);
      return VEK_OK;
    }
  }
}
