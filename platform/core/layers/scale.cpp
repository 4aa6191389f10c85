// "Scale": x times a per-channel scale (blob [C], or a second input of that many values) plus an
// optional bias (blob [C]).
#include "layers.h"

namespace vek {
namespace core {

bool BuildScale(LayerBuild& b) {
  bool bias = false;
  int axis = 1;
  if (!b.Bottoms(1, 2) || !b.Tops(1, 1) || !b.Bool("bias", &bias) || !b.Int("axis", &axis, 0, 7) || !b.Finish()) {
    return false;
  }
  bool scale_input = b.layer.bottoms.size() == 2;
  size_t blobs = (scale_input ? 0 : 1) + (bias ? 1 : 0);
  if (!b.LoadBlobs(blobs, blobs)) return false;
  if (!scale_input && bias && !b.BlobCount(1, b.out.blobs[0].total(), "bias")) return false;
  for (cv::Mat& m : b.out.blobs) m = m.reshape(1, 1);
  b.out.type = "Scale";
  b.out.set("bias_term", bias);
  b.out.set("axis", axis);
  return true;
}

}  // namespace core
}  // namespace vek
