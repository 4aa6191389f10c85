// The seeds of detection_config_fuzz (detection_config_seeds.cpp), through the support library.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace vekfuzz {
std::vector<std::string> DetectionConfigSeeds();
}

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  const std::vector<std::string> seeds = vekfuzz::DetectionConfigSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) write("seed_" + std::to_string(i), vekfuzz::ToBytes(seeds[i]));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace
