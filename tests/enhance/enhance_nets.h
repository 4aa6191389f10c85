// Model directories of the enhancement suite, written by the tests from tiny networks.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/tinynet.h"

namespace vek {
namespace test {

constexpr char kSrIn[] = "Input_0_0";
constexpr char kSrOut[] = "Output_0_0";

// Float super resolution: one channel enlarged twice (nearest), times gain; `planes` copies of it.
inline TinyNet FloatSrNet(float gain = 1.f, int planes = 1) {
  TinyNet net;
  net.Input(kSrIn);
  Json::Value up(Json::objectValue);
  up["mode"] = "nearest";
  up["scale"] = 2;
  net.Layer("Resize", "up", {kSrIn}, up);
  Json::Value power(Json::objectValue);
  power["scale"] = gain;
  if (planes == 1) {
    net.Layer("Power", kSrOut, {"up"}, power);
  } else {
    net.Layer("Power", "gained", {"up"}, power);
    Json::Value conv(Json::objectValue);
    conv["num_output"] = planes;
    conv["kernel"] = 1;
    net.Layer("Convolution", kSrOut, {"gained"}, conv,
              {{{planes, 1, 1, 1}, std::vector<float>(planes, 1.f)}, {{planes}, std::vector<float>(planes, 0.f)}});
  }
  return net;
}

// Quantised super resolution: four planes at the input size, plane k = luma + k (byte units with
// the table below), which the pixel shuffle places at (dy, dx) = (k / 2, k % 2).
inline TinyNet QatSrNet(int planes = 4) {
  std::vector<float> bias;
  for (int k = 0; k < planes; ++k) bias.push_back(static_cast<float>(k));
  return TinyNet::Conv1x1(kSrIn, {1, 1, 0, 0}, kSrOut, std::vector<float>(planes, 1.f), bias);
}

inline const char* QatTable() {
  return R"({"input": {"scale": 1, "zero_point": 0}, "output": {"scale": 1, "zero_point": 0}})";
}

// config.json of a super-resolution model directory; extra keys replace the defaults.
inline Json::Value SrConfig(bool qat = false) {
  Json::Value cfg(Json::objectValue);
  cfg["version"] = "test-1";
  cfg["input_blob"] = kSrIn;
  cfg["output_blob"] = kSrOut;
  cfg["model_name"] = "sr";
  cfg["sharp_mode"] = 0;
  if (qat) cfg["static_qat_model"] = 1;
  return cfg;
}

inline void WriteSrDir(const TempDir& dir, const TinyNet& net, const Json::Value& cfg, bool qat = false) {
  net.Write(dir.File("sr"));
  dir.Write("config.json", cfg.toStyledString());
  if (qat) dir.Write("sr_table.json", QatTable());
}

// Video quality. The frame network (part 1): {1, 3, 224, 224} -> "Pooling_0_0" {1, 256, 1, 1}, the values given.
inline TinyNet RtvqaPart1(float value = 0.5f) {
  return TinyNet::Constant("Input_0_0", {1, 3, 224, 224}, "Pooling_0_0", std::vector<float>(256, value), false);
}

// The clip network (part 2): {1, frames, 16, 16} -> "Concat_6_0" {1, 3, 5, 1}: three softmax heads of fixed logits.
inline TinyNet RtvqaPart2(int frames, const std::vector<float>& logits) {
  TinyNet net;
  net.Input("Input_0_0", {1, frames, 16, 16});
  Json::Value pool(Json::objectValue);
  pool["pool"] = "ave";
  pool["global"] = true;
  net.Layer("Pooling", "pool", {"Input_0_0"}, pool);
  std::vector<std::string> heads;
  for (int h = 0; h < 3; ++h) {
    std::string name = "head" + std::to_string(h);
    Json::Value conv(Json::objectValue);
    conv["num_output"] = 5;
    conv["kernel"] = 1;
    net.Layer("Convolution", name + "_logits", {"pool"}, conv,
              {{{5, frames, 1, 1}, std::vector<float>(5 * frames, 0.f)}, {{5}, logits}});
    Json::Value shape(Json::objectValue);
    for (int d : {1, 1, 5, 1}) shape["shape"].append(d);
    net.Layer("Reshape", name + "_column", {name + "_logits"}, shape);
    Json::Value axis(Json::objectValue);
    axis["axis"] = 2;
    net.Layer("Softmax", name, {name + "_column"}, axis);
    heads.push_back(name);
  }
  net.Layer("Concat", "Concat_6_0", heads);
  return net;
}

inline void WriteRtvqaDir(const TempDir& dir, int frames, const std::vector<float>& logits) {
  RtvqaPart1().Write(dir.File("RTVQA_v2_part1"));
  RtvqaPart2(frames, logits).Write(dir.File("RTVQA_v2_part2"));
}

// Windowed scorer: {1, 1, 1, window} -> "Linear_4" {frames}: the mean of each frame of 2h samples
// placed h apart.
inline TinyNet LsqaNet(int frame_len, int frames) {
  const int h = frame_len / 2, window = (frames + 1) * h;
  std::vector<float> weights(static_cast<size_t>(frames) * window, 0.f);
  for (int f = 0; f < frames; ++f) {
    for (int j = f * h; j < f * h + 2 * h; ++j) weights[static_cast<size_t>(f) * window + j] = 1.f / (2 * h);
  }
  TinyNet net;
  net.Input("Input_1");
  Json::Value ip(Json::objectValue);
  ip["num_output"] = frames;
  net.Layer("InnerProduct", "Linear_4", {"Input_1"}, ip,
            {{{frames, window}, weights}, {{frames}, std::vector<float>(frames, 0.f)}});
  return net;
}

}  // namespace test
}  // namespace vek
