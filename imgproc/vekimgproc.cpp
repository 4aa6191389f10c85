// Scalar kernels: the reference every SIMD kernel is tested against (the filters are in
// vekimgproc_filters.cpp).
#include "imgproc/vekimgproc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "vek/vekfunc.h"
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

namespace {

// Every byte count a resize forms (both images, the coefficient table, the row buffers) must fit
// the 32-bit sizes of the pool and of the index arithmetic.
bool BilinearSizesFit(int sw, int sh, int dw, int dh, int c, int elem_bytes, int table_entry_bytes) {
  const int64_t limit = INT32_MAX;
  const int64_t cc = c;
  return int64_t{sw} * sh * cc * elem_bytes <= limit && int64_t{dw} * dh * cc * elem_bytes <= limit &&
         (int64_t{dw} + dh) * table_entry_bytes <= limit && int64_t{dw} * cc * 8 <= limit;
}

// One axis of the table: source coordinate f = (i + 0.5) * scale - 0.5, neighbours lo/hi clamped
// into the source, weight of hi. The float path keeps |f - lo|, the 8-bit one its 1/2048 units.
template <class Weight>
void BuildBilinearAxis(int src_n, int dst_n, uint16_t* lo, uint16_t* hi, Weight* weight) {
  const float scale = static_cast<float>(src_n) / static_cast<float>(dst_n);
  for (int i = 0; i < dst_n; ++i) {
    const float f = static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(scale) - 0.5);
    int a = static_cast<int>(std::max(0.0f, f));
    const int b = static_cast<int>(std::min(static_cast<float>(src_n) - 1.0f, f + 1.0f));
    a = std::min(a, src_n - 1);
    lo[i] = static_cast<uint16_t>(a);
    hi[i] = static_cast<uint16_t>(b);
    if constexpr (std::is_same_v<Weight, float>) {
      weight[i] = std::fabs(f - static_cast<float>(a));
    } else {
      weight[i] = static_cast<uint16_t>(static_cast<int>(std::fabs((f - static_cast<float>(a)) * 2048.0f)));
    }
  }
}

// Refusals shared by both element types (logged, except an empty destination).
VEKErrorCode_ CheckBilinearArgs(const void* src, int sw, int sh, const void* dst, int dw, int dh, int c, int elem_bytes,
                                int table_entry_bytes) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (dw < 1 || dh < 1) return VEK_ERR_INVALID_PARAM;
  const bool same = sw == dw && sh == dh;
  // The table holds 16-bit coordinates; a copy needs none.
  if (!BilinearSizesFit(sw, sh, dw, dh, c, elem_bytes, table_entry_bytes) ||
      (!same && (sw < 1 || sh < 1 || sw > 65535 || sh > 65535))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize wrong size src[%d,%d] dst[%d,%d] channels[%d]", sw, sh, dw, dh, c);
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

// The row loop of both paths: each source row is resized horizontally at most once while output
// rows move down; when the new upper row is the old lower one the buffers swap.
template <class Src, class Row, class Dst, class Weight, class HFn, class VFn>
void BilinearRows(const Src* src, int sw, Dst* dst, int dw, int dh, int c, const uint16_t* x0, const uint16_t* x1,
                  const Weight* wx, const uint16_t* y0, const uint16_t* y1, const Weight* wy, Row* rows, HFn hpass,
                  VFn vpass) {
  const size_t src_row = static_cast<size_t>(sw) * c;
  const size_t dst_row = static_cast<size_t>(dw) * c;
  Row* r0 = rows;
  Row* r1 = rows + dst_row;
  int prev0 = -1, prev1 = -1;
  for (int j = 0; j < dh; ++j) {
    const int a = y0[j], b = y1[j];
    if (a != prev0 || b != prev1) {
      if (a == prev1) {
        std::swap(r0, r1);
      } else {
        hpass(src + a * src_row, sw, r0, x0, x1, wx, dw, c);
      }
      hpass(src + b * src_row, sw, r1, x0, x1, wx, dw, c);
      prev0 = a;
      prev1 = b;
    }
    vpass(r0, r1, dst + j * dst_row, wy[j], static_cast<int>(dst_row));
  }
}

// An exact halving makes every table entry (2i, 2i + 1, weight 1024).
bool IsExactHalving(int src_n, int dst_n, const uint16_t* lo, const uint16_t* hi, const uint16_t* weight) {
  if (src_n != 2 * dst_n) return false;
  for (int i = 0; i < dst_n; ++i) {
    if (lo[i] != 2 * i || hi[i] != 2 * i + 1 || weight[i] != 1024) return false;
  }
  return true;
}

// The channel count as a constant lets the compiler unroll the pixel.
template <int C>
void BilinearRowHU8(const uint8_t* S, int32_t* R, const uint16_t* x0, const uint16_t* x1, const uint16_t* wx, int dw,
                    int c) {
  const int cc = C > 0 ? C : c;
  for (int i = 0; i < dw; ++i) {
    const uint8_t* pa = S + x0[i] * cc;
    const uint8_t* pb = S + x1[i] * cc;
    const int w = wx[i];
    for (int k = 0; k < cc; ++k) R[i * cc + k] = (pb[k] - pa[k]) * w + (pa[k] << 11);
  }
}

}  // namespace

void ResizeBilinearRowH_f32_c(const float* S, int sw, float* R, const uint16_t* x0, const uint16_t* x1, const float* wx,
                              int dw, int c) {
  for (int i = 0; i < dw; ++i) {
    const float* pa = S + x0[i] * c;
    const float* pb = S + x1[i] * c;
    const float w = wx[i];
    for (int k = 0; k < c; ++k) R[i * c + k] = (pb[k] - pa[k]) * w + pa[k];
  }
}

void ResizeBilinearRowV_f32_c(const float* R0, const float* R1, float* D, float wy, int n) {
  for (int i = 0; i < n; ++i) D[i] = (R1[i] - R0[i]) * wy + R0[i];
}

void ResizeBilinearRowH_u8_c(const uint8_t* S, int sw, int32_t* R, const uint16_t* x0, const uint16_t* x1,
                             const uint16_t* wx, int dw, int c) {
  switch (c) {
    case 1:
      return BilinearRowHU8<1>(S, R, x0, x1, wx, dw, c);
    case 3:
      return BilinearRowHU8<3>(S, R, x0, x1, wx, dw, c);
    case 4:
      return BilinearRowHU8<4>(S, R, x0, x1, wx, dw, c);
    default:
      return BilinearRowHU8<0>(S, R, x0, x1, wx, dw, c);
  }
}

void ResizeBilinearRowV_u8_c(const int32_t* R0, const int32_t* R1, uint8_t* D, int wy, int n) {
  for (int i = 0; i < n; ++i) {
    const int v = ((R1[i] - R0[i]) * wy + (R0[i] << 11)) >> 22;
    D[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

VEKErrorCode_ ResizeBilinearF32Impl(const float* src, int sw, int sh, float* dst, int dw, int dh, int c,
                                    VEKBusinessMemPool* pool) {
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize only support 1,3,4 channels[%d]", c);
    return VEK_ERR_INVALID_PARAM;
  }
  VEKErrorCode_ rc = CheckBilinearArgs(src, sw, sh, dst, dw, dh, c, sizeof(float), 8);
  if (rc != VEK_OK) return rc;
  if (dw == sw && dh == sh) {
    std::memcpy(dst, src, static_cast<size_t>(sw) * sh * c * sizeof(float));
    return VEK_OK;
  }
  void* table = VEKMalloc((dw + dh) * 8, pool);
  void* rows = table ? VEKMalloc(dw * c * 8, pool) : nullptr;
  if (rows == nullptr) {
    VEKFree(&table, pool);
    return VEK_ERR_NO_MEMORY;
  }
  uint16_t* x0 = static_cast<uint16_t*>(table);
  uint16_t* x1 = x0 + dw;
  uint16_t* y0 = x1 + dw;
  uint16_t* y1 = y0 + dh;
  float* wx = reinterpret_cast<float*>(y1 + dh);
  float* wy = wx + dw;
  BuildBilinearAxis(sw, dw, x0, x1, wx);
  BuildBilinearAxis(sh, dh, y0, y1, wy);

  using HFn = decltype(&ResizeBilinearRowH_f32_c);
  HFn hpass = c == 1 ? PickKernel<HFn>(ResizeBilinearRowH_f32_c, ResizeBilinearRowH_f32_sse, ResizeBilinearRowH_f32_avx)
                     : ResizeBilinearRowH_f32_c;
  auto vpass = PickKernel(ResizeBilinearRowV_f32_c, ResizeBilinearRowV_f32_sse, ResizeBilinearRowV_f32_avx);
  BilinearRows(src, sw, dst, dw, dh, c, x0, x1, wx, y0, y1, wy, static_cast<float*>(rows), hpass, vpass);
  VEKFree(&rows, pool);
  VEKFree(&table, pool);
  return VEK_OK;
}

VEKErrorCode_ ResizeBilinearU8Impl(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                                   VEKBusinessMemPool* pool) {
  if (c < 1) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "not support channel: %d", c);
    return VEK_ERR_INVALID_PARAM;
  }
  VEKErrorCode_ rc = CheckBilinearArgs(src, sw, sh, dst, dw, dh, c, 1, 6);
  if (rc != VEK_OK) return rc;
  if (dw == sw && dh == sh) {
    std::memcpy(dst, src, static_cast<size_t>(sw) * sh * c);
    return VEK_OK;
  }
  void* table = VEKMalloc((dw + dh) * 6, pool);
  if (table == nullptr) return VEK_ERR_NO_MEMORY;
  uint16_t* x0 = static_cast<uint16_t*>(table);
  uint16_t* x1 = x0 + dw;
  uint16_t* y0 = x1 + dw;
  uint16_t* y1 = y0 + dh;
  uint16_t* wx = y1 + dh;
  uint16_t* wy = wx + dw;
  BuildBilinearAxis(sw, dw, x0, x1, wx);
  BuildBilinearAxis(sh, dh, y0, y1, wy);
  if (c > 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "not support channel: %d", c);
    VEKFree(&table, pool);
    return VEK_ERR_INVALID_PARAM;
  }
  void* rows = VEKMalloc(dw * c * 8, pool);
  if (rows == nullptr) {
    VEKFree(&table, pool);
    return VEK_ERR_NO_MEMORY;
  }
  const bool avx2 = ChooseKernelPath(false) == KernelPath::kAVX2;
  if (avx2 && c <= 3 && IsExactHalving(sw, dw, x0, x1, wx) && IsExactHalving(sh, dh, y0, y1, wy)) {
    NoteKernel(KernelPath::kAVX2);
    const size_t src_row = static_cast<size_t>(sw) * c;
    for (int j = 0; j < dh; ++j) {
      ResizeHalveRow_u8_avx(src + 2 * j * src_row, src + (2 * j + 1) * src_row, dst + static_cast<size_t>(j) * dw * c,
                            dw, c, 0);
    }
  } else {
    using HFn = decltype(&ResizeBilinearRowH_u8_c);
    using VFn = decltype(&ResizeBilinearRowV_u8_c);
    HFn hpass =
        c <= 3 ? PickKernel<HFn>(ResizeBilinearRowH_u8_c, nullptr, ResizeBilinearRowH_u8_avx) : ResizeBilinearRowH_u8_c;
    VFn vpass = PickKernel<VFn>(ResizeBilinearRowV_u8_c, nullptr, ResizeBilinearRowV_u8_avx);
    BilinearRows(src, sw, dst, dw, dh, c, x0, x1, wx, y0, y1, wy, static_cast<int32_t*>(rows), hpass, vpass);
  }
  VEKFree(&rows, pool);
  VEKFree(&table, pool);
  return VEK_OK;
}

void ResizeBilinearF32(const float* src, int sw, int sh, float* dst, int dw, int dh, int c, VEKBusinessMemPool* pool) {
  ResizeBilinearF32Impl(src, sw, sh, dst, dw, dh, c, pool);
}

void ResizeBilinearU8(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                      VEKBusinessMemPool* pool) {
  ResizeBilinearU8Impl(src, sw, sh, dst, dw, dh, c, pool);
}

// ---- Fast 8-bit resize ----

namespace {

int16_t SaturateInt16(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

}  // namespace

void ResizeFastRowH_c(const uint8_t* S, int row_bytes, int32_t* R, const int32_t* xofs, const int16_t* alpha,
                      int xlimit, int n, int c) {
  int x = 0;
  for (; x < xlimit; ++x) R[x] = S[xofs[x]] * alpha[2 * x] + S[xofs[x] + c] * alpha[2 * x + 1];
  for (; x < n; ++x) R[x] = S[xofs[x]] * 2048;
}

void ResizeFastRowV_c(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n) {
  // The 16-bit saturations of the vector lanes, spelled out so that tails give the same bytes.
  for (int x = 0; x < n; ++x) {
    const int p0 = (SaturateInt16(R0[x] >> 4) * b0) >> 16;
    const int p1 = (SaturateInt16(R1[x] >> 4) * b1) >> 16;
    const int v = SaturateInt16(SaturateInt16(p0 + p1) + 2) >> 2;
    D[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// ---- Blending and mask arithmetic ----

void InverseFloat_c(float* src, int count, float* dst) {
  for (int i = 0; i < count; ++i) dst[i] = 1.0f - src[i];
}

void MulFloat_c(float* a, float* b, float* out, int w, int h, int c) {
  const int n = w * h * c;
  for (int i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void AlphaMapRange_c(const float* src, float* dst, int begin, int end, float low, float high) {
  for (int i = begin; i < end; ++i) {
    const float v = src[i];
    if (v < low) {
      dst[i] = 0.0f;
    } else if (v > high || high == low) {
      dst[i] = 1.0f;
    } else {
      dst[i] = (v - low) / (high - low);
    }
  }
}

void AlphaMap_c(float* src, float* dst, int w, int h, float low, float high) {
  AlphaMapRange_c(src, dst, 0, w * h, low, high);
}

void HistorySmoothRange_c(float* cur, float** history, const float* weights, int frames, int begin, int end) {
  const float w_cur = weights[frames - 1];
  for (int i = begin; i < end; ++i) {
    float s = w_cur * cur[i];
    for (int k = 0; k < frames - 1; ++k) s = s + history[k][i] * weights[k];
    cur[i] = s;
  }
}

void history_frame_smooth_c(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  HistorySmoothRange_c(cur, history, weights, frames, 0, count);
}

namespace {
// The plain loops' byte rounding: widen, add one half, truncate.
inline unsigned char RoundToByte(float v) { return static_cast<unsigned char>(static_cast<int>(static_cast<double>(v) + 0.5)); }
}  // namespace

void BlendPixels_c(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, const float* alpha,
                   int begin, int end, int channels) {
  for (int i = begin; i < end; ++i) {
    const float a = alpha[i];
    for (int k = i * channels; k < (i + 1) * channels; ++k) dst[k] = RoundToByte(bg[k] * (1.0f - a) + fg[k] * a);
  }
}

void BlendChromaPairs_c(const unsigned char* fg, const unsigned char* bg, unsigned char* dst,
                        const float* alpha_row, int begin, int end) {
  for (int j = begin; j < end; ++j) {
    const float a = alpha_row[2 * j];
    for (int k = 2 * j; k < 2 * j + 2; ++k) dst[k] = RoundToByte(bg[k] * (1.0f - a) + fg[k] * a);
  }
}

void ImgFusionRange_c(const unsigned char* img, const unsigned char* bg, const float* mask, int begin, int end,
                      unsigned char* dst) {
  for (int i = begin; i < end; ++i) {
    // 0.00392156, not 1/255: a mask of 255 then rounds every byte back to itself.
    const float a = mask[i] * 0.00392156f;
    for (int k = i * 3; k < i * 3 + 3; ++k) dst[k] = RoundToByte(bg[k] * (1.0f - a) + img[k] * a);
  }
}

void ImgFusion_c(unsigned char* img, unsigned char* bg, float* mask, int w, int h) {
  ImgFusionRange_c(img, bg, mask, 0, w * h, img);
}

void BuildGammaTable(float gamma, unsigned char table[256]) {
  for (int i = 0; i < 256; ++i) {
    const float v = std::round(std::pow(static_cast<float>(i) / 255.0f, gamma) * 255.0f);
    table[i] = !(v > 0.0f) ? 0 : v > 255.0f ? 255 : static_cast<unsigned char>(v);
  }
}

void GammaLut_c(unsigned char* src, unsigned char* dst, float gamma, int w, int h) {
  unsigned char table[256];
  BuildGammaTable(gamma, table);
  const int n = w * h;
  for (int j = 0; j < n; ++j) dst[j] = table[src[j]];
}

void AdjustColorRange_c(unsigned char* rgb, const float* mask, const float* alpha, int begin, int end, float low,
                        float inv) {
  for (int i = begin; i < end; ++i) {
    if (!(mask[i] > 0.0f)) continue;
    float t = (alpha[i] - low) * inv;
    if (!(t > 0.0f)) t = 0.0f;  // also a 0/0 from a range of 0
    if (t > 1.0f) t = 1.0f;
    const float s = std::pow(t, 1.5f);
    unsigned char* p = rgb + 3 * i;
    const float k = (((p[1] * 0.7152f + p[0] * 0.2126f) + p[2] * 0.0722f) + 1.0f) * (1.0f - s);
    for (int c = 0; c < 3; ++c) {
      // A white pixel turned gray reaches 256: saturate rather than wrap to black.
      const int v = static_cast<int>(p[c] * s + k);
      p[c] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
  }
}

void AdjustColor_c(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                   float* alpha) {
  AdjustColorRange_c(rgb, mask, alpha, 0, static_cast<int>(w * h), low, 1.0f / range);
}

void DequantizeMaskRange_c(unsigned char levels, unsigned char* mask, int begin, int end) {
  const float lv = levels;
  for (int i = begin; i < end; ++i) {
    float v = levels == 0 ? (mask[i] > 0 ? 1.0f : 0.0f) : mask[i] / lv;
    if (v > 1.0f) v = 1.0f;
    mask[i] = static_cast<unsigned char>(static_cast<int>(v * 255.0f));
  }
}

void DequantizeMask_c(unsigned char levels, unsigned char* mask, int w, int h) {
  DequantizeMaskRange_c(levels, mask, 0, w * h);
}

}  // namespace vek
