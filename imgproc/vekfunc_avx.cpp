// AVX2 kernels of the public functions (compiled with -mavx2; reached only through dispatch).
#include <immintrin.h>

#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc_avx";
}  // namespace

// ---- Colour conversion ----

// ---- Alpha mask and byte reorders ----

// ---- Bilinear resize ----

// ---- Rotation ----

// ---- Fast 8-bit resize ----

// ---- Connected components ----

// ---- Colour distances, hue and RGB k-means ----

// ---- Small matrix algebra ----

// ---- Point, line and rectangle geometry ----

// ---- File names, raw RGB files and box texts ----

// ---- Box filter ----

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

// ---- Dilation and erosion ----

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

void InverseFloat_avx(float* src, int count, float* dst) {
  const __m256 one = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(dst + i, _mm256_sub_ps(one, _mm256_loadu_ps(src + i)));
  for (; i < count; ++i) dst[i] = 1.0f - src[i];
}

void MulFloat_avx(float* a, float* b, float* out, int w, int h, int c) {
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
  const __m256 rcp = _mm256_set1_ps(1.0f / (high - low));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 flat = high == low ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(src + i);
    __m256 r = _mm256_mul_ps(_mm256_sub_ps(v, vlow), rcp);
    r = _mm256_blendv_ps(r, one, _mm256_or_ps(_mm256_cmp_ps(v, vhigh, _CMP_GT_OQ), flat));
    r = _mm256_andnot_ps(_mm256_cmp_ps(v, vlow, _CMP_LT_OQ), r);
    _mm256_storeu_ps(dst + i, r);
  }
  AlphaMapRange_c(src, dst, i, n, low, high);
}

void history_frame_smooth_avx(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  const __m256 vw_cur = _mm256_set1_ps(weights[frames - 1]);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 s = _mm256_mul_ps(vw_cur, _mm256_loadu_ps(cur + i));
    for (int k = 0; k < frames - 1; ++k) {
      s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(history[k] + i), _mm256_set1_ps(weights[k])));
    }
    _mm256_storeu_ps(cur + i, s);
  }
  HistorySmoothRange_c(cur, history, weights, frames, i, count);
}

namespace {

inline __m256 Bytes8ToPs(__m128i v) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)); }

inline __m256 BlendPs(__m256 fg, __m256 bg, __m256 a) {
  return _mm256_add_ps(_mm256_mul_ps(bg, _mm256_sub_ps(_mm256_set1_ps(1.0f), a)), _mm256_mul_ps(fg, a));
}

// Two vectors of eight ints to sixteen saturated bytes, in order.
inline __m128i PackTo16Bytes(__m256i i0, __m256i i1) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(i0, i1), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Four vectors of eight ints to thirty-two saturated bytes, in order.
inline __m256i PackTo32Bytes(__m256i i0, __m256i i1, __m256i i2, __m256i i3) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(i0, i1), _mm256_packus_epi32(i2, i3));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Eight bytes at p blended with alpha a, rounded half to even.
inline __m256i Blend8(const unsigned char* fg, const unsigned char* bg, __m256 a) {
  const __m256 f = Bytes8ToPs(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fg)));
  const __m256 b = Bytes8ToPs(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bg)));
  return _mm256_cvtps_epi32(BlendPs(f, b, a));
}

// Sixteen packed 3-byte pixels (48 bytes) under the alphas a0 (pixels 0-7) and a1 (8-15).
inline void BlendPacked16(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, __m256 a0, __m256 a1) {
  // Byte j of each 24-byte half belongs to pixel j / 3 of that half.
  const __m256i p0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
  const __m256i p1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
  const __m256i p2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
  const __m256i r0 = Blend8(fg, bg, _mm256_permutevar8x32_ps(a0, p0));
  const __m256i r1 = Blend8(fg + 8, bg + 8, _mm256_permutevar8x32_ps(a0, p1));
  const __m256i r2 = Blend8(fg + 16, bg + 16, _mm256_permutevar8x32_ps(a0, p2));
  const __m256i r3 = Blend8(fg + 24, bg + 24, _mm256_permutevar8x32_ps(a1, p0));
  const __m256i r4 = Blend8(fg + 32, bg + 32, _mm256_permutevar8x32_ps(a1, p1));
  const __m256i r5 = Blend8(fg + 40, bg + 40, _mm256_permutevar8x32_ps(a1, p2));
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
    const int pairs = w / 2;
    for (int r = 0; r < h / 2; ++r) {
      const int row = n + r * w;
      const float* a = alpha + 2 * r * w;
      int j = 0;
      for (; j + 8 <= pairs; j += 8) {
        const int o = row + 2 * j;
        const __m256i lo = Blend8(fg + o, bg + o, _mm256_permutevar8x32_ps(_mm256_loadu_ps(a + 2 * j), even));
        const __m256i hi = Blend8(fg + o + 8, bg + o + 8, _mm256_permutevar8x32_ps(_mm256_loadu_ps(a + 2 * j + 8), even));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o), PackTo16Bytes(lo, hi));
      }
      BlendChromaPairs_c(fg + row, bg + row, dst + row, a, j, pairs);
    }
  } else {
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

void ImgFusion_avx(unsigned char* img, unsigned char* bg, float* mask, int w, int h, unsigned char* dst) {
  const int n = w * h;
  // Short frames go entirely through the plain loop; longer ones keep their last 16 to 31 pixels for it.
  const int blocked = n >= 32 ? 16 * (n / 16 - 1) : 0;
  const __m256 scale = _mm256_set1_ps(0.00392156f);
  for (int i = 0; i < blocked; i += 16) {
    const __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(mask + i), scale);
    const __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(mask + i + 8), scale);
    BlendPacked16(img + 3 * i, bg + 3 * i, dst + 3 * i, a0, a1);
  }
  ImgFusionRange_c(img, bg, mask, blocked, n, dst);
}

void GammaLut_avx(unsigned char* src, unsigned char* dst, float gamma, int w, int h) {
  alignas(32) unsigned char table[256];
  BuildGammaTable(gamma, table);
  // The table as sixteen 16-entry rows; a byte picks its row by its high nibble and its entry by the low.
  __m256i rows[16];
  for (int k = 0; k < 16; ++k) {
    rows[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const int n = w * h;
  int j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j));
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    __m256i out = _mm256_setzero_si256();
    for (int k = 0; k < 16; ++k) {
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
  RgbShuffles() {
    alignas(16) char t[16];
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 16; ++k) t[k] = k < 8 && 3 * k + c < 16 ? static_cast<char>(3 * k + c) : -1;
      from_lo[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
      for (int k = 0; k < 16; ++k) t[k] = k < 8 && 3 * k + c >= 16 ? static_cast<char>(3 * k + c - 16) : -1;
      from_hi[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
    }
    auto build = [&](int base, int channel_set) {
      for (int k = 0; k < 16; ++k) {
        const int j = base + k, px = j / 3, c = j % 3;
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
  return _mm_packus_epi16(words, words);
}

// Eight pixels at p (x to x + 7 of a row), each adjusted only where its mask is above 0.
inline void AdjustColor8(unsigned char* p, const float* mask, const float* alpha, __m256 low, __m256 inv,
                         const RgbShuffles& sh) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  __m256 c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = Bytes8ToPs(_mm_or_si128(_mm_shuffle_epi8(lo, sh.from_lo[k]), _mm_shuffle_epi8(hi, sh.from_hi[k])));
  }
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  __m256 t = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(alpha), low), inv);
  t = _mm256_min_ps(_mm256_max_ps(t, zero), one);  // max first: a NaN becomes 0
  const __m256 s = _mm256_sqrt_ps(_mm256_mul_ps(_mm256_mul_ps(t, t), t));
  __m256 lum = _mm256_add_ps(_mm256_mul_ps(c[2], _mm256_set1_ps(0.0722f)), _mm256_mul_ps(c[1], _mm256_set1_ps(0.7152f)));
  lum = _mm256_add_ps(_mm256_add_ps(lum, _mm256_mul_ps(c[0], _mm256_set1_ps(0.2126f))), one);
  const __m256 k = _mm256_mul_ps(lum, _mm256_sub_ps(one, s));
  __m128i out[3];
  for (int ch = 0; ch < 3; ++ch) {
    out[ch] = PackTo8Bytes(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c[ch], s), k)));
  }
  const __m128i rg = _mm_unpacklo_epi64(out[0], out[1]);
  const __m128i new_lo = _mm_or_si128(_mm_shuffle_epi8(rg, sh.to_lo_rg), _mm_shuffle_epi8(out[2], sh.to_lo_b));
  const __m128i new_hi = _mm_or_si128(_mm_shuffle_epi8(rg, sh.to_hi_rg), _mm_shuffle_epi8(out[2], sh.to_hi_b));
  // Signed packs keep the all-ones selection lanes as 0xFF bytes.
  const __m256i sel32 = _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(mask), zero, _CMP_GT_OQ));
  const __m128i sel16 = _mm_packs_epi32(_mm256_castsi256_si128(sel32), _mm256_extracti128_si256(sel32, 1));
  const __m128i sel8 = _mm_packs_epi16(sel16, sel16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_blendv_epi8(lo, new_lo, _mm_shuffle_epi8(sel8, sh.mask_lo)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_blendv_epi8(hi, new_hi, _mm_shuffle_epi8(sel8, sh.mask_hi)));
}

}  // namespace

void AdjustColor_avx(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                     float* alpha) {
  static const RgbShuffles shuffles;
  const float inv = 1.0f / range;
  const __m256 vlow = _mm256_set1_ps(low), vinv = _mm256_set1_ps(inv);
  const long long width = w;
  for (unsigned int y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    unsigned char* p = rgb + 3 * row;
    const float* m = mask + row;
    const float* a = alpha + row;
    long long x = 0;
    while (x < width - 33) {
      if (m[x] > 0.0f) {
        for (int k = 0; k < 32; k += 8) AdjustColor8(p + 3 * (x + k), m + x + k, a + x + k, vlow, vinv, shuffles);
        x += 32;
      } else {
        ++x;
      }
    }
    AdjustColorRange_c(p, m, a, static_cast<int>(x), static_cast<int>(width), low, inv);
  }
}

void DequantizeMask_avx(unsigned char levels, unsigned char* mask, int w, int h) {
  const int n = w * h;
  const __m128 rcp = _mm_set1_ps(1.0f / static_cast<float>(levels));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), full = _mm_set1_ps(255.0f);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_loadu_si32(mask + i)));
    // levels 0: x * inf, with 0 * inf = NaN taken to 0 by the max.
    const __m128 v = _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_mul_ps(x, rcp), zero), one), full);
    const __m128i words = _mm_packus_epi32(_mm_cvtps_epi32(v), _mm_cvtps_epi32(v));
    _mm_storeu_si32(mask + i, _mm_packus_epi16(words, words));
  }
  DequantizeMaskRange_c(levels, mask, i, n);
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
