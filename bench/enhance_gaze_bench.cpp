// Eye-contact correction beside the same steps written with OpenCV: both eyes of 200 x 80 on a
// 1920 x 1080 NV12 frame, the network replaced by an engine that answers fixed outputs at once;
// and the gain-and-offset kernel on its AVX2 path beside its plain loop.
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "vek/vekgazecorrection.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

// Each pair of benchmarks times one job done two ways. For the eyes, one side hands a synthetic
// NV12 frame to the library's gaze object, whose network is swapped for an engine with constant
// outputs, and the other warps, adjusts and blends in OpenCV on an equal frame. Both read the
// rectangles, flow and weights below, so a changed constant reaches both. The second pair runs one
// kernel under two SIMD limits. Benchmarks and expected ratios are registered during static
// initialisation, before main.
constexpr int kW = 1920, kH = 1080;
constexpr int kEyeW = 200, kEyeH = 80;
// The offsets are even because NV12 keeps one chroma row per two luma rows and one U, V byte pair
// per two columns; an odd left would start the chroma crop inside a pair.
const _VEKRect kEyes[2] = {{420, 760, kEyeW, kEyeH}, {420, 1000, kEyeW, kEyeH}};
constexpr float kFlow[2] = {3.f, -1.f};
constexpr float kWeights[3] = {0.7f, 0.2f, 0.1f};

std::vector<unsigned char> Frame() {
  std::vector<unsigned char> f(static_cast<size_t>(kW) * kH * 3 / 2);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<unsigned char>((i * 7 + i / kW * 3) % 200 + 20);
  return f;
}

// Answers the fixed flow and weights at once.
class FixedEngine : public vek::VEKEngine {
 public:
  // Planes follow one another, 32 * 64 = 2048 floats each: x flow then y flow in output 0, three
  // weight planes in output 1. The inputs are not read.
  VEKErrorCode_ DoProcess(float** inputs, float** outputs) override {
    for (int i = 0; i < 2048; ++i) {
      outputs[0][i] = kFlow[0];
      outputs[0][2048 + i] = kFlow[1];
      for (int k = 0; k < 3; ++k) outputs[1][k * 2048 + i] = kWeights[k];
    }
    return VEK_OK;
  }
  VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) override {
    const int c = std::strcmp(name, "Slice_0_0") == 0 ? 2 : std::strcmp(name, "Softmax_0") == 0 ? 3 : 6;
    const int d[4] = {1, c, 32, 64};
    std::memcpy(dims, d, sizeof(d));
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }
};

struct Corrector {
  VEKHANDLE ctx = nullptr;
  vek::VEKGazeCorrection gaze;
  bool ready = false;
  // The interceptor has to be in place before Init, because the files written here hold only "{}"
  // and no network. It is removed afterwards so that later engine requests are not answered here.
  Corrector() {
    std::string dir = "/tmp/vek_gaze_bench_model";
    std::filesystem::create_directories(dir);
    for (const char* name : {"/config.json", "/model.json", "/model.bin"}) std::ofstream(dir + name) << "{}";
    vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest&, VEKErrorCode_* code, vek::VEKEngine** engine) {
      *engine = new FixedEngine;
      *code = VEK_OK;
      return true;
    });
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKInitialize(param, &ctx);
    ready = gaze.Init(ctx, dir, 0) == VEK_OK;
    vek::SetModelEngineInterceptor(nullptr);
  }
};

// Fields not set below stay zero. Each eye gets its left edge, right edge and centre as landmarks,
// all 40 rows below the top, so the eye lies level.
vek::GazeParams Params() {
  vek::GazeParams p;
  std::memset(&p, 0, sizeof(p));
  p.first_eye = kEyes[0];
  p.second_eye = kEyes[1];
  p.first_openness = p.second_openness = 0.05f;
  p.first_score = p.second_score = 0.9f;
  for (int e = 0; e < 2; ++e) {
    float cy = kEyes[e].top + kEyeH * 0.5f;
    p.landmarks[e ? 8 : 0] = {static_cast<float>(kEyes[e].left), cy};
    p.landmarks[e ? 12 : 4] = {static_cast<float>(kEyes[e].left + kEyeW), cy};
    p.landmarks[e ? 17 : 16] = {kEyes[e].left + kEyeW * 0.5f, cy};
  }
  return p;
}

void GazeVek(benchmark::State& state) {
  // Static, since the benchmark library may call this function several times while it settles on
  // an iteration count, and the setup needs to run just once.
  static Corrector corrector;
  if (!corrector.ready) return state.SkipWithError("gaze init failed");
  std::vector<unsigned char> frame = Frame();
  vek::GazeParams p = Params();
  for (auto _ : state) {
    corrector.gaze.ClearFrame();
    corrector.gaze.Process(frame.data(), kW, kH, VEKIMGFMT_NV12, p);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(GazeVek)->Name("GazeTwoEyes/200x80_on_1920x1080/vek")->Unit(benchmark::kMicrosecond);

// The same steps with OpenCV: crop to RGB, mirror the first eye, the network input at 64 x 32,
// the outputs and planes at 128 x 64, remap with a constant border, gain and offset as Mat
// expressions, back to bytes at the eye's size, back to NV12 and the window blend.
struct OpenCVGaze {
  cv::Mat window;  // 64 x 32 blurred ellipse
  cv::Mat base_x, base_y;
  OpenCVGaze() {
    cv::Mat mask(32, 64, CV_32F);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Coordinates run from -0.5 to 0.5. At x = 0 the column term alone is 0.25 / 0.1975 =
        // 1.27, above 1, so the cell is 0; near the centre it is 1.
        float fx = x / 63.f - 0.5f, fy = y / 31.f - 0.5f;
        mask.at<float>(y, x) = fy * fy / (0.3888889f * 0.3888889f) + fx * fx / (0.44444445f * 0.44444445f) <= 1;
      }
    }
    cv::GaussianBlur(mask, window, cv::Size(11, 11), 0, 0, cv::BORDER_REFLECT_101);
    base_x.create(64, 128, CV_32F);
    base_y.create(64, 128, CV_32F);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 128; ++x) {
        base_x.at<float>(y, x) = 2.f * (x / 127.f) - 1.f;
        base_y.at<float>(y, x) = 2.f * (y / 63.f) - 1.f;
      }
    }
  }

  // Builds a small NV12 picture of 80 luma and 40 chroma rows, then converts it. The result owns
  // its pixels, so later writes to the frame leave it alone.
  cv::Mat CropRGB(const cv::Mat& y_plane, const cv::Mat& uv_plane, const _VEKRect& r) {
    cv::Mat nv(kEyeH * 3 / 2, kEyeW, CV_8UC1);
    y_plane(cv::Rect(r.left, r.top, kEyeW, kEyeH)).copyTo(nv.rowRange(0, kEyeH));
    uv_plane(cv::Rect(r.left, r.top / 2, kEyeW, kEyeH / 2)).copyTo(nv.rowRange(kEyeH, kEyeH * 3 / 2));
    cv::Mat rgb;
    cv::cvtColor(nv, rgb, cv::COLOR_YUV2RGB_NV12);
    return rgb;
  }

  void Eye(cv::Mat& y_plane, cv::Mat& uv_plane, const _VEKRect& r, cv::Mat rgb, cv::Mat other, bool mirrored) {
    if (mirrored) {
      cv::flip(rgb, rgb, 1);
      cv::flip(other, other, 1);
    }
    cv::Mat small, small_other, input;
    cv::resize(rgb, small, cv::Size(64, 32), 0, 0, cv::INTER_LINEAR);
    cv::resize(other, small_other, cv::Size(64, 32), 0, 0, cv::INTER_LINEAR);
    // The factor is 2 / 255, so byte 0 becomes -1 and byte 255 becomes 1.
    small.convertTo(input, CV_32F, 0.007843138, -1);
    small_other.convertTo(input, CV_32F, 0.007843138, -1);
    cv::Mat flow_x(32, 64, CV_32F, cv::Scalar(kFlow[0])), flow_y(32, 64, CV_32F, cv::Scalar(kFlow[1]));
    cv::Mat s[3];
    for (int k = 0; k < 3; ++k) s[k] = cv::Mat(32, 64, CV_32F, cv::Scalar(kWeights[k]));
    cv::Mat fx, fy, w0, w1, w2, planes;
    cv::resize(flow_x, fx, cv::Size(128, 64));
    cv::resize(flow_y, fy, cv::Size(128, 64));
    cv::resize(s[0], w0, cv::Size(128, 64));
    cv::resize(s[1], w1, cv::Size(128, 64));
    cv::resize(s[2], w2, cv::Size(128, 64));
    cv::Mat rgb_f;
    rgb.convertTo(rgb_f, CV_32F, 0.007843138, -1);
    cv::resize(rgb_f, planes, cv::Size(128, 64));
    // Flow counts pixels of the 128 x 64 plane. At x = 0 a flow of 3 gives -1 + 3 / 64 = -0.953,
    // which map_x turns into column 2.5; zero flow would give -0.5.
    cv::Mat gx = cv::min(cv::max(fx * (1.f / 64) + base_x, -1.f), 1.f);
    cv::Mat gy = cv::min(cv::max(fy * (1.f / 32) + base_y, -1.f), 1.f);
    cv::Mat map_x = ((gx + 1.f) * 128.f - 1.f) * 0.5f, map_y = ((gy + 1.f) * 64.f - 1.f) * 0.5f;
    cv::Mat warped;
    cv::remap(planes, warped, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    cv::Mat d = w1 - w2, gain3, offset3;
    cv::merge(std::vector<cv::Mat>{w0, w0, w0}, gain3);
    cv::merge(std::vector<cv::Mat>{d, d, d}, offset3);
    // The weights are positive and sum to 1, so the result stays within -1 to 1. A warped -1 gives
    // -0.7 + 0.1 = -0.6, which becomes byte 51.
    cv::Mat mixed = warped.mul(gain3) + offset3;
    cv::Mat bytes, back;
    mixed.convertTo(bytes, CV_8U, 127.5, 127.5);
    cv::resize(bytes, back, cv::Size(kEyeW, kEyeH));
    if (mirrored) cv::flip(back, back, 1);
    cv::Mat yuv;
    cv::cvtColor(back, yuv, cv::COLOR_RGB2YUV_I420);
    cv::Mat luma = yuv.rowRange(0, kEyeH);
    // I420 keeps U and V as separate planes. Each one's 20 rows of 200 bytes are read as 40 rows
    // of 100, and the merge then interleaves them in NV12 order.
    cv::Mat u = yuv.rowRange(kEyeH, kEyeH + kEyeH / 4).reshape(1, kEyeH / 2);
    cv::Mat v = yuv.rowRange(kEyeH + kEyeH / 4, kEyeH * 3 / 2).reshape(1, kEyeH / 2);
    cv::Mat uv;
    cv::merge(std::vector<cv::Mat>{u, v}, uv);
    cv::Mat mask, half;
    cv::resize(window, mask, cv::Size(kEyeW, kEyeH));
    cv::resize(window, half, cv::Size(kEyeW / 2, kEyeH / 2));
    cv::Mat frame_y = y_plane(cv::Rect(r.left, r.top, kEyeW, kEyeH)), fy32, cy32;
    frame_y.convertTo(fy32, CV_32F);
    luma.convertTo(cy32, CV_32F);
    cv::Mat blended = cy32.mul(mask) + fy32.mul(1.f - mask);
    // Size and type already match, so convertTo writes through this header into the frame itself
    // instead of allocating a new picture.
    blended.convertTo(frame_y, CV_8U);
    cv::Mat frame_uv = uv_plane(cv::Rect(r.left, r.top / 2, kEyeW, kEyeH / 2)).reshape(2), fuv, cuv, half2;
    frame_uv.convertTo(fuv, CV_32F);
    uv.convertTo(cuv, CV_32F);
    cv::merge(std::vector<cv::Mat>{half, half}, half2);
    // Scalar(1, 1) sets both channels; a lone 1 would leave 0 for the V channel.
    cv::Mat blended_uv = cuv.mul(half2) + fuv.mul(cv::Scalar(1, 1) - half2);
    blended_uv.convertTo(frame_uv, CV_8U);
  }
};

void GazeOpenCV(benchmark::State& state) {
  static OpenCVGaze steps;
  std::vector<unsigned char> frame = Frame();
  cv::Mat y_plane(kH, kW, CV_8UC1, frame.data());
  cv::Mat uv_plane(kH / 2, kW, CV_8UC1, frame.data() + static_cast<size_t>(kW) * kH);
  for (auto _ : state) {
    // Both crops are taken before either eye is written back, so neither call works from pixels
    // the other has just changed.
    cv::Mat a = steps.CropRGB(y_plane, uv_plane, kEyes[0]), b = steps.CropRGB(y_plane, uv_plane, kEyes[1]);
    // Mat arguments share their pixels and the mirrored call flips them in place, so it gets
    // clones; the next call needs a and b unflipped.
    steps.Eye(y_plane, uv_plane, kEyes[0], a.clone(), b.clone(), true);
    steps.Eye(y_plane, uv_plane, kEyes[1], b, a, false);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(GazeOpenCV)->Name("GazeTwoEyes/200x80_on_1920x1080/opencv")->Unit(benchmark::kMicrosecond);

// ---- gain and offset at 128 x 64: the AVX2 path beside the plain loop ----

void GainOffset(benchmark::State& state, int simd) {
  std::vector<float> p(3 * 8192, 0.25f), q(3 * 8192, 0.5f);  // d = 0: the values stay put
  // The limit outlasts this function, so it goes back to the default after the loop; otherwise
  // later benchmarks would inherit it.
  vek::SetSimdLimit(simd);
  for (auto _ : state) {
    vek::GazeApplyGainOffset(p.data(), q.data(), 128, 64);
    benchmark::DoNotOptimize(p.data());
  }
  vek::SetSimdLimit(VEK_SIMD_DEFAULT);
}
BENCHMARK_CAPTURE(GainOffset, vek, VEK_SIMD_AVX2)->Name("GazeGainOffset/128x64/vek");
BENCHMARK_CAPTURE(GainOffset, scalar, VEK_SIMD_SCALAR)->Name("GazeGainOffset/128x64/scalar");

const bool kTargets = [] {
  vekbench::ExpectRatio("GazeTwoEyes/", "opencv", 1.0);
  vekbench::ExpectRatio("GazeGainOffset/", "scalar", 0.5);
  return true;
}();

}  // namespace
