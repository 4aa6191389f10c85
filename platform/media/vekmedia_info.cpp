// What a media file holds, and a whole video decoded to raw I420.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/media/vekmedia_decoder.h"
#include "platform/media/vekmedia_internal.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

namespace vekmedia {
namespace {

// Texts from a file (codec and container names) are escaped before they join the JSON.
std::string JsonText(const char* text) {
  // A null text comes out as an empty quoted string, so the caller always gets a complete JSON
  // value.
  std::string out = "\"";
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    // Where plain char is signed, a byte from 0x80 up would be negative and fall into the
    // control-character branch. As unsigned it passes through unchanged, so UTF-8 names survive.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// JSON has no spelling for NaN or infinity, so these become 0. Six significant digits are kept:
// 1234567.8 is written as 1.23457e+06, still a valid JSON number.
std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "0";
  char text[64];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

std::string DescribeFile(AVFormatContext* fmt, MediaKind kind) {
  double duration_ms = 0;
  // libavformat counts the container's duration in microseconds, so 2500000 becomes 2500 ms.
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) duration_ms = fmt->duration / 1000.0;
  std::string json = "{\"container\":" + JsonText(fmt->iformat->name) +
                     ",\"duration_ms\":" + JsonNumber(kind == MediaKind::kStill ? 0 : duration_ms) + ",\"streams\":[";
  bool first = true;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    const char* type = av_get_media_type_string(par->codec_type);
    if (!first) json += ",";
    first = false;
    json += "{\"type\":" + JsonText(type != nullptr ? type : "unknown") +
            ",\"codec\":" + JsonText(avcodec_get_name(par->codec_id));
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      // A container that doesn't state its frame count leaves nb_frames at 0, which leads to the
      // counting pass below.
      int64_t frames = kind == MediaKind::kStill ? 1 : st->nb_frames;
      if (frames <= 0) {
        frames = CountFramesByDemuxing(fmt, static_cast<int>(i));
        // Counting reads the packets of the shared context up to the end; without this rewind, a
        // second video stream that needs counting would start there and find nothing.
        avformat_seek_file(fmt, -1, INT64_MIN, 0, 0, 0);
      }
      // An unknown average rate falls back to r_frame_rate, and 0 is reported when neither is
      // usable. 30000/1001 is written as 29.97.
      AVRational rate = st->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
      // Width and height are the stored ones, not swapped for the rotation: 1920x1080 with
      // rotation 90 is shown as 1080x1920.
      json += ",\"width\":" + std::to_string(par->width) + ",\"height\":" + std::to_string(par->height) +
              ",\"rotation\":" + std::to_string(StreamRotation(st)) + ",\"frames\":" + std::to_string(frames) +
              ",\"rate\":" + JsonNumber(rate.num > 0 && rate.den > 0 && kind != MediaKind::kStill ? av_q2d(rate) : 0);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      json += ",\"sample_rate\":" + std::to_string(par->sample_rate) +
              ",\"channels\":" + std::to_string(par->ch_layout.nb_channels);
    }
    json += "}";
  }
  return json + "]}";
}

int DecodeToI420(const char* in_path, const char* out_path, int width, int height) {
  if (KindOfPath(in_path) != MediaKind::kVideo) {
    Log(3, "not a video: %s", in_path);
    return VEKMEDIA_ERR_UNSUPPORTED;
  }
  auto decoder = std::make_unique<MediaDecoder>();
  int ret = decoder->Open(in_path, false);
  if (ret != VEKMEDIA_OK) return ret;
  // Only a pair of zeros selects the decoder's size; a single zero is refused by the next check.
  if (width == 0 && height == 0) {
    width = decoder->width();
    height = decoder->height();
  }
  // I420 halves both chroma dimensions, hence the even sizes, which also bind a size taken from
  // the video. The product is formed in 64 bits so that it can't overflow before the comparison;
  // 1920x1080 needs 3110400 bytes.
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 ||
      static_cast<int64_t>(width) * height * 3 / 2 > INT_MAX) {
    Log(3, "raw I420 needs a positive even size, not %dx%d", width, height);
    return VEKMEDIA_ERR_INVALID_ARG;
  }
  // Each return before Commit leaves the unfinished file to the destructor, which removes it.
  OutputFile out(out_path);
  if (!out.ok()) {
    Log(3, "cannot create %s", out_path);
    return VEKMEDIA_ERR_WRITE;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  Scaler scaler;
  const AVFrame* picture = nullptr;
  int frames = 0;
  while (decoder->ReadSequential(&picture, &ret)) {
    // The stored range is kept: raw I420 readers take video range unless told otherwise.
    const bool full = picture->color_range == AVCOL_RANGE_JPEG;
    ret = scaler.Scale(picture, width, height, AV_PIX_FMT_YUV420P, full, frame.data());
    if (ret != VEKMEDIA_OK) return ret;
    if (!out.Write(frame.data(), frame.size())) {
      Log(3, "writing %s failed", out_path);
      return VEKMEDIA_ERR_WRITE;
    }
    ++frames;
  }
  // The loop ends both at the end of the stream and on a decoding failure; ret, set by the last
  // ReadSequential, tells them apart.
  if (ret != VEKMEDIA_OK) {
    Log(3, "decoding %s failed after %d frames", in_path, frames);
    return ret;
  }
  // A stream that ends without giving a frame counts as a failure, so no empty file is committed.
  if (frames == 0) return VEKMEDIA_ERR_DECODE;
  if (!out.Commit()) {
    Log(3, "writing %s failed", out_path);
    return VEKMEDIA_ERR_WRITE;
  }
  Log(1, "decoded %d frames of %s to %s at %dx%d", frames, in_path, out_path, width, height);
  return VEKMEDIA_OK;
}

}  // namespace
}  // namespace vekmedia

// Passing a null json with capacity 0 asks for the size: the call answers VEKMEDIA_ERR_TOO_SMALL
// and *length holds the bytes needed, terminator included.
int InquireMediaInfo(const char* path, char* json, int capacity, int* length) {
  if (path == nullptr || length == nullptr || capacity < 0 || (json == nullptr && capacity > 0)) {
    return VEKMEDIA_ERR_INVALID_ARG;
  }
  *length = 0;
  try {
    const vekmedia::MediaKind kind = vekmedia::KindOfPath(path);
    AVFormatContext* fmt = nullptr;
    const int ret = vekmedia::OpenInput(path, kind, &fmt);
    if (ret != VEKMEDIA_OK) return ret;
    const std::string text = vekmedia::DescribeFile(fmt, kind);
    avformat_close_input(&fmt);
    if (text.size() + 1 > static_cast<size_t>(INT_MAX)) return VEKMEDIA_ERR_NO_MEMORY;
    *length = static_cast<int>(text.size() + 1);
    // The length is already stored here, so a caller with too small a buffer can allocate that
    // much and call again; json stays untouched.
    if (*length > capacity) return VEKMEDIA_ERR_TOO_SMALL;
    std::memcpy(json, text.c_str(), text.size() + 1);
    return VEKMEDIA_OK;
  } catch (const std::bad_alloc&) {
    return VEKMEDIA_ERR_NO_MEMORY;
  }
}

int DecodeVideoFileToRawYUV420P(const char* in_path, const char* out_path, int width, int height) {
  if (in_path == nullptr || out_path == nullptr || *out_path == '\0' || std::strcmp(in_path, out_path) == 0) {
    return VEKMEDIA_ERR_INVALID_ARG;
  }
  try {
    return vekmedia::DecodeToI420(in_path, out_path, width, height);
  } catch (const std::bad_alloc&) {
    return VEKMEDIA_ERR_NO_MEMORY;
  }
}
