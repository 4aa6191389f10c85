// Seed corpus of humanseg_config_fuzz: the generated configurations of the segmentation test
// models, each behind the byte that picks its running mode, and a few near misses.
// (fuzz/list_seedwriter.cpp hands them to the target; a test runs each through it.)
#include <json/json.h>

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
