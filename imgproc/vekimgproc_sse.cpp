// SSE4.2 kernels (compiled with -msse4.2; reached only through dispatch).
#include <nmmintrin.h>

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

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

// ---- Dilation and erosion ----

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

void MulFloat_sse(float* a, float* b, float* out, int w, int h, int c) {
  const int n = w * h * c;
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) out[i] = a[i] * b[i];
}

void AlphaMap_sse(float* src, float* dst, int w, int h, float low, float high) {
  const int n = w * h;
  const __m128 vlow = _mm_set1_ps(low), vhigh = _mm_set1_ps(high);
  const __m128 rcp = _mm_set1_ps(1.0f / (high - low));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 flat = high == low ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(src + i);
    __m128 r = _mm_mul_ps(_mm_sub_ps(v, vlow), rcp);
    r = _mm_blendv_ps(r, one, _mm_or_ps(_mm_cmpgt_ps(v, vhigh), flat));
    r = _mm_andnot_ps(_mm_cmplt_ps(v, vlow), r);
    _mm_storeu_ps(dst + i, r);
  }
  AlphaMapRange_c(src, dst, i, n, low, high);
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
