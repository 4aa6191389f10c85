// JSON graph with its weights, through the engine load and one run: the structure text, a NUL byte,
// then the weight bytes. The record's blobs are the graph's own inputs and outputs.
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/core/vekcore_engine_graph.h"
#include "platform/core/vekcore_engine_internal.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_file.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  using vek::test::TinyNet;
  // Builds the layout that SplitAtNul takes apart again. JSON text holds no raw NUL, so the first
  // one in a seed is this separator, even when the weights contain zero bytes.
  auto emit = [&](const std::string& name, const TinyNet& net) {
    vekfuzz::Bytes bytes = vekfuzz::ToBytes(net.StructureText());
    bytes.push_back(0);
    vekfuzz::Append(bytes, net.Weights());
    write(name, bytes);
  };
  emit("constant", TinyNet::Constant("in", {1, 3, 4, 4}, "out", {0.5f, 1.5f}));
  emit("conv1x1", TinyNet::Conv1x1("in", {1, 2, 3, 5}, "out", {1, 2, 3, 4}, {0.5f, -0.5f}));
  emit("sigmoid", TinyNet::SigmoidHead("in", {1, 3, 4, 4}, "out", {1, 0, 0, 0, 1, 0}, {0, 0}));
  emit("softmax", TinyNet::SoftmaxHead("in", {1, 3, 8, 8}, "out", {1, 0, 0, -1, 0, 0}));
  // The concat and sum seeds have several inputs and split has two outputs, so the buffer loops
  // below also see more than one blob on either side.
  emit("concat", TinyNet::Concat({"a", "b"}, {1, 2, 4, 4}, "out"));
  emit("sum", TinyNet::Sum({"a", "b", "c"}, {1, 1, 4, 4}, "out"));
  emit("split", TinyNet::SplitChannels("in", {1, 4, 2, 2}, 1, "a", "b"));
}
VEK_FUZZ_SEEDS(Seeds);

// The fuzzer explores the graph, not the allocator: the blob cap is lowered to 64 MiB (the
// library refuses what passes it) and the buffers this target makes for a run stay small.
constexpr size_t kMaxInputElements = size_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vek::core;
  // The static's initialiser runs once per process, which puts the cap in place before the first
  // graph is parsed.
  static const bool capped = (vek::SetMaxBlobBytes(uint64_t(64) << 20), true);
  (void)capped;
  std::string text;
  vekfuzz::Bytes weights;
  vekfuzz::SplitAtNul(data, size, text, weights);
  Json::Value root;
  if (!ParseJsonText(text.data(), text.data() + text.size(), root, nullptr)) return 0;
  GraphDef graph;
  if (ParseGraph(root, graph, nullptr) != VEK_OK || graph.kind != GraphDef::kGraph) return 0;

  vek::ModelEngineRequest request;
  request.model_name = "fuzz";
  request.from_description = true;
  for (const InputDef& input : graph.inputs) {
    // Each axis keeps its default unless the graph gives a positive size: {0, 3, -1, 16} becomes
    // {1, 3, 8, 16}. A shape without exactly four axes uses the defaults whole.
    std::array<int, 4> dims = {1, 3, 8, 8};
    if (input.shape.size() == 4) {
      for (int k = 0; k < 4; ++k) {
        if (input.shape[k] > 0) dims[k] = input.shape[k];
      }
    }
    request.input_names.push_back(input.name);
    request.input_dims.push_back(dims);
  }
  for (const OutputDef& output : graph.outputs) request.output_names.push_back(output.name);
  // A graph that names no outputs still gets run: the last layer's first top stands in, or that
  // layer's own name when it has no tops.
  if (request.output_names.empty() && !graph.layers.empty() && !graph.layers.back().tops.empty()) {
    request.output_names.push_back(graph.layers.back().tops.front());
  } else if (request.output_names.empty() && !graph.layers.empty()) {
    request.output_names.push_back(graph.layers.back().name);
  }
  if (request.input_names.empty() || request.output_names.empty()) return 0;

  auto desc = std::make_unique<ModelDesc>();
  desc->graph = root;
  desc->weights = std::move(weights);
  vek::VEKEngine* engine = nullptr;
  if (CreateNetworkEngine(request, std::move(desc), &engine) != VEK_OK || engine == nullptr) return 0;

  std::vector<std::vector<float>> in(request.input_names.size()), out(request.output_names.size());
  std::vector<float*> in_ptrs, out_ptrs;
  bool sized = true;
  // Sizes a buffer from what the engine reports, not from the requested dims. An axis of zero or
  // less counts as 1, so {1, 3, 0, 4} gives 12 floats. The limit is 16777216 elements, 64 MiB of
  // floats; a larger blob or an unknown name returns false, which stops both loops and skips the
  // run.
  auto size_of = [&](const std::string& name, std::vector<float>& buffer) {
    int dims[4];
    if (engine->GetBlobDimension(name.c_str(), dims) != VEK_OK) return false;
    size_t count = 1;
    for (int d : dims) count *= static_cast<size_t>(d > 0 ? d : 1);
    if (count > kMaxInputElements * 4) return false;
    buffer.assign(count, 0.25f);
    return true;
  };
  for (size_t i = 0; i < in.size() && sized; ++i) sized = size_of(request.input_names[i], in[i]);
  for (size_t j = 0; j < out.size() && sized; ++j) sized = size_of(request.output_names[j], out[j]);
  if (sized) {
    // Pointers are collected only once every buffer has its final size, because assign may move a
    // vector's storage.
    for (auto& b : in) in_ptrs.push_back(b.data());
    for (auto& b : out) out_ptrs.push_back(b.data());
    engine->DoProcess(in_ptrs.data(), out_ptrs.data());
  }
  // The engine belongs to this function once created, so it is deleted here whether or not the run
  // took place.
  delete engine;
  return 0;
}
