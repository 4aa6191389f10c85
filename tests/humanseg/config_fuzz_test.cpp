// The segmenter's configuration fuzz target and its seeds, built and run here on the seeds and a
// few hostile files, so that both keep compiling and stay clean under the sanitizers between
// fuzzing runs.
#include <gtest/gtest.h>

#include "vekcore/vekcore_devinfo.h"

#include "fuzz/humanseg_config_fuzz.cpp"
#include "fuzz/humanseg_config_seeds.cpp"

namespace {

TEST(HumanSegConfigFuzz, SeedsAndHostileFilesRunClean) {
  std::vector<std::string> inputs = vekfuzz::HumanSegConfigSeeds();
  ASSERT_GE(inputs.size(), 10u);
  for (char mode = 0; mode < 8; ++mode) {
    const std::string m(1, mode);
    inputs.push_back(m);
    inputs.push_back(m + "[1, 2, 3]");
    inputs.push_back(m + "{\"width\": 1e300, \"height\": -1e300}");
    inputs.push_back(m + "{\"width\": 2147483647, \"height\": 2147483647}");
    inputs.push_back(m + "{\"width\": 65536, \"height\": 65536, \"name\": \"humanseg\"}");
    inputs.push_back(m + "{\"width\": 64, \"height\": 36, \"name\": \"humanseg\", \"gpu_model_runningmode\": \"3\"}");
    inputs.push_back(m + "{\"width\": 64, \"height\": 36, \"name\": \"../humanseg\", \"hv_model\": \"..\"}");
    inputs.push_back(m + "{\"width\": 64, \"height\": 36, \"name\": \"humanseg\", \"output_name\": [\"" +
                     std::string(100, 'x') + "\"]}");
    inputs.push_back(m + std::string(3000, '[') + std::string(3000, ']'));
  }
  for (const std::string& input : inputs) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
  vek::SetEmulateGpuModes(false);
  vek::SetDeviceAnswers(nullptr);
}

}  // namespace
