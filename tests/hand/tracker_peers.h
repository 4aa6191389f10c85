// The hand suite's access to the private members of the fingertip tracker and the touch tracker
// (one peer per class, declared a friend there). The touch fuzz target uses them too.
#pragma once

#include <list>
#include <vector>

#include "vek/vekfingertracker.h"
#include "vek/vekhandsegment.h"
#include "vek/vektouchtracker.h"

namespace vek {

struct VEKFingerTrackerPeer {
  static int State(const VEKFingerTracker& t) { return t.state_; }
  static int Gate(const VEKFingerTracker& t) { return t.gate_count_; }
  static int FrameCounter(const VEKFingerTracker& t) { return t.frame_counter_; }
  static int Misses(const VEKFingerTracker& t) { return t.miss_count_; }
  static int Stable(const VEKFingerTracker& t) { return t.stable_count_; }
  static bool HasSubObjects(const VEKFingerTracker& t) { return t.segmenter_ != nullptr || t.recognizor_ != nullptr; }
  static VEKHandsegment_interface* Segmenter(const VEKFingerTracker& t) { return t.segmenter_; }
  static std::vector<VEKPointF_> History(const VEKFingerTracker& t) {
    return std::vector<VEKPointF_>(t.history_.begin(), t.history_.end());
  }
  static VEKPointF_ BaryCenter(VEKFingerTracker& t) { return t.GetBaryCenter(); }
  // Puts another segmenter in place of the tracker's own (which is released).
  static void ReplaceSegmenter(VEKFingerTracker& t, VEKHandsegment_interface* segmenter) {
    t.segmenter_->Uninit();
    delete t.segmenter_;
    t.segmenter_ = segmenter;
  }
  // The output strategy as Process applies it: the stroke emptied first, then the point.
  static std::vector<VEKPointF_> Output(VEKFingerTracker& t, int w, int h, VEKPointF_ p, int* answered = nullptr) {
    t.stroke_.clear();
    std::list<VEKPointF_> found = {p};
    const int n = t.OutputStrategy(w, h, found);
    if (answered != nullptr) *answered = n;
    return std::vector<VEKPointF_>(t.stroke_.begin(), t.stroke_.end());
  }
  static void SetHistory(VEKFingerTracker& t, const std::vector<VEKPointF_>& points) {
    t.history_.assign(points.begin(), points.end());
  }
  static std::vector<VEKPointF_> FillPoints(VEKFingerTracker& t, VEKPointF_ a, VEKPointF_ b, VEKPointF_ side) {
    std::list<VEKPointF_> out;
    t.GetFillPoints(a, b, side, out);
    return std::vector<VEKPointF_>(out.begin(), out.end());
  }
};

struct VEKTouchTrackerPeer {
  static int State(const VEKTouchTracker& t) { return t.state_; }
  static int SmoothingStart(const VEKTouchTracker& t) { return t.smoothing_start_; }
  static int Count(const VEKTouchTracker& t) { return t.point_count_; }
  static float Dt(const VEKTouchTracker& t) { return t.dt_; }
  static const TrackerMatrix& X(const VEKTouchTracker& t) { return t.x_; }
  static const TrackerMatrix& P(const VEKTouchTracker& t) { return t.P_; }
  static const TrackerMatrix& H(const VEKTouchTracker& t) { return t.H_; }
};

}  // namespace vek
