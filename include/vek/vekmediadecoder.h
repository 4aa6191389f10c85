// The interface every decoder of images and videos sits behind, the media types, and the
// process-wide hardware-decoding mode. Callers hold a decoder through a shared pointer; a frame
// handed out through `out` belongs to the decoder and is reused by its next call, so a caller
// copies the bytes before the next call on the same decoder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vek/vekimgdef.h"

namespace vek {

// What GetMediaType answers.
enum VEKMediaType_ : int {
  VEK_MEDIA_TYPE_VIDEO = 1,
  VEK_MEDIA_TYPE_IMAGE = 2,
  VEK_MEDIA_TYPE_RAW_RGB = 4,
  VEK_MEDIA_TYPE_PICTURE_SEQUENCE = 5,
};

// A decoded frame as the decoders hand it out.
using VEKMediaFrame = std::shared_ptr<std::vector<unsigned char>>;

class VEK_API VEKMediaDecoderInterface {
 public:
  virtual ~VEKMediaDecoderInterface();

  // Opens a file.
  virtual VEKErrorCode_ Init(const std::string& path, bool enable_hwaccel) = 0;
  // Takes a picture from memory.
  virtual VEKErrorCode_ Init(const unsigned char* rgb, int width, int height, _VEKImgFmt fmt, bool flag) = 0;
  virtual VEKErrorCode_ Uninit() = 0;
  virtual VEKErrorCode_ GetNextFrame(int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) = 0;
  // The frame at a play time in ms (some decoders take it as the time since the previous frame).
  virtual VEKErrorCode_ GetNextFrameWithDuration(int width, int height, _VEKImgFmt fmt, float duration_ms,
                                                 VEKMediaFrame& out) = 0;
  virtual VEKErrorCode_ GetNextDurFrame(int width, int height, _VEKImgFmt fmt, int step, VEKMediaFrame& out) = 0;
  // position 0..1 of the whole duration.
  virtual VEKErrorCode_ GetFrameAt(float position, int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) = 0;
  virtual VEKErrorCode_ GetFrameInfo(int* width, int* height, int* frames, int* rotation, float* duration_ms) = 0;
  // VEKMediaType_.
  virtual VEKErrorCode_ GetMediaType(int* type) = 0;
  // Both answer 3 (not supported) unless a decoder has them.
  virtual VEKErrorCode_ EnableLoopMode(bool enable);
  virtual VEKErrorCode_ IsDecodeFinished(bool* finished);
};

// Hardware decoding for decoders initialised afterwards: -1 automatic (the value at load), 0 never,
// 1 always.
VEK_API void SetHWDecodeMode(int mode);
VEK_API int GetHWDecodeMode();

}  // namespace vek
