/*
 * Puts a flat, handle-based API over the C++ media decoders and a few media library calls. A
 * create call stores the decoder's shared pointer in a registry under the object's address, and
 * that address is the handle the host passes to the frame and info calls and at last to destroy.
 * Create and destroy hold the registry lock. The calls in between cast the handle straight back to
 * the decoder without a lookup, so they need a handle that is still registered.
 */
#include "vek/vekmediadecoder_wrapper.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "framework/veklibstatics.h"
#include "vek/vekmediadecoder.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekmedia/vekmedia.h"

namespace {

constexpr char kTag[] = "vek.VEKMediaDecoderWrapper";
constexpr char kSource[] = "vekmediadecoder_wrapper";

#define WRAPPER_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

using vek::VEKMediaDecoderInterface;
using vek::VEKMediaFrame;

// Nothing thrown below crosses the flat API.
template <typename Call>
VEKErrorCode_ Guarded(const char* what, Call call) {
  // The code that call returns passes through unchanged. A caught exception becomes 18, and its
  // text is found only in the log.
  try {
    return call();
  } catch (const std::exception& e) {
    WRAPPER_LOG("%s threw: %s", what, e.what());
    return VEK_ERR_WRONG_STATE;
  }
}

// Creates through a factory under the registry lock and registers the decoder by its address.
template <typename Factory>
VEKErrorCode_ CreateRegistered(const char* path, VEKHANDLE* out, Factory factory) {
  // Checked before the factory runs, because path is also printed with %s when the create fails.
  if (path == nullptr || out == nullptr) {
    WRAPPER_LOG("the path or the out handle is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded("create", [&]() -> VEKErrorCode_ {
    // Held while the factory runs, so creates and destroys follow one another and a slow open
    // delays the others.
    std::lock_guard<std::mutex> guard(vek::MediaDecoderRegistryLock());
    std::shared_ptr<VEKMediaDecoderInterface> decoder;
    const VEKErrorCode_ ret = factory(decoder);
    if (ret != VEK_OK) {
      WRAPPER_LOG("create the decoder for file:%s failed, ret:%d", path, ret);
      return ret;
    }
    // The address is taken before the move empties the local pointer. From then on the registry's
    // reference keeps the decoder alive, and *out is written only once the entry exists.
    VEKHANDLE handle = decoder.get();
    vek::MediaDecoderRegistry()[handle] = std::move(decoder);
    *out = handle;
    return VEK_OK;
  });
}

// Bytes of a frame of the format as the host's buffer holds it; 0 for a format no decoder hands out.
size_t FrameBytes(int w, int h, _VEKImgFmt fmt) {
  // Both sides are widened before the product, so 50000 x 50000 gives 2,500,000,000 instead of
  // overflowing an int. A 4 x 2 picture has 8 pixels: 24 bytes as RGB or BGR, 12 as NV12 or NV21.
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  switch (fmt) {
    case VEKIMGFMT_RGB:
    case VEKIMGFMT_BGR: return pixels * 3;
    case VEKIMGFMT_NV21:
    case VEKIMGFMT_NV12: return pixels * 3 / 2;
    default: return 0;
  }
}

// Runs one frame fetch and copies the whole frame into dst.
template <typename Fetch>
VEKErrorCode_ CopyFrame(VEKHANDLE decoder, int w, int h, _VEKImgFmt fmt, void* dst, Fetch fetch) {
  // The host passes no size for dst, so dst must have room for FrameBytes(w, h, fmt) bytes.
  if (decoder == nullptr || dst == nullptr) {
    WRAPPER_LOG("the decoder or the destination is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded("get next frame", [&]() -> VEKErrorCode_ {
    VEKMediaFrame frame;
    // The cast back from void* is valid because CreateRegistered took the handle from a pointer of
    // this same interface type.
    VEKErrorCode_ ret = fetch(static_cast<VEKMediaDecoderInterface*>(decoder), frame);
    if (ret == VEK_OK) {
      // Zero means a format FrameBytes does not list or a side of 0. Both end as 18 rather than as
      // a success that copied nothing.
      const size_t bytes = FrameBytes(w, h, fmt);
      // A decoder hands out exactly these bytes; anything shorter would leave the host's buffer
      // half written.
      if (frame == nullptr || bytes == 0 || frame->size() < bytes) {
        ret = VEK_ERR_WRONG_STATE;
      } else {
        std::memcpy(dst, frame->data(), bytes);
      }
    }
    if (ret != VEK_OK) WRAPPER_LOG("get next frame failed, ret:%d", ret);
    return ret;
  });
}

}  // namespace

VEKErrorCode_ VEKMediaDecoderCreate(const char* path, bool enable_hwaccel, VEKHANDLE* out) {
  return CreateRegistered(path, out, [&](std::shared_ptr<VEKMediaDecoderInterface>& decoder) {
    // The vek:: qualifier picks the factory that fills a shared pointer, not this flat function of
    // the same name.
    return vek::VEKMediaDecoderCreate(path, enable_hwaccel, decoder);
  });
}

VEKErrorCode_ VEKMediaDecoderCreateVideo2PicSeq(const char* path, bool enable_hwaccel, int frame_rate,
                                                bool loading_blur, int max_pixels, int max_duration_ms,
                                                VEKHANDLE* out) {
  // Registered just like a plain decoder, so the same frame, info and destroy calls take its
  // handle. The numeric limits reach the factory unchecked.
  return CreateRegistered(path, out, [&](std::shared_ptr<VEKMediaDecoderInterface>& decoder) {
    return vek::VEKMediaDecoderCreateVideoToPic(path, enable_hwaccel, frame_rate, loading_blur, max_pixels,
                                                max_duration_ms, decoder);
  });
}

// Answers VEK_OK for every handle but null: an unknown handle or a failed Uninit is only logged,
// as the result of Guarded is not used.
VEKErrorCode_ VEKMediaDecoderDestroy(VEKHANDLE decoder) {
  if (decoder == nullptr) {
    WRAPPER_LOG("the decoder is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  Guarded("destroy", [&]() -> VEKErrorCode_ {
    std::lock_guard<std::mutex> guard(vek::MediaDecoderRegistryLock());
    auto& registry = vek::MediaDecoderRegistry();
    // The lookup compares addresses only, so an unregistered handle is not dereferenced.
    auto it = registry.find(decoder);
    if (it == registry.end()) {
      WRAPPER_LOG("no decoder created, decoder:%p", decoder);
      return VEK_OK;
    }
    const VEKErrorCode_ ret = it->second->Uninit();
    if (ret != VEK_OK) WRAPPER_LOG("error caused when uninit, ret:%d", ret);
    // Reached after a failed Uninit as well. Dropping the registry's reference frees the decoder
    // unless another shared pointer still holds it.
    registry.erase(it);
    return VEK_OK;
  });
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderGetNextFrame(VEKHANDLE decoder, int w, int h, _VEKImgFmt fmt, void* dst) {
  // The same w, h and fmt go to the decoder and to the size computed in CopyFrame, so the frame
  // asked for and the bytes copied agree.
  return CopyFrame(decoder, w, h, fmt, dst, [&](VEKMediaDecoderInterface* d, VEKMediaFrame& frame) {
    return d->GetNextFrame(w, h, fmt, frame);
  });
}

VEKErrorCode_ VEKMediaDecoderGetNextFrameWithDuration(VEKHANDLE decoder, int w, int h, _VEKImgFmt fmt,
                                                      float duration_ms, void* dst) {
  return CopyFrame(decoder, w, h, fmt, dst, [&](VEKMediaDecoderInterface* d, VEKMediaFrame& frame) {
    return d->GetNextFrameWithDuration(w, h, fmt, duration_ms, frame);
  });
}

VEKErrorCode_ VEKMediaDecoderGetFrameAt(VEKHANDLE decoder, float position, int w, int h, _VEKImgFmt fmt, void* dst) {
  return CopyFrame(decoder, w, h, fmt, dst, [&](VEKMediaDecoderInterface* d, VEKMediaFrame& frame) {
    return d->GetFrameAt(position, w, h, fmt, frame);
  });
}

VEKErrorCode_ VEKMediaDecoderGetFrameInfo(VEKHANDLE decoder, int* width, int* height, int* frames, int* rotation,
                                          float* duration_ms) {
  // All five outputs are required, even from a host that wants just one of them.
  if (decoder == nullptr || width == nullptr || height == nullptr || frames == nullptr || rotation == nullptr ||
      duration_ms == nullptr) {
    WRAPPER_LOG("the decoder or an information pointer is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded("get frame info", [&]() -> VEKErrorCode_ {
    const VEKErrorCode_ ret =
        static_cast<VEKMediaDecoderInterface*>(decoder)->GetFrameInfo(width, height, frames, rotation, duration_ms);
    if (ret != VEK_OK) WRAPPER_LOG("get frame info failed, ret:%d", ret);
    return ret;
  });
}

VEKErrorCode_ VEKMediaDecoderIsDecodeFinished(VEKHANDLE decoder, bool* finished) {
  if (decoder == nullptr || finished == nullptr) {
    WRAPPER_LOG("the decoder or the finished flag is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  // An error code the decoder returns is passed on without a log line; only an exception is logged
  // here.
  return Guarded("is decode finished",
                 [&] { return static_cast<VEKMediaDecoderInterface*>(decoder)->IsDecodeFinished(finished); });
}

VEKErrorCode_ VEKMediaDecoderSetHWDecode(int mode) {
  // Values other than -1, 0 and 1 are refused before the setting is touched. The call takes no
  // handle, so the mode is not tied to one decoder.
  if (mode != -1 && mode != 0 && mode != 1) {
    WRAPPER_LOG("the decode mode is not support, v:%d", mode);
    return VEK_ERR_INVALID_PARAM;
  }
  vek::SetHWDecodeMode(mode);
  return VEK_OK;
}

VEKErrorCode_ VEKMediaInquireInfo(const char* path, char* json, int capacity, int* length) {
  if (path == nullptr) {
    WRAPPER_LOG("the path is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  // The temporary native path lives until the end of the full expression, so its c_str() stays
  // valid throughout the call.
  const int ret = InquireMediaInfo(vek::ToNativePath(path).c_str(), json, capacity, length);
  if (ret != 0) {
    WRAPPER_LOG("InquireMediaInfo fail, ErrorCode = %d", ret);
    // Every library failure is folded into 18; the library's own number is only in the log.
    return VEK_ERR_WRONG_STATE;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecodeSingleFile(const char* in_path, const char* out_path, int width, int height) {
  if (in_path == nullptr || out_path == nullptr) {
    WRAPPER_LOG("the input or the output path is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  const int ret = DecodeVideoFileToRawYUV420P(vek::ToNativePath(in_path).c_str(), vek::ToNativePath(out_path).c_str(),
                                              width, height);
  if (ret != 0) WRAPPER_LOG("DecodeVideoFileToRawYUV420P fail, ErrorCode = %d", ret);
  // Unlike in VEKMediaInquireInfo, the library's code goes back unchanged, so the host may see
  // numbers outside the VEK_ERR_ list.
  return ret;
}
