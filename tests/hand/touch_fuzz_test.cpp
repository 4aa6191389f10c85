// The touch-point fuzz target and its seeds, built and run here on the seeds and a few hostile
// streams, so that both keep compiling and stay clean under the sanitizers between fuzzing runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The hand test program holds other targets' entry points; this one gets its own name here.
#define LLVMFuzzerTestOneInput HandTouchFuzzTestOneInput
#include "fuzz/hand_touch_fuzz.cpp"
#include "fuzz/hand_touch_seeds.cpp"

namespace {

TEST(HandTouchFuzz, SeedsAndHostileStreamsRunClean) {
  std::vector<std::string> inputs = vekfuzz::HandTouchSeeds();
  ASSERT_GE(inputs.size(), 5u);
  // Every bit pattern of the floats: all ones (NaN), the sign bit alone (-0), the largest values.
  for (unsigned char fill : {0xffu, 0x80u, 0x7fu, 0x00u}) {
    for (unsigned char op = 0; op < 5; ++op) {
      std::string stream;
      for (int i = 0; i < 40; ++i) {
        stream.push_back(static_cast<char>((op + i) % 5));
        stream.append(8, static_cast<char>(fill));
      }
      inputs.push_back(stream);
    }
  }
  inputs.push_back(std::string(9 * 5000, '\x01'));  // past the record limit
  for (const std::string& input : inputs) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
