// "Flatten": folds the axes from "axis" (default 1) to "end_axis" (default -1, the last) into one.
#include "layers.h"

namespace vek {
namespace core {

bool BuildFlatten(LayerBuild& b) {
  int axis = 1, end_axis = -1;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Int("axis", &axis, -8, 7) || !b.Int("end_axis", &end_axis, -8, 7) ||
      !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  b.out.type = "Flatten";
  b.out.set("axis", axis);
  b.out.set("end_axis", end_axis);
  return true;
}

}  // namespace core
}  // namespace vek
