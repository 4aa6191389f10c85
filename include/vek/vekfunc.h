// The image library: stateless functions on caller-owned buffers. Each function with SIMD kernels
// picks AVX2, SSE4.2 or scalar on every call; bad arguments are logged at level 3.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

// ---- Colour conversion ----

// Converts a w x h frame from src_fmt to dst_fmt (w, h positive; even for the semi-planar formats).
// Equal formats are copied; the pairs with a kernel are RGB/BGR to and from gray, the semi-planar
// formats and each other as the kernels below list; every other pair is refused. A refusal is
// logged and leaves dst untouched.
VEK_API void CvtColor(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w, int h);

// Gray = (77·R + 150·G + 29·B) >> 8.
VEK_API void bgr2gray(const unsigned char* src, int w, int h, unsigned char* dst);
VEK_API void rgb2gray(const unsigned char* src, int w, int h, unsigned char* dst);
VEK_API void rgba2gray(const unsigned char* src, int w, int h, unsigned char* dst);

// Full-range BT.601 in 14-bit fixed point. Chroma is taken from the top-left pixel of each 2 x 2
// block. Odd sizes are logged and refused.
VEK_API void bgr2nv12(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void bgr2nv21(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void rgb2nv12(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void rgba2nv12(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void nv122bgr(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void nv122rgb(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void nv212bgr(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void nv212rgb(unsigned char* src, unsigned char* dst, int w, int h);

// Video range (VEKIMGFMT_NV12_VIDEORANGE): luma 16..237, chroma 16..240 around 128.
VEK_API void rgb2nv12_u8(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void bgr2nv12_u8(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void nv122rgb_u8(unsigned char* src, unsigned char* dst, int w, int h);
VEK_API void nv122bgr_u8(unsigned char* src, unsigned char* dst, int w, int h);

// ---- Alpha mask and byte reorders ----

// Three-byte pixels plus a mask as the fourth byte (the byte order is kept: BGR gives BGRA).
VEK_API void BGR2BGRAWithAlphaMask(unsigned char* bgr, int w, int h, unsigned char* mask, unsigned char* dst);
// The fourth byte is the low byte of mask·255, truncated on the scalar path; the AVX2 path rounds
// to nearest even for whole groups of four pixels (0.5 gives 127 scalar, 128 AVX2).
VEK_API void BGR2BGRAWithAlphaMask(unsigned char* bgr, int w, int h, float* mask, unsigned char* dst);
VEK_API void gray2rgb(const unsigned char* src, int w, int h, unsigned char* dst);
// Swaps bytes 0 and 2 (RGB to BGR and back); src may equal dst.
VEK_API void rgb2bgr(const unsigned char* src, int w, int h, unsigned char* dst);
// Four bytes to three, the fourth dropped, with (rgba2bgr) or without (rgba2rgb) the swap.
VEK_API void rgba2bgr(const unsigned char* src, int w, int h, unsigned char* dst);
VEK_API void rgba2rgb(const unsigned char* src, int w, int h, unsigned char* dst);
// In place on four-byte pixels: RevertRgb swaps bytes 0 and 2, Rgb2Brg makes (b0, b1, b2) =
// (b2, b0, b1); byte 3 is kept.
VEK_API void RevertRgb(unsigned char* data, unsigned long long w, unsigned long long h);
VEK_API void Rgb2Brg(unsigned char* data, unsigned long long w, unsigned long long h);
// Four-byte Y, U, V, A pixels to NV12 (chroma of the top-left pixel of each block); sized for
// even w and h, with odd sizes the chroma stops at the end of the (w·h·3)/2-byte buffer.
VEK_API void yuva2nv12(const unsigned char* yuva, int w, int h, unsigned char* nv12);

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

// Rotates an interleaved w x h image of c elements per pixel clockwise by degree (a multiple of
// 90, negative or above 360 allowed) in its own buffer, through one pool copy. type is
// VEKDATATYPE_U8 or VEKDATATYPE_F32. out_w and out_h receive the size of what the buffer holds
// afterwards: (h, w) after a quarter turn, (w, h) otherwise and on refusal.
VEK_API void Rotate(void* data, int w, int h, int c, int degree, int* out_w, int* out_h, VEKBusinessMemPool* pool,
                    VEKDataType_ type);
// The kernels of Rotate, one per type and angle; they answer 0.
VEK_API int RotationRightUchar90(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool);
VEK_API int RotationRightUchar180(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool);
VEK_API int RotationRightUchar270(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool);
VEK_API int RotationRightFloat90(float* data, int w, int h, int c, VEKBusinessMemPool* pool);
VEK_API int RotationRightFloat180(float* data, int w, int h, int c, VEKBusinessMemPool* pool);
VEK_API int RotationRightFloat270(float* data, int w, int h, int c, VEKBusinessMemPool* pool);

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

// Labels the 4-connected components of the pixels whose mask byte is exactly 1 (any other value is
// background). labels (w*h ints) receives 0 for background and 1, 2, ... in the raster order of
// each component's first pixel; the answer has one record per label in that order, with the
// bounding rectangle when with_rect is set (else a zero rectangle). Scratch comes from pool.
VEK_API std::vector<LabelInfo> ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect,
                                                     VEKBusinessMemPool* pool);
// The same into *components, which keeps its capacity: a caller that keeps the vector from frame to
// frame allocates only when more components appear than ever before.
VEK_API void ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect,
                                   VEKBusinessMemPool* pool, std::vector<LabelInfo>* components);

// ---- Colour distances, hue and RGB k-means ----

// A colour of four bytes: red, green, blue and a fourth byte.
struct VEKColor_ {
  unsigned char r;
  unsigned char g;
  unsigned char b;
  unsigned char a;
};

// Colours are three bytes in the image's own order, read as r, g, b. Channels are scaled by
// 0.00392156 and angles are degrees; all float arithmetic is single precision.
// Hue in [0, 360); 0 for a gray.
VEK_API float GetHFromRGB(unsigned char r, unsigned char g, unsigned char b);
// (1 - cos(h1 - h2)) / 2, in [0, 1].
VEK_API float GetHDistance(float h1, float h2);
// Euclidean distance of the two colours (computed in double, answered as float).
VEK_API float GetRGBDistance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                             unsigned char b2);
// Hue distance plus 0.000392156 times the RGB distance.
VEK_API float GetRGBH001Distance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2,
                                 unsigned char g2, unsigned char b2);
// Weighted hue, saturation, value and RGB distances: 0.3 * hue + 0.6 * |dS| + 0.1 * |dV| +
// 0.000117647 * RGB.
VEK_API float GetRGBHSVDistance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2,
                                unsigned char g2, unsigned char b2);
// The HSL hue-to-channel function, in double precision.
VEK_API double Hue2RGB(double p, double q, double t);
// Heat-map colour of a value in [0, 1]: 1 red, 0.5 green, 0 blue; the fourth byte is 80.
VEK_API VEKColor_ GetHeatMapColor(float value);
// k initial cluster centres chosen on a 512-bin histogram of the 3-byte image: the fullest bin's
// corner colour, then each time the bin corner farthest (by hue times RGB distance) from the
// centres chosen so far. x and y of the centres are 0.
VEK_API std::vector<RGBColor> GetRGBKMeansInitCentres(unsigned char* rgb, int w, int h, unsigned int k);
// Three-cluster k-means of the 3-byte image by GetRGBHSVDistance, from the pixels nearest to green,
// blue and black. Answers four vectors: the pixels of clusters 0, 1 and 2 from the last assignment,
// then the three centres. Stops after max_iter rounds or once no centre moves more than eps.
// The trailing colour does not influence the result.
VEK_API std::vector<std::vector<RGBColor>> RGBKMeans(unsigned char* rgb, unsigned int w, unsigned int h, float eps,
                                                     unsigned int max_iter, unsigned char r, unsigned char g,
                                                     unsigned char b);

// ---- Small matrix algebra ----

// Row-major single-precision matrices.
// inv = a^-1 for an n x n matrix: closed forms up to 4 x 4, LUP decomposition with partial pivoting
// above (logged when a pivot vanishes). Answers 0, or -1 for a singular matrix (|det| < 1e-7, a
// pivot below 0.0001, or n < 1); inv is then not to be used. Scratch of the LUP path from pool.
VEK_API int LUP_solve_inverse(float* a, float* inv, int n, VEKBusinessMemPool* pool);
// out (ra x cb) = a (ra x ca) * b (ca x cb); rb must equal ca.
VEK_API void MatrixMulti(float* a, int ra, int ca, float* b, int rb, int cb, float* out);
// Eigenvalues and eigenvectors of a symmetric n x n matrix by Jacobi rotations, each on the largest
// off-diagonal element, until it falls below eps or max_iter rotations are done. values gets the
// unsorted eigenvalues, row k of vectors the eigenvector of values[k], signed so that its elements
// do not sum below 0. a is overwritten. pool is not needed (kept for callers).
VEK_API void JacobiEigenvalue(float* a, unsigned int n, float eps, unsigned int max_iter, float* values, float* vectors,
                              VEKBusinessMemPool* pool);

// ---- Point, line and rectangle geometry ----

VEK_API float FrobeniusNorm(_VEKPointF p);
VEK_API float GetEuclideanDistance(_VEKPointF a, _VEKPointF b);
// Distance with 1e-5 added under the root: never 0, so callers may divide by it.
VEK_API float GetDis(const VEKPointF_& a, const VEKPointF_& b);
VEK_API VEKPointF_ GetMid(const VEKPointF_& a, const VEKPointF_& b);
// The line y = k·x + b0 through a and b; false (k = b0 = 0) when the points are equal. A vertical
// line gets a large finite slope.
VEK_API bool GetLineExpression(const VEKPointF_& a, const VEKPointF_& b, float& k, float& b0);
// The line through p perpendicular to a line of slope k; x is not read.
VEK_API void GetVerticalLineExpression(const VEKPointF_& p, float k, float x, float& k_out, float& b_out);
// Appends n points of the quadratic Bezier curve from start towards end (end itself excluded).
VEK_API void GetBezierPoint(const VEKPointF_& start, const VEKPointF_& end, const VEKPointF_& ctrl,
                            std::list<VEKPointF_>& out, int n);
// Intersection over union; inter receives the overlap, and is left alone when they do not meet.
VEK_API float IntersectRect(const VEKRectF_& a, const VEKRectF_& b, VEKRectF_& inter);
// inner lies within outer, edges included.
VEK_API bool IsInRect(const VEKRectF_& outer, const VEKRectF_& inner);
// Row a and column b lie in r (half-open).
VEK_API bool IsInRect(int a, int b, const VEKRect_& r);

// ---- File names, raw RGB files and box texts ----

// The text after the last '.', or empty (the search does not stop at '/').
VEK_API std::string FileExtName(const std::string& path);
// The text before the last '/', or empty.
VEK_API std::string GetDirPath(const std::string& path);
// The C library's lower-case mapping, for std::transform over an extension.
VEK_API int ToLowerChar(char c);
// Reads a raw RGB file: a 40-byte header with width and height as little-endian int32 at bytes 4
// and 8, then width·height·3 pixel bytes. w and h are set from the header as soon as it is read;
// a header whose size is not positive, overflows or exceeds the file is refused before anything
// is allocated.
VEK_API bool ParseRawRGBFile(const std::string& path, std::vector<unsigned char>& pixels, int& w, int& h);
// "box-rc(left,top,width,height),prob(p),idx(i)", for log lines.
VEK_API std::string StringWithBox(VEKSSDBox_ box);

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

// Edge-preserving smoothing of src along the edges of guide, channel k by channel k: in every
// r x r window the output is a linear function of the guide fitted to src by least squares, with
// the fixed regulariser 1e-5 (eps is not read). Interleaved float images of w x h x c, rows packed,
// c 1, 3 or 4; dst may be guide or src. The fast variant fits on images halved by bilinear resize,
// with (r / 2 + 1)-wide windows, and needs w and h of at least 2. Bad arguments are logged and
// nothing is written.
VEK_API void GuidedFilterFloat(float* guide, float* src, float* dst, int r, float eps, int w, int h, int c,
                               VEKBusinessMemPool* pool);
VEK_API void FastGuidedFilterFloat(float* guide, float* src, float* dst, int r, float eps, int w, int h, int c,
                                   VEKBusinessMemPool* pool);

// ---- Stack blur ----

// Stack blur of a packed 3-byte image in place: a tent of the given radius along the rows, then
// along the columns, at a cost per pixel independent of the radius. Nothing happens unless
// 2 <= radius <= 254, c == 3 and the image is not empty.
VEK_API void stackblur(unsigned char* img, int w, int h, int radius, int c);

// ---- Canny edge detector ----

// Canny edges of a w x h gray image into a 0/255 map: Sobel gradients, non-maximum suppression
// across the edge, then a double threshold in which a weak pixel (low <= v <= high) survives only
// next to a strong one (v > high). dst may be src. Scratch from pool; on a failed allocation, or
// below 2 x 2, dst is left alone.
VEK_API void Canny(unsigned char* src, unsigned char* dst, int w, int h, unsigned char low, unsigned char high,
                   VEKBusinessMemPool* pool);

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

// Element-wise mask helpers. Masks are row-major float arrays; none of these checks its arguments.
// dst[i] = 1 - src[i] for i < count.
VEK_API void InverseFloat(float* src, int count, float* dst);
// out[i] = a[i] * b[i] for i < w*h*c.
VEK_API void MulFloat(float* a, float* b, float* out, int w, int h, int c);
// Linear ramp: below low 0, else above high 1, else (src - low) / (high - low). A ramp of width
// zero (low == high) answers 1 at low rather than 0/0.
VEK_API void AlphaMap(float* src, float* dst, int w, int h, float low, float high);
// cur[i] = weights[frames-1]*cur[i] + sum over k < frames-1 of history[k][i]*weights[k], summed
// in that order. frames below 1 leaves cur alone.
VEK_API void history_frame_smooth(float* cur, float** history, float* weights, int frames, int count);
// Mask-weighted mean of a gray image, sum(img*mask) / sum(mask); 0 when the mask is empty.
VEK_API float img_calc_luminance(unsigned char* img, unsigned char* mask, int w, int h);
// dst[i] = (255 - src[i]) & 1: a 0/255 edge map becomes a 0/1 mask of the pixels off the edges.
VEK_API void BitWiseNotNormlize(unsigned char* src, unsigned char* dst, int w, int h);

// Blends fg over bg under a per-pixel alpha in [0, 1] (0 background, 1 foreground), w*h floats.
// Packed RGB / BGR (fmt 2, 4): every byte of pixel i takes alpha[i]. NV21 / NV12 (fmt 5, 6): luma
// likewise; both bytes of a chroma pair take the alpha of the top-left pixel of its 2x2 block.
// Other formats are logged and nothing is written. dst may be fg or bg.
VEK_API void AlphaBlending(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                           float* alpha);
// Packed 3-byte frame img blended in place over bg under mask in [0, 255].
VEK_API void ImgFusion(unsigned char* img, unsigned char* bg, float* mask, int w, int h);
// dst[j] = round(255 * (src[j] / 255)^gamma) through a 256-entry table built per call; dst may be src.
VEK_API void GammaLut(unsigned char* src, unsigned char* dst, float gamma, int w, int h);
// Pulls the colour of every pixel whose mask is above 0 toward its luminance + 1: with
// t = clamp((alpha - low) / range, 0, 1) and s = t^1.5 each channel becomes c*s + (lum + 1)*(1 - s),
// truncated and saturated at 255. rgb is w*h pixels of R, G, B, changed in place.
VEK_API void AdjustColor(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                         float* alpha);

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

// RGB skin-colour rule (daylight or bright).
VEK_API bool IsSkinColor(unsigned char r, unsigned char g, unsigned char b);
// Counts the skin pixels of a four-byte image (bytes 0, 1, 2 read as R, G, B).
VEK_API void CalcSkinArea(unsigned char* img, unsigned long long w, unsigned long long h, int* count);
// Paints a rectangle outline of min(thickness, width/2, height/2) pixels into a three-byte image,
// bytes 0, 1, 2 of each pixel from the low three bytes of color; parts outside the image are
// skipped. False when the thickness comes to 0 (or there is no image to draw in).
VEK_API bool DrawRectBorder(unsigned char* img, int w, int h, const _VEKRect& rect, int thickness, int color);

}  // namespace vek
