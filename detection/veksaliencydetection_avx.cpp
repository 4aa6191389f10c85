// AVX2 twins of the saliency map's enlargement rows (compiled with -mavx2).
#include <immintrin.h>

#include "detection/veksaliencydetection_kernels.h"

namespace vek {

void AnchoredRowH_avx(const float* row, int sw, const int* x0, const int* x1, const float* ax, float* out, int n) {
  const __m256 one = _mm256_set1_ps(1.0f);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 a = _mm256_loadu_ps(ax + x);
    const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + x));
    const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + x));
    __m256 left, right;
    // The indices never decrease: when the eight outputs read within eight neighbouring inputs
    // (enlarging), one load inside the row and two in-register permutes serve them; else two gathers.
    const int first = x0[x], last = x1[x + 7];
    if (sw >= 8 && last - first < 8) {
      const int start = first < sw - 8 ? first : sw - 8;
      const __m256 window = _mm256_loadu_ps(row + start);
      const __m256i shift = _mm256_set1_epi32(start);
      left = _mm256_permutevar8x32_ps(window, _mm256_sub_epi32(i0, shift));
      right = _mm256_permutevar8x32_ps(window, _mm256_sub_epi32(i1, shift));
    } else {
      left = _mm256_i32gather_ps(row, i0, 4);
      right = _mm256_i32gather_ps(row, i1, 4);
    }
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, a), left), _mm256_mul_ps(a, right));
    _mm256_storeu_ps(out + x, v);
  }
  if (x < n) AnchoredRowH_c(row, sw, x0 + x, x1 + x, ax + x, out + x, n - x);
}

void AnchoredRowV_avx(const float* a, const float* b, float ay, float* out, int n) {
  const __m256 wa = _mm256_set1_ps(1.0f - ay), wb = _mm256_set1_ps(ay);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 v = _mm256_add_ps(_mm256_mul_ps(wa, _mm256_loadu_ps(a + x)), _mm256_mul_ps(wb, _mm256_loadu_ps(b + x)));
    // max(v, 0) answers 0 for NaN, min keeps it; as the scalar comparisons do.
    v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
    _mm256_storeu_ps(out + x, v);
  }
  if (x < n) AnchoredRowV_c(a + x, b + x, ay, out + x, n - x);
}

}  // namespace vek
