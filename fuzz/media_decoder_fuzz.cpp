// The file decoder on outside input: the bytes become a file of the type the first byte picks
// (mp4, mov, jpg, png, bmp), which is opened and fetched from at sizes, formats and positions the
// next bytes pick. Decoding uses one thread so that a run is repeatable.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vek/vekmediadecoder_ffmpeg.h"
#include "vekmedia/vekmedia.h"

namespace {

const char* const kExtensions[] = {"mp4", "mov", "jpg", "png", "bmp"};

std::string InputPath(int type) {
  return "/tmp/vek_fuzz_decoder_" + std::to_string(::getpid()) + "." + kExtensions[type];
}

}  // namespace

// Set before the first input (the support library owns LLVMFuzzerInitialize).
const bool g_one_thread = (VEKMediaSetDecoderThreads(1), true);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t* pick = data;
  const int type = pick[0] % 5;
  const std::string path = InputPath(type);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 8, 1, size - 8, f);
  std::fclose(f);

  vek::VEKMediaDecoderFFMpeg decoder;
  if (decoder.Init(path, false) == VEK_OK) {
    const _VEKImgFmt formats[] = {VEKIMGFMT_RGB, VEKIMGFMT_BGR, VEKIMGFMT_NV12, VEKIMGFMT_NV21};
    decoder.EnableLoopMode(pick[1] & 1);
    for (int i = 0; i < 4; ++i) {
      const int w = 2 + pick[2 + i % 2] % 96, h = 2 + pick[3 + i % 2] % 96;
      const _VEKImgFmt fmt = formats[(pick[4] >> (2 * i)) & 3];
      vek::VEKMediaFrame out;
      switch ((pick[5] >> (2 * i)) & 3) {
        case 0: decoder.GetNextFrame(w, h, fmt, out); break;
        case 1: decoder.GetNextDurFrame(w, h, fmt, pick[6] % 8, out); break;
        case 2: decoder.GetFrameAt(pick[7] / 255.0f, w, h, fmt, out); break;
        default: decoder.GetNextFrameWithDuration(w, h, fmt, pick[6] * 40.0f, out); break;
      }
      bool finished = false;
      decoder.IsDecodeFinished(&finished);
    }
  }
  decoder.Uninit();
  std::remove(path.c_str());
  return 0;
}
