// The decoder of a file the demos read with --input: raw RGB for ".bin", FFmpeg for everything
// else (videos and stills).
#pragma once

#include <algorithm>
#include <cctype>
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

}  // namespace vekcli
