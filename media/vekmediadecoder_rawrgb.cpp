/*
 * Serves one still picture, held as packed RGB bytes, as RGB or NV12 frames of the size asked for.
 * Either Init fills pixels, width and height and empties the converted cache; GetNextFrame then
 * answers from that cache by format and size, or has Convert cut a centred window of the output's
 * shape and scale it. An Init must succeed before a frame can be had. GetFrameAt takes the same
 * path, since a still picture has no time line, and the duration-based calls are refused.
 */
#include "vek/vekmediadecoder_rawrgb.h"

#include <climits>
#include <cstring>
#include <new>

#include "media/vekmediadecoder_common.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {
namespace {

constexpr char kTag[] = "vek.VEKMediaDecoderRawRGB";
constexpr char kSource[] = "vekmediadecoder_rawrgb";

// Drops the last pixel of an odd length, 7 to 6 and 1 to 0, as NV12 shares one chroma pair between
// 2x2 pixels.
int Even(int v) { return v - v % 2; }

// Width goes in the high 32 bits and height in the low ones, so 640x480 and 480x640 get different
// keys.
uint64_t SizeKey(int w, int h) { return static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32 | static_cast<uint32_t>(h); }

// A pool block freed when the scope ends.
struct Scratch {
  Scratch(size_t bytes, VEKBusinessMemPool* pool) : pool(pool), data(static_cast<unsigned char*>(VEKMalloc(static_cast<int>(bytes), pool))) {}
  ~Scratch() { VEKFreeT(data, pool); }
  VEKBusinessMemPool* pool;
  unsigned char* data;
};

}  // namespace

VEKErrorCode_ VEKMediaDecoderRawRGB::Init(const std::string& path, bool) {
  // The parser sets the size from the header before it has read the pixels: nothing is kept
  // unless the whole file parsed.
  std::vector<unsigned char> parsed;
  int w = 0, h = 0;
  if (!ParseRawRGBFile(path, parsed, w, h)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse the file:%s failed", path.c_str());
    return VEK_ERR_WRONG_STATE;
  }
  width = w;
  height = h;
  pixels.swap(parsed);
  // Cached frames were made from the former picture and must not outlive it.
  converted.clear();
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderRawRGB::Init(const unsigned char* rgb, int w, int h, _VEKImgFmt fmt, bool) {
  if (fmt != VEKIMGFMT_RGB) return VEK_ERR_NOT_SUPPORTED;
  const long long bytes = static_cast<long long>(w) * h * 3;
  if (rgb == nullptr || w <= 0 || h <= 0 || bytes > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the picture [%d,%d] is not valid", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  try {
    pixels.assign(rgb, rgb + bytes);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "try to malloc %lld bytes failed", bytes);
    return VEK_ERR_NO_MEMORY;
  }
  width = w;
  height = h;
  converted.clear();
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderRawRGB::Uninit() { return VEK_OK; }

VEKErrorCode_ VEKMediaDecoderRawRGB::GetNextFrame(int w, int h, _VEKImgFmt fmt, VEKMediaFrame& out) {
  if (fmt != VEKIMGFMT_RGB && fmt != VEKIMGFMT_NV12) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the img fmt is %d", fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // NV12 passes through an RGB picture of the requested size, so that bound holds for both.
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h * 3 > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the output size [%d,%d] is not valid", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (pixels.empty()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "no picture, the decoder is not inited");
    return VEK_ERR_NOT_INIT;
  }
  std::map<uint64_t, VEKMediaFrame>& frames = converted[fmt];
  auto it = frames.find(SizeKey(w, h));
  if (it != frames.end()) {
    // The cached buffer itself is shared with the caller, so writing into it would change what
    // later calls return.
    out = it->second;
    return VEK_OK;
  }
  VEKMediaFrame result;
  try {
    result = std::make_shared<std::vector<unsigned char>>(fmt == VEKIMGFMT_RGB ? static_cast<size_t>(w) * h * 3
                                                                                : static_cast<size_t>(w) * h * 3 / 2);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "try to malloc %llu bytes failed",
           static_cast<unsigned long long>(w) * h * 3);
    return VEK_ERR_NO_MEMORY;
  }
  const VEKErrorCode_ ret = Convert(w, h, fmt, *result);
  if (ret != VEK_OK) return ret;
  // Cached only after Convert succeeded, so a failed conversion is tried afresh on the next call.
  frames[SizeKey(w, h)] = result;
  out = result;
  return VEK_OK;
}

// Crops to the output's aspect ratio before scaling, which keeps the picture from being distorted.
// A 1920x1080 source asked for 1080x1080 has a = 1.78 and r = 1: cw and ch are 1080 and x0 is 420,
// so 420 columns are dropped on each side. A 100x100 source asked for 200x100 keeps its full
// width, with ch = 50 and y0 = 25.
VEKErrorCode_ VEKMediaDecoderRawRGB::Convert(int w, int h, _VEKImgFmt fmt, std::vector<unsigned char>& result) {
  const float a = static_cast<float>(width) / static_cast<float>(height);
  const float r = static_cast<float>(w) / static_cast<float>(h);
  int cw, ch, x0 = 0, y0 = 0;
  if (r > a) {
    cw = Even(width);
    ch = Even(static_cast<int>(static_cast<float>(width) / r));
    // Float rounding may carry the computed side past the source, and the row copy below would
    // then read outside it.
    ch = ch > Even(height) ? Even(height) : ch;
    y0 = (height - ch) / 2;
  } else {
    cw = Even(static_cast<int>(static_cast<float>(height) * r));
    cw = cw > Even(width) ? Even(width) : cw;
    ch = Even(height);
    x0 = (width - cw) / 2;
  }
  unsigned char* src = pixels.data();
  // An output far wider or taller than the source, or a source one pixel wide, leaves no even
  // window; the whole picture is stretched instead.
  if (cw == 0 || ch == 0) {
    if (fmt == VEKIMGFMT_RGB) {
      Resize(src, width, height, result.data(), w, h, 3, &pool, VEKDATATYPE_U8);
      return VEK_OK;
    }
    Scratch rgb(static_cast<size_t>(w) * h * 3, &pool);
    if (rgb.data == nullptr) return VEK_ERR_NO_MEMORY;
    Resize(src, width, height, rgb.data, w, h, 3, &pool, VEKDATATYPE_U8);
    rgb2bgr(rgb.data, w, h, rgb.data);
    bgr2nv12(rgb.data, result.data(), w, h);
    return VEK_OK;
  }
  Scratch window(static_cast<size_t>(cw) * ch * 3, &pool);
  if (window.data == nullptr) return VEK_ERR_NO_MEMORY;
  const size_t row = static_cast<size_t>(cw) * 3;
  for (int y = 0; y < ch; ++y) {
    std::memcpy(window.data + y * row, src + (static_cast<size_t>(y0 + y) * width + x0) * 3, row);
  }
  if (fmt == VEKIMGFMT_RGB) {
    Resize(window.data, cw, ch, result.data(), w, h, 3, &pool, VEKDATATYPE_U8);
    return VEK_OK;
  }
  Scratch nv12(static_cast<size_t>(cw) * ch * 3 / 2, &pool);
  if (nv12.data == nullptr) return VEK_ERR_NO_MEMORY;
  // The swap is done in place, as bgr2nv12 takes BGR input and the window is not needed as RGB
  // after this.
  rgb2bgr(window.data, cw, ch, window.data);
  bgr2nv12(window.data, nv12.data, cw, ch);
  ResizeNV21(nv12.data, cw, ch, result.data(), w, h, &pool);
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderRawRGB::GetNextFrameWithDuration(int, int, _VEKImgFmt, float, VEKMediaFrame&) {
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKMediaDecoderRawRGB::GetNextDurFrame(int, int, _VEKImgFmt, int, VEKMediaFrame&) {
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKMediaDecoderRawRGB::GetFrameAt(float, int w, int h, _VEKImgFmt fmt, VEKMediaFrame& out) {
  return GetNextFrame(w, h, fmt, out);
}

VEKErrorCode_ VEKMediaDecoderRawRGB::GetFrameInfo(int* w, int* h, int* frames, int* rotation, float* duration_ms) {
  return AnswerFrameInfo(w, h, frames, rotation, duration_ms, width, height, 0, 0, 0.f);
}

VEKErrorCode_ VEKMediaDecoderRawRGB::GetMediaType(int* type) {
  if (type == nullptr) return VEK_ERR_INVALID_PARAM;
  *type = VEK_MEDIA_TYPE_RAW_RGB;
  return VEK_OK;
}

}  // namespace vek
