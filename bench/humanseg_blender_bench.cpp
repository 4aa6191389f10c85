// The background blender beside OpenCV, one thread, on a 1280 x 720 NV12 frame of a person-like
// figure with its soft mask: blur mode (the 256 x 144 small frame given, as the segmenter does)
// and replacement over a cached still background.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_harness.h"
#include "tools/personframe/personframe.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_blender.h"

namespace {

// Both sides are even, as NV12 needs: its chroma plane holds one pair of bytes for each 2 x 2
// block.
constexpr int kW = 1280, kH = 720;
// One fifth of the frame each way, so the proportions stay the same.
constexpr int kSmallW = 256, kSmallH = 144;

using Bytes = std::vector<unsigned char>;

// Members are initialised in declaration order before the constructor body runs, so frame is
// filled and small is sized when the body resizes one into the other. A full frame takes 1280 *
// 720 * 3 / 2 = 1,382,400 bytes and the small one 55,296.
struct Inputs {
  Bytes frame = vek::personframe::PersonNv12(kW, kH);
  Bytes mask = vek::personframe::PersonMask(kW, kH);
  Bytes small = Bytes(kSmallW * kSmallH * 3 / 2);
  Bytes background;
  Inputs() {
    // NV21 and NV12 differ only in the order of the two chroma bytes, so a resize that keeps each
    // pair in order serves both layouts.
    vek::ResizeNV21(frame.data(), kW, kH, small.data(), kSmallW, kSmallH, nullptr);
    const Bytes rgb = vek::personframe::LandscapeRgb(kW, kH);
    background.resize(kW * kH * 3 / 2);
    // The still is converted here, outside the timing, for the OpenCV side; the blender receives
    // its RGB form through SetBackground.
    vek::CvtColor(const_cast<unsigned char*>(rgb.data()), VEKIMGFMT_RGB, background.data(), VEKIMGFMT_NV12, kW, kH);
  }
};

const Inputs& Data() {
  // Built at the first call and then shared. The benchmarks call Data before their loops, so
  // making the pictures is not timed.
  static const Inputs inputs;
  return inputs;
}

// The masked blend as OpenCV writes it: float weights made beforehand for both planes (chroma
// takes the mask at the top-left pixel of its block), cv::blendLinear per plane.
struct OpenCvBlend {
  // blendLinear takes one float weight plane per source and divides by their sum, so each pair is
  // made to add up to 1.
  cv::Mat luma_w, luma_w_inv, chroma_w, chroma_w_inv;
  OpenCvBlend() {
    const Inputs& in = Data();
    cv::Mat mask(kH, kW, CV_8UC1, const_cast<unsigned char*>(in.mask.data()));
    mask.convertTo(luma_w, CV_32F, 1.0 / 255.0);
    luma_w_inv = 1.0 - luma_w;
    cv::Mat top_left;
    // Nearest-neighbour at exactly half size reads source pixel (2x, 2y): chroma pixel (3, 2)
    // takes the mask at (6, 4).
    cv::resize(mask, top_left, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_NEAREST);
    top_left.convertTo(chroma_w, CV_32F, 1.0 / 255.0);
    chroma_w_inv = 1.0 - chroma_w;
  }
  // The three pointers each name a whole NV12 frame of kW x kH without row padding, with chroma
  // starting at byte 921,600. The matrices are headers over that memory; out's already have the
  // right size and type, so blendLinear writes straight into the caller's buffer.
  void Run(const unsigned char* fg, const unsigned char* bg, unsigned char* out) const {
    cv::Mat fy(kH, kW, CV_8UC1, const_cast<unsigned char*>(fg)), by(kH, kW, CV_8UC1, const_cast<unsigned char*>(bg));
    // Two channels make each chroma pair one pixel, so both bytes share one weight.
    cv::Mat fc(kH / 2, kW / 2, CV_8UC2, const_cast<unsigned char*>(fg) + kW * kH);
    cv::Mat bc(kH / 2, kW / 2, CV_8UC2, const_cast<unsigned char*>(bg) + kW * kH);
    cv::Mat oy(kH, kW, CV_8UC1, out), oc(kH / 2, kW / 2, CV_8UC2, out + kW * kH);
    cv::blendLinear(fy, by, luma_w, luma_w_inv, oy);
    cv::blendLinear(fc, bc, chroma_w, chroma_w_inv, oc);
  }
};

void BlurOurs(benchmark::State& state) {
  const Inputs& in = Data();
  // Process takes the frame and the small frame through non-const pointers, so it gets copies and
  // the shared inputs stay const.
  Bytes frame = in.frame, small = in.small, out(frame.size());
  vek::VEKHumanSegmentBlender blender(nullptr, kSmallW, kSmallH, false);
  for (auto _ : state) {
    // Handing over the small frame selects blur mode here; ReplaceOurs passes null in its place.
    blender.Process(frame.data(), kW, kH, VEKIMGFMT_NV12, 0, small.data(), out.data(), in.mask.data(), 1, 0, nullptr, 0,
                    nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
void BlurOpenCV(benchmark::State& state) {
  const Inputs& in = Data();
  // The weights are computed once here, so the loop times the blending but not the making of
  // weights.
  const OpenCvBlend blend;
  Bytes out(in.frame.size()), enlarged(in.frame.size());
  cv::Mat sy(kSmallH, kSmallW, CV_8UC1, const_cast<unsigned char*>(in.small.data()));
  cv::Mat sc(kSmallH / 2, kSmallW / 2, CV_8UC2, const_cast<unsigned char*>(in.small.data()) + kSmallW * kSmallH);
  // Both headers point into enlarged, so the two resizes below leave one complete NV12 background
  // that Run can read.
  cv::Mat ey(kH, kW, CV_8UC1, enlarged.data()), ec(kH / 2, kW / 2, CV_8UC2, enlarged.data() + kW * kH);
  cv::Mat ty, tc, by, bc;
  for (auto _ : state) {
    // Two 9 x 9 passes reach 8 small pixels each way, 40 pixels in the frame. Chroma uses the same
    // window on a plane half that size, so it reaches 80. Depth -1 keeps 8 bits, which rounds
    // after each pass.
    cv::boxFilter(sy, ty, -1, cv::Size(9, 9), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::boxFilter(ty, by, -1, cv::Size(9, 9), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::boxFilter(sc, tc, -1, cv::Size(9, 9), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::boxFilter(tc, bc, -1, cv::Size(9, 9), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::resize(by, ey, ey.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(bc, ec, ec.size(), 0, 0, cv::INTER_LINEAR);
    blend.Run(in.frame.data(), enlarged.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BlurOurs)->Name("BlenderBlur/nv12_1280x720/vek");
BENCHMARK(BlurOpenCV)->Name("BlenderBlur/nv12_1280x720/opencv");

void ReplaceOurs(benchmark::State& state) {
  const Inputs& in = Data();
  Bytes frame = in.frame, out(frame.size());
  const Bytes rgb = vek::personframe::LandscapeRgb(kW, kH);
  vek::VEKHumanSegmentBlender blender(nullptr, kSmallW, kSmallH, false);
  // After SkipWithError the loop below does no iterations, so nothing is timed without a
  // background.
  if (blender.SetBackground(rgb.data(), kW, kH) != VEK_OK) state.SkipWithError("no background");
  for (auto _ : state) {
    // A null small frame leaves the background set above as the one to blend.
    blender.Process(frame.data(), kW, kH, VEKIMGFMT_NV12, 0, nullptr, out.data(), in.mask.data(), 1, 0, nullptr, 0,
                    nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
void ReplaceOpenCV(benchmark::State& state) {
  const Inputs& in = Data();
  const OpenCvBlend blend;
  Bytes out(in.frame.size());
  for (auto _ : state) {
    blend.Run(in.frame.data(), in.background.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ReplaceOurs)->Name("BlenderReplace/nv12_1280x720/vek");
BENCHMARK(ReplaceOpenCV)->Name("BlenderReplace/nv12_1280x720/opencv");

// The strings are the benchmark names without their last part, so renaming a benchmark means
// changing them here too.
const bool kTargets = [] {
  vekbench::ExpectRatio("BlenderBlur/nv12_1280x720", "opencv", 0.8);
  vekbench::ExpectRatio("BlenderReplace/nv12_1280x720", "opencv", 0.5);
  return true;
}();

}  // namespace
