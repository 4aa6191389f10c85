// "Eltwise": element by element over inputs of one shape: "operation" "sum" (with optional
// "coeffs", one per input), "prod", "max", "min" or "div".
#include "layers.h"

namespace vek {
namespace core {

bool BuildEltwise(LayerBuild& b) {
  std::string operation = "sum";
  std::vector<float> coeffs;
  if (!b.Bottoms(2, 64) || !b.Tops(1, 1) || !b.Choice("operation", &operation, {"sum", "prod", "max", "min", "div"}) ||
      !b.Floats("coeffs", &coeffs) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  if (!coeffs.empty() && (operation != "sum" || coeffs.size() != b.layer.bottoms.size())) {
    return b.Fail("\"coeffs\" go with \"sum\", one per input");
  }
  b.out.type = "Eltwise";
  b.out.set("operation", operation);
  if (!coeffs.empty()) b.out.set("coeff", cv::dnn::DictValue::arrayReal(coeffs.data(), static_cast<int>(coeffs.size())));
  return true;
}

}  // namespace core
}  // namespace vek
