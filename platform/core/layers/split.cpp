// "Split": hands its input unchanged to each of its tops.
#include "layers.h"

namespace vek {
namespace core {

bool BuildSplit(LayerBuild& b) {
  if (!b.Bottoms(1, 1) || !b.Tops(1, 64) || !b.Finish() || !b.LoadBlobs(0, 0)) return false;
  b.out.type = "Split";
  b.out.set("top_count", static_cast<int>(b.layer.tops.size()));
  return true;
}

}  // namespace core
}  // namespace vek
