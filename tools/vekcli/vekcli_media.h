// The decoder of a file the demos read with --input: raw RGB for ".bin", FFmpeg for everything
// else (videos and stills).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "vek/vekfunc.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vek/vekmediadecoder_rawrgb.h"

namespace vekcli {

// Null when the file does not open.
inline std::unique_ptr<vek::VEKMediaDecoderInterface> OpenMedia(const std::string& path, bool enable_hwaccel) {
  std::string ext = vek::FileExtName(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::unique_ptr<vek::VEKMediaDecoderInterface> decoder;
  if (ext == "bin") {
    decoder = std::make_unique<vek::VEKMediaDecoderRawRGB>();
  } else {
    decoder = std::make_unique<vek::VEKMediaDecoderFFMpeg>();
  }
  if (decoder->Init(path, enable_hwaccel) != VEK_OK) {
    decoder->Uninit();
    return nullptr;
  }
  return decoder;
}

// The frames of a demo's --input: sets w and h to the frame size rounded down to even and prints
// what opened; null, with a line, when the file does not open.
inline std::unique_ptr<vek::VEKMediaDecoderInterface> OpenInputFrames(const std::string& path, int& w, int& h) {
  std::unique_ptr<vek::VEKMediaDecoderInterface> decoder = OpenMedia(path, false);
  if (decoder == nullptr) {
    std::printf("   %s does not open\n", path.c_str());
    return nullptr;
  }
  int frames = 0, rotation = 0;
  float duration = 0;
  decoder->GetFrameInfo(&w, &h, &frames, &rotation, &duration);
  w &= ~1;
  h &= ~1;
  std::printf("   input %s (%dx%d, %d frames)\n", path.c_str(), w, h, frames);
  return decoder;
}

}  // namespace vekcli
