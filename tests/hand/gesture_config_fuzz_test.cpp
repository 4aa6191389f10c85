// The configuration fuzz target of the gesture features, and its seeds, built and run here on the
// seeds and a few hostile files, so that both keep compiling and stay clean under the sanitizers
// between fuzzing runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The hand test program holds another target's entry point; this one gets its own name here.
#define LLVMFuzzerTestOneInput GestureConfigFuzzTestOneInput
#include "fuzz/gesture_config_fuzz.cpp"
#include "fuzz/gesture_config_seeds.cpp"

namespace {

TEST(GestureConfigFuzz, SeedsAndHostileFilesRunClean) {
  std::vector<std::string> inputs = vekfuzz::GestureConfigSeeds();
  ASSERT_GE(inputs.size(), 12u);
  for (char reader : {'\0', '\1'}) {
    inputs.push_back(std::string(1, reader));
    inputs.push_back(std::string(1, reader) + "out 1000000 1000000 0 0 0 1 a");
    inputs.push_back(std::string(1, reader) + "out 2147483647 2 0 0 0 1 a");
    inputs.push_back(std::string(1, reader) + "x 4 4 0 0 0 1 " + std::string(100000, 'z'));
    inputs.push_back(std::string(1, reader) + std::string(5000, '\n') + "9");
    inputs.push_back(std::string(1, reader) + "99999999999999999999");
  }
  for (const std::string& input : inputs) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
