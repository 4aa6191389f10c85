// The seed corpus of hand_fcn_config_fuzz (written by the target when run with VEK_FUZZ_SEEDS, as
// tools/fuzz.sh does): the configurations the hand tests use, for both versions, and variants at
// the edges of the accepted ranges.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/handfixtures.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  vek::test::HandModel v1, v2;
  v2.version = 2;
  v1.input_w = v1.input_h = 96;
  v2.input_w = v2.input_h = 96;
  const std::vector<std::string> seeds = {
      v1.DefaultConfig(),
      v2.DefaultConfig(),
      // ranges: minimum size 145, skin rate 1.5, negative channel, map flag 0, wide finder windows
      "hand_prob 96 96 0 0 0 0.00392157 -1 0 220 170 140 9 0 -7 1.5 0.4 2 0.4 -1 0.4 145 0.2\n",
      "hand_prob 96 96 0 0 0 0.00392157 0 1 1 2 3 2147483647 2147483647 2147483647 0 0 0 0 0 0 0 0\n",
      "hand_prob 96 64 1 2 3 1 -3 7.5\n",
      "hand_prob 0 96\n",
      "hand_prob\n",
  };
  for (size_t i = 0; i < seeds.size(); ++i) write("seed" + std::to_string(i), vekfuzz::ToBytes(seeds[i]));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace
