// Compositing and mask analysis beside OpenCV: alpha blending of an NV12 camera frame with a
// person mask (cv::blendLinear over the same bytes and weights) and connected components of a
// thresholded mask (cv::connectedComponentsWithStats, 4-connected, with statistics).
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "bench_harness.h"
#include "vek/vekfunc.h"
#include "vek/veksystematic.h"

namespace {

constexpr int kW = 1280, kH = 720;

// A soft person-shaped alpha: a head and shoulders ellipse pair with a feathered edge.
std::vector<float> PersonAlpha() {
  std::vector<float> alpha(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double hx = (x - kW * 0.5) / (kW * 0.11), hy = (y - kH * 0.33) / (kH * 0.2);
      const double bx = (x - kW * 0.5) / (kW * 0.3), by = (y - kH * 1.0) / (kH * 0.45);
      const double d = std::min(std::sqrt(hx * hx + hy * hy), std::sqrt(bx * bx + by * by));
      alpha[static_cast<size_t>(y) * kW + x] = static_cast<float>(std::clamp((1.08 - d) / 0.16, 0.0, 1.0));
    }
  }
  return alpha;
}

std::vector<unsigned char> Frame(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> f(static_cast<size_t>(kW) * kH * 3 / 2);
  for (auto& b : f) b = static_cast<unsigned char>(rng() & 0xFF);
  return f;
}

struct BlendInputs {
  std::vector<unsigned char> fg = Frame(1), bg = Frame(2), dst = std::vector<unsigned char>(fg.size());
  std::vector<float> alpha = PersonAlpha();
  // OpenCV's weights over the whole NV12 buffer: luma takes its alpha, each chroma byte the alpha
  // of its block's top-left pixel; the background weight is one minus that.
  cv::Mat w_fg, w_bg;
  BlendInputs() {
    w_fg.create(kH * 3 / 2, kW, CV_32F);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) w_fg.at<float>(y, x) = alpha[static_cast<size_t>(y) * kW + x];
    }
    for (int r = 0; r < kH / 2; ++r) {
      for (int x = 0; x < kW; ++x) w_fg.at<float>(kH + r, x) = alpha[static_cast<size_t>(2 * r) * kW + (x & ~1)];
    }
    w_bg = 1.0f - w_fg;
  }
};

BlendInputs& Blend() {
  static BlendInputs inputs;
  return inputs;
}

void AlphaBlendingVek(benchmark::State& state) {
  BlendInputs& in = Blend();
  for (auto _ : state) {
    vek::AlphaBlending(in.fg.data(), in.bg.data(), in.dst.data(), kW, kH, VEKIMGFMT_NV12, in.alpha.data());
    benchmark::DoNotOptimize(in.dst.data());
  }
}
BENCHMARK(AlphaBlendingVek)->Name("AlphaBlending/nv12_1280x720/vek")->Unit(benchmark::kMicrosecond);

void AlphaBlendingOpenCV(benchmark::State& state) {
  BlendInputs& in = Blend();
  cv::Mat fg(kH * 3 / 2, kW, CV_8UC1, in.fg.data()), bg(kH * 3 / 2, kW, CV_8UC1, in.bg.data());
  cv::Mat dst(kH * 3 / 2, kW, CV_8UC1, in.dst.data());
  for (auto _ : state) {
    cv::blendLinear(fg, bg, in.w_fg, in.w_bg, dst);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(AlphaBlendingOpenCV)->Name("AlphaBlending/nv12_1280x720/opencv")->Unit(benchmark::kMicrosecond);

// A thresholded segmentation mask: the person, a few stray blobs and speckle noise, 0 / 1.
std::vector<unsigned char> ComponentMask() {
  std::vector<float> alpha = PersonAlpha();
  std::vector<unsigned char> mask(alpha.size());
  for (size_t i = 0; i < alpha.size(); ++i) mask[i] = alpha[i] > 0.5f ? 1 : 0;
  std::mt19937 rng(3);
  for (int b = 0; b < 40; ++b) {
    const int cx = rng() % kW, cy = rng() % kH, r = 3 + rng() % 25;
    for (int y = std::max(0, cy - r); y < std::min(kH, cy + r); ++y) {
      for (int x = std::max(0, cx - r); x < std::min(kW, cx + r); ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) mask[static_cast<size_t>(y) * kW + x] = 1;
      }
    }
  }
  for (int s = 0; s < 3000; ++s) mask[rng() % mask.size()] ^= 1;
  return mask;
}

void ComponentsVek(benchmark::State& state) {
  std::vector<unsigned char> mask = ComponentMask();
  std::vector<int> labels(mask.size());
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    auto info = vek::ConnectivityDetection(mask.data(), labels.data(), kW, kH, true, &pool);
    benchmark::DoNotOptimize(info.data());
  }
}
BENCHMARK(ComponentsVek)->Name("ConnectedComponents/mask_1280x720/vek")->Unit(benchmark::kMicrosecond);

void ComponentsOpenCV(benchmark::State& state) {
  std::vector<unsigned char> bytes = ComponentMask();
  cv::Mat mask(kH, kW, CV_8UC1, bytes.data()), labels, stats, centroids;
  for (auto _ : state) {
    int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(ComponentsOpenCV)->Name("ConnectedComponents/mask_1280x720/opencv")->Unit(benchmark::kMicrosecond);

const bool kTargets = [] {
  vekbench::ExpectRatio("AlphaBlending/", "opencv", 1.0);
  vekbench::ExpectRatio("ConnectedComponents/", "opencv", 1.0);
  return true;
}();

}  // namespace
