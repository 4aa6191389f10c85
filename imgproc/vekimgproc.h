// Kernels of the image library, side by side per function: scalar reference first, then its
// SSE4.2 (_sse) and AVX2 (_avx) twins. Internal: the public functions in vek/vekfunc.h pick one
// per call through PickKernel.
#pragma once

#include <cstdint>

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
// The public resizes with their outcome: VEK_OK, VEK_ERR_INVALID_PARAM when the arguments were
// refused (logged), VEK_ERR_NO_MEMORY when the pool gave no block. The flat API answers with it.
VEKErrorCode_ ResizeBilinearF32Impl(const float* src, int sw, int sh, float* dst, int dw, int dh, int c,
                                    VEKBusinessMemPool* pool);
VEKErrorCode_ ResizeBilinearU8Impl(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                                   VEKBusinessMemPool* pool);

// Horizontal pass: source row S (sw pixels of c elements) into row buffer R (dw*c elements),
// R = (b - a) * wx + a between columns x0 and x1. The SIMD twins take c = 1.
void ResizeBilinearRowH_f32_c(const float* S, int sw, float* R, const uint16_t* x0, const uint16_t* x1, const float* wx,
                              int dw, int c);
void ResizeBilinearRowH_f32_sse(const float* S, int sw, float* R, const uint16_t* x0, const uint16_t* x1,
                                const float* wx, int dw, int c);
void ResizeBilinearRowH_f32_avx(const float* S, int sw, float* R, const uint16_t* x0, const uint16_t* x1,
                                const float* wx, int dw, int c);
// Vertical pass over n elements: D = (R1 - R0) * wy + R0.
void ResizeBilinearRowV_f32_c(const float* R0, const float* R1, float* D, float wy, int n);
void ResizeBilinearRowV_f32_sse(const float* R0, const float* R1, float* D, float wy, int n);
void ResizeBilinearRowV_f32_avx(const float* R0, const float* R1, float* D, float wy, int n);
// 8-bit horizontal pass in units of 1/2048: R = (b - a) * wx + (a << 11). The AVX2 twin takes c = 1..3.
void ResizeBilinearRowH_u8_c(const uint8_t* S, int sw, int32_t* R, const uint16_t* x0, const uint16_t* x1,
                             const uint16_t* wx, int dw, int c);
void ResizeBilinearRowH_u8_avx(const uint8_t* S, int sw, int32_t* R, const uint16_t* x0, const uint16_t* x1,
                               const uint16_t* wx, int dw, int c);
// 8-bit vertical pass: D = ((R1 - R0) * wy + (R0 << 11)) >> 22, clamped to 0..255.
void ResizeBilinearRowV_u8_c(const int32_t* R0, const int32_t* R1, uint8_t* D, int wy, int n);
void ResizeBilinearRowV_u8_avx(const int32_t* R0, const int32_t* R1, uint8_t* D, int wy, int n);
// Both 8-bit passes at once for an exact halving (every weight 1024): D = (sum of the 2x2 block +
// bias) >> 2, the bytes the two passes give: bias 0 for the bilinear resize, which rounds down, 2 for
// the fast one, which rounds to nearest. Source rows S0, S1 of 2*dw pixels, c = 1..3.
void ResizeHalveRow_u8_avx(const uint8_t* S0, const uint8_t* S1, uint8_t* D, int dw, int c, int bias);

// ---- Rotation ----

// ---- Fast 8-bit resize ----
// The public fast resizes with their outcome, as ResizeBilinearU8Impl.
VEKErrorCode_ ResizeBilinearFastU8Impl(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh,
                                       int c, VEKBusinessMemPool* pool);
VEKErrorCode_ ResizeFastImpl(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                             VEKDataType_ type);

// Horizontal pass of the fast resize from source row S (row_bytes long) into R (n elements):
// R[x] = S[xofs[x]] * alpha[2x] + S[xofs[x] + c] * alpha[2x + 1] below xlimit, S[xofs[x]] * 2048 from
// there (the columns past the last pair). The AVX2 twin takes c = 1..3 and gives the same values.
void ResizeFastRowH_c(const uint8_t* S, int row_bytes, int32_t* R, const int32_t* xofs, const int16_t* alpha,
                      int xlimit, int n, int c);
void ResizeFastRowH_avx(const uint8_t* S, int row_bytes, int32_t* R, const int32_t* xofs, const int16_t* alpha,
                        int xlimit, int n, int c);
// Vertical pass of the fast resize over n elements, in 16-bit lanes:
// D = ((((R0 >> 4) * b0) >> 16) + (((R1 >> 4) * b1) >> 16) + 2) >> 2, saturated to 0..255.
// The scalar form finishes the SIMD rows; SSE4.2 and AVX2 give the same bytes.
void ResizeFastRowV_c(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n);
void ResizeFastRowV_sse(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n);
void ResizeFastRowV_avx(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n);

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
void SubstractMeanNormalize_c(float* data, int w, int h, int c, const float* mean, const float* scale);
void SubstractMeanNormalize_sse(float* data, int w, int h, int c, const float* mean, const float* scale);
void SubstractMeanNormalize_avx(float* data, int w, int h, int c, const float* mean, const float* scale);
void linearEquation_u8fp32_c(float* dst, unsigned char* src, float a, float b, int count);
void linearEquation_u8fp32_avx(float* dst, unsigned char* src, float a, float b, int count);

// ---- Network output decoding ----
// The AVX2 rough sigmoid uses approximate reciprocals: within about 4e-4 relative of the scalar one.
void RoughSigmoid_c(float* data, int w, int h, int c);
void RoughSigmoid_avx(float* data, int w, int h, int c);
void binaryThreshold_c(float* src, unsigned char* dst, float threshold, int count);
void binaryThreshold_avx(float* src, unsigned char* dst, float threshold, int count);
void pixelShuffleC4G2_c(unsigned char* src, unsigned char* dst, int w, int h, int src_step);
void pixelShuffleC4G2_avx(unsigned char* src, unsigned char* dst, int w, int h, int src_step);

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----
// The AVX2 twin forms positions and sums corners in another order: equal up to the last bits.
// Output pixels x_begin .. x_end - 1 of row y, the plain arithmetic.
void GridSamplerRow_c(const float* src, int w, int h, const float* grid, float* dst, int c, int y, int x_begin,
                      int x_end);
void GridSampler_c(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c);
void GridSampler_avx(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c);

// ---- Skin colour and rectangle outline ----

}  // namespace vek
