// ONNX bytes through the soundness check and, when they pass it, the engine load and one run. The
// record's blobs are the model's own inputs (dims from the model, small) and outputs.
#include <onnx/onnx_pb.h>

#include <fstream>

#include "fuzz/fuzz_support.h"
#include "platform/core/vekcore_engine_internal.h"
#include "support/onnxwriter.h"
#include "vekcore/vekcore_file.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  using vek::test::OnnxModel;
  OnnxModel conv;
  // The tensor z is both the Conv result that Relu reads and a declared output, so the engine has
  // to keep an intermediate value. The weights {2, 3, 1, 1} take 3 channels to 2, which needs 2 *
  // 3 = 6 values.
  conv.Input("x", {1, 3, 4, 4}).Output("y", {1, 2, 4, 4}).Output("z", {1, 2, 4, 4});
  conv.Initializer("w", {2, 3, 1, 1}, {1, -1, 0.5f, -2, 0.25f, 1}).Initializer("b", {2}, {0.5f, -0.25f});
  conv.Node("Conv", {"x", "w", "b"}, {"z"}, {{"kernel_shape", {1, 1}}});
  conv.Node("Relu", {"z"}, {"y"});
  write("conv_relu", conv.Bytes());
  OnnxModel vec;
  vec.Input("x", {6}).Input("x2", {6}).Output("y", {12});
  // Joining two vectors of 6 along axis 0 gives the 12 elements declared for y; these blobs have
  // one dimension instead of four.
  vec.Node("Sigmoid", {"x"}, {"s"}).Node("Concat", {"s", "x2"}, {"y"}, {{"axis", {0}, true}});
  write("vector_concat", vec.Bytes());
  OnnxModel mul;
  mul.Input("x", {1, 2, 2, 2}).Output("y", {1, 2, 2, 2}).Initializer("k", {1}, {2.0f});
  mul.Node("Mul", {"x", "k"}, {"y"});
  write("mul", mul.Bytes());
  OnnxModel drop;
  drop.Input("x", {1, 2, 2, 2}).Output("y", {1, 2, 2, 2}).Output("mask", {1, 2, 2, 2});
  // Dropout is given its optional second output here, so a node with two results is covered.
  drop.Node("Dropout", {"x"}, {"y", "mask"});
  write("dropout", drop.Bytes());
  OnnxModel pool;
  pool.Input("x", {1, 1, 4, 4}).Output("y", {1, 1, 2, 2});
  // A 2x2 window with stride 2 halves each side, from 4x4 to the declared 2x2.
  pool.Node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", {2, 2}}, {"strides", {2, 2}}});
  write("maxpool", pool.Bytes());
}
VEK_FUZZ_SEEDS(Seeds);

// Upper bound on the elements of one model input, 65536.
constexpr int64_t kMaxElements = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vek::core;
  // The static initialiser sets the 64 MiB blob cap once per process, on the first input and
  // before a model is looked at.
  static const bool capped = (vek::SetMaxBlobBytes(uint64_t(64) << 20), true);
  (void)capped;
  // The check sees the raw bytes first; what it refuses never gets to the parse or the engine.
  if (!CheckOnnxModel(data, size, nullptr)) return 0;
  onnx::ModelProto model;
  if (!model.ParseFromArray(data, static_cast<int>(size))) return 0;
  // A graph may list its initializers among its inputs as well. Their names are collected so that
  // the loop below requests only the inputs a caller has to feed.
  std::set<std::string> initializers;
  for (const auto& t : model.graph().initializer()) initializers.insert(t.name());

  vek::ModelEngineRequest request;
  Json::Value structure(Json::objectValue);
  structure["format"] = "onnx";
  for (const auto& input : model.graph().input()) {
    if (initializers.count(input.name()) || input.name().empty()) continue;
    Json::Value entry(Json::objectValue);
    entry["name"] = input.name();
    int64_t count = 1;
    std::vector<int> dims;
    for (const auto& d : input.type().tensor_type().shape().dim()) {
      // A symbolic, absent, zero or negative dimension becomes 1, so {-1, 3, 0, 4} is recorded as
      // {1, 3, 1, 4} with a count of 12.
      int64_t v = d.has_dim_value() && d.dim_value() > 0 ? d.dim_value() : 1;
      count *= v;
      // The whole model is dropped once the running product passes the bound: 256 x 256 still goes
      // on, 256 x 257 does not.
      if (count > kMaxElements) return 0;
      dims.push_back(static_cast<int>(v));
      entry["shape"].append(static_cast<int>(v));
    }
    // An input without dimensions would leave its entry with no shape, so the model is given up.
    if (dims.empty()) return 0;
    structure["inputs"].append(entry);
    request.input_names.push_back(input.name());
  }
  for (const auto& output : model.graph().output()) {
    if (output.name().empty()) continue;
    request.output_names.push_back(output.name());
    Json::Value entry(Json::objectValue);
    entry["name"] = output.name();
    structure["outputs"].append(entry);
  }
  // The engine is tried only with 1 to 8 inputs and 1 to 8 outputs.
  if (request.input_names.empty() || request.input_names.size() > 8 || request.output_names.empty() ||
      request.output_names.size() > 8) {
    return 0;
  }
  // The block ends the life of both streams, which flushes and closes the files before the engine
  // opens them by name.
  const std::string base = vekfuzz::ScratchDir() + "/model";
  {
    std::ofstream json(base + ".json", std::ios::trunc);
    json << structure.toStyledString();
    std::ofstream bin(base + ".bin", std::ios::binary | std::ios::trunc);
    bin.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  request.model_file = base + ".json";
  request.weight_file = base + ".bin";
  vek::VEKEngine* engine = nullptr;
  if (CreateNetworkEngine(request, nullptr, &engine) != VEK_OK || engine == nullptr) return 0;
  std::vector<std::vector<float>> buffers;
  std::vector<float*> ins, outs;
  bool sized = true;
  // One index walks the inputs and then the outputs: with 2 inputs and 1 output, i = 2 is
  // output_names[0]. The buffers are added in that same order.
  for (size_t i = 0; i < request.input_names.size() + request.output_names.size() && sized; ++i) {
    const std::string& name = i < request.input_names.size() ? request.input_names[i]
                                                             : request.output_names[i - request.input_names.size()];
    int dims[4];
    if (engine->GetBlobDimension(name.c_str(), dims) != VEK_OK) {
      sized = false;
      break;
    }
    size_t count = 1;
    // Dimensions of zero or less count as 1, so {1, 2, 4, 4} gives a buffer of 32 floats.
    for (int d : dims) count *= static_cast<size_t>(d > 0 ? d : 1);
    // More than 4194304 elements clears sized, which ends the loop and skips the run.
    if (count > (size_t(1) << 22)) sized = false;
    buffers.emplace_back(count, 0.5f);
  }
  if (sized) {
    // With sized still true there is one buffer per name, inputs first, so the index alone tells
    // which pointer list a buffer belongs to.
    for (size_t i = 0; i < buffers.size(); ++i) (i < request.input_names.size() ? ins : outs).push_back(buffers[i].data());
    engine->DoProcess(ins.data(), outs.data());
  }
  // The engine belongs to this function once created, and is released whether or not it was run.
  delete engine;
  return 0;
}
