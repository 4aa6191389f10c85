// Scalar kernels: the reference every SIMD kernel is tested against.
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

// ---- Rotation ----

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

// ---- Connected components ----

// ---- Colour distances, hue and RGB k-means ----

// ---- Small matrix algebra ----

// ---- Point, line and rectangle geometry ----

// ---- File names, raw RGB files and box texts ----

// ---- Box filter ----

namespace {

// Window totals of 8-bit images are 32-bit: larger windows are refused rather than overflowed.
constexpr int64_t kMaxByteBoxArea = INT_MAX / 256;

// Sizes below 1, null buffers and byte windows too large for 32-bit totals are refused before a
// path is chosen, so no path reads or writes outside the images.
bool BoxArgsOk(const char* name, const void* src, const void* dst, int w, int h, int kx, int ky, int64_t max_area) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return false;
  }
  if (w < 1 || h < 1 || kx < 1 || ky < 1 || static_cast<int64_t>(kx) * ky > max_area) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong size (w,h,kx,ky)-(%d,%d,%d,%d)", name, w, h, kx, ky);
    return false;
  }
  return true;
}

void BoxFloatPlain(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                   int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, true,
                       [](float* acc, const float* add, const float* sub, float* out, int n, const BoxScale& scale) {
                         BoxVerticalTail(acc, add, sub, out, 0, n, scale);
                       });
}

void BoxUcharPlain(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h,
                   int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c < 1 || c > 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, true,
                       [](int32_t* acc, const int32_t* add, const int32_t* sub, unsigned char* out, int n,
                          const BoxScale& scale) { BoxVerticalTail(acc, add, sub, out, 0, n, scale); });
}

}  // namespace

void img_boxfilter_float(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                         int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (!BoxArgsOk("img_boxfilter_float", src, dst, w, h, kx, ky, INT64_MAX)) return;
  PickKernel(BoxFloatPlain, img_boxfilter_float_sse, img_boxfilter_float_avx)(
      src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

void img_boxfilter_uchar(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h,
                         int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                         VEKBusinessMemPool* pool) {
  if (!BoxArgsOk("img_boxfilter_uchar", src, dst, w, h, kx, ky, kMaxByteBoxArea)) return;
  PickKernel(BoxUcharPlain, img_boxfilter_uchar_sse, img_boxfilter_uchar_avx)(
      src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

// ---- Guided filters ----

void MulAddFloat_c(const float* add, const float* a, const float* b, float* dst, int w, int h, int c) {
  const size_t n = static_cast<size_t>(w) * h * c;
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] * b[i] + add[i];
}

void SubMulFloat_c(const float* a, const float* b, const float* m, float* dst, int w, int h, int c) {
  const size_t n = static_cast<size_t>(w) * h * c;
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] - b[i] * m[i];
}

// ---- Stack blur ----

namespace {

// Division by the tent's total weight (r + 1)^2 as a multiply and shift: shr puts the multiplier
// between 256 and 512, and the multiplier is rounded up, so a constant line keeps its value.
struct StackBlurDivision {
  uint16_t mul[255];
  uint8_t shr[255];
  constexpr StackBlurDivision() : mul(), shr() {
    for (int r = 0; r < 255; ++r) {
      const uint32_t weight = static_cast<uint32_t>(r + 1) * (r + 1);
      int log2 = 0;
      while ((weight >> (log2 + 1)) != 0) ++log2;
      shr[r] = static_cast<uint8_t>(log2 + 9);
      mul[r] = static_cast<uint16_t>(((1u << shr[r]) + weight - 1) / weight);
    }
  }
};
constexpr StackBlurDivision kStackBlurDivision;
static_assert(kStackBlurDivision.mul[2] == 456 && kStackBlurDivision.shr[2] == 12, "division table");
static_assert(kStackBlurDivision.mul[254] == 259 && kStackBlurDivision.shr[254] == 24, "division table");

// One line of `length` 3-byte pixels, `step` bytes apart, blurred in place. Pixels beyond the ends
// repeat the end pixels; the ring keeps the original values the window still needs.
void StackBlurLine(unsigned char* line, size_t step, unsigned length, unsigned r, unsigned char* stack) {
  const unsigned ring = 2 * r + 1;
  const uint32_t mul = kStackBlurDivision.mul[r], shr = kStackBlurDivision.shr[r];
  auto px = [&](unsigned i) { return line + i * step; };
  uint32_t sum[3] = {0, 0, 0}, sum_in[3] = {0, 0, 0}, sum_out[3] = {0, 0, 0};
  for (unsigned i = 0; i <= r; ++i) {
    for (int c = 0; c < 3; ++c) {
      stack[3 * i + c] = px(0)[c];
      sum[c] += (i + 1) * px(0)[c];
      sum_out[c] += px(0)[c];
    }
  }
  for (unsigned i = 1; i <= r; ++i) {
    const unsigned char* src = px(std::min(i, length - 1));
    for (int c = 0; c < 3; ++c) {
      stack[3 * (r + i) + c] = src[c];
      sum[c] += (r + 1 - i) * src[c];
      sum_in[c] += src[c];
    }
  }
  unsigned sp = r, xp = std::min(r, length - 1);
  for (unsigned x = 0; x < length; ++x) {
    unsigned char* dst = px(x);
    unsigned start = sp + r + 1;
    if (start >= ring) start -= ring;
    if (xp < length - 1) ++xp;
    const unsigned char* ahead = px(xp);
    unsigned char* leaving = stack + 3 * start;
    for (int c = 0; c < 3; ++c) {
      dst[c] = static_cast<unsigned char>((sum[c] * mul) >> shr);
      sum[c] -= sum_out[c];
      sum_out[c] -= leaving[c];
      leaving[c] = ahead[c];
      sum_in[c] += ahead[c];
      sum[c] += sum_in[c];
    }
    if (++sp >= ring) sp = 0;
    const unsigned char* centre = stack + 3 * sp;
    for (int c = 0; c < 3; ++c) {
      sum_out[c] += centre[c];
      sum_in[c] -= centre[c];
    }
  }
}

}  // namespace

void stackblur_pass(unsigned char* img, unsigned w, unsigned h, unsigned radius, int workers, int worker, int pass,
                    unsigned char* stack) {
  if (pass != 1 && pass != 2) return;
  const unsigned lines = pass == 1 ? h : w;
  const unsigned first = lines * worker / workers, end = lines * (worker + 1) / workers;
  for (unsigned i = first; i < end; ++i) {
    if (pass == 1) {
      StackBlurLine(img + static_cast<size_t>(3) * w * i, 3, w, radius, stack);
    } else {
      StackBlurLine(img + static_cast<size_t>(3) * i, static_cast<size_t>(3) * w, h, radius, stack);
    }
  }
}

// ---- Canny edge detector ----

void CannyGradient(const unsigned char* src, float* magnitude, float* angle, int w, int h) {
  // Integer Sobel sums, formed per pixel. gx is 0 in the first and last column and weighs only two
  // rows in the first and last row; gy (row above minus row below) likewise by columns.
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = src + static_cast<size_t>(y) * w;
    const unsigned char* above = y > 0 ? row - w : row + w;  // the one neighbour row at the ends
    const unsigned char* below = y < h - 1 ? row + w : row - w;
    const bool edge_row = y == 0 || y == h - 1;
    for (int x = 0; x < w; ++x) {
      int gx = 0, gy = 0;
      if (x > 0 && x < w - 1) {
        const int centre = 2 * (row[x + 1] - row[x - 1]);
        gx = edge_row ? centre + (above[x + 1] - above[x - 1])
                      : (above[x + 1] - above[x - 1]) + centre + (below[x + 1] - below[x - 1]);
      }
      if (!edge_row) {
        if (x == 0 || x == w - 1) {
          const int other = x == 0 ? 1 : w - 2;
          gy = 2 * (above[x] - below[x]) + (above[other] - below[other]);
        } else {
          gy = (above[x - 1] - below[x - 1]) + 2 * (above[x] - below[x]) + (above[x + 1] - below[x + 1]);
        }
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      magnitude[i] = static_cast<float>(std::abs(gx) + std::abs(gy));
      if (gy == 0) {
        angle[i] = 90.0f;  // atan(0) exactly, without the call
      } else {
        const float g = std::fabs(static_cast<double>(gx)) < 0.0001 ? 0.0001f : static_cast<float>(gx);
        angle[i] = std::atan(static_cast<float>(gy) / g) * 57.3f + 90.0f;
      }
    }
  }
}

void CannyNonMaxSuppress(const float* magnitude, const float* angle, float* suppressed, int w, int h) {
  std::memcpy(suppressed, magnitude, sizeof(float) * static_cast<size_t>(w) * h);
  // The gradient line through a pixel leaves it between a side neighbour and a diagonal one; each
  // of the two values it meets there is interpolated by the tangent of its slope. Sectors by angle:
  // up to 45 (and the few values just below 0) steep down-right, up to 90 shallow down-right, up to
  // 135 shallow up-right, beyond (and just above 180) steep up-right. A pixel goes when the value
  // ahead is larger or the one behind is at least as large, so a ridge two pixels wide keeps one.
  // Weights are taken in steps of 1/256: an axis-aligned gradient (gx 0 stands in as 0.0001) gets
  // exactly 0 rather than a crumb that would break the tie of a ridge.
  auto weight = [](float t) { return std::round(std::min(1.0f, t) * 256.0f) / 256.0f; };
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float m = magnitude[i];
      if (m == 0.0f) continue;
      const float* mid = magnitude + i;
      const float* up = mid - w;
      const float* down = mid + w;
      const float a = angle[i];
      const float slope = a == 90.0f ? 0.0f : std::tan((a - 90.0f) / 57.3f);
      float ahead, behind;
      if (a > 45.0f && a <= 135.0f) {
        const float t = weight(std::fabs(slope));
        if (a <= 90.0f) {
          ahead = mid[1] + (down[1] - mid[1]) * t;
          behind = mid[-1] + (up[-1] - mid[-1]) * t;
        } else {
          ahead = mid[1] + (up[1] - mid[1]) * t;
          behind = mid[-1] + (down[-1] - mid[-1]) * t;
        }
      } else {
        const float t = weight(std::fabs(1.0f / slope));
        if (a <= 45.0f) {
          ahead = down[0] + (down[1] - down[0]) * t;
          behind = up[0] + (up[-1] - up[0]) * t;
        } else {
          ahead = up[0] + (up[1] - up[0]) * t;
          behind = down[0] + (down[-1] - down[0]) * t;
        }
      }
      if (ahead > m || behind >= m) suppressed[i] = 0.0f;
    }
  }
}

void CannyThreshold(const float* suppressed, unsigned char* dst, unsigned char low, unsigned char high, int w,
                    int h) {
  const float lo = low, hi = high;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float v = suppressed[i];
      unsigned char out = v > hi ? 255 : 0;
      const bool interior = x > 0 && y > 0 && x < w - 1 && y < h - 1;
      if (interior && v >= lo && v <= hi) {
        // A weak pixel needs a strong one among its eight neighbours; no chaining through weak ones.
        for (int dy = -1; dy <= 1 && out == 0; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dx != 0 || dy != 0) && suppressed[i + dy * w + dx] > hi) {
              out = 255;
              break;
            }
          }
        }
      }
      dst[i] = out;
    }
  }
}

// ---- Gaussian blur ----

float* img_gaussian_kernel(float* sigma, int* ksize, VEKBusinessMemPool* pool) {
  // Small kernels without a sigma: binomial weights, each exact in single precision.
  static const float kFixed[4][7] = {{1.0f},
                                     {0.25f, 0.5f, 0.25f},
                                     {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
                                     {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
  if (sigma == nullptr || ksize == nullptr) return nullptr;
  const float s = *sigma;
  const int k = GaussianKernelLength(*ksize, s);
  if (k < 1) return nullptr;
  const int64_t bytes = static_cast<int64_t>(k) * static_cast<int64_t>(sizeof(float));
  float* w = static_cast<float*>(VEKMalloc(bytes > INT_MAX ? -1 : static_cast<int>(bytes), pool));
  if (w == nullptr) return nullptr;

  const bool fixed = k % 2 == 1 && k <= 7 && s <= 0;
  const double sigma_x = s > 0 ? s : ((k - 1) * 0.5 - 1) * 0.3 + 0.8;
  const double scale = -0.5 / (sigma_x * sigma_x);
  double sum = 0;
  for (int i = 0; i < k; ++i) {
    const double x = i - (k - 1) * 0.5;
    const double t = fixed ? kFixed[k / 2][i] : std::exp((x * scale) * x);
    w[i] = static_cast<float>(t);
    sum += static_cast<double>(w[i]);
  }
  const double f = 1.0 / sum;
  for (int i = 0; i < k; ++i) w[i] = static_cast<float>(static_cast<double>(w[i]) * f);
  *ksize = k;
  return w;
}

namespace {

// The plain loops take a chunk of elements tap by tap: each element still adds its taps in order
// from +0, and the chunk's independent sums let the compiler use vector registers.
struct GaussRowsPlain {
  static constexpr int kChunk = 64;
  template <class T, class Acc, class K>
  void Horizontal(const T* p, Acc* out, int n, int c, const K* taps, int ksize) const {
    for (int e0 = 0; e0 < n; e0 += kChunk) {
      const int len = Smaller(kChunk, n - e0);
      Acc acc[kChunk];
      for (int e = 0; e < len; ++e) acc[e] = 0;
      for (int i = 0; i < ksize; ++i) {
        const T* q = p + e0 + i * c;
        for (int e = 0; e < len; ++e) acc[e] = acc[e] + taps[i] * static_cast<Acc>(q[e]);
      }
      for (int e = 0; e < len; ++e) out[e0 + e] = acc[e];
    }
  }
  template <class Acc, class T, class K>
  void Vertical(const Acc* const* rows, T* out, int n, const K* taps, int ksize) const {
    for (int e0 = 0; e0 < n; e0 += kChunk) {
      const int len = Smaller(kChunk, n - e0);
      Acc acc[kChunk];
      for (int e = 0; e < len; ++e) acc[e] = 0;
      for (int i = 0; i < ksize; ++i) {
        const Acc* q = rows[i] + e0;
        for (int e = 0; e < len; ++e) acc[e] = acc[e] + taps[i] * q[e];
      }
      for (int e = 0; e < len; ++e) {
        if constexpr (std::is_same<T, float>::value) {
          out[e0 + e] = acc[e];
        } else {
          const int32_t v = (acc[e] + 32768) >> 16;
          out[e0 + e] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
      }
    }
  }
};

// The members check what would make them read or write outside the images: null buffers, sizes
// below 1, and a kernel (given or derived from sigma) that is even or not shorter than the image.
// A refused call copies the source.
template <class T>
bool GaussMemberArgsOk(const char* name, const T* src, int src_step, T* dst, int dst_step, int w, int h, int c,
                       int ksize, float sigma) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return false;
  }
  const int k = GaussianKernelLength(ksize, sigma);
  if (k < 1 || k % 2 == 0 || w <= k || h <= k) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong enter (width,height,ksize)-(%d,%d,%d)", name, w, h, k);
    CopyRows(src, src_step, dst, dst_step, w, h, c);
    return false;
  }
  return true;
}

template <int C, class T>
void GaussPlain(T* src, T* dst, int src_step, int dst_step, int width, int height, int ksize, float sigma, int border,
                VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, C, ksize, sigma, border, pool, GaussRowsPlain());
}

// The 4-channel members read the source through its step and resolve border taps by index, with
// the padded members' arithmetic and tap order; a constant border leaves its taps out.
template <class T, class Acc, class K>
void Gauss4cRun(const T* src, T* dst, int src_step, int dst_step, int w, int h, const K* taps, int ksize, int border,
                Acc* hbuf) {
  const int r = ksize / 2;
  for (int y = 0; y < h; ++y) {
    const T* s = src + static_cast<ptrdiff_t>(y) * src_step;
    Acc* out = hbuf + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= r && x < w - r;
      for (int k = 0; k < 4; ++k) {
        Acc acc = 0;
        for (int i = 0; i < ksize; ++i) {
          const int j = inside ? x + i - r : BorderIndex(x + i - r, w, border);
          if (j >= 0) acc = acc + taps[i] * static_cast<Acc>(s[j * 4 + k]);
        }
        out[x * 4 + k] = acc;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    const bool inside = y >= r && y < h - r;
    T* d = dst + static_cast<ptrdiff_t>(y) * dst_step;
    for (int e = 0; e < w * 4; ++e) {
      Acc acc = 0;
      for (int i = 0; i < ksize; ++i) {
        const int row = inside ? y + i - r : BorderIndex(y + i - r, h, border);
        if (row >= 0) acc = acc + taps[i] * hbuf[static_cast<size_t>(row) * w * 4 + e];
      }
      if constexpr (std::is_same<T, float>::value) {
        d[e] = acc;
      } else {
        const int32_t v = (acc + 32768) >> 16;
        d[e] = static_cast<unsigned char>(v > 255 ? 255 : v);
      }
    }
  }
}

template <class T>
void Gauss4c(const char* name, T* src, T* dst, int src_step, int dst_step, int width, int height, int ksize,
             float sigma, int border, VEKBusinessMemPool* pool) {
  using Acc = typename std::conditional<std::is_same<T, float>::value, float, int32_t>::type;
  if (!GaussMemberArgsOk(name, src, src_step, dst, dst_step, width, height, 4, ksize, sigma)) return;
  ScratchBlocks blocks(pool, false);
  float* taps = img_gaussian_kernel(&sigma, &ksize, pool);
  Acc* hbuf = taps != nullptr ? blocks.Take<Acc>(static_cast<int64_t>(width) * height * 4, false) : nullptr;
  if constexpr (std::is_same<T, float>::value) {
    if (hbuf != nullptr) Gauss4cRun(src, dst, src_step, dst_step, width, height, taps, ksize, border, hbuf);
  } else {
    int* fixed = hbuf != nullptr ? blocks.Take<int>(ksize, false) : nullptr;
    if (fixed != nullptr) {
      for (int i = 0; i < ksize; ++i) fixed[i] = GaussianFixedTap(taps[i]);
      Gauss4cRun(src, dst, src_step, dst_step, width, height, fixed, ksize, border, hbuf);
    }
  }
  const bool failed = taps == nullptr || blocks.failed();
  blocks.Release();
  VEKFreeT(taps, pool);
  if (failed) CopyRows(src, src_step, dst, dst_step, width, height, 4);
}

}  // namespace

void img_gaussianblur_1c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_1c_float", src, width, dst, dst_step, width, height, 1, ksize, sigma))
    return;
  PickKernel(GaussPlain<1, float>, img_gaussianblur_1c_float_sse, img_gaussianblur_1c_float_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_3c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_3c_float", src, width * 3, dst, dst_step, width, height, 3, ksize, sigma))
    return;
  PickKernel<decltype(&img_gaussianblur_3c_float)>(GaussPlain<3, float>, nullptr, img_gaussianblur_3c_float_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_4c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  Gauss4c("img_gaussianblur_4c_float", src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_1c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_1c_uchar", src, width, dst, dst_step, width, height, 1, ksize, sigma))
    return;
  PickKernel<decltype(&img_gaussianblur_1c_uchar)>(
      GaussPlain<1, unsigned char>, nullptr, img_gaussianblur_1c_uchar_avx)(src, dst, src_step, dst_step, width, height,
                                                                            ksize, sigma, border, pool);
}

void img_gaussianblur_3c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_3c_uchar", src, width * 3, dst, dst_step, width, height, 3, ksize, sigma))
    return;
  PickKernel<decltype(&img_gaussianblur_3c_uchar)>(
      GaussPlain<3, unsigned char>, nullptr, img_gaussianblur_3c_uchar_avx)(src, dst, src_step, dst_step, width, height,
                                                                            ksize, sigma, border, pool);
}

void img_gaussianblur_4c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  Gauss4c("img_gaussianblur_4c_uchar", src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

// ---- Dilation and erosion ----

namespace {

template <bool kDilate>
struct MorphRowsPlain {
  template <class T>
  void General(const T* p, size_t prow, T* out, int n, int c, const unsigned char* element, int kw, int kh) const {
    MorphGeneralTail<kDilate>(p, prow, out, 0, n, c, element, kw, kh);
  }
  void RowPass(const unsigned char* p, unsigned char* out, int n, int c, int kw) const {
    MorphRowTail<kDilate>(p, out, 0, n, c, kw);
  }
  void ColumnPass(const unsigned char* const* rows, unsigned char* out, int n, int kh) const {
    MorphColumnTail<kDilate>(rows, out, 0, n, kh);
  }
  void ColumnPass2(const unsigned char* const* rows, unsigned char* out0, unsigned char* out1, int n, int kh) const {
    MorphColumnTail<kDilate>(rows, out0, 0, n, kh);
    MorphColumnTail<kDilate>(rows + 1, out1, 0, n, kh);
  }
};

}  // namespace

// Each member runs the plain loops here or hands the call to its SIMD twin.
#define VEK_MORPH_MEMBER(op, dilate, cn, type, sse, short_text)                                                   \
  namespace {                                                                                                     \
  void op##_##cn##c_##type##_plain(type* src, type* dst, int step, int width, int height, unsigned char* element, \
                                   int kw, int kh, int border, VEKBusinessMemPool* pool) {                        \
    static const MorphSite site{kTag, kSource, #op "_" #cn "c_" #type, short_text};                               \
    MorphRun(site, src, dst, step, width, height, cn, element, kw, kh, border, pool, MorphRowsPlain<dilate>());   \
  }                                                                                                               \
  }                                                                                                               \
  void op##_##cn##c_##type(type* src, type* dst, int step, int width, int height, unsigned char* element, int kw, \
                           int kh, int border, VEKBusinessMemPool* pool) {                                        \
    PickKernel<decltype(&op##_##cn##c_##type)>(op##_##cn##c_##type##_plain, sse, op##_##cn##c_##type##_avx)(      \
        src, dst, step, width, height, element, kw, kh, border, pool);                                            \
  }

using uchar = unsigned char;
VEK_MORPH_MEMBER(img_dilate, true, 1, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 3, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 4, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 1, uchar, img_dilate_1c_uchar_sse, false)
VEK_MORPH_MEMBER(img_dilate, true, 3, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 4, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 1, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 3, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 4, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 1, uchar, nullptr, true)
VEK_MORPH_MEMBER(img_erode, false, 3, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 4, uchar, nullptr, false)
#undef VEK_MORPH_MEMBER

// ---- Network input preparation ----

// ---- Network output decoding ----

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

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
