// A low-light strength network and its config.json, written into a model directory, for the
// strength model, the low-light flat API and light fusion:
//   vek::test::StrengthModelSpec spec;          // out = weight * mean(thumbnail) + bias
//   spec.weight = -1.f; spec.bias = 1.f;        // darker thumbnails answer more
//   spec.config["clip_max"] = Json::nullValue;  // drop a key of config.json
//   ASSERT_TRUE(vek::test::WriteStrengthModel(dir.path(), spec));
// The network takes any input size (96 x 54 and 54 x 96 are what the model asks for), averages the
// whole thumbnail (normalised to 0..1 by full or video range) and answers one float in the blob
// spec.blob, so every strength can be worked out by hand: a uniform frame of value v gives
// weight * v / 255 + bias (full range) or weight * (v - 16) / 219 + bias (video range).
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace vek {
namespace test {

struct StrengthModelSpec {
  float weight = 1.f;
  float bias = 0.f;
  std::string blob = "Tanh_0_0";
  // Written over the defaults of config.json: "version" "test", "model_file" "lowlight.json",
  // "weight_file" "lowlight.bin", "clip_min" 0, "clip_max" 1, "output_name" and
  // "light_output_name" both the blob. A null value removes the key.
  Json::Value config{Json::objectValue};
};

// Writes dir/config.json, dir/lowlight.json and dir/lowlight.bin.
bool WriteStrengthModel(const std::string& dir, const StrengthModelSpec& spec);

// What the core's low-light engine (200, 15, mode 0) makes of the w x h luma that leads frame at
// this strength: the reference for what the low-light features and light fusion hand back.
std::vector<unsigned char> LowlightEnhanced(std::vector<unsigned char> frame, int w, int h, float strength);

}  // namespace test
}  // namespace vek
