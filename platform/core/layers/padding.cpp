// "Padding": adds rows and columns around each plane, "pad" = [top, left, bottom, right] (or one
// number, or [h, w]), filled with "value" ("mode" "constant", default 0) or mirrored ("reflect").
#include "layers.h"

namespace vek {
namespace core {

bool BuildPadding(LayerBuild& b) {
  LayerBuild::Window window;
  std::string mode = "constant";
  float value = 0.f;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Choice("mode", &mode, {"constant", "reflect"}) ||
      !b.Float("value", &value) || !b.ReadWindow(&window, false, false) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  if (b.Has("kernel") || b.Has("stride")) return b.Fail("takes \"pad\", not \"kernel\" or \"stride\"");
  const int* p = window.pad;
  int paddings[8] = {0, 0, 0, 0, p[0], p[2], p[1], p[3]};
  b.out.type = "Padding";
  b.out.set("paddings", cv::dnn::DictValue::arrayInt(paddings, 8));
  b.out.set("value", value);
  b.out.set("type", mode);
  return true;
}

}  // namespace core
}  // namespace vek
