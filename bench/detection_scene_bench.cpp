// Saliency maps and smart cropping's border search beside the same work done with OpenCV, one
// thread: the whole saliency Process against the same road in OpenCV calls (the same generated 1x1
// network run by the same DNN module on both sides), the map's logistic function alone against
// cv::exp and cv::divide, and DetectBorder against inRange, findNonZero and boundingRect of the same
// letterboxed picture.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "support/scenemodels.h"
#include "vek/vekfunc.h"
#include "vek/veksaliencydetection.h"
#include "vek/veksmartcut.h"
#include "vekcore/vekcore_context.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kSide = 320;

// Writes the generated model once per process and hands out the same directory afterwards. mkdtemp
// fills in the X characters in place, hence the writable array; if it fails, the files go straight
// into /tmp.
std::string ModelDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/vek_bench_saliency_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string d = made != nullptr ? made : "/tmp";
    vek::test::WriteSaliencyModelDir(d);
    return d;
  }();
  return dir;
}

// One context, made on first use and shared by later calls; nothing here releases it.
VEKHANDLE Context() {
  static VEKHANDLE ctx = [] {
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKHANDLE c = nullptr;
    VEKInitialize(param, &c);
    return c;
  }();
  return ctx;
}

// A frame with red regions of several sizes over a texture.
std::vector<unsigned char> Frame(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Blocks of 97 by 61 pixels, with every third one red along a row: block 0 is red, 1 and 2
      // are not, 3 is again.
      const bool red = ((x / 97) + (y / 61)) % 3 == 0;
      // Stays within 50 to 150, so no channel overflows a byte and 255 - t is at least 105. Every
      // pixel is therefore well above the 20 that the border search below counts as border.
      const int t = 100 + static_cast<int>(50 * std::sin(x * 0.03) * std::cos(y * 0.05));
      p[0] = static_cast<unsigned char>(red ? 230 : t);
      p[1] = static_cast<unsigned char>(t);
      p[2] = static_cast<unsigned char>(255 - t);
    }
  }
  return rgb;
}

void SaliencyVek(benchmark::State& state) {
  vek::VEKSaliencyDetection detector;
  // A detector that failed to start would make the timing meaningless, so the program stops
  // instead of printing a ratio.
  if (detector.Init(Context(), ModelDir(), 0) != VEK_OK) std::abort();
  std::vector<unsigned char> frame = Frame(kW, kH);
  std::vector<float> map(static_cast<size_t>(kW) * kH);
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.Process(frame.data(), kW, kH, VEKIMGFMT_RGB, 0, map.data()));
  }
  detector.Uninit();
}

// The generated network as OpenCV layers: one 1x1 convolution of the three planes.
cv::dnn::Net SaliencyNet() {
  const vek::test::SaliencyHead head = vek::test::SaliencyHeadWeights(vek::test::SaliencyModelOptions());
  cv::dnn::Net net;
  net.setInputsNames({"Input_1"});
  float weights[3] = {head.weights[0], head.weights[1], head.weights[2]};
  float bias[1] = {head.bias};
  cv::dnn::LayerParams conv;
  conv.set("num_output", 1);
  conv.set("kernel_size", 1);
  conv.set("bias_term", true);
  int shape[] = {1, 3, 1, 1};
  // clone is needed because weights and bias are locals, while the net outlives this function.
  conv.blobs = {cv::Mat(4, shape, CV_32F, weights).clone(), cv::Mat(1, 1, CV_32F, bias).clone()};
  // The name is what SaliencyOpenCv asks forward for; the two must stay the same.
  const int id = net.addLayer("Bilinearupsampling_202", "Convolution", conv);
  net.connect(0, 0, id, 0);
  return net;
}

void SaliencyOpenCv(benchmark::State& state) {
  cv::dnn::Net net = SaliencyNet();
  std::vector<unsigned char> pixels = Frame(kW, kH);
  cv::Mat frame(kH, kW, CV_8UC3, pixels.data());
  cv::Mat resized, blob, logits, e, map;
  const double stds[3] = {0.229, 0.224, 0.225};
  for (auto _ : state) {
    cv::resize(frame, resized, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
    // blobFromImage subtracts the mean before it scales, so the means are given in 0 to 255 units.
    // A first-channel value of 255 becomes (255 - 123.675) / 255 = 0.515.
    cv::dnn::blobFromImage(resized, blob, 1.0 / 255, cv::Size(), cv::Scalar(0.485 * 255, 0.456 * 255, 0.406 * 255),
                           false, false, CV_32F);
    for (int c = 0; c < 3; ++c) {
      // The call above takes a single scale for all channels, so the deviations are applied per
      // plane, through a header that writes into blob itself: 0.515 / 0.229 = 2.249.
      cv::Mat plane(kSide, kSide, CV_32F, blob.ptr<float>(0, c));
      plane *= 1.0 / stds[c];
    }
    net.setInput(blob, "Input_1");
    cv::Mat out = net.forward("Bilinearupsampling_202");
    cv::Mat plane(kSide, kSide, CV_32F, out.ptr<float>(0, 0));
    // The logistic function 1 / (1 + exp(-x)) in three steps: x = 0 gives 1, then 2, then 0.5. It
    // runs on the small map, before the enlargement, so it touches 320 x 320 values and not 1280 x
    // 720.
    cv::exp(-plane, e);
    e += 1.0;
    cv::divide(1.0, e, logits);
    cv::resize(logits, map, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(map.data);
  }
}

// ---- the logistic function of the map, alone ----

std::vector<float> Logits() {
  std::vector<float> v(kSide * kSide);
  // Sweeps from -12 to 12, so both the steep middle and the flat ends of the curve are exercised.
  for (size_t i = 0; i < v.size(); ++i) v[i] = 12.0f * std::sin(0.013f * static_cast<float>(i));
  return v;
}

void SigmoidVek(benchmark::State& state) {
  const std::vector<float> logits = Logits();
  std::vector<float> v = logits;
  for (auto _ : state) {
    // Sigmoid works in place, so without a fresh copy the second pass would be fed its own
    // results, all between 0 and 1. The copy is part of the timed work.
    std::copy(logits.begin(), logits.end(), v.begin());
    vek::Sigmoid(v.data(), kSide, kSide, 1);
    benchmark::DoNotOptimize(v.data());
  }
}

void SigmoidOpenCv(benchmark::State& state) {
  std::vector<float> logits = Logits();
  std::vector<float> v = logits;
  cv::Mat in(kSide, kSide, CV_32F, v.data()), e, out;
  for (auto _ : state) {
    // OpenCV writes to separate Mats and would not need this copy; it is here so that both sides
    // pay for the same one.
    std::copy(logits.begin(), logits.end(), v.begin());
    cv::exp(-in, e);
    e += 1.0;
    cv::divide(1.0, e, out);
    benchmark::DoNotOptimize(out.data);
  }
}

// ---- the border search of smart cropping ----

constexpr int kBarW = 1920, kBarH = 1080, kBar = 140;

// A frame with 140 dark rows at the top, value 0, and 140 at the bottom, value 6. Both lie within
// the 0 to 20 range that counts as border, without being equal.
std::vector<unsigned char> Letterboxed() {
  std::vector<unsigned char> rgb = Frame(kBarW, kBarH);
  std::fill(rgb.begin(), rgb.begin() + static_cast<size_t>(kBar) * kBarW * 3, 0);
  std::fill(rgb.end() - static_cast<size_t>(kBar) * kBarW * 3, rgb.end(), 6);
  return rgb;
}

void BorderVek(benchmark::State& state) {
  VEKSmartCut record;
  std::vector<unsigned char> picture = Letterboxed();
  int left = 0, top = 0, right = 0, bottom = 0;
  for (auto _ : state) {
    record.DetectBorder(picture.data(), kBarW, kBarH, 0, 20, &left, &top, &right, &bottom);
    benchmark::DoNotOptimize(bottom);
  }
  // Checked once after the loop, so a fast but wrong search cannot yield a ratio. The edges are
  // inclusive: bottom is 1080 - 140 - 1 = 939 and right is 1919.
  if (top != kBar || bottom != kBarH - kBar - 1 || left != 0 || right != kBarW - 1) std::abort();
}

void BorderOpenCv(benchmark::State& state) {
  std::vector<unsigned char> pixels = Letterboxed();
  cv::Mat picture(kBarH, kBarW, CV_8UC3, pixels.data());
  cv::Mat border, off;
  std::vector<cv::Point> points;
  cv::Rect box;
  for (auto _ : state) {
    // The border colour in range; the picture is what is not.
    cv::inRange(picture, cv::Scalar(0, 0, 0), cv::Scalar(20, 20, 20), border);
    // findNonZero collects the set pixels, so the mask is turned round to mark the picture instead
    // of the bars.
    cv::bitwise_not(border, off);
    cv::findNonZero(off, points);
    box = cv::boundingRect(points);
    benchmark::DoNotOptimize(box.height);
  }
  // A Rect carries a height rather than a last row: 1080 - 280 = 800, the same rows 140 to 939
  // that BorderVek expects.
  if (box.y != kBar || box.height != kBarH - 2 * kBar) std::abort();
}

// With five repetitions the harness keeps the median as the time of the case.
BENCHMARK(SaliencyVek)->Name("SaliencyProcess/rgb_1280x720/vek")->Repetitions(5);
BENCHMARK(SaliencyOpenCv)->Name("SaliencyProcess/rgb_1280x720/opencv")->Repetitions(5);
BENCHMARK(SigmoidVek)->Name("Sigmoid/320x320/vek")->Repetitions(5);
BENCHMARK(SigmoidOpenCv)->Name("Sigmoid/320x320/opencv")->Repetitions(5);
BENCHMARK(BorderVek)->Name("SmartCutBorder/rgb_1920x1080_bars/vek")->Repetitions(5);
BENCHMARK(BorderOpenCv)->Name("SmartCutBorder/rgb_1920x1080_bars/opencv")->Repetitions(5);

// Sigmoid has no limit, so its ratio is printed without a mark.
const bool kTargets = [] {
  vekbench::ExpectRatio("SaliencyProcess/rgb_1280x720", "opencv", 0.9);
  vekbench::ExpectRatio("SmartCutBorder/rgb_1920x1080_bars", "opencv", 0.5);
  return true;
}();

}  // namespace
