// Scalar kernels: the reference every SIMD kernel is tested against.
#include "imgproc/vekimgproc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "imgproc/vekdispatch.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc";
constexpr char kSource[] = "vekimgproc";
}  // namespace

// ---- Colour conversion ----

// ---- Alpha mask and byte reorders ----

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
