// "Pooling": "pool" "max" or "ave" over a window, or over the whole plane with "global".
// Output sizes round down unless "ceil_mode"; averages count the padding unless "exclude_pad".
#include "layers.h"

namespace vek {
namespace core {

bool BuildPooling(LayerBuild& b) {
  std::string pool = "max";
  bool global = false, ceil_mode = false, exclude_pad = false;
  LayerBuild::Window window;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Choice("pool", &pool, {"max", "ave"}) || !b.Bool("global", &global) ||
      !b.ReadWindow(&window, !global, false) || !b.Bool("ceil_mode", &ceil_mode) ||
      !b.Bool("exclude_pad", &exclude_pad) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  b.out.type = "Pooling";
  b.out.set("pool", pool);
  b.out.set("global_pooling", global);
  b.out.set("ceil_mode", ceil_mode);
  b.out.set("ave_pool_padded_area", !exclude_pad);
  if (!global) b.PutWindow(window, false);
  return true;
}

}  // namespace core
}  // namespace vek
