// SSE4.2 kernels (compiled with -msse4.2; reached only through dispatch).
#include <nmmintrin.h>

#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc_SSE";
constexpr char kSource[] = "vekimgproc_sse";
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

void img_boxfilter_float_sse(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                             int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRun(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, false,
               [](float* acc, const float* add, const float* sub, float* out, int n, const BoxScale& scale) {
                 const __m128 recip = _mm_set1_ps(scale.recip);
                 int j = 0;
                 for (; j + 4 <= n; j += 4) {
                   const __m128 s = _mm_add_ps(_mm_loadu_ps(acc + j), _mm_loadu_ps(add + j));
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
  BoxFilterRun(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, false,
               [](int32_t* acc, const int32_t* add, const int32_t* sub, unsigned char* out, int n,
                  const BoxScale& scale) {
                 const __m128 recip = _mm_set1_ps(scale.recip);
                 const __m128i half = _mm_set1_epi32(scale.half);
                 int j = 0;
                 for (; j + 8 <= n; j += 8) {
                   const __m128i s0 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + j)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + j)));
                   const __m128i s1 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + j + 4)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + j + 4)));
                   _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + j),
                                    _mm_sub_epi32(s0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + j))));
                   _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + j + 4),
                                    _mm_sub_epi32(s1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + j + 4))));
                   const __m128i q0 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(s0, half)), recip));
                   const __m128i q1 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(s1, half)), recip));
                   const __m128i words = _mm_packs_epi32(q0, q1);
                   _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(words, words));
                 }
                 BoxVerticalTail(acc, add, sub, out, j, n, scale);
               });
}

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

namespace {

// Four vectors of 4 columns at a time, each summing its taps in order with separate multiply
// and add, as the plain loops do.
struct GaussRowsSse {
  void Horizontal(const float* p, float* out, int n, int c, const float* taps, int ksize) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
      for (int i = 0; i < ksize; ++i) {
        const __m128 w = _mm_set1_ps(taps[i]);
        const float* q = p + e + i * c;
        a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_loadu_ps(q)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_loadu_ps(q + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_loadu_ps(q + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_loadu_ps(q + 12)));
      }
      _mm_storeu_ps(out + e, a0);
      _mm_storeu_ps(out + e + 4, a1);
      _mm_storeu_ps(out + e + 8, a2);
      _mm_storeu_ps(out + e + 12, a3);
    }
    for (; e + 4 <= n; e += 4) {
      __m128 a = _mm_setzero_ps();
      for (int i = 0; i < ksize; ++i) a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(taps[i]), _mm_loadu_ps(p + e + i * c)));
      _mm_storeu_ps(out + e, a);
    }
    for (; e < n; ++e) out[e] = GaussTap(p + e, c, taps, ksize);
  }
  void Vertical(const float* const* rows, float* out, int n, const float* taps, int ksize) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
      for (int i = 0; i < ksize; ++i) {
        const __m128 w = _mm_set1_ps(taps[i]);
        const float* q = rows[i] + e;
        a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_loadu_ps(q)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_loadu_ps(q + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_loadu_ps(q + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_loadu_ps(q + 12)));
      }
      _mm_storeu_ps(out + e, a0);
      _mm_storeu_ps(out + e + 4, a1);
      _mm_storeu_ps(out + e + 8, a2);
      _mm_storeu_ps(out + e + 12, a3);
    }
    for (; e + 4 <= n; e += 4) {
      __m128 a = _mm_setzero_ps();
      for (int i = 0; i < ksize; ++i) a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(taps[i]), _mm_loadu_ps(rows[i] + e)));
      _mm_storeu_ps(out + e, a);
    }
    for (; e < n; ++e) out[e] = GaussColumn(rows, e, taps, ksize);
  }
};

}  // namespace

void img_gaussianblur_1c_float_sse(float* src, float* dst, int src_step, int dst_step, int width, int height,
                                   int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, 1, ksize, sigma, border, pool, GaussRowsSse());
}

// ---- Dilation and erosion ----

namespace {

// 16 bytes at a time; the cell's byte is tested once per block.
struct DilateRowsSse {
  void General(const unsigned char* p, size_t prow, unsigned char* out, int n, int c, const unsigned char* element,
               int kw, int kh) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128i m = _mm_setzero_si128();
      for (int j = 0; j < kh; ++j) {
        const unsigned char* row = p + prow * j + e;
        for (int i = 0; i < kw; ++i)
          if (element[j * kw + i])
            m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i * c)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), m);
    }
    MorphGeneralTail<true>(p, prow, out, e, n, c, element, kw, kh);
  }
  void RowPass(unsigned char* p, int n, int c, int kw) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e));
      for (int i = 1; i < kw; ++i) m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e + i * c)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + e), m);
    }
    MorphRowTail<true>(p, e, n, c, kw);
  }
  void ColumnPass(const unsigned char* p, size_t prow, unsigned char* out, int n, int kh) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e));
      for (int j = 1; j < kh; ++j)
        m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + prow * j + e)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), m);
    }
    MorphColumnTail<true>(p, prow, out, e, n, kh);
  }
};

}  // namespace

void img_dilate_1c_uchar_sse(unsigned char* src, unsigned char* dst, int step, int width, int height,
                             unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool) {
  static const MorphSite site{kTag, kSource, "img_dilate_1c_uchar_sse", false};
  MorphRun(site, src, dst, step, width, height, 1, element, kw, kh, border, pool, DilateRowsSse());
}

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
