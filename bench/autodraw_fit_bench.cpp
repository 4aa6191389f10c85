// The shape recogniser's circle and ellipse step beside OpenCV's ellipse fit on the same points: a
// hand-drawn ellipse, prepared as recognition prepares it, whose axis ratio sends it through the
// ellipse criterion.
#include <opencv2/imgproc.hpp>

#include <vector>

#include "bench_harness.h"
#include "tests/autodraw/autodraw_peer.h"
#include "tests/support/strokes.h"

namespace {

using Points = std::vector<_VEKPointF>;

Points PreparedEllipse(unsigned points) {
  vek::VEKAutoDraw d;
  vek::VEKAutoDrawPeer::Unsigned(d, "sample_num") = points;
  vek::test::StrokeStyle style;
  style.size = 420.f;
  style.rotation = 0.35f;
  style.start = 0.2f;
  style.points = 1200;
  style.jitter = 2.f;
  return vek::VEKAutoDrawPeer::Preprocess(d, vek::test::MakeStroke(vek::test::Shape::kEllipse, style));
}

void CircleVek(benchmark::State& state, Points pts) {
  vek::VEKAutoDraw d;
  _VEKAutoDrawData r{};
  for (auto _ : state) {
    r = _VEKAutoDrawData{};
    vek::VEKAutoDrawPeer::Circle(d, pts.data(), static_cast<unsigned>(pts.size()), &r);
    benchmark::DoNotOptimize(r);
  }
  if (r.type != VEKAUTODRAW_ELLIPSE) state.SkipWithError("the stroke is no ellipse");
  d.ClearVEKAutoDrawData(&r);
}

void CircleOpenCV(benchmark::State& state, Points pts) {
  std::vector<cv::Point2f> in;
  for (const _VEKPointF& p : pts) in.emplace_back(p.x, p.y);
  for (auto _ : state) {
    cv::RotatedRect fit = cv::fitEllipse(in);
    benchmark::DoNotOptimize(fit);
  }
}

BENCHMARK_CAPTURE(CircleVek, e128, PreparedEllipse(128))->Name("ProcessCircle/ellipse128/vek");
BENCHMARK_CAPTURE(CircleOpenCV, e128, PreparedEllipse(128))->Name("ProcessCircle/ellipse128/opencv");
BENCHMARK_CAPTURE(CircleVek, e1000, PreparedEllipse(1000))->Name("ProcessCircle/ellipse1000/vek");
BENCHMARK_CAPTURE(CircleOpenCV, e1000, PreparedEllipse(1000))->Name("ProcessCircle/ellipse1000/opencv");

const bool kTargets = [] {
  vekbench::ExpectRatio("ProcessCircle/ellipse128", "opencv", 0.25);
  vekbench::ExpectRatio("ProcessCircle/ellipse1000", "opencv", 0.25);
  return true;
}();

}  // namespace
