// The seeds of a target whose writer answers them as a list of texts (vekfuzz::VEK_FUZZ_SEED_LIST,
// from its *_seeds.cpp built without its main), through the support library.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace vekfuzz {
std::vector<std::string> VEK_FUZZ_SEED_LIST();
}

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  const std::vector<std::string> seeds = vekfuzz::VEK_FUZZ_SEED_LIST();
  for (size_t i = 0; i < seeds.size(); ++i) write("seed_" + std::to_string(i), vekfuzz::ToBytes(seeds[i]));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace
