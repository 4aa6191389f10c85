// AVX2 kernels of the per-format and per-channel kernels (compiled with -mavx2).
#include <immintrin.h>

#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc";
constexpr char kSource[] = "vekimgproc_avx";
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

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
