// Seed corpus of gesture_config_fuzz: the gesture classifier's "cnn.config" of the test models and
// a few near misses behind byte 0, the recogniser's "mode.config" values behind byte 1.
// (fuzz/list_seedwriter.cpp hands them to the target; a test runs each through it.)
#include <string>
#include <vector>

#include "support/handfixtures.h"

namespace vekfuzz {

std::vector<std::string> GestureConfigSeeds() {
  const std::string classifier(1, '\0'), mode(1, '\1');
  std::vector<std::string> seeds;
  vek::test::GestureClassifyModel model;
  seeds.push_back(classifier + model.DefaultConfig());
  model.labels = {std::string(63, 'a'), "point"};
  seeds.push_back(classifier + model.DefaultConfig());
  model.labels = {std::string(64, 'b')};
  seeds.push_back(classifier + model.DefaultConfig());
  model.labels.clear();
  seeds.push_back(classifier + model.DefaultConfig());
  seeds.push_back(classifier + "gesture_raw 224 224\n123.675 116.28 103.53 0.017\nfinger1 point palm ok fist\n");
  seeds.push_back(classifier + "gesture_raw 0 16 0 0 0 1 a\n");
  seeds.push_back(classifier + "gesture_raw 16 -16 nan inf 1e40 1 a\n");
  for (const char* value : {"0\n", "1\n", "2\n", "-7", "x", ""}) seeds.push_back(mode + value);
  return seeds;
}

}  // namespace vekfuzz
