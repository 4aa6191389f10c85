// AVX2 kernels of the public functions (compiled with -mavx2; reached only through dispatch).
#include <immintrin.h>

#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
// Keeps messages from this file apart from those of the dispatching file, which logs under the
// same tag.
constexpr char kSource[] = "vekfunc_avx";
}  // namespace

// ---- Guided filters ----

void MulAddFloat_avx(const float* add, const float* a, const float* b, float* dst, int w, int h, int c) {
  // The first cast makes the whole product size_t, so large frames do not overflow int. With n =
  // 19 the vector loop handles elements 0 to 15 and the plain loop 16 to 18.
  const size_t n = static_cast<size_t>(w) * h * c;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Multiply and add stay two separate steps, each with its own rounding, as in the plain loop
    // below.
    const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    _mm256_storeu_ps(dst + i, _mm256_add_ps(product, _mm256_loadu_ps(add + i)));
  }
  for (; i < n; ++i) dst[i] = a[i] * b[i] + add[i];
}

void SubMulFloat_avx(const float* a, const float* b, const float* m, float* dst, int w, int h, int c) {
  const size_t n = static_cast<size_t>(w) * h * c;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Every block is loaded before it is stored, so dst may be the same pointer as a, b or m.
    const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(b + i), _mm256_loadu_ps(m + i));
    _mm256_storeu_ps(dst + i, _mm256_sub_ps(_mm256_loadu_ps(a + i), product));
  }
  for (; i < n; ++i) dst[i] = a[i] - b[i] * m[i];
}

// ---- Network input preparation ----

void SubstractMeanNormalize_avx(float* data, int w, int h, int c, const float* mean, const float* scale) {
  // The data is planar: channel k fills the plane that starts at k * w * h and uses entry k of
  // mean and scale. The work is done in place.
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    const __m256 m = _mm256_set1_ps(mean ? mean[k] : 0.0f);
    const __m256 s = _mm256_set1_ps(scale ? scale[k] : 1.0f);
    size_t i = 0;
    for (; i + 8 <= plane; i += 8) {
      __m256 v = _mm256_loadu_ps(p + i);
      // The mean is subtracted before scaling, so 10 with mean 4 and scale 0.5 becomes 3. A null
      // array skips its step.
      if (mean) v = _mm256_sub_ps(v, m);
      if (scale) v = _mm256_mul_ps(v, s);
      _mm256_storeu_ps(p + i, v);
    }
    // The rest of the plane is passed as an image of one row and one channel. Shifting mean and
    // scale by k makes the scalar kernel's channel 0 read this channel's values.
    SubstractMeanNormalize_c(p + i, static_cast<int>(plane - i), 1, 1, mean ? mean + k : nullptr,
                             scale ? scale + k : nullptr);
  }
}

// x / d by multiplication: 1 / d is split into a head of 16 significant bits, whose product with a
// byte value is exact, and a tail. x * head + x * tail then rounds to the float quotient for every
// value a byte gives (0..255, or -16..239 for video range), as the tests check exhaustively.
void Normalize_avx(const unsigned char* src, float* dst, int count, IMG_DATA_RANGE range) {
  const bool full = range == IMG_DATA_RANGE_FULL;
  const __m256i offset = _mm256_set1_epi32(full ? 0 : 16);
  // For byte 255 in full range the head gives 65535/65536 exactly and the tail about 1/65536,
  // which add up to 1.
  const __m256 head = _mm256_set1_ps(full ? 0x1.01p-8f : 0x1.2b4p-8f);          // 1/255, 1/219
  const __m256 tail = _mm256_set1_ps(full ? 0x1.010102p-24f : 0x1.2b404ap-26f);  // the rest of each
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // Loads exactly eight bytes, so the last block does not read past count.
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
    // The offset is taken off after widening to signed ints, so byte 0 in video range becomes -16
    // instead of wrapping; 16 maps to 0 and 235 to 1.
    const __m256 x = _mm256_cvtepi32_ps(_mm256_sub_epi32(v, offset));
    _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_mul_ps(x, head), _mm256_mul_ps(x, tail)));
  }
  Normalize_c(src + i, dst + i, count - i, range);
}

void linearEquation_u8fp32_avx(float* dst, unsigned char* src, float a, float b, int count) {
  const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(b);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i))));
    // Computes a * x + b for each byte, so a = 2 and b = 1 turn 3 into 7. The result is neither
    // rounded nor clamped.
    _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_mul_ps(v, va), vb));
  }
  linearEquation_u8fp32_c(dst + i, src + i, a, b, count - i);
}

// ---- Network output decoding ----

namespace {

// e^x for x in [-88.376, 88.376]: x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2 in two parts, so r is
// exact), e^r by its degree-7 Taylor-like polynomial, then 2^n put into the exponent.
inline __m256 ExpInRange(__m256 x) {
  const __m256 log2e = _mm256_set1_ps(1.44269504088896341f), half = _mm256_set1_ps(0.5f);
  const __m256 ln2_hi = _mm256_set1_ps(0.693359375f), ln2_lo = _mm256_set1_ps(-2.12194440e-4f);
  // Adding a half before the floor picks the nearest whole n. For x = 1 that is floor(1.94) = 1,
  // leaving r near 0.307; e^r is about 1.359, and doubling it gives 2.718.
  const __m256 n = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, log2e), half));
  // The high part has few significant bits, so n * ln2_hi is exact and must be removed first.
  // ln2_lo is negative, so the second step adds a small correction for positive n.
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(n, ln2_hi));
  r = _mm256_sub_ps(r, _mm256_mul_ps(n, ln2_lo));
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(5.0000001201e-1f));
  // The last step forms p * r^2 + r + 1, which adds the two largest terms last.
  p = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(p, _mm256_mul_ps(r, r)), r), _mm256_set1_ps(1.0f));
  // Builds 2^n from its bits: n = 1 gives 128 in the exponent field, which is 2.0. Without the
  // bound on x, n + 127 could leave the eight exponent bits.
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

}  // namespace

void Sigmoid_avx(float* data, int w, int h, int c) {
  const size_t n = static_cast<size_t>(w) * h * c;
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 lo = _mm256_set1_ps(-88.3762626647949f), hi = _mm256_set1_ps(88.3762626647949f);
  // Below this e^-v overflows and the scalar form answers exactly 0.
  const __m256 overflow = _mm256_set1_ps(-88.72283935546875f);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(data + i);
    // Negates first, then clamps to the range ExpInRange accepts. The maximum returns its second
    // operand for NaN, so a NaN turns into the lower bound here and has to be restored below.
    const __m256 minus = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(zero, v), lo), hi);
    // This is 1 / (1 + e^-v); v = 0 gives 1 / (1 + 1) = 0.5.
    __m256 s = _mm256_div_ps(one, _mm256_add_ps(ExpInRange(minus), one));
    // The clamp would leave a tiny positive result for very negative inputs, so those lanes are
    // replaced by exact zeros.
    s = _mm256_blendv_ps(s, zero, _mm256_cmp_ps(v, overflow, _CMP_LT_OQ));
    s = _mm256_blendv_ps(s, v, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));  // NaN stays NaN
    _mm256_storeu_ps(data + i, s);
  }
  // The remainder is contiguous across channels, so it goes to the scalar kernel as one row.
  if (i < n) Sigmoid_c(data + i, static_cast<int>(n - i), 1, 1);
}


// Blocks of four with approximate reciprocals, the polynomial summed as (a^4 k4 + a^2 k2) + (a + 1).
void RoughSigmoid_avx(float* data, int w, int h, int c) {
  const size_t plane = static_cast<size_t>(w) * h;
  const __m128 k2 = _mm_set1_ps(0.555f), k4 = _mm_set1_ps(0.143f), one = _mm_set1_ps(1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    // Blocks restart with each plane, so every channel ends with its own scalar tail of at most
    // three values.
    size_t s = 0;
    for (; s + 4 <= plane; s += 4) {
      __m128 v = _mm_loadu_ps(p + s);
      // Clearing the sign bit gives |v|, so the polynomial approximates e^|v| and only has to fit
      // non-negative inputs.
      __m128 a = _mm_andnot_ps(sign, v);
      __m128 a2 = _mm_mul_ps(a, a);
      __m128 a4 = _mm_mul_ps(a2, a2);
      __m128 poly = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a4, k4), _mm_mul_ps(a2, k2)), _mm_add_ps(a, one));
      // e^-v is the reciprocal of the polynomial for positive v and the polynomial itself
      // otherwise. For v = 1 the polynomial is 2.698, its reciprocal about 0.371, and the result 1
      // / 1.371, about 0.73.
      __m128 e = _mm_blendv_ps(poly, _mm_rcp_ps(poly), _mm_cmpgt_ps(v, zero));
      _mm_storeu_ps(p + s, _mm_rcp_ps(_mm_add_ps(e, one)));
    }
    RoughSigmoid_c(p + s, static_cast<int>(plane - s), 1, 1);
  }
}

void binaryThreshold_avx(float* src, unsigned char* dst, float threshold, int count) {
  const __m256 t = _mm256_set1_ps(threshold);
  const __m256i one = _mm256_set1_epi32(1);
  // The packs work inside each 128-bit half, so the sixteen-bit and byte packs leave the groups of
  // four in the order 0, 2, 4, 6, 1, 3, 5, 7. This permutation puts them back into source order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  auto flags8 = [&](int at) {
    // The comparison yields all-ones lanes, and the mask cuts them to 1, so the output bytes are 0
    // or 1 rather than 255. A value equal to the threshold gives 0, and so does NaN.
    return _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(src + at), t, _CMP_GT_OQ)), one);
  };
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i lo = _mm256_packs_epi32(flags8(i), flags8(i + 8));
    __m256i hi = _mm256_packs_epi32(flags8(i + 16), flags8(i + 24));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(lo, hi), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), bytes);
  }
  binaryThreshold_c(src + i, dst + i, threshold, count - i);
}

// Each four-byte pixel splits into its low pair (upper row) and high pair (lower row).
void pixelShuffleC4G2_avx(unsigned char* src, unsigned char* dst, int w, int h, int src_step) {
  // Within each 128-bit half the first pairs of four pixels move to the low eight bytes and the
  // second pairs to the high eight. A pixel 10 20 30 40 puts 10 20 into the upper row and 30 40
  // into the lower.
  const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                         0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  // Output rows are tightly packed at 2 * w bytes and there are 2 * h of them; only the source has
  // its own row step.
  const size_t dst_row = static_cast<size_t>(w) * 2;
  // 8 pixels: 16 bytes for each output row.
  auto eight = [&](const unsigned char* s, unsigned char* d0, unsigned char* d1) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), split);
    // Swaps the two middle quarters, so the upper-row bytes of all eight pixels fill the low half
    // and the lower-row bytes the high half.
    v = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1), _mm256_extracti128_si256(v, 1));
  };
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = src + static_cast<size_t>(y) * src_step;
    unsigned char* d0 = dst + 2 * y * dst_row;
    unsigned char* d1 = d0 + dst_row;
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      eight(s + 4 * x, d0 + 2 * x, d1 + 2 * x);
      // The next eight pixels lie 32 bytes on in the source but 16 bytes on in each output row.
      eight(s + 4 * x + 32, d0 + 2 * x + 16, d1 + 2 * x + 16);
    }
    // At most one block of eight remains after the loop above: a width of 27 is done as 16, then
    // 8, then 3 single pixels.
    if (x + 8 <= w) {
      eight(s + 4 * x, d0 + 2 * x, d1 + 2 * x);
      x += 8;
    }
    for (; x < w; ++x) {
      d0[2 * x] = s[4 * x];
      d0[2 * x + 1] = s[4 * x + 1];
      d1[2 * x] = s[4 * x + 2];
      d1[2 * x + 1] = s[4 * x + 3];
    }
  }
}

// ---- Blending and mask arithmetic ----

void InverseFloat_avx(float* src, int count, float* dst) {
  const __m256 one = _mm256_set1_ps(1.0f);
  int i = 0;
  // Each block is read before it is written, so the mask can be inverted in place.
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(dst + i, _mm256_sub_ps(one, _mm256_loadu_ps(src + i)));
  for (; i < count; ++i) dst[i] = 1.0f - src[i];
}

void MulFloat_avx(float* a, float* b, float* out, int w, int h, int c) {
  // The count is a plain int, so the caller must keep w * h * c within its range.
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
  // The slope that maps low to 0 and high to 1: with low 0.2 and high 0.6, an input of 0.3 gives
  // 0.25. It is infinite when the two bounds are equal, and the flat mask then overrides the
  // product.
  const __m256 rcp = _mm256_set1_ps(1.0f / (high - low));
  const __m256 one = _mm256_set1_ps(1.0f);
  // All bits set makes the blend below choose 1 in every lane when the bounds coincide.
  const __m256 flat = high == low ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(src + i);
    __m256 r = _mm256_mul_ps(_mm256_sub_ps(v, vlow), rcp);
    r = _mm256_blendv_ps(r, one, _mm256_or_ps(_mm256_cmp_ps(v, vhigh, _CMP_GT_OQ), flat));
    // The lower bound is applied last so that it wins over the flat mask: with equal bounds the
    // map becomes a step, 0 below the bound and 1 from it upward.
    r = _mm256_andnot_ps(_mm256_cmp_ps(v, vlow, _CMP_LT_OQ), r);
    _mm256_storeu_ps(dst + i, r);
  }
  // The range form takes the unshifted pointers with a start and an end index, so i must not be
  // added to src or dst.
  AlphaMapRange_c(src, dst, i, n, low, high);
}

void history_frame_smooth_avx(float* cur, float** history, float* weights, int frames, int count) {
  // With no frames the index frames - 1 below would be negative.
  if (frames < 1) return;
  // The frame count includes the current one, which owns the last weight; history supplies frames
  // - 1 buffers. Weights 0.2, 0.3, 0.5 on old values 10 and 20 and a current 30 give 2 + 6 + 15 =
  // 23.
  const __m256 vw_cur = _mm256_set1_ps(weights[frames - 1]);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 s = _mm256_mul_ps(vw_cur, _mm256_loadu_ps(cur + i));
    for (int k = 0; k < frames - 1; ++k) {
      s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(history[k] + i), _mm256_set1_ps(weights[k])));
    }
    // The result replaces the current frame, while the history buffers are only read. The weights
    // are not normalised, so their sum sets the overall level.
    _mm256_storeu_ps(cur + i, s);
  }
  HistorySmoothRange_c(cur, history, weights, frames, i, count);
}

namespace {

inline __m256 Bytes8ToPs(__m128i v) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)); }

inline __m256 BlendPs(__m256 fg, __m256 bg, __m256 a) {
  // Alpha 1 gives the foreground and 0 the background; 200 over 100 at 0.25 gives 75 + 50 = 125.
  // Alpha is not clamped, so out-of-range sums are left for the saturating packs.
  return _mm256_add_ps(_mm256_mul_ps(bg, _mm256_sub_ps(_mm256_set1_ps(1.0f), a)), _mm256_mul_ps(fg, a));
}

// Two vectors of eight ints to sixteen saturated bytes, in order.
inline __m128i PackTo16Bytes(__m256i i0, __m256i i1) {
  // The pack interleaves the halves as i0 low, i1 low, i0 high, i1 high; the permutation swaps the
  // middle two. Saturation turns -5 into 0 and 300 into 255.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(i0, i1), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Four vectors of eight ints to thirty-two saturated bytes, in order.
inline __m256i PackTo32Bytes(__m256i i0, __m256i i1, __m256i i2, __m256i i3) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(i0, i1), _mm256_packus_epi32(i2, i3));
  // Two packs leave the groups of four in the same mixed order as in binaryThreshold_avx, so the
  // same permutation restores them.
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Eight bytes at p blended with alpha a, rounded half to even.
inline __m256i Blend8(const unsigned char* fg, const unsigned char* bg, __m256 a) {
  const __m256 f = Bytes8ToPs(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fg)));
  const __m256 b = Bytes8ToPs(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bg)));
  // Returns ints that are not yet saturated; the caller has to pack them. A sum of 2.5 becomes 2
  // and 3.5 becomes 4.
  return _mm256_cvtps_epi32(BlendPs(f, b, a));
}

// Sixteen packed 3-byte pixels (48 bytes) under the alphas a0 (pixels 0-7) and a1 (8-15).
inline void BlendPacked16(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, __m256 a0, __m256 a1) {
  // Byte j of each 24-byte half belongs to pixel j / 3 of that half.
  const __m256i p0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
  // Bytes 8 to 15 start with the last byte of pixel 2 and end with the first byte of pixel 5,
  // hence the lone 2 and 5.
  const __m256i p1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
  const __m256i p2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
  const __m256i r0 = Blend8(fg, bg, _mm256_permutevar8x32_ps(a0, p0));
  const __m256i r1 = Blend8(fg + 8, bg + 8, _mm256_permutevar8x32_ps(a0, p1));
  const __m256i r2 = Blend8(fg + 16, bg + 16, _mm256_permutevar8x32_ps(a0, p2));
  // Byte 24 is the first byte of pixel 8, which is entry 0 of a1, so the three patterns repeat for
  // the second half.
  const __m256i r3 = Blend8(fg + 24, bg + 24, _mm256_permutevar8x32_ps(a1, p0));
  const __m256i r4 = Blend8(fg + 32, bg + 32, _mm256_permutevar8x32_ps(a1, p1));
  const __m256i r5 = Blend8(fg + 40, bg + 40, _mm256_permutevar8x32_ps(a1, p2));
  // Nothing is stored until all 48 bytes of both inputs have been read and blended, so dst may be
  // the same pointer as fg or bg.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), PackTo32Bytes(r0, r1, r2, r3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), PackTo16Bytes(r4, r5));
}

}  // namespace

void AlphaBlending_avx(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                       float* alpha) {
  const int n = w * h;
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
      BlendPacked16(fg + 3 * i, bg + 3 * i, dst + 3 * i, _mm256_loadu_ps(alpha + i), _mm256_loadu_ps(alpha + i + 8));
    }
    // Finishes the pixels from i to n with the same full-frame pointers; the last argument is the
    // number of bytes that share one alpha.
    BlendPixels_c(fg, bg, dst, alpha, i, n, 3);
  } else if (fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m256i lo = Blend8(fg + i, bg + i, _mm256_loadu_ps(alpha + i));
      const __m256i hi = Blend8(fg + i + 8, bg + i + 8, _mm256_loadu_ps(alpha + i + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), PackTo16Bytes(lo, hi));
    }
    BlendPixels_c(fg, bg, dst, alpha, i, n, 1);
    // Pairs j..j+3 take the alphas at columns 2j, 2j+2, 2j+4, 2j+6, each for both bytes.
    const __m256i even = _mm256_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6);
    // Chroma is subsampled by two in both directions, so a row holds w / 2 byte pairs and there
    // are h / 2 rows.
    const int pairs = w / 2;
    for (int r = 0; r < h / 2; ++r) {
      // Chroma follows the n luma bytes, one row of w bytes for every two image rows. With w = 8
      // and h = 4, chroma row 1 starts at 32 + 8 = 40 and takes its alphas from image row 2, at
      // alpha + 16.
      const int row = n + r * w;
      const float* a = alpha + 2 * r * w;
      int j = 0;
      for (; j + 8 <= pairs; j += 8) {
        const int o = row + 2 * j;
        const __m256i lo = Blend8(fg + o, bg + o, _mm256_permutevar8x32_ps(_mm256_loadu_ps(a + 2 * j), even));
        // The second group covers pairs j + 4 to j + 7, whose alphas begin eight columns further
        // on. Each pair uses the alpha of its top-left pixel, not an average of four.
        const __m256i hi = Blend8(fg + o + 8, bg + o + 8, _mm256_permutevar8x32_ps(_mm256_loadu_ps(a + 2 * j + 8), even));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o), PackTo16Bytes(lo, hi));
      }
      BlendChromaPairs_c(fg + row, bg + row, dst + row, a, j, pairs);
    }
  } else {
    // An unsupported format is only logged, and dst is left as it was.
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

void ImgFusion_avx(unsigned char* img, unsigned char* bg, float* mask, int w, int h, unsigned char* dst) {
  const int n = w * h;
  // Short frames go entirely through the plain loop; longer ones keep their last 16 to 31 pixels for it.
  const int blocked = n >= 32 ? 16 * (n / 16 - 1) : 0;
  // The mask runs from 0 to 255 here rather than 0 to 1. The factor is slightly below 1/255, so
  // 255 becomes 0.999998, which still rounds to the foreground byte.
  const __m256 scale = _mm256_set1_ps(0.00392156f);
  // With n = 47, blocked is 16 * (2 - 1) = 16, and the plain loop takes the other 31 pixels.
  for (int i = 0; i < blocked; i += 16) {
    const __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(mask + i), scale);
    const __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(mask + i + 8), scale);
    BlendPacked16(img + 3 * i, bg + 3 * i, dst + 3 * i, a0, a1);
  }
  ImgFusionRange_c(img, bg, mask, blocked, n, dst);
}

void GammaLut_avx(unsigned char* src, unsigned char* dst, float gamma, int w, int h) {
  // The alignment is required by the aligned 16-byte loads that fill the rows below.
  alignas(32) unsigned char table[256];
  BuildGammaTable(gamma, table);
  // The table as sixteen 16-entry rows; a byte picks its row by its high nibble and its entry by the low.
  __m256i rows[16];
  for (int k = 0; k < 16; ++k) {
    // The byte shuffle looks up within each 128-bit half, so both halves need their own copy of
    // the row.
    rows[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const int n = w * h;
  int j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j));
    const __m256i lo = _mm256_and_si256(v, nibble);
    // There is no per-byte shift, so the sixteen-bit shift drags in bits of the neighbouring byte;
    // the mask removes them.
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    __m256i out = _mm256_setzero_si256();
    for (int k = 0; k < 16; ++k) {
      // Exactly one row matches each byte and the others contribute zeros, so OR collects the
      // answer. Byte 0x3A matches only at k = 3 and takes entry 10 of that row, which is
      // table[58].
      const __m256i pick = _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(static_cast<char>(k)));
      out = _mm256_or_si256(out, _mm256_and_si256(pick, _mm256_shuffle_epi8(rows[k], lo)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), out);
  }
  for (; j < n; ++j) dst[j] = table[src[j]];
}

namespace {

// Byte shuffles between eight interleaved 3-byte pixels (24 bytes: 16 low, 8 high) and their three
// channels (eight bytes each). -1 clears a byte.
struct RgbShuffles {
  __m128i from_lo[3], from_hi[3];  // channel c of the 8 pixels from the low / high part
  __m128i to_lo_rg, to_lo_b, to_hi_rg, to_hi_b;  // back to interleaved, from (R | G) and B
  __m128i mask_lo, mask_hi;  // a per-pixel byte (0..7) spread over its three bytes
  // Derives all the shuffle patterns from one layout rule: byte j of the 24 belongs to pixel j / 3
  // and channel j % 3.
  RgbShuffles() {
    alignas(16) char t[16];
    for (int c = 0; c < 3; ++c) {
      // Channel c of pixel k sits at byte 3 * k + c. For channel 0, pixel 5 is at byte 15 and
      // comes from the low part, while pixel 6 at byte 18 is entry 2 of the high part. The other
      // part yields zero in that place, so the two can be ORed.
      for (int k = 0; k < 16; ++k) t[k] = k < 8 && 3 * k + c < 16 ? static_cast<char>(3 * k + c) : -1;
      from_lo[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
      for (int k = 0; k < 16; ++k) t[k] = k < 8 && 3 * k + c >= 16 ? static_cast<char>(3 * k + c - 16) : -1;
      from_hi[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
    }
    // Builds the pattern for output bytes base to base + 15. Set 0 picks R and G from one register
    // with R in bytes 0 to 7 and G in 8 to 15, set 1 picks B, and set 2 repeats the pixel number.
    // Byte 4 of set 0 is pixel 1, channel 1, so it reads entry 9.
    auto build = [&](int base, int channel_set) {
      for (int k = 0; k < 16; ++k) {
        const int j = base + k, px = j / 3, c = j % 3;
        // The high part has only eight real bytes, so the upper half of its patterns is cleared.
        if (j >= 24) {
          t[k] = -1;
        } else if (channel_set == 0) {
          t[k] = c == 2 ? -1 : static_cast<char>(8 * c + px);
        } else if (channel_set == 1) {
          t[k] = c == 2 ? static_cast<char>(px) : -1;
        } else {
          t[k] = static_cast<char>(px);
        }
      }
      return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
    };
    to_lo_rg = build(0, 0);
    to_lo_b = build(0, 1);
    to_hi_rg = build(16, 0);
    to_hi_b = build(16, 1);
    mask_lo = build(0, 2);
    mask_hi = build(16, 2);
  }
};

// Eight saturated bytes from eight ints, in the low half.
inline __m128i PackTo8Bytes(__m256i v) {
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  // The same words fill both halves, and callers use only the low eight bytes.
  return _mm_packus_epi16(words, words);
}

// Eight pixels at p (x to x + 7 of a row), each adjusted only where its mask is above 0.
inline void AdjustColor8(unsigned char* p, const float* mask, const float* alpha, __m256 low, __m256 inv,
                         const RgbShuffles& sh) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Sixteen plus eight bytes make exactly 24, so nothing beyond the eighth pixel is read; the
  // stores at the end keep to the same limit.
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  __m256 c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = Bytes8ToPs(_mm_or_si128(_mm_shuffle_epi8(lo, sh.from_lo[k]), _mm_shuffle_epi8(hi, sh.from_hi[k])));
  }
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  __m256 t = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(alpha), low), inv);
  t = _mm256_min_ps(_mm256_max_ps(t, zero), one);  // max first: a NaN becomes 0
  // This is t to the power 1.5, so t = 0.25 gives s = 0.125.
  const __m256 s = _mm256_sqrt_ps(_mm256_mul_ps(_mm256_mul_ps(t, t), t));
  __m256 lum = _mm256_add_ps(_mm256_mul_ps(c[2], _mm256_set1_ps(0.0722f)), _mm256_mul_ps(c[1], _mm256_set1_ps(0.7152f)));
  // The extra 1 raises the grey level slightly, so a black pixel has a level of 1, not 0.
  lum = _mm256_add_ps(_mm256_add_ps(lum, _mm256_mul_ps(c[0], _mm256_set1_ps(0.2126f))), one);
  // The grey part is computed once for all three channels: each becomes c * s + level * (1 - s),
  // so s = 1 keeps the colour and s = 0 leaves plain grey.
  const __m256 k = _mm256_mul_ps(lum, _mm256_sub_ps(one, s));
  __m128i out[3];
  for (int ch = 0; ch < 3; ++ch) {
    // Truncates, unlike the rounding in Blend8. A pixel of 100, 100, 100 with s = 0.125 gives 12.5
    // + 88.375 = 100.875, stored as 100.
    out[ch] = PackTo8Bytes(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c[ch], s), k)));
  }
  // Places channel 0 in the low and channel 1 in the high eight bytes, the layout the to_lo_rg and
  // to_hi_rg patterns expect.
  const __m128i rg = _mm_unpacklo_epi64(out[0], out[1]);
  const __m128i new_lo = _mm_or_si128(_mm_shuffle_epi8(rg, sh.to_lo_rg), _mm_shuffle_epi8(out[2], sh.to_lo_b));
  const __m128i new_hi = _mm_or_si128(_mm_shuffle_epi8(rg, sh.to_hi_rg), _mm_shuffle_epi8(out[2], sh.to_hi_b));
  // Signed packs keep the all-ones selection lanes as 0xFF bytes.
  const __m256i sel32 = _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(mask), zero, _CMP_GT_OQ));
  const __m128i sel16 = _mm_packs_epi32(_mm256_castsi256_si128(sel32), _mm256_extracti128_si256(sel32, 1));
  const __m128i sel8 = _mm_packs_epi16(sel16, sel16);
  // Each pixel's selection byte is spread over its three colour bytes, so pixels whose mask is not
  // above 0 get their original bytes written back.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_blendv_epi8(lo, new_lo, _mm_shuffle_epi8(sel8, sh.mask_lo)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_blendv_epi8(hi, new_hi, _mm_shuffle_epi8(sel8, sh.mask_hi)));
}

}  // namespace

void AdjustColor_avx(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                     float* alpha) {
  // Built on the first call and shared by later ones; it is never changed afterwards.
  static const RgbShuffles shuffles;
  const float inv = 1.0f / range;
  const __m256 vlow = _mm256_set1_ps(low), vinv = _mm256_set1_ps(inv);
  // A signed width is needed because width - 33 is negative for narrow images, and with unsigned
  // arithmetic it would wrap to a huge limit.
  const long long width = w;
  for (unsigned int y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    unsigned char* p = rgb + 3 * row;
    const float* m = mask + row;
    const float* a = alpha + row;
    long long x = 0;
    while (x < width - 33) {
      // Scans pixel by pixel for the first masked one and then processes 32 from there, so block
      // positions depend on the mask. Unmasked pixels inside a block are preserved by
      // AdjustColor8.
      if (m[x] > 0.0f) {
        for (int k = 0; k < 32; k += 8) AdjustColor8(p + 3 * (x + k), m + x + k, a + x + k, vlow, vinv, shuffles);
        x += 32;
      } else {
        ++x;
      }
    }
    // Takes over at x, wherever the scan ended; with a width of 40 a block can start only at
    // columns 0 to 6, and the rest comes here.
    AdjustColorRange_c(p, m, a, static_cast<int>(x), static_cast<int>(width), low, inv);
  }
}

namespace {

// Bytes [begin, end) of mask in groups of four: x -> clamp(x / levels, 0, 1) * 255, rounded half to
// even; levels 0 gives x * inf, with 0 * inf = NaN taken to 0 by the max. Answers where it stopped.
int DequantizeGroupsOfFour(unsigned char levels, unsigned char* mask, int begin, int end) {
  const __m128 rcp = _mm_set1_ps(1.0f / static_cast<float>(levels));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), full = _mm_set1_ps(255.0f);
  int i = begin;
  for (; i + 4 <= end; i += 4) {
    const __m128 x = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_loadu_si32(mask + i)));
    // With levels = 4, a byte of 2 gives 0.5 * 255 = 127.5, which rounds to 128, while 4 and above
    // are clamped to 255.
    const __m128 v = _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_mul_ps(x, rcp), zero), one), full);
    const __m128i words = _mm_packus_epi32(_mm_cvtps_epi32(v), _mm_cvtps_epi32(v));
    _mm_storeu_si32(mask + i, _mm_packus_epi16(words, words));
  }
  // The caller continues from this index; up to three bytes may be left.
  return i;
}

}  // namespace

void DequantizeMask_avx(unsigned char levels, unsigned char* mask, int w, int h) {
  const int n = w * h;
  int i = 0;
  if (levels < 16) {
    // Every byte from levels up gives 255, so the 16 smallest bytes are the whole table: it is made
    // by the groups of four themselves and looked up 32 bytes at a time, the same bytes they give.
    alignas(16) unsigned char table[16];
    for (int v = 0; v < 16; ++v) table[v] = static_cast<unsigned char>(v);
    DequantizeGroupsOfFour(levels, table, 0, 16);
    const __m256i lut = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
    const __m256i fifteen = _mm256_set1_epi8(15), full = _mm256_set1_epi8(static_cast<char>(255));
    for (; i + 32 <= n; i += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
      // Compares unsigned bytes through the minimum: x equals min(x, 15) exactly when x is at most
      // 15.
      const __m256i small = _mm256_cmpeq_epi8(_mm256_min_epu8(x, fifteen), x);
      // The shuffle result is meaningful only for bytes up to 15, so all others are replaced by
      // 255, which is right because levels is below 16 here.
      const __m256i y = _mm256_blendv_epi8(full, _mm256_shuffle_epi8(lut, x), small);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), y);
    }
  }
  // With 16 or more levels i is still 0 and this call does nearly all the work; otherwise it gets
  // fewer than 32 bytes.
  i = DequantizeGroupsOfFour(levels, mask, i, n);
  DequantizeMaskRange_c(levels, mask, i, n);
}

// ---- Grid sampler ----

void GridSampler_avx(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  const size_t plane = static_cast<size_t>(w) * h;
  const int pw = w + 2;
  // Each source plane carries a border of one pixel on every side, so its rows are w + 2 long,
  // while grid and dst planes are plain w x h.
  const size_t src_plane = static_cast<size_t>(pw) * (h + 2);
  // Corner indices are formed in float arithmetic, exact only below 2^24.
  if (src_plane > (size_t{1} << 24)) return GridSampler_c(src, src_channels, w, h, grid, grid_channels, dst, c);
  const __m256 half_w = _mm256_set1_ps(static_cast<float>(w) * 0.5f);
  const __m256 half_h = _mm256_set1_ps(static_cast<float>(h) * 0.5f);
  // A grid value g maps to g * w / 2 + (w - 1) / 2 + 1, where the final 1 steps over the border.
  // With w = 4, -1 lands on 0.5, 0 on 2.5 and 1 on 4.5.
  const __m256 off_x = _mm256_set1_ps(static_cast<float>(w - 1) * 0.5f + 1.0f);
  const __m256 off_y = _mm256_set1_ps(static_cast<float>(h - 1) * 0.5f + 1.0f);
  const __m256 lo = _mm256_set1_ps(0.5f);
  // Clamping to 0.5 and w + 0.5 keeps the left corner within 0 to w and the right one at most w +
  // 1, the last column of the padded row. The gathers below have no bounds check and depend on
  // this.
  const __m256 hi_x = _mm256_set1_ps(static_cast<float>(w) + 0.5f);
  const __m256 hi_y = _mm256_set1_ps(static_cast<float>(h) + 0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 row_len = _mm256_set1_ps(static_cast<float>(pw));
  for (int y = 0; y < h; ++y) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // The first grid plane holds the horizontal coordinates and the second the vertical ones.
      __m256 px = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(grid + i), half_w), off_x);
      __m256 py = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(grid + plane + i), half_h), off_y);
      // max returns its second operand for NaN, so NaN lands on the lower bound as in the plain form.
      px = _mm256_min_ps(_mm256_max_ps(px, lo), hi_x);
      py = _mm256_min_ps(_mm256_max_ps(py, lo), hi_y);
      __m256 x0 = _mm256_floor_ps(px), y0 = _mm256_floor_ps(py);
      __m256 x1 = _mm256_add_ps(x0, one), y1 = _mm256_add_ps(y0, one);
      // The nearer corner gets the larger weight: px = 2.25 gives 0.25 for column 3 and 0.75 for
      // column 2, and the two sum to 1.
      __m256 wx1 = _mm256_sub_ps(px, x0), wx0 = _mm256_sub_ps(x1, px);
      __m256 wy1 = _mm256_sub_ps(py, y0), wy0 = _mm256_sub_ps(y1, py);
      __m256 tl = _mm256_mul_ps(wx0, wy0), tr = _mm256_mul_ps(wx1, wy0);
      __m256 bl = _mm256_mul_ps(wx0, wy1), br = _mm256_mul_ps(wx1, wy1);
      // Corner indices are row * (w + 2) + column within one padded plane; they are the same for
      // every channel, so they are computed once per block.
      __m256 top = _mm256_mul_ps(y0, row_len), bottom = _mm256_mul_ps(y1, row_len);
      __m256i i00 = _mm256_cvttps_epi32(_mm256_add_ps(top, x0)), i01 = _mm256_cvttps_epi32(_mm256_add_ps(top, x1));
      __m256i i10 = _mm256_cvttps_epi32(_mm256_add_ps(bottom, x0));
      __m256i i11 = _mm256_cvttps_epi32(_mm256_add_ps(bottom, x1));
      for (int k = 0; k < c; ++k) {
        const float* P = src + k * src_plane;
        // Float addition is not associative, so changing the order of the four corner terms can
        // change the last bits of the result.
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(tr, _mm256_i32gather_ps(P, i01, 4)),
                                   _mm256_mul_ps(tl, _mm256_i32gather_ps(P, i00, 4)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(bl, _mm256_i32gather_ps(P, i10, 4)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(br, _mm256_i32gather_ps(P, i11, 4)));
        _mm256_storeu_ps(dst + k * plane + i, sum);
      }
    }
    // Completes columns x to w of this row; blocks do not run over row ends, so each row has its
    // own tail.
    GridSamplerRow_c(src, w, h, grid, dst, c, y, x, w);
  }
}

}  // namespace vek
