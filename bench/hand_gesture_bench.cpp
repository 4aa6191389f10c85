// The gesture recogniser's rectangle entry on a 1280 x 720 NV12 frame with a 300 x 300 rectangle
// at rotation 90 (conversion to BGR, the crop, the upright turn, the letterbox into the 224 x 224
// network input, planar floats with mean and scale, the decoding of the scores) beside the same
// chain written with OpenCV. A stand-in engine that answers fixed scores at once replaces the
// network, so only the feature's own work is timed. One thread.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "platform/core/vekcore_testhooks.h"
#include "support/handfixtures.h"
#include "vek/vekfunc.h"
#include "vek/vekgesturerecognizor.h"
#include "vekcore/vekcore.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kRect[4] = {200, 500, 300, 300};  // top, left, width, height
constexpr int kInput = 224;
constexpr float kMeans[3] = {123.675f, 116.28f, 103.53f};
constexpr float kScale = 0.017f;

// The classifier's network, answering three fixed scores and recording nothing.
class FixedScores : public vek::VEKEngine {
 public:
  VEKErrorCode_ DoProcess(float**, float** outputs) override {
    const float scores[3] = {2.f, 0.5f, -1.f};
    std::memcpy(outputs[0], scores, sizeof(scores));
    return VEK_OK;
  }
  VEKErrorCode_ GetBlobDimension(const char*, int dims[4]) override {
    const int d[4] = {1, 3, 1, 1};
    std::memcpy(dims, d, sizeof(d));
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }
};

std::vector<unsigned char> Nv12Frame() {
  std::vector<unsigned char> rgb(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      p[0] = static_cast<unsigned char>(x * 7 + y);
      p[1] = static_cast<unsigned char>(y * 3);
      p[2] = static_cast<unsigned char>((x ^ y) & 255);
    }
  }
  std::vector<unsigned char> nv12(static_cast<size_t>(kW) * kH * 3 / 2);
  vek::CvtColor(rgb.data(), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, kW, kH);
  return nv12;
}

void OnlyClassifyVek(benchmark::State& state) {
  const std::string dir = (std::filesystem::temp_directory_path() / "vek_bench_gesture_model").string();
  vek::test::GestureModel model;
  model.classifier.input_w = kInput;
  model.classifier.input_h = kInput;
  model.classifier.config = "gesture_raw 224 224\n123.675 116.28 103.53 0.017\nfinger1 point palm\n";
  if (!model.Write(dir)) {
    state.SkipWithError("cannot write the model directory");
    return;
  }
  vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest& request, VEKErrorCode_* code, vek::VEKEngine** engine) {
    if (request.model_file.find("gestureclassify_cnn") == std::string::npos) return false;
    *code = VEK_OK;
    *engine = new FixedScores();
    return true;
  });
  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  VEKInitialize(init, &ctx);
  VEKHANDLE handle = nullptr;
  if (VEKGestureRecognizorCreate(ctx, dir.c_str(), 0, VEK_RUNNING_MODE_CPU, &handle) != VEK_OK) {
    state.SkipWithError("the recogniser did not initialise");
  } else {
    std::vector<unsigned char> nv12 = Nv12Frame();
    for (auto _ : state) {
      const VEKErrorCode_ ret =
          VEKGestureRecognizorProcessOnlyClassify(handle, nv12.data(), kW, kH, kRect, VEKIMGFMT_NV12, 90);
      benchmark::DoNotOptimize(ret);
    }
    VEKGestureRecognizorDestroy(handle);
  }
  vek::SetModelEngineInterceptor(nullptr);
  VEKUninitialize(ctx);
  std::filesystem::remove_all(dir);
}

void OnlyClassifyOpenCV(benchmark::State& state) {
  std::vector<unsigned char> nv12 = Nv12Frame();
  cv::Mat yuv(kH * 3 / 2, kW, CV_8UC1, nv12.data());
  cv::Mat bgr, crop, upright, resized, boxed, blob;
  for (auto _ : state) {
    cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
    bgr(cv::Rect(kRect[1], kRect[0], kRect[2], kRect[3])).copyTo(crop);
    // The picture stands turned by 90: turned back by 270 clockwise.
    cv::rotate(crop, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
    // The letterbox: the longer side to the input, the rest padded with black.
    const double s = static_cast<double>(kInput) / std::max(upright.cols, upright.rows);
    const int rw = static_cast<int>(upright.cols * s), rh = static_cast<int>(upright.rows * s);
    cv::resize(upright, resized, cv::Size(rw, rh), 0, 0, cv::INTER_LINEAR);
    const int pad_x = kInput - rw, pad_y = kInput - rh;
    cv::copyMakeBorder(resized, boxed, pad_y / 2, pad_y - pad_y / 2, pad_x / 2, pad_x - pad_x / 2, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0));
    cv::dnn::blobFromImage(boxed, blob, kScale, cv::Size(), cv::Scalar(kMeans[0], kMeans[1], kMeans[2]), false, false,
                           CV_32F);
    benchmark::DoNotOptimize(blob.data);
  }
}

BENCHMARK(OnlyClassifyVek)->Name("GestureOnlyClassify/nv12_1280x720_rot90/vek");
BENCHMARK(OnlyClassifyOpenCV)->Name("GestureOnlyClassify/nv12_1280x720_rot90/opencv");

const bool kTargets = [] {
  vekbench::ExpectRatio("GestureOnlyClassify/nv12_1280x720_rot90", "opencv", 0.6);
  return true;
}();

}  // namespace
