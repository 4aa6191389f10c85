// AVX2 kernel of the gaze correction's gain and offset: eight pixels a step, multiplications and
// additions kept apart (no fused multiply-add), so that it equals the plain loop bit for bit.
#include <immintrin.h>

#include "vek/vekgazecorrection.h"

namespace vek {

void GazeApplyGainOffset_avx(float* p, float* q, int w, int h) {
  const size_t n = static_cast<size_t>(w) * h;
  float* p0 = p;
  float* p1 = p + n;
  float* p2 = p + 2 * n;
  const float* s0 = q;
  const float* s1 = q + n;
  const float* s2 = q + 2 * n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 g = _mm256_loadu_ps(s0 + i);
    __m256 d = _mm256_sub_ps(_mm256_loadu_ps(s1 + i), _mm256_loadu_ps(s2 + i));
    _mm256_storeu_ps(p0 + i, _mm256_add_ps(_mm256_mul_ps(g, _mm256_loadu_ps(p0 + i)), d));
    _mm256_storeu_ps(p1 + i, _mm256_add_ps(_mm256_mul_ps(g, _mm256_loadu_ps(p1 + i)), d));
    _mm256_storeu_ps(p2 + i, _mm256_add_ps(_mm256_mul_ps(g, _mm256_loadu_ps(p2 + i)), d));
  }
  for (; i < n; ++i) {
    float g = s0[i];
    float d = s1[i] - s2[i];
    p0[i] = g * p0[i] + d;
    p1[i] = g * p1[i] + d;
    p2[i] = g * p2[i] + d;
  }
}

}  // namespace vek
