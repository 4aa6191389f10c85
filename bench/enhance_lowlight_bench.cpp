// The low-light and denoise engines and the strength model's own work beside OpenCV, one thread,
// on a 1280 x 720 NV12 frame.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "vek/veklowlight_model.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_enhance.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

constexpr int kW = 1280, kH = 720;

// A dark, textured, noisy NV12 frame.
std::vector<unsigned char> NoisyFrame(int seed) {
  cv::Mat frame(kH * 3 / 2, kW, CV_8UC1);
  cv::RNG rng(seed);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Before noise the luma lies between 30 and 115: a wave of 30 either way around 60, plus 25
      // on every second band of 160 columns. At x = 160 the band term is 160 / 160 % 2 = 1.
      const double v = 60 + 30 * std::sin(x / 23.0) * std::cos(y / 17.0) + (x / 160 % 2) * 25;
      frame.at<unsigned char>(y, x) = cv::saturate_cast<unsigned char>(v + rng.gaussian(8));
    }
  }
  for (int y = kH; y < kH * 3 / 2; ++y) {
    for (int x = 0; x < kW; ++x)
      frame.at<unsigned char>(y, x) = cv::saturate_cast<unsigned char>(128 + rng.gaussian(4));
  }
  return std::vector<unsigned char>(frame.data, frame.data + frame.total());
}

VEKHANDLE Context() {
  // The static's initialiser runs on the first call only, so the cost of making the context is
  // paid once and every later caller gets the same handle.
  static VEKHANDLE ctx = [] {
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKHANDLE made = nullptr;
    VEKInitialize(param, &made);
    return made;
  }();
  return ctx;
}

void DenoiseOurs(benchmark::State& state) {
  // The two seeds give the same scene under different noise, so consecutive frames differ only in
  // their noise.
  const std::vector<unsigned char> frames[2] = {NoisyFrame(1), NoisyFrame(2)};
  std::vector<unsigned char> frame(frames[0].size());
  VEKHANDLE engine = nullptr;
  VEKVideoDenoiseEngineCreate(Context(), kW, kH, 2, 0, true, &engine);
  int i = 0;
  for (auto _ : state) {
    // The engine works in place, so without this copy each round would filter its own previous
    // output. The copy is part of the measured time.
    std::memcpy(frame.data(), frames[i++ & 1].data(), frame.size());  // a fresh noisy frame each time
    unsigned char* planes[] = {frame.data()};
    VEKVideoDenoiseDoProcessInplace(engine, planes, 6);
    benchmark::DoNotOptimize(frame.data());
  }
  VEKVideoDenoiseEngineDestroy(engine);
}
void DenoiseOpenCV(benchmark::State& state) {
  std::vector<unsigned char> frame = NoisyFrame(1);
  cv::Mat luma(kH, kW, CV_8UC1, frame.data()), dst;
  for (auto _ : state) {
    // The result goes to a separate picture, so the noisy source stays intact and needs no refill
    // between rounds.
    cv::bilateralFilter(luma, dst, 5, 20, 3);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(DenoiseOurs)->Name("Denoise/1280x720/strength2/vek");
BENCHMARK(DenoiseOpenCV)->Name("Denoise/1280x720/strength2/opencv");

void LowlightOurs(benchmark::State& state) {
  std::vector<unsigned char> frame = NoisyFrame(3), out(frame.size());
  VEKHANDLE engine = nullptr;
  VEKLowlightEngineCreate(Context(), kW, kH, 200, 15, 0, &engine);
  float strength = 0.5f;
  unsigned char result = 0;
  for (auto _ : state) {
    // The frame and the strength travel through one array of untyped pointers, so their order
    // matters.
    void* in[] = {frame.data(), &strength};
    void* outs[] = {out.data(), &result};
    VEKLowlightEngineDoProcess(engine, in, outs);
    benchmark::DoNotOptimize(out.data());
  }
  VEKLowlightEngineDestroy(engine);
}
void LowlightOpenCV(benchmark::State& state) {
  std::vector<unsigned char> frame = NoisyFrame(3);
  cv::Mat luma(kH, kW, CV_8UC1, frame.data()), dst;
  // Made outside the loop so that its creation is not timed. The 8 x 8 grid gives tiles of 160 x
  // 90 pixels.
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
  for (auto _ : state) {
    clahe->apply(luma, dst);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(LowlightOurs)->Name("LowlightEngine/1280x720/s0.5/vek");
BENCHMARK(LowlightOpenCV)->Name("LowlightEngine/1280x720/s0.5/opencv");

// A network that answers at once, so only the model's own resize and normalisation are timed.
class InstantEngine : public vek::VEKEngine {
 public:
  VEKErrorCode_ DoProcess(float** inputs, float** outputs) override {
    // Passing the first input value through makes the output depend on the prepared input.
    outputs[0][0] = inputs[0][0];
    return VEK_OK;
  }
  VEKErrorCode_ GetBlobDimension(const char*, int dims[4]) override {
    dims[0] = dims[1] = dims[2] = dims[3] = 1;
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_ERR_NOT_SUPPORTED; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }
};

void StrengthModelOurs(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "vek_bench_XXXXXX").string();
  // mkdtemp overwrites the six X characters in the string itself, so from here on dir holds the
  // real directory name.
  if (::mkdtemp(&dir[0]) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::ofstream(dir + "/config.json") << R"({"model_file": "m.json", "weight_file": "m.bin", "clip_min": 0,
                                           "clip_max": 1, "output_name": "out"})";
  vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest&, VEKErrorCode_* code, vek::VEKEngine** engine) {
    *code = VEK_OK;
    *engine = new InstantEngine;
    return true;
  });
  std::vector<unsigned char> frame = NoisyFrame(4);
  {
    // The inner block ends the model's life before the interceptor is cleared and the directory
    // removed.
    vek::VEKLowlight_Model model;
    // There is no return here: after an error the loop below runs no rounds, and control still
    // reaches the cleanup.
    if (model.Init(Context(), dir, kW, kH, 1) != VEK_OK) state.SkipWithError("model not made");
    float alpha = 0;
    for (auto _ : state) {
      model.DoProcess(frame.data(), kW, kH, alpha);
      benchmark::DoNotOptimize(alpha);
    }
    model.Uninit();
  }
  vek::SetModelEngineInterceptor(nullptr);
  std::filesystem::remove_all(dir);
}
void StrengthModelOpenCV(benchmark::State& state) {
  std::vector<unsigned char> frame = NoisyFrame(4);
  cv::Mat luma(kH, kW, CV_8UC1, frame.data()), small, input;
  for (auto _ : state) {
    // 96 x 54 keeps the 16:9 shape of the frame.
    cv::resize(luma, small, cv::Size(96, 54), 0, 0, cv::INTER_LINEAR);
    small.convertTo(input, CV_32F, 1.0 / 255.0);
    benchmark::DoNotOptimize(input.data);
  }
}
BENCHMARK(StrengthModelOurs)->Name("StrengthModel/1280x720/vek");
BENCHMARK(StrengthModelOpenCV)->Name("StrengthModel/1280x720/opencv");

const bool kTargets = [] {
  vekbench::ExpectRatio("Denoise/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("LowlightEngine/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("StrengthModel/1280x720", "opencv", 0.8);
  return true;
}();

}  // namespace
