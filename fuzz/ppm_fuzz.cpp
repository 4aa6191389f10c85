// vekcli's PPM reader: the header's size against the file before anything is allocated.
#include "fuzz/fuzz_support.h"
#include "tools/vekcli/vekcli.h"

namespace {

// "2x1" holds exactly the 2 * 1 * 3 = 6 bytes it needs, while "huge_claim" announces 16384 * 16384
// * 3 = 805306368 bytes and brings 3.
void Seeds(const vekfuzz::SeedWriter& write) {
  write("2x1", vekfuzz::ToBytes("P6\n2 1\n255\nabcdef"));
  write("spaces", vekfuzz::ToBytes("P6 1 1 255 xyz"));
  write("huge_claim", vekfuzz::ToBytes("P6\n16384 16384\n255\nabc"));
  write("not_255", vekfuzz::ToBytes("P6\n1 1\n65535\nabcdef"));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  // A successful read must give w * h * 3 bytes and no more than the file held; for "2x1" that is
  // 6 bytes out of 17.
  if (vekcli::ReadPPM(vekfuzz::ScratchFile(data, size, ".ppm"), rgb, w, h) &&
      (rgb.size() != static_cast<size_t>(w) * h * 3 || rgb.size() > size)) {
    __builtin_trap();
  }
  return 0;
}
