// Networks the demos write for the core (the graph format of docs/model-format.md): layers added
// one by one, their float weights gathered into one weight file.
#pragma once

#include <json/json.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vekcli {

// A layer's parameters: Params({{"num_output", 4}, {"kernel", 1}}).
inline Json::Value Params(std::initializer_list<std::pair<const char*, Json::Value>> items) {
  Json::Value p(Json::objectValue);
  for (const auto& item : items) p[item.first] = item.second;
  return p;
}

struct Graph {
  Json::Value structure{Json::objectValue};
  std::vector<float> weights;

  // An input blob whose dimensions the engine record gives.
  void Input(const std::string& name) {
    Json::Value in(Json::objectValue);
    in["name"] = name;
    structure["inputs"].append(in);
  }
  // Any layer: its bottoms, parameters and float blobs, each blob a shape and its values.
  void Layer(const std::string& type, const std::string& name, const std::vector<std::string>& bottoms,
             const Json::Value& params = Json::Value(Json::objectValue),
             const std::vector<std::pair<std::vector<int>, std::vector<float>>>& blobs = {}) {
    Json::Value layer(Json::objectValue);
    layer["type"] = type;
    layer["name"] = name;
    for (const std::string& b : bottoms) layer["bottoms"].append(b);
    if (!params.empty()) layer["params"] = params;
    for (const auto& blob : blobs) {
      Json::Value ref(Json::objectValue);
      ref["offset"] = Json::UInt64(weights.size() * sizeof(float));
      for (int d : blob.first) ref["shape"].append(d);
      layer["blobs"].append(ref);
      weights.insert(weights.end(), blob.second.begin(), blob.second.end());
    }
    structure["layers"].append(layer);
  }

  // A k x k convolution padded to keep the size, with weights [cout][cin][k][k] and bias [cout].
  void Conv(const std::string& name, const std::string& from, int cin, int cout, int k, const std::vector<float>& w,
            const std::vector<float>& b) {
    Json::Value layer(Json::objectValue);
    layer["type"] = "Convolution";
    layer["name"] = name;
    layer["bottoms"].append(from);
    layer["params"]["num_output"] = cout;
    layer["params"]["kernel"] = k;
    layer["params"]["pad"] = k / 2;
    Json::Value blob_w(Json::objectValue), blob_b(Json::objectValue);
    blob_w["offset"] = Json::UInt64(weights.size() * sizeof(float));
    for (int d : {cout, cin, k, k}) blob_w["shape"].append(d);
    weights.insert(weights.end(), w.begin(), w.end());
    blob_b["offset"] = Json::UInt64(weights.size() * sizeof(float));
    blob_b["shape"].append(cout);
    weights.insert(weights.end(), b.begin(), b.end());
    layer["blobs"].append(blob_w);
    layer["blobs"].append(blob_b);
    structure["layers"].append(layer);
  }
  // A layer without weights.
  void Plain(const std::string& type, const std::string& name, const std::string& from,
             const Json::Value& params = Json::Value(Json::objectValue)) {
    Json::Value layer(Json::objectValue);
    layer["type"] = type;
    layer["name"] = name;
    layer["bottoms"].append(from);
    if (!params.empty()) layer["params"] = params;
    structure["layers"].append(layer);
  }
};

inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// base.json and base.bin of the graph.
inline bool WriteGraph(const Graph& graph, const std::string& base) {
  const std::string structure = Json::StyledWriter().write(graph.structure);
  return WriteFile(base + ".json", structure.data(), structure.size()) &&
         WriteFile(base + ".bin", graph.weights.data(), graph.weights.size() * sizeof(float));
}

}  // namespace vekcli
