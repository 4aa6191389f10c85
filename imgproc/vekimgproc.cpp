// Scalar kernels: the reference every SIMD kernel is tested against.
#include "imgproc/vekimgproc.h"

#include <cstring>

#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc";
constexpr char kSource[] = "vekimgproc";
}  // namespace

// ---- Colour conversion ----

bool SemiPlanarSizeAccepted(int w, int h, const char* source) {
  if (w % 2 != 0 || h % 2 != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, source, "not support widthxheight [%d,%d]", w, h);
    return false;
  }
  return w > 0 && h > 0;
}

namespace {

template <class Yuv, int kR, int kB, int kBpp, bool kVU>
bool PackedToSemiPlanar(const unsigned char* src, unsigned char* dst, int w, int h) {
  if (!SemiPlanarSizeAccepted(w, h, kSource)) return false;
  const size_t src_step = static_cast<size_t>(w) * kBpp;
  unsigned char* uv = dst + static_cast<size_t>(w) * h;
  for (int y = 0; y < h; y += 2) {
    const unsigned char* top = src + y * src_step;
    unsigned char* y_top = dst + static_cast<size_t>(y) * w;
    PackedToSemiPlanarRows<Yuv, kR, kB, kBpp, kVU>(top, top + src_step, y_top, y_top + w,
                                                   uv + static_cast<size_t>(y / 2) * w, 0, w);
  }
  return true;
}

template <class Yuv, int kR, int kB, bool kVU>
bool SemiPlanarToPacked(const unsigned char* src, unsigned char* dst, int w, int h) {
  if (!SemiPlanarSizeAccepted(w, h, kSource)) return false;
  const size_t dst_step = static_cast<size_t>(w) * 3;
  const unsigned char* uv = src + static_cast<size_t>(w) * h;
  for (int y = 0; y < h; y += 2) {
    const unsigned char* y_top = src + static_cast<size_t>(y) * w;
    unsigned char* top = dst + y * dst_step;
    SemiPlanarToPackedRows<Yuv, kR, kB, kVU>(y_top, y_top + w, uv + static_cast<size_t>(y / 2) * w, top, top + dst_step,
                                             0, w);
  }
  return true;
}

// Gray weights in 8-bit fixed point; they add up to 256, so nothing needs clamping.
template <int kR, int kB, int kBpp>
void PackedToGray(const unsigned char* src, int w, int h, unsigned char* dst) {
  if (w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i, src += kBpp)
    dst[i] = static_cast<unsigned char>((77 * src[kR] + 150 * src[1] + 29 * src[kB]) >> 8);
}

}  // namespace

void bgr2gray_c(const unsigned char* src, int w, int h, unsigned char* dst) { PackedToGray<2, 0, 3>(src, w, h, dst); }
void rgb2gray_c(const unsigned char* src, int w, int h, unsigned char* dst) { PackedToGray<0, 2, 3>(src, w, h, dst); }
void rgba2gray_c(const unsigned char* src, int w, int h, unsigned char* dst) { PackedToGray<0, 2, 4>(src, w, h, dst); }

bool bgr2nv12_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return PackedToSemiPlanar<FullRangeYuv, 2, 0, 3, false>(src, dst, w, h);
}
bool bgr2nv21_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return PackedToSemiPlanar<FullRangeYuv, 2, 0, 3, true>(src, dst, w, h);
}
bool rgb2nv12_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return PackedToSemiPlanar<FullRangeYuv, 0, 2, 3, false>(src, dst, w, h);
}
bool rgba2nv12_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return PackedToSemiPlanar<FullRangeYuv, 0, 2, 4, false>(src, dst, w, h);
}

bool nv122bgr_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return SemiPlanarToPacked<FullRangeYuv, 2, 0, false>(src, dst, w, h);
}
bool nv122rgb_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return SemiPlanarToPacked<FullRangeYuv, 0, 2, false>(src, dst, w, h);
}
bool nv212bgr_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return SemiPlanarToPacked<FullRangeYuv, 2, 0, true>(src, dst, w, h);
}
bool nv212rgb_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return SemiPlanarToPacked<FullRangeYuv, 0, 2, true>(src, dst, w, h);
}

bool rgb2nv12_u8_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return PackedToSemiPlanar<VideoRangeYuv, 0, 2, 3, false>(src, dst, w, h);
}
bool bgr2nv12_u8_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return PackedToSemiPlanar<VideoRangeYuv, 2, 0, 3, false>(src, dst, w, h);
}
bool nv122rgb_u8_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return SemiPlanarToPacked<VideoRangeYuv, 0, 2, false>(src, dst, w, h);
}
bool nv122bgr_u8_c(const unsigned char* src, unsigned char* dst, int w, int h) {
  return SemiPlanarToPacked<VideoRangeYuv, 2, 0, false>(src, dst, w, h);
}

// ---- Alpha mask and byte reorders ----

namespace {

// Pixel count of a w x h frame; 0 when either size is below 1.
size_t ReorderPixelCount(long long w, long long h) { return w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0; }

}  // namespace

void BGR2BGRAWithAlphaMask_c(const unsigned char* bgr, int w, int h, const unsigned char* mask, unsigned char* dst) {
  const size_t n = ReorderPixelCount(w, h);
  for (size_t i = 0; i < n; ++i) {
    dst[4 * i] = bgr[3 * i];
    dst[4 * i + 1] = bgr[3 * i + 1];
    dst[4 * i + 2] = bgr[3 * i + 2];
    dst[4 * i + 3] = mask[i];
  }
}

void BGR2BGRAWithAlphaMask_c(const unsigned char* bgr, int w, int h, const float* mask, unsigned char* dst) {
  const size_t n = ReorderPixelCount(w, h);
  for (size_t i = 0; i < n; ++i) {
    dst[4 * i] = bgr[3 * i];
    dst[4 * i + 1] = bgr[3 * i + 1];
    dst[4 * i + 2] = bgr[3 * i + 2];
    const float alpha = mask[i] * 255.0f;
    dst[4 * i + 3] = static_cast<unsigned char>(static_cast<int>(alpha) & 255);
  }
}

void gray2rgb_c(const unsigned char* src, int w, int h, unsigned char* dst) {
  const size_t n = ReorderPixelCount(w, h);
  for (size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
}

namespace {

// Three bytes out of each pixel of kSrcBytes bytes, bytes 0 and 2 exchanged when kSwap. The whole
// pixel is read before it is written, so src may equal dst.
template <int kSrcBytes, bool kSwap>
void ToThreeBytes(const unsigned char* src, int w, int h, unsigned char* dst) {
  const size_t n = ReorderPixelCount(w, h);
  for (size_t i = 0; i < n; ++i, src += kSrcBytes, dst += 3) {
    const unsigned char s0 = src[0], s1 = src[1], s2 = src[2];
    dst[0] = kSwap ? s2 : s0;
    dst[1] = s1;
    dst[2] = kSwap ? s0 : s2;
  }
}

}  // namespace

void rgb2bgr_c(const unsigned char* src, int w, int h, unsigned char* dst) { ToThreeBytes<3, true>(src, w, h, dst); }
void rgba2bgr_c(const unsigned char* src, int w, int h, unsigned char* dst) { ToThreeBytes<4, true>(src, w, h, dst); }
void rgba2rgb_c(const unsigned char* src, int w, int h, unsigned char* dst) { ToThreeBytes<4, false>(src, w, h, dst); }

// The four-byte reorders take 64-bit sizes but act on their low 32 bits read as signed ints.
void RevertRgb_c(unsigned char* data, unsigned long long w, unsigned long long h) {
  const size_t n =
      ReorderPixelCount(static_cast<int>(static_cast<uint32_t>(w)), static_cast<int>(static_cast<uint32_t>(h)));
  for (size_t i = 0; i < n; ++i, data += 4) {
    const unsigned char b0 = data[0];
    data[0] = data[2];
    data[2] = b0;
  }
}

void Rgb2Brg_c(unsigned char* data, unsigned long long w, unsigned long long h) {
  const size_t n =
      ReorderPixelCount(static_cast<int>(static_cast<uint32_t>(w)), static_cast<int>(static_cast<uint32_t>(h)));
  for (size_t i = 0; i < n; ++i, data += 4) {
    const unsigned char b0 = data[0], b1 = data[1], b2 = data[2];
    data[0] = b2;
    data[1] = b0;
    data[2] = b1;
  }
}

// Luma from byte 0 of every pixel; the pair (byte 1, byte 2) of every pixel at an even column and
// an even row is appended to the chroma plane, which holds (w·h·3)/2 − w·h bytes. With odd sizes
// there are more such pixels than the plane has room for: the pairs stop where the plane ends.
void yuva2nv12_c(const unsigned char* yuva, int w, int h, unsigned char* nv12) {
  const size_t n = ReorderPixelCount(w, h);
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) nv12[i] = yuva[4 * i];
  unsigned char* uv = nv12 + n;
  const size_t uv_bytes = n / 2;
  size_t written = 0;
  for (int y = 0; y < h; y += 2) {
    const unsigned char* row = yuva + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w && written + 2 <= uv_bytes; x += 2, written += 2) {
      uv[written] = row[4 * x + 1];
      uv[written + 1] = row[4 * x + 2];
    }
  }
}

// ---- Bilinear resize ----

// ---- Rotation ----

// ---- Fast 8-bit resize ----

// ---- Connected components ----

// ---- Colour distances, hue and RGB k-means ----

// ---- Small matrix algebra ----

// ---- Point, line and rectangle geometry ----

// ---- File names, raw RGB files and box texts ----

// ---- Box filter ----

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

// ---- Dilation and erosion ----

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
