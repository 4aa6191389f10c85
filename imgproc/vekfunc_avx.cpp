// AVX2 kernels of the public functions (compiled with -mavx2; reached only through dispatch).
#include <immintrin.h>

#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc_avx";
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

void InverseFloat_avx(float* src, int count, float* dst) {
  const __m256 one = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(dst + i, _mm256_sub_ps(one, _mm256_loadu_ps(src + i)));
  for (; i < count; ++i) dst[i] = 1.0f - src[i];
}

void MulFloat_avx(float* a, float* b, float* out, int w, int h, int c) {
  const int n = w * h * c;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  }
  for (; i < n; ++i) out[i] = a[i] * b[i];
}

void AlphaMap_avx(float* src, float* dst, int w, int h, float low, float high) {
  const int n = w * h;
  const __m256 vlow = _mm256_set1_ps(low), vhigh = _mm256_set1_ps(high);
  const __m256 rcp = _mm256_set1_ps(1.0f / (high - low));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 flat = high == low ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(src + i);
    __m256 r = _mm256_mul_ps(_mm256_sub_ps(v, vlow), rcp);
    r = _mm256_blendv_ps(r, one, _mm256_or_ps(_mm256_cmp_ps(v, vhigh, _CMP_GT_OQ), flat));
    r = _mm256_andnot_ps(_mm256_cmp_ps(v, vlow, _CMP_LT_OQ), r);
    _mm256_storeu_ps(dst + i, r);
  }
  AlphaMapRange_c(src, dst, i, n, low, high);
}

void history_frame_smooth_avx(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  const __m256 vw_cur = _mm256_set1_ps(weights[frames - 1]);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 s = _mm256_mul_ps(vw_cur, _mm256_loadu_ps(cur + i));
    for (int k = 0; k < frames - 1; ++k) {
      s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(history[k] + i), _mm256_set1_ps(weights[k])));
    }
    _mm256_storeu_ps(cur + i, s);
  }
  HistorySmoothRange_c(cur, history, weights, frames, i, count);
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
