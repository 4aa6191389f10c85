// Public image functions: argument checks, then the kernel chosen for this call.
#include "vek/vekfunc.h"

#include <cstring>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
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

void InverseFloat(float* src, int count, float* dst) {
  PickKernel<decltype(&InverseFloat_c)>(InverseFloat_c, nullptr, InverseFloat_avx)(src, count, dst);
}

void MulFloat(float* a, float* b, float* out, int w, int h, int c) {
  PickKernel(MulFloat_c, MulFloat_sse, MulFloat_avx)(a, b, out, w, h, c);
}

void AlphaMap(float* src, float* dst, int w, int h, float low, float high) {
  PickKernel(AlphaMap_c, AlphaMap_sse, AlphaMap_avx)(src, dst, w, h, low, high);
}

void history_frame_smooth(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  PickKernel<decltype(&history_frame_smooth_c)>(history_frame_smooth_c, nullptr, history_frame_smooth_avx)(
      cur, history, weights, frames, count);
}

float img_calc_luminance(unsigned char* img, unsigned char* mask, int w, int h) {
  // 64-bit sums: a large mask cannot overflow; an empty one answers 0, not 0/0.
  int64_t weighted = 0, total = 0;
  const int n = w * h;
  for (int i = 0; i < n; ++i) {
    weighted += img[i] * mask[i];
    total += mask[i];
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(weighted) / static_cast<float>(total);
}

void BitWiseNotNormlize(unsigned char* src, unsigned char* dst, int w, int h) {
  const int n = w * h;
  for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((255 - src[i]) & 1);
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
