// "BatchNorm": (x - mean) / sqrt(var + eps) per channel, then times scale plus bias when given.
// Blobs: mean [C], var [C], and optionally scale [C] and bias [C].
#include "layers.h"

namespace vek {
namespace core {

bool BuildBatchNorm(LayerBuild& b) {
  float eps = 1e-5f;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Float("eps", &eps) || !b.Finish() || !b.LoadBlobs(2, 4)) return false;
  if (b.out.blobs.size() == 3) return b.Fail("takes mean and var, plus scale and bias together");
  size_t channels = b.out.blobs[0].total();
  for (size_t i = 1; i < b.out.blobs.size(); ++i) {
    if (!b.BlobCount(i, channels, i == 1 ? "var" : i == 2 ? "scale" : "bias")) return false;
  }
  if (!(eps >= 0)) return b.Fail("\"eps\" must not be negative");
  // OpenCV reads a scale and a bias when told to; without them both are the identity.
  if (b.out.blobs.size() == 2) {
    b.out.blobs.push_back(cv::Mat(1, static_cast<int>(channels), CV_32F, cv::Scalar(1)));
    b.out.blobs.push_back(cv::Mat(1, static_cast<int>(channels), CV_32F, cv::Scalar(0)));
  }
  for (cv::Mat& m : b.out.blobs) m = m.reshape(1, 1);
  b.out.type = "BatchNorm";
  b.out.set("eps", eps);
  b.out.set("has_weight", true);
  b.out.set("has_bias", true);
  b.out.set("use_global_stats", true);
  return true;
}

}  // namespace core
}  // namespace vek
