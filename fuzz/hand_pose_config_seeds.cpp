// Seed corpus of hand_pose_config_fuzz: the configuration files of the hand test models, each
// behind the byte that picks its reader, and a few near misses.
// (fuzz/list_seedwriter.cpp hands them to the target; a test runs each through it.)
#include <string>
#include <vector>

#include "support/handfixtures.h"

namespace vekfuzz {

std::vector<std::string> HandPoseConfigSeeds() {
  const std::string detector(1, '\0'), skeleton(1, '\1'), skeleton_v2(1, '\2'), mode(1, '\3');
  std::vector<std::string> seeds;
  seeds.push_back(detector + vek::test::HandDetectModel().config);
  seeds.push_back(detector + "1.7\n");
  seeds.push_back(detector + "-0.2 0.5\n");
  vek::test::HandSkeletonModel heat;  // 21 channels, as the stand-in engines answer
  heat.points = 21;
  heat.dim = false;
  heat.input_w = 48;
  heat.input_h = 32;
  seeds.push_back(skeleton + heat.DefaultConfig());
  seeds.push_back(skeleton + "heatmap 96 96 4\n");
  seeds.push_back(skeleton + "heatmap 0 96 21\n");
  vek::test::HandSkeletonV2Model pairs;
  pairs.model_name = "m";
  pairs.input_w = 40;
  pairs.input_h = 24;
  seeds.push_back(skeleton_v2 + pairs.DefaultJson());
  pairs.model_name = "../m";
  seeds.push_back(skeleton_v2 + pairs.DefaultJson());
  seeds.push_back(skeleton_v2 + R"({"model_name": "m", "nn_input_width": "40", "nn_output_width": 24})");
  for (int detect : {1, 2}) {
    for (int keys : {1, 2}) {
      vek::test::HandPoseModel pose;
      pose.hand_detect = detect;
      pose.hand_skeleton = keys;
      seeds.push_back(mode + pose.DefaultModeJson());
    }
  }
  seeds.push_back(mode + R"({"version": 1, "hand_detect": 2.5})");
  return seeds;
}

}  // namespace vekfuzz
