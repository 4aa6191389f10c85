// AVX2 kernels of the filters: box, Gaussian, dilation and erosion.
#include <immintrin.h>

#include <cstring>

#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// AVX2 row kernels for box, Gaussian and morphology filters on float and byte images, plus the
// public functions that hand those kernels to shared drivers. In the separable paths a horizontal
// kernel turns a row whose border is already laid out into an intermediate row, and a vertical
// kernel combines several such rows into output. Kernels count in elements, that is width times
// channels, so a neighbouring pixel lies c elements away. Vector blocks run first and leave an
// index from which scalar code finishes the row, so both must follow the same arithmetic. The
// kernels keep no state of their own; running sums and scratch rows belong to the caller.
constexpr char kTag[] = "VEKImgProc";
constexpr char kSource[] = "vekimgproc_avx";
}  // namespace

// ---- Box filter ----

namespace {

inline __m256i LoadI32(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void StoreI32(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// 16 int32 lanes (a then b, each within 0..32767 or saturating) to 16 bytes in order.
inline __m128i PackToBytes(__m256i a, __m256i b) {
  // packs_epi32 works within 128-bit halves and gives a0..3, b0..3, a4..7, b4..7. The permute 0xD8
  // swaps the two middle quarters, so the words come out as a0..7, b0..7.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  // Unsigned saturation is the clamp to a byte: -3 becomes 0 and 300 becomes 255, so callers need
  // no separate limits.
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The 16-bit elements of v moved up by K places across the whole register, zeros coming in.
template <int K>
inline __m256i ShiftUp16(__m256i v) {
  // Selector 0x08 zeroes the low half and puts the low half of v in the high half. AVX2 byte
  // shifts do not cross the middle of the register, so this supplies the bytes that have to cross
  // it.
  const __m256i low_half_up = _mm256_permute2x128_si256(v, v, 0x08);
  if constexpr (2 * K < 16) {
    // Each half takes its top bytes from v and its lowest 2*K bytes from the half below. For K = 3
    // the shift is 10 bytes, so element 8 of the result is element 5 of v.
    return _mm256_alignr_epi8(v, low_half_up, 16 - 2 * K);
  } else if constexpr (2 * K == 16) {
    return low_half_up;
  } else {
    // Beyond 8 places only the old low half still matters. For K = 12 it has already moved 8
    // places, and the remaining 8 bytes are 4 more.
    return _mm256_slli_si256(low_half_up, 2 * K - 16);
  }
}

// Inclusive prefix sums of 16 elements, separately for each of C interleaved channels.
template <int C>
inline __m256i PrefixSums16(__m256i x) {
  // The sums double their reach at each step: 2 elements of a channel, then 4, 8 and 16. A step is
  // dropped once its shift would reach 16 places. With C = 3 the shifts are 3, 6 and 12, which
  // covers 8 elements where a channel has at most 6 in the block. Additions wrap modulo 2^16, as
  // the caller expects.
  x = _mm256_add_epi16(x, ShiftUp16<C>(x));
  if constexpr (2 * C < 16) x = _mm256_add_epi16(x, ShiftUp16<2 * C>(x));
  if constexpr (4 * C < 16) x = _mm256_add_epi16(x, ShiftUp16<4 * C>(x));
  if constexpr (8 * C < 16) x = _mm256_add_epi16(x, ShiftUp16<8 * C>(x));
  return x;
}

// Horizontal window totals of a padded byte row in 16-bit lanes: q[j + C] = q[j] + pad[j] is an
// exclusive running total per channel (kept modulo 2^16), and each window total, below 2^16, is
// q[e + kx*C] - q[e]. Exact, so it equals the running sums of the plain loops.
template <int C>
struct BoxNarrowSumsAvx {
  // The rows are handled one after another and share the scratch q, which each row overwrites from
  // its start.
  void operator()(const unsigned char* const* pads, uint16_t* const* outs, int count, int16_t* /*diff*/, uint16_t* q,
                  int w, int /*c*/, int kx) const {
    for (int r = 0; r < count; ++r) Row(pads[r], outs[r], q, w, kx);
  }
  // Needs len readable elements in pad and len + C in q. A window total must stay below 65536,
  // which holds up to kx = 257, since 255 * 257 = 65535.
  static void Row(const unsigned char* pad, uint16_t* out, uint16_t* q, int w, int kx) {
    // For odd kx, len + C equals (w + kx) * C, exactly the last q index the difference below needs
    // plus one. With w = 10, kx = 5 and C = 1, len is 14 and q[0..14] is used.
    const int n = w * C, len = (w + 2 * (kx / 2)) * C;
    // Lane l of the carry repeats the last total of its channel from the block before.
    alignas(32) char pattern[32];
    for (int l = 0; l < 16; ++l) {
      // The index counts within the high half of the previous block, hence the -8, and C up to 4
      // keeps it there. For C = 3, lanes 0, 1, 2, 3 take previous elements 13, 14, 15, 13, which
      // are indexes 5, 6, 7, 5. This stays right although 16 is no multiple of 3, because lanes
      // are matched by distance and not by absolute channel.
      const int from = 16 - C + l % C - 8;
      pattern[2 * l] = static_cast<char>(2 * from);
      pattern[2 * l + 1] = static_cast<char>(2 * from + 1);
    }
    const __m256i carry_pattern = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern));
    // The first pixel of q is the empty sum, so a window starting at element 0 subtracts nothing.
    for (int k = 0; k < C; ++k) q[k] = 0;
    __m256i prev = _mm256_setzero_si256();
    int j = 0;
    for (; j + 16 <= len; j += 16) {
      __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pad + j)));
      x = PrefixSums16<C>(x);
      // The byte shuffle looks only inside its own half, so both halves must hold the high half of
      // the previous block, where the last totals lie.
      const __m256i last = _mm256_permute2x128_si256(prev, prev, 0x11);
      x = _mm256_add_epi16(x, _mm256_shuffle_epi8(last, carry_pattern));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + j + C), x);
      prev = x;
    }
    // Continues from totals the vector loop has stored, or from the zeros at the front when the
    // row is shorter than 16.
    for (; j < len; ++j) q[j + C] = static_cast<uint16_t>(q[j] + pad[j]);
    const int kc = kx * C;
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + e + kc));
      const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + e));
      // The 16-bit subtraction cancels any wrap of the running total. If q went from 65500 to
      // 70000, stored as 4464, then 4464 - 65500 modulo 65536 is still 4500.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), _mm256_sub_epi16(hi, lo));
    }
    for (; e < n; ++e) out[e] = static_cast<uint16_t>(q[e + kc] - q[e]);
  }
};

// Vertical step of the byte path on 32-bit or 16-bit horizontal rows: blocks of 16 rounded half to
// even and saturated, the rest of the row by the scalar rule.
struct BoxByteVerticalAvx {
  // The two overloads let one vertical loop serve both row types: 32-bit totals are loaded as they
  // are, 16-bit totals are widened.
  static void Load16(const int32_t* p, __m256i* a, __m256i* b) {
    *a = LoadI32(p);
    *b = LoadI32(p + 8);
  }
  static void Load16(const uint16_t* p, __m256i* a, __m256i* b) {
    // The widening must be by zeros: totals reach 65535, and sign extension would turn any above
    // 32767 negative.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    *a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
    *b = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
  }
  template <class Row>
  void operator()(int32_t* acc, const Row* add, const Row* sub, unsigned char* out, int n,
                  const BoxScale& scale) const {
    const __m256 recip = _mm256_set1_ps(scale.recip);
    const __m256i half = _mm256_set1_epi32(scale.half);
    int j = 0;
    for (; j + 16 <= n; j += 16) {
      __m256i a0, a1, b0, b1;
      Load16(add + j, &a0, &a1);
      Load16(sub + j, &b0, &b1);
      const __m256i s0 = _mm256_add_epi32(LoadI32(acc + j), a0);
      const __m256i s1 = _mm256_add_epi32(LoadI32(acc + j + 8), a1);
      // The stored sum already lacks the outgoing row, while s0 and s1 keep the full window for
      // the output below.
      StoreI32(acc + j, _mm256_sub_epi32(s0, b0));
      StoreI32(acc + j + 8, _mm256_sub_epi32(s1, b1));
      // The rounding to even comes from cvtps_epi32 under the default rounding mode. A truncating
      // conversion would shift results down and disagree with the stated rule.
      const __m256i q0 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(s0, half)), recip));
      const __m256i q1 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(s1, half)), recip));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), PackToBytes(q0, q1));
    }
    BoxVerticalTail(acc, add, sub, out, j, n, scale);
  }
};

}  // namespace

// Accepts 1, 3 or 4 channels; any other count is logged and dst is left untouched. The lambda is
// the vertical step, with the same running-sum contract as the byte kernel but without rounding or
// clamping.
void img_boxfilter_float_avx(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                             int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, true,
                       [](float* acc, const float* add, const float* sub, float* out, int n, const BoxScale& scale) {
                         const __m256 recip = _mm256_set1_ps(scale.recip);
                         int j = 0;
                         for (; j + 8 <= n; j += 8) {
                           // The full window sum is kept in s, so the output uses it before the
                           // outgoing row is subtracted. Float additions round, so the order add
                           // first, then subtract, is part of the result.
                           const __m256 s = _mm256_add_ps(_mm256_loadu_ps(acc + j), _mm256_loadu_ps(add + j));
                           _mm256_storeu_ps(acc + j, _mm256_sub_ps(s, _mm256_loadu_ps(sub + j)));
                           _mm256_storeu_ps(out + j, _mm256_mul_ps(s, recip));
                         }
                         BoxVerticalTail(acc, add, sub, out, j, n, scale);
                       });
}

// Unlike the float version this one also takes 2 channels. The horizontal kernel is passed as a
// template because the channel count is its compile-time parameter.
void img_boxfilter_uchar_avx(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w,
                             int h, int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                             VEKBusinessMemPool* pool) {
  if (c < 1 || c > 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxBytesSimd<BoxNarrowSumsAvx, BoxByteVerticalAvx>(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border,
                                                     pool);
}

// ---- Gaussian blur ----

namespace {

// Elements of a row in vectors of 8 (four at a time where the row allows), each lane summing its
// taps in order with separate multiply and add; bytes in exact 32-bit integer lanes.
struct GaussRowsAvx {
  // Sums of ksize taps over kBlocks vectors of 8 consecutive elements; row(i) is the first element
  // that tap i multiplies. Eight independent sums hide the latency of the additions.
  template <int kBlocks, class Row>
  static void FloatBlocks(Row row, float* out, const float* taps, int ksize) {
    // One accumulator per block, all live across the tap loop. A lane starts at 0 and adds taps
    // from i = 0 upwards whatever kBlocks is, so an element's value does not depend on which block
    // size reached it.
    __m256 a[kBlocks];
    for (int b = 0; b < kBlocks; ++b) a[b] = _mm256_setzero_ps();
    for (int i = 0; i < ksize; ++i) {
      const __m256 w = _mm256_set1_ps(taps[i]);
      const float* q = row(i);
      for (int b = 0; b < kBlocks; ++b) a[b] = _mm256_add_ps(a[b], _mm256_mul_ps(w, _mm256_loadu_ps(q + 8 * b)));
    }
    for (int b = 0; b < kBlocks; ++b) _mm256_storeu_ps(out + 8 * b, a[b]);
  }
  // p points at the element under the first tap of output 0, not at the centre, so n + (ksize - 1)
  // * c elements must be readable. For n = 30, c = 3 and ksize = 5 that is 42.
  void Horizontal(const float* p, float* out, int n, int c, const float* taps, int ksize) const {
    int e = 0;
    for (; e + 64 <= n; e += 64) FloatBlocks<8>([&](int i) { return p + e + i * c; }, out + e, taps, ksize);
    for (; e + 8 <= n; e += 8) FloatBlocks<1>([&](int i) { return p + e + i * c; }, out + e, taps, ksize);
    for (; e < n; ++e) out[e] = GaussTap(p + e, c, taps, ksize);
  }
  // Same block scheme, but tap i reads the row rows[i] at the same element, so channels need no
  // special treatment.
  void Vertical(const float* const* rows, float* out, int n, const float* taps, int ksize) const {
    int e = 0;
    for (; e + 64 <= n; e += 64) FloatBlocks<8>([&](int i) { return rows[i] + e; }, out + e, taps, ksize);
    for (; e + 8 <= n; e += 8) FloatBlocks<1>([&](int i) { return rows[i] + e; }, out + e, taps, ksize);
    for (; e < n; ++e) out[e] = GaussColumn(rows, e, taps, ksize);
  }

  static __m256i Bytes8(const unsigned char* q) {
    // Loads exactly 8 bytes, so the last block of a row reads no further than its own elements and
    // taps.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
  }
  // Byte version with integer taps. The totals are written unrounded and keep the scale of the
  // taps; that scale is removed only in the vertical pass, so rounding happens once.
  void Horizontal(const unsigned char* p, int32_t* out, int n, int c, const int* taps, int ksize) const {
    int e = 0;
    for (; e + 32 <= n; e += 32) {
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
      for (int i = 0; i < ksize; ++i) {
        const __m256i w = _mm256_set1_epi32(taps[i]);
        const unsigned char* q = p + e + i * c;
        a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(w, Bytes8(q)));
        a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(w, Bytes8(q + 8)));
        a2 = _mm256_add_epi32(a2, _mm256_mullo_epi32(w, Bytes8(q + 16)));
        a3 = _mm256_add_epi32(a3, _mm256_mullo_epi32(w, Bytes8(q + 24)));
      }
      StoreI32(out + e, a0);
      StoreI32(out + e + 8, a1);
      StoreI32(out + e + 16, a2);
      StoreI32(out + e + 24, a3);
    }
    for (; e + 8 <= n; e += 8) {
      __m256i a = _mm256_setzero_si256();
      for (int i = 0; i < ksize; ++i)
        a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_set1_epi32(taps[i]), Bytes8(p + e + i * c)));
      StoreI32(out + e, a);
    }
    for (; e < n; ++e) out[e] = GaussTap(p + e, c, taps, ksize);
  }
  void Vertical(const int32_t* const* rows, unsigned char* out, int n, const int* taps, int ksize) const {
    // Half of 65536, so the shift by 16 rounds to nearest with halves upwards. If the taps sum to
    // 256, a flat area of 200 gives 200 * 256 * 256 = 13107200, and after adding 32768 the shift
    // returns 200.
    const __m256i round = _mm256_set1_epi32(32768);
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m256i a0 = _mm256_setzero_si256(), a1 = a0;
      for (int i = 0; i < ksize; ++i) {
        const __m256i w = _mm256_set1_epi32(taps[i]);
        a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(w, LoadI32(rows[i] + e)));
        a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(w, LoadI32(rows[i] + e + 8)));
      }
      a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, round), 16);
      a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, round), 16);
      // The shifted sums can exceed a byte when the taps sum to more than the scale, so the
      // saturating pack also does the clamping.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), PackToBytes(a0, a1));
    }
    for (; e < n; ++e) out[e] = GaussColumn(rows, e, taps, ksize);
  }
};

// Bytes in 16-bit lanes, for taps that allow it (GaussianNarrowTapsOk): the horizontal pass
// multiplies pixel pairs by tap pairs (maddubs) into 16-bit totals, stored minus 32768 as signed
// words; the vertical pass multiplies row pairs by tap pairs (madd) into 32-bit sums and adds the
// 32768 back per tap. Exact integers, so the same bytes as the 32-bit rows.
struct GaussNarrowRowsAvx {
  // Room for 128 taps in the stack arrays. Longer kernels skip the vector loop and are computed
  // wholly by the scalar loop.
  static constexpr int kMaxPairs = 64;
  // Tap pairs (i, i + 1) as repeated byte pairs (maddubs) or word pairs (madd); an odd last tap is
  // paired with 0.
  static int TapPairs(const int* taps, int ksize, __m256i* pairs, bool words) {
    const int count = (ksize + 1) / 2;
    for (int p = 0; p < count && p < kMaxPairs; ++p) {
      // The first tap sits in the low part to match the unpack order of a before b. Both taps must
      // be non-negative, as a negative first would overwrite second in the OR.
      const int first = taps[2 * p], second = 2 * p + 1 < ksize ? taps[2 * p + 1] : 0;
      pairs[p] = words ? _mm256_set1_epi32((second << 16) | first)
                       : _mm256_set1_epi16(static_cast<short>((second << 8) | first));
    }
    return count;
  }

  void Horizontal(const unsigned char* p, int16_t* out, int n, int c, const int* taps, int ksize) const {
    __m256i pairs[kMaxPairs];
    const int count = TapPairs(taps, ksize, pairs, false);
    // Flipping the top bit of an unsigned 16-bit total equals subtracting 32768 and reading it as
    // signed. A total of 51200 (0xC800) becomes 18432 (0x4800). The vertical multiply takes signed
    // words, which could not hold 51200 directly.
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    int e = 0;
    if (count <= kMaxPairs) {
      for (; e + 32 <= n; e += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = lo;
        const unsigned char* q = p + e;
        for (int k = 0; k < count; ++k, q += 2 * c) {
          const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
          // With an odd ksize there is no pixel under the missing tap, so a is reused. Its factor
          // is 0, and no bytes past the last tap are read.
          const __m256i b = 2 * k + 1 < ksize ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + c)) : a;
          // maddubs treats the taps as signed bytes and saturates each pair at 32767. A pair may
          // thus sum to at most 128: 255 * 128 = 32640 fits, 255 * 129 = 32895 does not. The
          // running total is unsigned in effect and may reach 65535.
          lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pairs[k]));
          hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pairs[k]));
        }
        // lo holds elements 0..7 and 16..23, hi 8..15 and 24..31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e),
                            _mm256_xor_si256(_mm256_permute2x128_si256(lo, hi, 0x20), bias));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e + 16),
                            _mm256_xor_si256(_mm256_permute2x128_si256(lo, hi, 0x31), bias));
      }
    }
    for (; e < n; ++e) out[e] = static_cast<int16_t>(GaussTap(p + e, c, taps, ksize) - 32768);
  }

  // Sixteen outputs from lo (elements 0..3, 8..11) and hi (4..7, 12..15) sums: packing pairs them in order.
  static __m128i Finish(__m256i lo, __m256i hi, __m256i restore) {
    // The order matters: the bias and the rounding half must be back before the shift, or the sums
    // would be negative and rounded wrongly.
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, restore), 16);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, restore), 16);
    // unpack and packs both work within 128-bit halves, so their reorderings cancel and no permute
    // is needed, unlike in PackToBytes.
    const __m256i words = _mm256_packs_epi32(lo, hi);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  }

  void Vertical(const int16_t* const* rows, unsigned char* out, int n, const int* taps, int ksize) const {
    __m256i pairs[kMaxPairs];
    const int count = TapPairs(taps, ksize, pairs, true);
    int sum = 0;
    for (int i = 0; i < ksize; ++i) sum += taps[i];
    // Each stored word is 32768 too small, so the weighted sum is short by 32768 times the sum of
    // the taps. With taps summing to 256 and a stored 18432, 18432 * 256 + 32768 * 257 = 13139968,
    // which shifts down to 200.
    const __m256i restore = _mm256_set1_epi32(32768 * (sum + 1));  // the bias back, plus rounding
    int e = 0;
    if (count <= kMaxPairs) {
      for (; e + 32 <= n; e += 32) {
        __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0;
        for (int k = 0; k < count; ++k) {
          const int16_t* ra = rows[2 * k] + e;
          // The missing partner of an odd last row is replaced by the row itself, so rows[ksize]
          // is never dereferenced.
          const int16_t* rb = 2 * k + 1 < ksize ? rows[2 * k + 1] + e : ra;
          const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra));
          const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb));
          const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + 16));
          const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + 16));
          lo0 = _mm256_add_epi32(lo0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), pairs[k]));
          hi0 = _mm256_add_epi32(hi0, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), pairs[k]));
          lo1 = _mm256_add_epi32(lo1, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), pairs[k]));
          hi1 = _mm256_add_epi32(hi1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), pairs[k]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), Finish(lo0, hi0, restore));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e + 16), Finish(lo1, hi1, restore));
      }
    }
    for (; e < n; ++e) {
      int32_t acc = 0;
      // Removes the bias per sample instead of through restore, giving the same integer before
      // rounding. With non-negative taps the sum cannot be negative, so only the upper limit is
      // tested afterwards.
      for (int i = 0; i < ksize; ++i) acc += taps[i] * (rows[i][e] + 32768);
      const int32_t v = (acc + 32768) >> 16;
      out[e] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
  }
};

}  // namespace

void img_gaussianblur_1c_float_avx(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                                   float sigma, int border, VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, 1, ksize, sigma, border, pool, GaussRowsAvx());
}
// The byte version passes two kernel sets: 32-bit rows for general taps and 16-bit rows for those
// that meet the narrow limits. Both give the same bytes, so the choice affects only speed.
void img_gaussianblur_1c_uchar_avx(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                                   int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, 1, ksize, sigma, border, pool, GaussRowsAvx(),
                    GaussNarrowRowsAvx());
}
void img_gaussianblur_3c_float_avx(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                                   float sigma, int border, VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, 3, ksize, sigma, border, pool, GaussRowsAvx());
}
void img_gaussianblur_3c_uchar_avx(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                                   int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, 3, ksize, sigma, border, pool, GaussRowsAvx(),
                    GaussNarrowRowsAvx());
}

// ---- Dilation and erosion ----

namespace {

// Blocks of 8 floats or 32 bytes; the cell's byte is tested once per block. max_ps(m, v) keeps m
// only where m > v and min_ps(m, v) only where m < v, the plain loops' rules.
template <bool kDilate>
struct MorphRowsAvx {
  // The argument order matters for NaN: when either operand is NaN these instructions return the
  // second one. A NaN in v therefore replaces m, and the next value replaces the NaN, so swapping
  // the arguments would change results.
  static __m256 Pick(__m256 m, __m256 v) { return kDilate ? _mm256_max_ps(m, v) : _mm256_min_ps(m, v); }
  static __m256i Pick(__m256i m, __m256i v) { return kDilate ? _mm256_max_epu8(m, v) : _mm256_min_epu8(m, v); }
  static __m256i Load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

  // Handles an arbitrary element mask, kw by kh with row-major cells. p is the element under the
  // top-left cell for output 0, and prow is the distance between rows in elements. Zero cells are
  // skipped, so a mask of zeros leaves the start value in the output.
  void General(const float* p, size_t prow, float* out, int n, int c, const unsigned char* element, int kw,
               int kh) const {
    const __m256 start = _mm256_set1_ps(kDilate ? MorphLimits<float>::kLowest : MorphLimits<float>::kHighest);
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m256 m0 = start, m1 = start;
      for (int j = 0; j < kh; ++j) {
        const float* row = p + prow * j + e;
        for (int i = 0; i < kw; ++i) {
          if (!element[j * kw + i]) continue;
          m0 = Pick(m0, _mm256_loadu_ps(row + i * c));
          m1 = Pick(m1, _mm256_loadu_ps(row + i * c + 8));
        }
      }
      _mm256_storeu_ps(out + e, m0);
      _mm256_storeu_ps(out + e + 8, m1);
    }
    for (; e + 8 <= n; e += 8) {
      __m256 m = start;
      for (int j = 0; j < kh; ++j)
        for (int i = 0; i < kw; ++i)
          if (element[j * kw + i]) m = Pick(m, _mm256_loadu_ps(p + prow * j + e + i * c));
      _mm256_storeu_ps(out + e, m);
    }
    MorphGeneralTail<kDilate>(p, prow, out, e, n, c, element, kw, kh);
  }
  void General(const unsigned char* p, size_t prow, unsigned char* out, int n, int c, const unsigned char* element,
               int kw, int kh) const {
    // The neutral value for each operation: the first selected cell replaces it, whatever its
    // byte.
    const __m256i start = _mm256_set1_epi8(static_cast<char>(kDilate ? 0 : 255));
    int e = 0;
    for (; e + 32 <= n; e += 32) {
      __m256i m = start;
      for (int j = 0; j < kh; ++j) {
        const unsigned char* row = p + prow * j + e;
        for (int i = 0; i < kw; ++i)
          if (element[j * kw + i]) m = Pick(m, Load(row + i * c));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), m);
    }
    MorphGeneralTail<kDilate>(p, prow, out, e, n, c, element, kw, kh);
  }
  // Row and column passes, unrolled for the common sizes 3, 5 and 7 (K 0: any size).
  template <int K>
  static void RowPassK(const unsigned char* p, unsigned char* out, int n, int c, int kw) {
    const int taps = K ? K : kw;
    int e = 0;
    for (; e + 64 <= n; e += 64) {
      __m256i m0 = Load(p + e), m1 = Load(p + e + 32);
      for (int i = 1; i < taps; ++i) {
        m0 = Pick(m0, Load(p + e + i * c));
        m1 = Pick(m1, Load(p + e + i * c + 32));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), m0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e + 32), m1);
    }
    for (; e + 32 <= n; e += 32) {
      __m256i m = Load(p + e);
      for (int i = 1; i < taps; ++i) m = Pick(m, Load(p + e + i * c));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), m);
    }
    MorphRowTail<kDilate>(p, out, e, n, c, taps);
  }
  template <int K>
  static void ColumnPassK(const unsigned char* const* rows, unsigned char* out, int n, int kh) {
    const int taps = K ? K : kh;
    // Output goes through unsigned char pointers, which may alias anything, so the compiler would
    // have to reload rows[j] after stores. A local copy of the pointers avoids that. The size 1
    // for K = 0 only keeps the array legal.
    const unsigned char* r[K ? K : 1];
    if constexpr (K > 0) {
      for (int j = 0; j < K; ++j) r[j] = rows[j];
    }
    // K is a constant, so the test vanishes at compile time; the generic size reads the caller's
    // array directly.
    auto row = [&](int j) { return K ? r[j] : rows[j]; };
    int e = 0;
    for (; e + 64 <= n; e += 64) {
      __m256i m0 = Load(row(0) + e), m1 = Load(row(0) + e + 32);
      for (int j = 1; j < taps; ++j) {
        m0 = Pick(m0, Load(row(j) + e));
        m1 = Pick(m1, Load(row(j) + e + 32));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), m0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e + 32), m1);
    }
    for (; e + 32 <= n; e += 32) {
      __m256i m = Load(row(0) + e);
      for (int j = 1; j < taps; ++j) m = Pick(m, Load(row(j) + e));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), m);
    }
    MorphColumnTail<kDilate>(rows, out, e, n, taps);
  }
  // Two output rows from kh + 1 rows: the kh - 1 rows they share are combined once.
  template <int K>
  static void ColumnPass2K(const unsigned char* const* rows, unsigned char* out0, unsigned char* out1, int n, int kh) {
    const int taps = K ? K : kh;
    const unsigned char* r[K ? K + 1 : 1];
    if constexpr (K > 0) {
      for (int j = 0; j <= K; ++j) r[j] = rows[j];
    }
    auto row = [&](int j) { return K ? r[j] : rows[j]; };
    int e = 0;
    for (; e + 64 <= n; e += 64) {
      __m256i s0 = Load(row(1) + e), s1 = Load(row(1) + e + 32);
      for (int j = 2; j < taps; ++j) {
        s0 = Pick(s0, Load(row(j) + e));
        s1 = Pick(s1, Load(row(j) + e + 32));
      }
      // The shared rows 1..kh-1 get row 0 for the upper output and row kh for the lower one.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + e), Pick(s0, Load(row(0) + e)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + e + 32), Pick(s1, Load(row(0) + e + 32)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + e), Pick(s0, Load(row(taps) + e)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + e + 32), Pick(s1, Load(row(taps) + e + 32)));
    }
    for (; e + 32 <= n; e += 32) {
      __m256i shared = Load(row(1) + e);
      for (int j = 2; j < taps; ++j) shared = Pick(shared, Load(row(j) + e));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + e), Pick(shared, Load(row(0) + e)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + e), Pick(shared, Load(row(taps) + e)));
    }
    MorphColumnTail<kDilate>(rows, out0, e, n, taps);
    // Shifting the row array by one gives the scalar tail the second window, so it needs no
    // two-row form.
    MorphColumnTail<kDilate>(rows + 1, out1, e, n, taps);
  }
  // Calls fn with std::integral_constant<int, K> for the unrolled sizes 3, 5 and 7, else K = 0.
  template <class Fn>
  static void ForUnrolledSize(int size, Fn fn) {
    if (size == 3) return fn(std::integral_constant<int, 3>());
    if (size == 5) return fn(std::integral_constant<int, 5>());
    if (size == 7) return fn(std::integral_constant<int, 7>());
    fn(std::integral_constant<int, 0>());
  }
  void ColumnPass2(const unsigned char* const* rows, unsigned char* out0, unsigned char* out1, int n, int kh) const {
    ForUnrolledSize(kh, [&](auto k) { ColumnPass2K<decltype(k)::value>(rows, out0, out1, n, kh); });
  }
  void RowPass(const unsigned char* p, unsigned char* out, int n, int c, int kw) const {
    ForUnrolledSize(kw, [&](auto k) { RowPassK<decltype(k)::value>(p, out, n, c, kw); });
  }
  void ColumnPass(const unsigned char* const* rows, unsigned char* out, int n, int kh) const {
    ForUnrolledSize(kh, [&](auto k) { ColumnPassK<decltype(k)::value>(rows, out, n, kh); });
  }
};

}  // namespace

// Defines one public function per operation, channel count and element type. The type is pasted
// into the function name, so it must be a single token, which is why uchar is an alias. The static
// site record is built once per function and carries its name as text, such as
// img_erode_3c_uchar_avx.
#define VEK_MORPH_AVX(op, dilate, cn, type, short_text)                                                         \
  void op##_##cn##c_##type##_avx(type* src, type* dst, int step, int width, int height, unsigned char* element, \
                                 int kw, int kh, int border, VEKBusinessMemPool* pool) {                        \
    static const MorphSite site{kTag, kSource, #op "_" #cn "c_" #type "_avx", short_text};                      \
    MorphRun(site, src, dst, step, width, height, cn, element, kw, kh, border, pool, MorphRowsAvx<dilate>());   \
  }

using uchar = unsigned char;
// Channel counts 1, 3 and 4 exist for both types; the second argument selects maximum or minimum.
// Byte erosion alone passes true for short_text.
VEK_MORPH_AVX(img_dilate, true, 1, float, false)
VEK_MORPH_AVX(img_dilate, true, 3, float, false)
VEK_MORPH_AVX(img_dilate, true, 4, float, false)
VEK_MORPH_AVX(img_dilate, true, 1, uchar, false)
VEK_MORPH_AVX(img_dilate, true, 3, uchar, false)
VEK_MORPH_AVX(img_dilate, true, 4, uchar, false)
VEK_MORPH_AVX(img_erode, false, 1, float, false)
VEK_MORPH_AVX(img_erode, false, 3, float, false)
VEK_MORPH_AVX(img_erode, false, 4, float, false)
VEK_MORPH_AVX(img_erode, false, 1, uchar, true)
VEK_MORPH_AVX(img_erode, false, 3, uchar, true)
VEK_MORPH_AVX(img_erode, false, 4, uchar, true)
#undef VEK_MORPH_AVX

}  // namespace vek
