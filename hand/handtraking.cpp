// The IoU hand-box tracker. Rectangle arithmetic is in single precision except where a step says
// otherwise; the comparisons with 0.3 and 0.6 widen the float to double.
#include "vek/handtraking.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hand/vekhandutil.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Follows one hand box from call to call by its overlap with and distance to the box followed
// last, and returns the call's boxes with that one marked. Each call sorts the boxes by area into
// _working, and later steps pass indices into it, so its order must hold until AppendAll has run.
// Two lists carry over between calls: _traked_his, the followed boxes with the newest at the back,
// and _other_his, the boxes passed over, which new boxes are compared with. Results therefore
// depend on calls arriving in frame order.
constexpr char kTag[] = "HandTraking";
constexpr char kSource[] = "handtraking";
constexpr int kTracked = 3;
constexpr int kCandidate = 1;
// Also bounds how long a lost track lasts: a call without a match removes one entry, so a full
// history survives nine misses in a row and ends with the tenth.
constexpr size_t kTrackLength = 10;
constexpr double kOtherIou = 0.3;
// As a double this lies just below the float nearest to 0.6, so a score stored as 0.6f passes the
// strict test.
constexpr double kHandScore = 0.6;

float Area(const VEKRectF_& r) { return r.width * r.height; }

// Overlap width and height of two rectangles; they intersect when both are above 0.
void Overlap(const VEKRectF_& a, const VEKRectF_& b, float* ow, float* oh) {
  *ow = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
  *oh = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
}

bool Intersects(const VEKRectF_& a, const VEKRectF_& b) {
  float ow = 0.f, oh = 0.f;
  Overlap(a, b, &ow, &oh);
  return ow > 0.f && oh > 0.f;
}

// Two 10 by 10 boxes shifted by 5 along one axis share 50 of 150, giving 0.333. Boxes that only
// touch give 0, and the negated test also sends an overlap that is not a number to 0.
float Iou(const VEKRectF_& a, const VEKRectF_& b) {
  float ow = 0.f, oh = 0.f;
  Overlap(a, b, &ow, &oh);
  if (!(ow > 0.f && oh > 0.f)) return 0.f;
  const float inter = ow * oh;
  const float uni = Area(a) + Area(b) - inter;
  return static_cast<float>(static_cast<double>(inter) / static_cast<double>(uni));
}

// Integer centre; a coordinate beyond the int range saturates, one that is not a number is 0.
void Centre(const VEKRectF_& r, int* x, int* y) {
  *x = TruncateToInt(r.left + 0.5f * r.width);
  *y = TruncateToInt(r.top + 0.5f * r.height);
}

// Subtracts in double because centres may be saturated at the ends of the int range, where an int
// difference would overflow.
float Distance(int ax, int ay, int bx, int by) {
  const double dx = static_cast<double>(ax) - bx, dy = static_cast<double>(ay) - by;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float CentreDistance(const VEKRectF_& a, const VEKRectF_& b) {
  int ax = 0, ay = 0, bx = 0, by = 0;
  Centre(a, &ax, &ay);
  Centre(b, &bx, &by);
  return Distance(ax, ay, bx, by);
}

std::string Text(const TrakingInfo& info) {
  return "TrakingInfo:[" + StringWithBox(info.box) + "],area(" + std::to_string(info.key) + ")";
}
}  // namespace

HandTraking_Iou::HandTraking_Iou(int width, int height) : BoxTraking(width, height) {
  VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox]frame:(%d,%d)", width, height);
}

HandTraking_Iou::~HandTraking_Iou() = default;

// True for an empty _other_his, so nothing is ruled out before a box has been passed over.
bool HandTraking_Iou::IsClearOfOthers(const TrakingInfo& info) const {
  for (const TrakingInfo& other : _other_his) {
    if (static_cast<double>(Iou(info.box.box, other.box.box)) > kOtherIou) return false;
  }
  return true;
}

// Adds to whatever out already holds, smallest area first rather than in input order. A chosen of
// -1 matches no index, so every box goes out as a candidate.
void HandTraking_Iou::AppendAll(std::list<VEKSSDBox_>& out, int chosen) const {
  for (size_t i = 0; i < _working.size(); ++i) {
    VEKSSDBox_ box = _working[i].box;
    box.state = static_cast<int>(i) == chosen ? kTracked : kCandidate;
    out.push_back(box);
  }
}

void HandTraking_Iou::getTrakingBox(std::list<VEKSSDBox_>& boxes, int flag, std::list<VEKSSDBox_>& out) {
  (void)flag;
  // 1. The boxes by area, smallest first. An area that is not a number ranks below every other,
  //    in input order, so that the sort sees a strict weak order.
  _working.clear();
  for (const VEKSSDBox_& box : boxes) _working.push_back({box, Area(box.box)});
  const auto numbers = std::stable_partition(_working.begin(), _working.end(),
                                             [](const TrakingInfo& info) { return std::isnan(info.key); });
  std::sort(numbers, _working.end(), [](const TrakingInfo& a, const TrakingInfo& b) { return a.key < b.key; });
  const int n = static_cast<int>(_working.size());

  // 2. No box.
  if (n == 0) {
    // A call without boxes costs the track its oldest entry, while the newest stays as the
    // reference for the next call.
    if (!_traked_his.empty()) {
      _traked_his.erase(_traked_his.begin());
      _other_his.clear();
    }
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][no_box_input][clear]");
    return;
  }

  // 3. A dominant box is tracked at once.
  const TrakingInfo& largest = _working[n - 1];
  bool dominant = false;
  // Areas 500 and 100 pass, since 500 > 400; 400 and 100 do not. The score plays no part here,
  // unlike for a single box.
  if (n >= 2 && largest.key > 4.f * _working[n - 2].key) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][new_traking][bigAreaTraking]:area(%f>4*%f)", largest.key,
           _working[n - 2].key);
    dominant = true;
  } else if (n == 1 && static_cast<double>(largest.box.prob) > kHandScore &&
             static_cast<double>(largest.key) >
                 static_cast<double>(_width / 2) * 0.3333333333333333 * static_cast<double>(_height / 2)) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][new_traking][bigAreaTraking]:area(%f)", largest.key);
    // For a 640 by 480 frame the bound is 320 / 3 * 240 = 25600, a twelfth of the frame.
    dominant = true;
  }
  if (dominant) {
    // The history restarts with one entry, so a single miss on the next call ends this track.
    _traked_his.assign(1, largest);
    _other_his.clear();
    AppendAll(out, n - 1);
    return;
  }

  if (!_traked_his.empty()) {
    // 4. A track is under way: R is its newest entry.
    const TrakingInfo reference = _traked_his.back();
    _candidates.clear();
    for (int i = 0; i < n; ++i) {
      const TrakingInfo& info = _working[i];
      // Overlap with R admits a box even if it resembles one passed over earlier; without it the
      // box must be clear of all of those.
      if (Intersects(info.box.box, reference.box.box)) {
        VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][candidate_traking][isRectIntersect]:%s=>)",
               Text(info).c_str());
        _candidates.push_back(i);
      } else if (IsClearOfOthers(info)) {
        VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][candidate_traking][iou_other_his < _other_his_0.3]:%s)",
               Text(info).c_str());
        _candidates.push_back(i);
      }
    }
    _near.assign(n, 0);
    // One and a half widths of R: a width of 100 lets the centre move by less than 150. A width of
    // 0 lets nothing through.
    const float reach = reference.box.box.width * 3.f * 0.5f;
    int chosen = -1;
    float chosen_iou = 0.f;
    for (int i : _candidates) {
      const TrakingInfo& info = _working[i];
      const float distance = CentreDistance(info.box.box, reference.box.box);
      if (!(distance < reach)) continue;
      VEKLOG(VEK_LOG_DEBUG, kTag, kSource,
             "[getTrakingBox][candidate_traking][dis < trakedInfo.box._rc._width*3/2]:%s,%f)", Text(info).c_str(),
             distance);
      _near[i] = 1;
      // The highest IoU with R wins; among equal ones the later, larger box.
      const float iou = Iou(info.box.box, reference.box.box);
      // A near box that does not overlap R has IoU 0 and can still be chosen when no near box
      // overlaps it.
      if (chosen < 0 || iou >= chosen_iou) {
        chosen = i;
        chosen_iou = iou;
      }
    }
    // Cleared only now, because IsClearOfOthers above needed the previous call's list. Near boxes
    // that lost to the chosen one are left out, so they are not held against later boxes.
    _other_his.clear();
    for (int i = 0; i < n; ++i) {
      if (_near[i]) continue;
      VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][_other_his][not_candidate_traking]:%s)",
             Text(_working[i]).c_str());
      _other_his.push_back(_working[i]);
    }
    if (chosen >= 0) {
      _traked_his.push_back(_working[chosen]);
      while (_traked_his.size() > kTrackLength) _traked_his.erase(_traked_his.begin());
      AppendAll(out, chosen);
    } else {
      // R stays the reference until the history runs empty; the next call with boxes but no
      // dominant one then goes to step 5.
      _traked_his.erase(_traked_his.begin());
      VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][no_traking][no_candidate][_traked_his==%d]",
             static_cast<int>(_traked_his.size()));
      AppendAll(out, -1);
    }
    return;
  }

  // 5. No track: the confident box farthest from the frame centre starts one.
  _candidates.clear();
  // _other_his can still hold boxes here from the call in which the last track ran out.
  for (int i = 0; i < n; ++i) {
    if (!IsClearOfOthers(_working[i])) continue;
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][candidate_traking][iou_other_his < 0.3]:%s)",
           Text(_working[i]).c_str());
    _candidates.push_back(i);
  }
  int chosen = -1;
  float chosen_distance = 0.f;
  const int frame_x = _width / 2, frame_y = _height / 2;
  for (int i : _candidates) {
    const TrakingInfo& info = _working[i];
    if (!(static_cast<double>(info.box.prob) > kHandScore)) continue;
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][candidate_traking][hand_thresh]:%s,%f)", Text(info).c_str(),
           kHandScore);
    int x = 0, y = 0;
    Centre(info.box.box, &x, &y);
    const float distance = Distance(x, y, frame_x, frame_y);
    // Sorted nearest first, the last one is taken: among equal distances the later, larger box.
    if (chosen < 0 || distance >= chosen_distance) {
      chosen = i;
      chosen_distance = distance;
    }
  }
  // With no confident box, _other_his is kept as it was and goes on filtering the next call.
  if (chosen < 0) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][no_traking][no_candidate][_traked_his==%d]", 0);
    AppendAll(out, -1);
    return;
  }
  _traked_his.push_back(_working[chosen]);
  VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][new_traking][disstance]:%s[%f])", Text(_working[chosen]).c_str(),
         chosen_distance);
  _other_his.clear();
  // Unlike step 4, every box but the chosen one is recorded, however close it lies.
  for (int i = 0; i < n; ++i) {
    if (i == chosen) continue;
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[getTrakingBox][_other_his][not_red]:%s)", Text(_working[i]).c_str());
    _other_his.push_back(_working[i]);
  }
  AppendAll(out, chosen);
}

}  // namespace vek
