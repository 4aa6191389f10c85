// Public image functions: blending and mask arithmetic.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- Blending and mask arithmetic ----

void InverseFloat(float* src, int count, float* dst) {
  // The pointer type is spelled out because nullptr, standing for the absent SSE kernel, carries
  // no function type to deduce it from.
  PickKernel<decltype(&InverseFloat_c)>(InverseFloat_c, nullptr, InverseFloat_avx)(src, count, dst);
}

void MulFloat(float* a, float* b, float* out, int w, int h, int c) {
  PickKernel(MulFloat_c, MulFloat_sse, MulFloat_avx)(a, b, out, w, h, c);
}

void AlphaMap(float* src, float* dst, int w, int h, float low, float high) {
  if (!FiniteParams("AlphaMap", {low, high})) return;
  PickKernel(AlphaMap_c, AlphaMap_sse, AlphaMap_avx)(src, dst, w, h, low, high);
}

void history_frame_smooth(float* cur, float** history, float* weights, int frames, int count) {
  // The frame count is tested first, so weights is examined only when there is at least one entry.
  // Either failure returns before a kernel runs.
  if (frames < 1 || !FiniteArray("history_frame_smooth", weights, frames)) return;
  PickKernel<decltype(&history_frame_smooth_c)>(history_frame_smooth_c, nullptr, history_frame_smooth_avx)(
      cur, history, weights, frames, count);
}

float img_calc_luminance(unsigned char* img, unsigned char* mask, int w, int h) {
  // 64-bit sums: a large mask cannot overflow; an empty one answers 0, not 0/0.
  int64_t weighted = 0, total = 0;
  const int n = w * h;
  for (int i = 0; i < n; ++i) {
    // Each product is at most 255 * 255 = 65025, so it fits an int before it is added to the
    // 64-bit sum. Pixels 100 and 200 with mask values 1 and 3 give (100 + 600) / 4 = 175.
    weighted += img[i] * mask[i];
    total += mask[i];
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(weighted) / static_cast<float>(total);
}

void BitWiseNotNormlize(unsigned char* src, unsigned char* dst, int w, int h) {
  const int n = w * h;
  // Only the lowest bit survives, so the output is a 0/1 mask: 0 gives 255 & 1 = 1, while 1 gives
  // 254 & 1 = 0. The rest of the byte has no influence, so 255 counts as set and 2 as clear.
  for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((255 - src[i]) & 1);
}

void AlphaBlending_c(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                     float* alpha) {
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 3);
  } else if (fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 1);
    for (int r = 0; r < h / 2; ++r) {
      // Chroma rows follow the w * h luma bytes and are w bytes long, one for every two image
      // rows. Alpha has full resolution, so chroma row r reads from alpha row 2 * r. With w = 4
      // and h = 4, r = 1 starts at byte 20 and at alpha entry 8.
      const int row = w * h + r * w;
      BlendChromaPairs_c(fg + row, bg + row, dst + row, alpha + 2 * r * w, 0, w / 2);
    }
  } else {
    // Any other format is only logged, and dst keeps its former contents.
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

void AlphaBlending(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                   float* alpha) {
  PickKernel(AlphaBlending_c, AlphaBlending_sse, AlphaBlending_avx)(fg, bg, dst, w, h, fmt, alpha);
}

void ImgFusion(unsigned char* img, unsigned char* bg, float* mask, int w, int h) {
  // The AVX kernel takes a separate destination that the C one lacks, so the two cannot share one
  // function pointer type and the choice is made by hand. Passing img again as that destination
  // makes the AVX call work in place.
  if (NoteKernel(ChooseKernelPath(false)) == KernelPath::kAVX2) {
    ImgFusion_avx(img, bg, mask, w, h, img);
  } else {
    ImgFusion_c(img, bg, mask, w, h);
  }
}

void GammaLut(unsigned char* src, unsigned char* dst, float gamma, int w, int h) {
  if (!FiniteParams("GammaLut", {gamma})) return;
  PickKernel<decltype(&GammaLut_c)>(GammaLut_c, nullptr, GammaLut_avx)(src, dst, gamma, w, h);
}

void AdjustColor(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                 float* alpha) {
  if (!FiniteParams("AdjustColor", {range, low})) return;
  PickKernel<decltype(&AdjustColor_c)>(AdjustColor_c, nullptr, AdjustColor_avx)(w, h, rgb, range, low, mask, alpha);
}

void DequantizeMask(unsigned char levels, unsigned char* mask, int w, int h) {
  PickKernel<decltype(&DequantizeMask_c)>(DequantizeMask_c, nullptr, DequantizeMask_avx)(levels, mask, w, h);
}

}  // namespace vek
