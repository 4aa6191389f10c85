// "Resize": "mode" "bilinear" or "nearest" to "size" [h, w] or by "scale" (a number or [sy, sx]).
// Sampling uses pixel centres ("half_pixel", default for bilinear) or corners ("align_corners").
#include "layers.h"

namespace vek {
namespace core {

bool BuildResize(LayerBuild& b) {
  std::string mode = "bilinear";
  int size[2] = {0, 0};
  bool align_corners = false;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Choice("mode", &mode, {"bilinear", "nearest"}) ||
      !b.Pair("size", size, 1) || !b.Bool("align_corners", &align_corners)) {
    return false;
  }
  bool half_pixel = mode == "bilinear" && !align_corners;
  if (!b.Bool("half_pixel", &half_pixel)) return false;
  std::vector<float> scale;
  if (b.Has("scale")) {
    float s = 0;
    if (b.layer.params["scale"].isNumeric()) {
      if (!b.Float("scale", &s)) return false;
      scale = {s, s};
    } else if (!b.Floats("scale", &scale)) {
      return false;
    }
    if (scale.size() != 2 || !(scale[0] > 0) || !(scale[1] > 0)) return b.Fail("\"scale\" must be positive, a number or [sy, sx]");
  }
  if (!b.Finish() || !b.LoadBlobs(0, 0)) return false;
  if ((size[0] > 0) == !scale.empty()) return b.Fail("needs either \"size\" or \"scale\"");
  if (align_corners && half_pixel) return b.Fail("\"align_corners\" and \"half_pixel\" exclude each other");
  b.out.type = "Resize";
  b.out.set("interpolation", mode);
  b.out.set("align_corners", align_corners);
  b.out.set("half_pixel_centers", half_pixel);
  if (size[0] > 0) {
    b.out.set("height", size[0]);
    b.out.set("width", size[1]);
  } else {
    b.out.set("zoom_factor_y", scale[0]);
    b.out.set("zoom_factor_x", scale[1]);
  }
  return true;
}

}  // namespace core
}  // namespace vek
