// The shape recogniser's "config.json" through Init. The model directory holds no network, so each
// accepted configuration ends at the engine, which refuses the missing files.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vek/vekautodraw.h"
#include "vekcore/vekcore_context.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  write("empty_params", vekfuzz::ToBytes(R"({"Params": {}})"));
  write("close_rate", vekfuzz::ToBytes(R"({"Params": {"close_rate": 0.6}})"));
  // Mixes kinds and ranges under real keys: a fraction, a boolean and a string among the numbers,
  // 1e39, which is past the range of a float, and 4294967295, which is past that of a signed
  // 32-bit int.
  write("all_kinds", vekfuzz::ToBytes(R"({"Params": {"fixscale": 128, "sample_num": 64.5, "resample_min_len": 2,
      "pixel_thresh": true, "straightline_threshold": 0, "wavy_line_thresh": -1, "oval_thresh": 1e39,
      "max_num_feature_points": 4294967295, "min_tip_point_distance": -1, "sagitta_ratio": "x"}})"));
  write("cut_short", vekfuzz::ToBytes(R"({"Params": {"close_rate": 0.7, "fixscale": )"));
  write("params_not_object", vekfuzz::ToBytes(R"({"Params": [1, 2]})"));
  write("root_array", vekfuzz::ToBytes(R"([{"Params": {}}])"));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One CPU context with one thread serves every input and is kept until the process ends.
  static VEKHANDLE ctx = [] {
    VEKInitParam_ init;
    VEKHANDLE made = nullptr;
    VEKGetInitParam4CPU(1, &init);
    VEKInitialize(init, &made);
    return made;
  }();
  static const std::string dir = [] {
    std::string made = vekfuzz::ScratchDir() + "/autodraw_config";
    std::error_code ec;
    std::filesystem::create_directories(made, ec);
    return made;
  }();
  const std::string config = dir + "/config.json";
  // Opening for writing truncates the file, so a short input never keeps the tail of a longer one
  // before it. An empty input leaves an empty file, which still goes through Init.
  std::FILE* f = std::fopen(config.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A new object for each input, so no setting read from one configuration reaches the next.
  vek::VEKAutoDraw d;
  if (d.Init(ctx, dir, 0) == VEK_OK) d.Uninit();
  return 0;
}
