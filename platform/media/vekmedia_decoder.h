// The decoder behind a vek_media handle: one file, its best video stream, a position in it and the
// frame handed out last.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>

#include "platform/media/vekmedia_internal.h"

namespace vekmedia {

class MediaDecoder {
 public:
  MediaDecoder() = default;
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  // Opens the file; hw asks for a hardware device (7 when none opens). A VEKMEDIA code.
  int Open(const char* path, bool hw);

  // GetDecoderFrame after the request has been checked.
  // With a window, only its rows reach dst (see GetDecoderFrameWindow).
  int Fetch(int w, int h, int code, int seek, int index, uint8_t* dst, const Scaler::Window* window = nullptr);
  // The next frame in presentation order, without looping; false at the end of the stream or on
  // a decoding failure (*code says which: VEKMEDIA_OK at the end).
  bool ReadSequential(const AVFrame** frame, int* code);

  bool still() const { return still_; }
  bool hwaccel() const { return hwaccel_; }
  bool finished() const { return finished_; }
  void set_loop(bool loop) { loop_ = loop; }
  int width() const { return width_; }
  int height() const { return height_; }
  int rotation() const { return rotation_; }
  int frames() const { return frames_; }
  float duration_ms() const { return duration_ms_; }
  AVFormatContext* format() const { return fmt_; }
  int stream_index() const { return stream_; }

 private:
  int OpenCodec(const AVCodec* codec);
  bool OpenHardware(const AVCodec* codec);
  // Decodes the next frame into work_: 0, AVERROR_EOF at the end, or another error.
  int DecodeNext();
  // DecodeNext, and the frame becomes the current one.
  int Advance();
  // Makes current_ the frame of index t (decoding forward or seeking). false when no frame at all
  // could be had.
  bool Goto(int t, int* code);
  bool DecodeForwardTo(int t, int* code);
  bool SeekTo(int t, int* code);
  void Rewind();
  int IndexOf(const AVFrame* frame, int previous) const;
  void TakeWork();

  std::string path_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* work_ = nullptr;      // the frame being decoded
  AVFrame* current_ = nullptr;   // the frame handed out last (or the still picture)
  AVFrame* transfer_ = nullptr;  // a hardware frame copied to memory
  AVBufferRef* device_ = nullptr;
  int hw_format_ = -1;
  Scaler scaler_;
  int stream_ = -1;

  bool still_ = false;
  bool hwaccel_ = false;
  bool loop_ = true;
  bool finished_ = false;
  bool draining_ = false;
  bool at_end_ = false;    // the decoder gave everything it had since the last seek
  bool at_start_ = true;   // the stream is read from its beginning (open, or rewound)

  int width_ = 0, height_ = 0, rotation_ = 0, frames_ = 0;
  float duration_ms_ = 0;
  int end_frames_ = 0;  // frames the stream really gave, once its end was met early
  int64_t start_pts_ = 0;
  double frame_ticks_ = 1;  // one frame in stream time-base units
  int current_index_ = -1;
};

}  // namespace vekmedia
