// The chroma keyer's frame and the mask decoder beside the same steps written with OpenCV, one
// thread. The keyer runs its generated networks (the core's keying operators) on the generated
// green-screen footage, with the key already estimated and a picture behind the person.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "support/screenframe.h"
#include "tools/chromakeymodel/chromakeymodel.h"
#include "tools/personframe/personframe.h"
#include "vek/vekchromakey.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_blender.h"
#include "vekcore/vekcore.h"

namespace {

// The keying runs at half the frame size each way, so one network pixel covers 2 x 2 frame pixels.
constexpr int kW = 1280, kH = 720, kNetW = 640, kNetH = 360;

std::string ModelDir() {
  static const std::string dir = [] {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // string literal. If it returns null, /tmp itself is used.
    char pattern[] = "/tmp/vek_bench_chromakey_XXXXXX";
    std::string made = ::mkdtemp(pattern) ? pattern : "/tmp";
    vek::chromakeymodel::WriteModelDir(made);
    return made;
  }();
  return dir;
}

// rgb must hold kW * kH * 3 bytes. The result has the luma plane first and the interleaved chroma
// at offset kW * kH, which the matrices in ChromaKeyOpenCV rely on.
std::vector<unsigned char> Nv12(const std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> nv12(static_cast<size_t>(kW) * kH * 3 / 2);
  vek::CvtColor(const_cast<unsigned char*>(rgb.data()), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, kW, kH);
  return nv12;
}

// Owns an engine context for one processor thread. In ChromaKeyOurs it is declared before the
// keyer, so it is destroyed after it.
struct Context {
  VEKHANDLE ctx = nullptr;
  Context() {
    VEKInitParam_ init;
    VEKGetInitParam4CPU(1, &init);
    VEKInitialize(init, &ctx);
  }
  ~Context() { VEKUninitialize(ctx); }
};

void ChromaKeyOurs(benchmark::State& state) {
  Context context;
  vek::VEKChromaKey keyer;
  if (keyer.Init(context.ctx, ModelDir(), kW, kH, 0) != VEK_OK) {
    state.SkipWithError("the keyer was not created");
    return;
  }
  const std::vector<unsigned char> landscape = vek::personframe::LandscapeRgb(kW, kH);
  // The background belongs to the keyer's own blender, so it can be set only once Init has
  // succeeded.
  keyer.GetBlender()->SetBackground(landscape.data(), kW, kH);
  std::vector<unsigned char> frame = Nv12(vek::test::ScreenFrameRgb(kW, kH)), out(frame.size());
  const unsigned char* alpha = nullptr;
  keyer.Process(frame.data(), kW, kH, VEKIMGFMT_NV12, out.data(), &alpha);  // estimates the key
  for (auto _ : state) {
    keyer.Process(frame.data(), kW, kH, VEKIMGFMT_NV12, out.data(), &alpha);
    benchmark::DoNotOptimize(out.data());
  }
  // Called while the context is still alive; the context ends when the function returns.
  keyer.Uninit();
}

// The same frame with OpenCV: conversion, resize, both operators as matrix expressions, erosion,
// blur, resize back, the spill step, the conversion to NV12 and the blend of both planes.
void ChromaKeyOpenCV(benchmark::State& state) {
  std::vector<unsigned char> frame = Nv12(vek::test::ScreenFrameRgb(kW, kH)), out(frame.size());
  std::vector<unsigned char> background = Nv12(vek::personframe::LandscapeRgb(kW, kH));
  const cv::Mat nv12(kH * 3 / 2, kW, CV_8UC1, frame.data());
  const cv::Mat bg_y(kH, kW, CV_8UC1, background.data()), bg_uv(kH / 2, kW / 2, CV_8UC2, background.data() + kW * kH);
  // Headers over out: blendLinear finds the right size and type and writes into the buffer
  // directly.
  cv::Mat out_y(kH, kW, CV_8UC1, out.data()), out_uv(kH / 2, kW / 2, CV_8UC2, out.data() + kW * kH);
  // The key is fixed here in R, G, B order, so this side does no estimating, just as the keyer has
  // its key before its loop starts.
  const float key[3] = {32.f, 168.f, 76.f};
  const float sim = 0.1f, smooth = 0.08f, spill = 0.25f;
  // Full-range BT.601 rows with the division by 255 folded in. The usual chroma offset is left
  // out, because only differences from the key's chroma are used and it would cancel.
  const cv::Matx33f to_ycc(0.299f / 255, 0.587f / 255, 0.114f / 255, -0.168736f / 255, -0.331264f / 255, 0.5f / 255,
                           0.5f / 255, -0.418688f / 255, -0.081312f / 255);
  // The key's chroma comes to about (-0.090, -0.237). A neutral grey has chroma (0, 0) and so lies
  // about 0.254 away.
  const cv::Vec3f key_ycc = to_ycc * cv::Vec3f(key[0], key[1], key[2]);
  const cv::Matx13f to_luma(0.2126f, 0.7152f, 0.0722f);
  const cv::Mat element = cv::Mat::ones(3, 3, CV_8U);
  cv::Mat rgb, small, smallf, ycc, planes[3], d, t, st, alpha, sp, eroded, blurred, frame_alpha, frame_spill;
  cv::Mat rgbf, luma, w, sw, w3, luma3, adjusted, adjusted8, i420, alpha8, weight, inv, weight_uv, inv_uv, fg_uv;
  cv::Mat fg_y, uv[2], yf, bgf, blended;
  for (auto _ : state) {
    cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
    cv::resize(rgb, small, cv::Size(kNetW, kNetH), 0, 0, cv::INTER_LINEAR);
    small.convertTo(smallf, CV_32FC3);
    // Distance and alpha.
    cv::transform(smallf, ycc, to_ycc);
    cv::split(ycc, planes);
    // Only the two chroma planes enter the distance; luma is left out of it.
    cv::magnitude(planes[1] - key_ycc[1], planes[2] - key_ycc[2], d);
    // Maps distances from 0.1 to 0.18 onto 0 to 1. The grey at 0.254 is cut off at 1, fully
    // opaque. The lower clamp also keeps negative values away from the square root below.
    t = cv::min(cv::max((d - sim) * (1.0f / smooth), 0.0f), 1.0f);
    cv::sqrt(t, st);
    // t times its root is t^1.5: a distance of 0.14 gives t = 0.5 and an alpha of about 90 out of
    // 255.
    alpha = t.mul(st) * 255.0f;
    // Shrinks the distance above sim by 0.05 / 0.25 = 0.2. The factor 20 further down turns that
    // into 4 * (d - sim), so the spill weight reaches 1 at a distance of 0.35.
    sp = (d - sim) * (0.05f / spill) + sim;
    // Taking the 3 x 3 minimum pulls the figure's edge in by one network pixel, two in the frame.
    // It comes before the blur, which then softens the edge that was moved.
    cv::erode(alpha, eroded, element, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
    cv::GaussianBlur(eroded, blurred, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    cv::resize(blurred, frame_alpha, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    cv::resize(sp, frame_spill, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    // Spill: toward luma + 1 by clamp((S - sim) / 0.05, 0, 1)^1.5 where the alpha is above 0.
    rgb.convertTo(rgbf, CV_32FC3);
    cv::transform(rgbf, luma, to_luma);
    luma += 1.0f;
    // The weight belongs to the pixel's own colour: 1 keeps it, 0 replaces it by the grey luma +
    // 1. A distance of 0.2 gives 0.4 here and about 0.25 after the power of 1.5.
    w = cv::min(cv::max((frame_spill - sim) * 20.0f, 0.0f), 1.0f);
    cv::sqrt(w, sw);
    w = w.mul(sw);
    // Element-wise products need equal channel counts, so the single planes are repeated three
    // times.
    cv::merge(std::vector<cv::Mat>{w, w, w}, w3);
    cv::merge(std::vector<cv::Mat>{luma, luma, luma}, luma3);
    adjusted = rgbf.mul(w3) + luma3.mul(cv::Scalar::all(1.0) - w3);
    adjusted.convertTo(adjusted8, CV_8UC3);
    // Pixels with zero alpha keep their original colour in rgb.
    adjusted8.copyTo(rgb, frame_alpha > 0);
    // The factor is just above 1, so 255 rounds to 256 and saturates back to 255. Divided by 256
    // below, the largest blend weight is 255/256.
    frame_alpha.convertTo(alpha8, CV_8U, 0.00392156 * 256.0);
    // NV12 of the adjusted frame, then the blend of both planes.
    cv::cvtColor(rgb, i420, cv::COLOR_RGB2YUV_I420);
    fg_y = i420.rowRange(0, kH);
    // I420 stores the U plane and then the V plane, each a quarter of the luma's size. Merging
    // them gives the U, V pairs of NV12.
    uv[0] = cv::Mat(kH / 2, kW / 2, CV_8UC1, i420.ptr(kH));
    uv[1] = cv::Mat(kH / 2, kW / 2, CV_8UC1, i420.ptr(kH) + kW * kH / 4);
    cv::merge(uv, 2, fg_uv);
    alpha8.convertTo(weight, CV_32F, 1.0 / 256.0);
    inv = 1.0f - weight;
    cv::blendLinear(fg_y, bg_y, weight, inv, out_y);
    cv::resize(weight, weight_uv, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_NEAREST);
    inv_uv = 1.0f - weight_uv;
    // Viewed as one channel, each chroma row has kW bytes instead of kW / 2 pairs. The weights are
    // therefore stretched to double width, so that bytes 6 and 7, one pair, both take weight
    // column 3.
    cv::Mat fg_uv1 = fg_uv.reshape(1), bg_uv1 = bg_uv.reshape(1), out_uv1 = out_uv.reshape(1);
    cv::Mat w2, i2;
    cv::resize(weight_uv, w2, cv::Size(kW, kH / 2), 0, 0, cv::INTER_NEAREST);
    cv::resize(inv_uv, i2, cv::Size(kW, kH / 2), 0, 0, cv::INTER_NEAREST);
    cv::blendLinear(fg_uv1, bg_uv1, w2, i2, out_uv1);
    benchmark::DoNotOptimize(out.data());
  }
}

// A 4-level plane of 320 x 180 (a soft person mask) decoded to a 1280 x 720 mask.
std::vector<unsigned char> EncodedMask() {
  const std::vector<unsigned char> mask = vek::personframe::PersonMask(kW, kH);
  std::vector<unsigned char> plane(320 * 180);
  VEKHANDLE p = nullptr;
  // The processor lives just for this one call; the benchmarks get the finished plane, so encoding
  // is not timed.
  VEKHumanSegmentCreateMaskProcessor(&p);
  VEKHumanSegmentEncodeMaskU8(p, mask.data(), kW, kH, plane.data(), 320, 180, 4);
  VEKHumanSegmentDestroyMaskProcessor(p);
  return plane;
}

void MaskDecodeOurs(benchmark::State& state) {
  // The output is allocated once, ahead of the loop, so decoding alone is measured.
  std::vector<unsigned char> plane = EncodedMask(), out(static_cast<size_t>(kW) * kH);
  VEKHANDLE p = nullptr;
  VEKHumanSegmentCreateMaskProcessor(&p);
  for (auto _ : state) {
    VEKHumanSegmentDecodeMask(p, plane.data(), 320, 180, 4, out.data(), kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
  VEKHumanSegmentDestroyMaskProcessor(p);
}

void MaskDecodeOpenCV(benchmark::State& state) {
  std::vector<unsigned char> plane = EncodedMask();
  const cv::Mat src(180, 320, CV_8UC1, plane.data());
  cv::Mat big, out;
  for (auto _ : state) {
    // Interpolating in 8 bits rounds to whole levels before the scaling. Between levels 1 and 2
    // the output therefore jumps from 64 to 128 with nothing in between.
    cv::resize(src, big, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    big.convertTo(out, CV_8U, 255.0 / 4);
    benchmark::DoNotOptimize(out.data);
  }
}

const bool kRegistered = [] {
  // Registered at run time because the name is put together from kOurs. The temporary string lasts
  // until the end of the statement, long enough for the library to copy it.
  benchmark::RegisterBenchmark((std::string("ChromaKeyProcess/nv12_1280x720/") + vekbench::kOurs).c_str(),
                               ChromaKeyOurs)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ChromaKeyProcess/nv12_1280x720/opencv", ChromaKeyOpenCV)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((std::string("MaskDecode/320x180_to_1280x720/") + vekbench::kOurs).c_str(),
                               MaskDecodeOurs)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("MaskDecode/320x180_to_1280x720/opencv", MaskDecodeOpenCV)
      ->Unit(benchmark::kMicrosecond);
  // Here the names stop at the first slash, unlike the full names used for registration.
  vekbench::ExpectRatio("ChromaKeyProcess/", "opencv", 0.9);
  vekbench::ExpectRatio("MaskDecode/", "opencv", 0.8);
  return true;
}();

}  // namespace
