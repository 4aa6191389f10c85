// "Reshape": "shape" lists the new dimensions, 0 keeping the input's dimension there and one -1
// taking what is left.
#include "layers.h"

namespace vek {
namespace core {

bool BuildReshape(LayerBuild& b) {
  std::vector<int> shape;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Ints("shape", &shape, true) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  int inferred = 0;
  for (int d : shape) {
    if (d < -1) return b.Fail("\"shape\" dimensions must be positive, 0 or -1");
    inferred += d == -1;
  }
  if (inferred > 1) return b.Fail("\"shape\" may infer one dimension only");
  b.out.type = "Reshape";
  b.out.set("dim", cv::dnn::DictValue::arrayInt(shape.data(), static_cast<int>(shape.size())));
  return true;
}

}  // namespace core
}  // namespace vek
