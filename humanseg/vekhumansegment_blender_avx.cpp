// AVX2 twins of the blender's masked blend (compiled with -mavx2). The sum m·f + (256 − m)·b + 128
// is at most 255·256 + 128, so 16-bit unsigned lanes hold it exactly and the bytes equal the
// scalar formula.
#include <immintrin.h>

#include "humanseg/vekhumansegment_ops.h"

namespace vek {

namespace {

// 32 output bytes from 32 frame, background and (already spread) mask bytes.
inline __m256i Blend32(__m256i f, __m256i b, __m256i m) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k256 = _mm256_set1_epi16(256);
  const __m256i k128 = _mm256_set1_epi16(128);
  auto half = [&](__m256i fh, __m256i bh, __m256i mh) {
    const __m256i fore = _mm256_mullo_epi16(mh, fh);
    const __m256i back = _mm256_mullo_epi16(_mm256_sub_epi16(k256, mh), bh);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(fore, back), k128), 8);
  };
  // Unpacking and packing both work within 128-bit lanes, so the byte order comes back as it was.
  const __m256i lo = half(_mm256_unpacklo_epi8(f, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(m, zero));
  const __m256i hi = half(_mm256_unpackhi_epi8(f, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(m, zero));
  return _mm256_packus_epi16(lo, hi);
}

inline __m256i Load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

}  // namespace

void BlendLumaRow_avx(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o,
                      int n) {
  int i = 0;
  for (; i + 32 <= n; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), Blend32(Load(f + i), Load(b + i), Load(m + i)));
  for (; i < n; ++i) o[i] = BlendByte(f[i], b[i], m[i]);
}

void BlendChromaRow_avx(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o,
                        int n, bool swap_bg_pairs) {
  // Byte k of a pair row takes mask byte k & ~1; swapped backgrounds read byte k ^ 1. Both are
  // shuffles within 16-byte lanes, and 32-byte blocks start on even bytes.
  const __m256i spread = _mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14,  //
                                          0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                        1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    __m256i bg = Load(b + k);
    if (swap_bg_pairs) bg = _mm256_shuffle_epi8(bg, swap);
    const __m256i mask = _mm256_shuffle_epi8(Load(m + k), spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + k), Blend32(Load(f + k), bg, mask));
  }
  for (; k < n; ++k) o[k] = BlendByte(f[k], b[swap_bg_pairs ? (k ^ 1) : k], m[k & ~1]);
}

}  // namespace vek
