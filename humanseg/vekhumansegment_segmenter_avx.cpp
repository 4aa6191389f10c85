// AVX2 twin of the segmenter's 8-bit mask from alpha (the scalar reference is in
// vekhumansegment_segmenter_process.cpp).
#include <immintrin.h>

#include "humanseg/vekhumansegment_segmenter.h"

namespace vek {

void MaskFromAlpha_avx(const float* alpha, unsigned char* mask, size_t n) {
  const __m256 scale = _mm256_set1_ps(256.f), low = _mm256_setzero_ps(), high = _mm256_set1_ps(255.f);
  // packs / packus work per 128-bit lane: this puts the four groups of eight back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  auto bytes = [&](size_t at) {
    // max before min: a NaN becomes 0, as in the scalar rule.
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(alpha + at), scale), low), high);
    return _mm256_cvttps_epi32(v);
  };
  for (; i + 32 <= n; i += 32) {
    const __m256i ab = _mm256_packs_epi32(bytes(i), bytes(i + 8));
    const __m256i cd = _mm256_packs_epi32(bytes(i + 16), bytes(i + 24));
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), out);
  }
  for (; i < n; ++i) mask[i] = MaskByte(alpha[i]);
}

}  // namespace vek
