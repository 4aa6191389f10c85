// "Slice": cuts the input along "axis" at the increasing "points" into one blob per piece, or
// takes the one piece from "begin" to "end" (per axis, -1 ends at the last element).
#include <limits>

#include "layers.h"

namespace vek {
namespace core {

bool BuildSlice(LayerBuild& b) {
  int axis = 1;
  std::vector<int> points, begin, end;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 64) || !b.Int("axis", &axis, 0, 7) || !b.Ints("points", &points) ||
      !b.Ints("begin", &begin) || !b.Ints("end", &end) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  b.out.type = "Slice";
  if (!points.empty()) {
    if (!begin.empty() || !end.empty()) return b.Fail("takes \"points\" or \"begin\"/\"end\", not both");
    for (size_t i = 0; i < points.size(); ++i) {
      if (points[i] <= 0 || (i > 0 && points[i] <= points[i - 1])) return b.Fail("\"points\" must increase from 1 on");
    }
    if (b.layer.tops.size() != points.size() + 1) return b.Fail("gives one blob per piece: points + 1");
    b.out.set("axis", axis);
    b.out.set("slice_point", cv::dnn::DictValue::arrayInt(points.data(), static_cast<int>(points.size())));
    return true;
  }
  if (begin.empty() || begin.size() != end.size()) return b.Fail("needs \"points\", or \"begin\" and \"end\" of one length");
  if (b.layer.tops.size() != 1) return b.Fail("with \"begin\"/\"end\" gives one blob");
  for (size_t i = 0; i < begin.size(); ++i) {
    if (begin[i] < 0 || (end[i] != -1 && end[i] <= begin[i])) return b.Fail("each \"end\" must lie after its \"begin\"");
  }
  // OpenCV reads a negative end from the back, -1 stopping before the last element.
  for (int& e : end) e = e == -1 ? std::numeric_limits<int>::max() : e;
  b.out.set("begin", cv::dnn::DictValue::arrayInt(begin.data(), static_cast<int>(begin.size())));
  b.out.set("end", cv::dnn::DictValue::arrayInt(end.data(), static_cast<int>(end.size())));
  return true;
}

}  // namespace core
}  // namespace vek
