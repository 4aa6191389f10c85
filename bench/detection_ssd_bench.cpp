// SSD decoding and suppression, and the frame preparation of the four-model detector, beside the
// same work done with OpenCV on the same input, one thread.
#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench_harness.h"
#include "support/detectionaccess.h"
#include "support/detectionmodels.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_context.h"

namespace {

using vek::DetectionTestAccess;

// ---- decoding and suppression over 1,458 priors (19 x 19, 10 x 10, 5 x 5 maps, three anchors) ----

constexpr int kInput = 300;
// conf holds two scores per prior side by side, index 0 for background and 1 for the object.
constexpr int kClasses = 2;
constexpr float kScoreThreshold = 0.5f, kNmsThreshold = 0.45f;
constexpr int kTopK = 200;

// The complete input of the decoding benchmarks. Each builds its own copy, and the fixed generator
// seed makes the copies equal, so both sides suppress the same boxes.
struct DecodeInput {
  vek::VEKObjectDetection detector;
  std::list<vek::VEKRectF_> priors;
  std::vector<float> loc, conf;

  DecodeInput() {
    vek::VEKSSDDecoder& c = DetectionTestAccess::Decoder(detector);
    c.input_w = c.input_h = kInput;
    c.class_count = kClasses;
    c.variance_centre = 0.1f;
    c.variance_size = 0.2f;
    c.score_threshold = kScoreThreshold;
    c.nms_threshold = kNmsThreshold;
    c.min_score = 0;
    c.high_score = 0;
    c.min_area_ratio = 0;
    c.max_area_ratio = 1;
    c.top_k = kTopK;
    // Three aspects for each of the three maps, stored one map after another. Entry 3k stays
    // square, and the loop sets the two after it to wide and tall: for the last map these are
    // entries 7 and 8.
    c.aspects.assign(9, {1, 1});
    for (int k = 0; k < 3; ++k) {
      c.aspects[3 * k + 1] = {1.4f, 0.7f};
      c.aspects[3 * k + 2] = {0.7f, 1.4f};
    }
    DetectionTestAccess::SetScales(detector, 0.2f, 0.6f);
    const int maps[3] = {19, 10, 5};
    for (int k = 0; k < 3; ++k) DetectionTestAccess::SetExtraOutputDims(detector, k, 1, 1, maps[k], maps[k]);
    // Has to follow the aspects, scales and map sizes set above. It fills priors with (361 + 100 +
    // 25) x 3 = 1458 boxes, and loc and conf take their sizes from that count.
    DetectionTestAccess::PriorBoxLogic(detector, priors);

    // Small offsets; a few objects whose neighbouring priors score high, background elsewhere.
    std::mt19937 rng(7);
    std::normal_distribution<float> offset(0.0f, 0.5f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    loc.resize(priors.size() * 4);
    for (float& v : loc) v = offset(rng);
    conf.resize(priors.size() * kClasses);
    for (size_t i = 0; i < priors.size(); ++i) {
      // About one prior in ten scores 0.5 or more and the rest stay below, so the threshold of 0.5
      // lets roughly 146 through for the object class. A second draw of 0.4 gives 0.7 in the first
      // case and 0.2 in the other.
      const float p = unit(rng) < 0.1f ? 0.5f + 0.5f * unit(rng) : 0.5f * unit(rng);
      conf[i * kClasses + 1] = p;
      conf[i * kClasses] = 1.0f - p;
    }
  }
};

void DecodeNmsVek(benchmark::State& state) {
  DecodeInput in;
  vek::VEKSSDDecoder& c = DetectionTestAccess::Decoder(in.detector);
  std::vector<vek::VEKRectF_> boxes;
  size_t found = 0;
  for (auto _ : state) {
    // Drops the previous pass's detections, so each pass starts from an empty result.
    c.ClearResults();
    DetectionTestAccess::PriorBoxDecode(in.detector, in.priors, in.loc.data(), boxes);
    DetectionTestAccess::NmsLogic(in.detector, boxes, in.conf.data(), c.detections);
    found = c.detections.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["boxes"] = static_cast<double>(found);
}

// Decodes with the same PriorBoxDecode as our side, so the difference lies in the suppression and
// in the conversion to OpenCV's types.
void DecodeNmsOpenCV(benchmark::State& state) {
  DecodeInput in;
  std::vector<vek::VEKRectF_> boxes;
  std::vector<cv::Rect2d> rects;
  std::vector<float> scores;
  std::vector<int> kept;
  size_t found = 0;
  for (auto _ : state) {
    DetectionTestAccess::PriorBoxDecode(in.detector, in.priors, in.loc.data(), boxes);
    found = 0;
    rects.clear();
    for (const vek::VEKRectF_& b : boxes) {
      // Decoded boxes are fractions of the input, so they are scaled to pixels: a width of 0.2
      // becomes 60.
      rects.emplace_back(b.left * kInput, b.top * kInput, b.width * kInput, b.height * kInput);
    }
    for (int c = 0; c < kClasses; ++c) {
      scores.clear();
      for (size_t i = 0; i < boxes.size(); ++i) scores.push_back(in.conf[i * kClasses + c]);
      // An eta of 1.0 keeps the overlap threshold fixed during suppression, and kTopK limits how
      // many of the best-scoring boxes enter it.
      cv::dnn::NMSBoxes(rects, scores, kScoreThreshold, kNmsThreshold, kept, 1.0f, kTopK);
      found += kept.size();
    }
    benchmark::DoNotOptimize(found);
  }
  // Shown beside the timing, so a change in the number of kept boxes is visible along with a
  // change in speed.
  state.counters["boxes"] = static_cast<double>(found);
}

BENCHMARK(DecodeNmsVek)->Name("SsdDecodeNms/1458priors/vek");
BENCHMARK(DecodeNmsOpenCV)->Name("SsdDecodeNms/1458priors/opencv");

// ---- frame preparation: NV12 1280 x 720 at rotation 90 to a 300 x 300 planar input ----

constexpr int kW = 1280, kH = 720;
// In blue, green, red order, matching the BGR picture the OpenCV road makes.
const float kMeans[3] = {104, 117, 123};

// A full-size luma plane followed by half as many chroma bytes, 1,382,400 in all. The seed is
// fixed, so both sides prepare the same noise.
std::vector<unsigned char> Nv12Frame() {
  std::vector<unsigned char> nv12(kW * kH * 3 / 2);
  std::mt19937 rng(3);
  for (unsigned char& v : nv12) v = static_cast<unsigned char>(rng() & 0xff);
  return nv12;
}

void PreprocessVek(benchmark::State& state) {
  const std::string dir = (std::filesystem::temp_directory_path() / "vek_bench_ssd_model").string();
  vek::test::SsdModelOptions shape;
  shape.input_size = kInput;
  // Done before the context exists, so this early return has nothing to release.
  if (!vek::test::WriteSsdModelDir(dir, shape)) {
    state.SkipWithError("cannot write the model directory");
    return;
  }
  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  VEKInitialize(init, &ctx);
  {
    // The inner block ends the detector's life before the context it was initialised with is
    // released below.
    vek::VEKObjectDetection detector;
    if (detector.Init(ctx, dir, 0) != VEK_OK) {
      state.SkipWithError("the detector did not initialise");
    } else {
      std::vector<unsigned char> nv12 = Nv12Frame();
      int crop_w = 0, crop_h = 0;
      for (auto _ : state) {
        DetectionTestAccess::PrepareInput(detector, nv12.data(), kW, kH, VEKIMGFMT_NV12, 90, &crop_w, &crop_h);
        benchmark::DoNotOptimize(DetectionTestAccess::InputBuffer(detector));
      }
    }
  }
  VEKUninitialize(ctx);
  // Also reached when Init failed, so the directory does not stay behind.
  std::filesystem::remove_all(dir);
}

void PreprocessOpenCV(benchmark::State& state) {
  std::vector<unsigned char> nv12 = Nv12Frame();
  // OpenCV takes NV12 as one single-channel picture of 1080 rows, the 720 of luma and 360 of
  // interleaved chroma.
  cv::Mat yuv(kH * 3 / 2, kW, CV_8UC1, nv12.data());
  cv::Mat bgr, upright, resized, blob;
  for (auto _ : state) {
    cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
    // The picture stands turned by 90: turned back by 270 clockwise.
    cv::rotate(bgr, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
    // The turned picture is 720 wide and 1280 high, so the centred square has side 720 and starts
    // at x 0, y 280.
    const int side = std::min(upright.cols, upright.rows);
    cv::Mat crop = upright(cv::Rect((upright.cols - side) / 2, (upright.rows - side) / 2, side, side));
    cv::resize(crop, resized, cv::Size(kInput, kInput), 0, 0, cv::INTER_LINEAR);
    cv::dnn::blobFromImage(resized, blob, 1.0, cv::Size(), cv::Scalar(kMeans[0], kMeans[1], kMeans[2]), false, false,
                           CV_32F);
    benchmark::DoNotOptimize(blob.data);
  }
}

BENCHMARK(PreprocessVek)->Name("SsdPreprocess/nv12_1280x720_rot90/vek");
BENCHMARK(PreprocessOpenCV)->Name("SsdPreprocess/nv12_1280x720_rot90/opencv");

// Ratios are our time over OpenCV's, so 0.8 asks the preparation to take at least a fifth less
// time, while 1.0 only asks decoding not to be slower.
const bool kTargets = [] {
  vekbench::ExpectRatio("SsdDecodeNms/1458priors", "opencv", 1.0);
  vekbench::ExpectRatio("SsdPreprocess/nv12_1280x720_rot90", "opencv", 0.8);
  return true;
}();

}  // namespace
