// Networks the demos generate, written in the core's model format (docs/model-format.md):
//   vekcli::NetWriter net;
//   net.Input("Input_0_0");
//   net.Layer("InnerProduct", "fc", {"Input_0_0"}, vekcli::Params({{"num_output", 4}}), {{{4, 8}, weights}, {{4}, bias}});
//   net.Write(dir + "/model");   // model.json + model.bin
#pragma once

#include <json/json.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vekcli {

// A network file pair written layer by layer.
class NetWriter {
 public:
  void Input(const std::string& name) {
    Json::Value in(Json::objectValue);
    in["name"] = name;
    graph_["inputs"].append(in);
  }
  // blobs: each a shape and its values, stored one after the other in the weights.
  void Layer(const std::string& type, const std::string& name, const std::vector<std::string>& bottoms,
             const Json::Value& params, const std::vector<std::pair<std::vector<int>, std::vector<float>>>& blobs = {}) {
    Json::Value layer(Json::objectValue);
    layer["type"] = type;
    layer["name"] = name;
    for (const std::string& b : bottoms) layer["bottoms"].append(b);
    if (!params.empty()) layer["params"] = params;
    for (const auto& blob : blobs) {
      Json::Value ref(Json::objectValue);
      ref["offset"] = Json::UInt64(weights_.size() * sizeof(float));
      for (int d : blob.first) ref["shape"].append(d);
      layer["blobs"].append(ref);
      weights_.insert(weights_.end(), blob.second.begin(), blob.second.end());
    }
    graph_["layers"].append(layer);
  }
  bool Write(const std::string& base) const {
    std::ofstream json(base + ".json", std::ios::trunc);
    json << graph_.toStyledString();
    std::ofstream bin(base + ".bin", std::ios::binary | std::ios::trunc);
    bin.write(reinterpret_cast<const char*>(weights_.data()), static_cast<std::streamsize>(weights_.size() * 4));
    return static_cast<bool>(json) && static_cast<bool>(bin);
  }

 private:
  Json::Value graph_{Json::objectValue};
  std::vector<float> weights_;
};

inline Json::Value Params(std::initializer_list<std::pair<const char*, Json::Value>> items) {
  Json::Value p(Json::objectValue);
  for (const auto& item : items) p[item.first] = item.second;
  return p;
}

}  // namespace vekcli
