// Where the blender's background comes from: a decoder for a picture or video file (with the
// default file and then the default colour as fall-backs) or for a packed RGB buffer, the report of
// each decoder creation, video pacing by the host's frame rate, the still cache keyed by size and
// rotation, and the luminance of still backgrounds for light fusion.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "humanseg/vekhumansegment_ops.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekmediadecoder.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_report.h"

namespace vek {

namespace {

constexpr char kDecoderReport[] = "vek_media_decoder_create";

// A packed RGB buffer counts as a still as well, so it is cached and measured for luminance just
// like a picture.
bool IsStill(int type) { return type == VEK_MEDIA_TYPE_IMAGE || type == VEK_MEDIA_TYPE_RAW_RGB; }

std::string LowerExtension(const std::string& path) {
  std::string ext = GetFileExtName(path);
  for (char& c : ext) c = static_cast<char>(ToLowerChar(c));
  return ext;
}

}  // namespace

void VEKHumanSegmentBlender::ReleaseDecoder() {
  if (decoder_ == nullptr) return;
  decoder_->Uninit();
  decoder_.reset();
}

void VEKHumanSegmentBlender::ReportDecoderCreation(const std::string& path, uint64_t t0, uint64_t t1) {
  int width = 0, height = 0, frames = 0, rotation = 0;
  float duration = 0.f;
  decoder_->GetFrameInfo(&width, &height, &frames, &rotation, &duration);
  char duration_text[64];
  std::snprintf(duration_text, sizeof(duration_text), "%f", static_cast<double>(duration));
  const std::map<std::string, std::string> data = {
      {"file_path", GetFileName(path)},
      {"file_size", std::to_string(GetFileSize(path))},
      {"width", std::to_string(width)},
      {"height", std::to_string(height)},
      {"frames", std::to_string(frames)},
      {"rotate", std::to_string(rotation)},
      {"duration", duration_text},
      {"cost_time", std::to_string(t1 - t0)},
  };
  ReportKeyValueData(kDecoderReport, data);
}

// A failure leaves the blender without a decoder, since the old one is released before the new one
// is made; SetBackground then looks for a replacement. An empty path is a success that returns
// before the cache fields are touched.
VEKErrorCode_ VEKHumanSegmentBlender::SetBackgroundFilePath(const std::string& path) {
  ReleaseDecoder();
  if (path.empty()) return VEK_OK;  // blur mode; the last prepared background stays reported
  const std::string ext = LowerExtension(path);
  const uint64_t t0 = VEKGetTickCount();
  // Videos decode ahead on a producer thread; pictures (and anything else) through the factory.
  const VEKErrorCode_ ret = ext == "mp4" || ext == "mov" ? VEKAsyncMediaDecoderCreate(path, true, decoder_)
                                                         : VEKMediaDecoderCreate(path, false, decoder_);
  // A creation that returns VEK_OK but hands over no decoder is treated as a failure too, because
  // the lines below call decoder_ without a check.
  if (ret != VEK_OK || decoder_ == nullptr) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "create the decoder for %s failed, ret:%d", path.c_str(), ret);
    decoder_.reset();
    return ret != VEK_OK ? ret : VEK_ERR_WRONG_STATE;
  }
  const uint64_t t1 = VEKGetTickCount();
  ReportDecoderCreation(path, t0, t1);
  int type = 0;
  decoder_->GetMediaType(&type);
  // Decides whether GetBackgroundCache may answer from the cache: a still can be reused, while a
  // video has to be decoded on each call.
  cache_still_ = IsStill(type);
  cache_valid_ = false;
  // With the size at zero, GetCurBackground reports 0 x 0 until a frame of the new background has
  // been prepared, even while cache_ still holds the old one.
  cache_rotation_ = cache_width_ = cache_height_ = 0;
  return VEK_OK;
}

// Tries the path, then default_path_, then one pixel of default_argb_. VEK_ERR_BACKGROUND_FALLBACK
// means that a replacement is in use, so callers should not take it for a total failure. Another
// error code comes back only when the colour failed as well.
VEKErrorCode_ VEKHumanSegmentBlender::SetBackground(const std::string& path) {
  HUMANSEG_LOG(VEK_LOG_INFO, "SetBackground:%s", path.c_str());
  const VEKErrorCode_ ret = SetBackgroundFilePath(path);
  if (ret == VEK_OK) return VEK_OK;
  VEKErrorCode_ last = ret;
  if (!default_path_.empty()) {
    last = SetBackgroundFilePath(default_path_);
    if (last == VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "decode %s failed, ret:%d,use default vbk:%s", path.c_str(), ret, default_path_.c_str());
      return VEK_ERR_BACKGROUND_FALLBACK;
    }
  }
  // Lowest byte first and the top byte dropped: 0x80112233 gives 0x33, 0x22, 0x11.
  const unsigned char colour[3] = {static_cast<unsigned char>(default_argb_ & 0xFF),
                                   static_cast<unsigned char>((default_argb_ >> 8) & 0xFF),
                                   static_cast<unsigned char>((default_argb_ >> 16) & 0xFF)};
  const VEKErrorCode_ colour_ret = SetBackground(colour, 1, 1);
  if (colour_ret != VEK_OK) return colour_ret;
  HUMANSEG_LOG(VEK_LOG_ERROR, "decode default vbk:%s failed, ret:%d,use default color:%08x", default_path_.c_str(), last,
         default_argb_);
  return VEK_ERR_BACKGROUND_FALLBACK;
}

// Unlike the file route, the new decoder is built in a local first, so a failed creation leaves
// the present background and its cache in use. A null buffer or a zero side clears the background
// and still returns VEK_OK.
VEKErrorCode_ VEKHumanSegmentBlender::SetBackground(const unsigned char* rgb, int w, int h) {
  if (rgb != nullptr && w != 0 && h != 0) {
    std::shared_ptr<VEKMediaDecoderInterface> decoder;
    const VEKErrorCode_ ret = VEKMediaDecoderCreate(rgb, w, h, VEKIMGFMT_RGB, false, decoder);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "create decoder failed, ret:%d", ret);
      return ret;
    }
    ReleaseDecoder();
    decoder_ = std::move(decoder);
  } else {
    decoder_.reset();
  }
  cache_valid_ = false;
  cache_still_ = true;
  cache_rotation_ = cache_width_ = cache_height_ = 0;
  return VEK_OK;
}

// Only stored: the file is not opened here, so a bad default shows up at the next SetBackground
// that has to fall back.
VEKErrorCode_ VEKHumanSegmentBlender::SetDefaultBackground(const std::string& path, unsigned int argb) {
  default_path_ = path;
  default_argb_ = argb;
  return VEK_OK;
}

// Stored for blenders that pre-decode videos; this one decodes frame by frame.
VEKErrorCode_ VEKHumanSegmentBlender::SetEnableVideoBkgPreDecode(bool enable) {
  pre_decode_ = enable;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxBkgDecodeFrameRate(int fps) {
  max_decode_fps_ = fps;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetWaitForVideoPreDecodeFinish(bool wait) {
  wait_pre_decode_ = wait;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxVbgDecodeSize(int size) {
  max_decode_size_ = size;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxVbgDecodeDuration(int duration) {
  max_decode_duration_ = duration;
  return VEK_OK;
}

// Each pointer may be null, so a caller can ask for the size first and come back with a buffer of
// w * h * 3 / 2 bytes, 1382400 for 1280 x 720.
VEKErrorCode_ VEKHumanSegmentBlender::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) {
  const bool held = cache_ != nullptr && !cache_->empty();
  const int cw = held ? cache_width_ : 0, ch = held ? cache_height_ : 0;
  if (w != nullptr) *w = cw;
  if (h != nullptr) *h = ch;
  if (fmt != nullptr) *fmt = VEKIMGFMT_NV12;
  if (held && dst != nullptr) {
    const size_t bytes = std::min(static_cast<size_t>(cw) * ch * 3 / 2, cache_->size());
    std::memcpy(dst, cache_->data(), bytes);
  }
  return VEK_OK;
}

// The decoded frame (dw x dh) turned by rotation into the blender's own buffer: the still
// decoders hand out the frames they keep, which must stay as they were decoded.
void VEKHumanSegmentBlender::RotateBackground(int dw, int dh, int rotation) {
  const size_t luma = static_cast<size_t>(dw) * dh;
  if (cache_->size() < luma * 3 / 2) return;  // too short to turn; Process refuses it
  if (turned_->size() < luma * 3 / 2) turned_->resize(luma * 3 / 2);
  std::memcpy(turned_->data(), cache_->data(), luma * 3 / 2);
  int ow = 0, oh = 0;
  Rotate(turned_->data(), dw, dh, 1, rotation, &ow, &oh, &pool_, VEKDATATYPE_U8);
  // The chroma plane starts after the luma and is turned at half size with two bytes per element,
  // which keeps each pair of chroma bytes together: 640 x 360 pairs for a 1280 x 720 frame.
  Rotate(turned_->data() + luma, dw / 2, dh / 2, 2, rotation, &ow, &oh, &pool_, VEKDATATYPE_U8);
  cache_ = turned_;
}

// w x h is the size wanted after the turn. The reference points into cache_, so it must not be
// kept past the next call that replaces the frame, and on failure the buffer can be empty.
const std::vector<unsigned char>& VEKHumanSegmentBlender::GetBackgroundCache(int w, int h, int rotation,
                                                                            _VEKImgFmt fmt) {
  if (cache_still_ && cache_valid_ && rotation == cache_rotation_ && w == cache_width_ && h == cache_height_) {
    return *cache_;
  }
  if (decoder_ == nullptr) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "_decoder is null");
    cache_ = std::make_shared<std::vector<unsigned char>>();
    return *cache_;
  }
  // A quarter turn swaps the sides, so the frame is decoded with them swapped: 720 x 1280 at 90
  // degrees is decoded as 1280 x 720 and then turned into place.
  const bool quarter = rotation == 90 || rotation == 270;
  const int dw = quarter ? h : w, dh = quarter ? w : h;
  int type = 0;
  decoder_->GetMediaType(&type);
  // The current frame goes in, so a decoder that leaves the pointer alone leaves that frame in
  // place.
  VEKMediaFrame decoded = cache_;
  VEKErrorCode_ ret = VEK_OK;
  if (IsStill(type)) {
    ret = decoder_->GetNextFrame(dw, dh, fmt, decoded);
  } else if (type == VEK_MEDIA_TYPE_VIDEO) {
    int iw = 0, ih = 0, frames = 0, irot = 0;
    float duration = 0.f;
    decoder_->GetFrameInfo(&iw, &ih, &frames, &irot, &duration);
    if (duration != 0.f && frame_rate_ > 0) {
      // Playback advances by the host's frame interval, 40 ms at 25 frames a second. Without a
      // duration or a rate, the plain call takes the next frame instead.
      const float step_ms = static_cast<float>(1.0 / frame_rate_ * 1000.0);
      ret = decoder_->GetNextFrameWithDuration(dw, dh, fmt, step_ms, decoded);
    } else {
      ret = decoder_->GetNextFrame(dw, dh, fmt, decoded);
    }
  } else {
    HUMANSEG_LOG(VEK_LOG_ERROR, "the media type is err:%d", type);
    return *cache_;
  }
  cache_ = decoded != nullptr ? decoded : std::make_shared<std::vector<unsigned char>>();
  if (ret != VEK_OK || cache_->empty()) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "decode failed, ret:%d", ret);
    return *cache_;
  }
  const size_t luma = static_cast<size_t>(dw) * dh;
  if (IsStill(type) && luma > 0 && cache_->size() >= luma) {
    // 64 bits, since 255 times the pixel count passes 32 bits beyond about 16.8 million pixels.
    uint64_t sum = 0;
    const unsigned char* y = cache_->data();
    for (size_t i = 0; i < luma; ++i) sum += y[i];
    // Measured before the turn, which would not change the mean. A video leaves the value set
    // earlier in place.
    light_fusion_->SetBackgroundLuminance(static_cast<float>(sum) / static_cast<float>(dw) / static_cast<float>(dh));
  }
  if (rotation != 0) {
    if (fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "rotate error:%d", fmt);
    } else {
      RotateBackground(dw, dh, rotation);
    }
  }
  if (IsStill(type)) cache_valid_ = true;
  // Recorded for videos too, since GetCurBackground reads the size from here.
  cache_rotation_ = rotation;
  cache_width_ = w;
  cache_height_ = h;
  return *cache_;
}

}  // namespace vek
