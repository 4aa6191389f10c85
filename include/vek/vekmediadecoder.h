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

// ---- factories ----
// Each picks the decoder, runs its first Init and, on success, stores it in out (releasing what
// out held) and answers 0; on failure out is left as it was and a half-made decoder has had its
// Uninit. Extensions are the text after the last '.', lower-cased, compared exactly; a missing file
// answers 26 before the extension is looked at.

// "bin": raw RGB; "jpg", "jpeg", "png", "bmp", "mp4", "mov": the file decoder; else 3.
VEK_API VEKErrorCode_ VEKMediaDecoderCreate(const std::string& path, bool enable_hwaccel,
                                            std::shared_ptr<VEKMediaDecoderInterface>& out);
// A raw RGB decoder over a copy of rgb; fmt must be RGB (else 3).
VEK_API VEKErrorCode_ VEKMediaDecoderCreate(const unsigned char* rgb, int width, int height, _VEKImgFmt fmt,
                                            bool flag, std::shared_ptr<VEKMediaDecoderInterface>& out);
// The asynchronous decoder, for "mp4" and "mov" only (else 3).
VEK_API VEKErrorCode_ VEKAsyncMediaDecoderCreate(const std::string& path, bool enable_hwaccel,
                                                 std::shared_ptr<VEKMediaDecoderInterface>& out);
// The picture-sequence decoder with its four settings; any existing file (an unreadable one fails
// in Init).
VEK_API VEKErrorCode_ VEKMediaDecoderCreateVideoToPic(const std::string& path, bool enable_hwaccel, int frame_rate,
                                                      bool loading_blur, int max_pixels, int max_duration_ms,
                                                      std::shared_ptr<VEKMediaDecoderInterface>& out);

}  // namespace vek
