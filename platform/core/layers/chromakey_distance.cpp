// "ChromaKeyDistance": how far each pixel's colour lies from the key colour. The input is three
// planes of R, G, B in 0..255 (data code 16 with the default mean and scale); the output is one
// plane
//   d = h_weight * |(Cb, Cr) - (Cb_key, Cr_key)| + luma_weight * |Y - Y_key|
// in full-range BT.601 with every component divided by 255, so chroma distances lie in 0..~0.7.
// "r", "g", "b" (0..255, default 0, 177, 64), "h_weight" (1) and "luma_weight" (0) also change at
// run time through VEKModelEngineConfig; the keyer sends them for every key it settles.
#include <opencv2/core.hpp>

#include <cmath>
#include <mutex>

#include "layers.h"

namespace vek {
namespace core {

namespace {

constexpr const char* kOpenCVType = "vek.ChromaKeyDistance";
const char* const kKeys[] = {"r", "g", "b", "h_weight", "luma_weight"};

bool CheckDistanceParams(const Json::Value& params, std::string* error) {
  if (!CheckNumberParams(params, {kKeys[0], kKeys[1], kKeys[2], kKeys[3], kKeys[4]}, error)) return false;
  for (const char* channel : {"r", "g", "b"}) {
    const Json::Value& v = params[channel];
    if (!v.isNull() && !(v.asDouble() >= 0 && v.asDouble() <= 255)) {
      if (error) *error = std::string("\"") + channel + "\" must be a number from 0 to 255";
      return false;
    }
  }
  return true;
}

// Full-range BT.601 of a colour given in 0..255, each component scaled to 0..1.
struct Ycc {
  float y, cb, cr;
};
inline Ycc ToYcc(float r, float g, float b) {
  constexpr float k = 1.0f / 255.0f;
  return {(0.299f * r + 0.587f * g + 0.114f * b) * k, (-0.168736f * r - 0.331264f * g + 0.5f * b) * k,
          (0.5f * r - 0.418688f * g - 0.081312f * b) * k};
}

class ChromaKeyDistanceLayer : public ConfigurableLayer {
 public:
  explicit ChromaKeyDistanceLayer(const cv::dnn::LayerParams& params) : ConfigurableLayer(params) {
    Json::Value json;
    if (ReadCoreParams(params, json)) ApplyConfig(json);
  }
  static cv::Ptr<cv::dnn::Layer> Create(cv::dnn::LayerParams& params) {
    return cv::makePtr<ChromaKeyDistanceLayer>(params);
  }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == 3);
    cv::dnn::MatShape shape = inputs[0];
    shape[1] = 1;
    outputs.assign(1, shape);
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    TakeQueued();
    std::vector<cv::Mat> inputs, outputs;
    inputs_arr.getMatVector(inputs);
    outputs_arr.getMatVector(outputs);
    const cv::Mat& in = inputs[0];
    cv::Mat& out = outputs[0];
    const size_t plane = static_cast<size_t>(in.size[2]) * in.size[3];
    const Ycc key = ToYcc(r_, g_, b_);
    const float hw = h_weight_, lw = luma_weight_;
    for (int n = 0; n < in.size[0]; ++n) {
      const float* r = in.ptr<float>(n);
      const float* g = r + plane;
      const float* b = g + plane;
      float* d = out.ptr<float>(n);
      for (size_t i = 0; i < plane; ++i) {
        const Ycc c = ToYcc(r[i], g[i], b[i]);
        const float dcb = c.cb - key.cb, dcr = c.cr - key.cr;
        d[i] = hw * std::sqrt(dcb * dcb + dcr * dcr) + lw * std::fabs(c.y - key.y);
      }
    }
  }

 protected:
  bool CheckConfig(const Json::Value& params, std::string* error) const override {
    return CheckDistanceParams(params, error);
  }
  void ApplyConfig(const Json::Value& params) override {
    if (params.isMember("r")) r_ = params["r"].asFloat();
    if (params.isMember("g")) g_ = params["g"].asFloat();
    if (params.isMember("b")) b_ = params["b"].asFloat();
    if (params.isMember("h_weight")) h_weight_ = params["h_weight"].asFloat();
    if (params.isMember("luma_weight")) luma_weight_ = params["luma_weight"].asFloat();
  }

 private:
  float r_ = 0.f, g_ = 177.f, b_ = 64.f;
  float h_weight_ = 1.f, luma_weight_ = 0.f;
};

}  // namespace

bool BuildChromaKeyDistance(LayerBuild& b) {
  const float defaults[5] = {0.f, 177.f, 64.f, 1.f, 0.f};
  Json::Value params;
  std::string error;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Numbers(kKeys, defaults, 5, &params)) return false;
  if (!CheckDistanceParams(params, &error)) return b.Fail(error);
  static std::once_flag registered;
  std::call_once(registered,
                 [] { cv::dnn::LayerFactory::registerLayer(kOpenCVType, ChromaKeyDistanceLayer::Create); });
  b.out.type = kOpenCVType;
  b.out.set(kCoreParamsKey, Json::FastWriter().write(params));
  return true;
}

}  // namespace core
}  // namespace vek
