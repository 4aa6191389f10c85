// The hand suite's access to the private members of the hand detector, the key-point models and
// the key-point detector (one peer per class, declared a friend there). The configuration fuzz
// target uses them too.
#pragma once

#include <array>
#include <list>
#include <string>
#include <vector>

#include "vek/vekhanddetect.h"
#include "vek/vekhandskeleton.h"
#include "vek/vekhandskeletondetector.h"

namespace vek {

struct VEKHandDetectPeer {
  static int State(const VEKHandDetect& d) { return d.state_; }
  static float ScoreThreshold(const VEKHandDetect& d) { return d.score_threshold_; }
  static bool Parse(VEKHandDetect& d, const std::string& path) { return d.ParseConifg(path); }
  static std::vector<BboxF_> Priors(VEKHandDetect& d) {
    d.FillPriorDescription();
    std::list<BboxF_> priors;
    d.PriorBoxForward(d.prior_description_, priors);
    return std::vector<BboxF_>(priors.begin(), priors.end());
  }
  static const PriorBoxes& Description(const VEKHandDetect& d) { return d.prior_description_; }
  // With scores, priors that are no candidates get empty boxes.
  static std::vector<BboxF_> Decode(VEKHandDetect& d, const std::vector<BboxF_>& priors, std::vector<float> loc,
                                    const std::vector<float>& scores = {}) {
    std::list<BboxF_> list(priors.begin(), priors.end());
    std::vector<BboxF_> out;
    float scale[4] = {160.f, 160.f, 160.f, 160.f};
    d.PriorBoxDecode(list, loc.data(), out, scale, static_cast<int>(loc.size()), scores.empty() ? nullptr : scores.data(),
                     static_cast<int>(scores.size()));
    return out;
  }
  static std::vector<NmsBoxes> Nms(VEKHandDetect& d, std::vector<NmsBoxes> boxes, float threshold) {
    return d.Nms(boxes, threshold);
  }
  // {x offset, y offset, inverse scale} of the last frame.
  static std::vector<float> Mapping(const VEKHandDetect& d) { return {d.x_offset_, d.y_offset_, d.inverse_scale_}; }
  static std::vector<unsigned char> Canvas(const VEKHandDetect& d) {
    return std::vector<unsigned char>(d.canvas_, d.canvas_ + 160 * 160 * 3);
  }
  static std::vector<int> Capacities(const VEKHandDetect& d) { return {d.colour_capacity_, d.scaled_capacity_}; }
};

struct VEKHandSkeletonPeer {
  static int State(const VEKHandSkeleton& s) { return s.state_; }
  static bool Parse(VEKHandSkeleton& s, const std::string& path) { return s.ParseConifg(path); }
  static std::vector<int> Sizes(const VEKHandSkeleton& s) {
    return {s.input_width_, s.input_height_, s.output_width_, s.output_height_, s.output_channels_};
  }
};

struct VEKHandSkeletonV2Peer {
  static int State(const VEKHandSkeletonV2& s) { return s.state_; }
  static VEKErrorCode_ Parse(VEKHandSkeletonV2& s, const std::string& path) { return s.ParseConifg(path); }
  static std::vector<int> InputSize(const VEKHandSkeletonV2& s) { return {s.input_width_, s.input_height_}; }
  static std::vector<int> Details(const VEKHandSkeletonV2& s) {
    return {s.detail_top_, s.detail_left_, s.detail_width_, s.detail_height_};
  }
};

struct VEKHandSkeletonDetectorPeer {
  static int State(const VEKHandSkeletonDetector& d) { return d.state_; }
  static bool HasSegmenter(const VEKHandSkeletonDetector& d) { return d.segmenter_ != nullptr; }
  static bool HasDetector(const VEKHandSkeletonDetector& d) { return d.detector_ != nullptr; }
  static bool HasSkeleton(const VEKHandSkeletonDetector& d) { return d.skeleton_ != nullptr; }
  static bool HasSkeletonV2(const VEKHandSkeletonDetector& d) { return d.skeleton_v2_ != nullptr; }
  static VEKRect_ Expand(VEKHandSkeletonDetector& d, VEKRect_ rect, int w, int h) {
    d.ExpandRect(rect, w, h);
    return rect;
  }
  static std::vector<std::vector<VEKPointF_>> Fingers(VEKHandSkeletonDetector& d, std::vector<VEKPointF_> points) {
    std::vector<std::vector<VEKPointF_>> fingers;
    d.TransArray(points, fingers);
    return fingers;
  }
  // ProcessOutput on an upright rectangle: the points and the rectangle in the caller's frame.
  static VEKRect_ Map(VEKHandSkeletonDetector& d, std::vector<VEKPointF_>& points, int w, int h, VEKRect_ rect,
                      int rotation) {
    d.ProcessOutput(points, w, h, rect, rotation);
    return rect;
  }
  static void SetPoints(VEKHandSkeletonDetector& d, std::vector<VEKPointF_> points) { d.points_ = std::move(points); }
};

}  // namespace vek

namespace vek {
namespace test {

// Points as {x, y} pairs, for comparisons that print.
inline std::vector<std::array<float, 2>> PointPairs(const std::vector<VEKPointF_>& points) {
  std::vector<std::array<float, 2>> out;
  for (const VEKPointF_& p : points) out.push_back({p.x, p.y});
  return out;
}

}  // namespace test
}  // namespace vek
