// Kernels of the image library, side by side per function: scalar reference first, then its
// SSE4.2 (_sse) and AVX2 (_avx) twins. Internal: the public functions in vek/vekfunc.h pick one
// per call through PickKernel.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

// Where a filter reads index i of a row or column of n elements (n >= 1), for the border codes
// of BORDER_TYPE: replicate clamps, reflect-101 mirrors about the edge element without repeating
// it (-1 reads 1, n reads n - 2). Constant borders answer -1: the caller uses its constant.
// Static, like every helper in this header, so each SIMD source keeps its own copy.
static inline int BorderIndex(int i, int n, int border_type) {
  if (i >= 0 && i < n) return i;
  if (border_type == BORDER_CONSTANT) return -1;
  if (border_type == BORDER_REPLICATE || n == 1) return i < 0 ? 0 : n - 1;
  const int period = 2 * n - 2;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

// ---- Colour conversion ----

// Conversion of vek::CvtColor that answers what became of the call: VEK_OK, VEK_ERR_NOT_SUPPORTED
// for a refused pair, VEK_ERR_INVALID_PARAM for pointers or sizes the conversion refused.
VEKErrorCode_ CvtColorChecked(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w,
                              int h);

// Semi-planar frames need even sizes: odd ones are logged under the caller's source name and
// refused; sizes below 1 are refused without a log.
bool SemiPlanarSizeAccepted(int w, int h, const char* source);

// The floating-point parameters of the image functions (sigmas, scales, thresholds, alphas) must
// be finite: false for NaN or an infinity, logged as "<function>: a parameter is not a finite
// number" (the call then writes nothing, or copies where its other refusals copy).
bool FiniteParams(const char* function, std::initializer_list<float> values);
bool FiniteArray(const char* function, const float* values, int count);

// Kernels of the semi-planar conversions answer false when they refused the size (odd sizes are
// logged, sizes below 1 are not) and true when they converted.
void bgr2gray_c(const unsigned char* src, int w, int h, unsigned char* dst);
void rgb2gray_c(const unsigned char* src, int w, int h, unsigned char* dst);
void rgba2gray_c(const unsigned char* src, int w, int h, unsigned char* dst);

bool bgr2nv12_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool bgr2nv12_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool bgr2nv21_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool bgr2nv21_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool rgb2nv12_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool rgb2nv12_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool rgba2nv12_c(const unsigned char* src, unsigned char* dst, int w, int h);

bool nv122bgr_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv122bgr_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv122rgb_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv122rgb_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv212bgr_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv212bgr_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv212rgb_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv212rgb_avx(const unsigned char* src, unsigned char* dst, int w, int h);

bool rgb2nv12_u8_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool rgb2nv12_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool bgr2nv12_u8_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool bgr2nv12_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv122rgb_u8_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv122rgb_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv122bgr_u8_c(const unsigned char* src, unsigned char* dst, int w, int h);
bool nv122bgr_u8_avx(const unsigned char* src, unsigned char* dst, int w, int h);

// The per-pixel formulas, shared by the scalar kernels and the row tails of the AVX2 kernels. They
// have internal linkage, so that the copy compiled with -mavx2 can never stand in for the scalar
// one at link time.
namespace {

inline unsigned char YuvClampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Full range, 14-bit fixed point (BT.601 as JPEG uses it).
struct FullRangeYuv {
  static int Luma(int r, int g, int b) { return (4899 * r + 9617 * g + 1868 * b + 8192) >> 14; }
  static void Chroma(int r, int g, int b, int y, int* u, int* v) {
    *u = YuvClampByte(((b - y) * 9241 + 2105344) >> 14);
    *v = YuvClampByte(((r - y) * 11682 + 2105344) >> 14);
  }
  // Chroma terms of one block, added to each luma of the block.
  static void Terms(int u, int v, int* r, int* g, int* b) {
    *r = (22987 * v - 2934144) >> 14;
    *g = (-5636 * u - 11698 * v + 2226944) >> 14;
    *b = (29049 * u - 3710080) >> 14;
  }
  static int Expand(int y) { return y; }
  static unsigned char Pixel(int expanded_y, int term) { return YuvClampByte(expanded_y + term); }
};

// Video range: 7-bit fixed point forward, 6-bit fixed point backward.
struct VideoRangeYuv {
  static int Luma(int r, int g, int b) { return (33 * r + 65 * g + 13 * b + 2112) >> 7; }
  static void Chroma(int r, int g, int b, int /*y*/, int* u, int* v) {
    *u = (-19 * r - 37 * g + 56 * b + 16448) >> 7;
    *v = (56 * r - 47 * g - 9 * b + 16448) >> 7;
  }
  static void Terms(int u, int v, int* r, int* g, int* b) {
    *r = 102 * v - 13024;
    *g = -25 * u - 52 * v + 9888;
    *b = 129 * u - 16480;
  }
  // A luma below 16 counts as 16.
  static int Expand(int y) { return 74 * (y > 16 ? y - 16 : 0); }
  static unsigned char Pixel(int expanded_y, int term) { return YuvClampByte((expanded_y + term) >> 6); }
};

// Packed pixels to the semi-planar layout, blocks [x_begin, x_end) of one row pair (x even). kR and
// kB are the byte offsets of red and blue in a source pixel of kBpp bytes; kVU stores V first.
// Chroma comes from the top-left pixel of each block alone.
template <class Yuv, int kR, int kB, int kBpp, bool kVU>
inline void PackedToSemiPlanarRows(const unsigned char* top, const unsigned char* bottom, unsigned char* y_top,
                                   unsigned char* y_bottom, unsigned char* uv, int x_begin, int x_end) {
  for (int x = x_begin; x < x_end; x += 2) {
    const unsigned char* p[4] = {top + x * kBpp, top + (x + 1) * kBpp, bottom + x * kBpp, bottom + (x + 1) * kBpp};
    unsigned char* out[4] = {y_top + x, y_top + x + 1, y_bottom + x, y_bottom + x + 1};
    for (int i = 0; i < 4; ++i) *out[i] = static_cast<unsigned char>(Yuv::Luma(p[i][kR], p[i][1], p[i][kB]));
    int u = 0, v = 0;
    Yuv::Chroma(p[0][kR], p[0][1], p[0][kB], y_top[x], &u, &v);
    uv[x] = static_cast<unsigned char>(kVU ? v : u);
    uv[x + 1] = static_cast<unsigned char>(kVU ? u : v);
  }
}

// The semi-planar layout to packed 3-byte pixels, blocks [x_begin, x_end) of one row pair. kR and
// kB are the byte offsets of red and blue in a destination pixel; kVU reads V first.
template <class Yuv, int kR, int kB, bool kVU>
inline void SemiPlanarToPackedRows(const unsigned char* y_top, const unsigned char* y_bottom, const unsigned char* uv,
                                   unsigned char* top, unsigned char* bottom, int x_begin, int x_end) {
  for (int x = x_begin; x < x_end; x += 2) {
    int tr = 0, tg = 0, tb = 0;
    Yuv::Terms(uv[x + (kVU ? 1 : 0)], uv[x + (kVU ? 0 : 1)], &tr, &tg, &tb);
    const unsigned char* luma[4] = {y_top + x, y_top + x + 1, y_bottom + x, y_bottom + x + 1};
    unsigned char* out[4] = {top + x * 3, top + x * 3 + 3, bottom + x * 3, bottom + x * 3 + 3};
    for (int i = 0; i < 4; ++i) {
      int y = Yuv::Expand(*luma[i]);
      out[i][kR] = Yuv::Pixel(y, tr);
      out[i][1] = Yuv::Pixel(y, tg);
      out[i][kB] = Yuv::Pixel(y, tb);
    }
  }
}

}  // namespace

// ---- Alpha mask and byte reorders ----

void BGR2BGRAWithAlphaMask_c(const unsigned char* bgr, int w, int h, const unsigned char* mask, unsigned char* dst);
void BGR2BGRAWithAlphaMask_avx(const unsigned char* bgr, int w, int h, const unsigned char* mask, unsigned char* dst);
// The AVX2 kernel rounds mask·255 to nearest even in whole groups of four pixels and truncates the
// last w·h mod 4 pixels; the scalar kernel truncates everywhere.
void BGR2BGRAWithAlphaMask_c(const unsigned char* bgr, int w, int h, const float* mask, unsigned char* dst);
void BGR2BGRAWithAlphaMask_avx(const unsigned char* bgr, int w, int h, const float* mask, unsigned char* dst);
void gray2rgb_c(const unsigned char* src, int w, int h, unsigned char* dst);
void rgb2bgr_c(const unsigned char* src, int w, int h, unsigned char* dst);
void rgba2bgr_c(const unsigned char* src, int w, int h, unsigned char* dst);
void rgba2rgb_c(const unsigned char* src, int w, int h, unsigned char* dst);
void RevertRgb_c(unsigned char* data, unsigned long long w, unsigned long long h);
void Rgb2Brg_c(unsigned char* data, unsigned long long w, unsigned long long h);
void yuva2nv12_c(const unsigned char* yuva, int w, int h, unsigned char* nv12);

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

// The centred window CropReshape keeps of a w x h picture for a dw x dh target (w, h >= 1).
void CropReshapeWindow(int w, int h, int dw, int dh, int* x, int* y, int* cw, int* ch);

// The quarter turns of Rotate (turns 1, 2 or 3 clockwise) of the w x h src into a separate dst
// (the turned size), for a caller that has the picture in a buffer of its own already. With a
// window (x, y, cw, ch in the turned picture; cw -1 for all of it) only the window's pixels are
// written, the rest of dst is left as it was; a window outside the picture writes nothing.
VEK_API void TurnBytesInto(unsigned char* dst, const unsigned char* src, int w, int h, int c, int turns, int x = 0,
                           int y = 0, int cw = -1, int ch = -1);

// ---- Fast 8-bit resize ----
// The public fast resizes with their outcome, as ResizeBilinearU8Impl.
VEKErrorCode_ ResizeBilinearFastU8Impl(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh,
                                       int c, VEKBusinessMemPool* pool);
VEKErrorCode_ ResizeFastImpl(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                             VEKDataType_ type);
// The fast resize with its tables kept in *table between calls (built on the first call and again
// when the sizes change), for a caller that resizes frames of one size again and again. The
// bytes are those of ResizeBilinearFastU8Impl. Free the table with FreeFastResizeTable.
struct FastResizeTable;
VEK_API VEKErrorCode_ ResizeBilinearFastU8Kept(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw,
                                               int dh, int c, FastResizeTable** table, VEKBusinessMemPool* pool);
VEK_API void FreeFastResizeTable(FastResizeTable** table, VEKBusinessMemPool* pool);

// Horizontal pass of the fast resize from source row S (row_bytes long) into R (n elements):
// R[x] = S[xofs[x]] * alpha[2x] + S[xofs[x] + c] * alpha[2x + 1] below xlimit, S[xofs[x]] * 2048 from
// there (the columns past the last pair). The AVX2 twin takes c = 1..3 and gives the same values.
void ResizeFastRowH_c(const uint8_t* S, int row_bytes, int32_t* R, const int32_t* xofs, const int16_t* alpha,
                      int xlimit, int n, int c);
void ResizeFastRowH_avx(const uint8_t* S, int row_bytes, int32_t* R, const int32_t* xofs, const int16_t* alpha,
                        int xlimit, int n, int c);
// Both rows of one output row at once (one channel): the offsets and weights are read once.
void ResizeFastRowsH2_avx(const uint8_t* S0, const uint8_t* S1, int row_bytes, int32_t* R0, int32_t* R1,
                          const int32_t* xofs, const int16_t* alpha, int xlimit, int n);
// Vertical pass of the fast resize over n elements, in 16-bit lanes:
// D = ((((R0 >> 4) * b0) >> 16) + (((R1 >> 4) * b1) >> 16) + 2) >> 2, saturated to 0..255.
// The scalar form finishes the SIMD rows; SSE4.2 and AVX2 give the same bytes.
void ResizeFastRowV_c(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n);
void ResizeFastRowV_sse(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n);
void ResizeFastRowV_avx(const int32_t* R0, const int32_t* R1, uint8_t* D, int b0, int b1, int n);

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

// Element-wise steps of the guided filters over w*h*c floats, in index order; products and sums
// are rounded one by one (never fused), so every path gives the same bits. Not in the public
// headers; the three dispatchers are visible for the tests.
// dst = (float)((double)num / ((double)den + 1e-5)); eps is not read. Scalar only.
VEK_API void DivEpsFloat(const float* num, const float* den, float eps, float* dst, int w, int h, int c);
// dst = a*b + add
VEK_API void MulAddFloat(const float* add, const float* a, const float* b, float* dst, int w, int h, int c);
void MulAddFloat_c(const float* add, const float* a, const float* b, float* dst, int w, int h, int c);
void MulAddFloat_sse(const float* add, const float* a, const float* b, float* dst, int w, int h, int c);
void MulAddFloat_avx(const float* add, const float* a, const float* b, float* dst, int w, int h, int c);
// dst = a - b*m
VEK_API void SubMulFloat(const float* a, const float* b, const float* m, float* dst, int w, int h, int c);
void SubMulFloat_c(const float* a, const float* b, const float* m, float* dst, int w, int h, int c);
void SubMulFloat_sse(const float* a, const float* b, const float* m, float* dst, int w, int h, int c);
void SubMulFloat_avx(const float* a, const float* b, const float* m, float* dst, int w, int h, int c);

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
void SubstractMeanNormalize_c(float* data, int w, int h, int c, const float* mean, const float* scale);
void SubstractMeanNormalize_sse(float* data, int w, int h, int c, const float* mean, const float* scale);
void SubstractMeanNormalize_avx(float* data, int w, int h, int c, const float* mean, const float* scale);
// Division, not a reciprocal: every path gives the formula's own floats.
void Normalize_c(const unsigned char* src, float* dst, int count, IMG_DATA_RANGE range);
void Normalize_avx(const unsigned char* src, float* dst, int count, IMG_DATA_RANGE range);
void linearEquation_u8fp32_c(float* dst, unsigned char* src, float a, float b, int count);
void linearEquation_u8fp32_avx(float* dst, unsigned char* src, float a, float b, int count);

// ---- Network output decoding ----
// The AVX2 sigmoid computes exp by a polynomial after range reduction (within 2 ulp of the
// library's expf) and then divides: within 1e-6 relative of the scalar one; NaN stays NaN.
void Sigmoid_c(float* data, int w, int h, int c);
void Sigmoid_avx(float* data, int w, int h, int c);
// The AVX2 rough sigmoid uses approximate reciprocals: within about 4e-4 relative of the scalar one.
void RoughSigmoid_c(float* data, int w, int h, int c);
void RoughSigmoid_avx(float* data, int w, int h, int c);
void binaryThreshold_c(float* src, unsigned char* dst, float threshold, int count);
void binaryThreshold_avx(float* src, unsigned char* dst, float threshold, int count);
void pixelShuffleC4G2_c(unsigned char* src, unsigned char* dst, int w, int h, int src_step);
void pixelShuffleC4G2_avx(unsigned char* src, unsigned char* dst, int w, int h, int src_step);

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

// ---- Grid sampler ----
// The AVX2 twin forms positions and sums corners in another order: equal up to the last bits.
// Output pixels x_begin .. x_end - 1 of row y, the plain arithmetic.
void GridSamplerRow_c(const float* src, int w, int h, const float* grid, float* dst, int c, int y, int x_begin,
                      int x_end);
void GridSampler_c(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c);
void GridSampler_avx(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c);

}  // namespace vek
