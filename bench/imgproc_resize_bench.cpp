// Resize and network-input preparation beside OpenCV on the same frames, one thread.
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench_harness.h"
#include "vek/vekfunc.h"

namespace {

// Takes width first while cv::Mat takes rows first, hence the swap. The exclusive upper bound
// gives floats in [0, 1) and bytes from 0 to 255. Only the exact type CV_32FC1 gets the float
// range, so a multi-channel float case would need the test widened.
cv::Mat RandomFrame(int w, int h, int type) {
  cv::Mat m(h, w, type);
  cv::randu(m, 0, type == CV_32FC1 ? 1 : 256);
  return m;
}

// ---- 8-bit and float bilinear resize ----

struct ResizeCase {
  // Source and destination sizes in pixels; type is OpenCV's combined depth and channel code,
  // shared by both images.
  int sw, sh, dw, dh, type;
};

void ResizeVek(benchmark::State& state, ResizeCase rc) {
  cv::Mat src = RandomFrame(rc.sw, rc.sh, rc.type);
  cv::Mat dst(rc.dh, rc.dw, rc.type);
  vek::VEKBusinessMemPool pool;
  // vek::Resize receives untyped image data, so the element type travels separately. CV_8UC3 has
  // depth CV_8U and maps to U8; every other depth is passed as F32, so cases must be 8-bit or
  // float.
  const VEKDataType_ type = CV_MAT_DEPTH(rc.type) == CV_8U ? VEKDATATYPE_U8 : VEKDATATYPE_F32;
  for (auto _ : state) {
    vek::Resize(src.data, rc.sw, rc.sh, dst.data, rc.dw, rc.dh, src.channels(), &pool, type);
    benchmark::DoNotOptimize(dst.data);
  }
}

void ResizeOpenCV(benchmark::State& state, ResizeCase rc) {
  cv::Mat src = RandomFrame(rc.sw, rc.sh, rc.type);
  cv::Mat dst(rc.dh, rc.dw, rc.type);
  for (auto _ : state) {
    // dst already has this size and type, so OpenCV writes into it without reallocating.
    cv::resize(src, dst, cv::Size(rc.dw, rc.dh), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
}

void ResizeFastVek(benchmark::State& state, ResizeCase rc) {
  cv::Mat src = RandomFrame(rc.sw, rc.sh, rc.type);
  cv::Mat dst(rc.dh, rc.dw, rc.type);
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    // The element type is fixed to U8 here, so register this function only with 8-bit cases.
    vek::ResizeFast(src.data, rc.sw, rc.sh, dst.data, rc.dw, rc.dh, src.channels(), &pool, VEKDATATYPE_U8);
    benchmark::DoNotOptimize(dst.data);
  }
}

const ResizeCase kDown{1280, 720, 640, 360, CV_8UC3};
const ResizeCase kUp{640, 360, 1280, 720, CV_8UC3};
// Exactly five times larger on both axes: 1280 / 256 = 720 / 144 = 5.
const ResizeCase kFloatUp{256, 144, 1280, 720, CV_32FC1};
// The two axes scale by slightly different factors, 1280 / 456 = 2.807 and 720 / 256 = 2.8125.
const ResizeCase kOddDown{1280, 720, 456, 256, CV_8UC3};

BENCHMARK_CAPTURE(ResizeVek, down, kDown)->Name("ResizeU8/1280x720c3_to_640x360/vek");
BENCHMARK_CAPTURE(ResizeOpenCV, down, kDown)->Name("ResizeU8/1280x720c3_to_640x360/opencv");
BENCHMARK_CAPTURE(ResizeVek, up, kUp)->Name("ResizeU8/640x360c3_to_1280x720/vek");
BENCHMARK_CAPTURE(ResizeOpenCV, up, kUp)->Name("ResizeU8/640x360c3_to_1280x720/opencv");
BENCHMARK_CAPTURE(ResizeVek, fup, kFloatUp)->Name("ResizeF32/256x144c1_to_1280x720/vek");
BENCHMARK_CAPTURE(ResizeOpenCV, fup, kFloatUp)->Name("ResizeF32/256x144c1_to_1280x720/opencv");
// For information: a ratio without an exact halving, and the rounding-to-nearest variant.
BENCHMARK_CAPTURE(ResizeVek, odd, kOddDown)->Name("ResizeU8/1280x720c3_to_456x256/vek");
BENCHMARK_CAPTURE(ResizeOpenCV, odd, kOddDown)->Name("ResizeU8/1280x720c3_to_456x256/opencv");
BENCHMARK_CAPTURE(ResizeFastVek, down, kDown)->Name("ResizeFastU8/1280x720c3_to_640x360/vek");
// The same OpenCV bilinear run as for kDown, registered again under this prefix so that the fast
// variant has a peer entry.
BENCHMARK_CAPTURE(ResizeOpenCV, fdown, kDown)->Name("ResizeFastU8/1280x720c3_to_640x360/opencv");

// ---- network input: bytes to planar floats, then mean and scale ----

const float kMean[3] = {123.675f, 116.28f, 103.53f};
// The three entries are equal because the blobFromImage call below takes a single scale for all
// channels. A byte of 255 in channel 0 becomes (255 - 123.675) / 58.395, about 2.249.
const float kScale[3] = {1 / 58.395f, 1 / 58.395f, 1 / 58.395f};

void NetInputVek(benchmark::State& state) {
  cv::Mat frame = RandomFrame(256, 144, CV_8UC3);
  std::vector<float> blob(256 * 144 * 3);
  for (auto _ : state) {
    // Refills blob from the bytes on each pass. The next call normalises blob in place, so without
    // this step the mean and scale would be applied again to already normalised values.
    vek::ConvertTo(frame.data, blob.data(), VEKDATATYPE_U8, VEKDATATYPE_F32, 256, 144, 3, true, 1.0f);
    vek::SubstractMeanNormalize(blob.data(), 256, 144, 3, kMean, kScale);
    benchmark::DoNotOptimize(blob.data());
  }
}
BENCHMARK(NetInputVek)->Name("NetInput/256x144rgb/vek");

void NetInputOpenCV(benchmark::State& state) {
  cv::Mat frame = RandomFrame(256, 144, CV_8UC3);
  cv::Mat blob;
  for (auto _ : state) {
    // The empty size keeps the frame at 256x144, and the two false flags leave channel order alone
    // and skip cropping. OpenCV subtracts the mean before scaling, the order kMean and kScale
    // assume.
    cv::dnn::blobFromImage(frame, blob, 1 / 58.395, cv::Size(), cv::Scalar(kMean[0], kMean[1], kMean[2]), false, false,
                           CV_32F);
    benchmark::DoNotOptimize(blob.data);
  }
}
BENCHMARK(NetInputOpenCV)->Name("NetInput/256x144rgb/opencv");

// The 456x256 and ResizeFastU8 runs get no expectation here.
const bool kTargets = [] {
  vekbench::ExpectRatio("ResizeU8/1280x720c3_to_640x360", "opencv", 1.0);
  vekbench::ExpectRatio("ResizeU8/640x360c3_to_1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("ResizeF32/256x144c1_to_1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("NetInput/256x144rgb", "opencv", 1.0);
  return true;
}();

}  // namespace
