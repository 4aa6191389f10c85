// The image library: stateless functions on caller-owned buffers. Each function with SIMD kernels
// picks AVX2, SSE4.2 or scalar on every call; bad arguments are logged at level 3.
#pragma once

#include <string>
#include <vector>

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
