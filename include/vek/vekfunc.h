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

// Sum or mean (normalize) of the kx x ky window around each element of an interleaved image;
// the cost per element does not depend on the window. Steps count elements. border: 0 replicate,
// anything else reflect-101. The anchors are not read: the window is centred (for even sizes it
// reaches one further left and up). dst may be src with the same step. Channels: 1, 3, 4 (float)
// or 1 to 4 (bytes). Sizes below 1 and null buffers are refused with a log.
VEK_API void BoxfilterFloat(float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                            int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool);
VEK_API void BoxfilterUchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h,
                            int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                            VEKBusinessMemPool* pool);
// The kernels behind them, picking AVX2, SSE4.2 or scalar on every call.
VEK_API void img_boxfilter_float(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                                 int ky, int anchor_x, int anchor_y, bool normalize, int border,
                                 VEKBusinessMemPool* pool);
VEK_API void img_boxfilter_uchar(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w,
                                 int h, int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                                 VEKBusinessMemPool* pool);

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

// Separable Gaussian blur of an interleaved image of 1, 3 or 4 channels. ksize odd and positive,
// or <= 0 to derive it from sigma (3 sigma each side); sigma <= 0 derives sigma from ksize. Float
// images in single precision, bytes in fixed point (taps scaled by 256, rounded each; their sum
// may be a few units off 256). Bad arguments are logged and the source is copied to dst.
VEK_API void GaussianBlurFloat(float* src, float* dst, int width, int height, int channels, int ksize, float sigma,
                               BORDER_TYPE border, VEKBusinessMemPool* pool);
VEK_API void GaussianBlurUhar(unsigned char* src, unsigned char* dst, int width, int height, int channels, int ksize,
                              float sigma, BORDER_TYPE border, VEKBusinessMemPool* pool);
// Members per channel count. dst_step is honoured by all; src_step by the 4-channel members only
// (the others read packed rows). src may be dst.
VEK_API void img_gaussianblur_1c_float(float* src, float* dst, int src_step, int dst_step, int width, int height,
                                       int ksize, float sigma, int border, VEKBusinessMemPool* pool);
VEK_API void img_gaussianblur_3c_float(float* src, float* dst, int src_step, int dst_step, int width, int height,
                                       int ksize, float sigma, int border, VEKBusinessMemPool* pool);
VEK_API void img_gaussianblur_4c_float(float* src, float* dst, int src_step, int dst_step, int width, int height,
                                       int ksize, float sigma, int border, VEKBusinessMemPool* pool);
VEK_API void img_gaussianblur_1c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                                       int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool);
VEK_API void img_gaussianblur_3c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                                       int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool);
VEK_API void img_gaussianblur_4c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                                       int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool);
// The kernel of *ksize taps (its length derived from *sigma when *ksize <= 0), as a block of the
// pool that the caller frees with VEKFree; null when no length can be derived or no block had.
VEK_API float* img_gaussian_kernel(float* sigma, int* ksize, VEKBusinessMemPool* pool);

// ---- Dilation and erosion ----

// Grey-level dilation (maximum) and erosion (minimum) over the non-zero cells of a kw x kh
// element (odd sizes, anchored at its centre, not mirrored). Bad arguments are logged and the
// source is copied to dst. Channels 1, 3 or 4.
VEK_API void DilateFloat(float* src, float* dst, int width, int height, int channels, unsigned char* element, int kw,
                         int kh, BORDER_TYPE border, VEKBusinessMemPool* pool);
VEK_API void DilateUhcar(unsigned char* src, unsigned char* dst, int width, int height, int channels,
                         unsigned char* element, int kw, int kh, BORDER_TYPE border, VEKBusinessMemPool* pool);
VEK_API void ErodeFloat(float* src, float* dst, int width, int height, int channels, unsigned char* element, int kw,
                        int kh, BORDER_TYPE border, VEKBusinessMemPool* pool);
VEK_API void ErodeUhcar(unsigned char* src, unsigned char* dst, int width, int height, int channels,
                        unsigned char* element, int kw, int kh, BORDER_TYPE border, VEKBusinessMemPool* pool);
// Members: step is the destination's row step; the source is read as packed rows. src may be dst.
VEK_API void img_dilate_1c_float(float* src, float* dst, int step, int width, int height, unsigned char* element,
                                 int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_dilate_3c_float(float* src, float* dst, int step, int width, int height, unsigned char* element,
                                 int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_dilate_4c_float(float* src, float* dst, int step, int width, int height, unsigned char* element,
                                 int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_dilate_1c_uchar(unsigned char* src, unsigned char* dst, int step, int width, int height,
                                 unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_dilate_3c_uchar(unsigned char* src, unsigned char* dst, int step, int width, int height,
                                 unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_dilate_4c_uchar(unsigned char* src, unsigned char* dst, int step, int width, int height,
                                 unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_erode_1c_float(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                                int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_erode_3c_float(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                                int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_erode_4c_float(float* src, float* dst, int step, int width, int height, unsigned char* element, int kw,
                                int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_erode_1c_uchar(unsigned char* src, unsigned char* dst, int step, int width, int height,
                                unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_erode_3c_uchar(unsigned char* src, unsigned char* dst, int step, int width, int height,
                                unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);
VEK_API void img_erode_4c_uchar(unsigned char* src, unsigned char* dst, int step, int width, int height,
                                unsigned char* element, int kw, int kh, int border, VEKBusinessMemPool* pool);

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
