// "ChromaKeyAlpha": the alpha map of a key distance plane d (ChromaKeyDistance's output),
//   alpha = 255 * clamp((d - similarity) / smoothness, 0, 1)^1.5
// (a hard step at similarity when smoothness is 0 or less): 0 on the screen, 255 on the
// foreground. A second top gives the spill map
//   S = similarity + 0.05 * (d - similarity) / spill      (S = d when spill is 0 or less),
// which a colour adjustment with low = similarity and range = 0.05 turns into the weight
// clamp((d - similarity) / spill, 0, 1)^1.5 of each pixel's own colour against its grey.
// "similarity" (default 0.1), "smoothness" (0.08) and "spill" (0.25) also change at run time
// through VEKModelEngineConfig.
#include <opencv2/core.hpp>

#include <cmath>
#include <mutex>

#include "layers.h"

namespace vek {
namespace core {

namespace {

constexpr const char* kOpenCVType = "vek.ChromaKeyAlpha";
const char* const kKeys[] = {"similarity", "smoothness", "spill"};
constexpr float kSpillRange = 0.05f;

bool CheckAlphaParams(const Json::Value& params, std::string* error) {
  return CheckNumberParams(params, {kKeys[0], kKeys[1], kKeys[2]}, error);
}

class ChromaKeyAlphaLayer : public ConfigurableLayer {
 public:
  explicit ChromaKeyAlphaLayer(const cv::dnn::LayerParams& params) : ConfigurableLayer(params) {
    Json::Value json;
    if (ReadCoreParams(params, json)) ApplyConfig(json);
    tops_ = params.get<int>("top_count", 1);
  }
  static cv::Ptr<cv::dnn::Layer> Create(cv::dnn::LayerParams& params) { return cv::makePtr<ChromaKeyAlphaLayer>(params); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == 1);
    outputs.assign(tops_, inputs[0]);
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    TakeQueued();
    std::vector<cv::Mat> inputs, outputs;
    inputs_arr.getMatVector(inputs);
    outputs_arr.getMatVector(outputs);
    const float* d = inputs[0].ptr<float>();
    const size_t n = inputs[0].total();
    float* alpha = outputs[0].ptr<float>();
    const float low = similarity_;
    if (smoothness_ > 0.f) {
      const float inv = 1.0f / smoothness_;
      for (size_t i = 0; i < n; ++i) {
        float t = (d[i] - low) * inv;
        t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
        alpha[i] = 255.0f * t * std::sqrt(t);
      }
    } else {
      for (size_t i = 0; i < n; ++i) alpha[i] = d[i] > low ? 255.0f : 0.0f;
    }
    if (outputs.size() < 2) return;
    float* spill = outputs[1].ptr<float>();
    if (spill_ > 0.f) {
      const float gain = kSpillRange / spill_;
      for (size_t i = 0; i < n; ++i) spill[i] = low + (d[i] - low) * gain;
    } else {
      for (size_t i = 0; i < n; ++i) spill[i] = d[i];
    }
  }

 protected:
  bool CheckConfig(const Json::Value& params, std::string* error) const override {
    return CheckAlphaParams(params, error);
  }
  void ApplyConfig(const Json::Value& params) override {
    if (params.isMember("similarity")) similarity_ = params["similarity"].asFloat();
    if (params.isMember("smoothness")) smoothness_ = params["smoothness"].asFloat();
    if (params.isMember("spill")) spill_ = params["spill"].asFloat();
  }

 private:
  float similarity_ = 0.1f, smoothness_ = 0.08f, spill_ = 0.25f;
  int tops_ = 1;
};

}  // namespace

bool BuildChromaKeyAlpha(LayerBuild& b) {
  const float defaults[3] = {0.1f, 0.08f, 0.25f};
  Json::Value params;
  std::string error;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 2) || !b.Numbers(kKeys, defaults, 3, &params)) return false;
  if (!CheckAlphaParams(params, &error)) return b.Fail(error);
  static std::once_flag registered;
  std::call_once(registered, [] { cv::dnn::LayerFactory::registerLayer(kOpenCVType, ChromaKeyAlphaLayer::Create); });
  b.out.type = kOpenCVType;
  b.out.set(kCoreParamsKey, Json::FastWriter().write(params));
  b.out.set("top_count", static_cast<int>(b.layer.tops.size()));
  return true;
}

}  // namespace core
}  // namespace vek
