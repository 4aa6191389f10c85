/*
 * Decodes picture and video files through the vekmedia library and returns frames in the size and
 * pixel format asked for. Init opens the file, decides between hardware and software decoding, and
 * stores the size as seen after rotation. The frame getters turn a time, step or position into an
 * index and end in FetchFrame, which scales, crops and rotates into a buffer kept per byte count.
 * Init must succeed before frames are fetched; Uninit closes the handle but keeps the buffers.
 * Results of the hardware check are cached by path behind a lock.
 */
#include "vek/vekmediadecoder_ffmpeg.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "framework/veklibstatics.h"
#include "media/vekmedia_codes.h"
#include "media/vekmediadecoder_common.h"
#include "vek/vekbizcfg.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_media.h"
#include "vekcore/vekcore_report.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace {

constexpr char kTag[] = "vek.VEKMediaDecoderFFMpeg";
constexpr char kSource[] = "vekmediadecoder_ffmpeg";
constexpr uint32_t kDefaultCheckWaitMs = 2000;

// Callback for the media library's messages; levels outside VEK_LOG_DEBUG to VEK_LOG_ERROR are
// dropped.
void MediaLog(int level, const char* text) {
  if (level < VEK_LOG_DEBUG || level > VEK_LOG_ERROR) return;
  VEKLogImpl("vek_media", "%s", level, kSource, "", __LINE__, text);
}

// Rounds toward zero to an even number: 711 gives 710, and 710 stays.
int Even(int v) { return v - v % 2; }

// int(v) for a float that may not fit: false instead of an undefined conversion.
bool ToInt(float v, int* out) {
  // The bound is 2^31, the first float too large for int. INT_MAX itself has no exact float, so
  // comparing with it would be misleading.
  if (!std::isfinite(v) || v < 0.0f || v >= 2147483648.0f) return false;
  *out = static_cast<int>(v);
  return true;
}

// RGB and BGR take 3 bytes a pixel, the NV formats 1.5: 4x2 needs 24 or 12 bytes. Widening before
// the multiplication keeps large sizes from overflowing int, so callers can compare the result
// with INT_MAX.
int64_t Bytes(int w, int h, bool semi_planar) {
  const int64_t pixels = static_cast<int64_t>(w) * h;
  return semi_planar ? pixels * 3 / 2 : pixels * 3;
}

}  // namespace

VEKMediaDecoderFFMpeg::VEKMediaDecoderFFMpeg() {
  // The log callback belongs to the library, not to one decoder, so the first object made installs
  // it for all.
  static std::once_flag once;
  std::call_once(once, [] { VEKMediaSetLogFuncSimple(MediaLog); });
}

VEKMediaDecoderFFMpeg::~VEKMediaDecoderFFMpeg() {
  // This drops the decoder's own references; a frame still held by a caller lives on through its
  // shared pointer.
  buffers.clear();
  if (_handle != nullptr) UnInitDecoder(_handle);
}

// Returns 1 to ask for hardware decoding and 0 for software. The caller's false wins over
// everything, then mode 1 or 0 forces the answer. Any other mode, such as the initial -1, leaves
// it to the support query and, where the extension exists, to a check of this very file. Mode 1
// skips that query and relies on Init's fallback.
int VEKMediaDecoderFFMpeg::ChooseHardware(bool enable_hwaccel) {
  if (!enable_hwaccel) return 0;
  const int mode = GetHWDecodeMode();
  if (mode == 1) return 1;
  if (mode == 0) return 0;
  if (VEKIsSupportDecoderHwaccels() != 1) return 0;
  if (IsVEKExExist("enable_vek_ex_ffmpeg_hw_check")) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "use VekExternal.exe to check hw decode");
    return PreCheck(path) ? 1 : 0;
  }
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "use hw decode");
  return 1;
}

bool VEKMediaDecoderFFMpeg::PreCheck(const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
    auto it = HWDecodeCheckCache().find(path);
    // A cached -1 counts as unknown and leads to a new check; 1 and 0 are final answers.
    if (it != HWDecodeCheckCache().end() && it->second != -1) return it->second == 1;
  }
  uint32_t wait_time = kDefaultCheckWaitMs;
  std::string value;
  if (VEKBizConfig::GetInstance()->GetBizKVConfig("video_hwcheck_timeout", value) == VEK_OK) {
    wait_time = static_cast<uint32_t>(std::atoll(value.c_str()));
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "use wait_time from config file:%llu",
           static_cast<unsigned long long>(wait_time));
  }
  // No lock is held while the check runs: it may take the whole wait.
  VEKHWDecodeRemoteCheck check;
  check.wait_time = wait_time;
  // The decision rests on this flag, not on ret, which is just reported. A check that leaves it
  // untouched therefore counts as unsupported.
  bool supported = false;
  const VEKErrorCode_ ret = check.Check(path, supported);
  ReportKeyValueData("hw_decode_file",
                     {{"vek_ret", std::to_string(ret)}, {"is_support", supported ? "1" : "0"}, {"file_path", path}});
  // The lock was free during the check, so two threads may have tested the same path; the later
  // write stands.
  std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
  HWDecodeCheckCache()[path] = supported ? 1 : 0;
  return supported;
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::Init(const std::string& file_path, bool enable_hwaccel) {
  path = file_path;
  // A repeated Init closes the previous file first, otherwise its handle would be lost when
  // InitDecoder overwrites it.
  if (_handle != nullptr) {
    UnInitDecoder(_handle);
    _handle = nullptr;
  }
  // path must already be set, because ChooseHardware passes it to PreCheck.
  const int hw = ChooseHardware(enable_hwaccel);
  const std::string native = ToNativePath(path);
  int ret = InitDecoder(native.c_str(), &_handle, hw, -1);
  // Hardware was refused for this file: whatever the first attempt left open is closed, then the
  // file is opened once more in software. Other errors are not retried.
  if (ret == VEKMEDIA_ERR_NO_HWACCEL) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "decoder not support hardware , go back to soft decoder %s", path.c_str());
    if (_handle != nullptr) UnInitDecoder(_handle);
    _handle = nullptr;
    ret = InitDecoder(native.c_str(), &_handle, 0, -1);
  }
  if (ret != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "decoder video/image fail, ErrorCode = %d", ret);
    return VEK_ERR_NOT_SUPPORTED;
  }
  if (GetFrameRawInfo(_handle, &width, &height, &rotation, &frames, &duration_ms) != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetFrameRawInfo failed");
    return VEK_ERR_WRONG_STATE;
  }
  // A side of 0 or less would pass the aspect test as NaN and every fetch would divide by it.
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  const float inverse = static_cast<float>(height) / static_cast<float>(width);
  // Pictures more than 100 times longer than wide, or the reverse, are refused: 10000x100 passes,
  // 10100x100 does not. The handle stays open on this return; Uninit, the destructor or the next
  // Init closes it.
  if (width <= 0 || height <= 0 || aspect > 100.0f || inverse > 100.0f) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "decoder video/image fail, image is Irregular resolution:[%d,%d]", width,
           height);
    return VEK_ERR_NOT_SUPPORTED;
  }
  const float fps = duration_ms > 0 ? static_cast<float>(frames) * 1000.0f / duration_ms : 0.0f;
  VEKLOG(VEK_LOG_INFO, kTag, kSource,
         "Decoder width[%d], height[%d], rotation[%d], total frame[%d], total duration[%f ms], fps[%f]", width, height,
         rotation, frames, duration_ms, fps);
  const bool in_use = IsHwaccel(_handle) != 0;
  if (in_use) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "Decoder Use Hwaccel");
  } else {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "Decoder Not use Hwaccel");
  }
  // Sent for videos, not stills. "1" means hardware is in use, "2" that it was asked for but
  // software is running, "0" that it was not asked for. hw keeps its first value through the
  // fallback, which is what makes "2" possible.
  if (IsDecodeImg(_handle) == 0) {
    VEKDoKeyValueReport("vekmedia_decoder", {{"is_decoder_use_hwaccel", in_use ? "1" : (hw != 0 ? "2" : "0")}}, 2);
  }
  // From here on width and height describe the upright picture: 1920x1080 with rotation 90 becomes
  // 1080x1920. FetchFrame counts on this and swaps back when it talks to the decoder.
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::Init(const unsigned char*, int, int, _VEKImgFmt, bool) {
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::Uninit() {
  if (_handle != nullptr) {
    UnInitDecoder(_handle);
    _handle = nullptr;
  }
  return VEK_OK;
}

bool VEKMediaDecoderFFMpeg::IsStill() { return _handle != nullptr && IsDecodeImg(_handle) != 0; }

VEKErrorCode_ VEKMediaDecoderFFMpeg::GetNextFrame(int w, int h, _VEKImgFmt fmt, VEKMediaFrame& out) {
  return FetchFrame(w, h, fmt, 0, true, 0, out);
}

// Maps a time to a frame index and wraps past the end. With 300 frames over 10000 ms, t = 2500
// gives 75, and t = 12500 gives 375 % 300 = 75 again. A negative t fails ToInt and leaves index 0.
VEKErrorCode_ VEKMediaDecoderFFMpeg::GetNextFrameWithDuration(int w, int h, _VEKImgFmt fmt, float t,
                                                              VEKMediaFrame& out) {
  int index = 0;
  // Without frames or a duration, or for a time that is not a usable number, the next frame.
  if (!IsStill() && frames > 0 && duration_ms > 0) {
    int picked = 0;
    if (ToInt(static_cast<float>(frames) * t / duration_ms, &picked)) index = picked % frames;
  }
  return FetchFrame(w, h, fmt, index, true, 0, out);
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::GetNextDurFrame(int w, int h, _VEKImgFmt fmt, int step, VEKMediaFrame& out) {
  // step counts from 1 while the index counts from 0: step 3 gives 2, and a step of 0 or less
  // gives 0, as for a still.
  const int index = !IsStill() && step > 0 ? step - 1 : 0;
  return FetchFrame(w, h, fmt, index, true, 0, out);
}

// position is a fraction of the frame count: of 300 frames, 0.5 gives 150, and 1.5 is cut from 450
// to 300. Unlike the other getters it passes seek 1 and forbids cropping, so the whole picture is
// fitted to w by h whatever its aspect.
VEKErrorCode_ VEKMediaDecoderFFMpeg::GetFrameAt(float position, int w, int h, _VEKImgFmt fmt, VEKMediaFrame& out) {
  int index = 0;
  if (!IsStill() && ToInt(static_cast<float>(frames) * position, &index)) {
    if (index > frames) index = frames;
    if (index < 1) index = 0;
  }
  return FetchFrame(w, h, fmt, index, false, 1, out);
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::GetFrameInfo(int* w, int* h, int* count, int* rot, float* duration) {
  return AnswerFrameInfo(w, h, count, rot, duration, width, height, frames, rotation, duration_ms);
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::GetMediaType(int* type) {
  if (type == nullptr) return VEK_ERR_INVALID_PARAM;
  *type = IsStill() ? VEK_MEDIA_TYPE_IMAGE : VEK_MEDIA_TYPE_VIDEO;
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::EnableLoopMode(bool enable) {
  // The leading :: picks the library's function; without it the name would mean this method. With
  // no open handle the request is dropped, not remembered, and still answers VEK_OK.
  if (_handle != nullptr) ::EnableLoopMode(_handle, enable);
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderFFMpeg::IsDecodeFinished(bool* finished) {
  if (_handle == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the _handle is nullptr");
    return VEK_ERR_WRONG_STATE;
  }
  if (finished == nullptr) return VEK_ERR_INVALID_PARAM;
  *finished = IsMediaDecodeFinished(_handle);
  return VEK_OK;
}

// Buffers are told apart by byte count alone, so a fetch of equal size writes over the frame
// returned before it. A caller that needs both must copy the first.
VEKErrorCode_ VEKMediaDecoderFFMpeg::Buffer(size_t bytes, VEKMediaFrame& out) {
  return SizedFrameBuffer(buffers, bytes, kTag, kSource, out);
}

// w and h are the sizes before turning. The NV formats need two passes: the luma plane with one
// channel, then the chroma plane at offset w * h, half as wide and high, with two channels so each
// pair stays together.
void VEKMediaDecoderFFMpeg::RotateInPlace(unsigned char* data, int w, int h, bool semi_planar) {
  Rotate(data, w, h, semi_planar ? 1 : 3, rotation, nullptr, nullptr, &pool, VEKDATATYPE_U8);
  if (semi_planar) {
    Rotate(data + static_cast<size_t>(w) * h, w / 2, h / 2, 2, rotation, nullptr, nullptr, &pool, VEKDATATYPE_U8);
  }
}

// Fills out with a w by h picture. The frame is scaled to cover the window with its aspect kept,
// the middle is cut out, and the rotation is applied last. Because of that order, the decoder is
// addressed in unrotated coordinates, while W, H, x0 and y0 are upright ones. Without cropping the
// frame is scaled straight to the window.
VEKErrorCode_ VEKMediaDecoderFFMpeg::FetchFrame(int w, int h, _VEKImgFmt fmt, int index, bool crop_allowed, int seek,
                                                VEKMediaFrame& out) {
  int code = 0;
  if (!MediaFormatCode(fmt, &code)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the img fmt[%d] is not supported", fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  const bool semi = code == VEKMEDIA_FMT_NV12 || code == VEKMEDIA_FMT_NV21;
  // Sizes are checked before anything is allocated or decoded.
  if (w <= 0 || h <= 0 || Bytes(w, h, semi) > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the output size [%d,%d] is not valid", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  // Chroma is stored at half the width and height, so an odd side has no whole chroma plane.
  if (semi && (w % 2 != 0 || h % 2 != 0)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "do not support odd size [%d,%d] for fmt[%d]", w, h, fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  if (_handle == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the _handle is nullptr");
    return VEK_ERR_WRONG_STATE;
  }

  const float a = static_cast<float>(width) / static_cast<float>(height);
  const float r = static_cast<float>(w) / static_cast<float>(h);
  int W = 0, H = 0, x0 = 0, y0 = 0, side = 0;
  // A window wider in shape than the picture fixes the width and lets the height overhang;
  // otherwise the reverse. For a 1920x1080 picture and a 400x400 window, the side is 711, so W =
  // 710, H = 400 and x0 = Even(155) = 154.
  if (r > a) {
    W = Even(w);
    if (!ToInt(static_cast<float>(w) / a, &side)) return VEK_ERR_INVALID_PARAM;
    H = Even(side);
    y0 = Even((H - h) / 2);
  } else {
    if (!ToInt(static_cast<float>(h) * a, &side)) return VEK_ERR_INVALID_PARAM;
    W = Even(side);
    H = Even(h);
    x0 = Even((W - w) / 2);
  }
  // For an odd side even() would leave the decoded picture one short of the window.
  if (!semi) {
    // Example: a 401x401 window on a square picture gets 400x400 from Even and is raised to
    // 401x401 here.
    W = W < w ? w : W;
    H = H < h ? h : H;
  }
  // An overhang of up to 3 pixels rounds to offset 0 and takes the uncropped path, where it is
  // absorbed by scaling.
  const bool crop = crop_allowed && (x0 != 0 || y0 != 0);
  const bool turned = rotation == 90 || rotation == 270;

  VEKErrorCode_ ret = Buffer(static_cast<size_t>(Bytes(w, h, semi)), out);
  if (ret != VEK_OK) return ret;
  if (!crop) {
    // The decoder delivers the frame unrotated, so a quarter turn needs the sides swapped. The
    // byte count is the same either way, and the buffer fits before and after turning.
    const int dw = turned ? h : w, dh = turned ? w : h;
    const int got = GetDecoderFrame(_handle, dw, dh, code, seek, index, out->data());
    if (got != 0) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "decoder video/image fail, ErrorCode = %d", got);
      return VEK_ERR_NOT_SUPPORTED;
    }
    if (rotation != 0) RotateInPlace(out->data(), dw, dh, semi);
    return VEK_OK;
  }

  const int64_t decoded_bytes = Bytes(W, H, semi);
  // The scaled frame can be far larger than the window: 10x30000 in RGB needs 900000 bytes, but
  // from a 1920x1080 picture it takes a 53332x30000 frame, beyond INT_MAX.
  if (decoded_bytes > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the decode size [%d,%d] is not valid", W, H);
    return VEK_ERR_INVALID_PARAM;
  }
  const int Dw = turned ? H : W, Dh = turned ? W : H;
  int x = x0, y = y0, cw = w, ch = h;
  // Carries the upright window back into the unrotated frame. With W = 710, H = 400, x0 = 154 and
  // a 400x400 window, rotation 90 has Dw = 400 and Dh = 710, giving x = 0 and y = 710 - 154 - 400
  // = 156; rotation 270 gives x = 0 and y = 154.
  if (rotation == 90) {
    x = y0, y = Dh - x0 - w, cw = h, ch = w;
  } else if (rotation == 180) {
    x = Dw - x0 - w, y = Dh - y0 - h;
  } else if (rotation == 270) {
    x = Dw - y0 - h, y = x0, cw = h, ch = w;
  }
  // The window must lie wholly inside the frame, and for the NV formats start on even coordinates,
  // since one chroma pair covers 2x2 pixels.
  if (x < 0 || y < 0 || x > Dw - cw || y > Dh - ch || (semi && (x % 2 != 0 || y % 2 != 0))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "crop the window [%d,%d,%d,%d] of [%d,%d] failed", x, y, cw, ch, Dw, Dh);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // Only the window is copied out of the decoder's scaled frame.
  unsigned char* dst = out->data();
  const int got = GetDecoderFrameWindow(_handle, Dw, Dh, code, seek, index, x, y, cw, ch, dst);
  if (got != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "decoder video/image fail, ErrorCode = %d", got);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // cw and ch are the unrotated sides; after a quarter turn the picture is w by h, as asked.
  if (rotation != 0) RotateInPlace(dst, cw, ch, semi);
  return VEK_OK;
}

}  // namespace vek
