// Seed corpus of detection_config_fuzz: the generated configuration files of the detection test
// models (the SSD detectors, body key points, scene classification), each behind the byte that
// picks its reader, and a few near misses.
// (fuzz/list_seedwriter.cpp hands them to the target; a test runs each through it.)
#include <string>
#include <vector>

#include "support/detectionmodels.h"
#include "support/scenemodels.h"

namespace vekfuzz {

std::vector<std::string> DetectionConfigSeeds() {
  std::vector<std::string> seeds;
  for (int version : {1, 2}) {
    vek::test::SsdModelOptions shape;
    shape.version = version;
    const std::string reader(1, static_cast<char>(version - 1));
    const std::string text = vek::test::SsdConfigText(shape);
    seeds.push_back(reader + text);
    seeds.push_back(reader + text.substr(0, text.size() / 2));
    shape.input_size = 64;
    shape.top_k = 0;
    seeds.push_back(reader + vek::test::SsdConfigText(shape));
  }
  std::string body = "192 256 18";
  for (const std::string& name : vek::test::BodyKeyPointNames()) body += " " + name;
  seeds.push_back(std::string(1, '\2') + body + "\n");
  seeds.push_back(std::string(1, '\2') + "16 16 2 nose");
  // Scene classification: reader 3, strategy byte / 4 % 3 (3: long, 7: short, 11: another value).
  for (int strategy : {0, 1}) {
    vek::test::SceneModelOptions o;
    o.strategy = strategy;
    const std::string reader(1, static_cast<char>(3 + 4 * strategy));
    const std::string text = vek::test::SceneConfigText(o);
    seeds.push_back(reader + text);
    seeds.push_back(reader + text.substr(0, text.size() / 2));
    o.labels.assign(40, "scene");
    o.width = 4096;
    seeds.push_back(reader + vek::test::SceneConfigText(o));
  }
  seeds.push_back(std::string(1, '\13') + "other 224 224 2 indoor outdoor");
  seeds.push_back(std::string(1, '\3') + "long 224 224 0");
  return seeds;
}

}  // namespace vekfuzz
