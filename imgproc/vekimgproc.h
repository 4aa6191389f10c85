// Kernels of the image library, side by side per function: scalar reference first, then its
// SSE4.2 (_sse) and AVX2 (_avx) twins. Internal: the public functions in vek/vekfunc.h pick one
// per call through PickKernel.
#pragma once

#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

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
