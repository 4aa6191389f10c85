// SSE4.2 kernels (compiled with -msse4.2; reached only through dispatch).
#include <nmmintrin.h>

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

void MulFloat_sse(float* a, float* b, float* out, int w, int h, int c) {
  const int n = w * h * c;
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) out[i] = a[i] * b[i];
}

void AlphaMap_sse(float* src, float* dst, int w, int h, float low, float high) {
  const int n = w * h;
  const __m128 vlow = _mm_set1_ps(low), vhigh = _mm_set1_ps(high);
  const __m128 rcp = _mm_set1_ps(1.0f / (high - low));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 flat = high == low ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(src + i);
    __m128 r = _mm_mul_ps(_mm_sub_ps(v, vlow), rcp);
    r = _mm_blendv_ps(r, one, _mm_or_ps(_mm_cmpgt_ps(v, vhigh), flat));
    r = _mm_andnot_ps(_mm_cmplt_ps(v, vlow), r);
    _mm_storeu_ps(dst + i, r);
  }
  AlphaMapRange_c(src, dst, i, n, low, high);
}

namespace {

inline __m128 Bytes4ToPs(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v)); }

inline __m128 BlendPs(__m128 fg, __m128 bg, __m128 a) {
  return _mm_add_ps(_mm_mul_ps(bg, _mm_sub_ps(_mm_set1_ps(1.0f), a)), _mm_mul_ps(fg, a));
}

// floor(v + 0.5) for v >= 0, exactly as the plain loop rounds: floor(v) plus one when the
// fraction, which is exact in single precision, reaches one half.
inline __m128i RoundHalfUp(__m128 v) {
  const __m128 f = _mm_floor_ps(v);
  const __m128 up = _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(v, f), _mm_set1_ps(0.5f)), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(f, up));
}

// Eight packed 3-byte pixels (24 bytes) blended with the plain loop's rounding.
inline void BlendPacked8Exact(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, const float* alpha) {
  const __m128 alo = _mm_loadu_ps(alpha), ahi = _mm_loadu_ps(alpha + 4);
  // Byte j of the 24 belongs to pixel j / 3.
  const __m128 a[6] = {_mm_shuffle_ps(alo, alo, _MM_SHUFFLE(1, 0, 0, 0)), _mm_shuffle_ps(alo, alo, _MM_SHUFFLE(2, 2, 1, 1)),
                       _mm_shuffle_ps(alo, alo, _MM_SHUFFLE(3, 3, 3, 2)), _mm_shuffle_ps(ahi, ahi, _MM_SHUFFLE(1, 0, 0, 0)),
                       _mm_shuffle_ps(ahi, ahi, _MM_SHUFFLE(2, 2, 1, 1)), _mm_shuffle_ps(ahi, ahi, _MM_SHUFFLE(3, 3, 3, 2))};
  __m128i out[6];
  for (int c = 0; c < 3; ++c) {
    const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fg + 8 * c));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bg + 8 * c));
    out[2 * c] = RoundHalfUp(BlendPs(Bytes4ToPs(f), Bytes4ToPs(b), a[2 * c]));
    out[2 * c + 1] = RoundHalfUp(BlendPs(Bytes4ToPs(_mm_srli_si128(f, 4)), Bytes4ToPs(_mm_srli_si128(b, 4)), a[2 * c + 1]));
  }
  const __m128i lo = _mm_packus_epi16(_mm_packus_epi32(out[0], out[1]), _mm_packus_epi32(out[2], out[3]));
  const __m128i hi = _mm_packus_epi32(out[4], out[5]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_packus_epi16(hi, hi));
}

// Eight bytes blended with the per-byte alphas a_lo (bytes 0-3) and a_hi (bytes 4-7), rounded
// half to even.
inline void Blend8Bytes(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, __m128 a_lo, __m128 a_hi) {
  const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fg));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bg));
  const __m128i lo = _mm_cvtps_epi32(BlendPs(Bytes4ToPs(f), Bytes4ToPs(b), a_lo));
  const __m128i hi = _mm_cvtps_epi32(BlendPs(Bytes4ToPs(_mm_srli_si128(f, 4)), Bytes4ToPs(_mm_srli_si128(b, 4)), a_hi));
  const __m128i words = _mm_packus_epi32(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

}  // namespace

void AlphaBlending_sse(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                       float* alpha) {
  const int n = w * h;
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    int i = 0;
    for (; i + 8 <= n; i += 8) BlendPacked8Exact(fg + 3 * i, bg + 3 * i, dst + 3 * i, alpha + i);
    BlendPixels_c(fg, bg, dst, alpha, i, n, 3);
  } else if (fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12) {
    int i = 0;
    for (; i + 8 <= n; i += 8) Blend8Bytes(fg + i, bg + i, dst + i, _mm_loadu_ps(alpha + i), _mm_loadu_ps(alpha + i + 4));
    BlendPixels_c(fg, bg, dst, alpha, i, n, 1);
    const int pairs = w / 2;
    for (int r = 0; r < h / 2; ++r) {
      const int row = n + r * w;
      const float* a = alpha + 2 * r * w;
      int j = 0;
      for (; j + 4 <= pairs; j += 4) {
        // Pairs j..j+3 take the alphas at columns 2j, 2j+2, 2j+4, 2j+6, each for both bytes.
        const __m128 a_lo = _mm_loadu_ps(a + 2 * j), a_hi = _mm_loadu_ps(a + 2 * j + 4);
        Blend8Bytes(fg + row + 2 * j, bg + row + 2 * j, dst + row + 2 * j,
                    _mm_shuffle_ps(a_lo, a_lo, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_ps(a_hi, a_hi, _MM_SHUFFLE(2, 2, 0, 0)));
      }
      BlendChromaPairs_c(fg + row, bg + row, dst + row, a, j, pairs);
    }
  } else {
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
