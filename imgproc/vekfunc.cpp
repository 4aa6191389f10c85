// Public image functions: argument checks, then the kernel chosen for this call. Colour conversion and byte reorders here; the other families in vekfunc_<family>.cpp.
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
// The tag is the same in the AVX2 file while the source name differs, so a log line shows which of
// the two wrote it.
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// Stops at the first infinity or NaN, so a call with several bad values logs once; the message
// names the function but not the parameter. An empty list passes.
bool FiniteParams(const char* function, std::initializer_list<float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: a parameter is not a finite number", function);
      return false;
    }
  }
  return true;
}

// A null array passes, because the null test sits in the loop condition; an optional array can
// thus be handed over without a check by the caller. A count of zero or less passes too.
bool FiniteArray(const char* function, const float* values, int count) {
  for (int i = 0; values != nullptr && i < count; ++i) {
    if (!std::isfinite(values[i])) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: a parameter is not a finite number", function);
      return false;
    }
  }
  return true;
}

// ---- Colour conversion ----

namespace {

using ConvertKernel = bool (*)(const unsigned char* src, unsigned char* dst, int w, int h);

// A semi-planar conversion: the kernel chosen for this call checks the size itself, so that the
// AVX2 kernel logs under its own source name.
template <ConvertKernel kScalar, ConvertKernel kAvx2>
bool SemiPlanarConversion(const unsigned char* src, unsigned char* dst, int w, int h) {
  // The kernel's own bool is handed on unchanged; CvtColorChecked turns false into an error code,
  // while the entries called by name drop it.
  return PickKernel<ConvertKernel>(kScalar, nullptr, kAvx2)(src, dst, w, h);
}

// A packed conversion, which has no checks of its own.
template <void (*kKernel)(const unsigned char*, int, int, unsigned char*)>
bool PackedConversion(const unsigned char* src, unsigned char* dst, int w, int h) {
  // Packed kernels return nothing, so success is judged from the size alone: 0 x 10 answers false
  // although the kernel was called. The wrapper also reorders the arguments, since packed kernels
  // take dst last.
  kKernel(src, w, h, dst);
  return w > 0 && h > 0;
}

// The kernel of each pair of formats 0 to 7 (source row, destination column); null where the
// pair is refused.
ConvertKernel PairKernel(int src_fmt, int dst_fmt) {
  constexpr ConvertKernel __ = nullptr;
  // Row and column order must follow the format values, as kPairs[2][4] is RGB to BGR. The
  // diagonal is null, so equal formats have to be handled before the lookup, and columns 1 and 3
  // are null because no kernel here writes a four-byte format. One kernel serves RGB to BGR and
  // back, as the swap is its own inverse.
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
  // The table is indexed without further checks, so a value cast into the enum from outside 0 to 7
  // has to be stopped here.
  if (src_fmt < VEKIMGFMT_GRAY || src_fmt > VEKIMGFMT_NV12_VIDEORANGE || dst_fmt < VEKIMGFMT_GRAY ||
      dst_fmt > VEKIMGFMT_NV12_VIDEORANGE) {
    return nullptr;
  }
  return kPairs[src_fmt][dst_fmt];
}

// Bytes of a w x h frame in fmt; -1 for a format CvtColor does not handle.
long long FrameBytes(int fmt, long long w, long long h) {
  // The 64-bit parameters let the caller's INT_MAX comparison see 50000 x 50000 = 2500000000
  // instead of a wrapped int.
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
      // Multiplying before halving keeps the chroma share: 4 x 4 gives 16 * 3 / 2 = 24 bytes, 16
      // of luma and 8 of chroma.
      return w * h * 3 / 2;
    default:
      return -1;
  }
}

}  // namespace

// The checks run in a fixed order: format pair, pointers, frame size, then the work itself. An
// unsupported pair with null buffers therefore answers VEK_ERR_NOT_SUPPORTED, not
// VEK_ERR_INVALID_PARAM.
VEKErrorCode_ CvtColorChecked(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w,
                              int h) {
  // Equal formats are copied, except the video-range NV12, which has no copy.
  const bool copy = src_fmt == dst_fmt && src_fmt != VEKIMGFMT_NV12_VIDEORANGE && FrameBytes(src_fmt, 1, 1) >= 0;
  // An unknown format paired with itself is not a copy, because FrameBytes gives -1 for it; it
  // reaches PairKernel and is refused there.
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
    // Sizes of zero or less skip this test and are left to the copy branch or to the kernel's
    // result.
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CvtColor frame too large widthxheight [%d,%d]", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (copy) {
    // The copy has no kernel to refuse a bad size, and a negative byte count would turn into a
    // huge size_t in the call below.
    if (w <= 0 || h <= 0) return VEK_ERR_INVALID_PARAM;
    // memmove allows src and dst to overlap or to be the same buffer.
    std::memmove(dst, src, static_cast<size_t>(FrameBytes(src_fmt, w, h)));
    return VEK_OK;
  }
  return kernel(src, dst, w, h) ? VEK_OK : VEK_ERR_INVALID_PARAM;
}

void CvtColor(unsigned char* src, _VEKImgFmt src_fmt, unsigned char* dst, _VEKImgFmt dst_fmt, int w, int h) {
  // The error code is dropped, so callers who must know the outcome need CvtColorChecked.
  CvtColorChecked(src, src_fmt, dst, dst_fmt, w, h);
}

// The kernels called by name. A null buffer makes them do nothing.
namespace {

template <void (*kKernel)(const unsigned char*, int, int, unsigned char*)>
void PackedEntry(const unsigned char* src, int w, int h, unsigned char* dst) {
  // Only the pointers are tested; width and height reach the kernel as given, without the frame
  // limit of CvtColorChecked.
  if (src != nullptr && dst != nullptr) kKernel(src, w, h, dst);
}

}  // namespace

void bgr2gray(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<bgr2gray_c>(src, w, h, dst); }
void rgb2gray(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<rgb2gray_c>(src, w, h, dst); }
void rgba2gray(const unsigned char* src, int w, int h, unsigned char* dst) { PackedEntry<rgba2gray_c>(src, w, h, dst); }

// Each expansion defines one public function that ignores the bool of SemiPlanarConversion, so a
// refused size is not reported to the caller. The RGBA to NV12 entry passes nullptr as its AVX2
// kernel, and that conversion can be reached only by name, since PairKernel holds null for the
// pair.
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
  // Both kernel names are overloaded on the mask type; the Kernel alias is what selects the
  // byte-mask versions here and the float-mask versions in the next function.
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
  // The work is done in place on one buffer, so there is a single pointer to test.
  if (data != nullptr) RevertRgb_c(data, w, h);
}
void Rgb2Brg(unsigned char* data, unsigned long long w, unsigned long long h) {
  if (data != nullptr) Rgb2Brg_c(data, w, h);
}
void yuva2nv12(const unsigned char* yuva, int w, int h, unsigned char* nv12) {
  if (yuva != nullptr && nv12 != nullptr) yuva2nv12_c(yuva, w, h, nv12);
}

}  // namespace vek
