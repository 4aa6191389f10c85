// The frame engine: an input and a chain of frame operators, run on the caller's bytes in place.
#include "vekcore_engine_frame.h"

#include <opencv2/dnn.hpp>

#include <cstring>

#include "vekcore/vekcore_log.h"
#include "vekcore_engine_graph.h"
#include "vekcore_engine_layers.h"

namespace vek {
namespace core {

namespace {

// Load fills the members once and the calls after it only read them, apart from what the operators
// hold themselves. No other method may run before a successful Load; CreateFrameEngine ensures
// that by handing out only engines whose Load returned VEK_OK.
class FrameEngine : public VEKEngine {
 public:
  VEKErrorCode_ Load(const ModelEngineRequest& request, std::unique_ptr<ModelDesc> desc);

  VEKErrorCode_ DoProcess(float** inputs, float** outputs) override;
  VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) override;
  VEKErrorCode_ Config(const char* layer, const char* json) override;
  // Answers without asking the operators, so what Config set in them stays in force.
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }

 private:
  struct Stage {
    std::string name;
    cv::Ptr<cv::dnn::Layer> layer;  // keeps the operator alive
    // The same object as layer, seen through its FrameLayer side and not owned here. It stays
    // valid when the Stage is moved into the vector, since only the pointers move.
    FrameLayer* frame = nullptr;
  };

  // Logs the reason and gives the code back, so a caller can leave with one return statement. The
  // log line carries label_, which is why Load sets that first.
  VEKErrorCode_ Fail(VEKErrorCode_ code, const std::string& reason) const {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "model %s: %s", label_.c_str(), reason.c_str());
    return code;
  }

  std::string label_;
  std::string input_name_, output_name_;
  // The record's view of the frame, not always its pixel size: for the 4:2:0 code h and w are half
  // the frame's.
  std::array<int, 4> dims_{};
  std::vector<Stage> stages_;
};

VEKErrorCode_ FrameEngine::Load(const ModelEngineRequest& req, std::unique_ptr<ModelDesc> desc) {
  label_ = req.Label();
  const int code = req.input_data_code;
  if (req.output_data_code != code) {
    return Fail(VEK_ERR_INVALID_PARAM, "a frame engine takes the same data code in and out (" + std::to_string(code) +
                                           " in, " + std::to_string(req.output_data_code) + " out)");
  }
  if (req.input_names.size() != 1 || req.output_names.size() != 1) {
    return Fail(VEK_ERR_INVALID_PARAM, "a frame engine has one input and one output");
  }
  if (req.input_dims.empty()) return Fail(VEK_ERR_INVALID_PARAM, "a frame engine needs the frame's dimensions in the record");
  dims_ = req.input_dims[0];
  // In 4:2:0 a block of 2 x 2 pixels has four luma and two chroma values, hence six channels at
  // half the width and height.
  const int channels = code == VEK_DATA_FB_TABLE ? 4 : 6;
  if (dims_[0] != 1 || dims_[1] != channels) {
    return Fail(VEK_CORE_BLOB_MISMATCH, "data code " + std::to_string(code) + " takes the dimensions {1, " +
                                            std::to_string(channels) + ", h, w}");
  }
  // Turns the record's view back into pixels for Prepare: {1, 4, 720, 1280} and {1, 6, 360, 640}
  // both give 1280 x 720.
  const int width = code == VEK_DATA_FB_TABLE ? dims_[3] : dims_[3] * 2;
  const int height = code == VEK_DATA_FB_TABLE ? dims_[2] : dims_[2] * 2;
  input_name_ = req.input_names[0];
  output_name_ = req.output_names[0];

  Json::Value root;
  // An in-memory description takes precedence over the request's files; model_file is read only
  // without one, and only up to 256 MiB.
  if (desc) {
    root = desc->graph;
  } else {
    std::vector<unsigned char> text;
    std::string error;
    if (!ReadWholeFile(req.model_file, uint64_t(256) << 20, text, &error)) return Fail(VEK_CORE_BAD_MODEL, error);
    const char* begin = reinterpret_cast<const char*>(text.data());
    if (!ParseJsonText(begin, begin + text.size(), root, &error)) return Fail(VEK_CORE_BAD_MODEL, "the structure " + error);
  }
  GraphDef graph;
  std::string error;
  if (ParseGraph(root, graph, &error) != VEK_OK) return Fail(VEK_CORE_BAD_MODEL, error);
  if (graph.kind != GraphDef::kGraph || graph.inputs.size() != 1 || graph.layers.empty()) {
    return Fail(VEK_CORE_BAD_MODEL, "a frame engine is one input and a chain of frame operators");
  }
  const InputDef& input = graph.inputs[0];
  if (input.name != input_name_) return Fail(VEK_CORE_BLOB_MISMATCH, "the record's input " + input_name_ + " is not the model's");
  if (!input.shape.empty()) {
    if (input.shape.size() != 4) return Fail(VEK_CORE_BLOB_MISMATCH, "input " + input.name + " must have four dimensions");
    for (size_t k = 0; k < 4; ++k) {
      // Entries of 0 or -1 leave the dimension to the record: {1, 4, -1, -1} takes any frame size,
      // {1, 4, 720, 1280} just that one.
      if (input.shape[k] > 0 && input.shape[k] != dims_[k]) {
        return Fail(VEK_CORE_BLOB_MISMATCH, "input " + input.name + " does not match the record's dimensions");
      }
    }
  }

  // Stays null when there is neither a description nor a weight file, and build then gets the null
  // pointer. The source is destroyed when Load returns, so an operator must not hold on to it.
  std::unique_ptr<WeightSource> weights;
  if (desc) {
    weights.reset(new MemoryWeights(std::move(desc->weights)));
  } else if (!req.weight_file.empty()) {
    auto file = std::make_unique<FileWeights>();
    if (!file->Open(req.weight_file, &error)) return Fail(VEK_CORE_BAD_MODEL, "weight file " + req.weight_file + " " + error);
    weights = std::move(file);
  }
  // Name of the blob the next operator has to read. Checking each layer against it turns the
  // general graph into a strict chain, which DoProcess relies on when it passes one buffer along.
  std::string previous = input.name;
  for (const LayerDef& layer : graph.layers) {
    const std::string where = "layer " + layer.name + " (" + layer.type + "): ";
    if (layer.bottoms.size() != 1 || layer.bottoms[0] != previous || layer.tops.size() != 1) {
      return Fail(VEK_CORE_BAD_MODEL, where + "a frame operator reads the blob before it and gives one");
    }
    const LayerType* type = FindLayerType(layer.type);
    if (type == nullptr) return Fail(VEK_CORE_UNKNOWN_LAYER, "layer " + layer.name + " has the unknown type " + layer.type);
    cv::dnn::LayerParams params;
    LayerBuild build(layer, weights.get(), params);
    // Parameters and tables are the caller's arguments here: refusing them is an invalid argument.
    if (!type->build(build)) return Fail(VEK_ERR_INVALID_PARAM, where + build.error);
    // Set after build, so the structure's name stands whatever build left in params.
    params.name = layer.name;
    Stage stage;
    stage.name = layer.name;
    try {
      stage.layer = cv::dnn::LayerFactory::createLayerInstance(params.type, params);
    } catch (const cv::Exception& e) {
      return Fail(VEK_CORE_BAD_MODEL, where + e.what());
    }
    // The factory returns an empty pointer for a type it does not know; the cast then yields null
    // as well, so one test covers that case and layers that work on tensors.
    stage.frame = dynamic_cast<FrameLayer*>(stage.layer.get());
    if (stage.frame == nullptr) return Fail(VEK_CORE_BAD_MODEL, where + "does not run on frames (data codes 20 and 32)");
    // Each operator gets the same size, as the frame keeps its dimensions along the whole chain.
    if (!stage.frame->Prepare(width, height, &error)) return Fail(VEK_ERR_INVALID_PARAM, where + error);
    previous = layer.tops[0];
    stages_.push_back(std::move(stage));
  }
  if (previous != output_name_) return Fail(VEK_CORE_BLOB_MISMATCH, "output blob " + output_name_ + " is not the last operator");
  return VEK_OK;
}

// The float pointers carry frame bytes, and only entry 0 of each array is used. The first operator
// reads the caller's input and writes the output; the later ones read and write the output, so
// three operators run in to out, out to out, out to out.
VEKErrorCode_ FrameEngine::DoProcess(float** inputs, float** outputs) {
  if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || outputs[0] == nullptr) {
    return Fail(VEK_ERR_INVALID_PARAM, "run without a frame");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(inputs[0]);
  auto* out = reinterpret_cast<unsigned char*>(outputs[0]);
  std::string error;
  for (Stage& stage : stages_) {
    VEKErrorCode_ ret = stage.frame->Run(in, out, &error);
    // The operator's own code is passed on and the rest of the chain is skipped, so out may hold
    // the work of the operators before it.
    if (ret != VEK_OK) return Fail(ret, "layer " + stage.name + ": " + error);
    in = out;
  }
  return VEK_OK;
}

VEKErrorCode_ FrameEngine::GetBlobDimension(const char* name, int dims[4]) {
  if (name == nullptr || dims == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "blob dimension asked with a null pointer");
  if (input_name_ != name && output_name_ != name) {
    return Fail(VEK_CORE_BLOB_MISMATCH, std::string("has no input or output blob named ") + name);
  }
  // Input and output share one answer, given in the record's form: a 1280 x 720 frame of the 4:2:0
  // code reports {1, 6, 360, 640}.
  std::copy(dims_.begin(), dims_.end(), dims);
  return VEK_OK;
}

VEKErrorCode_ FrameEngine::Config(const char* layer, const char* json) {
  if (layer == nullptr || json == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "layer parameters given with a null pointer");
  for (Stage& stage : stages_) {
    // ParseGraph refuses repeated layer names, so the first match is the only one. The JSON is
    // parsed after the match, so a wrong layer name is reported even when the text is malformed
    // too.
    if (stage.name != layer) continue;
    Json::Value params;
    std::string error;
    if (!ParseJsonText(json, json + std::strlen(json), params, &error) || !params.isObject()) {
      return Fail(VEK_ERR_INVALID_PARAM, std::string("parameters for layer ") + layer + " are not a JSON object");
    }
    VEKErrorCode_ ret = stage.frame->Configure(params, &error);
    if (ret != VEK_OK) return Fail(ret, std::string("layer ") + layer + ": " + error);
    return VEK_OK;
  }
  return Fail(VEK_ERR_INVALID_PARAM, std::string("has no layer named ") + layer);
}

}  // namespace

// The caller owns the engine on success. On failure *engine is null and the half-loaded object is
// freed with its stages.
VEKErrorCode_ CreateFrameEngine(const ModelEngineRequest& request, std::unique_ptr<ModelDesc> desc, VEKEngine** engine) {
  *engine = nullptr;
  // Has to precede Load, which looks up the layer types and has OpenCV's factory create them.
  RegisterCoreLayers();
  std::unique_ptr<FrameEngine> made(new FrameEngine);
  VEKErrorCode_ ret = made->Load(request, std::move(desc));
  if (ret != VEK_OK) return ret;
  *engine = made.release();
  return VEK_OK;
}

}  // namespace core
}  // namespace vek
