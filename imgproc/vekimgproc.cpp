// Scalar kernels: the reference every SIMD kernel is tested against.
#include "imgproc/vekimgproc.h"

#include <cstring>

#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc";
constexpr char kSource[] = "vekimgproc";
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

void InverseFloat_c(float* src, int count, float* dst) {
  for (int i = 0; i < count; ++i) dst[i] = 1.0f - src[i];
}

void MulFloat_c(float* a, float* b, float* out, int w, int h, int c) {
  const int n = w * h * c;
  for (int i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void AlphaMapRange_c(const float* src, float* dst, int begin, int end, float low, float high) {
  for (int i = begin; i < end; ++i) {
    const float v = src[i];
    if (v < low) {
      dst[i] = 0.0f;
    } else if (v > high || high == low) {
      dst[i] = 1.0f;
    } else {
      dst[i] = (v - low) / (high - low);
    }
  }
}

void AlphaMap_c(float* src, float* dst, int w, int h, float low, float high) {
  AlphaMapRange_c(src, dst, 0, w * h, low, high);
}

void HistorySmoothRange_c(float* cur, float** history, const float* weights, int frames, int begin, int end) {
  const float w_cur = weights[frames - 1];
  for (int i = begin; i < end; ++i) {
    float s = w_cur * cur[i];
    for (int k = 0; k < frames - 1; ++k) s = s + history[k][i] * weights[k];
    cur[i] = s;
  }
}

void history_frame_smooth_c(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  HistorySmoothRange_c(cur, history, weights, frames, 0, count);
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
