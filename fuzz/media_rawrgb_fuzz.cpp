// The raw RGB decoder on outside input: the file form reads the bytes as a raw RGB file, the
// buffer form takes them as pixels of a size the first bytes name; both are then fetched at sizes
// and formats the input picks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vek/vekmediadecoder_rawrgb.h"

namespace {

// The file the file form reads, one per fuzzing process.
const std::string& InputPath() {
  static const std::string path = "/tmp/vek_fuzz_rawrgb_" + std::to_string(::getpid()) + ".bin";
  return path;
}

int Small(uint8_t byte, int low) { return low + byte % 64; }

void Fetch(vek::VEKMediaDecoderRawRGB& decoder, const uint8_t* pick) {
  const _VEKImgFmt formats[] = {VEKIMGFMT_RGB, VEKIMGFMT_NV12, VEKIMGFMT_BGR};
  for (int i = 0; i < 2; ++i) {
    vek::VEKMediaFrame out;
    const int w = Small(pick[2 * i], -2), h = Small(pick[2 * i + 1], -2);
    if (decoder.GetNextFrame(w, h, formats[pick[4 + i] % 3], out) == VEK_OK && out && !out->empty()) {
      volatile unsigned char sink = (*out)[out->size() - 1];
      (void)sink;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t* pick = data;
  data += 8;
  size -= 8;
  {
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    vek::VEKMediaDecoderRawRGB decoder;
    if (decoder.Init(InputPath(), false) == VEK_OK) Fetch(decoder, pick);
  }
  {
    // Sides that the remaining bytes may or may not cover: the decoder copies w * h * 3 bytes, so
    // only sizes the input holds are handed over, as a caller's buffer would be.
    const int w = Small(pick[6], 1), h = Small(pick[7], 1);
    if (static_cast<size_t>(w) * h * 3 <= size) {
      vek::VEKMediaDecoderRawRGB decoder;
      if (decoder.Init(data, w, h, VEKIMGFMT_RGB, false) == VEK_OK) Fetch(decoder, pick);
    }
  }
  return 0;
}
