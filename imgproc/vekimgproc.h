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

// One pass of the stack blur over the lines of one worker (of `workers`): pass 1 blurs rows, pass 2
// columns; worker k takes lines n*k/workers up to n*(k+1)/workers. stack holds 2*radius+1 pixels.
void stackblur_pass(unsigned char* img, unsigned w, unsigned h, unsigned radius, int workers, int worker, int pass,
                    unsigned char* stack);

// ---- Canny edge detector ----

// The stages of Canny (exported for the tests; the header is not installed). magnitude is
// |gx| + |gy|, angle atan(gy / gx) * 57.3 + 90 degrees (90 for a horizontal gradient, gy pointing
// up); the suppression keeps the border and zeroes interior pixels that are not a maximum across
// the edge; the threshold reads the suppressed magnitudes.
VEK_API void CannyGradient(const unsigned char* src, float* magnitude, float* angle, int w, int h);
VEK_API void CannyNonMaxSuppress(const float* magnitude, const float* angle, float* suppressed, int w, int h);
VEK_API void CannyThreshold(const float* suppressed, unsigned char* dst, unsigned char low, unsigned char high, int w,
                            int h);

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

// Where a float becomes a byte the scalar kernels add 0.5 and truncate; the SIMD kernels round
// half to even and saturate, so they can give one less where a value is exactly an odd half.
// AlphaBlending_c is the façade's own loop (it logs as the façade); each kernel checks fmt itself.
void AlphaBlending_c(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                     float* alpha);
void AlphaBlending_sse(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                       float* alpha);
void AlphaBlending_avx(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                       float* alpha);
// Scalar blends for the kernels' tails: pixels [begin, end) of `channels` bytes sharing alpha[i];
// chroma pairs [begin, end) of one row, pair j taking alpha_row[2j] (pointers at the row start).
void BlendPixels_c(const unsigned char* fg, const unsigned char* bg, unsigned char* dst, const float* alpha,
                   int begin, int end, int channels);
void BlendChromaPairs_c(const unsigned char* fg, const unsigned char* bg, unsigned char* dst,
                        const float* alpha_row, int begin, int end);

void ImgFusion_c(unsigned char* img, unsigned char* bg, float* mask, int w, int h);
void ImgFusion_avx(unsigned char* img, unsigned char* bg, float* mask, int w, int h, unsigned char* dst);
// Scalar fusion of pixels [begin, end) into dst, for the AVX2 tail.
void ImgFusionRange_c(const unsigned char* img, const unsigned char* bg, const float* mask, int begin, int end,
                      unsigned char* dst);

void GammaLut_c(unsigned char* src, unsigned char* dst, float gamma, int w, int h);
void GammaLut_avx(unsigned char* src, unsigned char* dst, float gamma, int w, int h);
void BuildGammaTable(float gamma, unsigned char table[256]);

// The AVX2 kernel adjusts 32 pixels at a step with s = sqrt(t*t*t) and the luminance summed from
// the last channel first, so a channel can come out one off the scalar result.
void AdjustColor_c(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                   float* alpha);
void AdjustColor_avx(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                     float* alpha);
// Scalar adjustment of pixels [begin, end); inv = 1 / range.
void AdjustColorRange_c(unsigned char* rgb, const float* mask, const float* alpha, int begin, int end, float low,
                        float inv);

// Mask dequantisation of the segmentation mask decoder: each byte x in levels 0..levels becomes
// trunc(clamp(x / levels, 0, 1) * 255). The AVX2 kernel multiplies by 1/levels and rounds half to
// even in groups of four, so it can give one more. levels 0 maps 0 to 0 and the rest to 255.
void DequantizeMask_c(unsigned char levels, unsigned char* mask, int w, int h);
void DequantizeMask_avx(unsigned char levels, unsigned char* mask, int w, int h);
// Picks the kernel for this call (exported for the tests; the header is not installed).
VEK_API void DequantizeMask(unsigned char levels, unsigned char* mask, int w, int h);
// Scalar dequantisation of bytes [begin, end).
void DequantizeMaskRange_c(unsigned char levels, unsigned char* mask, int begin, int end);

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
