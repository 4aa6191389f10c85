/*
 * Networks grow in two parallel stores, a JSON graph and one flat run of weight bytes, and each
 * layer's blobs refer to the bytes by offset. The canned networks are built from the same Input
 * and Layer calls and declare no outputs in the graph, so a caller that needs them there adds
 * Output(). The engine record gathers names and dimensions in its own containers, and get() then
 * points the plain C struct at them. The record must therefore outlive every use of that pointer.
 */
#include "support/tinynet.h"

#include <cstring>
#include <fstream>

#include "vekcore/vekcore_context.h"

namespace vek {
namespace test {

namespace {

// Starting from an array value makes an empty list come out as [] and not null.
Json::Value IntList(const std::vector<int>& values) {
  Json::Value list(Json::arrayValue);
  for (int v : values) list.append(v);
  return list;
}

bool WriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

// An empty shape leaves the "shape" key out altogether.
TinyNet& TinyNet::Input(const std::string& name, std::vector<int> shape) {
  Json::Value input(Json::objectValue);
  input["name"] = name;
  if (!shape.empty()) input["shape"] = IntList(shape);
  graph_["inputs"].append(input);
  return *this;
}

TinyNet& TinyNet::Layer(const std::string& type, const std::string& name, std::vector<std::string> bottoms,
                        Json::Value params, std::vector<Blob> blobs, std::vector<std::string> tops) {
  Json::Value layer(Json::objectValue);
  layer["type"] = type;
  layer["name"] = name;
  layer["bottoms"] = Json::Value(Json::arrayValue);
  for (const std::string& b : bottoms) layer["bottoms"].append(b);
  if (!tops.empty()) {
    for (const std::string& t : tops) layer["tops"].append(t);
  }
  if (!params.empty()) layer["params"] = params;
  for (const Blob& blob : blobs) {
    Json::Value ref(Json::objectValue);
    // The offset is in bytes and is read before the values are appended, so it marks where this
    // blob starts. In a fresh network, 6 weights and 2 biases get offsets 0 and 24, and the store
    // ends at 32 bytes. Nothing compares the shape with the number of values.
    ref["offset"] = Json::UInt64(weights_.size());
    ref["shape"] = IntList(blob.shape);
    layer["blobs"].append(ref);
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.values.data());
    weights_.insert(weights_.end(), bytes, bytes + blob.values.size() * sizeof(float));
  }
  graph_["layers"].append(layer);
  return *this;
}

TinyNet& TinyNet::Output(const std::string& name) {
  graph_["outputs"].append(name);
  return *this;
}

TinyNet& TinyNet::State(const std::string& input, const std::string& output) {
  Json::Value pair(Json::objectValue);
  pair["input"] = input;
  pair["output"] = output;
  graph_["states"].append(pair);
  return *this;
}

// Looks the input up by name among those already declared, so Input() has to come first; an
// unknown name changes nothing. A second call for the same input lengthens its lists and does not
// replace them.
TinyNet& TinyNet::Normalize(const std::string& input, std::vector<float> mean, std::vector<float> scale) {
  for (Json::Value& entry : graph_["inputs"]) {
    if (entry["name"].asString() != input) continue;
    for (float m : mean) entry["mean"].append(m);
    for (float s : scale) entry["scale"].append(s);
  }
  return *this;
}

std::string TinyNet::StructureText() const { return Json::StyledWriter().write(graph_); }

// The weights always go to base.bin, even when structure_path moves the structure elsewhere. If
// the structure cannot be written, the weights are not attempted.
bool TinyNet::Write(const std::string& base, const std::string& structure_path) const {
  std::string text = StructureText();
  std::string structure = structure_path.empty() ? base + ".json" : structure_path;
  return WriteBytes(structure, text.data(), text.size()) && WriteBytes(base + ".bin", weights_.data(), weights_.size());
}

TinyNet TinyNet::Constant(const std::string& in, std::vector<int> in_shape, const std::string& out,
                          std::vector<float> values, bool spatial) {
  TinyNet net;
  net.Input(in, in_shape);
  int k = static_cast<int>(values.size());
  std::string source = in;
  // Pooling to one cell first is what makes the output {1, K, 1, 1}; the convolution then reads
  // the pooled blob in place of the input.
  if (!spatial) {
    Json::Value pool(Json::objectValue);
    pool["pool"] = "ave";
    pool["global"] = true;
    net.Layer("Pooling", out + "_pool", {in}, pool);
    source = out + "_pool";
  }
  Json::Value conv(Json::objectValue);
  conv["num_output"] = k;
  conv["kernel"] = 1;
  // With zero weights only the bias is left, so channel k answers values[k]. The weight count
  // needs the input's channel count, so in_shape must hold at least two entries.
  std::vector<float> zeros(static_cast<size_t>(k) * in_shape[1], 0.f);
  net.Layer("Convolution", out, {source}, conv, {{{k, in_shape[1], 1, 1}, zeros}, {{k}, values}});
  return net;
}

TinyNet TinyNet::Conv1x1(const std::string& in, std::vector<int> in_shape, const std::string& out,
                         std::vector<float> weights, std::vector<float> bias) {
  TinyNet net;
  net.Input(in, in_shape);
  // The number of output channels comes from the bias, so pass one entry per channel even when
  // they are all zero, and K * C weights to match.
  int k = static_cast<int>(bias.size());
  Json::Value conv(Json::objectValue);
  conv["num_output"] = k;
  conv["kernel"] = 1;
  net.Layer("Convolution", out, {in}, conv, {{{k, in_shape[1], 1, 1}, weights}, {{k}, bias}});
  return net;
}

TinyNet TinyNet::SigmoidHead(const std::string& in, std::vector<int> in_shape, const std::string& out,
                             std::vector<float> weights, std::vector<float> bias) {
  TinyNet net = Conv1x1(in, in_shape, out + "_logits", weights, bias);
  net.Layer("Sigmoid", out, {out + "_logits"});
  return net;
}

TinyNet TinyNet::SoftmaxHead(const std::string& in, std::vector<int> in_shape, const std::string& out,
                             std::vector<float> weights, std::vector<float> bias) {
  // Conv1x1 counts channels by the bias, so an omitted one is filled with zeros first: 6 weights
  // over 3 input channels give 2 classes.
  if (bias.empty()) bias.assign(weights.size() / static_cast<size_t>(in_shape[1]), 0.f);
  TinyNet net = Conv1x1(in, in_shape, out + "_logits", weights, bias);
  net.Layer("Softmax", out, {out + "_logits"});
  return net;
}

TinyNet TinyNet::Concat(std::vector<std::string> ins, std::vector<int> in_shape, const std::string& out) {
  TinyNet net;
  for (const std::string& in : ins) net.Input(in, in_shape);
  net.Layer("Concat", out, ins);
  return net;
}

// No parameters are passed, so the addition is the Eltwise layer's default operation.
TinyNet TinyNet::Sum(std::vector<std::string> ins, std::vector<int> in_shape, const std::string& out) {
  TinyNet net;
  for (const std::string& in : ins) net.Input(in, in_shape);
  net.Layer("Eltwise", out, ins);
  return net;
}

TinyNet TinyNet::SplitChannels(const std::string& in, std::vector<int> in_shape, int first, const std::string& out_a,
                               const std::string& out_b) {
  TinyNet net;
  net.Input(in, in_shape);
  Json::Value slice(Json::objectValue);
  slice["axis"] = 1;
  slice["points"].append(first);
  // Both tops are named explicitly, so the layer's own name is not a blob. With 5 channels and
  // first = 2, out_a gets 2 and out_b gets 3.
  net.Layer("Slice", out_a + "_slice", {in}, slice, {}, {out_a, out_b});
  return net;
}

EngineRecord::EngineRecord(std::string model_file, std::string weight_file)
    : model_file_(std::move(model_file)), weight_file_(std::move(weight_file)) {
  // get() relies on this zero fill: a data code still at 0 counts as not chosen.
  std::memset(&raw, 0, sizeof(raw));
}

// Dimensions are stored flat, four per input in call order, so they line up with the names by
// index.
EngineRecord& EngineRecord::Input(const std::string& name, std::array<int, 4> dims) {
  inputs_.push_back(name);
  dims_.insert(dims_.end(), dims.begin(), dims.end());
  return *this;
}

EngineRecord& EngineRecord::Output(const std::string& name) {
  outputs_.push_back(name);
  return *this;
}

EngineRecord& EngineRecord::Mode(int running_mode) {
  raw.running_mode = running_mode;
  return *this;
}

EngineRecord& EngineRecord::Codes(int input_code, int output_code) {
  raw.input_data_code = input_code;
  raw.output_data_code = output_code;
  return *this;
}

EngineRecord& EngineRecord::Desc(VEKHANDLE desc, const std::string& name) {
  raw.model_desc = desc;
  desc_name_ = name;
  return *this;
}

EngineRecord& EngineRecord::Extra(const std::string& path) {
  extra_file_ = path;
  raw.has_extra_file = 1;
  return *this;
}

EngineRecord& EngineRecord::NoDims() {
  no_dims_ = true;
  return *this;
}

// Pointers are rebuilt on each call because adding a name can reallocate the vectors and move the
// strings. Call it again after any builder call. It overwrites the file, name, count and dimension
// fields of raw and turns a data code of 0 into float NCHW, so a test wanting odd values there
// must set them after get().
VEKModelEngineParam_* EngineRecord::get() {
  input_ptrs_.clear();
  output_ptrs_.clear();
  for (const std::string& s : inputs_) input_ptrs_.push_back(s.c_str());
  for (const std::string& s : outputs_) output_ptrs_.push_back(s.c_str());
  raw.model_file = model_file_.empty() ? nullptr : model_file_.c_str();
  raw.weight_file = weight_file_.empty() ? nullptr : weight_file_.c_str();
  if (raw.has_extra_file) raw.extra_file = extra_file_.c_str();
  raw.input_names = input_ptrs_.data();
  raw.input_count = static_cast<int32_t>(inputs_.size());
  raw.output_names = output_ptrs_.data();
  raw.output_count = static_cast<int32_t>(outputs_.size());
  raw.fixed_word = 1;
  raw.input_dims = no_dims_ ? nullptr : dims_.data();
  if (raw.input_data_code == 0) raw.input_data_code = VEK_DATA_FLOAT_NCHW;
  if (raw.output_data_code == 0) raw.output_data_code = VEK_DATA_FLOAT_NCHW;
  raw.model_name = desc_name_.empty() ? nullptr : desc_name_.c_str();
  return &raw;
}

// If the parameters cannot be obtained, ctx_ stays null, get() returns null and the destructor
// releases nothing.
ScopedContext::ScopedContext(int threads) {
  VEKInitParam_ param;
  if (VEKGetInitParam4CPU(threads, &param) == VEK_OK) VEKInitialize(param, &ctx_);
}

ScopedContext::~ScopedContext() {
  if (ctx_) VEKUninitialize(ctx_);
}

}  // namespace test
}  // namespace vek
