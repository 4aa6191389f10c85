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

// Element-wise mask helpers. Masks are row-major float arrays; none of these checks its arguments.
// dst[i] = 1 - src[i] for i < count.
VEK_API void InverseFloat(float* src, int count, float* dst);
// out[i] = a[i] * b[i] for i < w*h*c.
VEK_API void MulFloat(float* a, float* b, float* out, int w, int h, int c);
// Linear ramp: below low 0, else above high 1, else (src - low) / (high - low). A ramp of width
// zero (low == high) answers 1 at low rather than 0/0.
VEK_API void AlphaMap(float* src, float* dst, int w, int h, float low, float high);
// cur[i] = weights[frames-1]*cur[i] + sum over k < frames-1 of history[k][i]*weights[k], summed
// in that order. frames below 1 leaves cur alone.
VEK_API void history_frame_smooth(float* cur, float** history, float* weights, int frames, int count);
// Mask-weighted mean of a gray image, sum(img*mask) / sum(mask); 0 when the mask is empty.
VEK_API float img_calc_luminance(unsigned char* img, unsigned char* mask, int w, int h);
// dst[i] = (255 - src[i]) & 1: a 0/255 edge map becomes a 0/1 mask of the pixels off the edges.
VEK_API void BitWiseNotNormlize(unsigned char* src, unsigned char* dst, int w, int h);

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
