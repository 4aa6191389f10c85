// SSE4.2 twin of the super-resolution sharpening (compiled with -msse4.2; reached only through dispatch).
#include <smmintrin.h>

#include "enhance/veksuperresolution_kernels.h"

namespace vek {

namespace {

// Four floats: as the AVX2 kernel's eight.
inline __m128i Sharpen4(const float* v, const float* b3, const float* b5, int mode) {
  __m128 x = _mm_loadu_ps(v);
  if (mode == 1) {
    const __m128 diff = _mm_sub_ps(_mm_loadu_ps(b3), _mm_loadu_ps(b5));
    // Mode 1 adds 0.95 of the difference between the two blurs: v 100, b3 110, b5 100 gives 109.5,
    // stored as 110.
    x = _mm_add_ps(_mm_mul_ps(diff, _mm_set1_ps(0.95f)), x);
  } else if (mode == 2) {
    // The weights 4.5 and -3.5 sum to 1, so flat areas keep their value: v 100 with b3 90 gives
    // 450 - 315 = 135.
    x = _mm_sub_ps(_mm_mul_ps(x, _mm_set1_ps(4.5f)), _mm_mul_ps(_mm_loadu_ps(b3), _mm_set1_ps(3.5f)));
  }
  // With the zero as second operand of max, a NaN becomes 0 instead of reaching the integer
  // conversion.
  x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.f));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i rounded = _mm_cvttps_epi32(_mm_add_ps(x, half));
  // Just below 0.5 the float sum x + 0.5 can round up to 1.0 and truncate to 1; the mask forces
  // those lanes to 0.
  return _mm_andnot_si128(_mm_castps_si128(_mm_cmplt_ps(x, half)), rounded);
}

}  // namespace

void SrSharpenToBytes_sse(const float* v, const float* blur3, const float* blur5, unsigned char* dst, int n, int mode) {
  int i = 0;
  // Sixteen values make one full store; with n = 20 the last 4 go to the C version.
  for (; i + 16 <= n; i += 16) {
    const __m128i q0 = Sharpen4(v + i, blur3 + i, blur5 + i, mode);
    const __m128i q1 = Sharpen4(v + i + 4, blur3 + i + 4, blur5 + i + 4, mode);
    const __m128i q2 = Sharpen4(v + i + 8, blur3 + i + 8, blur5 + i + 8, mode);
    const __m128i q3 = Sharpen4(v + i + 12, blur3 + i + 12, blur5 + i + 12, mode);
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(q0, q1), _mm_packus_epi32(q2, q3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), bytes);
  }
  if (i < n) SrSharpenToBytes_c(v + i, blur3 + i, blur5 + i, dst + i, n - i, mode);
}

}  // namespace vek
