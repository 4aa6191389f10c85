// JPEG files through TurboJPEG, scaled first by swscale when the output size differs.
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "platform/media/vekmedia_internal.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vekmedia {
namespace {

// One compressor and one output buffer per thread, kept between pictures: TurboJPEG's set-up and a
// buffer of a whole frame's worst case would otherwise be made and freed for every file.
struct TurboState {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;
  ~TurboState() {
    tjFree(buffer);
    if (handle != nullptr) tjDestroy(handle);
  }
  // A buffer that holds any JPEG of w x h (TurboJPEG's own bound), so it never reallocates.
  bool Reserve(int w, int h) {
    const unsigned long needed = tjBufSize(w, h, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1)) return false;
    if (needed <= capacity) return true;
    tjFree(buffer);
    buffer = tjAlloc(static_cast<int>(std::min<unsigned long>(needed, INT_MAX)));
    capacity = buffer != nullptr ? needed : 0;
    return buffer != nullptr && needed <= INT_MAX;
  }
  // Pictures far larger than video frames do not keep their buffer for the life of the thread.
  void Trim() {
    constexpr unsigned long kKeepBytes = 32ul << 20;
    if (capacity <= kKeepBytes) return;
    tjFree(buffer);
    buffer = nullptr;
    capacity = 0;
  }
};

TurboState& Turbo() {
  thread_local TurboState state;
  return state;
}

// Wraps a caller's packed frame as an AVFrame for swscale (no copy).
void WrapFrame(const uint8_t* data, int w, int h, int code, AVFrame* frame) {
  frame->width = w;
  frame->height = h;
  frame->format = PixelFormatOfCode(code);
  frame->color_range = AVCOL_RANGE_JPEG;
  frame->colorspace = AVCOL_SPC_BT470BG;
  auto* base = const_cast<uint8_t*>(data);
  if (code == VEKMEDIA_FMT_RGB || code == VEKMEDIA_FMT_BGR) {
    frame->data[0] = base;
    frame->linesize[0] = w * 3;
  } else {
    frame->data[0] = base;
    frame->linesize[0] = w;
    frame->data[1] = base + static_cast<size_t>(w) * h;
    frame->linesize[1] = w;
  }
}

// Compresses into the thread's buffer; *size receives the JPEG's bytes.
int Compress(const uint8_t* data, int w, int h, int code, const unsigned char** jpeg, unsigned long* size) {
  TurboState& tj = Turbo();
  if (tj.handle == nullptr || !tj.Reserve(w, h)) return VEKMEDIA_ERR_NO_MEMORY;
  const int quality = JpegQuality();
  unsigned char* out = tj.buffer;
  *size = tj.capacity;
  int ret;
  if (code == VEKMEDIA_FMT_RGB || code == VEKMEDIA_FMT_BGR) {
    ret = tjCompress2(tj.handle, data, w, 0, h, code == VEKMEDIA_FMT_RGB ? TJPF_RGB : TJPF_BGR, &out, size,
                      TJSAMP_420, quality, TJFLAG_NOREALLOC);
  } else {
    // The chroma pairs become the U and V planes TurboJPEG takes.
    const int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> u(static_cast<size_t>(cw) * ch), v(u.size());
    const uint8_t* pairs = data + static_cast<size_t>(w) * h;
    const int first = code == VEKMEDIA_FMT_NV12 ? 0 : 1;
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = pairs[2 * i + first];
      v[i] = pairs[2 * i + 1 - first];
    }
    const unsigned char* planes[3] = {data, u.data(), v.data()};
    const int strides[3] = {w, cw, cw};
    ret = tjCompressFromYUVPlanes(tj.handle, planes, w, strides, h, TJSAMP_420, &out, size, quality,
                                  TJFLAG_NOREALLOC);
  }
  if (ret != 0) {
    Log(3, "JPEG encoding failed: %s", tjGetErrorStr2(tj.handle));
    return VEKMEDIA_ERR_UNSUPPORTED;
  }
  *jpeg = out;
  return VEKMEDIA_OK;
}

int Encode(const uint8_t* data, int w, int h, int code, int out_w, int out_h, const char* path) {
  std::vector<uint8_t> scaled;
  if (w != out_w || h != out_h) {
    scaled.resize(static_cast<size_t>(FrameBytes(out_w, out_h, code)));
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return VEKMEDIA_ERR_NO_MEMORY;
    WrapFrame(data, w, h, code, frame);
    Scaler scaler;
    const int ret = scaler.Scale(frame, out_w, out_h, PixelFormatOfCode(code), true, scaled.data());
    av_frame_free(&frame);
    if (ret != VEKMEDIA_OK) return ret;
    data = scaled.data();
  }
  const unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int ret = Compress(data, out_w, out_h, code, &jpeg, &size);
  if (ret == VEKMEDIA_OK) {
    OutputFile out(path);
    if (!out.ok() || !out.Write(jpeg, size) || !out.Commit()) {
      Log(3, "writing %s failed", path);
      ret = VEKMEDIA_ERR_WRITE;
    }
  }
  Turbo().Trim();
  return ret;
}

}  // namespace
}  // namespace vekmedia

int EncoderImage(const unsigned char* data, int width, int height, int code, int out_width, int out_height,
                 const char* path) {
  if (data == nullptr || path == nullptr || *path == '\0') return VEKMEDIA_ERR_INVALID_ARG;
  int check = vekmedia::CheckFrameRequest(width, height, code);
  if (check == VEKMEDIA_OK) check = vekmedia::CheckFrameRequest(out_width, out_height, code);
  if (check != VEKMEDIA_OK) {
    vekmedia::Log(3, "EncoderImage refuses %dx%d to %dx%d in format code %d", width, height, out_width, out_height,
                  code);
    return check;
  }
  try {
    return vekmedia::Encode(data, width, height, code, out_width, out_height, path);
  } catch (const std::bad_alloc&) {
    return VEKMEDIA_ERR_NO_MEMORY;
  }
}
