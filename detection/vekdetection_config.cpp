/*
 * Turns whitespace-separated text into bounded, typed values and fills the SSD decoder from them.
 * ConfigTokenReader hands out one token at a time from a borrowed stream, and the two
 * ReadSsdConfig functions chain its calls in file order. Tokens have no names, so position alone
 * gives them meaning and the call order is the file format. The first failure ends the chain with
 * false, and decoder fields read before it keep their new values.
 */
#include "detection/vekdetection_config.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "vek/vekobjectdetection.h"
#include "vekcore/vekcore_log.h"

namespace vek {

bool ConfigTokenReader::Word(std::string* out) { return static_cast<bool>(in_ >> *out); }

bool ConfigTokenReader::Int(int* out, long long min, long long max) {
  std::string token;
  if (!Word(&token)) return false;
  // Cleared because strtoll sets errno on overflow but does not reset it on success, so an old
  // ERANGE would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(token.c_str(), &end, 10);
  // The end pointer must reach the terminator, so "12.5" and "3x" are refused rather than read as
  // 12 and 3. The output is left untouched on failure.
  if (end == token.c_str() || *end != '\0' || errno == ERANGE || value < min || value > max) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ConfigTokenReader::Float(float* out) {
  std::string token;
  if (!Word(&token)) return false;
  char* end = nullptr;
  const float value = std::strtof(token.c_str(), &end);
  // strtof accepts "nan" and "inf" as complete tokens and turns an overflow into infinity; the
  // finiteness test refuses all three.
  if (end == token.c_str() || *end != '\0' || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Values before a bad token have already been written when this returns false.
bool ConfigTokenReader::Floats(float* out, int n) {
  for (int i = 0; i < n; ++i) {
    if (!Float(out + i)) return false;
  }
  return true;
}

bool ConfigTokenReader::Names(std::vector<std::string>* out, int min_count, int max_count) {
  int n = 0;
  // The count is range-checked before the resize, so a huge or negative number in the file cannot
  // drive the allocation.
  if (!Int(&n, min_count, max_count)) return false;
  out->resize(static_cast<size_t>(n));
  for (std::string& name : *out) {
    if (!Word(&name)) return false;
  }
  return true;
}

bool ReadSsdConfigHead(ConfigTokenReader& reader, VEKSSDDecoder& decoder) {
  std::string ignored;
  // The class count has no tight limit here; VEKObjectDetection later compares it with the real
  // size of the conf outputs.
  return reader.Word(&ignored) && reader.Int(&decoder.input_w, 1, kConfigMaxInputSide) &&
         reader.Int(&decoder.input_h, 1, kConfigMaxInputSide) && reader.Int(&decoder.class_count, 1, INT_MAX);
}

bool ReadSsdConfigTail(ConfigTokenReader& reader, VEKSSDDecoder& decoder, float means[3]) {
  float filter[4];  // file order: min_area_ratio, min_score, max_area_ratio, high_score
  if (!reader.Float(&decoder.variance_centre) || !reader.Float(&decoder.variance_size) || !reader.Floats(means, 3) ||
      !reader.Float(&decoder.score_threshold) || !reader.Float(&decoder.nms_threshold) || !reader.Floats(filter, 4) ||
      !reader.Int(&decoder.top_k, 0, kConfigMaxTopK)) {
    return false;
  }
  // The file order differs from a natural min/max pairing, so the four values are assigned by
  // index: 0.01 0.3 0.9 0.8 makes 0.3 the min_score and 0.9 the max_area_ratio.
  decoder.min_area_ratio = filter[0];
  decoder.min_score = filter[1];
  decoder.max_area_ratio = filter[2];
  decoder.high_score = filter[3];

  int entries = 0;
  if (!reader.Int(&entries, kConfigMinAspectEntries, kConfigMaxAspectEntries)) return false;
  decoder.aspects.resize(static_cast<size_t>(entries));
  for (int e = 0; e < entries; ++e) {
    // The first nine entries are read as width and height factors.
    int k = 0;
    // Entries 0 to 8 need at least two floats because two are read from each; later entries may be
    // empty.
    if (!reader.Int(&k, e < kConfigMinAspectEntries ? 2 : 0, kConfigMaxAspectFloats)) return false;
    std::vector<float>& entry = decoder.aspects[static_cast<size_t>(e)];
    entry.resize(static_cast<size_t>(k));
    if (!reader.Floats(entry.data(), k)) return false;
  }

  std::string label0, label1;
  if (!reader.Word(&label0) || !reader.Word(&label1)) return false;
  decoder.labels.push_back(label0);
  decoder.labels.push_back(label1);
  return true;
}

}  // namespace vek
