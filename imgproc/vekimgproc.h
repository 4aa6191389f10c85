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

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
