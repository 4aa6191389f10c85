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

namespace {

inline __m128i LoadI128(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreI128(void* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Inclusive prefix sums of 8 16-bit elements, separately for each of C interleaved channels.
template <int C>
inline __m128i PrefixSums8(__m128i x) {
  x = _mm_add_epi16(x, _mm_slli_si128(x, 2 * C));
  if constexpr (2 * C < 8) x = _mm_add_epi16(x, _mm_slli_si128(x, 4 * C));
  if constexpr (4 * C < 8) x = _mm_add_epi16(x, _mm_slli_si128(x, 8 * C));
  return x;
}

// Horizontal window totals of a padded byte row in 16-bit lanes, as differences of exclusive
// running totals per channel (modulo 2^16; every window total is below 2^16, so exact).
template <int C>
struct BoxNarrowSumsSse {
  void operator()(const unsigned char* pad, int16_t* /*diff*/, uint16_t* out, uint16_t* q, int w, int /*c*/,
                  int kx) const {
    const int n = w * C, len = (w + 2 * (kx / 2)) * C;
    // Lane l of the carry repeats the last total of its channel from the block before.
    alignas(16) char pattern[16];
    for (int l = 0; l < 8; ++l) {
      const int from = 8 - C + l % C;
      pattern[2 * l] = static_cast<char>(2 * from);
      pattern[2 * l + 1] = static_cast<char>(2 * from + 1);
    }
    const __m128i carry_pattern = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    for (int k = 0; k < C; ++k) q[k] = 0;
    __m128i prev = _mm_setzero_si128();
    int j = 0;
    for (; j + 8 <= len; j += 8) {
      __m128i x = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pad + j)));
      x = _mm_add_epi16(PrefixSums8<C>(x), _mm_shuffle_epi8(prev, carry_pattern));
      StoreI128(q + j + C, x);
      prev = x;
    }
    for (; j < len; ++j) q[j + C] = static_cast<uint16_t>(q[j] + pad[j]);
    const int kc = kx * C;
    int e = 0;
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
  static void Load8(const uint16_t* p, __m128i* a, __m128i* b) {
    const __m128i v = LoadI128(p);
    *a = _mm_cvtepu16_epi32(v);
    *b = _mm_cvtepu16_epi32(_mm_srli_si128(v, 8));
  }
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
      StoreI128(acc + j, _mm_sub_epi32(s0, b0));
      StoreI128(acc + j + 4, _mm_sub_epi32(s1, b1));
      const __m128i q0 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(s0, half)), recip));
      const __m128i q1 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(s1, half)), recip));
      const __m128i words = _mm_packs_epi32(q0, q1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(words, words));
    }
    BoxVerticalTail(acc, add, sub, out, j, n, scale);
  }
};

template <int C>
bool BoxBytesNarrowSse(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int w, int h,
                       int kx, int ky, bool normalize, int border, VEKBusinessMemPool* pool) {
  const int64_t q_elems = (static_cast<int64_t>(w) + 2 * (kx / 2) + 1) * C;
  return BoxFilterRun<uint16_t>(src, dst, src_step, dst_step, C, w, h, kx, ky, normalize, border, pool, false,
                                q_elems, BoxNarrowSumsSse<C>(), BoxByteVerticalSse());
}

}  // namespace

void img_boxfilter_float_sse(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                             int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, false,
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
  if (kx <= kMaxNarrowBoxWidth) {
    bool done = false;
    switch (c) {
      case 1: done = BoxBytesNarrowSse<1>(src, dst, src_step, dst_step, w, h, kx, ky, normalize, border, pool); break;
      case 2: done = BoxBytesNarrowSse<2>(src, dst, src_step, dst_step, w, h, kx, ky, normalize, border, pool); break;
      case 3: done = BoxBytesNarrowSse<3>(src, dst, src_step, dst_step, w, h, kx, ky, normalize, border, pool); break;
      default: done = BoxBytesNarrowSse<4>(src, dst, src_step, dst_step, w, h, kx, ky, normalize, border, pool); break;
    }
    if (done) return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, false,
                       BoxByteVerticalSse());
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
  void RowPass(const unsigned char* p, unsigned char* out, int n, int c, int kw) const {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
      __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e));
      for (int i = 1; i < kw; ++i) m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e + i * c)));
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

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
