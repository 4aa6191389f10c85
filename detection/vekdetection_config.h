// Reading of the whitespace-separated configuration files of the detection features ("ssd.config"
// of both detectors, "bodyskeleton.config"). A model directory is outside input: every token must
// read whole as its type, and every count is bounded before it sizes anything.
#pragma once

#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "framework/vekfeature_common.h"

namespace vek {

struct VEKSSDDecoder;

// Bounds of the configuration files.
constexpr int kConfigMaxInputSide = 4096;        // W_in and H_in
constexpr int kConfigMaxNames = 64;              // blob names per list
constexpr int kConfigMaxAspectEntries = 64;
constexpr int kConfigMaxAspectFloats = 16;       // per aspect entry
constexpr int kConfigMinAspectEntries = 9;       // three anchors of three layers, two floats each
constexpr int kConfigMaxTopK = 100000;
constexpr int kConfigMaxKeyPointNames = 1024;

class ConfigTokenReader {
 public:
  explicit ConfigTokenReader(std::istream& in) : in_(in) {}

  bool Word(std::string* out);
  // A decimal integer within [min, max].
  bool Int(int* out, long long min, long long max);
  // A finite number.
  bool Float(float* out);
  bool Floats(float* out, int n);
  // A count within [min_count, max_count], then that many words.
  bool Names(std::vector<std::string>* out, int min_count, int max_count);

 private:
  std::istream& in_;
};

// Rows shared by both "ssd.config" versions. The head: the ignored word, W_in and H_in, the class
// count. The tail: variances, the three means, the two thresholds, the four filter values, top_k,
// the aspect entries and the two label words (appended to decoder.labels only when all is read).
bool ReadSsdConfigHead(ConfigTokenReader& reader, VEKSSDDecoder& decoder);
bool ReadSsdConfigTail(ConfigTokenReader& reader, VEKSSDDecoder& decoder, float means[3]);

}  // namespace vek
