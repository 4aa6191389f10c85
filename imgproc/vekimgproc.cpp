// Scalar kernels: the reference every SIMD kernel is tested against.
#include "imgproc/vekimgproc.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc";
constexpr char kSource[] = "vekimgproc";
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

namespace {

// Window totals of 8-bit images are 32-bit: larger windows are refused rather than overflowed.
constexpr int64_t kMaxByteBoxArea = INT_MAX / 256;

// Sizes below 1, null buffers and byte windows too large for 32-bit totals are refused before a
// path is chosen, so no path reads or writes outside the images.
bool BoxArgsOk(const char* name, const void* src, const void* dst, int w, int h, int kx, int ky, int64_t max_area) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return false;
  }
  if (w < 1 || h < 1 || kx < 1 || ky < 1 || static_cast<int64_t>(kx) * ky > max_area) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong size (w,h,kx,ky)-(%d,%d,%d,%d)", name, w, h, kx, ky);
    return false;
  }
  return true;
}

void BoxFloatPlain(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                   int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, true,
                       [](float* acc, const float* add, const float* sub, float* out, int n, const BoxScale& scale) {
                         BoxVerticalTail(acc, add, sub, out, 0, n, scale);
                       });
}

void BoxUcharPlain(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h,
                   int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c < 1 || c > 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, true,
                       [](int32_t* acc, const int32_t* add, const int32_t* sub, unsigned char* out, int n,
                          const BoxScale& scale) { BoxVerticalTail(acc, add, sub, out, 0, n, scale); });
}

}  // namespace

void img_boxfilter_float(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                         int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (!BoxArgsOk("img_boxfilter_float", src, dst, w, h, kx, ky, INT64_MAX)) return;
  PickKernel(BoxFloatPlain, img_boxfilter_float_sse, img_boxfilter_float_avx)(
      src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

void img_boxfilter_uchar(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w,
                         int h, int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                         VEKBusinessMemPool* pool) {
  if (!BoxArgsOk("img_boxfilter_uchar", src, dst, w, h, kx, ky, kMaxByteBoxArea)) return;
  PickKernel(BoxUcharPlain, img_boxfilter_uchar_sse, img_boxfilter_uchar_avx)(
      src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

float* img_gaussian_kernel(float* sigma, int* ksize, VEKBusinessMemPool* pool) {
  // Small kernels without a sigma: binomial weights, each exact in single precision.
  static const float kFixed[4][7] = {{1.0f},
                                     {0.25f, 0.5f, 0.25f},
                                     {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
                                     {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
  if (sigma == nullptr || ksize == nullptr) return nullptr;
  const float s = *sigma;
  const int k = GaussianKernelLength(*ksize, s);
  if (k < 1) return nullptr;
  const int64_t bytes = static_cast<int64_t>(k) * static_cast<int64_t>(sizeof(float));
  float* w = static_cast<float*>(VEKMalloc(bytes > INT_MAX ? -1 : static_cast<int>(bytes), pool));
  if (w == nullptr) return nullptr;

  const bool fixed = k % 2 == 1 && k <= 7 && s <= 0;
  const double sigma_x = s > 0 ? s : ((k - 1) * 0.5 - 1) * 0.3 + 0.8;
  const double scale = -0.5 / (sigma_x * sigma_x);
  double sum = 0;
  for (int i = 0; i < k; ++i) {
    const double x = i - (k - 1) * 0.5;
    const double t = fixed ? kFixed[k / 2][i] : std::exp((x * scale) * x);
    w[i] = static_cast<float>(t);
    sum += static_cast<double>(w[i]);
  }
  const double f = 1.0 / sum;
  for (int i = 0; i < k; ++i) w[i] = static_cast<float>(static_cast<double>(w[i]) * f);
  *ksize = k;
  return w;
}

namespace {

struct GaussRowsPlain {
  template <class T, class Acc, class K>
  void Horizontal(const T* p, Acc* out, int n, int c, const K* taps, int ksize) const {
    for (int e = 0; e < n; ++e) out[e] = GaussTap(p + e, c, taps, ksize);
  }
  template <class Acc, class T, class K>
  void Vertical(const Acc* const* rows, T* out, int n, const K* taps, int ksize) const {
    for (int j = 0; j < n; ++j) out[j] = GaussColumn(rows, j, taps, ksize);
  }
};

// The members check what would make them read or write outside the images: null buffers, sizes
// below 1, and a kernel (given or derived from sigma) that is even or not shorter than the image.
// A refused call copies the source.
template <class T>
bool GaussMemberArgsOk(const char* name, const T* src, int src_step, T* dst, int dst_step, int w, int h, int c,
                       int ksize, float sigma) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return false;
  }
  const int k = GaussianKernelLength(ksize, sigma);
  if (k < 1 || k % 2 == 0 || w <= k || h <= k) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong enter (width,height,ksize)-(%d,%d,%d)", name, w, h, k);
    CopyRows(src, src_step, dst, dst_step, w, h, c);
    return false;
  }
  return true;
}

template <int C, class T>
void GaussPlain(T* src, T* dst, int src_step, int dst_step, int width, int height, int ksize, float sigma, int border,
                VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, C, ksize, sigma, border, pool, GaussRowsPlain());
}

// The 4-channel members read the source through its step and resolve border taps by index, with
// the padded members' arithmetic and tap order; a constant border leaves its taps out.
template <class T, class Acc, class K>
void Gauss4cRun(const T* src, T* dst, int src_step, int dst_step, int w, int h, const K* taps, int ksize, int border,
                Acc* hbuf) {
  const int r = ksize / 2;
  for (int y = 0; y < h; ++y) {
    const T* s = src + static_cast<ptrdiff_t>(y) * src_step;
    Acc* out = hbuf + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= r && x < w - r;
      for (int k = 0; k < 4; ++k) {
        Acc acc = 0;
        for (int i = 0; i < ksize; ++i) {
          const int j = inside ? x + i - r : BorderIndex(x + i - r, w, border);
          if (j >= 0) acc = acc + taps[i] * static_cast<Acc>(s[j * 4 + k]);
        }
        out[x * 4 + k] = acc;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    const bool inside = y >= r && y < h - r;
    T* d = dst + static_cast<ptrdiff_t>(y) * dst_step;
    for (int e = 0; e < w * 4; ++e) {
      Acc acc = 0;
      for (int i = 0; i < ksize; ++i) {
        const int row = inside ? y + i - r : BorderIndex(y + i - r, h, border);
        if (row >= 0) acc = acc + taps[i] * hbuf[static_cast<size_t>(row) * w * 4 + e];
      }
      if constexpr (std::is_same<T, float>::value) {
        d[e] = acc;
      } else {
        const int32_t v = (acc + 32768) >> 16;
        d[e] = static_cast<unsigned char>(v > 255 ? 255 : v);
      }
    }
  }
}

template <class T>
void Gauss4c(const char* name, T* src, T* dst, int src_step, int dst_step, int width, int height, int ksize,
             float sigma, int border, VEKBusinessMemPool* pool) {
  using Acc = typename std::conditional<std::is_same<T, float>::value, float, int32_t>::type;
  if (!GaussMemberArgsOk(name, src, src_step, dst, dst_step, width, height, 4, ksize, sigma)) return;
  ScratchBlocks blocks(pool, false);
  float* taps = img_gaussian_kernel(&sigma, &ksize, pool);
  Acc* hbuf = taps != nullptr ? blocks.Take<Acc>(static_cast<int64_t>(width) * height * 4, false) : nullptr;
  if constexpr (std::is_same<T, float>::value) {
    if (hbuf != nullptr) Gauss4cRun(src, dst, src_step, dst_step, width, height, taps, ksize, border, hbuf);
  } else {
    int* fixed = hbuf != nullptr ? blocks.Take<int>(ksize, false) : nullptr;
    if (fixed != nullptr) {
      for (int i = 0; i < ksize; ++i) fixed[i] = GaussianFixedTap(taps[i]);
      Gauss4cRun(src, dst, src_step, dst_step, width, height, fixed, ksize, border, hbuf);
    }
  }
  const bool failed = taps == nullptr || blocks.failed();
  blocks.Release();
  VEKFreeT(taps, pool);
  if (failed) CopyRows(src, src_step, dst, dst_step, width, height, 4);
}

}  // namespace

void img_gaussianblur_1c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_1c_float", src, width, dst, dst_step, width, height, 1, ksize, sigma)) return;
  PickKernel(GaussPlain<1, float>, img_gaussianblur_1c_float_sse, img_gaussianblur_1c_float_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_3c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_3c_float", src, width * 3, dst, dst_step, width, height, 3, ksize, sigma))
    return;
  PickKernel<decltype(&img_gaussianblur_3c_float)>(GaussPlain<3, float>, nullptr, img_gaussianblur_3c_float_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_4c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  Gauss4c("img_gaussianblur_4c_float", src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_1c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_1c_uchar", src, width, dst, dst_step, width, height, 1, ksize, sigma)) return;
  PickKernel<decltype(&img_gaussianblur_1c_uchar)>(GaussPlain<1, unsigned char>, nullptr,
                                                   img_gaussianblur_1c_uchar_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_3c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_3c_uchar", src, width * 3, dst, dst_step, width, height, 3, ksize, sigma))
    return;
  PickKernel<decltype(&img_gaussianblur_3c_uchar)>(GaussPlain<3, unsigned char>, nullptr,
                                                   img_gaussianblur_3c_uchar_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_4c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  Gauss4c("img_gaussianblur_4c_uchar", src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

// ---- Dilation and erosion ----

namespace {

template <bool kDilate>
struct MorphRowsPlain {
  template <class T>
  void General(const T* p, size_t prow, T* out, int n, int c, const unsigned char* element, int kw, int kh) const {
    MorphGeneralTail<kDilate>(p, prow, out, 0, n, c, element, kw, kh);
  }
  void RowPass(const unsigned char* p, unsigned char* out, int n, int c, int kw) const {
    MorphRowTail<kDilate>(p, out, 0, n, c, kw);
  }
  void ColumnPass(const unsigned char* const* rows, unsigned char* out, int n, int kh) const {
    MorphColumnTail<kDilate>(rows, out, 0, n, kh);
  }
  void ColumnPass2(const unsigned char* const* rows, unsigned char* out0, unsigned char* out1, int n, int kh) const {
    MorphColumnTail<kDilate>(rows, out0, 0, n, kh);
    MorphColumnTail<kDilate>(rows + 1, out1, 0, n, kh);
  }
};

}  // namespace

// Each member runs the plain loops here or hands the call to its SIMD twin.
#define VEK_MORPH_MEMBER(op, dilate, cn, type, sse, short_text)                                                 \
  namespace {                                                                                                  \
  void op##_##cn##c_##type##_plain(type* src, type* dst, int step, int width, int height, unsigned char* element, \
                                   int kw, int kh, int border, VEKBusinessMemPool* pool) {                     \
    static const MorphSite site{kTag, kSource, #op "_" #cn "c_" #type, short_text};                           \
    MorphRun(site, src, dst, step, width, height, cn, element, kw, kh, border, pool, MorphRowsPlain<dilate>()); \
  }                                                                                                            \
  }                                                                                                            \
  void op##_##cn##c_##type(type* src, type* dst, int step, int width, int height, unsigned char* element, int kw,  \
                           int kh, int border, VEKBusinessMemPool* pool) {                                     \
    PickKernel<decltype(&op##_##cn##c_##type)>(op##_##cn##c_##type##_plain, sse, op##_##cn##c_##type##_avx)(     \
        src, dst, step, width, height, element, kw, kh, border, pool);                                         \
  }

using uchar = unsigned char;
VEK_MORPH_MEMBER(img_dilate, true, 1, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 3, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 4, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 1, uchar, img_dilate_1c_uchar_sse, false)
VEK_MORPH_MEMBER(img_dilate, true, 3, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 4, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 1, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 3, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 4, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 1, uchar, nullptr, true)
VEK_MORPH_MEMBER(img_erode, false, 3, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 4, uchar, nullptr, false)
#undef VEK_MORPH_MEMBER

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
