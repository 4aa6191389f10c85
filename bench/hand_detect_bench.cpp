// The hand detector's decoding of its network outputs (prior decoding, candidates, top 200,
// suppression at 0.4, the mapping into a 640 x 480 frame) beside the same decoding written plainly
// with cv::dnn::NMSBoxes, on scripted outputs. One thread.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <random>
#include <vector>

#include "bench_harness.h"
#include "vek/vekhanddetect.h"

namespace vek {

// Sets a detector up to decode given outputs without an engine.
struct VEKHandDetectPeer {
  static void Prepare(VEKHandDetect& d, const std::vector<float>& loc, const std::vector<float>& conf) {
    const std::vector<float>* values[2] = {&loc, &conf};
    for (int k = 0; k < 2; ++k) {
      d.output_counts_[k] = static_cast<int>(values[k]->size());
      d.outputs_[k] = static_cast<float*>(VEKMalloc(d.output_counts_[k] * static_cast<int>(sizeof(float)), &d.pool_));
      std::copy(values[k]->begin(), values[k]->end(), d.outputs_[k]);
    }
    d.PreparePriors();
    // A 640 x 480 frame: 160 x 120 in the canvas, 20 rows below its top.
    d.x_offset_ = 0.f;
    d.y_offset_ = 80.f;
    d.inverse_scale_ = 4.f;
  }
  static void Decode(VEKHandDetect& d) { d.DecodeBoxes(); }
  static size_t Boxes(const VEKHandDetect& d) { return d.boxes_.size(); }
  static std::vector<BboxF_> Priors(VEKHandDetect& d) { return std::vector<BboxF_>(d.priors_.begin(), d.priors_.end()); }
};

}  // namespace vek

namespace {

constexpr int kPriors = 1477;

// Scripted outputs: offsets and hand scores of `count` priors, the rest score 0. With `crowd` the
// priors are neighbours in the finest layer, so their boxes overlap.
void Outputs(int count, bool crowd, std::vector<float>* loc, std::vector<float>* conf) {
  loc->assign(4 * kPriors, 0.f);
  conf->assign(2 * kPriors, 0.f);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> offset(-1.f, 1.f), score(0.03f, 0.99f);
  for (int i = 0; i < count; ++i) {
    // Rows 5..14 and columns 5..14 of the 20 x 20 layer, two sizes each; or spread over the list.
    const int index = crowd ? ((5 + i / 20) * 20 + 5 + (i / 2) % 10) * 3 + i % 2 : 97 + i * 271;
    for (int k = 0; k < 4; ++k) (*loc)[index * 4 + k] = offset(rng);
    (*conf)[index * 2] = 0.1f;
    (*conf)[index * 2 + 1] = crowd ? score(rng) : 0.9f - 0.1f * i;
  }
}

void RunVek(benchmark::State& state, int count, bool crowd) {
  std::vector<float> loc, conf;
  Outputs(count, crowd, &loc, &conf);
  vek::VEKHandDetect detector;
  vek::VEKHandDetectPeer::Prepare(detector, loc, conf);
  for (auto _ : state) {
    vek::VEKHandDetectPeer::Decode(detector);
    benchmark::DoNotOptimize(vek::VEKHandDetectPeer::Boxes(detector));
  }
}

// The same steps written plainly: every prior decoded, then cv::dnn::NMSBoxes picks the
// candidates above 0.02, keeps the best 200 and suppresses overlaps above 0.4.
void RunOpenCV(benchmark::State& state, int count, bool crowd) {
  std::vector<float> loc, conf;
  Outputs(count, crowd, &loc, &conf);
  vek::VEKHandDetect detector;
  vek::VEKHandDetectPeer::Prepare(detector, loc, conf);
  const std::vector<vek::BboxF_> priors = vek::VEKHandDetectPeer::Priors(detector);
  std::vector<cv::Rect> boxes(priors.size());
  std::vector<float> scores(priors.size());
  std::vector<int> keep;
  std::vector<vek::VEKRect_> found;
  found.reserve(200);
  const float inverse = 4.f, y_offset = 80.f;
  for (auto _ : state) {
    for (size_t k = 0; k < priors.size(); ++k) {
      const vek::BboxF_& p = priors[k];
      const float* l = &loc[4 * k];
      const float w = p.v2 * std::exp(l[2] * 0.2f), h = p.v3 * std::exp(l[3] * 0.2f);
      const float x1 = (l[0] * 0.1f * p.v2 + p.v0 - w / 2) * 160.f, y1 = (l[1] * 0.1f * p.v3 + p.v1 - h / 2) * 160.f;
      const int ix = static_cast<int>(x1 + 0.5f), iy = static_cast<int>(y1 + 0.5f);
      boxes[k] = cv::Rect(ix, iy, static_cast<int>(x1 + w * 160.f + 0.5f) - ix, static_cast<int>(y1 + h * 160.f + 0.5f) - iy);
      scores[k] = conf[2 * k + 1];
    }
    cv::dnn::NMSBoxes(boxes, scores, 0.02f, 0.4f, keep, 1.f, 200);
    found.clear();
    for (int i : keep) {
      if (scores[i] < 0.6f) continue;
      const cv::Rect& b = boxes[i];
      const int x = static_cast<int>(b.x * inverse), y = static_cast<int>(b.y * inverse - y_offset);
      found.push_back({y, x, static_cast<int>(b.width * inverse), static_cast<int>(b.height * inverse)});
    }
    benchmark::DoNotOptimize(found.data());
  }
}

void FewVek(benchmark::State& state) { RunVek(state, 5, false); }
void FewOpenCV(benchmark::State& state) { RunOpenCV(state, 5, false); }
void ManyVek(benchmark::State& state) { RunVek(state, 200, true); }
void ManyOpenCV(benchmark::State& state) { RunOpenCV(state, 200, true); }
BENCHMARK(FewVek)->Name("HandSsdDecode/few/vek")->Unit(benchmark::kMicrosecond);
BENCHMARK(FewOpenCV)->Name("HandSsdDecode/few/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(ManyVek)->Name("HandSsdDecode/many/vek")->Unit(benchmark::kMicrosecond);
BENCHMARK(ManyOpenCV)->Name("HandSsdDecode/many/opencv")->Unit(benchmark::kMicrosecond);

const bool kTargets = [] {
  vekbench::ExpectRatio("HandSsdDecode/few", "opencv", 1.0);
  vekbench::ExpectRatio("HandSsdDecode/many", "opencv", 1.0);
  return true;
}();

}  // namespace
