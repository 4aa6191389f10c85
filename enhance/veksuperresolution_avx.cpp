// AVX2 twin of the super-resolution sharpening (compiled with -mavx2; reached only through dispatch).
#include <immintrin.h>

#include "enhance/veksuperresolution_kernels.h"

namespace vek {

namespace {

// Eight floats: the sharpened value, clamped, rounded half up to an int. Below 0.5 the sum with
// 0.5 could round up to 1 in single precision, so those lanes are 0 outright.
inline __m256i Sharpen8(const float* v, const float* b3, const float* b5, int mode) {
  __m256 x = _mm256_loadu_ps(v);
  if (mode == 1) {
    const __m256 diff = _mm256_sub_ps(_mm256_loadu_ps(b3), _mm256_loadu_ps(b5));
    x = _mm256_add_ps(_mm256_mul_ps(diff, _mm256_set1_ps(0.95f)), x);
  } else if (mode == 2) {
    x = _mm256_sub_ps(_mm256_mul_ps(x, _mm256_set1_ps(4.5f)), _mm256_mul_ps(_mm256_loadu_ps(b3), _mm256_set1_ps(3.5f)));
  }
  // max(x, 0) gives 0 for a NaN, as the scalar clamp does.
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(255.f));
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(x, half));
  return _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(x, half, _CMP_LT_OQ)), rounded);
}

}  // namespace

void SrSharpenToBytes_avx(const float* v, const float* blur3, const float* blur5, unsigned char* dst, int n, int mode) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i q0 = Sharpen8(v + i, blur3 + i, blur5 + i, mode);
    const __m256i q1 = Sharpen8(v + i + 8, blur3 + i + 8, blur5 + i + 8, mode);
    const __m256i q2 = Sharpen8(v + i + 16, blur3 + i + 16, blur5 + i + 16, mode);
    const __m256i q3 = Sharpen8(v + i + 24, blur3 + i + 24, blur5 + i + 24, mode);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q0, q1), _mm256_packus_epi32(q2, q3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permutevar8x32_epi32(bytes, order));
  }
  if (i < n) SrSharpenToBytes_c(v + i, blur3 + i, blur5 + i, dst + i, n - i, mode);
}

}  // namespace vek
