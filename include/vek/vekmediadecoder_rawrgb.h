// A still picture that is already raw RGB: a raw RGB file (.bin) or a buffer in memory. It is
// handed out at any size in RGB or NV12, filled to the requested aspect by a centred crop, and each
// converted result is kept, so a repeated request costs a look-up; frames handed out stay valid and
// unchanged while the decoder lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vek/vekmediadecoder.h"
#include "vek/veksystematic.h"

namespace vek {

class VEK_API VEKMediaDecoderRawRGB : public VEKMediaDecoderInterface {
 public:
  VEKMediaDecoderRawRGB() = default;
  ~VEKMediaDecoderRawRGB() override = default;
  VEKMediaDecoderRawRGB(const VEKMediaDecoderRawRGB&) = delete;
  VEKMediaDecoderRawRGB& operator=(const VEKMediaDecoderRawRGB&) = delete;

  // 18 when the file does not parse; the hardware flag is ignored.
  VEKErrorCode_ Init(const std::string& path, bool enable_hwaccel) override;
  // fmt must be RGB (else 3); 2 for a null buffer, a side that is not positive or bytes beyond an int.
  VEKErrorCode_ Init(const unsigned char* rgb, int width, int height, _VEKImgFmt fmt, bool flag) override;
  VEKErrorCode_ Uninit() override;
  // RGB or NV12 (else 3); 2 for a size that is not positive or too large; 5 before a picture is held.
  VEKErrorCode_ GetNextFrame(int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  VEKErrorCode_ GetNextFrameWithDuration(int width, int height, _VEKImgFmt fmt, float duration_ms,
                                         VEKMediaFrame& out) override;
  VEKErrorCode_ GetNextDurFrame(int width, int height, _VEKImgFmt fmt, int step, VEKMediaFrame& out) override;
  // GetNextFrame; the position is ignored.
  VEKErrorCode_ GetFrameAt(float position, int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  // The picture's size, then 0 frames, rotation 0 and duration 0.
  VEKErrorCode_ GetFrameInfo(int* width, int* height, int* frames, int* rotation, float* duration_ms) override;
  VEKErrorCode_ GetMediaType(int* type) override;

 private:
  VEKErrorCode_ Convert(int w, int h, _VEKImgFmt fmt, std::vector<unsigned char>& result);

  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
  std::map<int, std::map<uint64_t, VEKMediaFrame>> converted;
  VEKBusinessMemPool pool;
};

}  // namespace vek
