// "InnerProduct" (fully connected): the values from "axis" on are one vector of K; weights
// [num_output, K], bias [num_output].
#include "layers.h"

namespace vek {
namespace core {

bool BuildInnerProduct(LayerBuild& b) {
  int num_output = 0, axis = 1;
  bool bias = true;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Int("num_output", &num_output, 1, 1 << 24, true) ||
      !b.Int("axis", &axis, -8, 8) || !b.Bool("bias", &bias) || !b.Finish() || !b.LoadBlobs(bias ? 2 : 1, bias ? 2 : 1)) {
    return false;
  }
  const cv::Mat& w = b.out.blobs[0];
  if (w.total() % static_cast<size_t>(num_output) != 0 || (w.dims >= 1 && w.size[0] != num_output)) {
    return b.Fail("weight blob must be [num_output, K]");
  }
  if (bias && !b.BlobCount(1, static_cast<size_t>(num_output), "bias")) return false;
  b.out.blobs[0] = w.reshape(1, num_output);
  b.out.type = "InnerProduct";
  b.out.set("num_output", num_output);
  b.out.set("axis", axis);
  b.out.set("bias_term", bias);
  return true;
}

}  // namespace core
}  // namespace vek
