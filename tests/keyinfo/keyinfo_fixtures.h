// Model directories of the key-information suite: a generated vocabulary, and either a generated
// span network or scripted span logits for a substitute engine.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/keyinfovocab.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekkeyinfoextraction.h"

namespace vek {
namespace test {

constexpr char kKeyInfoTag[] = "VEKKeyInfoExtraction";

// Span logits {1, L, L, C}: every single-character span scores 0 as "O", every longer span
// -length as "O", every entity class -10; Set overrides one logit.
class SpanLogits {
 public:
  SpanLogits(int L, int C) : L_(L), C_(C), values_(static_cast<size_t>(L) * L * C, -10.f) {
    for (int s = 0; s < L; ++s) {
      for (int e = 0; e < L; ++e) At(s, e, 0) = s == e ? 0.f : -static_cast<float>(e >= s ? e - s + 1 : 100);
    }
  }
  float& At(int s, int e, int c) { return values_[(static_cast<size_t>(s) * L_ + e) * C_ + c]; }
  SpanLogits& Set(int s, int e, int c, float x) {
    At(s, e, c) = x;
    return *this;
  }
  SpanLogits& Fill(float x) {
    std::fill(values_.begin(), values_.end(), x);
    return *this;
  }
  const std::vector<float>& values() const { return values_; }
  int L() const { return L_; }
  int C() const { return C_; }

 private:
  int L_, C_;
  std::vector<float> values_;
};

// The span network: ids times mask (the mask reshaped to a column), joined with the positions,
// one inner product to L * L * C logits reshaped to {1, L, L, C} as "Linear_73_0".
// weights: [L * L * C][2L + 2] (ids times mask first, then positions), bias: [L * L * C].
inline TinyNet SpanNet(int L, int C, const std::vector<float>& weights, const std::vector<float>& bias) {
  const int seq = L + 2, outputs = L * L * C;
  auto shape = [](std::vector<int> dims) {
    Json::Value list(Json::arrayValue);
    for (int d : dims) list.append(d);
    return list;
  };
  TinyNet net;
  net.Input("Input_0_0", {1, seq, 1, 1}).Input("Input_1_0", {1, 1, 1, seq}).Input("Input_2_0", {1, L, 1, 1});
  Json::Value column(Json::objectValue);
  column["shape"] = shape({1, -1, 1, 1});
  net.Layer("Reshape", "mask_column", {"Input_1_0"}, column);
  Json::Value prod(Json::objectValue);
  prod["operation"] = "prod";
  net.Layer("Eltwise", "masked_ids", {"Input_0_0", "mask_column"}, prod);
  Json::Value concat(Json::objectValue);
  concat["axis"] = 1;
  net.Layer("Concat", "features", {"masked_ids", "Input_2_0"}, concat);
  Json::Value ip(Json::objectValue);
  ip["num_output"] = outputs;
  net.Layer("InnerProduct", "span_logits", {"features"}, ip,
            {{{outputs, 2 * L + 2}, weights}, {{outputs}, bias}});
  Json::Value out(Json::objectValue);
  out["shape"] = shape({1, L, L, C});
  net.Layer("Reshape", "Linear_73_0", {"span_logits"}, out);
  return net;
}

// A model directory: vocab.txt (the generated vocabulary unless lines are given) and, with a
// network, lua.json and lua.bin.
class KeyInfoModelDir {
 public:
  explicit KeyInfoModelDir(std::vector<std::string> lines = KeyInfoVocab()) : lines_(std::move(lines)) {
    EXPECT_TRUE(WriteKeyInfoVocab(dir_.File("vocab.txt"), lines_));
  }
  bool WriteNet(const TinyNet& net) const { return net.Write(dir_.File("lua")); }
  const std::string& path() const { return dir_.path(); }
  const std::vector<std::string>& lines() const { return lines_; }
  int Id(const std::string& token) const { return VocabId(lines_, token); }

 private:
  TempDir dir_;
  std::vector<std::string> lines_;
};

// The text of one answer: the spans as (offset, length, tag, score) items.
struct AnswerItem {
  int offset, length;
  const char* tag;
  float score;
};
inline std::string Answer(const std::vector<AnswerItem>& items) {
  std::string out = "{\"entity_list\": [";
  for (size_t i = 0; i < items.size(); ++i) {
    char item[128];
    std::snprintf(item, sizeof(item), "%s{ \"hit\": [%d, %d], \"tag\": \"%s\", \"score\": %f}", i ? ", " : "",
                  items[i].offset, items[i].length, items[i].tag, static_cast<double>(items[i].score));
    out += item;
  }
  return out + "]}";
}

}  // namespace test
}  // namespace vek
