// Public image functions, filters: argument checks, then the kernel chosen for this call.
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
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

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

void DivEpsFloat(const float* num, const float* den, float eps, float* dst, int w, int h, int c) {
  const size_t n = static_cast<size_t>(w) * h * c;
  for (size_t i = 0; i < n; ++i)
    dst[i] = static_cast<float>(static_cast<double>(num[i]) / (static_cast<double>(den[i]) + 1e-5));
}

void MulAddFloat(const float* add, const float* a, const float* b, float* dst, int w, int h, int c) {
  PickKernel(MulAddFloat_c, MulAddFloat_sse, MulAddFloat_avx)(add, a, b, dst, w, h, c);
}

void SubMulFloat(const float* a, const float* b, const float* m, float* dst, int w, int h, int c) {
  PickKernel(SubMulFloat_c, SubMulFloat_sse, SubMulFloat_avx)(a, b, m, dst, w, h, c);
}

namespace {

// The intermediate images of one guided filter, pool blocks of one image each (the byte count
// rounded past the next 1 KB), handed back as soon as their last reader has run.
class GuidedImages {
 public:
  explicit GuidedImages(VEKBusinessMemPool* pool) : pool_(pool) {}
  ~GuidedImages() {
    for (float*& p : held_) VEKFreeT(p, pool_);
  }
  GuidedImages(const GuidedImages&) = delete;
  GuidedImages& operator=(const GuidedImages&) = delete;

  // An image of w x h x c floats; null once any could not be had.
  float* Take(int w, int h, int c) {
    const int64_t bytes = static_cast<int64_t>(w) * h * c * static_cast<int64_t>(sizeof(float));
    float* p = nullptr;
    const int request = bytes > INT_MAX - 2048 ? -1 : AlignSize1K(static_cast<int>(bytes));
    if (!failed_) p = static_cast<float*>(VEKMalloc(request, pool_));
    for (float*& slot : held_) {
      if (p == nullptr || slot != nullptr) continue;
      slot = p;
      return p;
    }
    if (p != nullptr) VEKFreeT(p, pool_);
    failed_ = true;
    return nullptr;
  }
  void Give(float*& p) {
    for (float*& slot : held_)
      if (slot == p && p != nullptr) VEKFreeT(slot, pool_);
    p = nullptr;
  }
  bool failed() const { return failed_; }

 private:
  VEKBusinessMemPool* pool_;
  float* held_[8] = {};
  bool failed_ = false;
};

// Box() of the guided filters: the mean over k x k windows, reflect-101; x and out may be the same.
void GuidedBox(const float* x, float* out, int w, int h, int c, int k, VEKBusinessMemPool* pool) {
  img_boxfilter_float(x, out, w * c, w * c, c, w, h, k, k, -1, -1, true, 2, pool);
}

// The fit of src to guide in k x k windows: mean_a and mean_b, two of the images' blocks (the
// caller's GuidedImages gives them back). False when an image could not be had.
bool GuidedCoefficients(const float* guide, const float* src, int w, int h, int c, int k, GuidedImages& images,
                        VEKBusinessMemPool* pool, float** mean_a, float** mean_b) {
  float* guide_rw = const_cast<float*>(guide);
  float* var = images.Take(w, h, c);
  float* mean_i = images.Take(w, h, c);
  float* cov = images.Take(w, h, c);
  float* mean_p = images.Take(w, h, c);
  if (images.failed()) return false;
  MulFloat(guide_rw, guide_rw, var, w, h, c);  // guide^2, then its mean, then the variance
  GuidedBox(var, var, w, h, c, k, pool);
  GuidedBox(guide, mean_i, w, h, c, k, pool);
  SubMulFloat(var, mean_i, mean_i, var, w, h, c);
  MulFloat(guide_rw, const_cast<float*>(src), cov, w, h, c);  // guide*src, its mean, the covariance
  GuidedBox(cov, cov, w, h, c, k, pool);
  GuidedBox(src, mean_p, w, h, c, k, pool);
  SubMulFloat(cov, mean_i, mean_p, cov, w, h, c);
  DivEpsFloat(cov, var, 1e-5f, cov, w, h, c);  // a
  images.Give(var);
  SubMulFloat(mean_p, cov, mean_i, mean_p, w, h, c);  // b = mean_p - a*mean_I
  images.Give(mean_i);
  GuidedBox(cov, cov, w, h, c, k, pool);
  GuidedBox(mean_p, mean_p, w, h, c, k, pool);
  *mean_a = cov;
  *mean_b = mean_p;
  return true;
}

// Null buffers, sizes below 1 (below 2 for the fast variant), r below 1 and channel counts the box
// filter cannot take are refused before anything is read or written.
bool GuidedArgsOk(const char* name, const float* guide, const float* src, const float* dst, int r, int w, int h, int c,
                  int min_side) {
  if (guide == nullptr || src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s input pointer is NULL", name);
    return false;
  }
  if (w < min_side || h < min_side || r < 1) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong enter (w,h,c,r)-(%d,%d,%d,%d)", name, w, h, c, r);
    return false;
  }
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s do not support this channel [%d]", name, c);
    return false;
  }
  return true;
}

}  // namespace

void GuidedFilterFloat(float* guide, float* src, float* dst, int r, float eps, int w, int h, int c,
                       VEKBusinessMemPool* pool) {
  if (!GuidedArgsOk("GuidedFilterFloat", guide, src, dst, r, w, h, c, 1) || !FiniteParams("GuidedFilterFloat", {eps})) return;
  GuidedImages images(pool);
  float *mean_a = nullptr, *mean_b = nullptr;
  if (!GuidedCoefficients(guide, src, w, h, c, r, images, pool, &mean_a, &mean_b)) return;
  MulAddFloat(mean_b, mean_a, guide, dst, w, h, c);
}

void FastGuidedFilterFloat(float* guide, float* src, float* dst, int r, float eps, int w, int h, int c,
                           VEKBusinessMemPool* pool) {
  if (!GuidedArgsOk("FastGuidedFilterFloat", guide, src, dst, r, w, h, c, 2) || !FiniteParams("FastGuidedFilterFloat", {eps})) {
    return;
  }
  const int ws = w / 2, hs = h / 2, k = r / 2 + 1;
  GuidedImages images(pool);
  float* guide_s = images.Take(ws, hs, c);
  float* src_s = images.Take(ws, hs, c);
  if (images.failed()) return;
  ResizeBilinearF32(guide, w, h, guide_s, ws, hs, c, pool);
  ResizeBilinearF32(src, w, h, src_s, ws, hs, c, pool);
  float *mean_a_s = nullptr, *mean_b_s = nullptr;
  if (!GuidedCoefficients(guide_s, src_s, ws, hs, c, k, images, pool, &mean_a_s, &mean_b_s)) return;
  images.Give(guide_s);
  images.Give(src_s);
  float* mean_a = images.Take(w, h, c);
  float* mean_b = images.Take(w, h, c);
  if (images.failed()) return;
  ResizeBilinearF32(mean_a_s, ws, hs, mean_a, w, h, c, pool);
  ResizeBilinearF32(mean_b_s, ws, hs, mean_b, w, h, c, pool);
  MulAddFloat(mean_b, mean_a, guide, dst, w, h, c);
}

// ---- Stack blur ----

void stackblur(unsigned char* img, int w, int h, int radius, int c) {
  if (radius < 2 || radius > 254 || c != 3 || w <= 0 || h <= 0) return;
  // The ring of the largest radius fits on the call stack: no allocation to fail.
  unsigned char stack[(2 * 254 + 1) * 3];
  stackblur_pass(img, w, h, radius, 1, 0, 1, stack);
  stackblur_pass(img, w, h, radius, 1, 0, 2, stack);
}

// ---- Canny edge detector ----

void Canny(unsigned char* src, unsigned char* dst, int w, int h, unsigned char low, unsigned char high,
           VEKBusinessMemPool* pool) {
  // Below 2 x 2 the Sobel sums would read outside the image.
  if (w < 2 || h < 2) return;
  // The scratch size in 64 bits, under the image cap and what a pool block can hold.
  uint64_t size = 0;
  if (!CheckedSize({uint64_t(w), uint64_t(h), sizeof(float)}, GetMaxImageBytes(), &size) || size > INT_MAX) {
    VEKLOG(3, kTag, kSource, "Canny image of %d x %d is too large", w, h);
    return;
  }
  const int bytes = static_cast<int>(size);
  float* magnitude = static_cast<float*>(VEKMalloc(bytes, pool));
  float* angle = static_cast<float*>(VEKMalloc(bytes, pool));
  float* suppressed = static_cast<float*>(VEKMalloc(bytes, pool));
  if (magnitude != nullptr && angle != nullptr && suppressed != nullptr) {
    CannyGradient(src, magnitude, angle, w, h);
    CannyNonMaxSuppress(magnitude, angle, suppressed, w, h);
    CannyThreshold(suppressed, dst, low, high, w, h);
  }
  VEKFreeT(suppressed, pool);
  VEKFreeT(angle, pool);
  VEKFreeT(magnitude, pool);
}

// ---- Gaussian blur ----

namespace {

template <class T>
using GaussMember = void (*)(T*, T*, int, int, int, int, int, float, int, VEKBusinessMemPool*);

// The façade checks, in order; a refused call copies the source. A length derived from sigma is
// held against the image like a given one, so no border reflects past the opposite edge.
template <class T>
void GaussianBlurChecked(const char* name, T* src, T* dst, int width, int height, int channels, int ksize, float sigma,
                         BORDER_TYPE border, VEKBusinessMemPool* pool, GaussMember<T> c1, GaussMember<T> c3,
                         GaussMember<T> c4) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return;
  }
  const int packed = width * channels;
  if (!FiniteParams(name, {sigma})) {
    CopyRows(src, packed, dst, packed, width, height, channels);
    return;
  }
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
  GaussianBlurChecked<unsigned char>("GaussianBlurUhar", src, dst, width, height, channels, ksize, sigma, border, pool,
                                     img_gaussianblur_1c_uchar, img_gaussianblur_3c_uchar, img_gaussianblur_4c_uchar);
}

// ---- Dilation and erosion ----

namespace {

template <class T>
using MorphMember = void (*)(T*, T*, int, int, int, unsigned char*, int, int, int, VEKBusinessMemPool*);

// The façade checks, in order; a refused call copies the source.
template <class T>
void MorphChecked(const char* name, T* src, T* dst, int width, int height, int channels, unsigned char* element, int kw,
                  int kh, BORDER_TYPE border, VEKBusinessMemPool* pool, MorphMember<T> c1, MorphMember<T> c3,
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

}  // namespace vek
