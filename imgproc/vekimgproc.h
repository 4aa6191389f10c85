// Kernels of the image library, side by side per function: scalar reference first, then its
// SSE4.2 (_sse) and AVX2 (_avx) twins. Internal: the public functions in vek/vekfunc.h pick one
// per call through PickKernel.
#pragma once

#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

// Where a filter reads index i of a row or column of n elements (n >= 1), for the border codes
// of BORDER_TYPE: replicate clamps, reflect-101 mirrors about the edge element without repeating
// it (-1 reads 1, n reads n - 2). Constant borders answer -1: the caller uses its constant.
inline int BorderIndex(int i, int n, int border_type) {
  if (i >= 0 && i < n) return i;
  if (border_type == BORDER_CONSTANT) return -1;
  if (border_type == BORDER_REPLICATE || n == 1) return i < 0 ? 0 : n - 1;
  const int period = 2 * n - 2;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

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

// Element-wise mask kernels: the SIMD twins give exactly the scalar results.
void InverseFloat_c(float* src, int count, float* dst);
void InverseFloat_avx(float* src, int count, float* dst);
void MulFloat_c(float* a, float* b, float* out, int w, int h, int c);
void MulFloat_sse(float* a, float* b, float* out, int w, int h, int c);
void MulFloat_avx(float* a, float* b, float* out, int w, int h, int c);
// The SIMD ramps multiply by 1/(high - low) taken once, so they may differ in the last bit.
void AlphaMap_c(float* src, float* dst, int w, int h, float low, float high);
void AlphaMap_sse(float* src, float* dst, int w, int h, float low, float high);
void AlphaMap_avx(float* src, float* dst, int w, int h, float low, float high);
// Scalar ramp over [begin, end), for the SIMD tails.
void AlphaMapRange_c(const float* src, float* dst, int begin, int end, float low, float high);
void history_frame_smooth_c(float* cur, float** history, float* weights, int frames, int count);
void history_frame_smooth_avx(float* cur, float** history, float* weights, int frames, int count);
// Scalar smoothing of positions [begin, end), for the SIMD tail; frames >= 1.
void HistorySmoothRange_c(float* cur, float** history, const float* weights, int frames, int begin, int end);

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
