// The hand suite's access to the private members of the gesture classifier, the box trackers and
// the gesture recogniser (one peer per class, declared a friend there). The configuration fuzz
// target uses them too.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vek/centertraking.h"
#include "vek/handtraking.h"
#include "vek/vekgestureclassify.h"
#include "vek/vekgesturerecognizor.h"

namespace vek {

// Stateless structs of static functions over an object the caller owns. Most read one field, while
// Parse, Expand and Map run a private method and so take a non-const reference. Accessors that
// return a reference or pointer show the live object, so the result follows later changes and must
// not outlive it; those that return by value give a snapshot.
struct VEKGestureClassifyPeer {
  static int State(const VEKGestureClassify& c) { return c.state_; }
  static bool Parse(VEKGestureClassify& c, const std::string& path) { return c.ParseConifg(path); }
  static const std::vector<std::string>& Labels(const VEKGestureClassify& c) { return c.labels_; }
  static float Threshold(const VEKGestureClassify& c) { return c.score_threshold_; }
  static float Score(const VEKGestureClassify& c) { return c.score_; }
  // Copies entry by entry in iteration order, so a test can keep the result and compare it after
  // further calls.
  static std::vector<std::vector<float>> History(const VEKGestureClassify& c) {
    return std::vector<std::vector<float>>(c.history_.begin(), c.history_.end());
  }
  // A counter kept apart from history_, so it need not equal History(c).size().
  static size_t HistoryCount(const VEKGestureClassify& c) { return c.history_count_; }
  // {blob, input width, input height} and means, scales as read.
  static std::string Blob(const VEKGestureClassify& c) { return c.output_blob_name_; }
  // Index 0 is the width, 1 the height, 2 to 4 the means, 5 to 7 the scales; the sizes become
  // floats to share one vector.
  static std::vector<float> Normalisation(const VEKGestureClassify& c) {
    return {static_cast<float>(c.input_width_), static_cast<float>(c.input_height_), c.mean_[0], c.mean_[1],
            c.mean_[2], c.scale_[0], c.scale_[1], c.scale_[2]};
  }
};

struct CenterTrakingPeer {
  static VEKPointF_ Target(const CenterTraking& t) { return {t._target_x, t._target_y}; }
};

struct HandTraking_IouPeer {
  // A live reference: copy it before the next update to compare old and new boxes.
  static const std::vector<TrakingInfo>& Tracked(const HandTraking_Iou& t) { return t._traked_his; }
  static const std::vector<TrakingInfo>& Others(const HandTraking_Iou& t) { return t._other_his; }
};

struct VEKGestureRecognizorPeer {
  static int State(const VEKGestureRecognizor& r) { return r.state_; }
  static bool HasSegmenter(const VEKGestureRecognizor& r) { return r.segmenter_ != nullptr; }
  static bool HasObjectDetector(const VEKGestureRecognizor& r) { return r.object_detector_ != nullptr; }
  static bool HasHandDetector(const VEKGestureRecognizor& r) { return r.hand_detector_ != nullptr; }
  static bool HasClassifier(const VEKGestureRecognizor& r) { return r.classifier_ != nullptr; }
  static const BoxTraking* Tracker(const VEKGestureRecognizor& r) { return r.tracker_; }
  static int TrackerKind(const VEKGestureRecognizor& r) { return r.tracker_kind_; }
  static int Strategy(const VEKGestureRecognizor& r) { return r.strategy_; }
  // A const recogniser still yields a mutable segmenter; null exactly when HasSegmenter is false.
  static VEKHandsegment_interface* Segmenter(const VEKGestureRecognizor& r) { return r.segmenter_; }
  // ExpandRect edits its argument in place; rect is a by-value copy, so the caller's rectangle
  // stays unchanged.
  static VEKRect_ Expand(VEKGestureRecognizor& r, VEKRect_ rect, int w, int h, float margin) {
    r.ExpandRect(rect, w, h, margin);
    return rect;
  }
  // Works on a copy, as Expand does.
  static VEKRect_ Map(VEKGestureRecognizor& r, VEKRect_ rect, int w, int h, int rotation) {
    r.ProcessOutput(rect, w, h, rotation);
    return rect;
  }
};

}  // namespace vek
