// The decoding steps of the two hand segmenters beside the same work written with OpenCV, on a
// scripted 160 x 160 map holding a hand and noise. One thread.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include "bench_harness.h"
#include "vek/vekhandsegment.h"
#include "vek/vekpointsearcher.h"

namespace vek {

// Sets a version 2 segmenter up to decode maps without an engine.
struct VEKHandSegmentV2Peer {
  // The sizes, the limits and three buffers are set by hand, standing in for what an engine would
  // supply. The buffers come from the segmenter's own pool, so Release must hand them back to that
  // same pool before the segmenter goes away. Scores go in through Output, and Decode may run once
  // they are there.
  static void Prepare(VEKHandSegment_V2& s, int w, int h, int min_side, float min_fill) {
    // The input is four times the map on each side: a 160 x 160 map stands for a 640 x 640 input.
    // Decode passes this same size to ParseOutput.
    s.input_width_ = w * 4;
    s.input_height_ = h * 4;
    s.output_width_ = w;
    s.output_height_ = h;
    s.output_channels_ = 1;
    s.output_buf_ = static_cast<float*>(VEKMalloc(w * h * static_cast<int>(sizeof(float)), &s.pool_));
    s.crop_mask_ = static_cast<unsigned char*>(VEKMalloc(w * h, &s.pool_));
    s.label_image_ = static_cast<int*>(VEKMalloc(w * h * static_cast<int>(sizeof(int)), &s.pool_));
    s.min_side_ = min_side;
    s.min_fill_ = min_fill;
  }
  // Pairs with Prepare and names the same pool_ for each block. Decode must not run after it,
  // since its buffers are gone.
  static void Release(VEKHandSegment_V2& s) {
    VEKFreeT(s.output_buf_, &s.pool_);
    VEKFreeT(s.crop_mask_, &s.pool_);
    VEKFreeT(s.label_image_, &s.pool_);
  }
  static float* Output(VEKHandSegment_V2& s) { return s.output_buf_; }
  static bool Decode(VEKHandSegment_V2& s) { return s.ParseOutput(s.input_width_, s.input_height_); }
  static size_t Kept(const VEKHandSegment_V2& s) { return s.components_.size(); }
};

}  // namespace vek

namespace {

constexpr int kSide = 160;
constexpr int kMinSide = 4;
constexpr float kMinFill = 0.3f;

// A palm with a finger (scores 0.9) on noise: 3 % of the other cells score above 0.5.
std::vector<float> HandScores() {
  // Row-major, one score per cell: cell (r, c) sits at r * kSide + c, the order the segmenter's
  // buffer and the OpenCV matrix are given too.
  std::vector<float> scores(kSide * kSide);
  // A fixed seed gives each benchmark the same noise, so both sides decode an identical map.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(0.f, 1.f);
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      // Palm and finger meet at row 80, where the finger's columns 66 to 79 lie inside the palm's
      // 50 to 99. They form one 4-connected region of 2500 + 630 = 3130 cells.
      const bool palm = r >= 80 && r < 130 && c >= 50 && c < 100;
      const bool finger = r >= 35 && r < 80 && c >= 66 && c < 80;
      // The first draw picks the kind of cell and the second its value: 0.6 to 1.0 for the 3 %,
      // otherwise 0 to 0.5, which a strict test against 0.5 leaves out. It is drawn for hand cells
      // as well, so the hand's shape does not shift the noise elsewhere.
      float v = noise(rng) < 0.03f ? 0.6f + 0.4f * noise(rng) : 0.5f * noise(rng);
      scores[r * kSide + c] = palm || finger ? 0.9f : v;
    }
  }
  return scores;
}

// ---- version 2: threshold, 5 x 5 closing, 4-connected components, size and fill filter ----

void HandMapV2Vek(benchmark::State& state) {
  const std::vector<float> scores = HandScores();
  vek::VEKHandSegment_V2 seg;
  vek::VEKHandSegmentV2Peer::Prepare(seg, kSide, kSide, kMinSide, kMinFill);
  // Scores are copied in once, ahead of the timing, so the loop measures decoding without the
  // copy.
  std::copy(scores.begin(), scores.end(), vek::VEKHandSegmentV2Peer::Output(seg));
  for (auto _ : state) {
    vek::VEKHandSegmentV2Peer::Decode(seg);
    benchmark::DoNotOptimize(vek::VEKHandSegmentV2Peer::Kept(seg));
  }
  vek::VEKHandSegmentV2Peer::Release(seg);
}
BENCHMARK(HandMapV2Vek)->Name("HandMapV2/160x160/vek")->Unit(benchmark::kMicrosecond);

void HandMapV2OpenCV(benchmark::State& state) {
  std::vector<float> scores = HandScores();
  // prob is a header over scores and copies nothing, so scores must outlive it and cannot be
  // const.
  cv::Mat prob(kSide, kSide, CV_32F, scores.data()), binary, mask, dilated, closed, labels, stats, centroids;
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  std::vector<int> kept;
  for (auto _ : state) {
    // The test is strict: a score of exactly 0.5 becomes 0. The result is still float, and the
    // labelling below needs 8-bit input, hence the conversion.
    cv::threshold(prob, binary, 0.5, 1.0, cv::THRESH_BINARY);
    binary.convertTo(mask, CV_8U);
    // Dilating and then eroding with the same 5 x 5 element is a closing: it fills gaps of up to 4
    // cells and leaves larger shapes at their size. The reverse order would wipe out single cells
    // instead.
    cv::dilate(mask, dilated, element, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
    cv::erode(dilated, closed, element, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
    const int n = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 4, CV_32S);
    kept.clear();
    // Label 0 is the background, so components start at 1.
    for (int i = 1; i < n; ++i) {
      const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
      const int area = stats.at<int>(i, cv::CC_STAT_AREA);
      // Fill is the component's cells over its bounding box: 7 cells in a 5 x 5 box give 0.28 and
      // are dropped, 8 give 0.32 and stay. The bare hand fills 3130 of 95 x 50 cells, about 0.66.
      if (w < kMinSide || h < kMinSide || w * h < kMinSide * kMinSide ||
          static_cast<float>(area) / static_cast<float>(w * h) < kMinFill) {
        continue;
      }
      kept.push_back(i);
    }
    // Largest component first. The labels are sorted, not the rows of stats, so each entry still
    // indexes stats.
    std::sort(kept.begin(), kept.end(), [&](int a, int b) {
      return stats.at<int>(a, cv::CC_STAT_AREA) > stats.at<int>(b, cv::CC_STAT_AREA);
    });
    benchmark::DoNotOptimize(kept.data());
  }
}
BENCHMARK(HandMapV2OpenCV)->Name("HandMapV2/160x160/opencv")->Unit(benchmark::kMicrosecond);

// ---- version 1: the hand-region finder (fill, confirm, largest region, searchers) ----

vek::HandMap HandMap01() {
  const std::vector<float> scores = HandScores();
  vek::HandMap map(kSide, std::vector<int>(kSide));
  for (int r = 0; r < kSide; ++r) {
    // Uses the same strict 0.5 test as version 2, so both versions start from the same set cells.
    for (int c = 0; c < kSide; ++c) map[r][c] = scores[r * kSide + c] > 0.5f ? 1 : 0;
  }
  return map;
}

void HandRegionV1Vek(benchmark::State& state) {
  const vek::HandMap base = HandMap01();
  vek::HandMap map = base;
  std::vector<vek::HandPoint> points;
  vek::HandKeyPoints key_points;
  for (auto _ : state) {
    map = base;  // the finder fills the map in place; rows keep their storage
    points.clear();
    vek::HandRegionFinder finder(map, 3, 3, 3, &points, &key_points);
    vek::VEKRect_ rect = finder.FindLargestRegion();
    benchmark::DoNotOptimize(rect);
  }
}
BENCHMARK(HandRegionV1Vek)->Name("HandRegionV1/160x160/vek")->Unit(benchmark::kMicrosecond);

void HandRegionV1OpenCV(benchmark::State& state) {
  const vek::HandMap base = HandMap01();
  cv::Mat map(kSide, kSide, CV_8U), dilated, closed, labels, stats, centroids, largest;
  for (int r = 0; r < kSide; ++r) {
    // The nested rows are packed into one 8-bit matrix before the timing starts, since OpenCV
    // cannot work on a vector of vectors.
    for (int c = 0; c < kSide; ++c) map.at<unsigned char>(r, c) = static_cast<unsigned char>(base[r][c]);
  }
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  std::vector<cv::Point> points;
  for (auto _ : state) {
    // With the default border, cells outside the map have no influence on either step, unlike the
    // mirrored border of version 2.
    cv::dilate(map, dilated, element);
    cv::erode(dilated, closed, element);
    // 8-connected here: cells touching at a corner join, which the 4-connected labelling of
    // version 2 keeps apart.
    const int n = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 8, CV_32S);
    int best = 0, best_area = 0;
    for (int i = 1; i < n; ++i) {
      // The strict comparison keeps the lower label when two areas are equal. The scripted map
      // contains the hand, so best ends above 0 and does not name the background.
      if (stats.at<int>(i, cv::CC_STAT_AREA) > best_area) best = i, best_area = stats.at<int>(i, cv::CC_STAT_AREA);
    }
    // The comparison yields 255 where the label matches and 0 elsewhere, which findNonZero turns
    // into a list of coordinates.
    cv::compare(labels, best, largest, cv::CMP_EQ);
    cv::findNonZero(largest, points);
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(HandRegionV1OpenCV)->Name("HandRegionV1/160x160/opencv")->Unit(benchmark::kMicrosecond);

// The initialiser runs before main, so the targets are registered without a call from elsewhere;
// the bool merely carries it. The names must match the benchmark names up to their last slash.
const bool kTargets = [] {
  vekbench::ExpectRatio("HandMapV2/160x160", "opencv", 1.0);
  vekbench::ExpectRatio("HandRegionV1/160x160", "opencv", 2.0);
  return true;
}();

}  // namespace
