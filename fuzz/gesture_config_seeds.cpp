// Seed corpus of gesture_config_fuzz: the gesture classifier's "cnn.config" of the test models and
// a few near misses behind byte 0, the recogniser's "mode.config" values behind byte 1.
//   gesture_config_seeds DIR     writes DIR/seed_<n>
#include <cstdio>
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

#ifndef VEK_FUZZ_SEEDS_NO_MAIN
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> seeds = vekfuzz::GestureConfigSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed_" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) return 1;
    std::fclose(f);
  }
  return 0;
}
#endif
