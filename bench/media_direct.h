// The media benchmarks' peer: a video read, decoded and scaled with libavformat, libavcodec and
// libswscale themselves, one decoder thread, into the full-range NV12 the media library hands out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vekbench {

class DirectDecoder {
 public:
  explicit DirectDecoder(const std::string& path) {
    avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt_, nullptr);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    codec_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(codec_, fmt_->streams[stream_]->codecpar);
    codec_->thread_count = 1;
    avcodec_open2(codec_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~DirectDecoder() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&fmt_);
  }
  DirectDecoder(const DirectDecoder&) = delete;
  DirectDecoder& operator=(const DirectDecoder&) = delete;
  // The next frame, looping at the end (frames the decoder still holds there are dropped).
  const AVFrame* Next() {
    for (;;) {
      if (avcodec_receive_frame(codec_, frame_) == 0) return frame_;
      if (av_read_frame(fmt_, packet_) < 0) {
        av_seek_frame(fmt_, stream_, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec_);
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
    }
  }
  // The next frame, or null once every frame of the stream has been handed out. Not mixed with
  // Next on one decoder.
  const AVFrame* NextOnce() {
    for (;;) {
      if (avcodec_receive_frame(codec_, frame_) == 0) return frame_;
      if (draining_) return nullptr;
      if (av_read_frame(fmt_, packet_) < 0) {
        avcodec_send_packet(codec_, nullptr);  // hands out the frames still held
        draining_ = true;
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
    }
  }
  // Full-range NV12 of w x h (the library's NV12), packed, into dst.
  void Scale(const AVFrame* f, int w, int h, uint8_t* dst) {
    if (sws_ == nullptr) {
      sws_ = sws_alloc_context();
      av_opt_set_int(sws_, "srcw", f->width, 0);
      av_opt_set_int(sws_, "srch", f->height, 0);
      av_opt_set_int(sws_, "src_format", f->format, 0);
      av_opt_set_int(sws_, "src_range", 0, 0);
      av_opt_set_int(sws_, "dstw", w, 0);
      av_opt_set_int(sws_, "dsth", h, 0);
      av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_NV12, 0);
      av_opt_set_int(sws_, "dst_range", 1, 0);
      av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
      if (sws_init_context(sws_, nullptr, nullptr) < 0) std::abort();
    }
    uint8_t* planes[4] = {dst, dst + static_cast<size_t>(w) * h, nullptr, nullptr};
    int strides[4] = {w, w, 0, 0};
    sws_scale(sws_, f->data, f->linesize, 0, f->height, planes, strides);
  }

 private:
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = 0;
  bool draining_ = false;
};


}  // namespace vekbench
