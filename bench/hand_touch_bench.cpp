// Touch-point smoothing in its smoothing phase, per point, beside cv::KalmanFilter::predict and
// correct with the same four states, two measurements and matrices in CV_32F, over the same
// 10,000-point noisy stroke. One thread.
#include <cmath>
#include <random>
#include <vector>

#include "bench_harness.h"
#include "support/touchkalman.h"
#include "vek/vektouchtracker.h"

namespace {

constexpr int kPoints = 10000;

std::vector<_VEKPointF> Stroke() {
  std::mt19937 rng(4);
  std::normal_distribution<float> jitter(0.f, 3.f);
  std::vector<_VEKPointF> points;
  for (int i = 0; i < kPoints; ++i) {
    const float angle = 0.01f * static_cast<float>(i);
    const float jx = jitter(rng), jy = jitter(rng);
    points.push_back({500.f + 300.f * std::cos(angle) + jx, 500.f + 200.f * std::sin(angle) + jy});
  }
  return points;
}

void TouchVek(benchmark::State& state) {
  const std::vector<_VEKPointF> stroke = Stroke();
  VEKHANDLE tracker = nullptr;
  VEKTouchTrackerCreate(nullptr, nullptr, 0, &tracker);
  _VEKPointF out{};
  // Past the smoothing start: every later point is filtered and answered.
  for (int i = 0; i < 20; ++i) VEKTouchTrackerProcess(tracker, stroke[i], &out);
  for (auto _ : state) {
    for (const _VEKPointF& p : stroke) {
      VEKTouchTrackerProcess(tracker, p, &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  VEKTouchTrackerDestroy(tracker);
}

void TouchOpenCV(benchmark::State& state) {
  const std::vector<_VEKPointF> stroke = Stroke();
  cv::KalmanFilter kf = vek::test::TouchKalman(1.f);
  kf.statePost = (cv::Mat_<float>(4, 1) << stroke[0].x, stroke[0].y, 0, 0);
  cv::Mat z(2, 1, CV_32F);
  for (auto _ : state) {
    for (const _VEKPointF& p : stroke) {
      z.at<float>(0) = p.x;
      z.at<float>(1) = p.y;
      kf.predict();
      const cv::Mat& corrected = kf.correct(z);
      benchmark::DoNotOptimize(corrected.data);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(TouchVek)->Name("TouchSmooth/10000pts/vek")->Unit(benchmark::kMicrosecond);
BENCHMARK(TouchOpenCV)->Name("TouchSmooth/10000pts/opencv")->Unit(benchmark::kMicrosecond);

const bool kTargets = [] {
  vekbench::ExpectRatio("TouchSmooth/10000pts", "opencv", 0.25);
  return true;
}();

}  // namespace
