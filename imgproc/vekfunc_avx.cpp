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

void SubstractMeanNormalize_avx(float* data, int w, int h, int c, const float* mean, const float* scale) {
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    const __m256 m = _mm256_set1_ps(mean ? mean[k] : 0.0f);
    const __m256 s = _mm256_set1_ps(scale ? scale[k] : 1.0f);
    size_t i = 0;
    for (; i + 8 <= plane; i += 8) {
      __m256 v = _mm256_loadu_ps(p + i);
      if (mean) v = _mm256_sub_ps(v, m);
      if (scale) v = _mm256_mul_ps(v, s);
      _mm256_storeu_ps(p + i, v);
    }
    SubstractMeanNormalize_c(p + i, static_cast<int>(plane - i), 1, 1, mean ? mean + k : nullptr,
                             scale ? scale + k : nullptr);
  }
}

void linearEquation_u8fp32_avx(float* dst, unsigned char* src, float a, float b, int count) {
  const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(b);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i))));
    _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_mul_ps(v, va), vb));
  }
  linearEquation_u8fp32_c(dst + i, src + i, a, b, count - i);
}

// ---- Network output decoding ----

// Blocks of four with approximate reciprocals, the polynomial summed as (a^4 k4 + a^2 k2) + (a + 1).
void RoughSigmoid_avx(float* data, int w, int h, int c) {
  const size_t plane = static_cast<size_t>(w) * h;
  const __m128 k2 = _mm_set1_ps(0.555f), k4 = _mm_set1_ps(0.143f), one = _mm_set1_ps(1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    size_t s = 0;
    for (; s + 4 <= plane; s += 4) {
      __m128 v = _mm_loadu_ps(p + s);
      __m128 a = _mm_andnot_ps(sign, v);
      __m128 a2 = _mm_mul_ps(a, a);
      __m128 a4 = _mm_mul_ps(a2, a2);
      __m128 poly = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a4, k4), _mm_mul_ps(a2, k2)), _mm_add_ps(a, one));
      __m128 e = _mm_blendv_ps(poly, _mm_rcp_ps(poly), _mm_cmpgt_ps(v, zero));
      _mm_storeu_ps(p + s, _mm_rcp_ps(_mm_add_ps(e, one)));
    }
    RoughSigmoid_c(p + s, static_cast<int>(plane - s), 1, 1);
  }
}

void binaryThreshold_avx(float* src, unsigned char* dst, float threshold, int count) {
  const __m256 t = _mm256_set1_ps(threshold);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  auto flags8 = [&](int at) {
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
  const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                         0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const size_t dst_row = static_cast<size_t>(w) * 2;
  // 8 pixels: 16 bytes for each output row.
  auto eight = [&](const unsigned char* s, unsigned char* d0, unsigned char* d1) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), split);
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
      eight(s + 4 * x + 32, d0 + 2 * x + 16, d1 + 2 * x + 16);
    }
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

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

void GridSampler_avx(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  const size_t plane = static_cast<size_t>(w) * h;
  const int pw = w + 2;
  const size_t src_plane = static_cast<size_t>(pw) * (h + 2);
  // Corner indices are formed in float arithmetic, exact only below 2^24.
  if (src_plane > (size_t{1} << 24)) return GridSampler_c(src, src_channels, w, h, grid, grid_channels, dst, c);
  const __m256 half_w = _mm256_set1_ps(static_cast<float>(w) * 0.5f);
  const __m256 half_h = _mm256_set1_ps(static_cast<float>(h) * 0.5f);
  const __m256 off_x = _mm256_set1_ps(static_cast<float>(w - 1) * 0.5f + 1.0f);
  const __m256 off_y = _mm256_set1_ps(static_cast<float>(h - 1) * 0.5f + 1.0f);
  const __m256 lo = _mm256_set1_ps(0.5f);
  const __m256 hi_x = _mm256_set1_ps(static_cast<float>(w) + 0.5f);
  const __m256 hi_y = _mm256_set1_ps(static_cast<float>(h) + 0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 row_len = _mm256_set1_ps(static_cast<float>(pw));
  for (int y = 0; y < h; ++y) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const size_t i = static_cast<size_t>(y) * w + x;
      __m256 px = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(grid + i), half_w), off_x);
      __m256 py = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(grid + plane + i), half_h), off_y);
      // max returns its second operand for NaN, so NaN lands on the lower bound as in the plain form.
      px = _mm256_min_ps(_mm256_max_ps(px, lo), hi_x);
      py = _mm256_min_ps(_mm256_max_ps(py, lo), hi_y);
      __m256 x0 = _mm256_floor_ps(px), y0 = _mm256_floor_ps(py);
      __m256 x1 = _mm256_add_ps(x0, one), y1 = _mm256_add_ps(y0, one);
      __m256 wx1 = _mm256_sub_ps(px, x0), wx0 = _mm256_sub_ps(x1, px);
      __m256 wy1 = _mm256_sub_ps(py, y0), wy0 = _mm256_sub_ps(y1, py);
      __m256 tl = _mm256_mul_ps(wx0, wy0), tr = _mm256_mul_ps(wx1, wy0);
      __m256 bl = _mm256_mul_ps(wx0, wy1), br = _mm256_mul_ps(wx1, wy1);
      __m256 top = _mm256_mul_ps(y0, row_len), bottom = _mm256_mul_ps(y1, row_len);
      __m256i i00 = _mm256_cvttps_epi32(_mm256_add_ps(top, x0)), i01 = _mm256_cvttps_epi32(_mm256_add_ps(top, x1));
      __m256i i10 = _mm256_cvttps_epi32(_mm256_add_ps(bottom, x0));
      __m256i i11 = _mm256_cvttps_epi32(_mm256_add_ps(bottom, x1));
      for (int k = 0; k < c; ++k) {
        const float* P = src + k * src_plane;
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(tr, _mm256_i32gather_ps(P, i01, 4)),
                                   _mm256_mul_ps(tl, _mm256_i32gather_ps(P, i00, 4)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(bl, _mm256_i32gather_ps(P, i10, 4)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(br, _mm256_i32gather_ps(P, i11, 4)));
        _mm256_storeu_ps(dst + k * plane + i, sum);
      }
    }
    GridSamplerRow_c(src, w, h, grid, dst, c, y, x, w);
  }
}

// ---- Skin colour and rectangle outline ----

}  // namespace vek
