// Seed corpus of humanseg_config_fuzz: the generated configurations of the segmentation test
// models, each behind the byte that picks its running mode, and a few near misses.
//   humanseg_config_seeds DIR     writes DIR/seed_<n>
#include <json/json.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/humansegmodels.h"

namespace vekfuzz {

std::vector<std::string> HumanSegConfigSeeds() {
  auto text = [](const Json::Value& config) {
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, config);
  };
  std::vector<std::string> seeds;
  vek::test::HumanSegModelOptions o;
  o.width = 64;
  o.height = 36;
  const std::string plain = text(vek::test::HumanSegConfig(o));
  for (char mode = 0; mode < 8; ++mode) seeds.push_back(std::string(1, mode) + plain);
  seeds.push_back(std::string(1, '\0') + plain.substr(0, plain.size() / 2));
  o.ch7 = true;
  o.hv = true;
  seeds.push_back(std::string(1, '\0') + text(vek::test::HumanSegConfig(o)));
  o.ch7 = false;
  o.use_face = false;
  Json::Value extra(Json::objectValue);
  extra["basic_mode_level"] = 3;
  extra["gpu_model"] = "gpu";
  extra["gpu_model_runningmode"].append(3);
  extra["gpu_hv_model"] = "gpu";
  extra["int8_model"] = "q8";
  extra["npu_model_name"] = "humanseg";
  extra["hv_npu_model_name"] = "humanseg_hv";
  extra["qnn_model_name"] = "humanseg";
  extra["mlmodel_name"] = "seg";
  extra["ema_thres_diff"] = 0.02;
  extra["ema_smooth_coff"] = 0.5;
  o.extra = extra;
  const std::string all = text(vek::test::HumanSegConfig(o));
  for (char mode = 0; mode < 8; ++mode) seeds.push_back(std::string(1, mode) + all);
  seeds.push_back(std::string(1, '\0') + "{\"width\": \"64\", \"height\": 36}");
  seeds.push_back(std::string(1, '\0') + "{\"width\": 64, \"height\": 36, \"output_name\": [\"seg_mask\", 7]}");
  return seeds;
}

}  // namespace vekfuzz

#ifndef VEK_FUZZ_SEEDS_NO_MAIN
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> seeds = vekfuzz::HumanSegConfigSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed_" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) return 1;
    std::fclose(f);
  }
  return 0;
}
#endif
