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
#include "imgproc/vekfilters_inl.h"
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

void Resize(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool, VEKDataType_ type) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
    return;
  }
  if (type == VEKDATATYPE_U8) {
    ResizeBilinearU8(static_cast<const unsigned char*>(src), sw, sh, static_cast<unsigned char*>(dst), dw, dh, c, pool);
  } else if (type == VEKDATATYPE_F32) {
    ResizeBilinearF32(static_cast<const float*>(src), sw, sh, static_cast<float*>(dst), dw, dh, c, pool);
  } else {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize only support u8/fp32");
  }
}

// ---- Rotation ----

namespace {

// Copies one pixel of C elements (C 0: c elements, known only at run time).
template <int C, class T>
inline void CopyPixel(T* out, const T* in, int c) {
  if (C == 0) {
    for (int k = 0; k < c; ++k) out[k] = in[k];
  } else {
    for (int k = 0; k < C; ++k) out[k] = in[k];
  }
}

// The quarter turns of one copy into data. The destination is walked in square tiles, so that the
// source rows a tile reads stay in the cache while it is written.
template <int C, class T>
void TurnPixels(T* data, const T* copy, int w, int h, int c, int turns) {
  auto source = [&](int x, int y) { return copy + (static_cast<size_t>(y) * w + x) * c; };
  if (turns == 2) {
    T* out = data;
    for (int y = 0; y < h; ++y) {
      const T* row = source(0, h - 1 - y);
      for (int x = w - 1; x >= 0; --x, out += c) CopyPixel<C>(out, row + static_cast<size_t>(x) * c, c);
    }
    return;
  }
  // The destination is h wide and w high; its row y is source column y (90) or w - 1 - y (270).
  constexpr int kTile = 64;
  for (int ty = 0; ty < w; ty += kTile) {
    const int y_end = std::min(ty + kTile, w);
    for (int tx = 0; tx < h; tx += kTile) {
      const int x_end = std::min(tx + kTile, h);
      // Three-byte pixels move as four bytes, the fourth overwritten by the next pixel. The last
      // pixel of a row moves as three, and so does the last row, which holds the one source
      // pixel with nothing behind it.
      const bool wide_moves = C == 3 && sizeof(T) == 1;
      for (int y = ty; y < y_end; ++y) {
        const int wide_end = wide_moves && y < w - 1 ? std::min(x_end, h - 1) : tx;
        T* out = data + (static_cast<size_t>(y) * h + tx) * c;
        // Along a destination row the source walks a column, up (90) or down (270).
        ptrdiff_t in = (turns == 1 ? source(y, h - 1 - tx) : source(w - 1 - y, tx)) - copy;
        const ptrdiff_t step = (turns == 1 ? -1 : 1) * static_cast<ptrdiff_t>(w) * c;
        int x = tx;
        for (; x < wide_end; ++x, out += c, in += step) std::memcpy(out, copy + in, 4);
        for (; x < x_end; ++x, out += c, in += step) CopyPixel<C>(out, copy + in, c);
      }
    }
  }
}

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
  switch (c) {
    case 1:
      TurnPixels<1>(data, copy, w, h, c, turns);
      break;
    case 3:
      TurnPixels<3>(data, copy, w, h, c, turns);
      break;
    case 4:
      TurnPixels<4>(data, copy, w, h, c, turns);
      break;
    default:
      TurnPixels<0>(data, copy, w, h, c, turns);
      break;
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

namespace {

// Weight in units of 1/2048, rounded to nearest (ties to even) and saturated to 16 bits. The
// tables are built on every call, so the rounding and the floor below avoid library calls: adding
// and removing 1.5 x 2^52 rounds a double of magnitude below 2^51 to nearest, ties to even.
int16_t FastResizeWeight(float v) {
  const double x = static_cast<double>(v * 2048.0f);
  if (!(x > -32768.0 && x < 32767.0)) return static_cast<int16_t>(x > 0 ? 32767 : -32768);
  constexpr double kRound = 6755399441055744.0;
  return static_cast<int16_t>((x + kRound) - kRound);
}

// Source coordinate of output index i on the half-pixel grid; sets the integer part (the floor)
// and leaves the fraction.
float FastResizeCoord(int i, float scale, int* whole) {
  const float f = static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(scale) - 0.5);
  int t = static_cast<int>(f);
  if (static_cast<float>(t) > f) --t;
  *whole = t;
  return f - static_cast<float>(t);
}

// An exact halving gives every element the pair (2i, 2i + 1) with weights 1024 and 1024; both
// passes then reduce to (sum of the 2 x 2 block + 2) >> 2.
bool FastTableIsHalving(int sw, int sh, int dw, int dh, int c, int xmax, const int32_t* xofs, const int32_t* yofs,
                        const int16_t* alpha, const int16_t* beta) {
  if (sw != 2 * dw || sh != 2 * dh || xmax != dw) return false;
  for (int x = 0; x < dw * c; ++x) {
    if (xofs[x] != 2 * x - x % c || alpha[2 * x] != 1024 || alpha[2 * x + 1] != 1024) return false;
  }
  for (int j = 0; j < dh; ++j) {
    if (yofs[j] != 2 * j || beta[2 * j] != 1024 || beta[2 * j + 1] != 1024) return false;
  }
  return true;
}

}  // namespace

VEKErrorCode_ ResizeBilinearFastU8Impl(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh,
                                       int c, VEKBusinessMemPool* pool) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (dw < 1 || dh < 1) return VEK_ERR_INVALID_PARAM;
  const int64_t n64 = int64_t{dw} * c;
  const int64_t bufstep64 = (n64 + 15) & ~int64_t{15};
  const bool same = sw == dw && sh == dh;
  if (c < 1 || int64_t{sw} * sh * c > INT32_MAX || n64 * dh > INT32_MAX || (n64 + dh) * 12 > INT32_MAX ||
      bufstep64 * 8 > INT32_MAX || (!same && (sw < 1 || sh < 1))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize wrong size src[%d,%d] dst[%d,%d] channels[%d]", sw, sh, dw, dh, c);
    return VEK_ERR_INVALID_PARAM;
  }
  if (same) {
    std::memcpy(dst, src, static_cast<size_t>(sw) * sh * c);
    return VEK_OK;
  }
  using VFn = decltype(&ResizeFastRowV_c);
  using HFn = decltype(&ResizeFastRowH_c);
  VFn vpass = PickKernel<VFn>(nullptr, ResizeFastRowV_sse, ResizeFastRowV_avx);
  if (vpass == nullptr) return ResizeBilinearU8Impl(src, sw, sh, dst, dw, dh, c, pool);
  HFn hpass = c <= 3 ? PickKernel<HFn>(ResizeFastRowH_c, nullptr, ResizeFastRowH_avx) : ResizeFastRowH_c;

  const int n = static_cast<int>(n64);
  const int bufstep = static_cast<int>(bufstep64);
  void* table = VEKMalloc((n + dh) * 12, pool);
  void* rows = table ? VEKMalloc(bufstep * 2 * 4, pool) : nullptr;
  if (rows == nullptr) {
    VEKFree(&table, pool);
    return VEK_ERR_NO_MEMORY;
  }
  int32_t* xofs = static_cast<int32_t*>(table);
  int32_t* yofs = xofs + n;
  int16_t* alpha = reinterpret_cast<int16_t*>(yofs + dh);
  int16_t* beta = alpha + 2 * n;

  const float scale_x = 1.0f / (static_cast<float>(dw) / static_cast<float>(sw));
  const float scale_y = 1.0f / (static_cast<float>(dh) / static_cast<float>(sh));
  const size_t src_row = static_cast<size_t>(sw) * c;
  int xmax = dw;
  for (int i = 0; i < dw; ++i) {
    int sx;
    float fx = FastResizeCoord(i, scale_x, &sx);
    if (sx < 0) {
      sx = 0;
      fx = 0.0f;
    }
    if (sx + 1 >= sw) {
      xmax = std::min(xmax, i);
      if (sx >= sw - 1) {
        sx = sw - 1;
        fx = 0.0f;
      }
    }
    const int16_t a0 = FastResizeWeight(1.0f - fx), a1 = FastResizeWeight(fx);
    for (int k = 0; k < c; ++k) {
      const int x = i * c + k;
      xofs[x] = sx * c + k;
      alpha[2 * x] = a0;
      alpha[2 * x + 1] = a1;
    }
  }
  for (int j = 0; j < dh; ++j) {
    int sy;
    const float fy = FastResizeCoord(j, scale_y, &sy);
    yofs[j] = sy;
    beta[2 * j] = FastResizeWeight(1.0f - fy);
    beta[2 * j + 1] = FastResizeWeight(fy);
  }

  if (c <= 3 && ChooseKernelPath(true) == KernelPath::kAVX2 &&
      FastTableIsHalving(sw, sh, dw, dh, c, xmax, xofs, yofs, alpha, beta)) {
    for (int j = 0; j < dh; ++j) {
      ResizeHalveRow_u8_avx(src + 2 * j * src_row, src + (2 * j + 1) * src_row, dst + static_cast<size_t>(j) * n, dw, c,
                            2);
    }
    VEKFree(&rows, pool);
    VEKFree(&table, pool);
    return VEK_OK;
  }
  const bool both_rows = c == 1 && hpass == ResizeFastRowH_avx;
  int32_t* buf[2] = {static_cast<int32_t*>(rows), static_cast<int32_t*>(rows) + bufstep};
  int held[2] = {-1, -1};  // source row each buffer holds
  const int xlimit = xmax * c;
  for (int j = 0; j < dh; ++j) {
    // A row already held is reused (copied when it sits in the other buffer); k0 is the first
    // buffer that still needs its horizontal pass.
    int want[2];
    int k0 = 2, p = 0;
    for (int k = 0; k < 2; ++k) {
      want[k] = std::min(std::max(yofs[j] + k, 0), sh - 1);
      for (p = std::max(p, k); p < 2; ++p) {
        if (held[p] == want[k]) {
          if (p > k) std::memcpy(buf[k], buf[p], static_cast<size_t>(bufstep) * sizeof(int32_t));
          break;
        }
      }
      if (p == 2) k0 = std::min(k0, k);
      held[k] = want[k];
    }
    if (k0 == 0 && both_rows) {
      ResizeFastRowsH2_avx(src + want[0] * src_row, src + want[1] * src_row, static_cast<int>(src_row), buf[0], buf[1],
                           xofs, alpha, xlimit, n);
    } else {
      for (int k = k0; k < 2; ++k)
        hpass(src + want[k] * src_row, static_cast<int>(src_row), buf[k], xofs, alpha, xlimit, n, c);
    }
    vpass(buf[0], buf[1], dst + static_cast<size_t>(j) * n, beta[2 * j], beta[2 * j + 1], n);
  }
  VEKFree(&rows, pool);
  VEKFree(&table, pool);
  return VEK_OK;
}

void ResizeBilinearFastU8(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                          VEKBusinessMemPool* pool) {
  ResizeBilinearFastU8Impl(src, sw, sh, dst, dw, dh, c, pool);
}

VEKErrorCode_ ResizeFastImpl(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                             VEKDataType_ type) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ResizeFast src or dst pointer is NULL!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (type == VEKDATATYPE_U8) {
    return ResizeBilinearFastU8Impl(static_cast<const unsigned char*>(src), sw, sh, static_cast<unsigned char*>(dst),
                                    dw, dh, c, pool);
  }
  if (type == VEKDATATYPE_F32) {
    return ResizeBilinearF32Impl(static_cast<const float*>(src), sw, sh, static_cast<float*>(dst), dw, dh, c, pool);
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize only support u8/fp32");
  return VEK_ERR_INVALID_PARAM;
}

void ResizeFast(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                VEKDataType_ type) {
  ResizeFastImpl(src, sw, sh, dst, dw, dh, c, pool, type);
}

void ResizeNV21(unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, VEKBusinessMemPool* pool) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ResizeNV21 src or dst pointer is NULL!!!");
    return;
  }
  // The chroma plane's offsets are only formed once the luma sizes have been accepted.
  if (ResizeBilinearFastU8Impl(src, sw, sh, dst, dw, dh, 1, pool) != VEK_OK) return;
  ResizeBilinearFastU8(src + static_cast<size_t>(sw) * sh, sw / 2, sh / 2, dst + static_cast<size_t>(dw) * dh, dw / 2,
                       dh / 2, 2, pool);
}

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
  ConnectivityDetection(mask, labels, w, h, with_rect, pool, &result);
  return result;
}

void ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect, VEKBusinessMemPool* pool,
                           std::vector<LabelInfo>* components) {
  std::vector<LabelInfo>& result = *components;
  result.clear();
  if (w <= 0 || h <= 0) return;
  // A provisional label starts only at a run of a row, and runs are at least one pixel apart.
  const int max_labels = h * ((w + 1) / 2) + 1;
  int* parent = static_cast<int*>(VEKMalloc(max_labels * static_cast<int>(sizeof(int)), pool));
  if (parent == nullptr) {
    std::memset(labels, 0, sizeof(int) * static_cast<size_t>(w) * h);
    return;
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
  // The header is outside input: its size is checked before anything is allocated for it. Two
  // int sides multiply safely in 64 bits; the factor 3 only once the pixel count is known small.
  const long long count = static_cast<long long>(w) * h;
  if (w <= 0 || h <= 0 || count > INT_MAX / 3) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "invalid image size [%d,%d] in the header, file_path:%s", w, h, path.c_str());
    return false;
  }
  const std::streamoff data_begin = in.tellg();
  in.seekg(0, std::ios_base::end);
  const std::streamoff file_end = in.tellg();
  in.seekg(data_begin);
  const long long bytes = count * 3;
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
  if (!GuidedArgsOk("GuidedFilterFloat", guide, src, dst, r, w, h, c, 1)) return;
  GuidedImages images(pool);
  float *mean_a = nullptr, *mean_b = nullptr;
  if (!GuidedCoefficients(guide, src, w, h, c, r, images, pool, &mean_a, &mean_b)) return;
  MulAddFloat(mean_b, mean_a, guide, dst, w, h, c);
}

void FastGuidedFilterFloat(float* guide, float* src, float* dst, int r, float eps, int w, int h, int c,
                           VEKBusinessMemPool* pool) {
  if (!GuidedArgsOk("FastGuidedFilterFloat", guide, src, dst, r, w, h, c, 2)) return;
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

// ---- Network input preparation ----

namespace {

// Float to byte: v + 0.5 in double, truncated; values outside the byte range saturate (NaN is 0).
uint8_t ConvertRoundToByte(float v) {
  const double d = static_cast<double>(v) + 0.5;
  if (!(d >= 1.0)) return 0;
  if (d >= 255.0) return 255;
  return static_cast<uint8_t>(static_cast<int>(d));
}

// Interleaved to planar (or plain when planar is false) with a per-element conversion.
template <class S, class D, class Fn>
void ConvertElements(const S* src, D* dst, size_t pixels, int c, bool planar, Fn convert) {
  if (!planar || c == 1) {
    const size_t n = pixels * c;
    for (size_t i = 0; i < n; ++i) dst[i] = convert(src[i]);
  } else if (c == 3) {
    D* p0 = dst;
    D* p1 = dst + pixels;
    D* p2 = dst + 2 * pixels;
    for (size_t i = 0; i < pixels; ++i) {
      p0[i] = convert(src[3 * i]);
      p1[i] = convert(src[3 * i + 1]);
      p2[i] = convert(src[3 * i + 2]);
    }
  } else {
    for (int k = 0; k < c; ++k) {
      D* plane = dst + k * pixels;
      for (size_t i = 0; i < pixels; ++i) plane[i] = convert(src[i * c + k]);
    }
  }
}

}  // namespace

void ConvertTo(void* src, void* dst, VEKDataType_ src_type, VEKDataType_ dst_type, int w, int h, int c, bool planar,
               float scale) {
  const bool from_u8 = src_type == VEKDATATYPE_U8 && dst_type == VEKDATATYPE_F32;
  const bool from_s8 = src_type == VEKDATATYPE_S8 && dst_type == VEKDATATYPE_F32 && !planar;
  const bool to_u8 = src_type == VEKDATATYPE_F32 && dst_type == VEKDATATYPE_U8;
  if (!from_u8 && !from_s8 && !to_u8) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ConvertTo only support src_type[%d] -> dst_type[%d]", src_type, dst_type);
    return;
  }
  if (h < 1 || w < 1 || c < 1 || src == nullptr || dst == nullptr) return;
  const size_t pixels = static_cast<size_t>(w) * h;
  if (from_u8 || from_s8) {
    // Every byte value's product, computed once: the same floats as converting each element.
    float table[256];
    for (int v = 0; v < 256; ++v) {
      table[v] = static_cast<float>(from_u8 ? v : static_cast<int8_t>(static_cast<uint8_t>(v))) * scale;
    }
    ConvertElements(static_cast<const uint8_t*>(src), static_cast<float*>(dst), pixels, c, planar && from_u8,
                    [&table](uint8_t v) { return table[v]; });
  } else {
    ConvertElements(static_cast<const float*>(src), static_cast<uint8_t*>(dst), pixels, c, planar,
                    [scale](float v) { return ConvertRoundToByte(v * scale); });
  }
}

void SubstractMeanNormalize_c(float* data, int w, int h, int c, const float* mean, const float* scale) {
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    float* p = data + k * plane;
    if (mean != nullptr && scale != nullptr) {
      const float m = mean[k], s = scale[k];
      for (size_t i = 0; i < plane; ++i) p[i] = (p[i] - m) * s;
    } else if (mean != nullptr) {
      const float m = mean[k];
      for (size_t i = 0; i < plane; ++i) p[i] = p[i] - m;
    } else {
      const float s = scale[k];
      for (size_t i = 0; i < plane; ++i) p[i] = p[i] * s;
    }
  }
}

void SubstractMeanNormalize(float* data, int w, int h, int c, const float* mean, const float* scale) {
  if (data == nullptr || (mean == nullptr && scale == nullptr) || c < 1 || w < 1 || h < 1) return;
  PickKernel(SubstractMeanNormalize_c, SubstractMeanNormalize_sse, SubstractMeanNormalize_avx)(data, w, h, c, mean,
                                                                                               scale);
}

void Normalize_c(const unsigned char* src, float* dst, int count, IMG_DATA_RANGE range) {
  if (range == IMG_DATA_RANGE_FULL) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
  } else {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i] - 16) / 219.0f;
  }
}

bool Normalize(unsigned char* src, float* dst, int count, IMG_DATA_RANGE range) {
  if (range != IMG_DATA_RANGE_FULL && range != IMG_DATA_RANGE_VIDEO) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "error range_type: %d", static_cast<int>(range));
    return false;
  }
  if (count < 1 || src == nullptr || dst == nullptr) return true;
  PickKernel<decltype(&Normalize_c)>(Normalize_c, nullptr, Normalize_avx)(src, dst, count, range);
  return true;
}

void linearEquation_u8fp32_c(float* dst, unsigned char* src, float a, float b, int count) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * a + b;
}

void linearEquation_u8fp32(float* dst, unsigned char* src, float a, float b, int count) {
  if (count < 1 || src == nullptr || dst == nullptr) return;
  PickKernel<decltype(&linearEquation_u8fp32_c)>(linearEquation_u8fp32_c, nullptr, linearEquation_u8fp32_avx)(
      dst, src, a, b, count);
}

// ---- Network output decoding ----

namespace {

// Values in a w x h x c call, or 0 when any count is below 1.
size_t NetOutputCount(int w, int h, int c) { return (w < 1 || h < 1 || c < 1) ? 0 : static_cast<size_t>(w) * h * c; }

// Softmax over n values spaced stride apart. The maximum is subtracted first, so large logits
// cannot overflow the exponential; the result is mathematically the same.
void SoftmaxStrided(float* v, size_t n, size_t stride) {
  float m = v[0];
  for (size_t i = 1; i < n; ++i) m = v[i * stride] > m ? v[i * stride] : m;
  float s = 0.0f;
  for (size_t i = 0; i < n; ++i) s += std::exp(v[i * stride] - m);
  for (size_t i = 0; i < n; ++i) v[i * stride] = std::exp(v[i * stride] - m) / s;
}

}  // namespace

void Sigmoid(float* data, int w, int h, int c) {
  const size_t n = NetOutputCount(w, h, c);
  for (size_t i = 0; i < n; ++i) data[i] = 1.0f / (std::exp(-data[i]) + 1.0f);
}

void RoughSigmoid_c(float* data, int w, int h, int c) {
  const size_t n = NetOutputCount(w, h, c);
  for (size_t i = 0; i < n; ++i) {
    const float v = data[i];
    const float a = std::fabs(v);
    const float a2 = a * a;
    const float a4 = a2 * a2;
    const float p = (a2 * 0.555f + (a + 1.0f)) + a4 * 0.143f;
    const float e = v > 0.0f ? 1.0f / p : p;
    data[i] = 1.0f / (e + 1.0f);
  }
}

void RoughSigmoid(float* data, int w, int h, int c) {
  if (data == nullptr || NetOutputCount(w, h, c) == 0) return;
  PickKernel<decltype(&RoughSigmoid_c)>(RoughSigmoid_c, nullptr, RoughSigmoid_avx)(data, w, h, c);
}

void SoftmaxDim1(float* data, int w, int h, int c) {
  const size_t plane = NetOutputCount(w, h, 1);
  if (data == nullptr || c < 1) return;
  for (size_t i = 0; i < plane; ++i) SoftmaxStrided(data + i, c, plane);
}

void TorchSoftmax(float* data, int w, int h, int c) {
  const size_t group = NetOutputCount(w, h, 1);
  if (data == nullptr || c < 1 || group == 0) return;
  for (int g = 0; g < c; ++g) SoftmaxStrided(data + g * group, group, 1);
}

void binaryThreshold_c(float* src, unsigned char* dst, float threshold, int count) {
  for (int i = 0; i < count; ++i) dst[i] = src[i] > threshold ? 1 : 0;
}

void binaryThreshold(float* src, unsigned char* dst, float threshold, int count) {
  if (src == nullptr || dst == nullptr || count < 1) return;
  PickKernel<decltype(&binaryThreshold_c)>(binaryThreshold_c, nullptr, binaryThreshold_avx)(src, dst, threshold, count);
}

void pixelShuffleC4G2_c(unsigned char* src, unsigned char* dst, int w, int h, int src_step) {
  const size_t dst_row = static_cast<size_t>(w) * 2;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = src + static_cast<size_t>(y) * src_step;
    unsigned char* d0 = dst + 2 * y * dst_row;
    unsigned char* d1 = d0 + dst_row;
    for (int x = 0; x < w; ++x) {
      d0[2 * x] = s[4 * x];
      d0[2 * x + 1] = s[4 * x + 1];
      d1[2 * x] = s[4 * x + 2];
      d1[2 * x + 1] = s[4 * x + 3];
    }
  }
}

void pixelShuffleC4G2(unsigned char* src, unsigned char* dst, int w, int h, int src_step) {
  if (src == nullptr || dst == nullptr || w < 1 || h < 1) return;
  PickKernel<decltype(&pixelShuffleC4G2_c)>(pixelShuffleC4G2_c, nullptr, pixelShuffleC4G2_avx)(src, dst, w, h,
                                                                                               src_step);
}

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

namespace {

bool CropRectFits(int w, int h, int x, int y, int cw, int ch) {
  return x >= 0 && y >= 0 && cw > 0 && ch > 0 && int64_t{x} + cw <= w && int64_t{y} + ch <= h;
}

// Both reshapes: a non-empty source, and sizes of both images that fit 32-bit byte counts.
bool ReshapeSizesFit(const char* name, int w, int h, int dw, int dh, int c, int* out_w, int* out_h) {
  if (w >= 1 && h >= 1 && c >= 1 && dw >= 0 && dh >= 0 && int64_t{w} * h * c <= INT32_MAX &&
      int64_t{dw} * dh * c <= INT32_MAX) {
    return true;
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong size src[%d,%d] dst[%d,%d] channels[%d]", name, w, h, dw, dh, c);
  if (out_w != nullptr) *out_w = 0;
  if (out_h != nullptr) *out_h = 0;
  return false;
}

// Both reshapes once the reported size is known: refuses null buffers, resizes the whole source
// when the aspects match, else takes the one scratch block. False when there is nothing more to do.
bool ReshapeScratch(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, bool same_aspect,
                    int block_bytes, VEKBusinessMemPool* pool, void** block) {
  *block = nullptr;
  if (src != nullptr && dst != nullptr && same_aspect) {
    ResizeBilinearU8(src, w, h, dst, dw, dh, c, pool);
    return false;
  }
  if (src != nullptr && dst != nullptr) *block = VEKMalloc(block_bytes, pool);
  if (*block == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
  return *block != nullptr;
}

// Mirrors each row of rows x w pixels of c elements.
template <class T>
void FlipRows(const T* src, int w, int rows, int c, T* dst) {
  const size_t row = static_cast<size_t>(w) * c;
  for (int y = 0; y < rows; ++y) {
    const T* s = src + y * row;
    T* d = dst + y * row;
    if (c == 3) {  // the common pixel, without a call per pixel
      for (int x = 0; x < w; ++x) {
        T* o = d + static_cast<size_t>(w - 1 - x) * 3;
        const T* i = s + static_cast<size_t>(x) * 3;
        o[0] = i[0];
        o[1] = i[1];
        o[2] = i[2];
      }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < c; ++k) d[static_cast<size_t>(w - 1 - x) * c + k] = s[static_cast<size_t>(x) * c + k];
    }
  }
}

template <class T>
void CopyMakeBorderT(const T* src, int w, int h, int c, T* dst, int top, int bottom, int left, int right,
                     int border_type, T value) {
  const bool reflect = border_type != BORDER_CONSTANT && border_type != BORDER_REPLICATE;
  const int64_t dw = int64_t{w} + left + right, dh = int64_t{h} + top + bottom;
  // A reflect-101 pad as large as its side would mirror past the far edge.
  if (src == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1 || top < 0 || bottom < 0 || left < 0 || right < 0 ||
      dw * dh * c * static_cast<int64_t>(sizeof(T)) > INT32_MAX ||
      (reflect && (top >= h || bottom >= h || left >= w || right >= w))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CopyMakeBorder wrong size [%d,%d] c[%d] pad[%d,%d,%d,%d] border_type[%d]", w,
           h, c, top, bottom, left, right, border_type);
    return;
  }
  const size_t src_row = static_cast<size_t>(w) * c;
  const size_t dst_row = static_cast<size_t>(dw) * c;
  auto pixel = [c](T* d, const T* s) { std::memcpy(d, s, sizeof(T) * c); };
  if (border_type == BORDER_CONSTANT) {
    std::fill(dst, dst + dst_row * dh, value);
  } else {
    for (int y = 0; y < dh; ++y) {
      const bool inside = y >= top && y < top + h;
      const T* s = src + BorderIndex(y - top, h, border_type) * src_row;
      T* d = dst + y * dst_row;
      for (int x = 0; x < dw; ++x) {
        if (inside && x == left) x += w;  // the window is copied below
        if (x >= dw) break;
        pixel(d + static_cast<size_t>(x) * c, s + static_cast<size_t>(BorderIndex(x - left, w, border_type)) * c);
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(dst + (y + top) * dst_row + static_cast<size_t>(left) * c, src + y * src_row, sizeof(T) * src_row);
  }
}

}  // namespace

bool CropImg(unsigned char* src, int w, int h, int c, int x, int y, int cw, int ch, unsigned char* dst) {
  if (!CropRectFits(w, h, x, y, cw, ch)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateCropImg enter wrong size range [%d,%d,%d,%d]", x, y, cw, ch);
    return false;
  }
  if (src == nullptr || dst == nullptr) return false;
  if (c < 1) return true;
  const size_t row = static_cast<size_t>(cw) * c;
  for (int r = 0; r < ch; ++r) {
    std::memcpy(dst + r * row, src + (static_cast<size_t>(y + r) * w + x) * c, row);
  }
  return true;
}

bool CropImgFloat(float* src, int w, int h, int c, int x, int y, int cw, int ch, float* dst) {
  if (!CropRectFits(w, h, x, y, cw, ch)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateCropImg enter wrong size range [%d,%d,%d,%d]", x, y, cw, ch);
    return false;
  }
  if (src == nullptr || dst == nullptr) return false;
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    for (int r = 0; r < ch; ++r) {
      std::memcpy(dst + (static_cast<size_t>(k) * ch + r) * cw, src + k * plane + static_cast<size_t>(y + r) * w + x,
                  sizeof(float) * cw);
    }
  }
  return true;
}

void CropReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w, int* out_h,
                 VEKBusinessMemPool* pool) {
  if (!ReshapeSizesFit("CropReshape", w, h, dw, dh, c, out_w, out_h)) return;
  const int64_t wide = int64_t{w} * dh, tall = int64_t{h} * dw;
  int cw = w, ch = h;
  if (wide < tall) {
    ch = static_cast<int>(static_cast<float>(wide) / static_cast<float>(dw));
  } else if (wide > tall) {
    cw = static_cast<int>(static_cast<float>(tall) / static_cast<float>(dh));
  }
  // A target far narrower or flatter than the source would leave no crop: keep one row or column.
  cw = std::min(std::max(cw, 1), w);
  ch = std::min(std::max(ch, 1), h);
  if (out_w != nullptr) *out_w = cw;
  if (out_h != nullptr) *out_h = ch;
  void* block;
  if (dw < 1 || dh < 1 || !ReshapeScratch(src, w, h, dst, dw, dh, c, wide == tall, cw * ch * c, pool, &block)) return;
  unsigned char* crop = static_cast<unsigned char*>(block);
  CropImg(src, w, h, c, (w - cw) / 2, (h - ch) / 2, cw, ch, crop);
  ResizeBilinearU8(crop, cw, ch, dst, dw, dh, c, pool);
  VEKFree(&block, pool);
}

void BlankReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w, int* out_h,
                  VEKBusinessMemPool* pool) {
  if (!ReshapeSizesFit("BlankReshape", w, h, dw, dh, c, out_w, out_h)) return;
  const int64_t wide = int64_t{w} * dh, tall = int64_t{h} * dw;
  int iw = dw, ih = dh;
  if (tall > wide) {
    iw = static_cast<int>(static_cast<float>(wide) / static_cast<float>(h));
  } else if (tall < wide) {
    ih = static_cast<int>(static_cast<float>(tall) / static_cast<float>(w));
  }
  if (dw >= 1 && dh >= 1) {
    // A source far thinner than the target still shows as one column or row.
    iw = std::min(std::max(iw, 1), dw);
    ih = std::min(std::max(ih, 1), dh);
  }
  if (out_w != nullptr) *out_w = iw;
  if (out_h != nullptr) *out_h = ih;
  void* block;
  if (dw < 1 || dh < 1 || !ReshapeScratch(src, w, h, dst, dw, dh, c, wide == tall, iw * ih * c, pool, &block)) return;
  const int left = (dw - iw) / 2, top = (dh - ih) / 2;
  const unsigned char* picture = static_cast<unsigned char*>(block);
  if (ResizeBilinearU8Impl(src, w, h, static_cast<unsigned char*>(block), iw, ih, c, pool) == VEK_OK) {
    // Bars are black, and opaque when there is a fourth channel.
    auto bars = [&](unsigned char* p, size_t pixels) {
      std::memset(p, 0, pixels * c);
      if (c == 4) {
        for (size_t i = 0; i < pixels; ++i) p[i * 4 + 3] = 255;
      }
    };
    const size_t dst_row = static_cast<size_t>(dw) * c, pic_row = static_cast<size_t>(iw) * c;
    bars(dst, static_cast<size_t>(top) * dw);
    for (int y = 0; y < ih; ++y) {
      unsigned char* d = dst + (top + y) * dst_row;
      bars(d, left);
      std::memcpy(d + static_cast<size_t>(left) * c, picture + y * pic_row, pic_row);
      bars(d + static_cast<size_t>(left + iw) * c, dw - left - iw);
    }
    bars(dst + (top + ih) * dst_row, static_cast<size_t>(dh - top - ih) * dw);
  }
  VEKFree(&block, pool);
}

bool FlipImg(unsigned char* src, int w, int h, int c, unsigned char* dst) {
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h, c, dst);
  return true;
}

bool FlipImgFloat(float* src, int w, int h, int c, float* dst) {
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h, c, dst);
  return true;
}

bool FlipImgFloat_chw(float* src, int w, int h, int c, float* dst) {
  // The c planes are c * h rows of single floats.
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h * c, 1, dst);
  return true;
}

void CopyMakeBorderUchar(const unsigned char* src, int w, int h, int c, unsigned char* dst, int top, int bottom,
                         int left, int right, int border_type, unsigned char value) {
  CopyMakeBorderT(src, w, h, c, dst, top, bottom, left, right, border_type, value);
}

void CopyMakeBorderFloat(const float* src, int w, int h, int c, float* dst, int top, int bottom, int left, int right,
                         int border_type, float value) {
  CopyMakeBorderT(src, w, h, c, dst, top, bottom, left, right, border_type, value);
}

// ---- Grid sampler ----

void GridSamplerRow_c(const float* src, int w, int h, const float* grid, float* dst, int c, int y, int x_begin,
                      int x_end) {
  const size_t plane = static_cast<size_t>(w) * h;
  const int pw = w + 2;
  const size_t src_plane = static_cast<size_t>(pw) * (h + 2);
  const float lo = 0.5f, hi_x = static_cast<float>(w) + 0.5f, hi_y = static_cast<float>(h) + 0.5f;
  for (int x = x_begin; x < x_end; ++x) {
    const size_t i = static_cast<size_t>(y) * w + x;
    float px = ((grid[i] + 1.0f) * static_cast<float>(w) - 1.0f) * 0.5f + 1.0f;
    float py = ((grid[plane + i] + 1.0f) * static_cast<float>(h) - 1.0f) * 0.5f + 1.0f;
    // Clamped into the padded image; NaN lands on the lower bound.
    px = px > lo ? (px < hi_x ? px : hi_x) : lo;
    py = py > lo ? (py < hi_y ? py : hi_y) : lo;
    const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
    const int x1 = x0 + 1, y1 = y0 + 1;
    const float wx1 = px - static_cast<float>(x0), wx0 = static_cast<float>(x1) - px;
    const float wy1 = py - static_cast<float>(y0), wy0 = static_cast<float>(y1) - py;
    const float tl = wx0 * wy0, tr = wx1 * wy0, bl = wx0 * wy1, br = wx1 * wy1;
    const size_t top = static_cast<size_t>(y0) * pw, bottom = static_cast<size_t>(y1) * pw;
    for (int k = 0; k < c; ++k) {
      const float* P = src + k * src_plane;
      dst[k * plane + i] = ((tl * P[top + x0] + tr * P[top + x1]) + bl * P[bottom + x0]) + br * P[bottom + x1];
    }
  }
}

void GridSampler_c(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  for (int y = 0; y < h; ++y) GridSamplerRow_c(src, w, h, grid, dst, c, y, 0, w);
}

void GridSampler(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  if (src == nullptr || grid == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1) return;
  PickKernel<decltype(&GridSampler_c)>(GridSampler_c, nullptr, GridSampler_avx)(src, src_channels, w, h, grid,
                                                                                grid_channels, dst, c);
}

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
