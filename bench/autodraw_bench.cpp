// The shape recogniser's convex hull beside OpenCV's on the same points: a prepared stroke (what
// recognition hands it) and a large random set.
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "bench_harness.h"
#include "tests/autodraw/autodraw_peer.h"
#include "tests/support/strokes.h"

namespace {

using Points = std::vector<_VEKPointF>;

// A hand-drawn ellipse, jittered and slightly overdrawn, prepared as recognition prepares it.
Points PreparedStroke() {
  vek::VEKAutoDraw d;
  vek::test::StrokeStyle style;
  style.size = 420.f;
  style.rotation = 0.35f;
  style.start = 0.2f;
  style.points = 180;
  style.jitter = 2.f;
  style.overlap = 0.04f;
  return vek::VEKAutoDrawPeer::Preprocess(d, vek::test::MakeStroke(vek::test::Shape::kEllipse, style));
}

Points RandomPoints(int n) {
  std::mt19937 rng(10000);
  std::uniform_real_distribution<float> uni(0.f, 1000.f);
  Points p(static_cast<size_t>(n));
  for (_VEKPointF& q : p) q = {uni(rng), uni(rng)};
  return p;
}

void HullVek(benchmark::State& state, Points pts) {
  vek::VEKAutoDraw d;
  Points hull;
  for (auto _ : state) {
    vek::VEKAutoDrawPeer::Hull(d, pts.data(), static_cast<unsigned>(pts.size()), hull);
    benchmark::DoNotOptimize(hull.data());
  }
  state.counters["vertices"] = static_cast<double>(hull.size());
}

void HullOpenCV(benchmark::State& state, Points pts) {
  std::vector<cv::Point2f> in;
  for (const _VEKPointF& p : pts) in.emplace_back(p.x, p.y);
  std::vector<cv::Point2f> hull;
  for (auto _ : state) {
    cv::convexHull(in, hull, false, true);
    benchmark::DoNotOptimize(hull.data());
  }
  state.counters["vertices"] = static_cast<double>(hull.size());
}

BENCHMARK_CAPTURE(HullVek, stroke, PreparedStroke())->Name("ConvexHull/stroke128/vek");
BENCHMARK_CAPTURE(HullOpenCV, stroke, PreparedStroke())->Name("ConvexHull/stroke128/opencv");
BENCHMARK_CAPTURE(HullVek, random, RandomPoints(10000))
    ->Name("ConvexHull/random10000/vek")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HullOpenCV, random, RandomPoints(10000))
    ->Name("ConvexHull/random10000/opencv")
    ->Unit(benchmark::kMicrosecond);

const bool kTargets = [] {
  vekbench::ExpectRatio("ConvexHull/stroke128", "opencv", 1.0);
  vekbench::ExpectRatio("ConvexHull/random10000", "opencv", 1.25);
  return true;
}();

}  // namespace
