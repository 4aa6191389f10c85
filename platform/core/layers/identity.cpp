// "Identity" (also "Dropout", which does nothing at inference): passes its input on.
#include "layers.h"

namespace vek {
namespace core {

bool BuildIdentity(LayerBuild& b) {
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1)) return false;
  float ratio = 0;
  if (b.layer.type == "Dropout" && !b.Float("ratio", &ratio)) return false;
  if (!b.Finish() || !b.LoadBlobs(0, 0)) return false;
  b.out.type = "Identity";
  return true;
}

}  // namespace core
}  // namespace vek
