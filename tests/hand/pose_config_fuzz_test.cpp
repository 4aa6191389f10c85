// The configuration fuzz target of the hand detector and the key-point features, and its seeds,
// built and run here on the seeds and a few hostile files, so that both keep compiling and stay
// clean under the sanitizers between fuzzing runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/hand_pose_config_fuzz.cpp"
#include "fuzz/hand_pose_config_seeds.cpp"

namespace {

TEST(HandPoseConfigFuzz, SeedsAndHostileFilesRunClean) {
  std::vector<std::string> inputs = vekfuzz::HandPoseConfigSeeds();
  ASSERT_GE(inputs.size(), 12u);
  for (char reader : {'\0', '\1', '\2', '\3'}) {
    inputs.push_back(std::string(1, reader));
    inputs.push_back(std::string(1, reader) + "heatmap 1000000 1000000 2147483647");
    inputs.push_back(std::string(1, reader) + "x 1e40 -1e40 nan inf 3 3 21");
    inputs.push_back(std::string(1, reader) + std::string(5000, '['));
    inputs.push_back(std::string(1, reader) + R"({"nn_input_width": 1024, "nn_output_width": 1024, "model_name": "m"})");
    inputs.push_back(std::string(1, reader) + R"({"hand_detect": 2, "hand_skeleton": 2, "version": "x"})");
  }
  for (const std::string& input : inputs) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
