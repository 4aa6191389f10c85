// Tiny networks in the core's model format, written by the tests themselves (never downloaded),
// and the engine record that loads them.
//
//   vek::test::TempDir dir;
//   auto net = vek::test::TinyNet::SoftmaxHead("Input_0_0", {1, 3, 8, 8}, "Softmax_0", {1, 0, 0, -1, 0, 0});
//   std::string base = dir.File("seg");
//   ASSERT_TRUE(net.Write(base));                     // seg.json + seg.bin
//   vek::test::EngineRecord record(base + ".json", base + ".bin");
//   record.Input("Input_0_0", {1, 3, 8, 8}).Output("Softmax_0");
//   VEKModelEngineCreate(ctx, record.get(), &engine);
//
// Build any graph with Input / Layer / Output (types and parameters as docs/model-format.md says),
// or take one of the canned networks below.
#pragma once

#include <json/json.h>

#include <array>
#include <string>
#include <vector>

#include "vekcore/vekcore_engine.h"

namespace vek {
namespace test {

class TinyNet {
 public:
  struct Blob {
    std::vector<int> shape;
    std::vector<float> values;
  };

  // shape empty: the engine record's dimensions.
  TinyNet& Input(const std::string& name, std::vector<int> shape = {});
  // tops empty: one top named after the layer.
  TinyNet& Layer(const std::string& type, const std::string& name, std::vector<std::string> bottoms,
                 Json::Value params = Json::Value(Json::objectValue), std::vector<Blob> blobs = {},
                 std::vector<std::string> tops = {});
  TinyNet& Output(const std::string& name);
  // A state pair: after each run the engine feeds blob `output` back as input `input` (declared
  // with a fixed shape) of the next run.
  TinyNet& State(const std::string& input, const std::string& output);
  // How an input fed as 8-bit RGB (data code 16) becomes floats: (byte - mean[c]) * scale[c].
  TinyNet& Normalize(const std::string& input, std::vector<float> mean, std::vector<float> scale);

  const Json::Value& Structure() const { return graph_; }
  std::string StructureText() const;
  const std::vector<unsigned char>& Weights() const { return weights_; }
  // Writes base.json (or structure_path when given) and base.bin.
  bool Write(const std::string& base, const std::string& structure_path = "") const;

  // Canned networks. in_shape is {n, c, h, w}.
  // Every output value of channel k is values[k], whatever the input; the output keeps the input's
  // height and width, or is {1, K, 1, 1} when spatial is false.
  static TinyNet Constant(const std::string& in, std::vector<int> in_shape, const std::string& out,
                          std::vector<float> values, bool spatial = true);
  // out[k] = sum over c of weights[k * C + c] * in[c] + bias[k], at every pixel.
  static TinyNet Conv1x1(const std::string& in, std::vector<int> in_shape, const std::string& out,
                         std::vector<float> weights, std::vector<float> bias);
  // The 1x1 convolution followed by a sigmoid, or by a softmax over the channels. The convolution's
  // blob is named out + "_logits".
  static TinyNet SigmoidHead(const std::string& in, std::vector<int> in_shape, const std::string& out,
                             std::vector<float> weights, std::vector<float> bias);
  static TinyNet SoftmaxHead(const std::string& in, std::vector<int> in_shape, const std::string& out,
                             std::vector<float> weights, std::vector<float> bias = {});
  // Inputs of one shape joined along the channels: out = concat(in_0, in_1, ...).
  static TinyNet Concat(std::vector<std::string> ins, std::vector<int> in_shape, const std::string& out);
  // Inputs of one shape added: out = in_0 + in_1 + ...
  static TinyNet Sum(std::vector<std::string> ins, std::vector<int> in_shape, const std::string& out);
  // One input, two outputs: the channels cut after `first` channels into out_a and out_b.
  static TinyNet SplitChannels(const std::string& in, std::vector<int> in_shape, int first, const std::string& out_a,
                               const std::string& out_b);

 private:
  Json::Value graph_{Json::objectValue};
  std::vector<unsigned char> weights_;
};

// An engine record with the storage its texts and arrays point into. Zero-filled, fixed word 1,
// data codes 1 and 1, running mode 0 unless changed.
class EngineRecord {
 public:
  EngineRecord(std::string model_file = "", std::string weight_file = "");
  EngineRecord(const EngineRecord&) = delete;
  EngineRecord& operator=(const EngineRecord&) = delete;

  EngineRecord& Input(const std::string& name, std::array<int, 4> dims);
  EngineRecord& Output(const std::string& name);
  EngineRecord& Mode(int running_mode);
  EngineRecord& Codes(int input_code, int output_code);
  EngineRecord& Desc(VEKHANDLE desc, const std::string& name);
  EngineRecord& Extra(const std::string& path);  // the extra file, its flag set
  EngineRecord& NoDims();  // input dimensions pointer left null
  // The record, its pointers refreshed.
  VEKModelEngineParam_* get();
  VEKModelEngineParam_ raw;  // direct access for tests of odd records; get() refreshes the pointers

 private:
  std::string model_file_, weight_file_, desc_name_, extra_file_;
  std::vector<std::string> inputs_, outputs_;
  std::vector<const char*> input_ptrs_, output_ptrs_;
  std::vector<int> dims_;
  bool no_dims_ = false;
};

// A processor context with the given worker threads, released at the end of the scope.
class ScopedContext {
 public:
  explicit ScopedContext(int threads = 1);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  VEKHANDLE get() const { return ctx_; }

 private:
  VEKHANDLE ctx_ = nullptr;
};

}  // namespace test
}  // namespace vek
