// The layer registry: each layer type of the format maps to a builder that checks the layer's
// parameters and weights and turns them into an OpenCV DNN layer (one of OpenCV's own, or one of
// the core's operators below). Adding an operator is one file in layers/ and one line in
// vekcore_engine_registry.cpp; the loader knows nothing about individual layers.
#pragma once

#include <json/json.h>

#include <opencv2/dnn.hpp>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vekcore_engine_graph.h"

namespace vek {
namespace core {

// One layer being built: its definition in, OpenCV's layer parameters out. The readers record the
// first problem in error and answer false; unread parameters are refused by Finish.
class LayerBuild {
 public:
  LayerBuild(const LayerDef& layer, WeightSource* weights, cv::dnn::LayerParams& out)
      : layer(layer), weights(weights), out(out) {}

  const LayerDef& layer;
  WeightSource* weights;  // null when the model has no weight file
  cv::dnn::LayerParams& out;
  std::string error;

  // Optional parameters keep *value when absent.
  bool Int(const char* key, int* value, int min, int max, bool required = false);
  bool Float(const char* key, float* value, bool required = false);
  bool Bool(const char* key, bool* value);
  // A whole number or a pair [h, w]; each at least min.
  bool Pair(const char* key, int value[2], int min, bool required = false);
  bool Ints(const char* key, std::vector<int>* values, bool required = false);
  bool Floats(const char* key, std::vector<float>* values, bool required = false);
  bool Choice(const char* key, std::string* value, std::initializer_list<const char*> choices);
  // Numbers of a core operator (defaults[i] where keys[i] is absent) gathered into *params, the
  // object its run-time parameters take; also checks that nothing else is left (Finish) and that
  // there are no weights.
  bool Numbers(const char* const* keys, const float* defaults, int count, Json::Value* params);
  bool Has(const char* key) const { return layer.params.isMember(key); }

  // Sliding-window parameters: "kernel", "stride", "dilation" (a number or [h, w]) and "pad" (a
  // number, [h, w] or [top, left, bottom, right]).
  struct Window {
    int kernel[2] = {1, 1};
    int stride[2] = {1, 1};
    int dilation[2] = {1, 1};
    int pad[4] = {0, 0, 0, 0};  // top, left, bottom, right
  };
  // symmetric: OpenCV's convolutions take equal padding on opposite sides only (a "Padding" layer
  // before them pads unevenly).
  bool ReadWindow(Window* window, bool need_kernel, bool dilation, bool symmetric = false);
  void PutWindow(const Window& window, bool dilation);

  // Counts of bottoms and tops the layer type accepts.
  bool Bottoms(size_t min, size_t max);
  bool Tops(size_t min, size_t max);
  // Loads the layer's weight blobs into out.blobs as floats (u8 blobs stay bytes); between min and
  // max of them.
  bool LoadBlobs(size_t min, size_t max);
  // The element count blob i must have.
  bool BlobCount(size_t i, size_t count, const char* what);
  // No positional parameters (args) and no parameter left unread.
  bool Finish();

  bool Fail(const std::string& text);

 private:
  const Json::Value* Get(const char* key);
  std::set<std::string> read_;
};

using LayerBuilder = bool (*)(LayerBuild& build);

struct LayerType {
  const char* name;
  LayerBuilder build;
};

// The builder of a layer type; null when the core has no such type. "opencv:<Type>" hands the
// layer to OpenCV's of that type, for the types listed in layers/opencv_layer.cpp only.
const LayerType* FindLayerType(const std::string& name);
bool IsAllowedOpenCVLayer(const std::string& type);
// Registers the core's own operators with OpenCV's layer factory (once).
void RegisterCoreLayers();

// Base of the core's operators whose parameters change at run time (VEKModelEngineConfig) or that
// carry state from run to run (VEKModelEngineClearCalcCache). Both arrive from the caller's thread
// and take effect at the start of the next run.
class ConfigurableLayer : public cv::dnn::Layer {
 public:
  explicit ConfigurableLayer(const cv::dnn::LayerParams& params);
  bool Configure(const Json::Value& params, std::string* error);
  void RequestClear() { clear_.store(true); }

 protected:
  virtual bool CheckConfig(const Json::Value& params, std::string* error) const = 0;
  virtual void ApplyConfig(const Json::Value& params) = 0;
  virtual void ClearState() {}
  // Call first in forward.
  void TakeQueued();

 private:
  std::mutex lock_;
  Json::Value pending_;
  bool has_pending_ = false;
  std::atomic<bool> clear_{false};
};

// The core's operators read their parameters from this text parameter (the layer's "params" object).
constexpr const char* kCoreParamsKey = "vek_params";
bool ReadCoreParams(const cv::dnn::LayerParams& params, Json::Value& out);
// Run-time parameters that are all numbers: every member of params must be one of keys and hold
// a finite number; otherwise error says which is not, and the answer is false.
bool CheckNumberParams(const Json::Value& params, std::initializer_list<const char*> keys, std::string* error);

}  // namespace core
}  // namespace vek
