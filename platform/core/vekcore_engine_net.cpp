// The network engine: a graph (structure file, in-memory description or ONNX model) built into an
// OpenCV DNN network, run with the caller's buffers. Blobs and buffers are sized at creation, where
// one run on zeros also proves the graph; a run then allocates nothing of its own.
#include <sodium.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>

#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_seal.h"
#include "vekcore_engine_frame.h"
#include "vekcore_engine_graph.h"
#include "vekcore_engine_internal.h"
#include "vekcore_engine_layers.h"
#include "vekcore_engine_quant.h"
#include "vekcore_engine_threads.h"

namespace vek {
namespace core {

namespace {

// The values are widened before the shift because 2 << 30 does not fit an int. kMaxOnnxBytes also
// bounds a sealed weight file, which Load reads whole, but not a plain one, which FileWeights
// reads blob by blob.
constexpr uint64_t kMaxStructureBytes = uint64_t(256) << 20;
constexpr uint64_t kMaxOnnxBytes = uint64_t(2) << 30;
// Names the identity layers that BuildGraph adds for blobs the network cannot hand out by name.
constexpr const char* kOutputAliasPrefix = "__vek_out_";

std::string ShapeText(const std::vector<int>& shape) {
  std::string text;
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
  return text.empty() ? "(none)" : text;
}

std::array<int, 4> ToDims4(const std::vector<int>& shape) {
  // Short shapes are aligned to the right and filled with ones: {10, 5} gives {1, 1, 10, 5}, and a
  // scalar gives {1, 1, 1, 1}. Longer ones fold their leading dimensions into the first: {2, 3, 4,
  // 5, 6} gives {6, 4, 5, 6}. The element count is the same before and after.
  std::array<int, 4> dims = {1, 1, 1, 1};
  size_t r = shape.size();
  if (r <= 4) {
    for (size_t i = 0; i < r; ++i) dims[4 - r + i] = shape[i];
  } else {
    for (size_t i = 0; i + 3 < r; ++i) dims[0] *= shape[i];
    for (size_t i = 0; i < 3; ++i) dims[1 + i] = shape[r - 3 + i];
  }
  return dims;
}

std::vector<int> Squeezed(const std::vector<int>& shape) {
  // Lets shapes that differ by dimensions of one compare as equal: {1, 1, 10, 5} and {10, 5} both
  // give {10, 5}. Order still counts, so {5, 10} does not match.
  std::vector<int> s;
  for (int d : shape) {
    if (d != 1) s.push_back(d);
  }
  return s;
}

// The shape a tensor takes in OpenCV, whose Mat has at least two dimensions: a vector of n is n x 1
// (as OpenCV makes it of a one-dimensional Mat), a scalar 1 x 1; other ranks are kept.
std::vector<int> CvShape(const std::vector<int>& shape) {
  if (shape.empty()) return {1, 1};
  if (shape.size() == 1) return {shape[0], 1};
  return shape;
}

// A layer output OpenCV would allocate: false when its floats pass the blob cap.
bool FitsBlobCap(const cv::dnn::MatShape& shape) {
  uint64_t count = 1;
  for (int d : shape) {
    // A negative dimension is refused before the cast, which would turn -1 into an enormous count.
    if (d < 0 || !CheckedSize({count, static_cast<uint64_t>(d)}, UINT64_MAX, &count)) return false;
  }
  return CheckedSize({count, sizeof(float)}, GetMaxBlobBytes(), nullptr);
}

size_t Count(const std::vector<int>& shape) {
  // Starting from one makes an empty shape count as a single value, a scalar.
  size_t n = 1;
  for (int d : shape) n *= static_cast<size_t>(d);
  return n;
}

// An OpenCV error as one line: the failed condition or message and the function that raised it.
std::string OpenCVReason(const cv::Exception& e) {
  std::string text = e.err.empty() ? e.msg : e.err;
  if (!e.func.empty()) text += " in " + e.func;
  return text;
}

// Points a header made over user memory at other user memory of the same size.
void PointAt(cv::Mat& m, void* data) {
  // The four pointers have to move together, since OpenCV derives a matrix's extent from them. The
  // header was made over a raw pointer and has no reference count, so repointing it frees nothing.
  // The end is right because such a header has no gaps between rows.
  m.data = static_cast<uchar*>(data);
  m.datastart = m.data;
  m.dataend = m.datalimit = m.data + m.total() * m.elemSize();
}

// The structure text in force: a sealed file opens in memory, and the plain text is wiped after use.
struct PlainText {
  std::vector<unsigned char> bytes;
  // sodium_memzero is used because the compiler may drop a plain memset on memory about to be
  // freed. Being in the destructor, the wipe also covers every early return and exception.
  ~PlainText() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
};

// Load runs once and fills every member; after that DoProcess feeds, runs and reads back. Runs
// share staging, results_ and the state values, so two runs on one engine must not overlap. Config
// and ClearCalcCache merely queue their changes for a later run.
class NetworkEngine : public VEKEngine {
 public:
  VEKErrorCode_ Load(const ModelEngineRequest& request, std::unique_ptr<ModelDesc> desc);

  VEKErrorCode_ DoProcess(float** inputs, float** outputs) override;
  VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) override;
  VEKErrorCode_ Config(const char* layer, const char* json) override;
  VEKErrorCode_ ClearCalcCache() override;

 private:
  struct Input {
    std::string name;        // the record's
    std::string net_name;    // the network's
    std::vector<int> shape;  // as the network takes it
    // What GetBlobDimension reports. It can differ from shape in its ones, as when the record says
    // {1, 1, 10, 5} and the model {10, 5}, but not in element count.
    std::array<int, 4> dims;
    size_t count = 0;
    cv::Mat staging;         // zeros at creation; the converted bytes of data code 16
    cv::Mat view;            // a header pointed at the caller's floats for each run
    // Used for 8-bit RGB input alone: each channel becomes (byte - mean) * scale. Float input
    // reaches the network as given.
    float mean[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
  };
  struct Output {
    std::string name;
    std::array<int, 4> dims;
    // The element count found by the warm-up. Later runs have to match it, since the caller's
    // buffer was sized from it.
    size_t count = 0;
  };
  // A state pair (GraphDef::states): the value fed as `input` on the next run.
  struct State {
    std::string input;     // the structure's name
    std::string net_name;  // the network's
    std::string output;
    std::vector<int> shape;
    // Outlives a run: it starts at zero, is set as an input before each forward and is then
    // overwritten from the state output.
    cv::Mat value;
  };

  VEKErrorCode_ Fail(VEKErrorCode_ code, const std::string& reason) const;
  VEKErrorCode_ ReadStructure(const std::string& path, Json::Value& root);
  VEKErrorCode_ ResolveInputs(const GraphDef& graph);
  VEKErrorCode_ BuildGraph(const GraphDef& graph, WeightSource* weights);
  VEKErrorCode_ LoadOnnx(const GraphDef& graph);
  VEKErrorCode_ CheckLayerShapes(const GraphDef& graph);
  VEKErrorCode_ CheckOnnxShapes();
  VEKErrorCode_ WarmUp();
  VEKErrorCode_ ResolveStates(const GraphDef& graph);
  void ZeroStates();
  void FeedBytes(Input& input, const unsigned char* rgb);
  void TakeBytes(const cv::Mat& result, const Output& output, unsigned char* rgb);

  ModelEngineRequest req_;
  std::string label_;
  cv::dnn::Net net_;
  std::shared_ptr<ThreadBudget> budget_;
  std::vector<Input> inputs_;
  std::vector<Output> outputs_;
  std::vector<State> states_;
  std::atomic<bool> clear_states_{false};  // a cache clear, taken at the start of the next run
  // results_ follows this order, so state s is found at the number of outputs plus s. Any code
  // that adds names has to keep the outputs first.
  std::vector<cv::String> forward_names_;  // the record's outputs, then the state outputs
  std::vector<cv::Mat> results_;
  cv::Mat converted_;                    // a result of another element type, as floats
  // Filled by BuildGraph and left empty for an ONNX model, where Config asks the network for the
  // id instead.
  std::map<std::string, int> layer_ids_;  // graph layer name -> network layer id
  // Borrowed pointers: net_ owns the layers, so they stay valid as long as it keeps them. The list
  // is filled for graph structures and stays empty for ONNX.
  std::vector<ConfigurableLayer*> stateful_;
  bool onnx_ = false;
  QuantTable quant_;  // data codes 34 and 35
};

// Logs and hands the code back, so a caller can write "return Fail(...)". Whoever receives the
// code need not log it again.
VEKErrorCode_ NetworkEngine::Fail(VEKErrorCode_ code, const std::string& reason) const {
  VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "model %s: %s", label_.c_str(), reason.c_str());
  return code;
}

VEKErrorCode_ NetworkEngine::ReadStructure(const std::string& path, Json::Value& root) {
  PlainText text;
  std::string error;
  if (!ReadWholeFile(path, kMaxStructureBytes, text.bytes, &error)) return Fail(VEK_CORE_BAD_MODEL, error);
  // The content decides whether the file is sealed, not its name. The extension matters only
  // afterwards, to refuse a file that is named as sealed but is not.
  if (IsSealedModel(text.bytes.data(), text.bytes.size())) {
    PlainText opened;
    VEKErrorCode_ ret = OpenSealedModel(text.bytes.data(), text.bytes.size(), opened.bytes, &error);
    if (ret != VEK_OK) return Fail(ret, error);
    // After the swap the sealed bytes sit in opened and are wiped when this block ends, while the
    // plain text lives on in text until the function returns.
    std::swap(text.bytes, opened.bytes);
  } else {
    std::string ext = GetFileExtName(path);
    if (ext == "en" || ext == "en2") return Fail(VEK_CORE_BAD_MODEL, "is named as sealed but is not a sealed container");
  }
  const char* begin = reinterpret_cast<const char*>(text.bytes.data());
  const char* end = begin + text.bytes.size();
  const char* first = begin;
  // A UTF-8 byte order mark and leading blanks are skipped so that the format tests below see the
  // first real character. Each test checks the remaining length first, because the bytes carry no
  // terminating zero.
  if (end - first >= 3 && std::memcmp(first, "\xEF\xBB\xBF", 3) == 0) first += 3;
  while (first < end && (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\n')) ++first;
  // This format and XML are recognised ahead of the JSON parser so that the log names the format
  // and the code is "not supported" rather than "bad model".
  if (end - first >= 7 && std::memcmp(first, "7767517", 7) == 0) {
    return Fail(VEK_ERR_NOT_SUPPORTED, "ncnn .param structures are not read here; write the graph as JSON");
  }
  if (first < end && *first == '<') {
    return Fail(VEK_ERR_NOT_SUPPORTED, "XML (OpenVINO) structures are not read here; write the graph as JSON");
  }
  if (!ParseJsonText(first, end, root, &error)) return Fail(VEK_CORE_BAD_MODEL, "the structure " + error);
  return VEK_OK;
}

VEKErrorCode_ NetworkEngine::ResolveInputs(const GraphDef& graph) {
  // First pass, from the model's side: every declared input must be in the record, except a state
  // input, which must not be. The second pass goes from the record's side and creates inputs_ in
  // the record's order, the order in which DoProcess takes its buffers.
  for (const InputDef& decl : graph.inputs) {
    const bool in_record =
        std::find(req_.input_names.begin(), req_.input_names.end(), decl.name) != req_.input_names.end();
    if (graph.StateOfInput(decl.name) != nullptr) {
      if (in_record) {
        return Fail(VEK_CORE_BLOB_MISMATCH, "input " + decl.name + " is a state input, fed by the engine itself, "
                                            "and cannot be among the record's inputs");
      }
      continue;
    }
    if (!in_record) return Fail(VEK_CORE_BLOB_MISMATCH, "the model's input " + decl.name + " is not among the record's inputs");
  }
  for (size_t i = 0; i < req_.input_names.size(); ++i) {
    Input input;
    input.name = req_.input_names[i];
    const InputDef* decl = nullptr;
    for (const InputDef& s : graph.inputs) {
      if (s.name == input.name) decl = &s;
    }
    // An ONNX structure may leave an input undeclared. The name is then used as it stands, the
    // shape has to come from the record, and LoadOnnx later checks that the model has such an
    // input.
    if (decl == nullptr && !onnx_) return Fail(VEK_CORE_BLOB_MISMATCH, "the record's input " + input.name + " is not an input of the model");
    input.net_name = decl && !decl->model_name.empty() ? decl->model_name : input.name;
    bool have_record = !req_.input_dims.empty();
    std::vector<int> record;
    if (have_record) record.assign(req_.input_dims[i].begin(), req_.input_dims[i].end());
    std::vector<int> declared = decl ? decl->shape : std::vector<int>();
    std::string where = "input " + input.name + ": ";
    if (declared.empty()) {
      if (!have_record) return Fail(VEK_CORE_BLOB_MISMATCH, where + "neither the record nor the model gives its shape");
      input.shape = record;
    } else if (declared.size() == 4) {
      // A dimension of zero or less is open and is taken from the record; a fixed one has to agree
      // with it. Declared {1, 3, 0, 0} with the record {1, 3, 480, 640} gives {1, 3, 480, 640},
      // while a record with 4 channels is refused.
      input.shape = declared;
      for (size_t k = 0; k < 4; ++k) {
        if (declared[k] > 0) {
          if (have_record && record[k] != declared[k]) {
            return Fail(VEK_CORE_BLOB_MISMATCH, where + "the record's shape " + ShapeText(record) +
                                                   " does not match the model's " + ShapeText(declared));
          }
        } else if (have_record) {
          input.shape[k] = record[k];
        } else {
          return Fail(VEK_CORE_BLOB_MISMATCH, where + "the model leaves dimensions open and the record gives none");
        }
      }
    } else {
      // The record has four dimensions, so an open one can be matched by position only in a shape
      // of four. For other ranks everything must be fixed; the comparison ignores ones, and the
      // network gets the model's shape, not the record's.
      for (int d : declared) {
        if (d <= 0) return Fail(VEK_CORE_BAD_MODEL, where + "open dimensions need a shape of four dimensions");
      }
      if (have_record && Squeezed(record) != Squeezed(declared)) {
        return Fail(VEK_CORE_BLOB_MISMATCH, where + "the record's shape " + ShapeText(record) +
                                               " does not match the model's " + ShapeText(declared));
      }
      input.shape = declared;
    }
    input.dims = have_record ? req_.input_dims[i] : ToDims4(input.shape);
    input.count = Count(input.shape);
    // FeedBytes writes three planes per image whatever the shape says, so another channel count
    // would not match the staging blob.
    if (req_.input_data_code == VEK_DATA_U8_RGB && input.dims[1] != 3) {
      return Fail(VEK_CORE_BLOB_MISMATCH, where + "8-bit RGB input (data code 16) needs 3 channels, not " +
                                             std::to_string(input.dims[1]));
    }
    if (decl) {
      if (decl->mean.size() == 2 || decl->mean.size() > 3 || decl->scale.size() == 2 || decl->scale.size() > 3) {
        return Fail(VEK_CORE_BAD_MODEL, where + "\"mean\" and \"scale\" hold 1 or 3 values");
      }
      for (size_t c = 0; c < 3; ++c) {
        // A single value serves all three channels, since the index is held at the last element:
        // {127.5} gives 127.5 three times. No values at all keep mean 0 and scale 1.
        if (!decl->mean.empty()) input.mean[c] = decl->mean[std::min(c, decl->mean.size() - 1)];
        if (!decl->scale.empty()) input.scale[c] = decl->scale[std::min(c, decl->scale.size() - 1)];
      }
    }
    const std::vector<int> cv_shape = CvShape(input.shape);
    // The zeros double as the warm-up's input. view starts over the same memory so that it has a
    // valid shape and type before PointAt moves it to a caller's buffer.
    input.staging = cv::Mat(static_cast<int>(cv_shape.size()), cv_shape.data(), CV_32F, cv::Scalar(0));
    input.view = cv::Mat(static_cast<int>(cv_shape.size()), cv_shape.data(), CV_32F, input.staging.data);
    inputs_.push_back(std::move(input));
  }
  return VEK_OK;
}

VEKErrorCode_ NetworkEngine::BuildGraph(const GraphDef& graph, WeightSource* weights) {
  std::vector<cv::String> input_names;
  std::map<std::string, std::pair<int, int>> pins;  // blob -> (layer id, output index)
  for (size_t i = 0; i < graph.inputs.size(); ++i) {
    input_names.push_back(graph.inputs[i].name);
    // Layer 0 is OpenCV's own input layer, and its outputs are numbered in the order of
    // setInputsNames, which is the order of graph.inputs.
    pins[graph.inputs[i].name] = {0, static_cast<int>(i)};
  }
  net_.setInputsNames(input_names);
  for (const LayerDef& layer : graph.layers) {
    std::string where = "layer " + layer.name + " (" + layer.type + "): ";
    const LayerType* type = FindLayerType(layer.type);
    if (type == nullptr) return Fail(VEK_CORE_UNKNOWN_LAYER, "layer " + layer.name + " has the unknown type " + layer.type);
    cv::dnn::LayerParams params;
    LayerBuild build(layer, weights, params);
    if (!type->build(build)) return Fail(VEK_CORE_BAD_MODEL, where + build.error);
    // The name is set after the builder has run, so the network's layer carries the graph's name
    // whatever the builder left there.
    params.name = layer.name;
    int id = net_.addLayer(layer.name, params.type, params);
    if (id < 0) return Fail(VEK_CORE_BAD_MODEL, where + "the network refused it");
    layer_ids_[layer.name] = id;
    for (size_t b = 0; b < layer.bottoms.size(); ++b) {
      const std::pair<int, int>& from = pins.at(layer.bottoms[b]);
      net_.connect(from.first, from.second, id, static_cast<int>(b));
    }
    // A top is pinned after the bottoms are connected, and this order makes in-place layers work.
    // A layer that reads and writes "x" connects to the earlier producer of "x", and layers after
    // it connect to this one. Pinned first, it would be connected to itself.
    for (size_t t = 0; t < layer.tops.size(); ++t) pins[layer.tops[t]] = {id, static_cast<int>(t)};
  }
  // Only a layer's first output and no input can be asked for by name: others are read through an
  // identity layer.
  auto forward = [&](const std::string& name) {
    // All layers are in place by now, so the pin is the last producer: a blob rewritten in place
    // is read in its final form.
    const std::pair<int, int>& pin = pins.at(name);
    if (pin.first != 0 && pin.second == 0) {
      for (const auto& entry : layer_ids_) {
        if (entry.second == pin.first) forward_names_.push_back(entry.first);
      }
      return;
    }
    const std::string alias_name = kOutputAliasPrefix + name;
    // A blob can be asked for twice, as an output of the record and as a state output. The second
    // request finds the identity layer already there and reuses it.
    if (net_.getLayerId(alias_name) < 0) {
      cv::dnn::LayerParams alias;
      alias.name = alias_name;
      alias.type = "Identity";
      int id = net_.addLayer(alias.name, alias.type, alias);
      net_.connect(pin.first, pin.second, id, 0);
    }
    forward_names_.push_back(alias_name);
  };
  for (const std::string& name : req_.output_names) {
    // A structure that lists no outputs allows any blob to be read; once it lists some, only those
    // may be named.
    bool listed = graph.outputs.empty();
    for (const OutputDef& o : graph.outputs) listed = listed || o.name == name;
    if (pins.count(name) == 0 || !listed) return Fail(VEK_CORE_BLOB_MISMATCH, "output blob " + name + " is not in the model");
    forward(name);
  }
  for (const State& state : states_) forward(state.output);  // the parser checked they are blobs
  return VEK_OK;
}

VEKErrorCode_ NetworkEngine::LoadOnnx(const GraphDef& graph) {
  if (req_.weight_file.empty()) return Fail(VEK_CORE_BAD_MODEL, "an ONNX structure needs the .bin that holds the model");
  // For an ONNX structure the weight file holds the whole model, graph included. PlainText wipes
  // the bytes on return, after the importer has read them.
  PlainText model;
  std::string error;
  if (!ReadWholeFile(req_.weight_file, kMaxOnnxBytes, model.bytes, &error)) {
    return Fail(VEK_CORE_BAD_MODEL, "weight file " + req_.weight_file + " " + error);
  }
  if (IsSealedModel(model.bytes.data(), model.bytes.size())) {
    PlainText opened;
    VEKErrorCode_ ret = OpenSealedModel(model.bytes.data(), model.bytes.size(), opened.bytes, &error);
    if (ret != VEK_OK) return Fail(ret, "weight file " + req_.weight_file + ": " + error);
    std::swap(model.bytes, opened.bytes);
  }
  std::string reason;
  // The check comes before readNetFromONNX so that the importer is not run on a model it rejects,
  // and so that the log gives the checker's reason.
  if (!CheckOnnxModel(model.bytes.data(), model.bytes.size(), &reason)) {
    return Fail(VEK_CORE_BAD_MODEL, "weight file " + req_.weight_file + " is not a sound ONNX model: " + reason);
  }
  try {
    net_ = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.bytes.data()), model.bytes.size());
  } catch (const cv::Exception& e) {
    return Fail(VEK_CORE_BAD_MODEL, "weight file " + req_.weight_file + " is not an ONNX model OpenCV reads: " + OpenCVReason(e));
  }
  if (net_.empty()) return Fail(VEK_CORE_BAD_MODEL, "weight file " + req_.weight_file + " holds an empty ONNX model");
  // Layer 0 holds the network's inputs and answers a negative index for a name it does not have.
  // Testing here names the wrong input, before setInputShape and setInput use it.
  cv::Ptr<cv::dnn::Layer> data = net_.getLayer(0);
  for (const Input& input : inputs_) {
    if (data->outputNameToIndex(input.net_name) < 0) {
      return Fail(VEK_CORE_BLOB_MISMATCH, "input " + input.name + " (ONNX " + input.net_name + ") is not an input of the model");
    }
  }
  for (const std::string& name : req_.output_names) {
    // The record's name is the fallback: it is used as it stands when the structure lists no
    // outputs or gives no model_name for this one.
    std::string net_name = name;
    bool listed = graph.outputs.empty();
    for (const OutputDef& o : graph.outputs) {
      if (o.name != name) continue;
      listed = true;
      if (!o.model_name.empty()) net_name = o.model_name;
    }
    if (!listed || net_.getLayerId(net_name) < 0) {
      return Fail(VEK_CORE_BLOB_MISMATCH, "output blob " + name + " (ONNX " + net_name + ") is not in the model");
    }
    forward_names_.push_back(net_name);
  }
  // State names are appended once all the outputs are in, as the order of results_ requires.
  for (const State& state : states_) {
    if (data->outputNameToIndex(state.net_name) < 0) {
      return Fail(VEK_CORE_BLOB_MISMATCH, "state input " + state.input + " (ONNX " + state.net_name +
                                              ") is not an input of the model");
    }
    if (net_.getLayerId(state.output) < 0) {
      return Fail(VEK_CORE_BLOB_MISMATCH, "state output " + state.output + " is not a node output of the model");
    }
    forward_names_.push_back(state.output);
  }
  return VEK_OK;
}

// Asks each layer in turn for its output shapes, so that a layer that refuses its inputs is named.
VEKErrorCode_ NetworkEngine::CheckLayerShapes(const GraphDef& graph) {
  std::vector<cv::dnn::MatShape> shapes;
  // getLayerShapes takes the shapes in the network's input order, so they are gathered by walking
  // graph.inputs rather than inputs_, which follows the record. A declared input is either in
  // inputs_ or in states_, as ResolveInputs made sure.
  for (const InputDef& decl : graph.inputs) {
    for (const Input& input : inputs_) {
      if (input.name == decl.name) shapes.push_back(CvShape(input.shape));
    }
    for (const State& state : states_) {
      if (state.input == decl.name) shapes.push_back(state.shape);
    }
  }
  for (const LayerDef& layer : graph.layers) {
    std::vector<cv::dnn::MatShape> in, out;
    try {
      net_.getLayerShapes(shapes, layer_ids_.at(layer.name), in, out);
    } catch (const cv::Exception& e) {
      // in holds whatever OpenCV had worked out before it threw and may be empty, in which case
      // the message leaves the shapes out.
      std::string inputs;
      for (const cv::dnn::MatShape& s : in) inputs += (inputs.empty() ? "" : ", ") + ShapeText(s);
      return Fail(VEK_CORE_BAD_MODEL, "layer " + layer.name + " (" + layer.type + ") does not fit its inputs" +
                                          (inputs.empty() ? "" : " " + inputs) + ": " + OpenCVReason(e));
    }
    for (const cv::dnn::MatShape& s : out) {
      if (!FitsBlobCap(s)) {
        return Fail(VEK_CORE_BAD_MODEL, "layer " + layer.name + " (" + layer.type + ") would make an output of " +
                                            ShapeText(s) + ", past the blob cap of " + std::to_string(GetMaxBlobBytes()) +
                                            " bytes");
      }
    }
  }
  return VEK_OK;
}

// The shapes of every layer of an imported ONNX network, from the input shapes set on it: a layer
// that refuses its inputs, or an output past the blob cap, is found before anything is allocated.
VEKErrorCode_ NetworkEngine::CheckOnnxShapes() {
  std::vector<int> ids;
  std::vector<std::vector<cv::dnn::MatShape>> ins, outs;
  try {
    // The single empty shape stands for the shapes already set on the network, so Load has to call
    // setInputShape for every input before this.
    net_.getLayersShapes(std::vector<cv::dnn::MatShape>{cv::dnn::MatShape()}, ids, ins, outs);
  } catch (const cv::Exception& e) {
    return Fail(VEK_CORE_BAD_MODEL, "the ONNX network does not fit its inputs: " + OpenCVReason(e));
  }
  for (size_t i = 0; i < ids.size() && i < outs.size(); ++i) {
    for (const cv::dnn::MatShape& s : outs[i]) {
      if (!FitsBlobCap(s)) {
        std::string name;
        // Looking up the name can throw as well. It then stays empty, and the cap failure is still
        // reported.
        try {
          name = net_.getLayer(ids[i])->name;
        } catch (const cv::Exception&) {
        }
        return Fail(VEK_CORE_BAD_MODEL, "layer " + name + " would make an output of " + ShapeText(s) +
                                            ", past the blob cap of " + std::to_string(GetMaxBlobBytes()) + " bytes");
      }
    }
  }
  return VEK_OK;
}

VEKErrorCode_ NetworkEngine::WarmUp() {
  ScopedThreadBudget threads(budget_.get());
  try {
    // staging is still all zeros here, and so are the state values. These steps mirror DoProcess,
    // so a graph that cannot run fails at creation and not on the caller's first frame.
    for (Input& input : inputs_) net_.setInput(input.staging, input.net_name);
    for (State& state : states_) net_.setInput(state.value, state.net_name);
    net_.forward(results_, forward_names_);
  } catch (const cv::Exception& e) {
    return Fail(VEK_CORE_BAD_MODEL, "the network does not run: " + OpenCVReason(e));
  }
  for (size_t s = 0; s < states_.size(); ++s) {
    const cv::Mat& r = results_[req_.output_names.size() + s];
    const State& state = states_[s];
    // DoProcess reshapes this result to the state's shape, which needs the same number of values
    // in one channel. The shapes themselves may differ: 1x64 can feed 64x1.
    if (r.total() != state.value.total() || r.channels() != 1) {
      return Fail(VEK_CORE_BLOB_MISMATCH, "state output " + state.output + " gives " + std::to_string(r.total()) +
                                              " values, state input " + state.input + " takes " +
                                              std::to_string(state.value.total()));
    }
  }
  for (size_t j = 0; j < req_.output_names.size(); ++j) {
    Output output;
    output.name = req_.output_names[j];
    const cv::Mat& r = results_[j];
    std::vector<int> shape(r.size.p, r.size.p + r.dims);
    // The output's size comes from the real result, not from the structure. A result of {1, 1000}
    // is reported as {1, 1, 1, 1000}.
    output.dims = ToDims4(shape);
    output.count = r.total();
    if (r.channels() != 1) return Fail(VEK_CORE_BAD_MODEL, "output " + output.name + " is not a plain tensor");
    if (req_.output_data_code == VEK_DATA_U8_RGB && output.dims[1] != 3) {
      return Fail(VEK_CORE_BLOB_MISMATCH, "output " + output.name + ": 8-bit RGB output (data code 16) needs 3 channels, not " +
                                              std::to_string(output.dims[1]));
    }
    outputs_.push_back(output);
  }
  // The warm-up leaves no state behind for the first real run.
  for (ConfigurableLayer* layer : stateful_) layer->RequestClear();
  ZeroStates();
  return VEK_OK;
}

// Has to run before the network is built, because BuildGraph and LoadOnnx both request the state
// outputs from states_. The shape comes from the model's declaration, since a state input is not
// in the record.
VEKErrorCode_ NetworkEngine::ResolveStates(const GraphDef& graph) {
  for (const StateDef& def : graph.states) {
    State state;
    state.input = def.input;
    state.output = def.output;
    for (const InputDef& decl : graph.inputs) {
      if (decl.name != def.input) continue;
      state.net_name = decl.model_name.empty() ? decl.name : decl.model_name;
      state.shape = CvShape(decl.shape);
    }
    state.value = cv::Mat(static_cast<int>(state.shape.size()), state.shape.data(), CV_32F, cv::Scalar(0));
    states_.push_back(std::move(state));
  }
  return VEK_OK;
}

void NetworkEngine::ZeroStates() {
  for (State& state : states_) state.value.setTo(cv::Scalar(0));
}

VEKErrorCode_ NetworkEngine::Load(const ModelEngineRequest& request, std::unique_ptr<ModelDesc> desc) {
  req_ = request;
  label_ = request.Label();
  budget_ = MakeThreadBudget(request.threads);
  if (UsesQuantCodes(request)) {
    std::string error;
    // Read first, so a bad table fails before any model file is opened.
    VEKErrorCode_ ret = ReadQuantTable(request.extra_file, request, &quant_, &error);
    if (ret != VEK_OK) return Fail(ret, error);
  }

  Json::Value root;
  if (desc) {
    // A copy of the graph, so desc still holds the weights that are moved out further down.
    root = desc->graph;
  } else {
    VEKErrorCode_ ret = ReadStructure(request.model_file, root);
    if (ret != VEK_OK) return ret;
  }
  GraphDef graph;
  std::string error;
  if (ParseGraph(root, graph, &error) != VEK_OK) return Fail(VEK_CORE_BAD_MODEL, error);
  onnx_ = graph.kind == GraphDef::kOnnx;
  if (onnx_ && desc) return Fail(VEK_CORE_BAD_MODEL, "an in-memory description cannot name an ONNX model");

  // Inputs and states come before the network: LoadOnnx checks their names against the model,
  // BuildGraph requests the state outputs, and CheckLayerShapes needs their shapes.
  VEKErrorCode_ ret = ResolveInputs(graph);
  if (ret == VEK_OK) ret = ResolveStates(graph);
  if (ret != VEK_OK) return ret;

  if (onnx_) {
    ret = LoadOnnx(graph);
  } else {
    std::unique_ptr<WeightSource> weights;
    bool needs_weights = false;
    // The weight file is opened only if some layer has blobs. Otherwise weights stays null, which
    // LoadBlobs accepts for a layer without any.
    for (const LayerDef& l : graph.layers) needs_weights = needs_weights || !l.blobs.empty();
    if (desc) {
      weights.reset(new MemoryWeights(std::move(desc->weights)));
    } else if (needs_weights) {
      if (request.weight_file.empty()) return Fail(VEK_CORE_BAD_MODEL, "its layers have weights but no weight file is given");
      auto file = std::make_unique<FileWeights>();
      if (!file->Open(request.weight_file, &error)) return Fail(VEK_CORE_BAD_MODEL, "weight file " + request.weight_file + " " + error);
      unsigned char head[8] = {0};
      // Eight bytes are enough to tell a sealed file from a plain one without reading it all. A
      // sealed file is then read whole and opened in memory, while a plain one stays on disk and
      // is read one blob at a time.
      if (file->Size() >= sizeof(head) && file->Read(0, sizeof(head), head) && IsSealedModel(head, sizeof(head))) {
        std::vector<unsigned char> sealed, opened;
        if (!ReadWholeFile(request.weight_file, kMaxOnnxBytes, sealed, &error)) {
          return Fail(VEK_CORE_BAD_MODEL, "weight file " + request.weight_file + " " + error);
        }
        ret = OpenSealedModel(sealed.data(), sealed.size(), opened, &error);
        if (ret != VEK_OK) return Fail(ret, "weight file " + request.weight_file + ": " + error);
        weights.reset(new MemoryWeights(std::move(opened)));
      } else {
        weights = std::move(file);
      }
    }
    try {
      ret = BuildGraph(graph, weights.get());
    } catch (const cv::Exception& e) {
      return Fail(VEK_CORE_BAD_MODEL, "the network refused the graph: " + OpenCVReason(e));
    }
    if (ret == VEK_OK) ret = CheckLayerShapes(graph);
    if (ret == VEK_OK) {
      for (const auto& entry : layer_ids_) {
        // The cast gives null for OpenCV's own layers, which have neither run-time parameters nor
        // state to clear. The raw pointer is kept because net_ goes on owning the layer.
        auto* layer = dynamic_cast<ConfigurableLayer*>(net_.getLayer(entry.second).get());
        if (layer) stateful_.push_back(layer);
      }
    }
  }
  if (ret != VEK_OK) return ret;
  for (const Input& input : inputs_) net_.setInputShape(input.net_name, CvShape(input.shape));
  for (const State& state : states_) net_.setInputShape(state.net_name, state.shape);
  if (onnx_) {
    ret = CheckOnnxShapes();
    if (ret != VEK_OK) return ret;
  }
  return WarmUp();
}

void NetworkEngine::FeedBytes(Input& input, const unsigned char* rgb) {
  const int n = input.dims[0], h = input.dims[2], w = input.dims[3];
  const size_t plane = static_cast<size_t>(h) * w;
  float* dst = input.staging.ptr<float>();
  for (int b = 0; b < n; ++b) {
    // Bytes arrive interleaved, RGBRGB, and the network takes one plane per channel. Pixel 5 of
    // channel 1 is read from src[16] and written to out[plane + 5]; with mean 100 and scale 0.5 a
    // byte of 200 becomes 50. Images of a batch follow one another, each plane * 3 values long.
    const unsigned char* src = rgb + static_cast<size_t>(b) * plane * 3;
    float* out = dst + static_cast<size_t>(b) * plane * 3;
    for (int c = 0; c < 3; ++c) {
      const float mean = input.mean[c], scale = input.scale[c];
      float* o = out + c * plane;
      for (size_t i = 0; i < plane; ++i) o[i] = (static_cast<float>(src[i * 3 + c]) - mean) * scale;
    }
  }
}

void NetworkEngine::TakeBytes(const cv::Mat& result, const Output& output, unsigned char* rgb) {
  const int n = output.dims[0], h = output.dims[2], w = output.dims[3];
  // The reverse of FeedBytes, from planes to interleaved bytes, but without mean or scale: the
  // network's values are taken as 0 to 255. It needs continuous floats and three channels, which
  // DoProcess and WarmUp ensure.
  const size_t plane = static_cast<size_t>(h) * w;
  const float* src = result.ptr<float>();
  for (int b = 0; b < n; ++b) {
    const float* in = src + static_cast<size_t>(b) * plane * 3;
    unsigned char* out = rgb + static_cast<size_t>(b) * plane * 3;
    for (int c = 0; c < 3; ++c) {
      // saturate_cast rounds and clamps: 12.6 gives 13, 260.3 gives 255 and -4 gives 0. A plain
      // cast would cut off the fraction and is undefined outside the byte range.
      for (size_t i = 0; i < plane; ++i) out[i * 3 + c] = cv::saturate_cast<uchar>(in[c * plane + i]);
    }
  }
}

VEKErrorCode_ NetworkEngine::DoProcess(float** inputs, float** outputs) {
  if (inputs == nullptr || outputs == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "run without input or output buffers");
  // All buffers are checked before anything runs, so a missing one changes neither the outputs nor
  // the state. Both arrays follow the record's order, and each buffer must hold the element count
  // of its blob, as bytes for the 8-bit codes and as floats otherwise.
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (inputs[i] == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "run without a buffer for input " + inputs_[i].name);
  }
  for (size_t j = 0; j < outputs_.size(); ++j) {
    if (outputs[j] == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "run without a buffer for output " + outputs_[j].name);
  }
  ScopedThreadBudget threads(budget_.get());
  try {
    for (size_t i = 0; i < inputs_.size(); ++i) {
      Input& input = inputs_[i];
      if (req_.input_data_code == VEK_DATA_U8_RGB) {
        FeedBytes(input, reinterpret_cast<const unsigned char*>(inputs[i]));
        net_.setInput(input.staging, input.net_name);
      } else if (req_.input_data_code == VEK_DATA_SR_U8_IN) {
        DequantizeInput(reinterpret_cast<const unsigned char*>(inputs[i]), input.staging.ptr<float>(), input.dims,
                        quant_.input);
        net_.setInput(input.staging, input.net_name);
      } else {
        // Floats are not copied into staging; the header is pointed at the caller's buffer, which
        // has to stay valid and unchanged until the run is over.
        PointAt(input.view, inputs[i]);
        net_.setInput(input.view, input.net_name);
      }
    }
    // The flag is taken before the states are set as inputs, so a clear asked for since the last
    // run already holds for this one. One that arrives later waits for the next run.
    if (clear_states_.exchange(false)) ZeroStates();
    for (State& state : states_) net_.setInput(state.value, state.net_name);
    net_.forward(results_, forward_names_);
    for (size_t s = 0; s < states_.size(); ++s) {
      const cv::Mat& r = results_[outputs_.size() + s];
      if (r.total() != states_[s].value.total()) {
        return Fail(VEK_CORE_BLOB_MISMATCH, "state output " + states_[s].output + " changed size during the run");
      }
      // The value has to be copied out, because the next forward writes into results_ again.
      // convertTo keeps the existing buffer when size and type match, so nothing is allocated.
      // States are saved before the outputs are handled, so they have already moved on if an
      // output fails below.
      r.reshape(1, states_[s].shape).convertTo(states_[s].value, CV_32F);
    }
    for (size_t j = 0; j < outputs_.size(); ++j) {
      const Output& output = outputs_[j];
      const cv::Mat* r = &results_[j];
      // This comparison guards the caller's buffer: the copies below write as many values as the
      // warm-up found.
      if (r->total() != output.count) {
        return Fail(VEK_CORE_BLOB_MISMATCH, "output " + output.name + " changed size during the run");
      }
      // The three ways out below walk the result through one float pointer, so it has to be 32-bit
      // and without gaps. Other results are converted into a member, whose memory is reused on
      // later runs.
      if (r->depth() != CV_32F || !r->isContinuous()) {
        r->convertTo(converted_, CV_32F);
        r = &converted_;
      }
      if (req_.output_data_code == VEK_DATA_U8_RGB) {
        TakeBytes(*r, output, reinterpret_cast<unsigned char*>(outputs[j]));
      } else if (req_.output_data_code == VEK_DATA_SR_U8_OUT) {
        QuantizeOutput(r->ptr<float>(), reinterpret_cast<unsigned char*>(outputs[j]), output.dims, quant_.output);
      } else {
        std::memcpy(outputs[j], r->ptr<float>(), output.count * sizeof(float));
      }
    }
  } catch (const cv::Exception& e) {
    return Fail(VEK_CORE_RUN_FAILED, "the run failed: " + OpenCVReason(e));
  }
  return VEK_OK;
}

VEKErrorCode_ NetworkEngine::GetBlobDimension(const char* name, int dims[4]) {
  if (name == nullptr || dims == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "blob dimension asked with a null pointer");
  const std::array<int, 4>* found = nullptr;
  for (const Input& input : inputs_) {
    // Names are the record's, not the network's. If an input and an output share a name, the
    // output's dimensions are reported, as that search comes second.
    if (input.name == name) found = &input.dims;
  }
  for (const Output& output : outputs_) {
    if (output.name == name) found = &output.dims;
  }
  if (found == nullptr) return Fail(VEK_CORE_BLOB_MISMATCH, std::string("has no input or output blob named ") + name);
  std::copy(found->begin(), found->end(), dims);
  return VEK_OK;
}

VEKErrorCode_ NetworkEngine::Config(const char* layer, const char* json) {
  if (layer == nullptr || json == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "layer parameters given with a null pointer");
  int id = -1;
  if (onnx_) {
    id = net_.getLayerId(layer);
  } else {
    auto it = layer_ids_.find(layer);
    if (it != layer_ids_.end()) id = it->second;
  }
  // Zero is refused along with -1, since layer 0 is the network's input layer and not one of the
  // model's.
  if (id <= 0) return Fail(VEK_ERR_INVALID_PARAM, std::string("has no layer named ") + layer);
  Json::Value params;
  std::string error;
  if (!ParseJsonText(json, json + std::strlen(json), params, &error) || !params.isObject()) {
    return Fail(VEK_ERR_INVALID_PARAM, std::string("parameters for layer ") + layer + " are not a JSON object");
  }
  cv::Ptr<cv::dnn::Layer> target;
  try {
    target = net_.getLayer(id);
  } catch (const cv::Exception& e) {
    return Fail(VEK_ERR_INVALID_PARAM, std::string("layer ") + layer + ": " + OpenCVReason(e));
  }
  auto* configurable = dynamic_cast<ConfigurableLayer*>(target.get());
  if (configurable == nullptr) {
    return Fail(VEK_ERR_NOT_SUPPORTED, std::string("layer ") + layer + " takes no parameters at run time");
  }
  // VEK_OK means the values passed the layer's check and are queued; the layer takes them up at
  // the start of its next forward.
  if (!configurable->Configure(params, &error)) {
    return Fail(VEK_ERR_INVALID_PARAM, std::string("layer ") + layer + ": " + error);
  }
  return VEK_OK;
}

VEKErrorCode_ NetworkEngine::ClearCalcCache() {
  // Raises flags and touches no state itself, so a run in progress keeps its values. Layers clear
  // their own state when they next run, and the engine zeroes its state pairs at the start of the
  // next DoProcess.
  for (ConfigurableLayer* layer : stateful_) layer->RequestClear();
  clear_states_.store(true);
  return VEK_OK;
}

}  // namespace

void SilenceOpenCVLog() {
  static std::once_flag once;
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

VEKErrorCode_ CreateNetworkEngine(const ModelEngineRequest& request, std::unique_ptr<ModelDesc> desc,
                                  VEKEngine** engine) {
  *engine = nullptr;
  // Both layer registration and logging are set up before anything is loaded, as building a graph
  // needs the core's operators to be known to OpenCV.
  SilenceOpenCVLog();
  RegisterCoreLayers();
  InstallEngineThreads();
  std::unique_ptr<NetworkEngine> made(new NetworkEngine);
  VEKErrorCode_ ret;
  try {
    // Frames in and out (face-beauty tables) run without a network.
    if (IsFrameDataCode(request.input_data_code) || IsFrameDataCode(request.output_data_code)) {
      // The unused NetworkEngine is freed by its unique_ptr on this return.
      return CreateFrameEngine(request, std::move(desc), engine);
    }
    ret = made->Load(request, std::move(desc));
  } catch (const cv::Exception& e) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "model %s: %s", request.Label().c_str(), OpenCVReason(e).c_str());
    ret = VEK_CORE_BAD_MODEL;
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "model %s: out of memory", request.Label().c_str());
    ret = VEK_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "model %s: %s", request.Label().c_str(), e.what());
    ret = VEK_CORE_BAD_MODEL;
  }
  // On failure made still owns the partly loaded engine and destroys it, and *engine stays null.
  // Ownership passes to the caller on success alone.
  if (ret != VEK_OK) return ret;
  *engine = made.release();
  return VEK_OK;
}

}  // namespace core
}  // namespace vek
