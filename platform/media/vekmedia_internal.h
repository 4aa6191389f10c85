// Pieces shared by the sources of vek_media: settings, logging, opening files safely, frame sizes
// and scaling into a caller's buffer.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>

#include "vekmedia/vekmedia.h"

namespace vekmedia {

// ---- settings ----
int DecoderThreads();
int JpegQuality();
int HardwareTest();
// While one lives on a thread, libav's complaints there are debug lines (devices being tried).
struct HardwareProbeScope {
  HardwareProbeScope();
  ~HardwareProbeScope();
};

// ---- logging ----
// Hands a line to the registered callback (nothing happens without one).
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool HasLogCallback();

// ---- files ----
enum class MediaKind { kNone, kStill, kVideo };
// By the extension after the last '.', case-insensitive: jpg, jpeg, png, bmp are stills; mp4 and
// mov videos; anything else none.
MediaKind KindOfPath(const char* path);
// Opens path with the file protocol only and only the demuxers of its kind (stills by their
// leading bytes: JPEG, PNG, BMP), so that a file's content can never make the library read other
// files or reach the network. Answers a VEKMEDIA code; *out is set on success.
int OpenInput(const char* path, MediaKind kind, AVFormatContext** out);
// Frame count and duration of a stream as the container's index gives them; frames falls back to
// one demultiplexing pass (the caller rewinds afterwards).
int64_t CountFramesByDemuxing(AVFormatContext* fmt, int stream);
// The clockwise turn in degrees (0, 90, 180, 270) that makes the stream's pictures upright, from
// its display matrix, rounded to the nearest quarter turn.
int StreamRotation(const AVStream* stream);

// A file written beside its final path and moved there only once complete, so that a failure
// never leaves a partial file at the path (an older file there stays until the move).
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // removes the unfinished file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool Write(const void* data, size_t bytes);
  // Closes and moves the file to its path; false (and nothing at the path) when that fails.
  bool Commit();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

// ---- frames ----
// Bytes of a w x h frame in format code, or -1 for an unknown code. Semi-planar: w*h*3/2.
int64_t FrameBytes(int w, int h, int code);
// The checks every frame call makes before it writes: a known code (else 3), positive sizes, even
// ones for the semi-planar codes, and a byte count within int (else 2).
int CheckFrameRequest(int w, int h, int code);
AVPixelFormat PixelFormatOfCode(int code);

// Bilinear scaling of decoded frames into packed caller buffers of exactly the frame's bytes.
// YUV outputs are full range BT.601 (the range the vek image functions read).
class Scaler {
 public:
  Scaler() = default;
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;
  // Answers a VEKMEDIA code. dst receives FrameBytes(w, h, code) bytes.
  // A window of the scaled picture (x, y, w, h; even x and y for the semi-planar formats).
  struct Window {
    int x, y, w, h;
  };
  // Scales src to w x h into dst; with a window, dst receives only that window's rows, packed.
  int Scale(const AVFrame* src, int w, int h, AVPixelFormat dst_format, bool full_range, uint8_t* dst,
            const Window* window = nullptr);

 private:
  struct Key {
    int src_w, src_h, src_format, src_range, space, dst_w, dst_h, dst_format, dst_range;
    bool operator==(const Key& o) const {
      return src_w == o.src_w && src_h == o.src_h && src_format == o.src_format && src_range == o.src_range &&
             space == o.space && dst_w == o.dst_w && dst_h == o.dst_h && dst_format == o.dst_format &&
             dst_range == o.dst_range;
    }
  };
  static SwsContext* Create(const Key& key);

  Key key_{};
  SwsContext* context_ = nullptr;
  AVFrame* staging_ = nullptr;  // aligned target; swscale may write whole vectors past a row's end
  AVFrame* part_ = nullptr;     // a window of an unscaled source: its planes point into the source's
};

}  // namespace vekmedia
