// Public image functions: argument checks, then the kernel chosen for this call.
#include "vek/vekfunc.h"

#include <cstring>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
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

void BoxfilterFloat(float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                    int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  img_boxfilter_float(src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

void BoxfilterUchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                    int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  img_boxfilter_uchar(src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

namespace {

template <class T>
using GaussMember = void (*)(T*, T*, int, int, int, int, int, float, int, VEKBusinessMemPool*);

// The façade checks, in order; a refused call copies the source. A length derived from sigma is
// held against the image like a given one, so no border reflects past the opposite edge.
template <class T>
void GaussianBlurChecked(const char* name, T* src, T* dst, int width, int height, int channels, int ksize,
                         float sigma, BORDER_TYPE border, VEKBusinessMemPool* pool, GaussMember<T> c1,
                         GaussMember<T> c3, GaussMember<T> c4) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return;
  }
  const int packed = width * channels;
  if (ksize <= 0 && sigma <= 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong enter . Size=0 and sigma=0\r\n");
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  if (ksize > 0 && ksize % 2 == 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong enter . Size must be odda\r\n");
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  const int length = GaussianKernelLength(ksize, sigma);
  if (width <= length || height <= length) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src(width,height)-(%d,%d) is too small", name, width, height);
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  GaussMember<T> member = channels == 1 ? c1 : channels == 3 ? c3 : channels == 4 ? c4 : nullptr;
  if (member == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s do not support this channel [%d]", name, channels);
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  member(src, dst, packed, packed, width, height, ksize, sigma, border, pool);
}

}  // namespace

void GaussianBlurFloat(float* src, float* dst, int width, int height, int channels, int ksize, float sigma,
                       BORDER_TYPE border, VEKBusinessMemPool* pool) {
  GaussianBlurChecked<float>("GaussianBlurFloat", src, dst, width, height, channels, ksize, sigma, border, pool,
                             img_gaussianblur_1c_float, img_gaussianblur_3c_float, img_gaussianblur_4c_float);
}

void GaussianBlurUhar(unsigned char* src, unsigned char* dst, int width, int height, int channels, int ksize,
                      float sigma, BORDER_TYPE border, VEKBusinessMemPool* pool) {
  GaussianBlurChecked<unsigned char>("GaussianBlurUhar", src, dst, width, height, channels, ksize, sigma, border,
                                     pool, img_gaussianblur_1c_uchar, img_gaussianblur_3c_uchar,
                                     img_gaussianblur_4c_uchar);
}

// ---- Dilation and erosion ----

namespace {

template <class T>
using MorphMember = void (*)(T*, T*, int, int, int, unsigned char*, int, int, int, VEKBusinessMemPool*);

// The façade checks, in order; a refused call copies the source.
template <class T>
void MorphChecked(const char* name, T* src, T* dst, int width, int height, int channels, unsigned char* element,
                  int kw, int kh, BORDER_TYPE border, VEKBusinessMemPool* pool, MorphMember<T> c1, MorphMember<T> c3,
                  MorphMember<T> c4) {
  const int packed = width * channels;
  if (src == nullptr || dst == nullptr || element == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s input pointer is NULL", name);
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  if (kw < 1 || kw % 2 == 0 || kh < 1 || kh % 2 == 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong enter . Size=[%d,%d]\r\n", kw, kh);
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  if (width <= kw || height <= kh) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src(width,height)-(%d,%d) is too small", name, width, height);
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  MorphMember<T> member = channels == 1 ? c1 : channels == 3 ? c3 : channels == 4 ? c4 : nullptr;
  if (member == nullptr) {
    // One text for all four façades.
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DilateUhcar do not support this channel [%d]", channels);
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
  member(src, dst, packed, width, height, element, kw, kh, border, pool);
}

}  // namespace

void DilateFloat(float* src, float* dst, int width, int height, int channels, unsigned char* element, int kw, int kh,
                 BORDER_TYPE border, VEKBusinessMemPool* pool) {
  MorphChecked<float>("DilateFloat", src, dst, width, height, channels, element, kw, kh, border, pool,
                      img_dilate_1c_float, img_dilate_3c_float, img_dilate_4c_float);
}

void DilateUhcar(unsigned char* src, unsigned char* dst, int width, int height, int channels, unsigned char* element,
                 int kw, int kh, BORDER_TYPE border, VEKBusinessMemPool* pool) {
  MorphChecked<unsigned char>("DilateUhcar", src, dst, width, height, channels, element, kw, kh, border, pool,
                              img_dilate_1c_uchar, img_dilate_3c_uchar, img_dilate_4c_uchar);
}

void ErodeFloat(float* src, float* dst, int width, int height, int channels, unsigned char* element, int kw, int kh,
                BORDER_TYPE border, VEKBusinessMemPool* pool) {
  MorphChecked<float>("ErodeFloat", src, dst, width, height, channels, element, kw, kh, border, pool,
                      img_erode_1c_float, img_erode_3c_float, img_erode_4c_float);
}

void ErodeUhcar(unsigned char* src, unsigned char* dst, int width, int height, int channels, unsigned char* element,
                int kw, int kh, BORDER_TYPE border, VEKBusinessMemPool* pool) {
  MorphChecked<unsigned char>("ErodeUhcar", src, dst, width, height, channels, element, kw, kh, border, pool,
                              img_erode_1c_uchar, img_erode_3c_uchar, img_erode_4c_uchar);
}

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
