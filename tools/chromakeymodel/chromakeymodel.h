// The chroma keyer's model directory, written by our own code: "config.json" and the two networks
// made of the core's keying operators (docs/model-format.md, "Chroma-key operators"): the main
// network at 640 x 360 gives the alpha map "CKAlphaMap_1_0" and the spill map "Filter_0_0", the
// search network at 128 x 72 the alpha map "CKAlphaMap_0_0" the key estimation sweeps.
//   vek::chromakeymodel::WriteModelDir(dir);           // then VEKChromaKeyCreate(ctx, dir, ...)
// vekcli, the tests and the benchmark all write their directories with it.
#pragma once

#include <json/json.h>

#include <string>

namespace vek {
namespace chromakeymodel {

// File and layer names the writer uses.
constexpr char kConfigFile[] = "config.json";
constexpr char kModelFile[] = "chromakey.json";
constexpr char kWeightFile[] = "chromakey.bin";
constexpr char kSearchModelFile[] = "chromakey_search.json";
constexpr char kSearchWeightFile[] = "chromakey_search.bin";
constexpr char kKeyAdjustNode[] = "CKSUVDistance_1";
constexpr char kColorAdjustNode[] = "CKAlphaAdjust_1";

struct Settings {
  // The operators' values until the keyer sends its own: the key a green screen usually has, hue
  // keying, and the alpha ramp.
  int key_r = 0, key_g = 177, key_b = 64;
  float h_weight = 1.0f, luma_weight = 0.0f;
  float similarity = 0.1f, smoothness = 0.08f, spill = 0.25f;
  // "const_size": the main files are written as <name>_<width>_<height>.<ext>, the names the keyer
  // opens for a frame of that size.
  bool const_size = false;
  int width = 0, height = 0;
};

// The graph of each network.
Json::Value MainNetwork(const Settings& settings = Settings());
Json::Value SearchNetwork(const Settings& settings = Settings());
// config.json: the four file names, the two node names, "model_type".
Json::Value Config(const Settings& settings = Settings());
// "net.json" with the size inserted before the first '.', as the keyer does for "const_size".
std::string SizedName(const std::string& name, int width, int height);

// Writes config.json and both networks (structure and an empty weight file each) into dir, which
// must exist. False, with *error, when a file cannot be written.
bool WriteModelDir(const std::string& dir, const Settings& settings = Settings(), std::string* error = nullptr);

}  // namespace chromakeymodel
}  // namespace vek
