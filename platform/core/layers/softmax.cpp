// "Softmax" along "axis" (default 1, the channels); "log" gives the logarithm of it.
#include "layers.h"

namespace vek {
namespace core {

bool BuildSoftmax(LayerBuild& b) {
  int axis = 1;
  bool log = false;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Int("axis", &axis, -8, 8) || !b.Bool("log", &log) || !b.Finish() ||
      !b.LoadBlobs(0, 0)) {
    return false;
  }
  b.out.type = "Softmax";
  b.out.set("axis", axis);
  b.out.set("log_softmax", log);
  return true;
}

}  // namespace core
}  // namespace vek
