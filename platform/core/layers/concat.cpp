// "Concat": joins its inputs along "axis" (default 1, the channels).
#include "layers.h"

namespace vek {
namespace core {

bool BuildConcat(LayerBuild& b) {
  int axis = 1;
  if (!b.Bottoms(1, 64) || !b.Tops(1, 1) || !b.Int("axis", &axis, -8, 8) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  b.out.type = "Concat";
  b.out.set("axis", axis);
  return true;
}

}  // namespace core
}  // namespace vek
