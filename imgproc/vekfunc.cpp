// Public image functions: argument checks, then the kernel chosen for this call.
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
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- Colour conversion ----

namespace {

using ConvertKernel = bool (*)(const unsigned char* src, unsigned char* dst, int w, int h);

// A semi-planar conversion: the kernel chosen for this call checks the size itself, so that the
// AVX2 kernel logs under its own source name.
template <ConvertKernel kScalar, ConvertKernel kAvx2>
bool SemiPlanarConversion(const unsigned char* src, unsigned char* dst, int w, int h) {
  return PickKernel<ConvertKernel>(kScalar, nullptr, kAvx2)(src, dst, w, h);
}

// A packed conversion, which has no checks of its own.
template <void (*kKernel)(const unsigned char*, int, int, unsigned char*)>
bool PackedConversion(const unsigned char* src, unsigned char* dst, int w, int h) {
  kKernel(src, w, h, dst);
  return w > 0 && h > 0;
}

// The kernel of each pair of formats 0 to 7 (source row, destination column); null where the
// pair is refused.
ConvertKernel PairKernel(int src_fmt, int dst_fmt) {
  constexpr ConvertKernel __ = nullptr;
  static const ConvertKernel kPairs[8][8] = {
      // gray
      {__, __, PackedConversion<gray2rgb_c>, __, PackedConversion<gray2rgb_c>, __, __, __},
      // RGBA
      {PackedConversion<rgba2gray_c>, __, PackedConversion<rgba2rgb_c>, __, PackedConversion<rgba2bgr_c>, __, __, __},
      // RGB
      {PackedConversion<rgb2gray_c>, __, __, __, PackedConversion<rgb2bgr_c>, __,
       SemiPlanarConversion<rgb2nv12_c, rgb2nv12_avx>, SemiPlanarConversion<rgb2nv12_u8_c, rgb2nv12_u8_avx>},
      // BGRA: dropping the fourth byte with or without the swap serves both four-byte orders
      {__, __, PackedConversion<rgba2bgr_c>, __, PackedConversion<rgba2rgb_c>, __, __, __},
      // BGR
      {PackedConversion<bgr2gray_c>, __, PackedConversion<rgb2bgr_c>, __, __,
       SemiPlanarConversion<bgr2nv21_c, bgr2nv21_avx>, SemiPlanarConversion<bgr2nv12_c, bgr2nv12_avx>,
       SemiPlanarConversion<bgr2nv12_u8_c, bgr2nv12_u8_avx>},
      // NV21
      {__, __, SemiPlanarConversion<nv212rgb_c, nv212rgb_avx>, __, SemiPlanarConversion<nv212bgr_c, nv212bgr_avx>, __,
       __, __},
      // NV12
      {__, __, SemiPlanarConversion<nv122rgb_c, nv122rgb_avx>, __, SemiPlanarConversion<nv122bgr_c, nv122bgr_avx>, __,
       __, __},
      // NV12 video range
      {__, __, SemiPlanarConversion<nv122rgb_u8_c, nv122rgb_u8_avx>, __,
       SemiPlanarConversion<nv122bgr_u8_c, nv122bgr_u8_avx>, __, __, __},
  };
  if (src_fmt < VEKIMGFMT_GRAY || src_fmt > VEKIMGFMT_NV12_VIDEORANGE || dst_fmt < VEKIMGFMT_GRAY ||
      dst_fmt > VEKIMGFMT_NV12_VIDEORANGE) {
    return nullptr;
  }
  return kPairs[src_fmt][dst_fmt];
}

// Bytes of a w x h frame in fmt; -1 for a format CvtColor does not handle.
long long FrameBytes(int fmt, long long w, long long h) {
  switch (fmt) {
    case VEKIMGFMT_GRAY:
      return w * h;
    case VEKIMGFMT_RGB:
    case VEKIMGFMT_BGR:
      return w * h * 3;
    case VEKIMGFMT_RGBA:
    case VEKIMGFMT_BGRA:
      return w * h * 4;
    case VEKIMGFMT_NV21:
    case VEKIMGFMT_NV12:
    case VEKIMGFMT_NV12_VIDEORANGE:
      return w * h * 3 / 2;
    default:
      return -1;
  }
}

}  // namespace

VEKErrorCode_ CvtColorChecked(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w,
                              int h) {
  // Equal formats are copied, except the video-range NV12, which has no copy.
  const bool copy = src_fmt == dst_fmt && src_fmt != VEKIMGFMT_NV12_VIDEORANGE && FrameBytes(src_fmt, 1, 1) >= 0;
  const ConvertKernel kernel = copy ? nullptr : PairKernel(src_fmt, dst_fmt);
  if (!copy && kernel == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CvtColor do not support this format src_fmt[%d]->dst_fmt[%d]", src_fmt,
           dst_fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CvtColor src or dst pointer is NULL");
    return VEK_ERR_INVALID_PARAM;
  }
  // Offsets are 32-bit products: a frame must stay below 2^31 bytes.
  if (w > 0 && h > 0 && std::max(FrameBytes(src_fmt, w, h), FrameBytes(dst_fmt, w, h)) > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CvtColor frame too large widthxheight [%d,%d]", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (copy) {
    if (w <= 0 || h <= 0) return VEK_ERR_INVALID_PARAM;
    std::memmove(dst, src, static_cast<size_t>(FrameBytes(src_fmt, w, h)));
    return VEK_OK;
  }
  return kernel(src, dst, w, h) ? VEK_OK : VEK_ERR_INVALID_PARAM;
}

void CvtColor(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w, int h) {
  CvtColorChecked(src, src_fmt, dst, dst_fmt, w, h);
}

// The kernels called by name. A null buffer makes them do nothing.
namespace {

template <void (*kKernel)(const unsigned char*, int, int, unsigned char*)>
void PackedEntry(const unsigned char* src, int w, int h, unsigned char* dst) {
  if (src != nullptr && dst != nullptr) kKernel(src, w, h, dst);
}

}  // namespace

void bgr2gray(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<bgr2gray_c>(src, w, h, dst); }
void rgb2gray(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<rgb2gray_c>(src, w, h, dst); }
void rgba2gray(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<rgba2gray_c>(src, w, h, dst); }

#define VEK_SEMI_PLANAR_ENTRY(name, scalar, avx2)                                             \
  void name(unsigned char* src, unsigned char* dst, int w, int h) {                           \
    if (src != nullptr && dst != nullptr) SemiPlanarConversion<scalar, avx2>(src, dst, w, h); \
  }
VEK_SEMI_PLANAR_ENTRY(bgr2nv12, bgr2nv12_c, bgr2nv12_avx)
VEK_SEMI_PLANAR_ENTRY(bgr2nv21, bgr2nv21_c, bgr2nv21_avx)
VEK_SEMI_PLANAR_ENTRY(rgb2nv12, rgb2nv12_c, rgb2nv12_avx)
VEK_SEMI_PLANAR_ENTRY(rgba2nv12, rgba2nv12_c, nullptr)
VEK_SEMI_PLANAR_ENTRY(nv122bgr, nv122bgr_c, nv122bgr_avx)
VEK_SEMI_PLANAR_ENTRY(nv122rgb, nv122rgb_c, nv122rgb_avx)
VEK_SEMI_PLANAR_ENTRY(nv212bgr, nv212bgr_c, nv212bgr_avx)
VEK_SEMI_PLANAR_ENTRY(nv212rgb, nv212rgb_c, nv212rgb_avx)
VEK_SEMI_PLANAR_ENTRY(rgb2nv12_u8, rgb2nv12_u8_c, rgb2nv12_u8_avx)
VEK_SEMI_PLANAR_ENTRY(bgr2nv12_u8, bgr2nv12_u8_c, bgr2nv12_u8_avx)
VEK_SEMI_PLANAR_ENTRY(nv122rgb_u8, nv122rgb_u8_c, nv122rgb_u8_avx)
VEK_SEMI_PLANAR_ENTRY(nv122bgr_u8, nv122bgr_u8_c, nv122bgr_u8_avx)
#undef VEK_SEMI_PLANAR_ENTRY

// ---- Alpha mask and byte reorders ----

void BGR2BGRAWithAlphaMask(unsigned char* bgr, int w, int h, unsigned char* mask, unsigned char* dst) {
  using Kernel = void (*)(const unsigned char*, int, int, const unsigned char*, unsigned char*);
  if (bgr == nullptr || mask == nullptr || dst == nullptr) return;
  PickKernel<Kernel>(BGR2BGRAWithAlphaMask_c, nullptr, BGR2BGRAWithAlphaMask_avx)(bgr, w, h, mask, dst);
}

void BGR2BGRAWithAlphaMask(unsigned char* bgr, int w, int h, float* mask, unsigned char* dst) {
  using Kernel = void (*)(const unsigned char*, int, int, const float*, unsigned char*);
  if (bgr == nullptr || mask == nullptr || dst == nullptr) return;
  PickKernel<Kernel>(BGR2BGRAWithAlphaMask_c, nullptr, BGR2BGRAWithAlphaMask_avx)(bgr, w, h, mask, dst);
}

void gray2rgb(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<gray2rgb_c>(src, w, h, dst); }
void rgb2bgr(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<rgb2bgr_c>(src, w, h, dst); }
void rgba2bgr(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<rgba2bgr_c>(src, w, h, dst); }
void rgba2rgb(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<rgba2rgb_c>(src, w, h, dst); }
void RevertRgb(unsigned char* data, unsigned long long w, unsigned long long h) {
  if (data != nullptr) RevertRgb_c(data, w, h);
}
void Rgb2Brg(unsigned char* data, unsigned long long w, unsigned long long h) {
  if (data != nullptr) Rgb2Brg_c(data, w, h);
}
void yuva2nv12(const unsigned char* yuva, int w, int h, unsigned char* nv12) {
  if (yuva != nullptr && nv12 != nullptr) yuva2nv12_c(yuva, w, h, nv12);
}

// ---- Bilinear resize ----

// ---- Rotation ----

namespace {

// Turns the image clockwise by quarter turns (1, 2 or 3) through one pool copy of it. False when
// the image could not be turned (no copy block, or no buffer); the image is then unchanged.
template <class T>
bool RotateQuarterTurns(T* data, int w, int h, int c, int turns, VEKBusinessMemPool* pool) {
  if (w < 1 || h < 1 || c < 1) return true;
  if (data == nullptr) return false;
  const long long bytes = static_cast<long long>(w) * h * c * static_cast<long long>(sizeof(T));
  if (bytes > INT_MAX) return false;
  T* copy = static_cast<T*>(VEKMalloc(static_cast<int>(bytes), pool));
  if (copy == nullptr) return false;
  std::memcpy(copy, data, static_cast<size_t>(bytes));
  const size_t pixel_bytes = sizeof(T) * c;
  auto source = [&](int x, int y) { return copy + (static_cast<size_t>(y) * w + x) * c; };
  T* out = data;
  if (turns == 2) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x, out += c) std::memcpy(out, source(w - 1 - x, h - 1 - y), pixel_bytes);
    }
  } else {
    // The destination is h wide and w high; its row y is source column y (90) or w - 1 - y (270).
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < h; ++x, out += c) {
        std::memcpy(out, turns == 1 ? source(y, h - 1 - x) : source(w - 1 - y, x), pixel_bytes);
      }
    }
  }
  VEKFreeT(copy, pool);
  return true;
}

}  // namespace

void Rotate(void* data, int w, int h, int c, int degree, int* out_w, int* out_h, VEKBusinessMemPool* pool,
            VEKDataType_ type) {
  long long angle = degree;
  if (angle >= 360) {
    angle %= 360;
  } else if (angle < 0) {
    angle = angle + 360 + 360 * ((-angle - 1) / 360);
  }
  bool quarter_turned = false;
  if (type != VEKDATATYPE_U8 && type != VEKDATATYPE_F32) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Rotate not support [%d] data_type", static_cast<int>(type));
  } else if (angle != 0 && angle % 90 != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Rotate not support [%d] degree", degree);
  } else if (angle != 0) {
    const int turns = static_cast<int>(angle / 90);
    const bool turned = type == VEKDATATYPE_U8
                            ? RotateQuarterTurns(static_cast<unsigned char*>(data), w, h, c, turns, pool)
                            : RotateQuarterTurns(static_cast<float*>(data), w, h, c, turns, pool);
    quarter_turned = turned && turns != 2;
  }
  if (out_w != nullptr) *out_w = quarter_turned ? h : w;
  if (out_h != nullptr) *out_h = quarter_turned ? w : h;
}

int RotationRightUchar90(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 1, pool);
  return 0;
}
int RotationRightUchar180(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 2, pool);
  return 0;
}
int RotationRightUchar270(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 3, pool);
  return 0;
}
int RotationRightFloat90(float* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 1, pool);
  return 0;
}
int RotationRightFloat180(float* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 2, pool);
  return 0;
}
int RotationRightFloat270(float* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 3, pool);
  return 0;
}

// ---- Fast 8-bit resize ----

// ---- Connected components ----

// ---- Colour distances, hue and RGB k-means ----

// ---- Small matrix algebra ----

// ---- Point, line and rectangle geometry ----

float FrobeniusNorm(_VEKPointF p) { return std::sqrt(p.y * p.y + p.x * p.x); }

float GetEuclideanDistance(_VEKPointF a, _VEKPointF b) {
  const float dy = a.y - b.y, dx = a.x - b.x;
  return std::sqrt(dy * dy + dx * dx);
}

float GetDis(const VEKPointF_& a, const VEKPointF_& b) {
  const float dy = b.y - a.y, dx = b.x - a.x;
  const float s = dy * dy + dx * dx;
  return std::sqrt(static_cast<float>(static_cast<double>(s) + 1e-5));
}

VEKPointF_ GetMid(const VEKPointF_& a, const VEKPointF_& b) {
  return {static_cast<float>(static_cast<double>(a.x + b.x) * 0.5),
          static_cast<float>(static_cast<double>(a.y + b.y) * 0.5)};
}

bool GetLineExpression(const VEKPointF_& a, const VEKPointF_& b, float& k, float& b0) {
  if (a.x == b.x && a.y == b.y) {
    k = 0;
    b0 = 0;
    return false;
  }
  k = static_cast<float>(static_cast<double>(b.y - a.y) / (static_cast<double>(b.x - a.x) + 1e-5));
  b0 = a.y - k * a.x;
  return true;
}

void GetVerticalLineExpression(const VEKPointF_& p, float k, float /*x*/, float& k_out, float& b_out) {
  k_out = -1 / k;
  b_out = p.y - k_out * p.x;
}

void GetBezierPoint(const VEKPointF_& start, const VEKPointF_& end, const VEKPointF_& ctrl, std::list<VEKPointF_>& out,
                    int n) {
  if (n < 1) return;
  const float step = static_cast<float>(1.0 / n);
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) * step;
    const double u = 1.0 - t;
    const double w_ctrl = 2.0 * t * u;
    const double w_start = u * u;
    const float tt = t * t;
    out.push_back({static_cast<float>(ctrl.x * w_ctrl + start.x * w_start + tt * end.x),
                   static_cast<float>(ctrl.y * w_ctrl + start.y * w_start + tt * end.y)});
  }
}

float IntersectRect(const VEKRectF_& a, const VEKRectF_& b, VEKRectF_& inter) {
  const float a_right = a.left + a.width, a_bottom = a.top + a.height;
  const float b_right = b.left + b.width, b_bottom = b.top + b.height;
  if (a.left > b_right || a.top > b_bottom || b.left > a_right || b.top > a_bottom) return 0;
  const float left = std::max(a.left, b.left), right = std::min(a_right, b_right);
  const float top = std::max(a.top, b.top), bottom = std::min(a_bottom, b_bottom);
  const float overlap = (bottom - top) * (right - left);
  const float united = b.width * b.height + a.width * a.height - overlap;
  inter = {top, left, right - left, bottom - top};
  return overlap / united;
}

bool IsInRect(const VEKRectF_& outer, const VEKRectF_& inner) {
  return inner.left >= outer.left && outer.left + outer.width >= inner.left + inner.width && inner.top >= outer.top &&
         outer.top + outer.height >= inner.top + inner.height;
}

bool IsInRect(int a, int b, const VEKRect_& r) {
  return r.top <= a && a < static_cast<long long>(r.top) + r.height && r.left <= b &&
         b < static_cast<long long>(r.left) + r.width;
}

// ---- File names, raw RGB files and box texts ----

std::string FileExtName(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string GetDirPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int ToLowerChar(char c) { return std::tolower(static_cast<unsigned char>(c)); }

namespace {

int32_t LittleEndianInt32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool ParseRawRGBFile(const std::string& path, std::vector<unsigned char>& pixels, int& w, int& h) {
  constexpr int kHeaderBytes = 40;
  std::ifstream in;
  OpenIfstreamUtf8(in, path, std::ios_base::binary);
  if (!in.is_open()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "open the file:%s, failed", path.c_str());
    return false;
  }
  unsigned char header[kHeaderBytes];
  in.read(reinterpret_cast<char*>(header), kHeaderBytes);
  if (in.gcount() != kHeaderBytes) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read the header failed, file_path:%s", path.c_str());
    return false;
  }
  w = LittleEndianInt32(header + 4);
  h = LittleEndianInt32(header + 8);
  // The header is outside input: its size is checked before anything is allocated for it.
  const long long bytes = static_cast<long long>(w) * h * 3;
  if (w <= 0 || h <= 0 || bytes > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "invalid image size [%d,%d] in the header, file_path:%s", w, h, path.c_str());
    return false;
  }
  const std::streamoff data_begin = in.tellg();
  in.seekg(0, std::ios_base::end);
  const std::streamoff file_end = in.tellg();
  in.seekg(data_begin);
  if (data_begin < 0 || file_end < 0 || !in || file_end - data_begin < bytes) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read the contents failed, file_path:%s", path.c_str());
    return false;
  }
  pixels.resize(static_cast<size_t>(bytes));
  in.read(reinterpret_cast<char*>(pixels.data()), bytes);
  if (in.gcount() != bytes) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read the contents failed, file_path:%s", path.c_str());
    return false;
  }
  return true;
}

std::string StringWithBox(VEKSSDBox_ box) {
  constexpr char kFormat[] = "box-rc(%f,%f,%f,%f),prob(%f),idx(%d)";
  const int length =
      std::snprintf(nullptr, 0, kFormat, box.box.left, box.box.top, box.box.width, box.box.height, box.prob, box.idx);
  if (length < 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(&text[0], text.size() + 1, kFormat, box.box.left, box.box.top, box.box.width, box.box.height, box.prob,
                box.idx);
  return text;
}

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

bool IsSkinColor(unsigned char r, unsigned char g, unsigned char b) {
  const int red = r, green = g, blue = b;
  const bool daylight =
      red > 95 && green > 40 && blue > 20 && std::abs(red - blue) > 15 && std::abs(red - green) > 15 && red > blue;
  const bool bright =
      red > 200 && green > 210 && blue > 170 && std::abs(red - blue) <= 15 && red > blue && green > blue;
  return daylight || bright;
}

void CalcSkinArea(unsigned char* img, unsigned long long w, unsigned long long h, int* count) {
  if (count == nullptr) return;
  *count = 0;
  if (img == nullptr || w < 1 || h < 1) return;
  const unsigned long long n = w * h;
  unsigned long long skin = 0;
  for (unsigned long long i = 0; i < n; ++i, img += 4) skin += IsSkinColor(img[0], img[1], img[2]) ? 1 : 0;
  *count = static_cast<int>(skin);
}

bool DrawRectBorder(unsigned char* img, int w, int h, const _VEKRect& rect, int thickness, int color) {
  const int t = std::min({thickness, rect.width / 2, rect.height / 2});
  if (t == 0 || img == nullptr) return false;
  const unsigned char c0 = color & 255, c1 = (color >> 8) & 255, c2 = (color >> 16) & 255;
  // Paints rows [top, bottom) and columns [left, right), clipped to the image.
  auto band = [&](long long top, long long bottom, long long left, long long right) {
    top = std::max(top, 0LL), bottom = std::min(bottom, static_cast<long long>(h));
    left = std::max(left, 0LL), right = std::min(right, static_cast<long long>(w));
    for (long long y = top; y < bottom; ++y) {
      for (unsigned char* p = img + (y * w + left) * 3; p < img + (y * w + right) * 3; p += 3) {
        p[0] = c0, p[1] = c1, p[2] = c2;
      }
    }
  };
  const long long top = rect.top, left = rect.left;
  const long long bottom = top + rect.height, right = left + rect.width;
  band(top, top + t, left, right);
  band(bottom - t, bottom, left, right);
  band(top, bottom, left, left + t);
  band(top, bottom, right - t, right);
  return true;
}

}  // namespace vek
