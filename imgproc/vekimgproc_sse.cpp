// SSE4.2 kernels (compiled with -msse4.2; reached only through dispatch).
#include <nmmintrin.h>

#include <cstdint>
#include <cstring>

#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc_SSE";
constexpr char kSource[] = "vekimgproc_sse";
}  // namespace

// ---- Colour conversion ----

// ---- Alpha mask and byte reorders ----

// ---- Bilinear resize ----

namespace {

// Two unaligned 8-byte loads in one register (lo in the low half).
inline __m128i LoadTwo64(const void* lo, const void* hi) {
  int64_t a, b;
  std::memcpy(&a, lo, sizeof(a));
  std::memcpy(&b, hi, sizeof(b));
  return _mm_set_epi64x(b, a);
}

}  // namespace

void ResizeBilinearRowH_f32_sse(const float* S, int sw, float* R, const uint16_t* x0, const uint16_t* x1,
                                const float* wx, int dw, int c) {
  int i = 0;
  for (; i + 4 <= dw; i += 4) {
    // Only blocks whose pixels all read neighbouring columns use the paired loads.
    bool adjacent = true;
    for (int k = 0; k < 4; ++k) adjacent = adjacent && x1[i + k] == x0[i + k] + 1;
    if (!adjacent) {
      ResizeBilinearRowH_f32_c(S, sw, R + i, x0 + i, x1 + i, wx + i, 4, 1);
      continue;
    }
    __m128 p01 = _mm_castsi128_ps(LoadTwo64(S + x0[i], S + x0[i + 1]));
    __m128 p23 = _mm_castsi128_ps(LoadTwo64(S + x0[i + 2], S + x0[i + 3]));
    __m128 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(R + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), _mm_loadu_ps(wx + i)), a));
  }
  ResizeBilinearRowH_f32_c(S, sw, R + i, x0 + i, x1 + i, wx + i, dw - i, 1);
}

void ResizeBilinearRowV_f32_sse(const float* R0, const float* R1, float* D, float wy, int n) {
  const __m128 w = _mm_set1_ps(wy);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r0 = _mm_loadu_ps(R0 + i);
    __m128 r1 = _mm_loadu_ps(R1 + i);
    _mm_storeu_ps(D + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(r1, r0), w), r0));
  }
  ResizeBilinearRowV_f32_c(R0 + i, R1 + i, D + i, wy, n - i);
}

// ---- Rotation ----

// ---- Fast 8-bit resize ----

void ResizeFastRowV_sse(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n) {
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(b0));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(b1));
  const __m128i two = _mm_set1_epi16(2);
  auto narrow = [](const int32_t* r) {
    __m128i lo = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)), 4);
    __m128i hi = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 4)), 4);
    return _mm_packs_epi32(lo, hi);
  };
  auto blend8 = [&](int at) {
    __m128i s = _mm_adds_epi16(_mm_mulhi_epi16(narrow(R0 + at), w0), _mm_mulhi_epi16(narrow(R1 + at), w1));
    return _mm_srai_epi16(_mm_adds_epi16(s, two), 2);
  };
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(D + x), _mm_packus_epi16(blend8(x), blend8(x + 8)));
  }
  ResizeFastRowV_c(R0 + x, R1 + x, D + x, b0, b1, n - x);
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

void SubstractMeanNormalize_sse(float* data, int w, int h, int c, const float* mean, const float* scale) {
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    const __m128 m = _mm_set1_ps(mean ? mean[k] : 0.0f);
    const __m128 s = _mm_set1_ps(scale ? scale[k] : 1.0f);
    size_t i = 0;
    for (; i + 4 <= plane; i += 4) {
      __m128 v = _mm_loadu_ps(p + i);
      if (mean) v = _mm_sub_ps(v, m);
      if (scale) v = _mm_mul_ps(v, s);
      _mm_storeu_ps(p + i, v);
    }
    SubstractMeanNormalize_c(p + i, static_cast<int>(plane - i), 1, 1, mean ? mean + k : nullptr,
                             scale ? scale + k : nullptr);
  }
}

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
