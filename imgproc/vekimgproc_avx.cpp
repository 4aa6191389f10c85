// AVX2 kernels of the per-format and per-channel kernels (compiled with -mavx2); the filters are in
// vekimgproc_filters_avx.cpp.
#include <immintrin.h>

#include <cstring>

#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kSource[] = "vekimgproc_avx";
}  // namespace

// ---- Colour conversion ----

// Helpers of the colour kernels (the byte-reorder kernels below use some of them).
namespace colour_avx {

// Two 16-bit lanes (lo, hi) in every 32-bit lane.
inline __m256i Pair16(int lo, int hi) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

struct alignas(32) ByteMask {
  int8_t b[32];
};

inline __m256i LoadMask(const ByteMask& m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.b)); }

// Byte shuffles act within each 16-byte lane; every mask below is the same in both lanes.
constexpr ByteMask LaneMask(const int8_t (&lane)[16]) {
  ByteMask m{};
  for (int i = 0; i < 16; ++i) m.b[i] = m.b[i + 16] = lane[i];
  return m;
}

// Three planes of 16 bytes per lane to 48 interleaved bytes: output block `part` (bytes 16·part
// to 16·part + 15) takes byte j/3 of plane j % 3 at byte j.
constexpr ByteMask InterleaveMask(int part, int plane) {
  int8_t lane[16] = {};
  for (int i = 0; i < 16; ++i) {
    const int j = 16 * part + i;
    lane[i] = static_cast<int8_t>(j % 3 == plane ? j / 3 : -128);
  }
  return LaneMask(lane);
}

// Four packed 3-byte pixels per lane to 16-bit lanes (channel a, channel b) per pixel; b < 0
// leaves the second lane zero.
constexpr ByteMask WidenMask(int a, int b) {
  int8_t lane[16] = {};
  for (int i = 0; i < 4; ++i) {
    lane[4 * i] = static_cast<int8_t>(3 * i + a);
    lane[4 * i + 1] = -128;
    lane[4 * i + 2] = static_cast<int8_t>(b < 0 ? -128 : 3 * i + b);
    lane[4 * i + 3] = -128;
  }
  return LaneMask(lane);
}

// Copies one 16-bit lane of every 32-bit lane into both of its halves.
constexpr ByteMask DuplicateMask(int half) {
  int8_t lane[16] = {};
  for (int i = 0; i < 16; ++i) lane[i] = static_cast<int8_t>((i & ~3) + 2 * half + (i & 1));
  return LaneMask(lane);
}

constexpr ByteMask kInterleave[3][3] = {
    {InterleaveMask(0, 0), InterleaveMask(0, 1), InterleaveMask(0, 2)},
    {InterleaveMask(1, 0), InterleaveMask(1, 1), InterleaveMask(1, 2)},
    {InterleaveMask(2, 0), InterleaveMask(2, 1), InterleaveMask(2, 2)},
};
constexpr ByteMask kDuplicateLow = DuplicateMask(0);
constexpr ByteMask kDuplicateHigh = DuplicateMask(1);

// Eight packed 3-byte pixels: pixels 0-3 in lane 0, pixels 4-7 in lane 1. Reads 4 bytes past them.
inline __m256i LoadPixels8(const unsigned char* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Writes 32 pixels of three planes (lane 0 pixels 0-15, lane 1 pixels 16-31) as 96 bytes.
inline void StoreInterleaved3(unsigned char* dst, __m256i p0, __m256i p1, __m256i p2) {
  __m256i out[3];
  for (int part = 0; part < 3; ++part) {
    out[part] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p0, LoadMask(kInterleave[part][0])),
                                                _mm256_shuffle_epi8(p1, LoadMask(kInterleave[part][1]))),
                                _mm256_shuffle_epi8(p2, LoadMask(kInterleave[part][2])));
  }
  for (int part = 0; part < 3; ++part) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * part), _mm256_castsi256_si128(out[part]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48 + 16 * part), _mm256_extracti128_si256(out[part], 1));
  }
}

// Four vectors of eight 32-bit values (each vector as LoadPixels8 lays its pixels out) to 32
// bytes in pixel order, saturated to 0..255.
inline __m256i PackPixels32(const __m256i v[4]) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The 32-bit lanes of the even pixels of two such vectors: lane 0 holds pixels 0, 2, 8, 10 and
// lane 1 pixels 4, 6, 12, 14 of the sixteen.
inline __m256i EvenPixels(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The formulas of FullRangeYuv and VideoRangeYuv on vectors, exact to the bit. Pixels come as
// 16-bit lane pairs: rg = (R, G) and b1 = (B, 1) per 32-bit lane.
struct FullRangeAvx {
  using Scalar = FullRangeYuv;
  static __m256i Luma(__m256i rg, __m256i b1) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rg, Pair16(4899, 9617)), _mm256_madd_epi16(b1, Pair16(1868, 8192))), 14);
  }
  // The (U, V) pair (V first with kVU) of each pixel as two 16-bit lanes, not yet clamped. The
  // rounding multiply by 2c gives (d·2c + 2^14) >> 15, which is (d·c + 8192) >> 14.
  template <bool kVU>
  static __m256i Chroma(__m256i rg, __m256i b1, __m256i y) {
    const __m256i u = _mm256_mulhrs_epi16(_mm256_sub_epi32(b1, y), Pair16(2 * 9241, 0));
    const __m256i v = _mm256_mulhrs_epi16(_mm256_sub_epi32(rg, y), Pair16(2 * 11682, 0));
    const __m256i pair =
        kVU ? _mm256_or_si256(v, _mm256_slli_epi32(u, 16)) : _mm256_or_si256(u, _mm256_slli_epi32(v, 16));
    return _mm256_add_epi16(pair, _mm256_set1_epi16(128));
  }
  // Chroma terms per block from the stored pairs (first, second) as 16-bit lanes, each copied to
  // the two pixels of its block: t[0] red, t[1] green, t[2] blue.
  template <bool kVU>
  static void Terms(__m256i pairs, __m256i t[3]) {
    const __m256i c = _mm256_sub_epi16(pairs, _mm256_set1_epi16(128));
    const __m256i br = _mm256_mulhrs_epi16(_mm256_slli_epi16(c, 1), kVU ? Pair16(22987, 29049) : Pair16(29049, 22987));
    const __m256i g =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(c, kVU ? Pair16(-11698, -5636) : Pair16(-5636, -11698)),
                                           _mm256_set1_epi32(8192)),
                          14);
    t[0] = _mm256_shuffle_epi8(br, LoadMask(kVU ? kDuplicateLow : kDuplicateHigh));
    t[1] = _mm256_shuffle_epi8(g, LoadMask(kDuplicateLow));
    t[2] = _mm256_shuffle_epi8(br, LoadMask(kVU ? kDuplicateHigh : kDuplicateLow));
  }
  static __m256i Expand(__m256i y) { return y; }
  static __m256i Pixel(__m256i y, __m256i term) { return _mm256_adds_epi16(y, term); }
};

struct VideoRangeAvx {
  using Scalar = VideoRangeYuv;
  static __m256i Luma(__m256i rg, __m256i b1) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rg, Pair16(33, 65)), _mm256_madd_epi16(b1, Pair16(13, 2112))), 7);
  }
  template <bool kVU>
  static __m256i Chroma(__m256i rg, __m256i b1, __m256i /*y*/) {
    const __m256i u = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rg, Pair16(-19, -37)), _mm256_madd_epi16(b1, Pair16(56, 16448))), 7);
    const __m256i v = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rg, Pair16(56, -47)), _mm256_madd_epi16(b1, Pair16(-9, 16448))), 7);
    return kVU ? _mm256_or_si256(v, _mm256_slli_epi32(u, 16)) : _mm256_or_si256(u, _mm256_slli_epi32(v, 16));
  }
  // On centred chroma c = value − 128 the terms are 102·cv + 32, −25·cu − 52·cv + 32 and
  // 129·cu + 32, all within 16 bits.
  template <bool kVU>
  static void Terms(__m256i pairs, __m256i t[3]) {
    const __m256i c = _mm256_sub_epi16(pairs, _mm256_set1_epi16(128));
    const __m256i br =
        _mm256_add_epi16(_mm256_mullo_epi16(c, kVU ? Pair16(102, 129) : Pair16(129, 102)), _mm256_set1_epi16(32));
    const __m256i g =
        _mm256_add_epi32(_mm256_madd_epi16(c, kVU ? Pair16(-52, -25) : Pair16(-25, -52)), _mm256_set1_epi32(32));
    t[0] = _mm256_shuffle_epi8(br, LoadMask(kVU ? kDuplicateLow : kDuplicateHigh));
    t[1] = _mm256_shuffle_epi8(g, LoadMask(kDuplicateLow));
    t[2] = _mm256_shuffle_epi8(br, LoadMask(kVU ? kDuplicateHigh : kDuplicateLow));
  }
  static __m256i Expand(__m256i y) {
    return _mm256_mullo_epi16(_mm256_subs_epu16(y, _mm256_set1_epi16(16)), _mm256_set1_epi16(74));
  }
  // A sum above 32767 saturates, which still shifts to a value that clamps to 255.
  static __m256i Pixel(__m256i y, __m256i term) { return _mm256_srai_epi16(_mm256_adds_epi16(y, term), 6); }
};

// 32 pixels of a row pair, packed 3-byte pixels to the semi-planar layout. Inlined into the row
// loop, so that the masks and constants stay in registers.
template <class Math, int kR, int kB, bool kVU>
inline __attribute__((always_inline)) void PackedToSemiPlanarStep32(const unsigned char* top,
                                                                    const unsigned char* bottom, unsigned char* y_top,
                                                                    unsigned char* y_bottom, unsigned char* uv) {
  static constexpr ByteMask kRedGreen = WidenMask(kR, 1);
  static constexpr ByteMask kBlue = WidenMask(kB, -1);
  const __m256i one_high = _mm256_set1_epi32(0x10000);
  __m256i rg[4], b1[4], luma[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i px = LoadPixels8(top + 24 * k);
    rg[k] = _mm256_shuffle_epi8(px, LoadMask(kRedGreen));
    b1[k] = _mm256_or_si256(_mm256_shuffle_epi8(px, LoadMask(kBlue)), one_high);
    luma[k] = Math::Luma(rg[k], b1[k]);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top), PackPixels32(luma));
  // Chroma of the 16 blocks from their top-left pixels, the even pixels of the top row.
  __m256i chroma[2];
  for (int j = 0; j < 2; ++j) {
    chroma[j] = Math::template Chroma<kVU>(EvenPixels(rg[2 * j], rg[2 * j + 1]), EvenPixels(b1[2 * j], b1[2 * j + 1]),
                                           EvenPixels(luma[2 * j], luma[2 * j + 1]));
  }
  const __m256i pairs = _mm256_packus_epi16(chroma[0], chroma[1]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv),
                      _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  for (int k = 0; k < 4; ++k) {
    const __m256i px = LoadPixels8(bottom + 24 * k);
    luma[k] = Math::Luma(_mm256_shuffle_epi8(px, LoadMask(kRedGreen)),
                         _mm256_or_si256(_mm256_shuffle_epi8(px, LoadMask(kBlue)), one_high));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom), PackPixels32(luma));
}

template <class Math, int kR, int kB, bool kVU>
bool PackedToSemiPlanarAvx(const unsigned char* src, unsigned char* dst, int w, int h) {
  if (!SemiPlanarSizeAccepted(w, h, kSource)) return false;
  const size_t src_step = static_cast<size_t>(w) * 3;
  unsigned char* uv = dst + static_cast<size_t>(w) * h;
  for (int y = 0; y < h; y += 2) {
    const unsigned char* top = src + y * src_step;
    const unsigned char* bottom = top + src_step;
    unsigned char* y_top = dst + static_cast<size_t>(y) * w;
    unsigned char* y_bottom = y_top + w;
    unsigned char* uv_row = uv + static_cast<size_t>(y / 2) * w;
    // A step reads 4 bytes past its pixels, which on the frame's last row lie outside it.
    const int simd_end = (y + 2 < h ? w : w - 2) / 32 * 32;
    for (int x = 0; x < simd_end; x += 32) {
      PackedToSemiPlanarStep32<Math, kR, kB, kVU>(top + 3 * x, bottom + 3 * x, y_top + x, y_bottom + x, uv_row + x);
    }
    PackedToSemiPlanarRows<typename Math::Scalar, kR, kB, 3, kVU>(top, bottom, y_top, y_bottom, uv_row, simd_end, w);
  }
  return true;
}

// One row of 32 pixels from its lumas and the per-pixel chroma terms (t_lo for pixels 0-7 and
// 16-23, t_hi for 8-15 and 24-31, the order the byte unpacks leave them in).
template <class Math, int kR>
inline __attribute__((always_inline)) void SemiPlanarRow32(const unsigned char* luma, const __m256i t_lo[3],
                                                           const __m256i t_hi[3], unsigned char* dst) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
  const __m256i y_lo = Math::Expand(_mm256_unpacklo_epi8(y, zero));
  const __m256i y_hi = Math::Expand(_mm256_unpackhi_epi8(y, zero));
  __m256i rgb[3];
  for (int k = 0; k < 3; ++k) rgb[k] = _mm256_packus_epi16(Math::Pixel(y_lo, t_lo[k]), Math::Pixel(y_hi, t_hi[k]));
  if (kR == 0) {
    StoreInterleaved3(dst, rgb[0], rgb[1], rgb[2]);
  } else {
    StoreInterleaved3(dst, rgb[2], rgb[1], rgb[0]);
  }
}

template <class Math, int kR, int kB, bool kVU>
bool SemiPlanarToPackedAvx(const unsigned char* src, unsigned char* dst, int w, int h) {
  if (!SemiPlanarSizeAccepted(w, h, kSource)) return false;
  const __m256i zero = _mm256_setzero_si256();
  const size_t dst_step = static_cast<size_t>(w) * 3;
  const unsigned char* uv = src + static_cast<size_t>(w) * h;
  for (int y = 0; y < h; y += 2) {
    const unsigned char* y_top = src + static_cast<size_t>(y) * w;
    const unsigned char* uv_row = uv + static_cast<size_t>(y / 2) * w;
    unsigned char* top = dst + y * dst_step;
    const int simd_end = w / 32 * 32;
    for (int x = 0; x < simd_end; x += 32) {
      const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv_row + x));
      __m256i t_lo[3], t_hi[3];
      Math::template Terms<kVU>(_mm256_unpacklo_epi8(pairs, zero), t_lo);
      Math::template Terms<kVU>(_mm256_unpackhi_epi8(pairs, zero), t_hi);
      SemiPlanarRow32<Math, kR>(y_top + x, t_lo, t_hi, top + 3 * x);
      SemiPlanarRow32<Math, kR>(y_top + w + x, t_lo, t_hi, top + dst_step + 3 * x);
    }
    SemiPlanarToPackedRows<typename Math::Scalar, kR, kB, kVU>(y_top, y_top + w, uv_row, top, top + dst_step, simd_end,
                                                               w);
  }
  return true;
}

}  // namespace colour_avx

bool bgr2nv12_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::PackedToSemiPlanarAvx<colour_avx::FullRangeAvx, 2, 0, false>(src, dst, w, h);
}
bool bgr2nv21_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::PackedToSemiPlanarAvx<colour_avx::FullRangeAvx, 2, 0, true>(src, dst, w, h);
}
bool rgb2nv12_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::PackedToSemiPlanarAvx<colour_avx::FullRangeAvx, 0, 2, false>(src, dst, w, h);
}

bool nv122bgr_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::SemiPlanarToPackedAvx<colour_avx::FullRangeAvx, 2, 0, false>(src, dst, w, h);
}
bool nv122rgb_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::SemiPlanarToPackedAvx<colour_avx::FullRangeAvx, 0, 2, false>(src, dst, w, h);
}
bool nv212bgr_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::SemiPlanarToPackedAvx<colour_avx::FullRangeAvx, 2, 0, true>(src, dst, w, h);
}
bool nv212rgb_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::SemiPlanarToPackedAvx<colour_avx::FullRangeAvx, 0, 2, true>(src, dst, w, h);
}

bool rgb2nv12_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::PackedToSemiPlanarAvx<colour_avx::VideoRangeAvx, 0, 2, false>(src, dst, w, h);
}
bool bgr2nv12_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::PackedToSemiPlanarAvx<colour_avx::VideoRangeAvx, 2, 0, false>(src, dst, w, h);
}
bool nv122rgb_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::SemiPlanarToPackedAvx<colour_avx::VideoRangeAvx, 0, 2, false>(src, dst, w, h);
}
bool nv122bgr_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h) {
  return colour_avx::SemiPlanarToPackedAvx<colour_avx::VideoRangeAvx, 2, 0, false>(src, dst, w, h);
}

// ---- Alpha mask and byte reorders ----

namespace colour_avx {

// Four packed 3-byte pixels per lane spread to four bytes each, the fourth byte zero.
constexpr ByteMask SpreadMask() {
  int8_t lane[16] = {};
  for (int i = 0; i < 16; ++i) lane[i] = static_cast<int8_t>(i % 4 == 3 ? -128 : 3 * (i / 4) + i % 4);
  return LaneMask(lane);
}
constexpr ByteMask kSpread = SpreadMask();

}  // namespace colour_avx

void BGR2BGRAWithAlphaMask_avx(const unsigned char* bgr, int w, int h, const unsigned char* mask, unsigned char* dst) {
  const size_t n = w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0;
  size_t i = 0;
  // A step reads 4 bytes past its eight pixels.
  for (; i + 10 <= n; i += 8) {
    const __m256i px = _mm256_shuffle_epi8(colour_avx::LoadPixels8(bgr + 3 * i), colour_avx::LoadMask(colour_avx::kSpread));
    const __m256i alpha = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_or_si256(px, _mm256_slli_epi32(alpha, 24)));
  }
  for (; i < n; ++i) {
    dst[4 * i] = bgr[3 * i];
    dst[4 * i + 1] = bgr[3 * i + 1];
    dst[4 * i + 2] = bgr[3 * i + 2];
    dst[4 * i + 3] = mask[i];
  }
}

void BGR2BGRAWithAlphaMask_avx(const unsigned char* bgr, int w, int h, const float* mask, unsigned char* dst) {
  const size_t n = w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0;
  const size_t rounded = n / 4 * 4;  // whole groups of four round to nearest even
  const __m256i spread = colour_avx::LoadMask(colour_avx::kSpread);
  const __m256 scale = _mm256_set1_ps(255.0f);
  size_t i = 0;
  for (; i + 10 <= n && i + 8 <= rounded; i += 8) {
    const __m256i px = _mm256_shuffle_epi8(colour_avx::LoadPixels8(bgr + 3 * i), spread);
    const __m256i alpha = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(mask + i), scale));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_or_si256(px, _mm256_slli_epi32(alpha, 24)));
  }
  for (; i < n; ++i) {
    dst[4 * i] = bgr[3 * i];
    dst[4 * i + 1] = bgr[3 * i + 1];
    dst[4 * i + 2] = bgr[3 * i + 2];
    const float alpha = mask[i] * 255.0f;
    const int value = i < rounded ? _mm_cvtss_si32(_mm_set_ss(alpha)) : static_cast<int>(alpha);
    dst[4 * i + 3] = static_cast<unsigned char>(value & 255);
  }
}

// ---- Bilinear resize ----

namespace {

// True when every pixel of the block i .. i+7 reads two neighbouring columns (x1 = x0 + 1), so
// one load per pixel fetches both; borders (x1 = x0) and rare double steps go scalar.
inline bool AdjacentPairs8(const uint16_t* x0, const uint16_t* x1, int i) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + i));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + i));
  const __m128i step = _mm_sub_epi16(b, a);
  return _mm_movemask_epi8(_mm_cmpeq_epi16(step, _mm_set1_epi16(1))) == 0xFFFF;
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline int32_t Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Two unaligned 8-byte loads in one register (lo in the low half).
inline __m128i LoadTwo64(const void* lo, const void* hi) {
  int64_t a, b;
  std::memcpy(&a, lo, sizeof(a));
  std::memcpy(&b, hi, sizeof(b));
  return _mm_set_epi64x(b, a);
}

// Weight pairs (2048 - w, w) as 16-bit halves of 32-bit lanes, for madd against (a, b) pairs.
inline __m256i WeightPairs8(const uint16_t* wx, int i) {
  const __m256i w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wx + i)));
  return _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(2048), w), _mm256_slli_epi32(w, 16));
}

// Byte pairs (a, b) widened to 16-bit lanes for madd, a at each pixel's byte offset and b one
// pixel (c bytes) further on. One channel: 8 pixels, 8 pairs.
// The pairs are packed four to a 64-bit integer register first: shifts and ors on the integer
// units cost less than one vector insert per pair.
// (The empty asm keeps the compiler from turning the chain back into vector inserts.)
inline uint64_t FourPairs(const uint8_t* S, const int* off) {
  uint64_t v = Load16(S + off[3]);
  v = v << 16 | Load16(S + off[2]);
  asm("" : "+r"(v));
  v = v << 16 | Load16(S + off[1]);
  asm("" : "+r"(v));
  return v << 16 | Load16(S + off[0]);
}
inline __m256i PairsC1(const uint8_t* S, const int* off) {
  __m128i v = _mm_cvtsi64_si128(static_cast<int64_t>(FourPairs(S, off)));
  v = _mm_insert_epi16(v, Load16(S + off[4]), 4);
  v = _mm_insert_epi16(v, Load16(S + off[5]), 5);
  v = _mm_insert_epi16(v, Load16(S + off[6]), 6);
  v = _mm_insert_epi16(v, Load16(S + off[7]), 7);
  return _mm256_cvtepu8_epi16(v);
}

// Two channels: 4 pixels, a0 a1 b0 b1 each -> (a0, b0) (a1, b1).
inline __m256i PairsC2(const uint8_t* S, const int* off) {
  const __m128i order = _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
  __m128i p = _mm_setr_epi32(Load32(S + off[0]), Load32(S + off[1]), Load32(S + off[2]), Load32(S + off[3]));
  return _mm256_cvtepu8_epi16(_mm_shuffle_epi8(p, order));
}

// Three channels: 4 pixels from one 8-byte load each (a at bytes 0-2, b at 3-5), two pixels per
// 128-bit lane: lo = A0 A1 A2 B0 | C0 C1 C2 D0, hi = B1 B2 . . | D1 D2 . . (reads 8 bytes per pixel).
inline void PairsC3(const uint8_t* S, const int* off, __m256i* lo, __m256i* hi) {
  const __m256i first = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 8, -1, 11, -1,  //
                                         0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 8, -1, 11, -1);
  const __m256i second = _mm256_setr_epi8(9, -1, 12, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          9, -1, 12, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i v = _mm256_set_m128i(LoadTwo64(S + off[2], S + off[3]), LoadTwo64(S + off[0], S + off[1]));
  *lo = _mm256_shuffle_epi8(v, first);
  *hi = _mm256_shuffle_epi8(v, second);
}

// The 12 results of PairsC3's two registers, in element order.
inline void StoreC3(int32_t* out, __m256i lo, __m256i hi) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lo));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4), _mm256_castsi256_si128(hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6), _mm256_extracti128_si256(lo, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 10), _mm256_extracti128_si256(hi, 1));
}

}  // namespace

void ResizeBilinearRowH_f32_avx(const float* S, int sw, float* R, const uint16_t* x0, const uint16_t* x1,
                                const float* wx, int dw, int c) {
  int i = 0;
  for (; i + 8 <= dw; i += 8) {
    if (!AdjacentPairs8(x0, x1, i)) {
      ResizeBilinearRowH_f32_c(S, sw, R + i, x0 + i, x1 + i, wx + i, 8, 1);
      continue;
    }
    // Each 64-bit load holds (a, b) of one pixel; de-interleave into a and b vectors.
    __m128i p01 = LoadTwo64(S + x0[i], S + x0[i + 1]);
    __m128i p23 = LoadTwo64(S + x0[i + 2], S + x0[i + 3]);
    __m128i p45 = LoadTwo64(S + x0[i + 4], S + x0[i + 5]);
    __m128i p67 = LoadTwo64(S + x0[i + 6], S + x0[i + 7]);
    __m256 lo = _mm256_castsi256_ps(_mm256_set_m128i(p45, p01));
    __m256 hi = _mm256_castsi256_ps(_mm256_set_m128i(p67, p23));
    __m256 a = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    __m256 b = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    __m256 w = _mm256_loadu_ps(wx + i);
    _mm256_storeu_ps(R + i, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), w), a));
  }
  ResizeBilinearRowH_f32_c(S, sw, R + i, x0 + i, x1 + i, wx + i, dw - i, 1);
}

void ResizeBilinearRowV_f32_avx(const float* R0, const float* R1, float* D, float wy, int n) {
  const __m256 w = _mm256_set1_ps(wy);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 r0 = _mm256_loadu_ps(R0 + i);
    __m256 r1 = _mm256_loadu_ps(R1 + i);
    _mm256_storeu_ps(D + i, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(r1, r0), w), r0));
  }
  ResizeBilinearRowV_f32_c(R0 + i, R1 + i, D + i, wy, n - i);
}

// (b - a) * w + (a << 11) equals a * (2048 - w) + b * w, one madd over (a, b) 16-bit pairs.
void ResizeBilinearRowH_u8_avx(const uint8_t* S, int sw, int32_t* R, const uint16_t* x0, const uint16_t* x1,
                               const uint16_t* wx, int dw, int c) {
  int i = 0;
  int off[8];
  // The 8-byte loads of three channels must stay inside the source row.
  for (; i + 8 <= dw && (c != 3 || x0[i + 7] * 3 + 8 <= sw * 3); i += 8) {
    if (!AdjacentPairs8(x0, x1, i)) {
      ResizeBilinearRowH_u8_c(S, sw, R + i * c, x0 + i, x1 + i, wx + i, 8, c);
      continue;
    }
    const __m256i wp = WeightPairs8(wx, i);
    if (c == 1 && x0[i + 7] - x0[i] <= 14 && x0[i] + 16 <= sw) {
      // Enlarging: the eight pairs lie within 16 source bytes, picked by one byte shuffle into
      // (a, 0, b, 0) per pixel.
      const __m256i at = _mm256_cvtepu16_epi32(_mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + i)),
                                                             _mm_set1_epi16(static_cast<short>(x0[i]))));
      const __m256i pick = _mm256_or_si256(_mm256_or_si256(at, _mm256_slli_epi32(_mm256_add_epi32(at, _mm256_set1_epi32(1)), 16)),
                                           _mm256_set1_epi32(static_cast<int>(0x80008000u)));
      const __m256i row = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + x0[i])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(R + i), _mm256_madd_epi16(_mm256_shuffle_epi8(row, pick), wp));
      continue;
    }
    for (int j = 0; j < 8; ++j) off[j] = x0[i + j] * c;
    if (c == 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(R + i), _mm256_madd_epi16(PairsC1(S, off), wp));
    } else if (c == 2) {
      // Each pixel's weight pair serves both of its channels.
      __m256i w03 = _mm256_permutevar8x32_epi32(wp, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
      __m256i w47 = _mm256_permutevar8x32_epi32(wp, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(R + i * 2), _mm256_madd_epi16(PairsC2(S, off), w03));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(R + i * 2 + 8), _mm256_madd_epi16(PairsC2(S, off + 4), w47));
    } else {
      for (int half = 0; half < 2; ++half) {
        // The four weight pairs of these pixels, spread over their channels as PairsC3 lays them out.
        __m256i w4 = half == 0 ? wp : _mm256_permute2x128_si256(wp, wp, 0x11);
        __m256i wl = _mm256_permutevar8x32_epi32(w4, _mm256_setr_epi32(0, 0, 0, 1, 2, 2, 2, 3));
        __m256i wh = _mm256_permutevar8x32_epi32(w4, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
        __m256i lo, hi;
        PairsC3(S, off + half * 4, &lo, &hi);
        StoreC3(R + (i + half * 4) * 3, _mm256_madd_epi16(lo, wl), _mm256_madd_epi16(hi, wh));
      }
    }
  }
  ResizeBilinearRowH_u8_c(S, sw, R + i * c, x0 + i, x1 + i, wx + i, dw - i, c);
}

void ResizeBilinearRowV_u8_avx(const int32_t* R0, const int32_t* R1, uint8_t* D, int wy, int n) {
  const __m256i w = _mm256_set1_epi32(wy);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  auto blend8 = [&](int at) {
    __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(R0 + at));
    __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(R1 + at));
    __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(r1, r0), w), _mm256_slli_epi32(r0, 11));
    return _mm256_srai_epi32(v, 22);
  };
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    // Unsigned saturation in both packs is the clamp to 0..255.
    __m256i ab = _mm256_packus_epi32(blend8(i), blend8(i + 8));
    __m256i cd = _mm256_packus_epi32(blend8(i + 16), blend8(i + 24));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(D + i), bytes);
  }
  ResizeBilinearRowV_u8_c(R0 + i, R1 + i, D + i, wy, n - i);
}

void ResizeHalveRow_u8_avx(const uint8_t* S0, const uint8_t* S1, uint8_t* D, int dw, int c, int bias) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i vbias = _mm256_set1_epi16(static_cast<int16_t>(bias));
  // Sums of the 2 x 2 blocks plus the bias, 16 bits each.
  auto pair_sums = [&](__m256i top, __m256i bottom) {
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(top, ones), _mm256_maddubs_epi16(bottom, ones)),
                            vbias);
  };
  const int n = dw * c;  // output elements
  int e = 0;
  if (c == 1 || c == 2) {
    // c = 2: a0 a1 b0 b1 -> a0 b0 a1 b1, so that each byte pair is one output element.
    const __m256i order = c == 1 ? _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
                                                    5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                                 : _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4,
                                                    6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
    auto sums16 = [&](int at) {
      __m256i t = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S0 + 2 * at)), order);
      __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S1 + 2 * at)), order);
      return _mm256_srli_epi16(pair_sums(t, b), 2);
    };
    for (; e + 32 <= n; e += 32) {
      __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(sums16(e), sums16(e + 16)), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(D + e), bytes);
    }
  } else {
    // 12 source bytes (four pixels) per 128-bit lane give two output pixels; 8-byte stores overlap
    // by two bytes, so the loop stops while the last store and the 16-byte loads stay in the rows.
    const __m256i order = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1,  //
                                           0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    auto load_lanes = [&](const uint8_t* p) {
      return _mm256_shuffle_epi8(_mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 order);
    };
    for (; e + 14 <= n; e += 12) {
      __m256i s = _mm256_srli_epi16(pair_sums(load_lanes(S0 + 2 * e), load_lanes(S1 + 2 * e)), 2);
      __m256i bytes = _mm256_packus_epi16(s, s);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(D + e), _mm256_castsi256_si128(bytes));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(D + e + 6), _mm256_extracti128_si256(bytes, 1));
    }
  }
  for (; e < n; ++e) {
    const int i = e / c, k = e % c;
    const int a = 2 * i * c + k, b = a + c;
    D[e] = static_cast<uint8_t>((S0[a] + S0[b] + S1[a] + S1[b] + bias) >> 2);
  }
}

// ---- Fast 8-bit resize ----

// Pairs (S[xofs[x]], S[xofs[x] + c]) against the table's weight pairs, which lie in element order.
void ResizeFastRowH_avx(const uint8_t* S, int row_bytes, int32_t* R, const int32_t* xofs, const int16_t* alpha,
                        int xlimit, int n, int c) {
  auto weights = [alpha](int x) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + 2 * x)); };
  int x = 0;
  int off[4];
  if (c == 1) {
    for (; x + 8 <= xlimit; x += 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(R + x), _mm256_madd_epi16(PairsC1(S, xofs + x), weights(x)));
    }
  } else if (c == 2) {
    for (; x + 8 <= xlimit; x += 8) {
      for (int j = 0; j < 4; ++j) off[j] = xofs[x + 2 * j];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(R + x), _mm256_madd_epi16(PairsC2(S, off), weights(x)));
    }
  } else if (c == 3) {
    // Four pixels, twelve elements; the 8-byte loads must stay inside the source row.
    for (; x + 12 <= xlimit && xofs[x + 9] + 8 <= row_bytes; x += 12) {
      for (int j = 0; j < 4; ++j) off[j] = xofs[x + 3 * j];
      __m256i wl = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + 2 * (x + 6))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + 2 * x)));
      __m256i wh = _mm256_set_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + 2 * (x + 10))),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + 2 * (x + 4))));
      __m256i lo, hi;
      PairsC3(S, off, &lo, &hi);
      StoreC3(R + x, _mm256_madd_epi16(lo, wl), _mm256_madd_epi16(hi, wh));
    }
  }
  ResizeFastRowH_c(S, row_bytes, R + x, xofs + x, alpha + 2 * x, xlimit - x, n - x, c);
}

void ResizeFastRowsH2_avx(const uint8_t* S0, const uint8_t* S1, int row_bytes, int32_t* R0, int32_t* R1,
                          const int32_t* xofs, const int16_t* alpha, int xlimit, int n) {
  int x = 0;
  for (; x + 8 <= xlimit; x += 8) {
    // Both rows are gathered before either store, so the offsets are loaded once.
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + 2 * x));
    const __m256i p0 = PairsC1(S0, xofs + x), p1 = PairsC1(S1, xofs + x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(R0 + x), _mm256_madd_epi16(p0, w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(R1 + x), _mm256_madd_epi16(p1, w));
  }
  ResizeFastRowH_c(S0, row_bytes, R0 + x, xofs + x, alpha + 2 * x, xlimit - x, n - x, 1);
  ResizeFastRowH_c(S1, row_bytes, R1 + x, xofs + x, alpha + 2 * x, xlimit - x, n - x, 1);
}

// The 16-bit lane arithmetic of the SSE4.2 kernel on 256-bit registers, 32 elements per step.
void ResizeFastRowV_avx(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n) {
  const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(b0));
  const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(b1));
  const __m256i two = _mm256_set1_epi16(2);
  // packs works per 128-bit lane; the final permute restores element order.
  auto narrow = [](const int32_t* r) {
    __m256i lo = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), 4);
    __m256i hi = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 8)), 4);
    return _mm256_packs_epi32(lo, hi);
  };
  auto blend16 = [&](int at) {
    __m256i s = _mm256_adds_epi16(_mm256_mulhi_epi16(narrow(R0 + at), w0), _mm256_mulhi_epi16(narrow(R1 + at), w1));
    return _mm256_srai_epi16(_mm256_adds_epi16(s, two), 2);
  };
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(blend16(x), blend16(x + 16)), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(D + x), bytes);
  }
  ResizeFastRowV_c(R0 + x, R1 + x, D + x, b0, b1, n - x);
}

}  // namespace vek
