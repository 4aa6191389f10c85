// Raw RGB files: the 40-byte header's size against the file and the image cap.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_file.h"

namespace {

// Builds a zeroed 40-byte header with the width at byte 4 and the height at byte 8, in the
// machine's byte order, followed by the given number of filler bytes. The sizes are not checked
// against each other, so seeds can disagree with their header.
vekfuzz::Bytes RawFile(int32_t w, int32_t h, size_t pixels) {
  vekfuzz::Bytes bytes(40 + pixels, 0x5a);
  std::memset(bytes.data(), 0, 40);
  std::memcpy(bytes.data() + 4, &w, 4);
  std::memcpy(bytes.data() + 8, &h, 4);
  return bytes;
}

void Seeds(const vekfuzz::SeedWriter& write) {
  write("2x2", RawFile(2, 2, 12));
  // 3 * 3 * 3 = 27 bytes are claimed and 20 are present.
  write("short", RawFile(3, 3, 20));
  write("huge_claim", RawFile(0x7fffffff, 0x7fffffff, 3));
  // 48 is what 4x4 needs, so only the sign of the width is wrong.
  write("negative", RawFile(-4, 4, 48));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool capped = (vek::SetMaxImageBytes(size_t(16) << 20), true);
  (void)capped;
  std::vector<unsigned char> pixels;
  int w = 0, h = 0;
  // Only an accepted file is checked: its pixels must match the reported size exactly, 12 bytes
  // for 2x2.
  if (vek::ParseRawRGBFile(vekfuzz::ScratchFile(data, size, ".rgb"), pixels, w, h) &&
      pixels.size() != static_cast<size_t>(w) * h * 3) {
    __builtin_trap();
  }
  return 0;
}
