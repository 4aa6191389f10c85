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
// Bilinear resize with half-pixel centres and replicated borders: source coordinate
// (i + 0.5) * sw / dw - 0.5. Scratch (a coefficient table and two row buffers) comes from pool
// (null: the heap). Sources are limited to 65,535 columns and rows.
// type 0 -> ResizeBilinearU8, type 1 -> ResizeBilinearF32, anything else is logged.
VEK_API void Resize(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                    VEKDataType_ type);
// Interleaved floats with 1, 3 or 4 channels.
VEK_API void ResizeBilinearF32(const float* src, int sw, int sh, float* dst, int dw, int dh, int c,
                               VEKBusinessMemPool* pool);
// Interleaved bytes with 1 to 4 channels, in 11-bit fixed point, rounded down.
VEK_API void ResizeBilinearU8(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                              VEKBusinessMemPool* pool);

// ---- Rotation ----

// ---- Fast 8-bit resize ----
// Bilinear 8-bit resize on the sampling grid of ResizeBilinearU8, rounded to nearest, any channel
// count; on a processor without SSE4.2 and AVX2 it is ResizeBilinearU8 (results then differ).
VEK_API void ResizeBilinearFastU8(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                                  VEKBusinessMemPool* pool);
// type 0 -> ResizeBilinearFastU8, type 1 -> ResizeBilinearF32, anything else is logged.
VEK_API void ResizeFast(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                        VEKDataType_ type);
// Semi-planar 4:2:0 frame (NV21 or NV12): the luma plane, then the chroma pairs as a 2-channel
// image of (sw/2) x (sh/2) -> (dw/2) x (dh/2).
VEK_API void ResizeNV21(unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh,
                        VEKBusinessMemPool* pool);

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
// Element-type conversion with a scale: 0 -> 1 (optionally interleaved to planar), 4 -> 1,
// 1 -> 0 (optionally to planar; rounded half up, saturated to 0..255). Other pairs are logged.
VEK_API void ConvertTo(void* src, void* dst, VEKDataType_ src_type, VEKDataType_ dst_type, int w, int h, int c,
                       bool planar, float scale);
// Planar floats in place, per plane k: (v - mean[k]) * scale[k]; a null array skips its step.
VEK_API void SubstractMeanNormalize(float* data, int w, int h, int c, const float* mean, const float* scale);
// Bytes to [0, 1]: full range v / 255, video range (v - 16) / 219. False for any other range.
VEK_API bool Normalize(unsigned char* src, float* dst, int count, IMG_DATA_RANGE range);
// dst[i] = src[i] * a + b.
VEK_API void linearEquation_u8fp32(float* dst, unsigned char* src, float a, float b, int count);

// ---- Network output decoding ----
// Logistic function in place over w*h*c values: exact, and a cheaper polynomial form.
VEK_API void Sigmoid(float* data, int w, int h, int c);
VEK_API void RoughSigmoid(float* data, int w, int h, int c);
// Softmax in place across the c planes at each of the w*h positions of a planar tensor.
VEK_API void SoftmaxDim1(float* data, int w, int h, int c);
// Softmax in place over each of c consecutive groups of w*h values.
VEK_API void TorchSoftmax(float* data, int w, int h, int c);
// dst[i] = src[i] > threshold ? 1 : 0.
VEK_API void binaryThreshold(float* src, unsigned char* dst, float threshold, int count);
// Depth to space by 2: w x h four-byte pixels (row stride src_step bytes) to a 2w x 2h plane.
VEK_API void pixelShuffleC4G2(unsigned char* src, unsigned char* dst, int w, int h, int src_step);

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----
// Copies the cw x ch window at column x, row y of an interleaved image; false when it does not fit.
VEK_API bool CropImg(unsigned char* src, int w, int h, int c, int x, int y, int cw, int ch, unsigned char* dst);
// The same window of each of the c planes of a planar float image.
VEK_API bool CropImgFloat(float* src, int w, int h, int c, int x, int y, int cw, int ch, float* dst);
// Centre crop to the aspect of dw x dh, then resize; out_w, out_h = the crop's size.
VEK_API void CropReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w,
                         int* out_h, VEKBusinessMemPool* pool);
// Letterbox: fit inside dw x dh, centre, black bars (opaque with 4 channels); out_w, out_h = the
// picture's size inside the destination.
VEK_API void BlankReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w,
                          int* out_h, VEKBusinessMemPool* pool);
// Left-right mirror of interleaved c-element pixels, and of each row of each plane (chw).
VEK_API bool FlipImg(unsigned char* src, int w, int h, int c, unsigned char* dst);
VEK_API bool FlipImgFloat(float* src, int w, int h, int c, float* dst);
VEK_API bool FlipImgFloat_chw(float* src, int w, int h, int c, float* dst);
// Pads an interleaved image into a (w + left + right) x (h + top + bottom) dst. border_type as
// BORDER_TYPE; reflect-101 pads must be smaller than the side they mirror.
VEK_API void CopyMakeBorderUchar(const unsigned char* src, int w, int h, int c, unsigned char* dst, int top, int bottom,
                                 int left, int right, int border_type, unsigned char value);
VEK_API void CopyMakeBorderFloat(const float* src, int w, int h, int c, float* dst, int top, int bottom, int left,
                                 int right, int border_type, float value);

// ---- Grid sampler ----
// Warps c planes of w x h floats by a two-plane grid of normalised coordinates (-1 and 1 are the
// outer edges). src is the image padded by one pixel on every side: c planes of (w+2) x (h+2).
// src_channels and grid_channels describe the inputs and are not consulted.
VEK_API void GridSampler(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c);

// ---- Skin colour and rectangle outline ----

}  // namespace vek
