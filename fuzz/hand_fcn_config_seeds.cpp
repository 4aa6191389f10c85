// Writes the seed corpus of hand_fcn_config_fuzz into the directory given: the configurations the
// hand tests use, for both versions, and variants at the edges of the accepted ranges.
//   hand_fcn_config_seeds fuzz/corpus/hand_fcn_config
#include <fstream>
#include <string>
#include <vector>

#include "support/handfixtures.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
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
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir + "/seed" + std::to_string(i), std::ios::binary | std::ios::trunc);
    out << seeds[i];
    if (!out) return 1;
  }
  return 0;
}
