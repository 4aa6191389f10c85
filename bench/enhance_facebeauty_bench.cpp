// Face beauty of a 1280x720 NV12 frame at beauty 50 and whitening 50, one thread: the table layers
// ("Lutu8" in running mode 12, "Lut" in mode 0) beside the classic smoothing filter alone
// (cv::bilateralFilter, d 5, sigma colour 30, sigma space 5, on the frame converted to BGR), and the
// caller's share of the asynchronous engine beside the synchronous one.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "tools/luttable/luttable.h"
#include "vek/vekfacebeauty.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

constexpr int kW = 1280, kH = 720;

// A face-like frame: a calm backdrop, a noisy skin-toned oval with darker features, hard edges.
std::vector<unsigned char> Frame() {
  std::vector<unsigned char> nv12(static_cast<size_t>(kW) * kH * 3 / 2, 128);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 6.0);
  auto inside = [](int x, int y) {
    const double dx = (x - kW / 2) / 230.0, dy = (y - kH / 2) / 300.0;
    return dx * dx + dy * dy < 1.0;
  };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      double v = 70 + 60.0 * y / kH + ((x / 160) % 2 ? 25 : 0);
      if (inside(x, y)) v = 170 + noise(rng) - ((std::abs(y - 300) < 12 && std::abs(std::abs(x - kW / 2) - 90) < 35) ? 110 : 0);
      nv12[static_cast<size_t>(y) * kW + x] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
    }
  }
  unsigned char* uv = nv12.data() + static_cast<size_t>(kW) * kH;
  for (int y = 0; y < kH; y += 2) {
    for (int x = 0; x < kW; x += 2) {
      if (!inside(x, y)) continue;
      uv[(y / 2) * kW + x] = 106;
      uv[(y / 2) * kW + x + 1] = 156;
    }
  }
  return nv12;
}

struct Context {
  VEKHANDLE ctx = nullptr;
  Context() {
    vek::SetEmulateGpuModes(true);  // mode 12 runs on the processor
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKInitialize(param, &ctx);
  }
  ~Context() { VEKUninitialize(ctx); }
};

Context& Ctx() {
  static Context context;
  return context;
}

VEKHANDLE Engine(int mode, bool async) {
  static const std::vector<unsigned char> table = vek::luttable::WarmWhitening();
  VEKHANDLE h = nullptr;
  VEKFaceBeautyCreate(Ctx().ctx, kW, kH, 50, 50, static_cast<int>(table.size()), table.data(), mode, &h, async);
  return h;
}

template <int kMode>
void FaceBeautyOurs(benchmark::State& state) {
  const std::vector<unsigned char> source = Frame();
  std::vector<unsigned char> frame = source;
  VEKHANDLE h = Engine(kMode, false);
  for (auto _ : state) {
    state.PauseTiming();
    frame = source;
    state.ResumeTiming();
    VEKFaceBeautyProcess(h, frame.data(), VEKIMGFMT_NV12);
    benchmark::DoNotOptimize(frame.data());
  }
  VEKFaceBeautyDestroy(h);
}

void Bilateral(benchmark::State& state) {
  std::vector<unsigned char> nv12 = Frame();
  cv::Mat bgr, out;
  cv::cvtColor(cv::Mat(kH * 3 / 2, kW, CV_8UC1, nv12.data()), bgr, cv::COLOR_YUV2BGR_NV12);
  for (auto _ : state) {
    cv::bilateralFilter(bgr, out, 5, 30, 5);
    benchmark::DoNotOptimize(out.data);
  }
}

BENCHMARK(FaceBeautyOurs<12>)->Name("FaceBeautyLutu8/1280x720/vek")->Unit(benchmark::kMillisecond);
BENCHMARK(Bilateral)->Name("FaceBeautyLutu8/1280x720/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(FaceBeautyOurs<0>)->Name("FaceBeautyLut/1280x720/vek")->Unit(benchmark::kMillisecond);
BENCHMARK(Bilateral)->Name("FaceBeautyLut/1280x720/opencv")->Unit(benchmark::kMillisecond);

// The caller's time per frame. Frames arrive slower than the worker finishes them (a camera), so
// the wait between calls is not timed; the peer is the synchronous engine, its whole run timed.
template <bool kAsync>
void CallerTime(benchmark::State& state) {
  const std::vector<unsigned char> source = Frame();
  std::vector<unsigned char> frame = source;
  VEKHANDLE h = Engine(12, kAsync);
  for (auto _ : state) {
    VEKFaceBeautyProcess(h, frame.data(), VEKIMGFMT_NV12);
    benchmark::DoNotOptimize(frame.data());
    state.PauseTiming();
    frame = source;
    if (kAsync) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state.ResumeTiming();
  }
  VEKFaceBeautyDestroy(h);
}

BENCHMARK(CallerTime<true>)->Name("FaceBeautyAsyncCaller/1280x720/vek")->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(CallerTime<false>)->Name("FaceBeautyAsyncCaller/1280x720/sync")->Iterations(40)->Unit(benchmark::kMillisecond);

const bool kTargets = [] {
  vekbench::ExpectRatio("FaceBeautyLutu8/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("FaceBeautyLut/1280x720", "opencv", 1.25);
  vekbench::ExpectRatio("FaceBeautyAsyncCaller/1280x720", "sync", 0.2);
  return true;
}();

}  // namespace
