// Configuration texts with chosen values and scripted engines for the detection tests.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/tempdir.h"

namespace vek {
namespace test {

// The rows both "ssd.config" versions share after their own ones.
struct SsdTail {
  float variance_centre = 1, variance_size = 1;
  float means[3] = {0, 0, 0};
  float score_threshold = 0.5f, nms_threshold = 0.5f;
  float min_area_ratio = 0, min_score = 0, max_area_ratio = 1, high_score = 0.9f;
  int top_k = 100;
  // The inner braces pick the initializer-list constructor, so the nine entries hold the two
  // floats 1 and 1 each.
  std::vector<std::vector<float>> aspects = std::vector<std::vector<float>>(9, {1, 1});
  std::string labels = "background human";

  // Builds the rows on a stream of its own, so a precision set on the caller's stream does not
  // reach these numbers: they go out with the default six significant digits.
  std::string Text() const {
    std::ostringstream t;
    t << variance_centre << " " << variance_size << "\n"
      << means[0] << " " << means[1] << " " << means[2] << "\n"
      << score_threshold << " " << nms_threshold << "\n"
      << min_area_ratio << " " << min_score << " " << max_area_ratio << " " << high_score << "\n"
      << top_k << "\n"
      << aspects.size();
    // An entry is its length followed by its values, so the defaults give "9  2 1 1  2 1 1" and so
    // on.
    for (const auto& entry : aspects) {
      t << "  " << entry.size();
      for (float f : entry) t << " " << f;
    }
    t << "\n" << labels << "\n";
    return t.str();
  }
};

struct V1Config {
  int w = 64, h = 64, classes = 2;
  float scale_min = 0.25f, scale_max = 0.25f;
  SsdTail tail;

  std::string Text() const {
    std::ostringstream t;
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    t.precision(9);
    t << "ssd\n" << w << " " << h << "\n" << classes << "\n"
      << "3 base_1 base_2 base_3\n3 extra_in_1 extra_in_2 extra_in_3\n3 extra_1 extra_2 extra_3\n"
      << scale_min << " " << scale_max << "\n"
      << tail.Text();
    return t.str();
  }
};

struct V2Config {
  int w = 64, h = 64, classes = 2;
  float grids[6] = {1, 2, 1, 1, 0, 0};        // (G0, G1) per layer
  float sizes[6] = {16, 16, 16, 16, 16, 16};  // (A, B) per layer
  SsdTail tail;

  std::string Text() const {
    std::ostringstream t;
    t.precision(9);
    t << "ssd\n" << w << " " << h << "\n" << classes << "\n1 Input_1\n2 loc scores\n";
    for (float g : grids) t << g << " ";
    t << "\n";
    for (float s : sizes) t << s << " ";
    t << "\n" << tail.Text();
    return t.str();
  }
  // Counts three priors per grid cell, with a fractional grid rounded up by the two loops. The
  // default grids give 1 x 2 x 3 = 6, then 1 x 1 x 3 = 3, then 0 for the empty layer: 9 priors.
  int Priors() const {
    int n = 0;
    for (int k = 0; k < 3; ++k) {
      int rows = 0, cols = 0;
      while (rows < grids[2 * k]) ++rows;
      while (cols < grids[2 * k + 1]) ++cols;
      n += rows * cols * 3;
    }
    return n;
  }
};

// A one-model directory whose engine is scripted: outputs "loc" {1, 1, P, 4} and "scores"
// {1, 1, P, C} for the P priors of the configuration.
struct ScriptedV2 {
  explicit ScriptedV2(const V2Config& config) : engine("model") {
    dir.Write("ssd.config", config.Text());
    dir.Write("v2.md", "");
    dir.Write("model.json", "{}");
    dir.Write("model.bin", "x");
    priors = config.Priors();
    // The blob sizes and the written text come from the same config, so they agree: by default {1,
    // 1, 9, 4} and {1, 1, 9, 2}.
    engine.Blob("loc", {1, 1, priors, 4}).Blob("scores", {1, 1, priors, config.classes});
  }
  TempDir dir;
  EngineSubstitute engine;
  int priors = 0;
};

// A four-model directory whose engines are scripted. maps: {h, w} of the three extra outputs.
struct ScriptedV1 {
  // maps is indexed 0 to 2 without a check, so it needs three entries. loc_extra and conf_classes
  // make the outputs disagree with the configuration on purpose; a negative conf_classes keeps the
  // configured count.
  ScriptedV1(const V1Config& config, const std::vector<std::array<int, 2>>& maps, int loc_extra = 0,
             int conf_classes = -1)
      : base("base"), extra("extra"), loc("loc"), conf("conf") {
    dir.Write("ssd.config", config.Text());
    for (const char* model : {"base", "extra", "loc", "conf"}) {
      dir.Write(std::string(model) + ".json", "{}");
      dir.Write(std::string(model) + ".bin", "x");
    }
    const int classes = conf_classes < 0 ? config.classes : conf_classes;
    for (int k = 0; k < 3; ++k) {
      const std::string i = std::to_string(k + 1);
      const int h = maps[k][0], w = maps[k][1];
      base.Blob("base_" + i, {1, 1, h, w});
      extra.Blob("extra_" + i, {1, 1, h, w});
      // Channels come last here: 3 priors x 4 coordinates = 12. loc_extra widens the first map
      // alone. The loc and conf networks share the blob names, which do not clash because they sit
      // on separate engines.
      loc.Blob("Permute_" + i, {1, h, w, 12 + (k == 0 ? loc_extra : 0)});
      conf.Blob("Permute_" + i, {1, h, w, 3 * classes});
      priors += h * w * 3;
    }
  }
  TempDir dir;
  EngineSubstitute base, extra, loc, conf;
  int priors = 0;
};

}  // namespace test
}  // namespace vek
