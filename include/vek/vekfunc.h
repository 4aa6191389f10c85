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

// ---- Connected components ----

// ---- Colour distances, hue and RGB k-means ----

// ---- Small matrix algebra ----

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
// The C library's lower-case mapping, for std::transform over an extension. Library-internal.
int ToLowerChar(char c);
// Reads a raw RGB file: a 40-byte header with width and height as little-endian int32 at bytes 4
// and 8, then width·height·3 pixel bytes. w and h are set from the header as soon as it is read;
// a header whose size is not positive, overflows or exceeds the file is refused before anything
// is allocated.
VEK_API bool ParseRawRGBFile(const std::string& path, std::vector<unsigned char>& pixels, int& w, int& h);
// "box-rc(left,top,width,height),prob(p),idx(i)", for log lines.
VEK_API std::string StringWithBox(VEKSSDBox_ box);

// ---- Box filter ----

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

// ---- Dilation and erosion ----

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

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
