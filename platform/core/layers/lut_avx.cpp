// AVX2 twins of the table layers' row kernels (compiled with -mavx2). Each does the scalar
// kernel's operations in the same order, so both give the same bytes; the last pixels of a row go
// to the scalar kernel. Helpers have internal linkage so that no AVX2 code is shared by accident.
#include <immintrin.h>

#include "lut_kernels.h"

namespace vek {
namespace core {
namespace lut {

namespace {

// The multiply and the add stay separate steps. A fused multiply-add rounds once instead of twice,
// so its last bit could differ from a scalar kernel that does the two steps.
inline __m256 Lerp(__m256 a, __m256 b, __m256 f) { return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)); }

// The operand order decides what a NaN becomes: the maximum returns its second operand when either
// is NaN, so a NaN turns into 0 here and not into an undefined table index later.
inline __m256 Clamp255(__m256 v) { return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.f)); }

// (int)(clamp(v) + 0.5), as the scalar kernels round.
inline __m256i RoundByte(__m256 v) { return _mm256_cvttps_epi32(_mm256_add_ps(Clamp255(v), _mm256_set1_ps(0.5f))); }

// Signed clamp to 0..hi. It is used with 255 for finished bytes and with 255 << kLumaBits for
// colours on their way into the table.
inline __m256i ClampQ(__m256i v, int hi) { return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(hi)); }

// Rounds a Q4 value to a byte: 4072 gives (4072 + 8) >> 4 = 255, and 4088 gives 256, which the
// clamp brings back to 255. Negative values shift to negative results and clamp to 0. The shift is
// a literal 4, so it holds only while kLumaBits is 4.
inline __m256i ByteQ4(__m256i v) { return ClampQ(_mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(8)), 4), 255); }

inline __m256i Loadu(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Eight bytes widened to 32-bit lanes.
inline __m256i Widen8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 32-bit lanes (two vectors) holding 0..255 to sixteen bytes, in order.
inline __m128i Pack16(__m256i a, __m256i b) {
  // The 256-bit pack works within 128-bit halves and leaves the quarters as a low, b low, a high,
  // b high. 0xD8 swaps the middle two, so all of a comes before b.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
  // This second pack reads its words as signed. A word such as 40000 would count as negative and
  // become 0, not 255, so callers clamp their values first.
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

inline void Store8(uint8_t* p, __m256i v) {
  const __m128i bytes = Pack16(v, v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
}

// Serves both table entries and packed pixels. Masking after the shift drops the higher bytes, so
// whatever sits in the top byte of a lane has no effect for ch 0 to 2: 0x332211 with ch 1 gives
// 0x22.
inline __m256i Channel(__m256i c, int ch) {
  return _mm256_and_si256(_mm256_srli_epi32(c, 8 * ch), _mm256_set1_epi32(255));
}

// In the index of c, bit 0 is the step along red, bit 1 along green and bit 2 along blue. Each
// lane is a whole table entry with its channels still packed, and the trilinear functions take the
// channels out one at a time.
struct Corners {
  __m256i c[8];  // 000, 100, 010, 110, 001, 101, 011, 111 (r, g, b steps)
};

// Even and odd lanes of 16 values (two vectors), each in order.
inline void SplitPairs(__m256 lo, __m256 hi, __m256* even, __m256* odd) {
  *even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xD8));
  *odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xDD)), 0xD8));
}

// The casts only relabel the bits and convert nothing, so integers pass through the float shuffles
// unchanged.
inline void SplitPairs(__m256i lo, __m256i hi, __m256i* even, __m256i* odd) {
  __m256 e, o;
  SplitPairs(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), &e, &o);
  *even = _mm256_castps_si256(e);
  *odd = _mm256_castps_si256(o);
}

// The eight corners of each pixel's cell. Neighbours along red are adjacent, so each pair comes in
// one 64-bit gather.
inline void Gather(const Cube& cube, __m256i ir, __m256i ig, __m256i ib, Corners* k) {
  const int n = cube.levels;
  const __m256i vn = _mm256_set1_epi32(n);
  // Red runs fastest in the table, then green, then blue. With 33 levels, cell (1, 2, 3) starts at
  // (3 * 33 + 2) * 33 + 1 = 3334.
  const __m256i base = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ib, vn), ig), vn), ir);
  const __m128i lo = _mm256_castsi256_si128(base), hi = _mm256_extracti128_si256(base, 1);
  const int plane = n * n;
  // Steps from the cell's base to its four red pairs: none, green, blue, and both. With 33 levels
  // they are 0, 33, 1089 and 1122. The order must match the corner order in Corners.
  const int offsets[4] = {0, n, plane, plane + n};
  for (int i = 0; i < 4; ++i) {
    const long long* q = reinterpret_cast<const long long*>(cube.rgb + offsets[i]);
    // The pointer type is 64-bit but the scale is 4, so indices count 4-byte entries and each load
    // takes an entry and its red neighbour. This needs ir to be at most levels - 2, which the
    // Coord helpers ensure; otherwise the neighbour would belong to the next row of the table.
    const __m256i a = _mm256_i32gather_epi64(q, lo, 4), b = _mm256_i32gather_epi64(q, hi, 4);
    // In each 64-bit load the lower entry lands in the even lane and its red neighbour in the odd
    // lane, so one split gives both corners for all 8 pixels in order.
    SplitPairs(a, b, &k->c[2 * i], &k->c[2 * i + 1]);
  }
}

// Splits a colour into a cell index and a position inside the cell. c must already be within
// 0..255: the conversion truncates toward zero and only the upper end is limited here.
inline void CoordF(__m256 c, __m256 scale, __m256i top, __m256i* i, __m256* f) {
  const __m256 x = _mm256_mul_ps(c, scale);
  // The top of the range has no cell of its own. With 33 levels, 255 maps to about 32; the index
  // is held at 31 and the fraction becomes about 1, which selects the upper corner without reading
  // past the table.
  const __m256i k = _mm256_min_epi32(_mm256_cvttps_epi32(x), top);
  *i = k;
  *f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(k));
}

// Clamped colours in, table colours out (the scalar TrilinearF's order of operations).
inline void TrilinearF(const Cube& cube, __m256 r, __m256 g, __m256 b, __m256 out[3]) {
  const int n = cube.levels;
  const __m256 scale = _mm256_set1_ps(static_cast<float>(n - 1) / 255.f);
  // The last cell starts at n - 2, because its upper corner is level n - 1. The table therefore
  // needs at least two levels.
  const __m256i top = _mm256_set1_epi32(n - 2);
  __m256i ir, ig, ib;
  __m256 fr, fg, fb;
  CoordF(r, scale, top, &ir, &fr);
  CoordF(g, scale, top, &ig, &fg);
  CoordF(b, scale, top, &ib, &fb);
  Corners k;
  Gather(cube, ir, ig, ib, &k);
  for (int ch = 0; ch < 3; ++ch) {
    __m256 c[8];
    for (int i = 0; i < 8; ++i) c[i] = _mm256_cvtepi32_ps(Channel(k.c[i], ch));
    // Red is interpolated first, then green, then blue. Float rounding depends on this order, so
    // changing it would change the last bits of the result.
    const __m256 v00 = Lerp(c[0], c[1], fr), v10 = Lerp(c[2], c[3], fr);
    const __m256 v01 = Lerp(c[4], c[5], fr), v11 = Lerp(c[6], c[7], fr);
    out[ch] = Lerp(Lerp(v00, v10, fg), Lerp(v01, v11, fg), fb);
  }
}

// c * mult is the table position with 16 fraction bits, of which the top 8 are kept as the weight.
// The product has to stay below 2^31, since the shifts are signed.
inline void CoordQ(__m256i c, __m256i mult, __m256i top, __m256i* i, __m256i* f) {
  const __m256i x = _mm256_mullo_epi32(c, mult);
  const __m256i k = _mm256_srai_epi32(x, 16);
  const __m256i frac = _mm256_and_si256(_mm256_srai_epi32(x, 8), _mm256_set1_epi32(255));
  // A position past the last cell becomes that cell with weight 256, which means entirely the
  // upper corner. With 33 levels, position 32.0 turns into cell 31 and weight 256; the weight
  // range is thus 0..256 inclusive, not 0..255.
  const __m256i over = _mm256_cmpgt_epi32(k, top);
  *i = _mm256_blendv_epi8(k, top, over);
  *f = _mm256_blendv_epi8(frac, _mm256_set1_epi32(256), over);
}

// a * (256 - f) + b * f, as (a << 8) + (b - a) * f.
inline __m256i LerpQ8(__m256i a, __m256i b, __m256i f) {
  // This form needs one multiplication instead of two and is exact in integers. With a = 10, b =
  // 20 and f = 128 it gives 2560 + 1280 = 3840, which is 15 * 256; f = 256 gives exactly b << 8.
  return _mm256_add_epi32(_mm256_slli_epi32(a, 8), _mm256_mullo_epi32(_mm256_sub_epi32(b, a), f));
}

// Q4 colours in, Q4 table colours out (the scalar TrilinearQ's arithmetic).
inline void TrilinearQ(const Cube& cube, __m256i r, __m256i g, __m256i b, __m256i out[3]) {
  const int n = cube.levels;
  const __m256i mult = _mm256_set1_epi32(cube.multiplier);
  const __m256i top = _mm256_set1_epi32(n - 2);
  __m256i ir, ig, ib, fr, fg, fb;
  CoordQ(r, mult, top, &ir, &fr);
  CoordQ(g, mult, top, &ig, &fg);
  CoordQ(b, mult, top, &ib, &fb);
  Corners k;
  Gather(cube, ir, ig, ib, &k);
  for (int ch = 0; ch < 3; ++ch) {
    __m256i c[8];
    for (int i = 0; i < 8; ++i) c[i] = Channel(k.c[i], ch);
    // Corners are plain bytes, so the red step yields Q8 values, at most 255 * 256 = 65280.
    const __m256i v00 = LerpQ8(c[0], c[1], fr), v10 = LerpQ8(c[2], c[3], fr);
    const __m256i v01 = LerpQ8(c[4], c[5], fr), v11 = LerpQ8(c[6], c[7], fr);
    // The green step would leave 16 fraction bits. Shifting back to Q8 makes room for the blue
    // step, which would otherwise reach 255 << 24 and overflow a signed lane.
    const __m256i w0 = _mm256_srai_epi32(LerpQ8(v00, v10, fg), 8);
    const __m256i w1 = _mm256_srai_epi32(LerpQ8(v01, v11, fg), 8);
    // The blue step gives 16 fraction bits; adding 2048 and shifting by 12 rounds that to Q4. A
    // full 255 comes out as (16711680 + 2048) >> 12 = 4080, which is 255 * 16.
    out[ch] = _mm256_srai_epi32(_mm256_add_epi32(LerpQ8(w0, w1, fb), _mm256_set1_epi32(2048)), 12);
  }
}

// The signed shift floors, so exact halves go up: with wk = 32768, d = 5 gives 3 and d = -5 gives
// -2. A wk of 65536 returns d unchanged. The product must fit in 32 bits, so at that weight d has
// to stay within the 16-bit signed range.
inline __m256i WeightQ(__m256i d, __m256i wk) {  // (d * wk + 32768) >> 16
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, wk), _mm256_set1_epi32(32768)), kLevelBits);
}

// Luma change caused by a colour change, in the same scale as its inputs. The weights carry 14
// fraction bits, and the sum is rounded once at the end, so the three products add no rounding
// errors of their own.
inline __m256i LumaQ(__m256i dr, __m256i dg, __m256i db) {
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dr, _mm256_set1_epi32(kYR)),
                                                      _mm256_mullo_epi32(dg, _mm256_set1_epi32(kYG))),
                                     _mm256_mullo_epi32(db, _mm256_set1_epi32(kYB)));
  return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(8192)), 14);
}

// The 8 chroma pairs at p: first and second byte of each pair, widened.
inline void LoadPairs(const uint8_t* p, __m256i* first, __m256i* second) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Gathers the even bytes in the low half and the odd bytes in the high half, so each half can be
  // widened by itself.
  const __m128i split = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
  *first = _mm256_cvtepu8_epi32(split);
  *second = _mm256_cvtepu8_epi32(_mm_srli_si128(split, 8));
}

// Inverse of LoadPairs. Both inputs must already be clamped to bytes, as Pack16 requires.
inline void StorePairs(uint8_t* p, __m256i first, __m256i second) {
  const __m128i bytes = Pack16(first, second);  // 8 firsts, then 8 seconds
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15)));
}

// Each of 8 block values twice, for the 16 pixels of the blocks: lower and upper 8.
inline void Spread(__m256 v, __m256* lo, __m256* hi) {
  *lo = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  *hi = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
}

inline void Spread(__m256i v, __m256i* lo, __m256i* hi) {
  *lo = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  *hi = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
}

// Eight packed 3-byte pixels from p (reads one byte past them).
inline __m256i LoadPacked(const uint8_t* p) {
  // Each lane loads 4 bytes for a 3-byte pixel, so its top byte belongs to the following pixel and
  // is ignored by Channel. The last lane covers bytes 21 to 24, one beyond the 24 bytes of the
  // eight pixels.
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(p), _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21), 1);
}

// r_at is 0 or 2, and blue takes the opposite end. Bytes are written one by one, so exactly 24 are
// touched and the next pixel stays intact. The casts do not saturate, so the values must be
// clamped before the call.
inline void StorePacked(uint8_t* p, int r_at, __m256i r, __m256i g, __m256i b) {
  alignas(32) int32_t rv[8], gv[8], bv[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(rv), r);
  _mm256_store_si256(reinterpret_cast<__m256i*>(gv), g);
  _mm256_store_si256(reinterpret_cast<__m256i*>(bv), b);
  for (int i = 0; i < 8; ++i, p += 3) {
    p[r_at] = static_cast<uint8_t>(rv[i]);
    p[1] = static_cast<uint8_t>(gv[i]);
    p[2 - r_at] = static_cast<uint8_t>(bv[i]);
  }
}

}  // namespace

// Interpolates a gain from a and an offset from b between entries x0 and x0 + 1 with weight fx,
// then writes gain * luma + offset. The result is not clamped; the Whiten kernels take such a row
// as their l input and clamp later. x0 must not decrease along the row, because the test below
// compares just the first and last index of a group.
void SmoothRowF_avx(const uint8_t* luma, int w, const float* a, const float* b, const int32_t* x0, const float* fx, float* l) {
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i j = Loadu(x0 + x);
    const __m256 f = _mm256_loadu_ps(fx + x);
    __m256 a0, a1, b0, b1;
    const int first = x0[x];
    if (x0[x + 7] - first <= 6) {  // the 8 pixels read at most 8 neighbouring entries: permute them
      // Indices relative to first serve as lane numbers: x0 of 3, 3, 4, 4, 5, 5, 6, 6 gives 0, 0,
      // 1, 1, 2, 2, 3, 3. The loads cover entries first to first + 8 of a and b however few the
      // pixels use, so that range must be readable.
      const __m256i k = _mm256_sub_epi32(j, _mm256_set1_epi32(first));
      a0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(a + first), k);
      a1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(a + first + 1), k);
      b0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(b + first), k);
      b1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(b + first + 1), k);
    } else {
      // When the indices spread further than one vector, each pixel fetches its own two entries.
      a0 = _mm256_i32gather_ps(a, j, 4);
      a1 = _mm256_i32gather_ps(a + 1, j, 4);
      b0 = _mm256_i32gather_ps(b, j, 4);
      b1 = _mm256_i32gather_ps(b + 1, j, 4);
    }
    const __m256 ga = Lerp(a0, a1, f);
    const __m256 gb = Lerp(b0, b1, f);
    const __m256 lum = _mm256_cvtepi32_ps(Widen8(luma + x));
    _mm256_storeu_ps(l + x, _mm256_add_ps(_mm256_mul_ps(ga, lum), gb));
  }
  // The per-pixel pointers advance, but a and b do not, because x0 holds absolute indices into
  // them.
  if (x < w) SmoothRowF_c(luma + x, w - x, a, b, x0 + x, fx + x, l + x);
}

// Fixed-point form of SmoothRowF_avx, with the same choice between permuting and gathering. Gains
// carry kGainBits fraction bits, offsets kOffsetBits, weights kWeightBits, and the output
// kLumaBits.
void SmoothRowQ_avx(const uint8_t* luma, int w, const int32_t* a, const int32_t* b, const int32_t* x0, const int32_t* fx,
                    int32_t* l) {
  // Rounding term for the weight shift: 2048 is half a step only while kWeightBits is 12.
  const __m256i half = _mm256_set1_epi32(2048);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i j = Loadu(x0 + x);
    const __m256i f = Loadu(fx + x);
    __m256i a0, a1, b0, b1;
    const int first = x0[x];
    if (x0[x + 7] - first <= 6) {
      const __m256i k = _mm256_sub_epi32(j, _mm256_set1_epi32(first));
      a0 = _mm256_permutevar8x32_epi32(Loadu(a + first), k);
      a1 = _mm256_permutevar8x32_epi32(Loadu(a + first + 1), k);
      b0 = _mm256_permutevar8x32_epi32(Loadu(b + first), k);
      b1 = _mm256_permutevar8x32_epi32(Loadu(b + first + 1), k);
    } else {
      a0 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(a), j, 4);
      a1 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(a + 1), j, 4);
      b0 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(b), j, 4);
      b1 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(b + 1), j, 4);
    }
    const __m256i ga = _mm256_add_epi32(
        a0, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(a1, a0), f), half), kWeightBits));
    const __m256i gb = _mm256_add_epi32(
        b0, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(b1, b0), f), half), kWeightBits));
    // Brings gain * luma down to the offset's scale before the two are added. The 32 rounds to
    // nearest as long as kGainBits - kOffsetBits is 6.
    const __m256i q8 = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ga, Widen8(luma + x)), _mm256_set1_epi32(32)),
                          kGainBits - kOffsetBits),
        gb);
    // The second reduction goes to the scale of the Whiten kernels' l input; its 8 is half a step
    // for a shift of 4.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + x),
                        _mm256_srai_epi32(_mm256_add_epi32(q8, _mm256_set1_epi32(8)), kOffsetBits - kLumaBits));
  }
  if (x < w) SmoothRowQ_c(luma + x, w - x, a, b, x0 + x, fx + x, l + x);
}

// Handles two luma rows together with the chroma row they share. Each pixel's colour is rebuilt
// from its l value and its block's chroma, looked up in the cube and moved toward the result by
// wk. The luma change goes into y0 and y1, and the mean chroma change of a 2x2 block goes back
// into uv. y0 and y1 are only written here; the lightness comes from l0 and l1.
void WhitenSemiPlanarF_avx(const float* l0, const float* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                           const Cube& cube, float wk_scalar) {
  const __m256 wk = _mm256_set1_ps(wk_scalar);
  const __m256 c128 = _mm256_set1_ps(128.f);
  // The coefficients are integers with 14 fraction bits. Dividing by 16384, a power of two, only
  // changes the exponent and adds no rounding error.
  const __m256 kRVv = _mm256_set1_ps(kRV / 16384.f), kGUv = _mm256_set1_ps(kGU / 16384.f);
  const __m256 kGVv = _mm256_set1_ps(kGV / 16384.f), kBUv = _mm256_set1_ps(kBU / 16384.f);
  const __m256 kYRv = _mm256_set1_ps(kYR / 16384.f), kYGv = _mm256_set1_ps(kYG / 16384.f);
  const __m256 kYBv = _mm256_set1_ps(kYB / 16384.f), kUBv = _mm256_set1_ps(kUB / 16384.f);
  const __m256 kVRv = _mm256_set1_ps(kVR / 16384.f);
  // Only the sign bit is set in -0, so the xor further down negates green's chroma term exactly.
  const __m256 sign = _mm256_set1_ps(-0.f);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    __m256i first, second;
    // One chroma pair covers two pixels in two bytes, so the byte offset into uv equals the pixel
    // offset x.
    LoadPairs(uv + x, &first, &second);
    const __m256 u = _mm256_cvtepi32_ps(u_at == 0 ? first : second);
    const __m256 v = _mm256_cvtepi32_ps(u_at == 0 ? second : first);
    const __m256 du = _mm256_sub_ps(u, c128), dv = _mm256_sub_ps(v, c128);
    const __m256 tr = _mm256_mul_ps(kRVv, dv);
    const __m256 tg = _mm256_xor_ps(_mm256_add_ps(_mm256_mul_ps(kGUv, du), _mm256_mul_ps(kGVv, dv)), sign);
    const __m256 tb = _mm256_mul_ps(kBUv, du);
    __m256 trp[2], tgp[2], tbp[2];
    // The chroma terms are computed once per block, then doubled sideways here and reused for both
    // rows.
    Spread(tr, &trp[0], &trp[1]);
    Spread(tg, &tgp[0], &tgp[1]);
    Spread(tb, &tbp[0], &tbp[1]);
    __m256 su[4], sv[4];  // per pixel: top lower, top upper, bottom lower, bottom upper
    const float* rows[2] = {l0 + x, l1 + x};
    uint8_t* outs[2] = {y0 + x, y1 + x};
    for (int row = 0; row < 2; ++row) {
      __m256i yb[2];
      for (int half = 0; half < 2; ++half) {
        const __m256 l = _mm256_loadu_ps(rows[row] + 8 * half);
        const __m256 r = _mm256_add_ps(l, trp[half]), g = _mm256_add_ps(l, tgp[half]), b = _mm256_add_ps(l, tbp[half]);
        __m256 t[3];
        // The clamp applies to the lookup alone. The differences below start from the unclamped
        // colour, so an excess is corrected too: r = 300 with a table value of 250 and wk = 1
        // gives a change of -50.
        TrilinearF(cube, Clamp255(r), Clamp255(g), Clamp255(b), t);
        const __m256 dr = _mm256_mul_ps(_mm256_sub_ps(t[0], r), wk);
        const __m256 dg = _mm256_mul_ps(_mm256_sub_ps(t[1], g), wk);
        const __m256 db = _mm256_mul_ps(_mm256_sub_ps(t[2], b), wk);
        const __m256 dy = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kYRv, dr), _mm256_mul_ps(kYGv, dg)), _mm256_mul_ps(kYBv, db));
        yb[half] = RoundByte(_mm256_add_ps(l, dy));
        // Chroma is a scaled colour-minus-luma difference, so its change is the blue change less
        // the luma change, and the red one for v. Results are kept per pixel until the blocks are
        // summed.
        su[2 * row + half] = _mm256_mul_ps(kUBv, _mm256_sub_ps(db, dy));
        sv[2 * row + half] = _mm256_mul_ps(kVRv, _mm256_sub_ps(dr, dy));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[row]), Pack16(yb[0], yb[1]));
    }
    // Per block: top left, top right, bottom left, bottom right, summed in that order.
    __m256 te, to, be, bo;
    // Pixels alternate between the left and right column of their blocks, so even lanes are the
    // left pixels and odd lanes the right ones, with lane i belonging to block i.
    SplitPairs(su[0], su[1], &te, &to);
    SplitPairs(su[2], su[3], &be, &bo);
    // Float addition is not associative, so the sum starts at zero and adds the four pixels one
    // after another; pairing them could change the last bit.
    const __m256 sum_u = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_setzero_ps(), te), to), be), bo);
    SplitPairs(sv[0], sv[1], &te, &to);
    SplitPairs(sv[2], sv[3], &be, &bo);
    const __m256 sum_v = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_setzero_ps(), te), to), be), bo);
    const __m256 quarter = _mm256_set1_ps(0.25f);
    // The mean change is added to the original chroma and rounded once, after the addition.
    const __m256i nu = RoundByte(_mm256_add_ps(u, _mm256_mul_ps(sum_u, quarter)));
    const __m256i nv = RoundByte(_mm256_add_ps(v, _mm256_mul_ps(sum_v, quarter)));
    StorePairs(uv + x, u_at == 0 ? nu : nv, u_at == 0 ? nv : nu);
  }
  // x is a multiple of 16 here, so the scalar kernel starts on a block boundary and no 2x2 block
  // is divided between the two.
  if (x < w) WhitenSemiPlanarF_c(l0 + x, l1 + x, y0 + x, y1 + x, uv + x, w - x, u_at, cube, wk_scalar);
}

// Fixed-point form of WhitenSemiPlanarF_avx, with the same data flow. Lightness and colours are
// Q4, and the coefficients have 14 fraction bits.
void WhitenSemiPlanarQ_avx(const int32_t* l0, const int32_t* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                           const Cube& cube, int32_t wk_scalar) {
  const __m256i wk = _mm256_set1_epi32(wk_scalar);
  const __m256i c128 = _mm256_set1_epi32(128), c512 = _mm256_set1_epi32(512);
  const int top = 255 << kLumaBits;
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    __m256i first, second;
    LoadPairs(uv + x, &first, &second);
    const __m256i u = u_at == 0 ? first : second;
    const __m256i v = u_at == 0 ? second : first;
    const __m256i du = _mm256_sub_epi32(u, c128), dv = _mm256_sub_epi32(v, c128);
    // A byte difference times a 14-bit coefficient, rounded by 512 and shifted by 10, leaves the 4
    // fraction bits that l has.
    const __m256i tr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dv, _mm256_set1_epi32(kRV)), c512), 10);
    // Green's term is negated before rounding, because halves round upward: -512 gives 0, whereas
    // rounding 512 and then negating would give -1.
    const __m256i tg = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(du, _mm256_set1_epi32(-kGU)),
                                          _mm256_mullo_epi32(dv, _mm256_set1_epi32(kGV))),
                         c512),
        10);
    const __m256i tb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(du, _mm256_set1_epi32(kBU)), c512), 10);
    __m256i trp[2], tgp[2], tbp[2];
    Spread(tr, &trp[0], &trp[1]);
    Spread(tg, &tgp[0], &tgp[1]);
    Spread(tb, &tbp[0], &tbp[1]);
    __m256i su[4], sv[4];
    const int32_t* rows[2] = {l0 + x, l1 + x};
    uint8_t* outs[2] = {y0 + x, y1 + x};
    for (int row = 0; row < 2; ++row) {
      __m256i yb[2];
      for (int half = 0; half < 2; ++half) {
        const __m256i l = Loadu(rows[row] + 8 * half);
        const __m256i r = _mm256_add_epi32(l, trp[half]), g = _mm256_add_epi32(l, tgp[half]);
        const __m256i b = _mm256_add_epi32(l, tbp[half]);
        __m256i t[3];
        TrilinearQ(cube, ClampQ(r, top), ClampQ(g, top), ClampQ(b, top), t);
        const __m256i dr = WeightQ(_mm256_sub_epi32(t[0], r), wk);
        const __m256i dg = WeightQ(_mm256_sub_epi32(t[1], g), wk);
        const __m256i db = WeightQ(_mm256_sub_epi32(t[2], b), wk);
        const __m256i dy = LumaQ(dr, dg, db);
        yb[half] = ByteQ4(_mm256_add_epi32(l, dy));
        // These products keep all 18 fraction bits, 14 from the coefficient and 4 from the colour.
        // Rounding waits until the block is summed.
        su[2 * row + half] = _mm256_mullo_epi32(_mm256_set1_epi32(kUB), _mm256_sub_epi32(db, dy));
        sv[2 * row + half] = _mm256_mullo_epi32(_mm256_set1_epi32(kVR), _mm256_sub_epi32(dr, dy));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[row]), Pack16(yb[0], yb[1]));
    }
    __m256i te, to, be, bo;
    SplitPairs(su[0], su[1], &te, &to);
    SplitPairs(su[2], su[3], &be, &bo);
    // Integer sums do not depend on order, so the four pixels can be added in pairs here, unlike
    // in the float kernel.
    const __m256i sum_u = _mm256_add_epi32(_mm256_add_epi32(te, to), _mm256_add_epi32(be, bo));
    SplitPairs(sv[0], sv[1], &te, &to);
    SplitPairs(sv[2], sv[3], &be, &bo);
    const __m256i sum_v = _mm256_add_epi32(_mm256_add_epi32(te, to), _mm256_add_epi32(be, bo));
    const __m256i round = _mm256_set1_epi32(1 << 19);
    // Averaging four pixels adds 2 bits to the 18 already present, so u is raised by 20 to match
    // and a single shift does both the division and the scaling. If u is 100 and all four terms
    // are 262144, the sum is 1 << 20 and the result is 101.
    const __m256i nu = ClampQ(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(u, 20), sum_u), round), 20), 255);
    const __m256i nv = ClampQ(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(v, 20), sum_v), round), 20), 255);
    StorePairs(uv + x, u_at == 0 ? nu : nv, u_at == 0 ? nv : nu);
  }
  if (x < w) WhitenSemiPlanarQ_c(l0 + x, l1 + x, y0 + x, y1 + x, uv + x, w - x, u_at, cube, wk_scalar);
}

// Works in place on 3-byte pixels. The difference between l and the original luma is added to all
// three channels, which shifts the lightness and keeps the channel differences; the cube
// correction then acts on that shifted colour.
void WhitenPackedF_avx(uint8_t* px, const uint8_t* luma, const float* l, int w, int r_at, const Cube& cube, float wk_scalar) {
  const __m256 wk = _mm256_set1_ps(wk_scalar);
  const int b_at = 2 - r_at;
  int x = 0;
  // Asks for 9 pixels although 8 are processed, because LoadPacked reads one byte of the next
  // pixel. With w = 17 two groups run and one pixel is left; with w = 16 one group runs and the
  // scalar kernel gets 8.
  for (; x + 9 <= w; x += 8) {
    uint8_t* p = px + 3 * x;
    const __m256i pix = LoadPacked(p);
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(l + x), _mm256_cvtepi32_ps(Widen8(luma + x)));
    const __m256 r = _mm256_add_ps(_mm256_cvtepi32_ps(Channel(pix, r_at)), d);
    const __m256 g = _mm256_add_ps(_mm256_cvtepi32_ps(Channel(pix, 1)), d);
    const __m256 b = _mm256_add_ps(_mm256_cvtepi32_ps(Channel(pix, b_at)), d);
    // With no weight the table term would be zero, so this shortcut gives the same bytes without
    // the lookup.
    if (wk_scalar == 0.f) {
      StorePacked(p, r_at, RoundByte(r), RoundByte(g), RoundByte(b));
      continue;
    }
    __m256 t[3];
    TrilinearF(cube, Clamp255(r), Clamp255(g), Clamp255(b), t);
    // As in the semi-planar kernel, the table sees clamped colours while the blend starts from the
    // unclamped ones; RoundByte limits the final value.
    StorePacked(p, r_at, RoundByte(_mm256_add_ps(r, _mm256_mul_ps(_mm256_sub_ps(t[0], r), wk))),
                RoundByte(_mm256_add_ps(g, _mm256_mul_ps(_mm256_sub_ps(t[1], g), wk))),
                RoundByte(_mm256_add_ps(b, _mm256_mul_ps(_mm256_sub_ps(t[2], b), wk))));
  }
  if (x < w) WhitenPackedF_c(px + 3 * x, luma + x, l + x, w - x, r_at, cube, wk_scalar);
}

// Fixed-point form of WhitenPackedF_avx. Pixel and luma bytes are raised by kLumaBits so they can
// be combined with l, which already has that scale.
void WhitenPackedQ_avx(uint8_t* px, const uint8_t* luma, const int32_t* l, int w, int r_at, const Cube& cube,
                       int32_t wk_scalar) {
  const __m256i wk = _mm256_set1_epi32(wk_scalar);
  const int b_at = 2 - r_at;
  const int top = 255 << kLumaBits;
  int x = 0;
  // The ninth pixel is required for the same one-byte overread of LoadPacked.
  for (; x + 9 <= w; x += 8) {
    uint8_t* p = px + 3 * x;
    const __m256i pix = LoadPacked(p);
    const __m256i d = _mm256_sub_epi32(Loadu(l + x), _mm256_slli_epi32(Widen8(luma + x), kLumaBits));
    const __m256i r = _mm256_add_epi32(_mm256_slli_epi32(Channel(pix, r_at), kLumaBits), d);
    const __m256i g = _mm256_add_epi32(_mm256_slli_epi32(Channel(pix, 1), kLumaBits), d);
    const __m256i b = _mm256_add_epi32(_mm256_slli_epi32(Channel(pix, b_at), kLumaBits), d);
    // WeightQ gives 0 for a zero weight, as 32768 >> 16 is 0, so skipping the lookup does not
    // change the result.
    if (wk_scalar == 0) {
      StorePacked(p, r_at, ByteQ4(r), ByteQ4(g), ByteQ4(b));
      continue;
    }
    __m256i t[3];
    TrilinearQ(cube, ClampQ(r, top), ClampQ(g, top), ClampQ(b, top), t);
    // Rounding happens twice, first to Q4 in the weighted difference and then to a byte, so
    // merging the two steps could change results.
    StorePacked(p, r_at, ByteQ4(_mm256_add_epi32(r, WeightQ(_mm256_sub_epi32(t[0], r), wk))),
                ByteQ4(_mm256_add_epi32(g, WeightQ(_mm256_sub_epi32(t[1], g), wk))),
                ByteQ4(_mm256_add_epi32(b, WeightQ(_mm256_sub_epi32(t[2], b), wk))));
  }
  if (x < w) WhitenPackedQ_c(px + 3 * x, luma + x, l + x, w - x, r_at, cube, wk_scalar);
}

}  // namespace lut
}  // namespace core
}  // namespace vek
