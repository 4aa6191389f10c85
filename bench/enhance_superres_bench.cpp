// Super resolution and the video-quality input beside the same steps written with OpenCV, one
// thread. The networks are replaced by an engine that writes a fixed output at once, so both sides
// time the feature's own steps.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "vek/vekrtvqa.h"
#include "vek/veksuperresolution.h"
#include "vekcore/vekcore.h"
#include "platform/core/vekcore_testhooks.h"
#include "tests/support/blobengine.h"

namespace {

// Two features are timed against hand-written OpenCV steps: doubling a picture with sharpening,
// and preparing a frame for a quality score. On the library side an interceptor supplies engines
// with fixed answers, which has to happen before the feature object is created; on the OpenCV side
// the enlarged picture is simply copied from the same source. Inputs are seeded noise, so both
// sides of a pair see equal bytes. A runtime registration at the end ties the functions to their
// names and expected ratios.
constexpr int kW = 640, kH = 360, kOutW = 1280, kOutH = 720;
constexpr int kVqW = 1280, kVqH = 720, kSide = 224;

cv::Mat Noise(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  // The upper bound is exclusive, so bytes cover 0 to 255, and one seed always yields the same
  // picture.
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// The network's fixed answer: a 2x enlargement of a textured luma plane, as floats.
const cv::Mat& FixedOutput() {
  // Built on the first call and kept until the program ends, so the pointer handed to an engine
  // stays valid for as long as one can exist.
  static cv::Mat out = [] {
    cv::Mat luma = Noise(kH, kW, CV_8UC1, 7), up, f;
    cv::resize(luma, up, cv::Size(kOutW, kOutH), 0, 0, cv::INTER_LINEAR);
    up.convertTo(f, CV_32F);
    return f;
  }();
  return out;
}

using FixedEngine = vek::test::BlobEngine;

// The 15 grades are read as 3 rows of 5, and each row sums to 5 * 0.2 = 1.
std::vector<float> g_features(256, 0.5f), g_grades(15, 0.2f);

void InstallFixedEngines() {
  vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest& r, VEKErrorCode_* code, vek::VEKEngine** engine) {
    *code = VEK_OK;
    // The first output name tells which network is wanted: one name gets the 256 features, another
    // the 15 grades, and anything else the enlarged picture. A request must therefore carry at
    // least one output name.
    const std::string& out = r.output_names[0];
    if (out == "Pooling_0_0") {
      *engine = new FixedEngine({{out, {1, 256, 1, 1}}}, g_features.data(), g_features.size());
    } else if (out == "Concat_6_0") {
      *engine = new FixedEngine({{out, {1, 3, 5, 1}}, {"Input_0_0", r.input_dims[0]}}, g_grades.data(), 15);
    } else {
      const cv::Mat& fixed = FixedOutput();
      *engine = new FixedEngine({{out, {1, 1, kOutH, kOutW}}}, fixed.ptr<float>(), fixed.total());
    }
    return true;
  });
}

// A model directory the super-resolution object accepts; its files are never loaded.
const std::string& ModelDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/vek_bench_XXXXXX";
    // mkdtemp fills in the pattern and returns null on failure, in which case the files go
    // straight into /tmp.
    std::string d = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(d + "/config.json") << R"({"input_blob": "in", "output_blob": "out", "model_name": "sr", "sharp_mode": 1})";
    std::ofstream(d + "/sr.json") << "{}";
    std::ofstream(d + "/sr.bin") << "";
    return d;
  }();
  return dir;
}

struct Context {
  VEKHANDLE ctx = nullptr;
  Context() {
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKInitialize(param, &ctx);
  }
  // Runs when the benchmark function returns, after the feature handle made from this context has
  // been destroyed.
  ~Context() { VEKUninitialize(ctx); }
};

void SuperResOurs(benchmark::State& state) {
  InstallFixedEngines();
  Context context;
  VEKHANDLE sr = nullptr;
  if (VEKSuperResolutionCreateLocal(context.ctx, ModelDir().c_str(), 0, kW, kH, nullptr, nullptr, &sr) != VEK_OK) {
    state.SkipWithError("super resolution was not created");
    return;
  }
  cv::Mat in = Noise(kH * 3 / 2, kW, CV_8UC1, 1);
  std::vector<unsigned char> out(kOutW * kOutH * 3 / 2);
  for (auto _ : state) {
    VEKSuperResolutionDoProcess(sr, in.data, VEKIMGFMT_NV12, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  VEKSuperResolutionDestroy(sr);
  vek::SetModelEngineInterceptor(nullptr);
}

void SuperResOpenCV(benchmark::State& state) {
  cv::Mat in = Noise(kH * 3 / 2, kW, CV_8UC1, 1);
  cv::Mat luma = in.rowRange(0, kH);
  cv::Mat chroma(kH / 2, kW / 2, CV_8UC2, in.ptr(kH));
  std::vector<unsigned char> out(kOutW * kOutH * 3 / 2);
  // This header and the next lie over the output buffer, luma first and chroma from byte 921600.
  // Their sizes and types match what the loop writes, so results land in the buffer without a
  // reallocation.
  cv::Mat out_luma(kOutH, kOutW, CV_8UC1, out.data());
  cv::Mat out_chroma(kOutH / 2, kOutW / 2, CV_8UC2, out.data() + kOutW * kOutH);
  cv::Mat input, net_out, blur3, blur5, sharp;
  for (auto _ : state) {
    luma.convertTo(input, CV_32F);
    FixedOutput().copyTo(net_out);  // what the fixed engine writes
    cv::GaussianBlur(net_out, blur3, cv::Size(3, 3), 1.0, 0, cv::BORDER_REFLECT_101);
    cv::GaussianBlur(net_out, blur5, cv::Size(5, 5), 10.0, 0, cv::BORDER_REFLECT_101);
    // The difference of the two blurs is added back as detail, and flat areas stay unchanged
    // because it is 0 there. With blur3 = 110, blur5 = 100 and a pixel of 120 the result is 9.5 +
    // 120 = 129.5.
    sharp = cv::min(cv::max((blur3 - blur5) * 0.95 + net_out, 0.0), 255.0);
    sharp.convertTo(out_luma, CV_8U);
    // Two channels per element keep each U with its V, so neighbouring pairs are blended without
    // mixing the two.
    cv::resize(chroma, out_chroma, out_chroma.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data());
  }
}

void VqInputOurs(benchmark::State& state) {
  InstallFixedEngines();
  Context context;
  VEKHANDLE vq = nullptr;
  // clip_seconds 0: every frame is sampled, whatever rate is measured.
  if (VEKRtvqaCreate(context.ctx, ModelDir().c_str(), 0, 0, 16, &vq) != VEK_OK) {
    state.SkipWithError("the scorer was not created");
    return;
  }
  cv::Mat frame = Noise(kVqH * 3 / 2, kVqW, CV_8UC1, 2);
  unsigned char has = 0;
  float score = 0;
  for (auto _ : state) {
    VEKRtvqaDoProcess(vq, frame.data, kVqW, kVqH, VEKIMGFMT_NV12, &has, &score);
    benchmark::DoNotOptimize(score);
  }
  // The scorer goes first, while its context is still alive.
  VEKRtvqaDestoy(vq);
  vek::SetModelEngineInterceptor(nullptr);
}

void VqInputOpenCV(benchmark::State& state) {
  cv::Mat frame = Noise(kVqH * 3 / 2, kVqW, CV_8UC1, 2);
  cv::Mat y = frame.rowRange(0, kVqH);
  cv::Mat uv(kVqH / 2, kVqW / 2, CV_8UC2, frame.ptr(kVqH));
  cv::Mat small_y, small_uv, bgr, blob;
  // These are 1 / 0.229, 1 / 0.224 and 1 / 0.225. blobFromImage subtracts the mean and divides by
  // 255, and the loop then applies these: a 255 in plane 0 becomes 131.325 / 255 * 4.366812, about
  // 2.249.
  const float scale[3] = {4.366812f, 4.464286f, 4.444445f};
  const cv::Scalar mean(0.485 * 255, 0.456 * 255, 0.406 * 255);
  for (auto _ : state) {
    cv::resize(y, small_y, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
    // Chroma is shrunk to 112 x 112, since the two-plane conversion expects half the luma size in
    // each direction.
    cv::resize(uv, small_uv, cv::Size(kSide / 2, kSide / 2), 0, 0, cv::INTER_LINEAR);
    cv::cvtColorTwoPlane(small_y, small_uv, bgr, cv::COLOR_YUV2BGR_NV12);
    blob = cv::dnn::blobFromImage(bgr, 1.0 / 255.0, cv::Size(), mean, false, false);
    float* planes = blob.ptr<float>();
    for (int k = 0; k < 3; ++k) {
      // A header over the blob's own memory, 224 * 224 floats per plane, so the multiplication
      // changes the blob in place.
      cv::Mat plane(kSide, kSide, CV_32F, planes + k * kSide * kSide);
      plane *= scale[k];
    }
    benchmark::DoNotOptimize(blob.data);
  }
}

// Registered by call rather than by macro because the library's part of each name comes from
// vekbench::kOurs and is joined at run time.
const bool kRegistered = [] {
  benchmark::RegisterBenchmark((std::string("SuperRes/640x360_NV12_sharp1/") + vekbench::kOurs).c_str(), SuperResOurs)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SuperRes/640x360_NV12_sharp1/opencv", SuperResOpenCV)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((std::string("RtvqaInput/1280x720_NV12/") + vekbench::kOurs).c_str(), VqInputOurs)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("RtvqaInput/1280x720_NV12/opencv", VqInputOpenCV)->Unit(benchmark::kMicrosecond);
  vekbench::ExpectRatio("SuperRes/", "opencv", 0.8);
  vekbench::ExpectRatio("RtvqaInput/", "opencv", 0.8);
  return true;
}();

}  // namespace
