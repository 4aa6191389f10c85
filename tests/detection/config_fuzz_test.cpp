// The configuration fuzz target and its seeds, built and run here on the seeds and a few hostile
// files, so that both keep compiling and stay clean under the sanitizers between fuzzing runs.
#include <gtest/gtest.h>

#include "fuzz/detection_config_fuzz.cpp"
#include "fuzz/detection_config_seeds.cpp"

namespace {

TEST(DetectionConfigFuzz, SeedsAndHostileFilesRunClean) {
  std::vector<std::string> inputs = vekfuzz::DetectionConfigSeeds();
  ASSERT_GE(inputs.size(), 5u);
  for (char reader : {'\0', '\1', '\2', '\3', '\7', '\13'}) {
    inputs.push_back(std::string(1, reader));
    inputs.push_back(std::string(1, reader) + "x 4096 4096 1000000000 1000000000 1000000000");
    inputs.push_back(std::string(1, reader) + "x 1 1 1 64" + std::string(70, ' ') + "1e40 -1e40 nan inf");
    inputs.push_back(std::string(1, reader) + std::string(5000, '9'));
    inputs.push_back(std::string(1, reader) + "long 4096 4096 2147483647 a");
    inputs.push_back(std::string(1, reader) + "short 16 16 1024" + std::string(3000, ' ') + std::string(5000, 'x'));
  }
  for (const std::string& input : inputs) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
