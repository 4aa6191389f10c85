#include "support/scenemodels.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/tinynet.h"

namespace vek {
namespace test {

namespace {

// What the features feed their networks, per plane: long videos and saliency the ImageNet form
// (x / 255 - mean) / deviation, short videos (x - 114.75) / 57.375. unit = normalised * s + m.
constexpr float kImageNetMeans[3] = {0.485f, 0.456f, 0.406f};
constexpr float kImageNetStds[3] = {0.229f, 0.224f, 0.225f};
constexpr float kShortScale = 57.375f / 255.0f;
constexpr float kShortShift = 114.75f / 255.0f;

bool MakeDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

Json::Value Params(std::initializer_list<std::pair<const char*, Json::Value>> entries) {
  Json::Value p(Json::objectValue);
  for (const auto& e : entries) p[e.first] = e.second;
  return p;
}

// Label k against the three colours: +1 for its own, -1/2 for the other two.
float LabelWeight(int k, int c) { return k >= 3 ? 0.0f : (k == c ? 1.0f : -0.5f); }

// The logits of the labels as an inner product over the unit colour, folded with a unit = x * s + m
// of the network's input x.
TinyNet::Blob LogitWeights(const SceneModelOptions& o, const float s[3]) {
  const int k = static_cast<int>(o.labels.size());
  TinyNet::Blob w{{k, 3}, {}};
  for (int i = 0; i < k; ++i) {
    for (int c = 0; c < 3; ++c) w.values.push_back(o.gain * LabelWeight(i, c) * s[c]);
  }
  return w;
}
TinyNet::Blob LogitBias(const SceneModelOptions& o, const float m[3]) {
  const int k = static_cast<int>(o.labels.size());
  TinyNet::Blob b{{k}, {}};
  for (int i = 0; i < k; ++i) {
    float v = 0;
    for (int c = 0; c < 3; ++c) v += o.gain * LabelWeight(i, c) * m[c];
    b.values.push_back(v);
  }
  return b;
}

}  // namespace

std::string SceneConfigText(const SceneModelOptions& o) {
  std::ostringstream t;
  const std::string type = !o.model_type.empty() ? o.model_type : (o.strategy == 0 ? "long" : "short");
  t << type << "\n" << o.width << " " << o.height << "\n" << o.labels.size() << "\n";
  for (const std::string& label : o.labels) t << label << "\n";
  return t.str();
}

float SceneLogit(const SceneModelOptions& o, const std::array<float, 3>& u, int k) {
  float v = 0;
  for (int c = 0; c < 3; ++c) v += o.gain * LabelWeight(k, c) * u[static_cast<size_t>(c)];
  return v;
}

bool WriteSceneModelDir(const std::string& dir, const SceneModelOptions& o) {
  if (!MakeDir(dir) || !WriteText(dir + "/scenedetection.config", SceneConfigText(o))) return false;
  const bool long_video = o.strategy == 0;
  float s[3], m[3];
  for (int c = 0; c < 3; ++c) {
    s[c] = long_video ? kImageNetStds[c] : kShortScale;
    m[c] = long_video ? kImageNetMeans[c] : kShortShift;
  }
  const float ones[3] = {1, 1, 1}, zeros[3] = {0, 0, 0};

  TinyNet base;
  base.Input("Input_1", {1, 3, o.height, o.width});
  base.Layer("Pooling", "mean_colour", {"Input_1"}, Params({{"pool", "ave"}, {"global", true}}));
  if (long_video) {
    // The unit colour as the frame feature.
    TinyNet::Blob w{{3, 3}, {s[0], 0, 0, 0, s[1], 0, 0, 0, s[2]}};
    base.Layer("InnerProduct", "Reshape_228", {"mean_colour"}, Params({{"num_output", 3}}), {w, {{3}, {m[0], m[1], m[2]}}});
  } else {
    const int k = static_cast<int>(o.labels.size());
    base.Layer("InnerProduct", "Linear_229", {"mean_colour"}, Params({{"num_output", k}}),
               {LogitWeights(o, s), LogitBias(o, m)});
  }
  if (!base.Write(dir + "/base")) return false;
  if (!long_video) return true;

  const int k = static_cast<int>(o.labels.size());
  TinyNet lstm;
  lstm.Input("Input_1", {1, 1, 1, 3});
  if (o.state_pair) {
    // memory = blend * u + (1 - blend) * the memory of the run before (zeros after a clear).
    lstm.Input("memory_in", {1, 1, 1, 3});
    Json::Value coeffs(Json::arrayValue);
    coeffs.append(o.blend);
    coeffs.append(1.0f - o.blend);
    lstm.Layer("Eltwise", "memory", {"Input_1", "memory_in"}, Params({{"operation", "sum"}, {"coeffs", coeffs}}));
    lstm.State("memory_in", "memory");
  } else {
    lstm.Layer("TemporalBlend", "memory", {"Input_1"}, Params({{"alpha", o.blend}}));
  }
  lstm.Layer("InnerProduct", "Linear_4", {"memory"}, Params({{"num_output", k}}),
             {LogitWeights(o, ones), LogitBias(o, zeros)});
  return lstm.Write(dir + "/lstm");
}

bool WriteSaliencyModelDir(const std::string& dir, const SaliencyModelOptions& o) {
  if (!MakeDir(dir)) return false;
  TinyNet net;
  net.Input("Input_1", {1, 3, 320, 320});
  std::string source = "Input_1";
  if (o.output_side != 320) {
    const int cell = 320 / o.output_side;
    net.Layer("Pooling", "cells", {"Input_1"}, Params({{"pool", "ave"}, {"kernel", cell}, {"stride", cell}}));
    source = "cells";
  }
  const SaliencyHead head = SaliencyHeadWeights(o);
  TinyNet::Blob w{{1, 3, 1, 1}, {head.weights[0], head.weights[1], head.weights[2]}};
  TinyNet::Blob b{{1}, {head.bias}};
  net.Layer("Convolution", "Bilinearupsampling_202", {source}, Params({{"num_output", 1}, {"kernel", 1}}), {w, b});
  return net.Write(dir + "/saliencydetection");
}

SaliencyHead SaliencyHeadWeights(const SaliencyModelOptions& o) {
  // gain * (unit red - 0.5), unit red = x * deviation + mean of the red plane.
  return {{o.gain * kImageNetStds[0], 0.0f, 0.0f}, o.gain * (kImageNetMeans[0] - 0.5f)};
}

float SaliencyLogit(const SaliencyModelOptions& o, float red_unit) { return o.gain * (red_unit - 0.5f); }

}  // namespace test
}  // namespace vek
