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

// Twins of img_boxfilter_float / img_boxfilter_uchar (vek/vekfunc.h, the scalar reference). The
// float twins multiply by the reciprocal of the window area in blocks of 4 / 8; the byte twins
// round half to even in blocks of 8 / 16; row tails use the scalar rule.
void img_boxfilter_float_sse(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                             int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool);
void img_boxfilter_float_avx(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                             int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool);
void img_boxfilter_uchar_sse(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w,
                             int h, int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                             VEKBusinessMemPool* pool);
void img_boxfilter_uchar_avx(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w,
                             int h, int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                             VEKBusinessMemPool* pool);

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

// Twins of the members in vek/vekfunc.h (the plain loops are the reference); bit-identical.
void img_gaussianblur_1c_float_sse(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                                   float sigma, int border, VEKBusinessMemPool* pool);
void img_gaussianblur_1c_float_avx(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                                   float sigma, int border, VEKBusinessMemPool* pool);
void img_gaussianblur_1c_uchar_avx(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                                   int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool);
void img_gaussianblur_3c_float_avx(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                                   float sigma, int border, VEKBusinessMemPool* pool);
void img_gaussianblur_3c_uchar_avx(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                                   int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool);

// ---- Dilation and erosion ----

// Twins of the members in vek/vekfunc.h (the plain loops are the reference); same values.
void img_dilate_1c_uchar_sse(unsigned char* src, unsigned char* dst, int step, int width, int height,
                             unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
void img_dilate_1c_float_avx(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                             int kh, int border, VEKBusinessMemPool* pool);
void img_dilate_3c_float_avx(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                             int kh, int border, VEKBusinessMemPool* pool);
void img_dilate_4c_float_avx(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                             int kh, int border, VEKBusinessMemPool* pool);
void img_dilate_1c_uchar_avx(unsigned char* src, unsigned char* dst, int step, int width, int height,
                             unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
void img_dilate_3c_uchar_avx(unsigned char* src, unsigned char* dst, int step, int width, int height,
                             unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
void img_dilate_4c_uchar_avx(unsigned char* src, unsigned char* dst, int step, int width, int height,
                             unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
void img_erode_1c_float_avx(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                            int kh, int border, VEKBusinessMemPool* pool);
void img_erode_3c_float_avx(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                            int kh, int border, VEKBusinessMemPool* pool);
void img_erode_4c_float_avx(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                            int kh, int border, VEKBusinessMemPool* pool);
void img_erode_1c_uchar_avx(unsigned char* src, unsigned char* dst, int step, int width, int height,
                            unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
void img_erode_3c_uchar_avx(unsigned char* src, unsigned char* dst, int step, int width, int height,
                            unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
void img_erode_4c_uchar_avx(unsigned char* src, unsigned char* dst, int step, int width, int height,
                            unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
