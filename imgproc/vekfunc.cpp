// Public image functions: argument checks, then the kernel chosen for this call.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- Colour conversion ----

// ---- Alpha mask and byte reorders ----

// ---- Bilinear resize ----

void Resize(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool, VEKDataType_ type) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
    return;
  }
  if (type == VEKDATATYPE_U8) {
    ResizeBilinearU8(static_cast<const unsigned char*>(src), sw, sh, static_cast<unsigned char*>(dst), dw, dh, c, pool);
  } else if (type == VEKDATATYPE_F32) {
    ResizeBilinearF32(static_cast<const float*>(src), sw, sh, static_cast<float*>(dst), dw, dh, c, pool);
  } else {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize only support u8/fp32");
  }
}

// ---- Rotation ----

// ---- Fast 8-bit resize ----

namespace {

// Weight in units of 1/2048, rounded to nearest (ties to even) and saturated to 16 bits.
int16_t FastResizeWeight(float v) {
  const double w = std::nearbyint(static_cast<double>(v * 2048.0f));
  return static_cast<int16_t>(w < -32768.0 ? -32768 : (w > 32767.0 ? 32767 : w));
}

// Source coordinate of output index i on the half-pixel grid; sets the integer part and leaves
// the fraction.
float FastResizeCoord(int i, float scale, int* whole) {
  float f = static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(scale) - 0.5);
  *whole = static_cast<int>(std::floor(f));
  return f - static_cast<float>(*whole);
}

// An exact halving gives every element the pair (2i, 2i + 1) with weights 1024 and 1024; both
// passes then reduce to (sum of the 2 x 2 block + 2) >> 2.
bool FastTableIsHalving(int sw, int sh, int dw, int dh, int c, int xmax, const int32_t* xofs, const int32_t* yofs,
                        const int16_t* alpha, const int16_t* beta) {
  if (sw != 2 * dw || sh != 2 * dh || xmax != dw) return false;
  for (int x = 0; x < dw * c; ++x) {
    if (xofs[x] != 2 * x - x % c || alpha[2 * x] != 1024 || alpha[2 * x + 1] != 1024) return false;
  }
  for (int j = 0; j < dh; ++j) {
    if (yofs[j] != 2 * j || beta[2 * j] != 1024 || beta[2 * j + 1] != 1024) return false;
  }
  return true;
}

}  // namespace

VEKErrorCode_ ResizeBilinearFastU8Impl(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh,
                                       int c, VEKBusinessMemPool* pool) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (dw < 1 || dh < 1) return VEK_ERR_INVALID_PARAM;
  const int64_t n64 = int64_t{dw} * c;
  const int64_t bufstep64 = (n64 + 15) & ~int64_t{15};
  const bool same = sw == dw && sh == dh;
  if (c < 1 || int64_t{sw} * sh * c > INT32_MAX || n64 * dh > INT32_MAX || (n64 + dh) * 12 > INT32_MAX ||
      bufstep64 * 8 > INT32_MAX || (!same && (sw < 1 || sh < 1))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize wrong size src[%d,%d] dst[%d,%d] channels[%d]", sw, sh, dw, dh, c);
    return VEK_ERR_INVALID_PARAM;
  }
  if (same) {
    std::memcpy(dst, src, static_cast<size_t>(sw) * sh * c);
    return VEK_OK;
  }
  using VFn = decltype(&ResizeFastRowV_c);
  using HFn = decltype(&ResizeFastRowH_c);
  VFn vpass = PickKernel<VFn>(nullptr, ResizeFastRowV_sse, ResizeFastRowV_avx);
  if (vpass == nullptr) return ResizeBilinearU8Impl(src, sw, sh, dst, dw, dh, c, pool);
  HFn hpass = c <= 3 ? PickKernel<HFn>(ResizeFastRowH_c, nullptr, ResizeFastRowH_avx) : ResizeFastRowH_c;

  const int n = static_cast<int>(n64);
  const int bufstep = static_cast<int>(bufstep64);
  void* table = VEKMalloc((n + dh) * 12, pool);
  void* rows = table ? VEKMalloc(bufstep * 2 * 4, pool) : nullptr;
  if (rows == nullptr) {
    VEKFree(&table, pool);
    return VEK_ERR_NO_MEMORY;
  }
  int32_t* xofs = static_cast<int32_t*>(table);
  int32_t* yofs = xofs + n;
  int16_t* alpha = reinterpret_cast<int16_t*>(yofs + dh);
  int16_t* beta = alpha + 2 * n;

  const float scale_x = 1.0f / (static_cast<float>(dw) / static_cast<float>(sw));
  const float scale_y = 1.0f / (static_cast<float>(dh) / static_cast<float>(sh));
  const size_t src_row = static_cast<size_t>(sw) * c;
  int xmax = dw;
  for (int i = 0; i < dw; ++i) {
    int sx;
    float fx = FastResizeCoord(i, scale_x, &sx);
    if (sx < 0) {
      sx = 0;
      fx = 0.0f;
    }
    if (sx + 1 >= sw) {
      xmax = std::min(xmax, i);
      if (sx >= sw - 1) {
        sx = sw - 1;
        fx = 0.0f;
      }
    }
    const int16_t a0 = FastResizeWeight(1.0f - fx), a1 = FastResizeWeight(fx);
    for (int k = 0; k < c; ++k) {
      const int x = i * c + k;
      xofs[x] = sx * c + k;
      alpha[2 * x] = a0;
      alpha[2 * x + 1] = a1;
    }
  }
  for (int j = 0; j < dh; ++j) {
    int sy;
    const float fy = FastResizeCoord(j, scale_y, &sy);
    yofs[j] = sy;
    beta[2 * j] = FastResizeWeight(1.0f - fy);
    beta[2 * j + 1] = FastResizeWeight(fy);
  }

  if (c <= 3 && ChooseKernelPath(true) == KernelPath::kAVX2 &&
      FastTableIsHalving(sw, sh, dw, dh, c, xmax, xofs, yofs, alpha, beta)) {
    for (int j = 0; j < dh; ++j) {
      ResizeHalveRow_u8_avx(src + 2 * j * src_row, src + (2 * j + 1) * src_row, dst + static_cast<size_t>(j) * n, dw, c,
                            2);
    }
    VEKFree(&rows, pool);
    VEKFree(&table, pool);
    return VEK_OK;
  }
  int32_t* buf[2] = {static_cast<int32_t*>(rows), static_cast<int32_t*>(rows) + bufstep};
  int held[2] = {-1, -1};  // source row each buffer holds
  const int xlimit = xmax * c;
  for (int j = 0; j < dh; ++j) {
    // A row already held is reused (copied when it sits in the other buffer); k0 is the first
    // buffer that still needs its horizontal pass.
    int want[2];
    int k0 = 2, p = 0;
    for (int k = 0; k < 2; ++k) {
      want[k] = std::min(std::max(yofs[j] + k, 0), sh - 1);
      for (p = std::max(p, k); p < 2; ++p) {
        if (held[p] == want[k]) {
          if (p > k) std::memcpy(buf[k], buf[p], static_cast<size_t>(bufstep) * sizeof(int32_t));
          break;
        }
      }
      if (p == 2) k0 = std::min(k0, k);
      held[k] = want[k];
    }
    for (int k = k0; k < 2; ++k)
      hpass(src + want[k] * src_row, static_cast<int>(src_row), buf[k], xofs, alpha, xlimit, n, c);
    vpass(buf[0], buf[1], dst + static_cast<size_t>(j) * n, beta[2 * j], beta[2 * j + 1], n);
  }
  VEKFree(&rows, pool);
  VEKFree(&table, pool);
  return VEK_OK;
}

void ResizeBilinearFastU8(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                          VEKBusinessMemPool* pool) {
  ResizeBilinearFastU8Impl(src, sw, sh, dst, dw, dh, c, pool);
}

VEKErrorCode_ ResizeFastImpl(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                             VEKDataType_ type) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ResizeFast src or dst pointer is NULL!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (type == VEKDATATYPE_U8) {
    return ResizeBilinearFastU8Impl(static_cast<const unsigned char*>(src), sw, sh, static_cast<unsigned char*>(dst),
                                    dw, dh, c, pool);
  }
  if (type == VEKDATATYPE_F32) {
    return ResizeBilinearF32Impl(static_cast<const float*>(src), sw, sh, static_cast<float*>(dst), dw, dh, c, pool);
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize only support u8/fp32");
  return VEK_ERR_INVALID_PARAM;
}

void ResizeFast(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                VEKDataType_ type) {
  ResizeFastImpl(src, sw, sh, dst, dw, dh, c, pool, type);
}

void ResizeNV21(unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, VEKBusinessMemPool* pool) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ResizeNV21 src or dst pointer is NULL!!!");
    return;
  }
  // The chroma plane's offsets are only formed once the luma sizes have been accepted.
  if (ResizeBilinearFastU8Impl(src, sw, sh, dst, dw, dh, 1, pool) != VEK_OK) return;
  ResizeBilinearFastU8(src + static_cast<size_t>(sw) * sh, sw / 2, sh / 2, dst + static_cast<size_t>(dw) * dh, dw / 2,
                       dh / 2, 2, pool);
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

namespace {

// Float to byte: v + 0.5 in double, truncated; values outside the byte range saturate (NaN is 0).
uint8_t ConvertRoundToByte(float v) {
  const double d = static_cast<double>(v) + 0.5;
  if (!(d >= 1.0)) return 0;
  if (d >= 255.0) return 255;
  return static_cast<uint8_t>(static_cast<int>(d));
}

// Interleaved to planar (or plain when planar is false) with a per-element conversion.
template <class S, class D, class Fn>
void ConvertElements(const S* src, D* dst, size_t pixels, int c, bool planar, Fn convert) {
  if (!planar || c == 1) {
    const size_t n = pixels * c;
    for (size_t i = 0; i < n; ++i) dst[i] = convert(src[i]);
  } else if (c == 3) {
    D* p0 = dst;
    D* p1 = dst + pixels;
    D* p2 = dst + 2 * pixels;
    for (size_t i = 0; i < pixels; ++i) {
      p0[i] = convert(src[3 * i]);
      p1[i] = convert(src[3 * i + 1]);
      p2[i] = convert(src[3 * i + 2]);
    }
  } else {
    for (int k = 0; k < c; ++k) {
      D* plane = dst + k * pixels;
      for (size_t i = 0; i < pixels; ++i) plane[i] = convert(src[i * c + k]);
    }
  }
}

}  // namespace

void ConvertTo(void* src, void* dst, VEKDataType_ src_type, VEKDataType_ dst_type, int w, int h, int c, bool planar,
               float scale) {
  const bool from_u8 = src_type == VEKDATATYPE_U8 && dst_type == VEKDATATYPE_F32;
  const bool from_s8 = src_type == VEKDATATYPE_S8 && dst_type == VEKDATATYPE_F32 && !planar;
  const bool to_u8 = src_type == VEKDATATYPE_F32 && dst_type == VEKDATATYPE_U8;
  if (!from_u8 && !from_s8 && !to_u8) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ConvertTo only support src_type[%d] -> dst_type[%d]", src_type, dst_type);
    return;
  }
  if (h < 1 || w < 1 || c < 1 || src == nullptr || dst == nullptr) return;
  const size_t pixels = static_cast<size_t>(w) * h;
  if (from_u8) {
    ConvertElements(static_cast<const uint8_t*>(src), static_cast<float*>(dst), pixels, c, planar,
                    [scale](uint8_t v) { return static_cast<float>(v) * scale; });
  } else if (from_s8) {
    ConvertElements(static_cast<const int8_t*>(src), static_cast<float*>(dst), pixels, c, false,
                    [scale](int8_t v) { return static_cast<float>(v) * scale; });
  } else {
    ConvertElements(static_cast<const float*>(src), static_cast<uint8_t*>(dst), pixels, c, planar,
                    [scale](float v) { return ConvertRoundToByte(v * scale); });
  }
}

void SubstractMeanNormalize_c(float* data, int w, int h, int c, const float* mean, const float* scale) {
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    if (mean != nullptr && scale != nullptr) {
      const float m = mean[k], s = scale[k];
      for (size_t i = 0; i < plane; ++i) p[i] = (p[i] - m) * s;
    } else if (mean != nullptr) {
      const float m = mean[k];
      for (size_t i = 0; i < plane; ++i) p[i] = p[i] - m;
    } else {
      const float s = scale[k];
      for (size_t i = 0; i < plane; ++i) p[i] = p[i] * s;
    }
  }
}

void SubstractMeanNormalize(float* data, int w, int h, int c, const float* mean, const float* scale) {
  if (data == nullptr || (mean == nullptr && scale == nullptr) || c < 1 || w < 1 || h < 1) return;
  PickKernel(SubstractMeanNormalize_c, SubstractMeanNormalize_sse, SubstractMeanNormalize_avx)(data, w, h, c, mean,
                                                                                               scale);
}

bool Normalize(unsigned char* src, float* dst, int count, IMG_DATA_RANGE range) {
  if (range != IMG_DATA_RANGE_FULL && range != IMG_DATA_RANGE_VIDEO) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "error range_type: %d", static_cast<int>(range));
    return false;
  }
  if (count < 1 || src == nullptr || dst == nullptr) return true;
  if (range == IMG_DATA_RANGE_FULL) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
  } else {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i] - 16) / 219.0f;
  }
  return true;
}

void linearEquation_u8fp32_c(float* dst, unsigned char* src, float a, float b, int count) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * a + b;
}

void linearEquation_u8fp32(float* dst, unsigned char* src, float a, float b, int count) {
  if (count < 1 || src == nullptr || dst == nullptr) return;
  PickKernel<decltype(&linearEquation_u8fp32_c)>(linearEquation_u8fp32_c, nullptr, linearEquation_u8fp32_avx)(
      dst, src, a, b, count);
}

// ---- Network output decoding ----

namespace {

// Values in a w x h x c call, or 0 when any count is below 1.
size_t NetOutputCount(int w, int h, int c) { return (w < 1 || h < 1 || c < 1) ? 0 : static_cast<size_t>(w) * h * c; }

// Softmax over n values spaced stride apart. The maximum is subtracted first, so large logits
// cannot overflow the exponential; the result is mathematically the same.
void SoftmaxStrided(float* v, size_t n, size_t stride) {
  float m = v[0];
  for (size_t i = 1; i < n; ++i) m = v[i * stride] > m ? v[i * stride] : m;
  float s = 0.0f;
  for (size_t i = 0; i < n; ++i) s += std::exp(v[i * stride] - m);
  for (size_t i = 0; i < n; ++i) v[i * stride] = std::exp(v[i * stride] - m) / s;
}

}  // namespace

void Sigmoid(float* data, int w, int h, int c) {
  const size_t n = NetOutputCount(w, h, c);
  for (size_t i = 0; i < n; ++i) data[i] = 1.0f / (std::exp(-data[i]) + 1.0f);
}

void RoughSigmoid_c(float* data, int w, int h, int c) {
  const size_t n = NetOutputCount(w, h, c);
  for (size_t i = 0; i < n; ++i) {
    const float v = data[i];
    const float a = std::fabs(v);
    const float a2 = a * a;
    const float a4 = a2 * a2;
    const float p = (a2 * 0.555f + (a + 1.0f)) + a4 * 0.143f;
    const float e = v > 0.0f ? 1.0f / p : p;
    data[i] = 1.0f / (e + 1.0f);
  }
}

void RoughSigmoid(float* data, int w, int h, int c) {
  if (data == nullptr || NetOutputCount(w, h, c) == 0) return;
  PickKernel<decltype(&RoughSigmoid_c)>(RoughSigmoid_c, nullptr, RoughSigmoid_avx)(data, w, h, c);
}

void SoftmaxDim1(float* data, int w, int h, int c) {
  const size_t plane = NetOutputCount(w, h, 1);
  if (data == nullptr || c < 1) return;
  for (size_t i = 0; i < plane; ++i) SoftmaxStrided(data + i, c, plane);
}

void TorchSoftmax(float* data, int w, int h, int c) {
  const size_t group = NetOutputCount(w, h, 1);
  if (data == nullptr || c < 1 || group == 0) return;
  for (int g = 0; g < c; ++g) SoftmaxStrided(data + g * group, group, 1);
}

void binaryThreshold_c(float* src, unsigned char* dst, float threshold, int count) {
  for (int i = 0; i < count; ++i) dst[i] = src[i] > threshold ? 1 : 0;
}

void binaryThreshold(float* src, unsigned char* dst, float threshold, int count) {
  if (src == nullptr || dst == nullptr || count < 1) return;
  PickKernel<decltype(&binaryThreshold_c)>(binaryThreshold_c, nullptr, binaryThreshold_avx)(src, dst, threshold, count);
}

void pixelShuffleC4G2_c(unsigned char* src, unsigned char* dst, int w, int h, int src_step) {
  const size_t dst_row = static_cast<size_t>(w) * 2;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = src + static_cast<size_t>(y) * src_step;
    unsigned char* d0 = dst + 2 * y * dst_row;
    unsigned char* d1 = d0 + dst_row;
    for (int x = 0; x < w; ++x) {
      d0[2 * x] = s[4 * x];
      d0[2 * x + 1] = s[4 * x + 1];
      d1[2 * x] = s[4 * x + 2];
      d1[2 * x + 1] = s[4 * x + 3];
    }
  }
}

void pixelShuffleC4G2(unsigned char* src, unsigned char* dst, int w, int h, int src_step) {
  if (src == nullptr || dst == nullptr || w < 1 || h < 1) return;
  PickKernel<decltype(&pixelShuffleC4G2_c)>(pixelShuffleC4G2_c, nullptr, pixelShuffleC4G2_avx)(src, dst, w, h,
                                                                                               src_step);
}

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

namespace {

bool CropRectFits(int w, int h, int x, int y, int cw, int ch) {
  return x >= 0 && y >= 0 && cw > 0 && ch > 0 && int64_t{x} + cw <= w && int64_t{y} + ch <= h;
}

// Both reshapes: a non-empty source, and sizes of both images that fit 32-bit byte counts.
bool ReshapeSizesFit(const char* name, int w, int h, int dw, int dh, int c, int* out_w, int* out_h) {
  if (w >= 1 && h >= 1 && c >= 1 && dw >= 0 && dh >= 0 && int64_t{w} * h * c <= INT32_MAX &&
      int64_t{dw} * dh * c <= INT32_MAX) {
    return true;
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong size src[%d,%d] dst[%d,%d] channels[%d]", name, w, h, dw, dh, c);
  if (out_w != nullptr) *out_w = 0;
  if (out_h != nullptr) *out_h = 0;
  return false;
}

// Both reshapes once the reported size is known: refuses null buffers, resizes the whole source
// when the aspects match, else takes the one scratch block. False when there is nothing more to do.
bool ReshapeScratch(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, bool same_aspect,
                    int block_bytes, VEKBusinessMemPool* pool, void** block) {
  *block = nullptr;
  if (src != nullptr && dst != nullptr && same_aspect) {
    ResizeBilinearU8(src, w, h, dst, dw, dh, c, pool);
    return false;
  }
  if (src != nullptr && dst != nullptr) *block = VEKMalloc(block_bytes, pool);
  if (*block == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
  return *block != nullptr;
}

// Mirrors each row of rows x w pixels of c elements.
template <class T>
void FlipRows(const T* src, int w, int rows, int c, T* dst) {
  const size_t row = static_cast<size_t>(w) * c;
  for (int y = 0; y < rows; ++y) {
    const T* s = src + y * row;
    T* d = dst + y * row;
    for (int x = 0; x < w; ++x)
      std::memcpy(d + static_cast<size_t>(w - 1 - x) * c, s + static_cast<size_t>(x) * c, sizeof(T) * c);
  }
}

template <class T>
void CopyMakeBorderT(const T* src, int w, int h, int c, T* dst, int top, int bottom, int left, int right,
                     int border_type, T value) {
  const bool reflect = border_type != BORDER_CONSTANT && border_type != BORDER_REPLICATE;
  const int64_t dw = int64_t{w} + left + right, dh = int64_t{h} + top + bottom;
  // A reflect-101 pad as large as its side would mirror past the far edge.
  if (src == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1 || top < 0 || bottom < 0 || left < 0 || right < 0 ||
      dw * dh * c * static_cast<int64_t>(sizeof(T)) > INT32_MAX ||
      (reflect && (top >= h || bottom >= h || left >= w || right >= w))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CopyMakeBorder wrong size [%d,%d] c[%d] pad[%d,%d,%d,%d] border_type[%d]", w,
           h, c, top, bottom, left, right, border_type);
    return;
  }
  const size_t src_row = static_cast<size_t>(w) * c;
  const size_t dst_row = static_cast<size_t>(dw) * c;
  auto pixel = [c](T* d, const T* s) { std::memcpy(d, s, sizeof(T) * c); };
  if (border_type == BORDER_CONSTANT) {
    std::fill(dst, dst + dst_row * dh, value);
  } else {
    for (int y = 0; y < dh; ++y) {
      const bool inside = y >= top && y < top + h;
      const T* s = src + BorderIndex(y - top, h, border_type) * src_row;
      T* d = dst + y * dst_row;
      for (int x = 0; x < dw; ++x) {
        if (inside && x == left) x += w;  // the window is copied below
        if (x >= dw) break;
        pixel(d + static_cast<size_t>(x) * c, s + static_cast<size_t>(BorderIndex(x - left, w, border_type)) * c);
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(dst + (y + top) * dst_row + static_cast<size_t>(left) * c, src + y * src_row, sizeof(T) * src_row);
  }
}

}  // namespace

bool CropImg(unsigned char* src, int w, int h, int c, int x, int y, int cw, int ch, unsigned char* dst) {
  if (!CropRectFits(w, h, x, y, cw, ch)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateCropImg enter wrong size range [%d,%d,%d,%d]", x, y, cw, ch);
    return false;
  }
  if (src == nullptr || dst == nullptr) return false;
  if (c < 1) return true;
  const size_t row = static_cast<size_t>(cw) * c;
  for (int r = 0; r < ch; ++r) {
    std::memcpy(dst + r * row, src + (static_cast<size_t>(y + r) * w + x) * c, row);
  }
  return true;
}

bool CropImgFloat(float* src, int w, int h, int c, int x, int y, int cw, int ch, float* dst) {
  if (!CropRectFits(w, h, x, y, cw, ch)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateCropImg enter wrong size range [%d,%d,%d,%d]", x, y, cw, ch);
    return false;
  }
  if (src == nullptr || dst == nullptr) return false;
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    for (int r = 0; r < ch; ++r) {
      std::memcpy(dst + (static_cast<size_t>(k) * ch + r) * cw, src + k * plane + static_cast<size_t>(y + r) * w + x,
                  sizeof(float) * cw);
    }
  }
  return true;
}

void CropReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w, int* out_h,
                 VEKBusinessMemPool* pool) {
  if (!ReshapeSizesFit("CropReshape", w, h, dw, dh, c, out_w, out_h)) return;
  const int64_t wide = int64_t{w} * dh, tall = int64_t{h} * dw;
  int cw = w, ch = h;
  if (wide < tall) {
    ch = static_cast<int>(static_cast<float>(wide) / static_cast<float>(dw));
  } else if (wide > tall) {
    cw = static_cast<int>(static_cast<float>(tall) / static_cast<float>(dh));
  }
  // A target far narrower or flatter than the source would leave no crop: keep one row or column.
  cw = std::min(std::max(cw, 1), w);
  ch = std::min(std::max(ch, 1), h);
  if (out_w != nullptr) *out_w = cw;
  if (out_h != nullptr) *out_h = ch;
  void* block;
  if (dw < 1 || dh < 1 || !ReshapeScratch(src, w, h, dst, dw, dh, c, wide == tall, cw * ch * c, pool, &block)) return;
  unsigned char* crop = static_cast<unsigned char*>(block);
  CropImg(src, w, h, c, (w - cw) / 2, (h - ch) / 2, cw, ch, crop);
  ResizeBilinearU8(crop, cw, ch, dst, dw, dh, c, pool);
  VEKFree(&block, pool);
}

void BlankReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w, int* out_h,
                  VEKBusinessMemPool* pool) {
  if (!ReshapeSizesFit("BlankReshape", w, h, dw, dh, c, out_w, out_h)) return;
  const int64_t wide = int64_t{w} * dh, tall = int64_t{h} * dw;
  int iw = dw, ih = dh;
  if (tall > wide) {
    iw = static_cast<int>(static_cast<float>(wide) / static_cast<float>(h));
  } else if (tall < wide) {
    ih = static_cast<int>(static_cast<float>(tall) / static_cast<float>(w));
  }
  if (dw >= 1 && dh >= 1) {
    // A source far thinner than the target still shows as one column or row.
    iw = std::min(std::max(iw, 1), dw);
    ih = std::min(std::max(ih, 1), dh);
  }
  if (out_w != nullptr) *out_w = iw;
  if (out_h != nullptr) *out_h = ih;
  void* block;
  if (dw < 1 || dh < 1 || !ReshapeScratch(src, w, h, dst, dw, dh, c, wide == tall, iw * ih * c, pool, &block)) return;
  const int left = (dw - iw) / 2, top = (dh - ih) / 2;
  const unsigned char* picture = static_cast<unsigned char*>(block);
  if (ResizeBilinearU8Impl(src, w, h, static_cast<unsigned char*>(block), iw, ih, c, pool) == VEK_OK) {
    // Bars are black, and opaque when there is a fourth channel.
    auto bars = [&](unsigned char* p, size_t pixels) {
      std::memset(p, 0, pixels * c);
      if (c == 4) {
        for (size_t i = 0; i < pixels; ++i) p[i * 4 + 3] = 255;
      }
    };
    const size_t dst_row = static_cast<size_t>(dw) * c, pic_row = static_cast<size_t>(iw) * c;
    bars(dst, static_cast<size_t>(top) * dw);
    for (int y = 0; y < ih; ++y) {
      unsigned char* d = dst + (top + y) * dst_row;
      bars(d, left);
      std::memcpy(d + static_cast<size_t>(left) * c, picture + y * pic_row, pic_row);
      bars(d + static_cast<size_t>(left + iw) * c, dw - left - iw);
    }
    bars(dst + (top + ih) * dst_row, static_cast<size_t>(dh - top - ih) * dw);
  }
  VEKFree(&block, pool);
}

bool FlipImg(unsigned char* src, int w, int h, int c, unsigned char* dst) {
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h, c, dst);
  return true;
}

bool FlipImgFloat(float* src, int w, int h, int c, float* dst) {
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h, c, dst);
  return true;
}

bool FlipImgFloat_chw(float* src, int w, int h, int c, float* dst) {
  // The c planes are c * h rows of single floats.
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h * c, 1, dst);
  return true;
}

void CopyMakeBorderUchar(const unsigned char* src, int w, int h, int c, unsigned char* dst, int top, int bottom,
                         int left, int right, int border_type, unsigned char value) {
  CopyMakeBorderT(src, w, h, c, dst, top, bottom, left, right, border_type, value);
}

void CopyMakeBorderFloat(const float* src, int w, int h, int c, float* dst, int top, int bottom, int left, int right,
                         int border_type, float value) {
  CopyMakeBorderT(src, w, h, c, dst, top, bottom, left, right, border_type, value);
}

// ---- Grid sampler ----

void GridSamplerRow_c(const float* src, int w, int h, const float* grid, float* dst, int c, int y, int x_begin,
                      int x_end) {
  const size_t plane = static_cast<size_t>(w) * h;
  const int pw = w + 2;
  const size_t src_plane = static_cast<size_t>(pw) * (h + 2);
  const float lo = 0.5f, hi_x = static_cast<float>(w) + 0.5f, hi_y = static_cast<float>(h) + 0.5f;
  for (int x = x_begin; x < x_end; ++x) {
    const size_t i = static_cast<size_t>(y) * w + x;
    float px = ((grid[i] + 1.0f) * static_cast<float>(w) - 1.0f) * 0.5f + 1.0f;
    float py = ((grid[plane + i] + 1.0f) * static_cast<float>(h) - 1.0f) * 0.5f + 1.0f;
    // Clamped into the padded image; NaN lands on the lower bound.
    px = px > lo ? (px < hi_x ? px : hi_x) : lo;
    py = py > lo ? (py < hi_y ? py : hi_y) : lo;
    const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
    const int x1 = x0 + 1, y1 = y0 + 1;
    const float wx1 = px - static_cast<float>(x0), wx0 = static_cast<float>(x1) - px;
    const float wy1 = py - static_cast<float>(y0), wy0 = static_cast<float>(y1) - py;
    const float tl = wx0 * wy0, tr = wx1 * wy0, bl = wx0 * wy1, br = wx1 * wy1;
    const size_t top = static_cast<size_t>(y0) * pw, bottom = static_cast<size_t>(y1) * pw;
    for (int k = 0; k < c; ++k) {
      const float* P = src + k * src_plane;
      dst[k * plane + i] = ((tl * P[top + x0] + tr * P[top + x1]) + bl * P[bottom + x0]) + br * P[bottom + x1];
    }
  }
}

void GridSampler_c(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  for (int y = 0; y < h; ++y) GridSamplerRow_c(src, w, h, grid, dst, c, y, 0, w);
}

void GridSampler(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  if (src == nullptr || grid == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1) return;
  PickKernel<decltype(&GridSampler_c)>(GridSampler_c, nullptr, GridSampler_avx)(src, src_channels, w, h, grid,
                                                                                grid_channels, dst, c);
}

// ---- Skin colour and rectangle outline ----

}  // namespace vek
