// "Permute": reorders the axes; "order" lists the input axis of each output axis.
#include "layers.h"

namespace vek {
namespace core {

bool BuildPermute(LayerBuild& b) {
  std::vector<int> order;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Ints("order", &order, true) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  std::vector<bool> seen(order.size(), false);
  for (int a : order) {
    if (a < 0 || a >= static_cast<int>(order.size()) || seen[a]) return b.Fail("\"order\" must list each axis once");
    seen[a] = true;
  }
  b.out.type = "Permute";
  b.out.set("order", cv::dnn::DictValue::arrayInt(order.data(), static_cast<int>(order.size())));
  return true;
}

}  // namespace core
}  // namespace vek
