/*
 * Decodes the picture stream of a file and hands out frames by index or in sequence. Packets go
 * from fmt_ through codec_ into work_, and TakeWork moves the accepted frame to current_, from
 * which the scaler fills the caller's buffer. Fetch works out the wanted index, and Goto reaches
 * it by staying, decoding forward or seeking. current_index_, draining_, at_end_ and at_start_
 * together describe the position in the stream, so whatever seeks must flush the codec and reset
 * all four. The C functions at the end check arguments and turn a failed allocation into a code.
 */
#include "platform/media/vekmedia_decoder.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace vekmedia {
namespace {

// Decoding forward is cheaper than a seek for a short way; beyond this many frames we seek.
constexpr int kForwardLimit = 32;
// Consecutive packets or frames a decoder may refuse before the stream counts as broken.
constexpr int kMaxDecodeErrors = 256;

// libavcodec offers its formats in a list ended by AV_PIX_FMT_NONE. The device's format is taken
// if present, otherwise the first one in ordinary memory, whose frames DecodeNext passes on
// without a transfer.
AVPixelFormat PickHardwareFormat(AVCodecContext* context, const AVPixelFormat* formats) {
  const int wanted = *static_cast<const int*>(context->opaque);
  for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == wanted) return *p;
  }
  for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
    if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
  }
  return AV_PIX_FMT_NONE;
}

// The test setting's faulty hardware decoder: what the out-of-process check guards the host from.
void FaultyHardwareOpen(const char* path, int mode) {
  if (mode == VEKMEDIA_HW_CRASH) {
    Log(3, "hardware decoder crashed on %s (test setting)", path);
    std::abort();
  }
  Log(3, "hardware decoder hangs on %s (test setting)", path);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

MediaDecoder::~MediaDecoder() {
  // Also runs after an Open that stopped halfway: these libav calls accept members that are still
  // null.
  av_frame_free(&work_);
  av_frame_free(&current_);
  av_frame_free(&transfer_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  av_buffer_unref(&device_);
  avformat_close_input(&fmt_);
}

// Runs once per object. The device has to exist before OpenCodec, which attaches it, and the codec
// before the first picture or a rewind. On failure the parts already made stay in the members
// until the destructor releases them.
int MediaDecoder::Open(const char* path, bool hw) {
  path_ = path;
  const MediaKind kind = KindOfPath(path);
  int ret = OpenInput(path, kind, &fmt_);
  if (ret != VEKMEDIA_OK) return ret;
  still_ = kind == MediaKind::kStill;

  const AVCodec* codec = nullptr;
  stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream_ < 0 || codec == nullptr) {
    Log(3, "no decodable picture stream in %s", path);
    // This error means that a picture stream exists but no decoder for it; otherwise the file
    // holds no picture stream.
    return stream_ == AVERROR_DECODER_NOT_FOUND ? VEKMEDIA_ERR_UNSUPPORTED : VEKMEDIA_ERR_OPEN;
  }
  if (hw) {
    const int test = HardwareTest();
    if (test == VEKMEDIA_HW_CRASH || test == VEKMEDIA_HW_HANG) FaultyHardwareOpen(path, test);
    if (test == VEKMEDIA_HW_EMULATE) {
      // device_ stays null, so OpenCodec sets up plain software decoding.
      hwaccel_ = true;  // decoded in software, reported as hardware
    } else if (!OpenHardware(codec)) {
      Log(1, "no hardware decoder opens for %s", path);
      return VEKMEDIA_ERR_NO_HWACCEL;
    }
  }
  ret = OpenCodec(codec);
  if (ret != VEKMEDIA_OK) return ret;
  packet_ = av_packet_alloc();
  work_ = av_frame_alloc();
  current_ = av_frame_alloc();
  transfer_ = av_frame_alloc();
  if (packet_ == nullptr || work_ == nullptr || current_ == nullptr || transfer_ == nullptr) {
    return VEKMEDIA_ERR_NO_MEMORY;
  }

  AVStream* st = fmt_->streams[stream_];
  width_ = st->codecpar->width;
  height_ = st->codecpar->height;
  rotation_ = StreamRotation(st);
  if (still_) {
    // The one picture is decoded now, so Fetch only has to scale it, and the size reported is that
    // of the decoded picture.
    if (DecodeNext() != 0) {
      Log(3, "no picture could be decoded from %s", path);
      return VEKMEDIA_ERR_DECODE;
    }
    TakeWork();
    width_ = current_->width;
    height_ = current_->height;
    frames_ = end_frames_ = 1;
    current_index_ = 0;
  } else {
    int64_t frames = st->nb_frames;
    if (frames <= 0) {
      // The container gives no count, so the packets are counted. That leaves the demuxer at the
      // end, hence the rewind.
      frames = CountFramesByDemuxing(fmt_, stream_);
      Rewind();
    }
    if (frames <= 0) {
      Log(3, "no frames in %s", path);
      return VEKMEDIA_ERR_OPEN;
    }
    // frames_ remains the count reported to the caller, while end_frames_ may shrink once the
    // stream turns out to end earlier.
    frames_ = end_frames_ = frames > INT_MAX ? INT_MAX : static_cast<int>(frames);
    const AVRational tb = st->time_base;
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
    const bool have_rate = rate.num > 0 && rate.den > 0 && tb.num > 0 && tb.den > 0;
    const bool have_duration = st->duration != AV_NOPTS_VALUE && st->duration > 0 && tb.num > 0 && tb.den > 0;
    if (have_rate) {
      // Ticks of the stream's time base per frame: at 25 frames a second and a base of 1/12800 it
      // is 12800 / 25 = 512, at 30000/1001 and a base of 1/30000 it is 1001.
      frame_ticks_ = (static_cast<double>(rate.den) * tb.den) / (static_cast<double>(rate.num) * tb.num);
    } else if (have_duration) {
      frame_ticks_ = static_cast<double>(st->duration) / frames_;
    }
    // IndexOf divides by this value. The negated comparison catches NaN along with zero and
    // negative values.
    if (!(frame_ticks_ > 0) || !std::isfinite(frame_ticks_)) frame_ticks_ = 1;
    if (have_duration) {
      // The stream's own duration comes first, then the container's, which libavformat gives in
      // microseconds, and last the frame count divided by the rate.
      duration_ms_ = static_cast<float>(st->duration * av_q2d(tb) * 1000.0);
    } else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0) {
      duration_ms_ = static_cast<float>(fmt_->duration / 1000.0);
    } else if (have_rate) {
      duration_ms_ = static_cast<float>(frames_ * 1000.0 / av_q2d(rate));
    }
    start_pts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  }
  Log(1, "opened %s: %s %dx%d, rotation %d, %d frames, %.3f ms, %s decoding, %d threads", path, codec->name, width_,
      height_, rotation_, frames_, duration_ms_, hwaccel_ ? "hardware" : "software", codec_->thread_count);
  return VEKMEDIA_OK;
}

// Tries the device types in the order the codec lists them and keeps the first that opens; a null
// entry ends the list. Types that do not take a device context are passed over, because that is
// how OpenCodec hands the device on.
bool MediaDecoder::OpenHardware(const AVCodec* codec) {
  HardwareProbeScope probing;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (config == nullptr) return false;
    if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, config->device_type, nullptr, nullptr, 0) == 0) {
      device_ = device;
      hw_format_ = config->pix_fmt;
      hwaccel_ = true;
      return true;
    }
  }
}

int MediaDecoder::OpenCodec(const AVCodec* codec) {
  codec_ = avcodec_alloc_context3(codec);
  if (codec_ == nullptr) return VEKMEDIA_ERR_NO_MEMORY;
  AVStream* st = fmt_->streams[stream_];
  if (avcodec_parameters_to_context(codec_, st->codecpar) < 0) return VEKMEDIA_ERR_OPEN;
  codec_->pkt_timebase = st->time_base;
  // A still has a single picture, so more threads would have nothing to share.
  codec_->thread_count = still_ ? 1 : DecoderThreads();
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (device_ != nullptr) {
    // The codec gets a reference of its own and releases it itself; device_ is released
    // separately.
    codec_->hw_device_ctx = av_buffer_ref(device_);
    // The codec keeps this address and PickHardwareFormat reads through it, so the object must not
    // move while codec_ lives.
    codec_->opaque = &hw_format_;
    codec_->get_format = PickHardwareFormat;
  }
  const int ret = avcodec_open2(codec_, codec, nullptr);
  if (ret < 0) {
    Log(3, "the %s decoder does not open for %s", codec->name, path_.c_str());
    return VEKMEDIA_ERR_OPEN;
  }
  return VEKMEDIA_OK;
}

// Answers 0 with a frame in work_, AVERROR_EOF at the end, or another negative code. It asks for a
// finished frame first and reads a packet only when the decoder wants more input.
int MediaDecoder::DecodeNext() {
  int errors = 0;
  for (;;) {
    int ret = avcodec_receive_frame(codec_, work_);
    if (ret == 0) {
      if (hw_format_ >= 0 && work_->format == hw_format_) {
        av_frame_unref(transfer_);
        if (av_hwframe_transfer_data(transfer_, work_, 0) < 0) return AVERROR(EIO);
        // The transfer brings the pixels alone; without the properties the frame would lose the
        // timestamp that IndexOf needs.
        av_frame_copy_props(transfer_, work_);
        av_frame_unref(work_);
        av_frame_move_ref(work_, transfer_);
      }
      return 0;
    }
    if (ret == AVERROR_EOF) {
      at_end_ = true;
      return AVERROR_EOF;
    }
    if (ret != AVERROR(EAGAIN)) {
      // The count starts anew with each call and covers refused packets too: 256 refusals before
      // the next frame are passed over, the 257th gives up.
      if (++errors > kMaxDecodeErrors) return ret;
      continue;
    }
    if (draining_) {
      at_end_ = true;
      return AVERROR_EOF;
    }
    ret = av_read_frame(fmt_, packet_);
    if (ret < 0) {
      // The end, or a container that cannot be read further: what the decoder holds comes out.
      draining_ = true;
      // A null packet makes the decoder release the frames it still holds for reordering or in its
      // threads; the loop then collects them one by one.
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index != stream_) {
      av_packet_unref(packet_);
      continue;
    }
    // Reached just after the decoder answered EAGAIN for a frame, so it has room for a packet.
    ret = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) return ret;
  }
}

int MediaDecoder::Advance() {
  const int ret = DecodeNext();
  if (ret == 0) {
    // The index is taken before TakeWork, which leaves work_ empty. When no frame comes, current_
    // and its index stay, so the last picture remains available.
    const int index = IndexOf(work_, current_index_);
    TakeWork();
    current_index_ = index;
  }
  return ret;
}

void MediaDecoder::TakeWork() {
  // Moving a reference does not release what the target holds, so the old picture has to go first.
  av_frame_unref(current_);
  av_frame_move_ref(current_, work_);
}

// Turns a timestamp into a frame number. With start 0 and 512 ticks a frame, 1536 gives 3, and so
// does a slightly early 1530. A frame without a timestamp follows the previous one, so the first
// after a rewind, with previous at -1, becomes 0. Times before the start also give 0.
int MediaDecoder::IndexOf(const AVFrame* frame, int previous) const {
  int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = frame->pts;
  if (pts == AV_NOPTS_VALUE) return previous < INT_MAX ? previous + 1 : previous;
  const double index = std::round(static_cast<double>(pts - start_pts_) / frame_ticks_);
  if (!(index > 0)) return 0;
  return index >= INT_MAX ? INT_MAX : static_cast<int>(index);
}

void MediaDecoder::Rewind() {
  if (avformat_seek_file(fmt_, stream_, INT64_MIN, start_pts_, start_pts_, 0) < 0) {
    avformat_seek_file(fmt_, -1, INT64_MIN, 0, 0, 0);
  }
  // Frames from the old position would otherwise still come out after the seek.
  if (codec_ != nullptr) avcodec_flush_buffers(codec_);
  draining_ = false;
  at_end_ = false;
  at_start_ = true;
  current_index_ = -1;
}

bool MediaDecoder::DecodeForwardTo(int t, int* code) {
  // Stops at the first frame whose index is t or more, since timestamps with gaps may skip t
  // itself.
  while (current_index_ < t) {
    const int ret = Advance();
    if (ret == AVERROR_EOF) {
      // The stream ends before the container said: its last frame stands for the rest.
      end_frames_ = current_index_ + 1;
      return true;
    }
    if (ret < 0) {
      *code = VEKMEDIA_ERR_DECODE;
      return false;
    }
  }
  return true;
}

bool MediaDecoder::SeekTo(int t, int* code) {
  // Frame 100 at 512 ticks a frame lies 51200 after the start. The target is also the upper limit
  // of the seek, which asks for a point at or before it, from where decoding runs forward.
  const int64_t target = start_pts_ + std::llround(t * frame_ticks_);
  bool rewound = false;
  if (avformat_seek_file(fmt_, stream_, INT64_MIN, target, target, 0) < 0) {
    Rewind();
    rewound = true;
  } else {
    avcodec_flush_buffers(codec_);
    draining_ = false;
    at_end_ = false;
    // The stream is no longer known to stand at its beginning, so Goto may not take its shortcut
    // there.
    at_start_ = false;
    current_index_ = -1;
  }
  for (;;) {
    bool got = false;
    for (;;) {
      const int ret = DecodeNext();
      if (ret == AVERROR_EOF) break;
      if (ret < 0) {
        *code = VEKMEDIA_ERR_DECODE;
        return false;
      }
      const int index = IndexOf(work_, current_index_);
      // After a rewind a first frame beyond t is accepted, because nothing earlier exists; a
      // stream whose first index is 2 thus answers 2 for frame 0.
      if (!got && index > t && !rewound) break;  // the seek landed past the frame: start over
      TakeWork();
      current_index_ = index;
      got = true;
      if (index >= t) return true;
    }
    // The stream ended before t: its last frame stands in and the count is corrected.
    if (got) {
      end_frames_ = current_index_ + 1;
      return true;
    }
    // A rewind happens once at most. If even the pass from the start gives no frame, the request
    // fails instead of looping.
    if (rewound) {
      *code = VEKMEDIA_ERR_DECODE;
      return false;
    }
    Rewind();
    rewound = true;
  }
}

bool MediaDecoder::Goto(int t, int* code) {
  // Asking again for the same frame, for example in another size, decodes nothing.
  if (current_index_ >= 0 && t == current_index_) return true;
  // Nothing decoded since the start of the stream: no seek is needed to get near the beginning.
  if (current_index_ < 0 && at_start_ && t <= kForwardLimit) return DecodeForwardTo(t, code);
  // From frame 100, frame 132 is reached by decoding forward, while 133 or 99 leads to a seek.
  if (current_index_ >= 0 && t > current_index_ && t - current_index_ <= kForwardLimit) {
    // The decoder has nothing more to give, so the current frame is the last one.
    if (at_end_) {
      end_frames_ = current_index_ + 1;
      return true;
    }
    return DecodeForwardTo(t, code);
  }
  return SeekTo(t, code);
}

int MediaDecoder::Fetch(int w, int h, int code, int seek, int index, uint8_t* dst, const Scaler::Window* window) {
  if (!still_) {
    // At least 1, so that the remainder below does not divide by zero.
    const int frames = end_frames_ > 0 ? end_frames_ : 1;
    int64_t t;
    if (seek != 0) {
      t = index >= frames ? frames - 1 : index;
    } else {
      // With frame 4 current, index 0 asks for 5, and index 2 passes over 5 and 6 and asks for 7.
      // The sum is formed in 64 bits because index may be as large as an int allows.
      t = static_cast<int64_t>(current_index_) + 1 + index;
      // Of 10 frames with frame 9 current, the next is 10 % 10 = 0 when looping, and 9 again
      // otherwise.
      if (t >= frames) t = loop_ ? t % frames : frames - 1;
    }
    int ret = VEKMEDIA_OK;
    if (!Goto(static_cast<int>(t), &ret)) {
      Log(3, "decoding frame %d of %s failed", static_cast<int>(t), path_.c_str());
      return ret != VEKMEDIA_OK ? ret : VEKMEDIA_ERR_DECODE;
    }
    // Compared after Goto, which may have lowered end_frames_.
    finished_ = current_index_ >= end_frames_ - 1;
  } else {
    finished_ = true;
  }
  // The frame calls ask for full-range output whatever the range of the source.
  const int ret = scaler_.Scale(current_, w, h, PixelFormatOfCode(code), true, dst, window);
  if (ret == VEKMEDIA_OK && HasLogCallback()) {
    Log(0, "GetDecoderFrame seek %d index %d -> frame %d, %dx%d code %d", seek, index, still_ ? 0 : current_index_, w,
        h, code);
  }
  return ret;
}

// Answers false both at the end and on an error; the code tells them apart, VEKMEDIA_OK meaning
// the end. The frame remains the decoder's and holds until the next read. Looping has no effect
// here.
bool MediaDecoder::ReadSequential(const AVFrame** frame, int* code) {
  const int ret = Advance();
  if (ret == 0) {
    *frame = current_;
    return true;
  }
  *code = ret == AVERROR_EOF ? VEKMEDIA_OK : VEKMEDIA_ERR_DECODE;
  return false;
}

}  // namespace vekmedia

// ---- the decoder calls ----

using vekmedia::MediaDecoder;

int InitDecoder(const char* path, void** handle, int hw, int reserved) {
  if (handle == nullptr) return VEKMEDIA_ERR_INVALID_ARG;
  *handle = nullptr;
  if (path == nullptr || *path == '\0') return VEKMEDIA_ERR_INVALID_ARG;
  try {
    auto* decoder = new MediaDecoder;
    const int ret = decoder->Open(path, hw != 0);
    if (ret != VEKMEDIA_OK) {
      // The destructor releases whatever Open had acquired before the step that failed.
      delete decoder;
      return ret;
    }
    *handle = decoder;
    return VEKMEDIA_OK;
  } catch (const std::bad_alloc&) {
    return VEKMEDIA_ERR_NO_MEMORY;
  }
}

int UnInitDecoder(void* handle) {
  // Deleting null does nothing, so a null handle also answers 0.
  delete static_cast<MediaDecoder*>(handle);
  return VEKMEDIA_OK;
}

int GetFrameRawInfo(void* handle, int* width, int* height, int* rotation, int* frames, float* duration_ms) {
  if (handle == nullptr) return VEKMEDIA_ERR_INVALID_ARG;
  const auto* decoder = static_cast<const MediaDecoder*>(handle);
  // Each output may be null when the caller does not want that value.
  if (width != nullptr) *width = decoder->width();
  if (height != nullptr) *height = decoder->height();
  if (rotation != nullptr) *rotation = decoder->rotation();
  if (frames != nullptr) *frames = decoder->frames();
  if (duration_ms != nullptr) *duration_ms = decoder->duration_ms();
  return VEKMEDIA_OK;
}

int GetDecoderFrame(void* handle, int width, int height, int code, int seek, int index, unsigned char* dst) {
  if (handle == nullptr || dst == nullptr || index < 0 || (seek != 0 && seek != 1)) return VEKMEDIA_ERR_INVALID_ARG;
  // Checked before Fetch, so a refused request leaves the position in the stream as it was.
  const int check = vekmedia::CheckFrameRequest(width, height, code);
  if (check != VEKMEDIA_OK) {
    vekmedia::Log(3, "GetDecoderFrame refuses %dx%d in format code %d", width, height, code);
    return check;
  }
  try {
    return static_cast<MediaDecoder*>(handle)->Fetch(width, height, code, seek, index, dst);
  } catch (const std::bad_alloc&) {
    return VEKMEDIA_ERR_NO_MEMORY;
  }
}

int GetDecoderFrameWindow(void* handle, int width, int height, int code, int seek, int index, int x, int y, int w,
                          int h, unsigned char* dst) {
  if (handle == nullptr || dst == nullptr || index < 0 || (seek != 0 && seek != 1)) return VEKMEDIA_ERR_INVALID_ARG;
  int check = vekmedia::CheckFrameRequest(width, height, code);
  // Both the whole picture and the window must pass, so the size limit holds for the whole picture
  // even though dst receives only the window.
  if (check == VEKMEDIA_OK) check = vekmedia::CheckFrameRequest(w, h, code);
  const bool semi = code == VEKMEDIA_FMT_NV12 || code == VEKMEDIA_FMT_NV21;
  // Compares x with width - w because x + w could overflow for a large x. Both sizes are known to
  // be positive here, so the difference cannot.
  if (check == VEKMEDIA_OK && (x < 0 || y < 0 || x > width - w || y > height - h || (semi && (x % 2 != 0 || y % 2 != 0))))
    check = VEKMEDIA_ERR_INVALID_ARG;
  if (check != VEKMEDIA_OK) {
    vekmedia::Log(3, "GetDecoderFrameWindow refuses [%d,%d,%d,%d] of %dx%d in format code %d", x, y, w, h, width,
                  height, code);
    return check;
  }
  const vekmedia::Scaler::Window window{x, y, w, h};
  try {
    return static_cast<MediaDecoder*>(handle)->Fetch(width, height, code, seek, index, dst, &window);
  } catch (const std::bad_alloc&) {
    return VEKMEDIA_ERR_NO_MEMORY;
  }
}

int IsDecodeImg(void* handle) { return handle != nullptr && static_cast<MediaDecoder*>(handle)->still() ? 1 : 0; }

int IsHwaccel(void* handle) { return handle != nullptr && static_cast<MediaDecoder*>(handle)->hwaccel() ? 1 : 0; }

bool IsMediaDecodeFinished(void* handle) {
  // Fetch sets this flag; for a still it holds from the first fetch on.
  return handle != nullptr && static_cast<MediaDecoder*>(handle)->finished();
}

int EnableLoopMode(void* handle, bool enable) {
  // A null handle is ignored and still answers 0.
  if (handle != nullptr) static_cast<MediaDecoder*>(handle)->set_loop(enable);
  return VEKMEDIA_OK;
}
