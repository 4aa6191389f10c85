// "TemporalBlend": blends each run's input with what the layer gave the run before,
//   out = alpha * in + (1 - alpha) * previous out,
// the first run after creation or VEKModelEngineClearCalcCache passing the input through. "alpha"
// (0..1, default 0.5) also changes at run time through VEKModelEngineConfig.
#include <opencv2/core.hpp>

#include "layers.h"

namespace vek {
namespace core {

namespace {

// The one name that ties the two halves together: BuildTemporalBlend writes it into the layer as
// its type, and RegisterTemporalBlend registers the class below under it.
constexpr const char* kOpenCVType = "vek.TemporalBlend";

// Used by both the build and CheckConfig, so a model file and a run-time config obey the same
// limits. A missing or null alpha passes. NaN fails, because the range test is negated as a whole.
// "error" may be null.
bool CheckAlpha(const Json::Value& params, std::string* error) {
  for (const std::string& key : params.getMemberNames()) {
    if (key != "alpha") {
      if (error) *error = "unknown parameter \"" + key + "\"";
      return false;
    }
  }
  const Json::Value& a = params["alpha"];
  if (!a.isNull() && (!a.isNumeric() || !(a.asDouble() >= 0 && a.asDouble() <= 1))) {
    if (error) *error = "\"alpha\" must be a number from 0 to 1";
    return false;
  }
  return true;
}

class TemporalBlendLayer : public ConfigurableLayer {
 public:
  explicit TemporalBlendLayer(const cv::dnn::LayerParams& params) : ConfigurableLayer(params) {
    Json::Value json;
    // Member initialisers run before this body, so alpha_ stays at 0.5 when the params carry no
    // alpha.
    if (ReadCoreParams(params, json)) ApplyConfig(json);
  }
  static cv::Ptr<cv::dnn::Layer> Create(cv::dnn::LayerParams& params) {
    return cv::makePtr<TemporalBlendLayer>(params);
  }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    outputs.assign(1, inputs[0]);
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    TakeQueued();
    std::vector<cv::Mat> inputs, outputs;
    inputs_arr.getMatVector(inputs);
    outputs_arr.getMatVector(outputs);
    const cv::Mat& in = inputs[0];
    cv::Mat& out = outputs[0];
    // A new element count restarts the blend too: the loop below reads previous_ at each index of
    // the input.
    if (!has_previous_ || previous_.total() != in.total()) {
      in.copyTo(out);
      has_previous_ = true;
    } else {
      const float* x = in.ptr<float>();
      const float* p = previous_.ptr<float>();
      float* y = out.ptr<float>();
      size_t n = in.total();
      // With alpha 0.25, an input of 8 and a previous output of 4 give 0.25 x 8 + 0.75 x 4 = 5.
      for (size_t i = 0; i < n; ++i) y[i] = alpha_ * x[i] + (1.f - alpha_) * p[i];
    }
    // Keeps the result, not the input, so older runs fade by 1 - alpha each time instead of
    // dropping out after one run.
    out.copyTo(previous_);
  }

 protected:
  bool CheckConfig(const Json::Value& params, std::string* error) const override { return CheckAlpha(params, error); }
  void ApplyConfig(const Json::Value& params) override {
    if (params.isMember("alpha")) alpha_ = params["alpha"].asFloat();
  }
  // Dropping the flag is enough: the next forward copies its input through and overwrites
  // previous_.
  void ClearState() override { has_previous_ = false; }

 private:
  float alpha_ = 0.5f;
  bool has_previous_ = false;
  cv::Mat previous_;
};

}  // namespace

bool BuildTemporalBlend(LayerBuild& b) {
  float alpha = 0.5f;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Float("alpha", &alpha) || !b.Finish() || !b.LoadBlobs(0, 0)) return false;
  Json::Value params(Json::objectValue);
  params["alpha"] = alpha;
  std::string error;
  if (!CheckAlpha(params, &error)) return b.Fail(error);
  b.out.type = kOpenCVType;
  // The constructor of TemporalBlendLayer gets alpha back from this JSON text.
  b.out.set(kCoreParamsKey, Json::FastWriter().write(params));
  return true;
}

void RegisterTemporalBlend() { cv::dnn::LayerFactory::registerLayer(kOpenCVType, TemporalBlendLayer::Create); }

}  // namespace core
}  // namespace vek
