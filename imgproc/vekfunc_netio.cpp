// Public image functions: network input preparation and output decoding.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Prepares image buffers as float network input and turns raw network output into probabilities,
// masks or rearranged pixels. The public entry points check pointers, sizes and float parameters,
// then most of them pass the work to a kernel chosen by PickKernel, whose scalar candidate is the
// matching _c function. Those _c loops do not check pointers themselves, so they rely on the entry
// point having run first. ConvertTo and the two softmax functions skip the kernel choice and run
// shared scalar helpers. Normalization, sigmoid and softmax overwrite their input, and no state is
// kept between calls.
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- Network input preparation ----

namespace {

// Float to byte: v + 0.5 in double, truncated; values outside the byte range saturate (NaN is 0).
uint8_t ConvertRoundToByte(float v) {
  // The sum is taken in double because the largest float below 0.5 plus 0.5f would round up to 1
  // and yield 1 instead of 0. Halves go up: 2.5 becomes 3.0, stored as 3.
  const double d = static_cast<double>(v) + 0.5;
  // The negated test also catches NaN, whose comparisons are false, before the cast to int, which
  // is undefined for NaN.
  if (!(d >= 1.0)) return 0;
  if (d >= 255.0) return 255;
  return static_cast<uint8_t>(static_cast<int>(d));
}

// Interleaved to planar (or plain when planar is false) with a per-element conversion.
template <class S, class D, class Fn>
void ConvertElements(const S* src, D* dst, size_t pixels, int c, bool planar, Fn convert) {
  // With one channel the planar and interleaved layouts are identical, so a single linear pass
  // serves both.
  if (!planar || c == 1) {
    const size_t n = pixels * c;
    for (size_t i = 0; i < n; ++i) dst[i] = convert(src[i]);
  } else if (c == 3) {
    // The planes lie back to back. With pixels = 4, source element 7 (pixel 2, channel 1) lands in
    // p1[2], which is dst[6].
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
  // Signed input is accepted only without planar output; S8 with planar set ends in the
  // unsupported branch below.
  const bool from_s8 = src_type == VEKDATATYPE_S8 && dst_type == VEKDATATYPE_F32 && !planar;
  const bool to_u8 = src_type == VEKDATATYPE_F32 && dst_type == VEKDATATYPE_U8;
  if (!FiniteParams("ConvertTo", {scale})) return;
  if (!from_u8 && !from_s8 && !to_u8) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ConvertTo only support src_type[%d] -> dst_type[%d]", src_type, dst_type);
    return;
  }
  if (h < 1 || w < 1 || c < 1 || src == nullptr || dst == nullptr) return;
  const size_t pixels = static_cast<size_t>(w) * h;
  if (from_u8 || from_s8) {
    // Every byte value's product, computed once: the same floats as converting each element.
    float table[256];
    for (int v = 0; v < 256; ++v) {
      // The index is the raw byte, so signed input is reinterpreted here: byte 200 means -56, and
      // table[200] holds -56 * scale.
      table[v] = static_cast<float>(from_u8 ? v : static_cast<int8_t>(static_cast<uint8_t>(v))) * scale;
    }
    ConvertElements(static_cast<const uint8_t*>(src), static_cast<float*>(dst), pixels, c, planar && from_u8,
                    [&table](uint8_t v) { return table[v]; });
  } else {
    // Scaling comes before rounding: 0.5 with scale 255 gives 127.5, stored as 128.
    ConvertElements(static_cast<const float*>(src), static_cast<uint8_t*>(dst), pixels, c, planar,
                    [scale](float v) { return ConvertRoundToByte(v * scale); });
  }
}

// Works in place on planar data, with one mean and one scale per channel. At least one of the
// arrays must be non-null, since the last branch reads scale without testing it.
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
  if (!FiniteArray("SubstractMeanNormalize", mean, c) || !FiniteArray("SubstractMeanNormalize", scale, c)) return;
  PickKernel(SubstractMeanNormalize_c, SubstractMeanNormalize_sse, SubstractMeanNormalize_avx)(data, w, h, c, mean,
                                                                                               scale);
}

// Any range other than FULL takes the video formula, so Normalize rejects unknown values first.
void Normalize_c(const unsigned char* src, float* dst, int count, IMG_DATA_RANGE range) {
  if (range == IMG_DATA_RANGE_FULL) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
  } else {
    // Maps 16 to 0 and 235 to 1 without clamping: byte 0 gives about -0.073 and 255 about 1.091.
    // The subtraction is done in int, so it cannot wrap.
    for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i] - 16) / 219.0f;
  }
}

// False means only an unknown range; an empty count or a null pointer returns true with dst
// untouched.
bool Normalize(unsigned char* src, float* dst, int count, IMG_DATA_RANGE range) {
  if (range != IMG_DATA_RANGE_FULL && range != IMG_DATA_RANGE_VIDEO) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "error range_type: %d", static_cast<int>(range));
    return false;
  }
  if (count < 1 || src == nullptr || dst == nullptr) return true;
  // The function type is spelled out because the nullptr in the SSE slot offers none to deduce.
  PickKernel<decltype(&Normalize_c)>(Normalize_c, nullptr, Normalize_avx)(src, dst, count, range);
  return true;
}

void linearEquation_u8fp32_c(float* dst, unsigned char* src, float a, float b, int count) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * a + b;
}

// Takes dst before src, unlike Normalize.
void linearEquation_u8fp32(float* dst, unsigned char* src, float a, float b, int count) {
  if (count < 1 || src == nullptr || dst == nullptr || !FiniteParams("linearEquation_u8fp32", {a, b})) return;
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
  // Needs n of at least 1, as v[0] is read unconditionally.
  float m = v[0];
  for (size_t i = 1; i < n; ++i) m = v[i * stride] > m ? v[i * stride] : m;
  float s = 0.0f;
  // The sum must be finished before the next loop overwrites the logits. The maximum contributes
  // exp(0) = 1, so for finite input s is at least 1. Two logits of 1000 give s = 2 and 0.5 each.
  for (size_t i = 0; i < n; ++i) s += std::exp(v[i * stride] - m);
  for (size_t i = 0; i < n; ++i) v[i * stride] = std::exp(v[i * stride] - m) / s;
}

}  // namespace

void Sigmoid_c(float* data, int w, int h, int c) {
  const size_t n = NetOutputCount(w, h, c);
  // For very negative input the exponential overflows to infinity and the result is 0.
  for (size_t i = 0; i < n; ++i) data[i] = 1.0f / (std::exp(-data[i]) + 1.0f);
}

void Sigmoid(float* data, int w, int h, int c) {
  if (data == nullptr || NetOutputCount(w, h, c) == 0) return;
  PickKernel<decltype(&Sigmoid_c)>(Sigmoid_c, nullptr, Sigmoid_avx)(data, w, h, c);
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

// Normalizes across the channels of each pixel, which lie one plane apart. With w = 2, h = 1, c =
// 3, pixel 0 uses data[0], data[2] and data[4].
void SoftmaxDim1(float* data, int w, int h, int c) {
  const size_t plane = NetOutputCount(w, h, 1);
  if (data == nullptr || c < 1) return;
  for (size_t i = 0; i < plane; ++i) SoftmaxStrided(data + i, c, plane);
}

void TorchSoftmax(float* data, int w, int h, int c) {
  const size_t group = NetOutputCount(w, h, 1);
  // An empty group has to stop here, because the loop below runs c times regardless and
  // SoftmaxStrided reads the first value.
  if (data == nullptr || c < 1 || group == 0) return;
  for (int g = 0; g < c; ++g) SoftmaxStrided(data + g * group, group, 1);
}

void binaryThreshold_c(float* src, unsigned char* dst, float threshold, int count) {
  // The comparison is strict: a value equal to the threshold gives 0, as does NaN.
  for (int i = 0; i < count; ++i) dst[i] = src[i] > threshold ? 1 : 0;
}

void binaryThreshold(float* src, unsigned char* dst, float threshold, int count) {
  if (src == nullptr || dst == nullptr || count < 1 || !FiniteParams("binaryThreshold", {threshold})) return;
  PickKernel<decltype(&binaryThreshold_c)>(binaryThreshold_c, nullptr, binaryThreshold_avx)(src, dst, threshold, count);
}

// Spreads each four-byte pixel over a 2 x 2 block, bytes 0 and 1 above 2 and 3. src_step is the
// source row distance in bytes, while dst is tightly packed and receives 4 * w * h bytes. With w =
// 2, pixel 1 of row 0 fills dst[2], dst[3], dst[6] and dst[7].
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

}  // namespace vek
