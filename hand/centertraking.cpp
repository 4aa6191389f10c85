// Box tracking by distance to a target point: the key of a box is its weighted distance to the
// target divided by its area, and the box with the smallest key is the one followed.
#include "vek/centertraking.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "CenterTraking";
constexpr char kSource[] = "centertraking";
constexpr int kTracked = 3;
constexpr int kCandidate = 1;
}  // namespace

BoxTraking::BoxTraking(int width, int height) : _width(width), _height(height) {}

BoxTraking::~BoxTraking() = default;

CenterTraking::CenterTraking(int width, int height) : BoxTraking(width, height) {
  VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox]frame:(%d,%d)", width, height);
  _target_x = 0.5f * static_cast<float>(width);
  _target_y = static_cast<float>(static_cast<double>(0.5f * static_cast<float>(height)) + 0.25 * height);
}

CenterTraking::~CenterTraking() = default;

void CenterTraking::getTrakingBox(std::list<VEKSSDBox_>& boxes, int flag, std::list<VEKSSDBox_>& out) {
  (void)flag;
  _ranked.clear();
  for (const VEKSSDBox_& box : boxes) {
    const VEKRectF_& r = box.box;
    const float cx = r.left + 0.5f * r.width;
    const float cy = r.top + 0.5f * r.height;
    const float dx = std::fabs(_target_x - cx);
    const float dy = std::fabs(_target_y - cy);
    const float d = static_cast<float>(static_cast<double>(dy) * 0.3 + dx);
    const float area = r.width * r.height;
    const float key = static_cast<float>(static_cast<double>(d) / area);
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][disWithBox][%s][(c(%f,%f),tc(%f,%f),d(%f),area(%f),dis(%f)]",
           StringWithBox(box).c_str(), cx, cy, _target_x, _target_y, d, area, key);
    _ranked.push_back({box, key});
  }

  // Only finite keys are ranked, so the order stays a strict weak one; boxes without an area
  // (an infinite or undefined key) follow in input order.
  const auto ranked_end = std::stable_partition(_ranked.begin(), _ranked.end(),
                                                [](const TrakingInfo& info) { return std::isfinite(info.key); });
  std::sort(_ranked.begin(), ranked_end, [](const TrakingInfo& a, const TrakingInfo& b) { return a.key < b.key; });

  bool first = true;
  for (TrakingInfo& info : _ranked) {
    info.box.state = first ? kTracked : kCandidate;
    first = false;
    const std::string text = "TrakingInfo:[" + StringWithBox(info.box) + "],dis(" + std::to_string(info.key) + ")";
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][traking][%s]", text.c_str());
    out.push_back(info.box);
  }
}

}  // namespace vek
