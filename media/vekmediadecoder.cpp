/*
 * Picks a decoder class for a file or a block of RGB pixels, builds it, runs its Init and hands it
 * out as a VEKMediaDecoderInterface. The create functions share one path: check the input, Make
 * the object, Init it, and assign out once Init has returned VEK_OK. When Init fails, Uninit runs,
 * its caller gets Init's code and out keeps its former value. The hardware decode mode shared by
 * the decoders is also kept here.
 */
#include "vek/vekmediadecoder.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "vek/vekfunc.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vek/vekmediadecoder_rawrgb.h"
#include "vek/vekmediadecoder_video2picseq.h"
#include "vek/vekmediadecoder_videoasync.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"

namespace vek {
namespace {

constexpr char kTag[] = "vek.VEKMediaDecoderCreate";
constexpr char kSource[] = "vekmediadecoder";

// Read without a lock by every file decoder's Init; a change counts from the next Init on.
std::atomic<int> g_hw_decode_mode{-1};

// Lower-casing lets the plain comparisons below match any spelling, so "clip.MP4" is treated as
// mp4.
std::string LowerExtension(const std::string& path) {
  std::string ext = FileExtName(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), ToLowerChar);
  return ext;
}

// Makes the decoder; false when the heap is exhausted.
template <class Decoder, class... Args>
bool Make(std::shared_ptr<VEKMediaDecoderInterface>& decoder, Args... args) {
  // Running out of memory becomes a return value here, so the create functions can answer
  // VEK_ERR_NO_MEMORY; other exceptions pass through.
  try {
    decoder = std::make_shared<Decoder>(args...);
    return true;
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "try to malloc the decoder failed");
    return false;
  }
}

}  // namespace

VEKMediaDecoderInterface::~VEKMediaDecoderInterface() = default;

// Default answers for the optional operations: a decoder that does not override them reports
// VEK_ERR_NOT_SUPPORTED, while VEKMediaDecoderFFMpeg has its own versions.
VEKErrorCode_ VEKMediaDecoderInterface::EnableLoopMode(bool) { return VEK_ERR_NOT_SUPPORTED; }

VEKErrorCode_ VEKMediaDecoderInterface::IsDecodeFinished(bool*) { return VEK_ERR_NOT_SUPPORTED; }

// Relaxed order is enough because the mode stands alone: no other data is published along with it.
void SetHWDecodeMode(int mode) { g_hw_decode_mode.store(mode, std::memory_order_relaxed); }

int GetHWDecodeMode() { return g_hw_decode_mode.load(std::memory_order_relaxed); }

VEKErrorCode_ VEKMediaDecoderCreate(const std::string& path, bool enable_hwaccel,
                                    std::shared_ptr<VEKMediaDecoderInterface>& out) {
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "decoder the file[%s]", path.c_str());
  const std::string ext = LowerExtension(path);
  // Existence is tested before the type, so a missing "a.txt" gives VEK_ERR_FILE_NOT_EXIST and an
  // existing one VEK_ERR_NOT_SUPPORTED.
  if (!IsFileExist(path)) return VEK_ERR_FILE_NOT_EXIST;
  std::shared_ptr<VEKMediaDecoderInterface> decoder;
  bool made = false;
  // The extension alone decides: bin files go to the raw decoder, still pictures and videos share
  // the FFMpeg one. File content is not looked at here.
  if (ext == "bin") {
    made = Make<VEKMediaDecoderRawRGB>(decoder);
  } else if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "bmp" || ext == "mp4" || ext == "mov") {
    made = Make<VEKMediaDecoderFFMpeg>(decoder);
  } else {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "found no deocder");
    return VEK_ERR_NOT_SUPPORTED;
  }
  if (!made) return VEK_ERR_NO_MEMORY;
  const VEKErrorCode_ ret = decoder->Init(path, enable_hwaccel);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Init the decoder ret:%d", ret);
    decoder->Uninit();
    return ret;
  }
  out = std::move(decoder);
  return VEK_OK;
}

// Pixels in memory are accepted as VEKIMGFMT_RGB alone; any other format is refused before a
// decoder is made.
VEKErrorCode_ VEKMediaDecoderCreate(const unsigned char* rgb, int width, int height, _VEKImgFmt fmt, bool flag,
                                    std::shared_ptr<VEKMediaDecoderInterface>& out) {
  if (fmt != VEKIMGFMT_RGB) return VEK_ERR_NOT_SUPPORTED;
  std::shared_ptr<VEKMediaDecoderInterface> decoder;
  if (!Make<VEKMediaDecoderRawRGB>(decoder)) return VEK_ERR_NO_MEMORY;
  const VEKErrorCode_ ret = decoder->Init(rgb, width, height, VEKIMGFMT_RGB, flag);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Init the decoder failed, ret:%d", ret);
    decoder->Uninit();
    return ret;
  }
  out = std::move(decoder);
  return VEK_OK;
}

VEKErrorCode_ VEKAsyncMediaDecoderCreate(const std::string& path, bool enable_hwaccel,
                                         std::shared_ptr<VEKMediaDecoderInterface>& out) {
  if (!IsFileExist(path)) return VEK_ERR_FILE_NOT_EXIST;
  const std::string ext = LowerExtension(path);
  // Narrower than VEKMediaDecoderCreate: pictures and bin files are refused, as this decoder is
  // made for mp4 and mov.
  if (ext != "mp4" && ext != "mov") return VEK_ERR_NOT_SUPPORTED;
  std::shared_ptr<VEKMediaDecoderInterface> decoder;
  if (!Make<VEKMediaDecoderVideoAsync>(decoder)) return VEK_ERR_NO_MEMORY;
  const VEKErrorCode_ ret = decoder->Init(path, enable_hwaccel);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Init the decoder for file:%s failed, ret:%d", path.c_str(), ret);
    decoder->Uninit();
    return ret;
  }
  out = std::move(decoder);
  return VEK_OK;
}

// There is no extension test here, so whether the file can be used is left to the decoder's Init.
// The four settings go to the constructor, before Init sees the path.
VEKErrorCode_ VEKMediaDecoderCreateVideoToPic(const std::string& path, bool enable_hwaccel, int frame_rate,
                                              bool loading_blur, int max_pixels, int max_duration_ms,
                                              std::shared_ptr<VEKMediaDecoderInterface>& out) {
  if (!IsFileExist(path)) return VEK_ERR_FILE_NOT_EXIST;
  std::shared_ptr<VEKMediaDecoderInterface> decoder;
  if (!Make<VEKMediaDecoderVideo2PicSeq>(decoder, frame_rate, loading_blur, max_pixels, max_duration_ms)) {
    return VEK_ERR_NO_MEMORY;
  }
  const VEKErrorCode_ ret = decoder->Init(path, enable_hwaccel);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "init the decoder for %s failed, enable_hwaccel:%d", path.c_str(),
           enable_hwaccel ? 1 : 0);
    decoder->Uninit();
    return ret;
  }
  // The local reference is moved, so out becomes the owner and whatever it held before is let go.
  out = std::move(decoder);
  return VEK_OK;
}

}  // namespace vek
