// The file decoder: image files (jpg, jpeg, png, bmp) and video files (mp4, mov) through
// vek_media, handed out at any size in RGB, BGR, NV21 or NV12, filled to the requested aspect by a
// centred crop and turned upright by the stream's rotation. Whether hardware decoding is used is
// decided per file from the process-wide mode and, in automatic mode, an out-of-process check whose
// answers are kept per path for the life of the process.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vek/vekmediadecoder.h"
#include "vek/veksystematic.h"

namespace vek {

class VEK_API VEKMediaDecoderFFMpeg : public VEKMediaDecoderInterface {
 public:
  VEKMediaDecoderFFMpeg();
  ~VEKMediaDecoderFFMpeg() override;
  VEKMediaDecoderFFMpeg(const VEKMediaDecoderFFMpeg&) = delete;
  VEKMediaDecoderFFMpeg& operator=(const VEKMediaDecoderFFMpeg&) = delete;

  // 3 when the file does not open or its picture is not usable (a side of 0 or an aspect beyond
  // 100:1), 18 when its facts cannot be read. After a failure the file may stay open until Uninit.
  VEKErrorCode_ Init(const std::string& path, bool enable_hwaccel) override;
  // 3: the file decoder reads files only.
  VEKErrorCode_ Init(const unsigned char* rgb, int width, int height, _VEKImgFmt fmt, bool flag) override;
  VEKErrorCode_ Uninit() override;
  // Fetches answer 3 for a format other than RGB, BGR, NV21, NV12, for odd sizes in NV21 / NV12 and
  // when decoding fails; 2 for a size that is not positive or whose bytes exceed an int; 1 when the
  // frame buffer cannot be had.
  VEKErrorCode_ GetNextFrame(int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  // Frame int(frames * t / duration) modulo frames.
  VEKErrorCode_ GetNextFrameWithDuration(int width, int height, _VEKImgFmt fmt, float duration_ms,
                                         VEKMediaFrame& out) override;
  // Passes over step - 1 frames, then hands out the next.
  VEKErrorCode_ GetNextDurFrame(int width, int height, _VEKImgFmt fmt, int step, VEKMediaFrame& out) override;
  // Frame int(frames * position), stretched to the size (never cropped).
  VEKErrorCode_ GetFrameAt(float position, int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  // Size in display orientation.
  VEKErrorCode_ GetFrameInfo(int* width, int* height, int* frames, int* rotation, float* duration_ms) override;
  VEKErrorCode_ GetMediaType(int* type) override;
  VEKErrorCode_ EnableLoopMode(bool enable) override;
  VEKErrorCode_ IsDecodeFinished(bool* finished) override;

 private:
  int ChooseHardware(bool enable_hwaccel);
  // The out-of-process check of hardware decoding for path, cached per path.
  static bool PreCheck(const std::string& path);
  VEKErrorCode_ FetchFrame(int w, int h, _VEKImgFmt fmt, int index, bool crop_allowed, int seek, VEKMediaFrame& out);
  VEKErrorCode_ Buffer(size_t bytes, VEKMediaFrame& out);
  void RotateInPlace(unsigned char* data, int w, int h, bool semi_planar);
  bool IsStill();

  void* _handle = nullptr;
  std::string path;
  std::map<size_t, VEKMediaFrame> buffers;
  int width = 0;
  int height = 0;
  int rotation = 0;
  int frames = 0;
  float duration_ms = 0;
  VEKBusinessMemPool pool;
};

}  // namespace vek
