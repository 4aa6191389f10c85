// SSE4.2 kernels (compiled with -msse4.2; reached only through dispatch).
#include <nmmintrin.h>

#include <cstdint>
#include <cstring>

#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc_SSE";
constexpr char kSource[] = "vekimgproc_sse";
}  // namespace

// ---- Bilinear resize ----

namespace {

// Two unaligned 8-byte loads in one register (lo in the low half).
inline __m128i LoadTwo64(const void* lo, const void* hi) {
  // Copying through memcpy keeps the loads valid for float pointers that are only 4-byte aligned
  // and avoids reading floats through an integer pointer type.
  int64_t a, b;
  std::memcpy(&a, lo, sizeof(a));
  std::memcpy(&b, hi, sizeof(b));
  return _mm_set_epi64x(b, a);
}

}  // namespace

// Each output is S[x0] + (S[x1] - S[x0]) * wx. The column indices are absolute positions in S, so
// S itself is not advanced when a block or the tail is handed to the scalar routine.
void ResizeBilinearRowH_f32_sse(const float* S, int sw, float* R, const uint16_t* x0, const uint16_t* x1,
                                const float* wx, int dw, int c) {
  int i = 0;
  for (; i + 4 <= dw; i += 4) {
    // Only blocks whose pixels all read neighbouring columns use the paired loads.
    bool adjacent = true;
    // The sum is done in int, so an index of 65535 does not wrap to 0. A block in which some x1
    // equals x0, as at a clamped right edge, must fail here: the paired load would read S[x0 + 1]
    // instead of S[x1].
    for (int k = 0; k < 4; ++k) adjacent = adjacent && x1[i + k] == x0[i + k] + 1;
    if (!adjacent) {
      ResizeBilinearRowH_f32_c(S, sw, R + i, x0 + i, x1 + i, wx + i, 4, 1);
      continue;
    }
    __m128 p01 = _mm_castsi128_ps(LoadTwo64(S + x0[i], S + x0[i + 1]));
    __m128 p23 = _mm_castsi128_ps(LoadTwo64(S + x0[i + 2], S + x0[i + 3]));
    // Splits the pairs into left samples (even lanes) and right samples (odd lanes). With x0 = 0,
    // 0, 1, 2 the loads hold S0 S1 S0 S1 and S1 S2 S2 S3, giving a = S0 S0 S1 S2 and b = S1 S1 S2
    // S3.
    __m128 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(R + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), _mm_loadu_ps(wx + i)), a));
  }
  ResizeBilinearRowH_f32_c(S, sw, R + i, x0 + i, x1 + i, wx + i, dw - i, 1);
}

// One weight serves the whole row: wy = 0 returns R0 and larger weights move towards R1. The
// scalar routine finishes the last 0 to 3 elements from the same offset in all three rows.
void ResizeBilinearRowV_f32_sse(const float* R0, const float* R1, float* D, float wy, int n) {
  const __m128 w = _mm_set1_ps(wy);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r0 = _mm_loadu_ps(R0 + i);
    __m128 r1 = _mm_loadu_ps(R1 + i);
    _mm_storeu_ps(D + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(r1, r0), w), r0));
  }
  ResizeBilinearRowV_f32_c(R0 + i, R1 + i, D + i, wy, n - i);
}

// ---- Fast 8-bit resize ----

void ResizeFastRowV_sse(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n) {
  // The weights are cut to 16 bits for the multiply below, so b0 and b1 must lie within the
  // int16_t range.
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(b0));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(b1));
  const __m128i two = _mm_set1_epi16(2);
  // Dropping 4 bits brings the row values into 16-bit range, and the pack saturates whatever still
  // does not fit. A value of 255 * 2048 becomes 32640, just under the limit of 32767.
  auto narrow = [](const int32_t* r) {
    __m128i lo = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)), 4);
    __m128i hi = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 4)), 4);
    return _mm_packs_epi32(lo, hi);
  };
  // The shifts add up to 4 + 16 + 2 = 22 bits. If both rows hold 200 * 2048 = 409600 and both
  // weights are 1024, narrow gives 25600, each high product is 400, and (800 + 2) >> 2 is 200.
  auto blend8 = [&](int at) {
    // Each product loses its low 16 bits before the two are added, so the result can differ from
    // one computed with a single full-width sum. Changing this order changes output pixels.
    __m128i s = _mm_adds_epi16(_mm_mulhi_epi16(narrow(R0 + at), w0), _mm_mulhi_epi16(narrow(R1 + at), w1));
    return _mm_srai_epi16(_mm_adds_epi16(s, two), 2);
  };
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    // The unsigned pack clamps to 0..255, so a negative or too large blend saturates instead of
    // wrapping.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(D + x), _mm_packus_epi16(blend8(x), blend8(x + 8)));
  }
  ResizeFastRowV_c(R0 + x, R1 + x, D + x, b0, b1, n - x);
}

// ---- Box filter ----

namespace {

inline __m128i LoadI128(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreI128(void* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Inclusive prefix sums of 8 16-bit elements, separately for each of C interleaved channels.
template <int C>
inline __m128i PrefixSums8(__m128i x) {
  // Shifting by 2 * C bytes moves values by C lanes, so a channel only meets itself; each later
  // step doubles the distance. For C = 3, lane 6 first holds a1 + a2, then the 6-lane shift adds
  // a0. The conditions drop steps that would shift everything out.
  x = _mm_add_epi16(x, _mm_slli_si128(x, 2 * C));
  if constexpr (2 * C < 8) x = _mm_add_epi16(x, _mm_slli_si128(x, 4 * C));
  if constexpr (4 * C < 8) x = _mm_add_epi16(x, _mm_slli_si128(x, 8 * C));
  return x;
}

// Horizontal window totals of a padded byte row in 16-bit lanes, as differences of exclusive
// running totals per channel (modulo 2^16; every window total is below 2^16, so exact).
template <int C>
struct BoxNarrowSumsSse {
  // The rows are handled one after another and share q as scratch, so q must hold len + C entries
  // and keeps only the totals of the last row.
  void operator()(const unsigned char* const* pads, uint16_t* const* outs, int count, int16_t* /*diff*/, uint16_t* q,
                  int w, int /*c*/, int kx) const {
    for (int r = 0; r < count; ++r) Row(pads[r], outs[r], q, w, kx);
  }
  static void Row(const unsigned char* pad, uint16_t* out, uint16_t* q, int w, int kx) {
    // The padded row has kx / 2 extra pixels on each side. That makes q long enough for the
    // furthest read below, q[n - 1 + kx * C].
    const int n = w * C, len = (w + 2 * (kx / 2)) * C;
    // Lane l of the carry repeats the last total of its channel from the block before.
    alignas(16) char pattern[16];
    for (int l = 0; l < 8; ++l) {
      // The source lane is counted from the end of the previous block, so it works even when 8 is
      // not a multiple of C. For C = 3 the lanes read 5 6 7 5 6 7 5 6, and each is three, or a
      // multiple of three, elements before its target.
      const int from = 8 - C + l % C;
      pattern[2 * l] = static_cast<char>(2 * from);
      pattern[2 * l + 1] = static_cast<char>(2 * from + 1);
    }
    const __m128i carry_pattern = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    // The first C totals are zero because nothing precedes the first pixel; prev starts at zero
    // for the same reason, so the first block receives no carry.
    for (int k = 0; k < C; ++k) q[k] = 0;
    __m128i prev = _mm_setzero_si128();
    int j = 0;
    for (; j + 8 <= len; j += 8) {
      __m128i x = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pad + j)));
      x = _mm_add_epi16(PrefixSums8<C>(x), _mm_shuffle_epi8(prev, carry_pattern));
      // Storing C entries further on makes the totals exclusive: q[j] covers the elements of its
      // channel before pad[j], without pad[j] itself.
      StoreI128(q + j + C, x);
      prev = x;
    }
    for (; j < len; ++j) q[j + C] = static_cast<uint16_t>(q[j] + pad[j]);
    const int kc = kx * C;
    int e = 0;
    // The difference leaves exactly kx elements of one channel. With C = 1, kx = 3 and pad 1 2 3
    // 4, q is 0 1 3 6 10 and out starts 6, 9. Wrapping cancels: 65500 plus a window of 300 is
    // stored as 264, and 264 - 65500 is again 300 in 16 bits.
    for (; e + 8 <= n; e += 8) StoreI128(out + e, _mm_sub_epi16(LoadI128(q + e + kc), LoadI128(q + e)));
    for (; e < n; ++e) out[e] = static_cast<uint16_t>(q[e + kc] - q[e]);
  }
};

// Vertical step of the byte path on 32-bit or 16-bit horizontal rows: blocks of 8 rounded half to
// even and saturated, the rest of the row by the scalar rule.
struct BoxByteVerticalSse {
  static void Load8(const int32_t* p, __m128i* a, __m128i* b) {
    *a = LoadI128(p);
    *b = LoadI128(p + 4);
  }
  // Zero extension matters here: a horizontal total above 32767 would turn negative if it were
  // widened as a signed value.
  static void Load8(const uint16_t* p, __m128i* a, __m128i* b) {
    const __m128i v = LoadI128(p);
    *a = _mm_cvtepu16_epi32(v);
    *b = _mm_cvtepu16_epi32(_mm_srli_si128(v, 8));
  }
  // On entry acc holds the column totals without the row in add. Adding it completes the window,
  // which is scaled for out, and subtracting sub leaves acc ready for the next call. Rows must
  // therefore be passed in order, each one once.
  template <class Row>
  void operator()(int32_t* acc, const Row* add, const Row* sub, unsigned char* out, int n,
                  const BoxScale& scale) const {
    const __m128 recip = _mm_set1_ps(scale.recip);
    const __m128i half = _mm_set1_epi32(scale.half);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
      __m128i a0, a1, b0, b1;
      Load8(add + j, &a0, &a1);
      Load8(sub + j, &b0, &b1);
      const __m128i s0 = _mm_add_epi32(LoadI128(acc + j), a0);
      const __m128i s1 = _mm_add_epi32(LoadI128(acc + j + 4), a1);
      // The leaving row is removed from the stored total only; s0 and s1 still include it and are
      // what the output is computed from.
      StoreI128(acc + j, _mm_sub_epi32(s0, b0));
      StoreI128(acc + j + 4, _mm_sub_epi32(s1, b1));
      // The bias is added while the total is still an integer, so that step is exact. The
      // conversion back rounds by the current SSE rounding mode, which is half to even by default.
      const __m128i q0 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(s0, half)), recip));
      const __m128i q1 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(s1, half)), recip));
      // Two saturating packs clamp the result: 300 passes the signed 16-bit step unchanged and
      // becomes 255 in the unsigned byte step.
      const __m128i words = _mm_packs_epi32(q0, q1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(words, words));
    }
    BoxVerticalTail(acc, add, sub, out, j, n, scale);
  }
};

}  // namespace

void img_boxfilter_float_sse(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                             int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  // Two channels are refused here, although the byte version accepts them. A refused call logs an
  // error and leaves dst untouched.
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  // The lambda is the vertical step, with the same contract as the byte path: add the entering
  // row, output, then remove the leaving row. It only multiplies by recip, with no bias, rounding
  // or clamping.
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, false,
                       [](float* acc, const float* add, const float* sub, float* out, int n, const BoxScale& scale) {
                         const __m128 recip = _mm_set1_ps(scale.recip);
                         int j = 0;
                         for (; j + 4 <= n; j += 4) {
                           const __m128 s = _mm_add_ps(_mm_loadu_ps(acc + j), _mm_loadu_ps(add + j));
                           // The order (acc + add) - sub is part of the result, since float
                           // addition is not associative and its rounding errors carry on into
                           // later rows through acc.
                           _mm_storeu_ps(acc + j, _mm_sub_ps(s, _mm_loadu_ps(sub + j)));
                           _mm_storeu_ps(out + j, _mm_mul_ps(s, recip));
                         }
                         BoxVerticalTail(acc, add, sub, out, j, n, scale);
                       });
}

void img_boxfilter_uchar_sse(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w,
                             int h, int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                             VEKBusinessMemPool* pool) {
  if (c < 1 || c > 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  // The horizontal step is passed as a template because its channel count is a compile-time
  // parameter, while the vertical step is one type that takes rows of either width.
  BoxBytesSimd<BoxNarrowSumsSse, BoxByteVerticalSse>(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border,
                                                     pool);
}

// ---- Guided filters ----

void MulAddFloat_sse(const float* add, const float* a, const float* b, float* dst, int w, int h, int c) {
  // Widening w first makes the whole product size_t, so large images do not overflow int. Each
  // block is loaded before it is stored, so dst may be the same buffer as an input.
  const size_t n = static_cast<size_t>(w) * h * c;
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)), _mm_loadu_ps(add + i)));
  for (; i < n; ++i) dst[i] = a[i] * b[i] + add[i];
}

// Computes a - b * m for each element; the product is what gets subtracted, so a and b cannot be
// swapped.
void SubMulFloat_sse(const float* a, const float* b, const float* m, float* dst, int w, int h, int c) {
  const size_t n = static_cast<size_t>(w) * h * c;
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_sub_ps(_mm_loadu_ps(a + i), _mm_mul_ps(_mm_loadu_ps(b + i), _mm_loadu_ps(m + i))));
  for (; i < n; ++i) dst[i] = a[i] - b[i] * m[i];
}

// ---- Gaussian blur ----

namespace {

// Vectors of 4 consecutive elements (four at a time where the row allows), each lane summing its
// taps in order with separate multiply and add, as the plain loops do.
struct GaussRowsSse {
  // row(i) is the first element that tap i multiplies.
  template <int kBlocks, class Row>
  static void Blocks(Row row, float* out, const float* taps, int ksize) {
    // One accumulator per vector, all fed by the same tap before the next tap starts. The taps are
    // added from first to last, because another order could change the last bits and make results
    // differ between the vector part and the tail.
    __m128 a[kBlocks];
    for (int b = 0; b < kBlocks; ++b) a[b] = _mm_setzero_ps();
    for (int i = 0; i < ksize; ++i) {
      const __m128 w = _mm_set1_ps(taps[i]);
      const float* q = row(i);
      for (int b = 0; b < kBlocks; ++b) a[b] = _mm_add_ps(a[b], _mm_mul_ps(w, _mm_loadu_ps(q + 4 * b)));
    }
    for (int b = 0; b < kBlocks; ++b) _mm_storeu_ps(out + 4 * b, a[b]);
  }
  // p is the element under the first tap, not the centre, so n + (ksize - 1) * c elements must be
  // readable. A row of 23 elements takes one pass of 16, one of 4 and 3 single elements.
  void Horizontal(const float* p, float* out, int n, int c, const float* taps, int ksize) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) Blocks<4>([&](int i) { return p + e + i * c; }, out + e, taps, ksize);
    for (; e + 4 <= n; e += 4) Blocks<1>([&](int i) { return p + e + i * c; }, out + e, taps, ksize);
    for (; e < n; ++e) out[e] = GaussTap(p + e, c, taps, ksize);
  }
  // Tap i reads rows[i], so the table needs ksize row pointers in top to bottom order; the element
  // offset e is the same in all of them.
  void Vertical(const float* const* rows, float* out, int n, const float* taps, int ksize) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) Blocks<4>([&](int i) { return rows[i] + e; }, out + e, taps, ksize);
    for (; e + 4 <= n; e += 4) Blocks<1>([&](int i) { return rows[i] + e; }, out + e, taps, ksize);
    for (; e < n; ++e) out[e] = GaussColumn(rows, e, taps, ksize);
  }
};

}  // namespace

void img_gaussianblur_1c_float_sse(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                                   float sigma, int border, VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, 1, ksize, sigma, border, pool, GaussRowsSse());
}

// ---- Dilation and erosion ----

namespace {

// 16 bytes at a time; the cell's byte is tested once per block.
struct DilateRowsSse {
  // p is the first element of the window's top row, and element is a kh by kw table stored row by
  // row, in which any nonzero byte includes its cell.
  void General(const unsigned char* p, size_t prow, unsigned char* out, int n, int c, const unsigned char* element,
               int kw, int kh) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      // Zero is neutral for an unsigned maximum, so a window with no included cell produces 0.
      __m128i m = _mm_setzero_si128();
      for (int j = 0; j < kh; ++j) {
        const unsigned char* row = p + prow * j + e;
        for (int i = 0; i < kw; ++i)
          if (element[j * kw + i]) m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i * c)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), m);
    }
    MorphGeneralTail<true>(p, prow, out, e, n, c, element, kw, kh);
  }
  // Maximum over kw neighbours of the same channel, c bytes apart. It starts from the first
  // neighbour, so kw must be at least 1. Followed by ColumnPass, it gives the maximum of a full kw
  // by kh rectangle without visiting each cell.
  void RowPass(const unsigned char* p, unsigned char* out, int n, int c, int kw) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e));
      for (int i = 1; i < kw; ++i)
        m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e + i * c)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), m);
    }
    MorphRowTail<true>(p, out, e, n, c, kw);
  }
  void ColumnPass(const unsigned char* const* rows, unsigned char* out, int n, int kh) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + e));
      for (int j = 1; j < kh; ++j) m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + e)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), m);
    }
    MorphColumnTail<true>(rows, out, e, n, kh);
  }
  // Produces two output rows whose windows are one row apart, so rows must hold kh + 1 pointers:
  // out0 uses the first kh and out1 the last kh.
  void ColumnPass2(const unsigned char* const* rows, unsigned char* out0, unsigned char* out1, int n, int kh) const {
    ColumnPass(rows, out0, n, kh);
    ColumnPass(rows + 1, out1, n, kh);
  }
};

}  // namespace

void img_dilate_1c_uchar_sse(unsigned char* src, unsigned char* dst, int step, int width, int height,
                             unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool) {
  static const MorphSite site{kTag, kSource, "img_dilate_1c_uchar_sse", false};
  MorphRun(site, src, dst, step, width, height, 1, element, kw, kh, border, pool, DilateRowsSse());
}

// ---- Network input preparation ----

void SubstractMeanNormalize_sse(float* data, int w, int h, int c, const float* mean, const float* scale) {
  // The data is planar: channel k fills one unbroken run of w * h floats starting at k * plane,
  // and is changed in place.
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    // The 0 and 1 used for a null array only fill the register; the tests in the loop skip that
    // operation entirely.
    const __m128 m = _mm_set1_ps(mean ? mean[k] : 0.0f);
    const __m128 s = _mm_set1_ps(scale ? scale[k] : 1.0f);
    size_t i = 0;
    for (; i + 4 <= plane; i += 4) {
      __m128 v = _mm_loadu_ps(p + i);
      // The mean comes off before scaling, so 128 with mean 104 and scale 0.5 becomes 12.
      if (mean) v = _mm_sub_ps(v, m);
      if (scale) v = _mm_mul_ps(v, s);
      _mm_storeu_ps(p + i, v);
    }
    // The leftover floats are passed as an image one row high with one channel, so the arrays are
    // shifted to make entry k the first one. A null array stays null and is not offset.
    SubstractMeanNormalize_c(p + i, static_cast<int>(plane - i), 1, 1, mean ? mean + k : nullptr,
                             scale ? scale + k : nullptr);
  }
}

// ---- Blending and mask arithmetic ----

void MulFloat_sse(float* a, float* b, float* out, int w, int h, int c) {
  // The count is an int, so w * h * c must fit in one.
  const int n = w * h * c;
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) out[i] = a[i] * b[i];
}

// Maps values below low to 0, values above high to 1 and those between along a straight line. With
// low 0.25 and high 0.75, an input of 0.5 gives 0.25 * 2 = 0.5.
void AlphaMap_sse(float* src, float* dst, int w, int h, float low, float high) {
  const int n = w * h;
  const __m128 vlow = _mm_set1_ps(low), vhigh = _mm_set1_ps(high);
  const __m128 rcp = _mm_set1_ps(1.0f / (high - low));
  const __m128 one = _mm_set1_ps(1.0f);
  // When the limits are equal, rcp is infinite and the ramp useless, so this mask replaces every
  // lane with 1. Together with the test against low, the map becomes a plain threshold.
  const __m128 flat = high == low ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(src + i);
    __m128 r = _mm_mul_ps(_mm_sub_ps(v, vlow), rcp);
    r = _mm_blendv_ps(r, one, _mm_or_ps(_mm_cmpgt_ps(v, vhigh), flat));
    // This has to come after the blend: with equal limits the blend has also put 1 into lanes
    // below low, and they are cleared only here.
    r = _mm_andnot_ps(_mm_cmplt_ps(v, vlow), r);
    _mm_storeu_ps(dst + i, r);
  }
  AlphaMapRange_c(src, dst, i, n, low, high);
}

namespace {

inline __m128 Bytes4ToPs(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v)); }

// Alpha 1 gives fg and alpha 0 gives bg. Alpha is not clamped, so values outside 0..1 can produce
// results beyond the byte range.
inline __m128 BlendPs(__m128 fg, __m128 bg, __m128 a) {
  return _mm_add_ps(_mm_mul_ps(bg, _mm_sub_ps(_mm_set1_ps(1.0f), a)), _mm_mul_ps(fg, a));
}

// floor(v + 0.5) for v >= 0, exactly as the plain loop rounds: floor(v) plus one when the
// fraction, which is exact in single precision, reaches one half.
inline __m128i RoundHalfUp(__m128 v) {
  // Testing the fraction avoids adding 0.5 to v itself, where rounding could lift 0.49999997 to 1.
  // Here it stays 0, while 2.5 becomes 3.
  const __m128 f = _mm_floor_ps(v);
  const __m128 up = _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(v, f), _mm_set1_ps(0.5f)), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(f, up));
}

// Eight packed 3-byte pixels (24 bytes) blended with the plain loop's rounding.
inline void BlendPacked8Exact(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, const float* alpha) {
  // The 24 bytes are processed as six groups of four, so the alphas are spread to pixels 0 0 0 1,
  // 1 1 2 2 and 2 3 3 3, then the same pattern for pixels 4 to 7.
  const __m128 alo = _mm_loadu_ps(alpha), ahi = _mm_loadu_ps(alpha + 4);
  // Byte j of the 24 belongs to pixel j / 3.
  const __m128 a[6] = {_mm_shuffle_ps(alo, alo, _MM_SHUFFLE(1, 0, 0, 0)), _mm_shuffle_ps(alo, alo, _MM_SHUFFLE(2, 2, 1, 1)),
                       _mm_shuffle_ps(alo, alo, _MM_SHUFFLE(3, 3, 3, 2)), _mm_shuffle_ps(ahi, ahi, _MM_SHUFFLE(1, 0, 0, 0)),
                       _mm_shuffle_ps(ahi, ahi, _MM_SHUFFLE(2, 2, 1, 1)), _mm_shuffle_ps(ahi, ahi, _MM_SHUFFLE(3, 3, 3, 2))};
  __m128i out[6];
  // Here c counts 8-byte pieces, not colour channels. Each piece fills two groups, and the third
  // ends exactly at byte 24, so nothing past the eight pixels is read.
  for (int c = 0; c < 3; ++c) {
    const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fg + 8 * c));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bg + 8 * c));
    out[2 * c] = RoundHalfUp(BlendPs(Bytes4ToPs(f), Bytes4ToPs(b), a[2 * c]));
    out[2 * c + 1] = RoundHalfUp(BlendPs(Bytes4ToPs(_mm_srli_si128(f, 4)), Bytes4ToPs(_mm_srli_si128(b, 4)), a[2 * c + 1]));
  }
  const __m128i lo = _mm_packus_epi16(_mm_packus_epi32(out[0], out[1]), _mm_packus_epi32(out[2], out[3]));
  const __m128i hi = _mm_packus_epi32(out[4], out[5]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
  // Only 8 bytes are stored for the last piece; a full 16-byte store would overwrite the pixels
  // that follow.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_packus_epi16(hi, hi));
}

// Eight bytes blended with the per-byte alphas a_lo (bytes 0-3) and a_hi (bytes 4-7), rounded
// half to even.
inline void Blend8Bytes(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, __m128 a_lo, __m128 a_hi) {
  const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fg));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bg));
  // This rounding differs from RoundHalfUp on ties: 2.5 becomes 2 here and 3 there, so the two
  // helpers are not interchangeable.
  const __m128i lo = _mm_cvtps_epi32(BlendPs(Bytes4ToPs(f), Bytes4ToPs(b), a_lo));
  const __m128i hi = _mm_cvtps_epi32(BlendPs(Bytes4ToPs(_mm_srli_si128(f, 4)), Bytes4ToPs(_mm_srli_si128(b, 4)), a_hi));
  const __m128i words = _mm_packus_epi32(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

}  // namespace

void AlphaBlending_sse(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                       float* alpha) {
  const int n = w * h;
  // Channel order does not matter, because all three bytes of a pixel share one alpha. The scalar
  // call receives unshifted pointers and the pixel range i to n.
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    int i = 0;
    for (; i + 8 <= n; i += 8) BlendPacked8Exact(fg + 3 * i, bg + 3 * i, dst + 3 * i, alpha + i);
    BlendPixels_c(fg, bg, dst, alpha, i, n, 3);
  } else if (fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12) {
    int i = 0;
    // The first n bytes are the luma plane, with one alpha for each byte.
    for (; i + 8 <= n; i += 8) Blend8Bytes(fg + i, bg + i, dst + i, _mm_loadu_ps(alpha + i), _mm_loadu_ps(alpha + i + 4));
    BlendPixels_c(fg, bg, dst, alpha, i, n, 1);
    const int pairs = w / 2;
    for (int r = 0; r < h / 2; ++r) {
      // Chroma rows follow the luma plane, w bytes apart, one for every two image rows. Both bytes
      // of a pair get the same alpha, so NV12 and NV21 need no separate handling.
      const int row = n + r * w;
      // Chroma row r uses the alphas of image row 2r, and only its even columns. Each pair thus
      // takes the alpha of the top left pixel of its 2 by 2 block, not an average.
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
    // Any other format is only logged, and dst keeps its previous contents.
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

}  // namespace vek
