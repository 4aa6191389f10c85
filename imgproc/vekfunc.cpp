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

namespace {

// Union-find over provisional labels; a set's root is its smallest label, so roots keep the raster
// order of the components' first pixels. Finds compress the path they walk.
inline int FindRoot(int* parent, int i) {
  int root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const int next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

inline void Unite(int* parent, int a, int b) {
  const int ra = FindRoot(parent, a), rb = FindRoot(parent, b);
  if (ra < rb) {
    parent[rb] = ra;
  } else if (rb < ra) {
    parent[ra] = rb;
  }
}

}  // namespace

std::vector<LabelInfo> ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect,
                                             VEKBusinessMemPool* pool) {
  std::vector<LabelInfo> result;
  if (w <= 0 || h <= 0) return result;
  // A provisional label starts only at a run of a row, and runs are at least one pixel apart.
  const int max_labels = h * ((w + 1) / 2) + 1;
  int* parent = static_cast<int*>(VEKMalloc(max_labels * static_cast<int>(sizeof(int)), pool));
  if (parent == nullptr) {
    std::memset(labels, 0, sizeof(int) * static_cast<size_t>(w) * h);
    return result;
  }

  // First pass: provisional labels into labels; a pixel continues its left neighbour's run, else
  // takes the label above, else opens a new one. Sets meet where a run touches a second label
  // above; when the pixel up-left is foreground too, that meeting has already been recorded.
  int next = 1;
  parent[0] = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* m = mask + static_cast<size_t>(y) * w;
    int* row = labels + static_cast<size_t>(y) * w;
    const int* up = y > 0 ? row - w : nullptr;
    for (int x = 0; x < w; ++x) {
      if (m[x] != 1) {
        row[x] = 0;
        continue;
      }
      const int left = x > 0 ? row[x - 1] : 0;
      const int above = up != nullptr ? up[x] : 0;
      if (left != 0) {
        row[x] = left;
        if (above != 0 && above != left && up[x - 1] == 0) Unite(parent, above, left);
      } else if (above != 0) {
        row[x] = above;
      } else {
        parent[next] = next;
        row[x] = next++;
      }
    }
  }

  // Provisional labels to final ones: roots are numbered in ascending order, every other label takes
  // its parent's number (its parent is smaller, so already numbered).
  int count = 0;
  for (int i = 1; i < next; ++i) parent[i] = parent[i] == i ? ++count : parent[parent[i]];

  result.resize(count);
  for (int i = 0; i < count; ++i) result[i] = LabelInfo{0, i + 1, VEKRect_{h, w, -1, -1}};
  // Second pass, run by run: every pixel of a run carries the same provisional label.
  for (int y = 0; y < h; ++y) {
    int* row = labels + static_cast<size_t>(y) * w;
    int x = 0;
    while (x < w) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int provisional = row[x], label = parent[provisional];
      const int start = x;
      while (x < w && row[x] == provisional) row[x++] = label;
      LabelInfo& info = result[label - 1];
      info.pixel_count += x - start;
      VEKRect_& r = info.rect;  // top / left hold the smallest row / column, width / height the largest
      r.top = std::min(r.top, y);
      r.left = std::min(r.left, start);
      r.width = std::max(r.width, x - 1);
      r.height = std::max(r.height, y);
    }
  }
  for (LabelInfo& info : result) {
    VEKRect_& r = info.rect;
    r = with_rect ? VEKRect_{r.top, r.left, r.width - r.left + 1, r.height - r.top + 1} : VEKRect_{0, 0, 0, 0};
  }
  VEKFreeT(parent, pool);
  return result;
}

// ---- Colour distances, hue and RGB k-means ----

namespace {

constexpr float kByteScale = 0.00392156f;
constexpr float kDegToRad = 0.01745329f;

struct Hsv {
  float h, s, v;
};

Hsv ToHsv(unsigned char r, unsigned char g, unsigned char b) {
  const float rf = r * kByteScale, gf = g * kByteScale, bf = b * kByteScale;
  const float mx = std::max(rf, std::max(gf, bf)), mn = std::min(rf, std::min(gf, bf));
  const float delta = mx - mn;
  Hsv out{0.0f, mx == 0.0f ? 0.0f : delta / mx, mx};
  if (delta == 0.0f) return out;
  float h;
  if (rf == mx) {
    h = (gf - bf) / delta;
    if (h < 0.0f) h += 6.0f;
  } else if (gf == mx) {
    h = (bf - rf) / delta + 2.0f;
  } else {
    h = (rf - gf) / delta + 4.0f;
  }
  out.h = h * 60.0f;
  return out;
}

float HsvDistance(const Hsv& a, const Hsv& b, float rgb_distance) {
  float d = ((1.0f - std::cos((a.h - b.h) * kDegToRad)) * 0.5f) * 0.3f;
  d = d + std::fabs(a.s - b.s) * 0.6f;
  d = d + std::fabs(a.v - b.v) * 0.1f;
  return d + rgb_distance * 0.000117647f;
}

float ColourDistance(const RGBColor& a, const RGBColor& b) {
  return GetRGBDistance(a.c0, a.c1, a.c2, b.c0, b.c1, b.c2);
}

}  // namespace

float GetHFromRGB(unsigned char r, unsigned char g, unsigned char b) { return ToHsv(r, g, b).h; }

float GetHDistance(float h1, float h2) { return (1.0f - std::cos((h1 - h2) * kDegToRad)) * 0.5f; }

float GetRGBDistance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                     unsigned char b2) {
  const double dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  return static_cast<float>(std::sqrt(dr * dr + dg * dg + db * db));
}

float GetRGBH001Distance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                         unsigned char b2) {
  return GetHDistance(GetHFromRGB(r1, g1, b1), GetHFromRGB(r2, g2, b2)) +
         GetRGBDistance(r1, g1, b1, r2, g2, b2) * 0.000392156f;
}

float GetRGBHSVDistance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                        unsigned char b2) {
  return HsvDistance(ToHsv(r1, g1, b1), ToHsv(r2, g2, b2), GetRGBDistance(r1, g1, b1, r2, g2, b2));
}

double Hue2RGB(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return (q - p) * 6 * t + p;
  if (2 * t < 1) return q;
  if (3 * t < 2) return (q - p) * (0.6666666666666666 - t) * 6 + p;
  return p;
}

VEKColor_ GetHeatMapColor(float value) {
  const double h = (1.0 - value) * 240.0 / 360.0;
  VEKColor_ c;
  c.r = static_cast<unsigned char>(static_cast<int>(Hue2RGB(0, 1, h + 1.0 / 3.0) * 255));
  c.g = static_cast<unsigned char>(static_cast<int>(Hue2RGB(0, 1, h) * 255));
  c.b = static_cast<unsigned char>(static_cast<int>(Hue2RGB(0, 1, h - 1.0 / 3.0) * 255));
  c.a = 80;
  return c;
}

std::vector<RGBColor> GetRGBKMeansInitCentres(unsigned char* rgb, int w, int h, unsigned int k) {
  // 8 x 8 x 8 bins of the top three bits of each channel.
  std::vector<int> bins(512, 0);
  int fullest = 0, fullest_count = 0;
  const int n = w > 0 && h > 0 ? w * h : 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char* p = rgb + 3 * i;
    const int bin = (p[0] >> 5) * 64 + (p[1] >> 5) * 8 + (p[2] >> 5);
    if (++bins[bin] > fullest_count) {
      fullest_count = bins[bin];
      fullest = bin;
    }
  }
  auto corner = [](int bin) {
    return RGBColor{static_cast<unsigned char>((bin >> 6) * 32), static_cast<unsigned char>(((bin >> 3) & 7) * 32),
                    static_cast<unsigned char>((bin & 7) * 32), 0, 0};
  };
  std::vector<RGBColor> centres{corner(fullest)};
  for (unsigned int pass = 1; pass < k; ++pass) {
    float best = 0.0f;
    RGBColor chosen = centres.back();
    for (int bin = 0; bin < 512; ++bin) {
      if (bins[bin] == 0) continue;
      const RGBColor c = corner(bin);
      const float hue = GetHFromRGB(c.c0, c.c1, c.c2);
      float d = 500.0f;
      for (const RGBColor& centre : centres) {
        const float dd = GetHDistance(hue, GetHFromRGB(centre.c0, centre.c1, centre.c2)) *
                         (ColourDistance(c, centre) * kByteScale);
        if (dd < d) d = dd;
      }
      if (d > 0.0f && d > best) {
        best = d;
        chosen = c;
      }
    }
    centres.push_back(chosen);
  }
  return centres;
}

std::vector<std::vector<RGBColor>> RGBKMeans(unsigned char* rgb, unsigned int w, unsigned int h, float eps,
                                             unsigned int max_iter, unsigned char r, unsigned char g,
                                             unsigned char b) {
  const size_t n = static_cast<size_t>(w) * h;
  // Start from the pixels nearest to green, blue and black (the first one in raster order on ties).
  RGBColor centres[3] = {{0, 255, 0, 0, 0}, {0, 0, 255, 0, 0}, {0, 0, 0, 0, 0}};
  for (RGBColor& centre : centres) {
    const RGBColor target = centre;
    float nearest = 500.0f;
    centre = RGBColor{0, 0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
      const unsigned char* p = rgb + 3 * i;
      const float d = GetRGBDistance(target.c0, target.c1, target.c2, p[0], p[1], p[2]);
      if (d < nearest) {
        nearest = d;
        centre = RGBColor{p[0], p[1], p[2], static_cast<int>(i % w), static_cast<int>(i / w)};
      }
    }
  }

  std::vector<std::vector<RGBColor>> result(4);
  for (unsigned int iter = 0; iter < max_iter; ++iter) {
    Hsv centre_hsv[3];
    for (int k = 0; k < 3; ++k) {
      result[k].clear();
      centre_hsv[k] = ToHsv(centres[k].c0, centres[k].c1, centres[k].c2);
    }
    for (size_t i = 0; i < n; ++i) {
      const RGBColor px{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], static_cast<int>(i % w), static_cast<int>(i / w)};
      const Hsv px_hsv = ToHsv(px.c0, px.c1, px.c2);
      int nearest = 0;
      float nearest_d = 500.0f;
      for (int k = 0; k < 3; ++k) {
        const float d = HsvDistance(centre_hsv[k], px_hsv, ColourDistance(centres[k], px));
        if (d < nearest_d) {
          nearest_d = d;
          nearest = k;
        }
      }
      result[nearest].push_back(px);
    }
    float largest_shift = -1.0f;
    for (int k = 0; k < 3; ++k) {
      float sum[3] = {0.0f, 0.0f, 0.0f};
      for (const RGBColor& px : result[k]) {
        sum[0] += px.c0;
        sum[1] += px.c1;
        sum[2] += px.c2;
      }
      // The small addend keeps an empty cluster at 0 / 0.00001: its centre moves to black.
      const float count = static_cast<float>(result[k].size()) + 0.00001f;
      RGBColor moved = centres[k];
      moved.c0 = static_cast<unsigned char>(static_cast<int>(sum[0] / count));
      moved.c1 = static_cast<unsigned char>(static_cast<int>(sum[1] / count));
      moved.c2 = static_cast<unsigned char>(static_cast<int>(sum[2] / count));
      largest_shift = std::max(largest_shift, GetRGBHSVDistance(moved.c0, moved.c1, moved.c2, centres[k].c0,
                                                                centres[k].c1, centres[k].c2));
      centres[k] = moved;
    }
    if (eps >= largest_shift) break;
  }
  result[3].assign(centres, centres + 3);
  return result;
}

// ---- Small matrix algebra ----

namespace {

constexpr float kSingularDet = 1e-7f;

// Scales the adjugate already in inv by 1/det; singular when |det| < 1e-7 (inv keeps the adjugate).
int ScaleAdjugate(float* inv, int n, float det) {
  if (std::fabs(det) < kSingularDet) return -1;
  const float r = 1.0f / det;
  for (int i = 0; i < n * n; ++i) inv[i] *= r;
  return 0;
}

// Determinant of the 3 x 3 minor of the 4 x 4 matrix a without row i and column j.
float Minor3(const float* a, int i, int j) {
  float m[9];
  int k = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (r != i && c != j) m[k++] = a[r * 4 + c];
    }
  }
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The LUP path: decompose a once with partial pivoting, then solve for each unit vector.
int LupInverse(const float* a, float* inv, int n, VEKBusinessMemPool* pool) {
  const int floats = n * n + 2 * n;
  float* block = static_cast<float*>(VEKMalloc((floats + n) * static_cast<int>(sizeof(float)), pool));
  if (block == nullptr) return -1;
  float* lu = block;          // L below the diagonal (unit diagonal implied), U on and above it
  float* y = lu + n * n;      // forward substitution
  float* x = y + n;           // one column of the inverse
  int* perm = reinterpret_cast<int*>(x + n);
  std::memcpy(lu, a, sizeof(float) * n * n);
  for (int i = 0; i < n; ++i) perm[i] = i;

  bool ok = true;
  for (int k = 0; k < n && ok; ++k) {
    int p = k;
    float largest = std::fabs(lu[k * n + k]);
    for (int i = k + 1; i < n; ++i) {
      const float v = std::fabs(lu[i * n + k]);
      if (v > largest) {
        largest = v;
        p = i;
      }
    }
    // The last pivot is tested as well: dividing by a vanished one would fill inv with inf / NaN.
    if (static_cast<double>(largest) < 0.0001) {
      VEKLOG(3, kTag, kSource, "cannot LUP_Descomposition");
      ok = false;
      break;
    }
    if (k == n - 1) break;
    std::swap(perm[k], perm[p]);
    if (p != k) {
      for (int m = 0; m < n; ++m) std::swap(lu[k * n + m], lu[p * n + m]);
    }
    for (int i = k + 1; i < n; ++i) {
      lu[i * n + k] = lu[i * n + k] / lu[k * n + k];
      for (int m = k + 1; m < n; ++m) lu[i * n + m] -= lu[i * n + k] * lu[k * n + m];
    }
  }

  for (int j = 0; ok && j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      float s = 0.0f;
      for (int m = 0; m < i; ++m) s += lu[i * n + m] * y[m];
      y[i] = (perm[i] == j ? 1.0f : 0.0f) - s;
    }
    for (int i = n - 1; i >= 0; --i) {
      float s = 0.0f;
      for (int m = n - 1; m > i; --m) s += lu[i * n + m] * x[m];
      x[i] = (y[i] - s) / lu[i * n + i];
    }
    for (int i = 0; i < n; ++i) inv[i * n + j] = x[i];
  }
  VEKFreeT(block, pool);
  return ok ? 0 : -1;
}

}  // namespace

int LUP_solve_inverse(float* a, float* inv, int n, VEKBusinessMemPool* pool) {
  if (n <= 0) return -1;
  if (n == 1) {
    if (std::fabs(a[0]) < kSingularDet) return -1;
    inv[0] = 1.0f / a[0];
    return 0;
  }
  if (n == 2) {
    inv[0] = a[3];
    inv[1] = -a[1];
    inv[2] = -a[2];
    inv[3] = a[0];
    return ScaleAdjugate(inv, 2, a[0] * a[3] - a[1] * a[2]);
  }
  if (n == 3) {
    inv[0] = a[4] * a[8] - a[7] * a[5];
    inv[1] = a[7] * a[2] - a[8] * a[1];
    inv[2] = a[5] * a[1] - a[4] * a[2];
    inv[3] = a[5] * a[6] - a[8] * a[3];
    inv[4] = a[0] * a[8] - a[6] * a[2];
    inv[5] = a[3] * a[2] - a[5] * a[0];
    inv[6] = a[7] * a[3] - a[4] * a[6];
    inv[7] = a[6] * a[1] - a[7] * a[0];
    inv[8] = a[4] * a[0] - a[3] * a[1];
    return ScaleAdjugate(inv, 3, a[0] * inv[0] + a[1] * inv[3] + a[2] * inv[6]);
  }
  if (n == 4) {
    // Adjugate: element (j, i) is the signed minor of (i, j).
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) inv[j * 4 + i] = ((i + j) % 2 == 0 ? 1.0f : -1.0f) * Minor3(a, i, j);
    }
    return ScaleAdjugate(inv, 4, a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12]);
  }
  return LupInverse(a, inv, n, pool);
}

void MatrixMulti(float* a, int ra, int ca, float* b, int rb, int cb, float* out) {
  for (int i = 0; i < ra; ++i) {
    for (int j = 0; j < cb; ++j) {
      float s = 0.0f;
      for (int k = 0; k < ca; ++k) s += a[i * ca + k] * b[k * cb + j];
      out[i * cb + j] = s;
    }
  }
}

void JacobiEigenvalue(float* a, unsigned int n, float eps, unsigned int max_iter, float* values, float* vectors,
                      VEKBusinessMemPool* pool) {
  if (n == 0) return;
  const int N = static_cast<int>(n);
  for (int i = 0; i < N * N; ++i) vectors[i] = i % (N + 1) == 0 ? 1.0f : 0.0f;
  // A 1 x 1 matrix has no off-diagonal element: it is its own eigenvalue.
  for (unsigned int iter = 0; N > 1 && iter < max_iter; ++iter) {
    int p = 0, q = 1;
    float largest = std::fabs(a[1]);
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < N; ++j) {
        if (i != j && std::fabs(a[i * N + j]) > largest) {
          largest = std::fabs(a[i * N + j]);
          p = i;
          q = j;
        }
      }
    }
    if (eps > largest) break;
    const float app = a[p * N + p], aqq = a[q * N + q], apq = a[p * N + q];
    const float theta = 0.5f * std::atan2(-2.0f * apq, aqq - app);
    const float s = std::sin(theta), c = std::cos(theta);
    a[p * N + p] = c * c * app + 2.0f * s * c * apq + s * s * aqq;
    a[q * N + q] = s * s * app - 2.0f * s * c * apq + c * c * aqq;
    a[p * N + q] = a[q * N + p] = 0.5f * std::sin(2.0f * theta) * (aqq - app) + std::cos(2.0f * theta) * apq;
    for (int i = 0; i < N; ++i) {
      if (i == p || i == q) continue;
      const float aip = a[i * N + p], aiq = a[i * N + q];
      a[i * N + p] = c * aip + s * aiq;
      a[i * N + q] = c * aiq - s * aip;
      const float api = a[p * N + i], aqi = a[q * N + i];
      a[p * N + i] = c * api + s * aqi;
      a[q * N + i] = c * aqi - s * api;
    }
    for (int i = 0; i < N; ++i) {
      const float vip = vectors[i * N + p], viq = vectors[i * N + q];
      vectors[i * N + p] = c * vip + s * viq;
      vectors[i * N + q] = c * viq - s * vip;
    }
  }
  for (int i = 0; i < N; ++i) values[i] = a[i * N + i];
  for (int j = 0; j < N; ++j) {
    float sum = 0.0f;
    for (int i = 0; i < N; ++i) sum += vectors[i * N + j];
    if (sum < 0.0f) {
      for (int i = 0; i < N; ++i) vectors[i * N + j] = -vectors[i * N + j];
    }
  }
  // Columns to rows, in place: row k becomes the eigenvector of values[k].
  for (int i = 0; i < N; ++i) {
    for (int j = i + 1; j < N; ++j) std::swap(vectors[i * N + j], vectors[j * N + i]);
  }
}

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
  const int bytes = w * h * static_cast<int>(sizeof(float));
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

// ---- Dilation and erosion ----

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

void InverseFloat(float* src, int count, float* dst) {
  PickKernel<decltype(&InverseFloat_c)>(InverseFloat_c, nullptr, InverseFloat_avx)(src, count, dst);
}

void MulFloat(float* a, float* b, float* out, int w, int h, int c) {
  PickKernel(MulFloat_c, MulFloat_sse, MulFloat_avx)(a, b, out, w, h, c);
}

void AlphaMap(float* src, float* dst, int w, int h, float low, float high) {
  PickKernel(AlphaMap_c, AlphaMap_sse, AlphaMap_avx)(src, dst, w, h, low, high);
}

void history_frame_smooth(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  PickKernel<decltype(&history_frame_smooth_c)>(history_frame_smooth_c, nullptr, history_frame_smooth_avx)(
      cur, history, weights, frames, count);
}

float img_calc_luminance(unsigned char* img, unsigned char* mask, int w, int h) {
  // 64-bit sums: a large mask cannot overflow; an empty one answers 0, not 0/0.
  int64_t weighted = 0, total = 0;
  const int n = w * h;
  for (int i = 0; i < n; ++i) {
    weighted += img[i] * mask[i];
    total += mask[i];
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(weighted) / static_cast<float>(total);
}

void BitWiseNotNormlize(unsigned char* src, unsigned char* dst, int w, int h) {
  const int n = w * h;
  for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((255 - src[i]) & 1);
}

void AlphaBlending_c(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                     float* alpha) {
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 3);
  } else if (fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 1);
    for (int r = 0; r < h / 2; ++r) {
      const int row = w * h + r * w;
      BlendChromaPairs_c(fg + row, bg + row, dst + row, alpha + 2 * r * w, 0, w / 2);
    }
  } else {
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

void AlphaBlending(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                   float* alpha) {
  PickKernel(AlphaBlending_c, AlphaBlending_sse, AlphaBlending_avx)(fg, bg, dst, w, h, fmt, alpha);
}

void ImgFusion(unsigned char* img, unsigned char* bg, float* mask, int w, int h) {
  if (ChooseKernelPath(false) == KernelPath::kAVX2) {
    ImgFusion_avx(img, bg, mask, w, h, img);
  } else {
    ImgFusion_c(img, bg, mask, w, h);
  }
}

void GammaLut(unsigned char* src, unsigned char* dst, float gamma, int w, int h) {
  PickKernel<decltype(&GammaLut_c)>(GammaLut_c, nullptr, GammaLut_avx)(src, dst, gamma, w, h);
}

void AdjustColor(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                 float* alpha) {
  PickKernel<decltype(&AdjustColor_c)>(AdjustColor_c, nullptr, AdjustColor_avx)(w, h, rgb, range, low, mask, alpha);
}

void DequantizeMask(unsigned char levels, unsigned char* mask, int w, int h) {
  PickKernel<decltype(&DequantizeMask_c)>(DequantizeMask_c, nullptr, DequantizeMask_avx)(levels, mask, w, h);
}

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
