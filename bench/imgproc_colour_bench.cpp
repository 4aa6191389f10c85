// Colour conversion between NV12 and packed RGB / BGR, ours (AVX2 path where the processor has
// it) beside OpenCV's cvtColor and libyuv on the same frame, one thread.
//
// Closest peers: NV12 -> RGB / BGR: OpenCV COLOR_YUV2RGB_NV12 / COLOR_YUV2BGR_NV12; libyuv
// NV12ToRAW / NV12ToRGB24 (libyuv's "RAW" is R, G, B in memory and its "RGB24" is B, G, R).
// RGB / BGR -> NV12: OpenCV has no conversion to NV12, so COLOR_RGB2YUV_I420 / COLOR_BGR2YUV_I420
// (planar 4:2:0, the same work but for the chroma interleave); libyuv has no full-range RGB24 to
// NV12, so RAWToJNV21 (full range, R, G, B in memory, chroma pairs V, U) and RGB24ToJ420 (full
// range, B, G, R in memory, planar). The libyuv and OpenCV 4:2:0 conversions average the four
// pixels of a block for chroma, where ours takes the top-left pixel.
#include <libyuv.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_harness.h"
#include "vek/vekfunc.h"

namespace {

struct Frame {
  int w, h;
  std::vector<unsigned char> packed, nv12;
  Frame(int width, int height)
      : w(width),
        h(height),
        packed(static_cast<size_t>(width) * height * 3),
        nv12(static_cast<size_t>(width) * height * 3 / 2) {
    unsigned state = 12345;
    for (auto& b : packed) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);
    for (auto& b : nv12) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);
  }
  unsigned char* y() { return nv12.data(); }
  unsigned char* uv() { return nv12.data() + static_cast<size_t>(w) * h; }
};

Frame& FrameOf(int w, int h) {
  static Frame hd(1280, 720), full_hd(1920, 1080);
  return w == 1280 ? hd : full_hd;
}

template <class Fn>
void Loop(benchmark::State& state, int w, int h, Fn fn) {
  for (auto _ : state) {
    fn();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
}

// NV12 to packed.
void Nv12ToPacked(benchmark::State& state, int w, int h, bool rgb, int impl) {
  Frame& f = FrameOf(w, h);
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3);
  cv::Mat yuv(h * 3 / 2, w, CV_8UC1, f.nv12.data()), mat(h, w, CV_8UC3, out.data());
  switch (impl) {
    case 0:
      Loop(state, w, h, [&] { (rgb ? vek::nv122rgb : vek::nv122bgr)(f.nv12.data(), out.data(), w, h); });
      break;
    case 1:
      Loop(state, w, h, [&] { cv::cvtColor(yuv, mat, rgb ? cv::COLOR_YUV2RGB_NV12 : cv::COLOR_YUV2BGR_NV12); });
      break;
    default:
      Loop(state, w, h,
           [&] { (rgb ? libyuv::NV12ToRAW : libyuv::NV12ToRGB24)(f.y(), w, f.uv(), w, out.data(), w * 3, w, h); });
  }
}

// Packed to NV12 (ours) or the peers' closest 4:2:0 output.
void PackedToNv12(benchmark::State& state, int w, int h, bool rgb, int impl) {
  Frame& f = FrameOf(w, h);
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3 / 2);
  unsigned char* y = out.data();
  unsigned char* chroma = y + static_cast<size_t>(w) * h;
  cv::Mat src(h, w, CV_8UC3, f.packed.data()), yuv(h * 3 / 2, w, CV_8UC1, out.data());
  switch (impl) {
    case 0:
      Loop(state, w, h, [&] { (rgb ? vek::rgb2nv12 : vek::bgr2nv12)(f.packed.data(), out.data(), w, h); });
      break;
    case 1:
      Loop(state, w, h, [&] { cv::cvtColor(src, yuv, rgb ? cv::COLOR_RGB2YUV_I420 : cv::COLOR_BGR2YUV_I420); });
      break;
    default:
      if (rgb) {
        Loop(state, w, h, [&] { libyuv::RAWToJNV21(f.packed.data(), w * 3, y, w, chroma, w, w, h); });
      } else {
        unsigned char* v = chroma + static_cast<size_t>(w / 2) * (h / 2);
        Loop(state, w, h, [&] { libyuv::RGB24ToJ420(f.packed.data(), w * 3, y, w, chroma, w / 2, v, w / 2, w, h); });
      }
  }
}

void Register() {
  const char* impls[] = {vekbench::kOurs, "opencv", "libyuv"};
  const int sizes[][2] = {{1280, 720}, {1920, 1080}};
  struct Case {
    const char* name;
    bool to_nv12, rgb;
  } cases[] = {
      {"NV12ToRGB", false, true}, {"NV12ToBGR", false, false}, {"RGBToNV12", true, true}, {"BGRToNV12", true, false}};
  for (const Case& c : cases) {
    for (const auto& size : sizes) {
      for (int impl = 0; impl < 3; ++impl) {
        const std::string name =
            std::string(c.name) + "/" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + "/" + impls[impl];
        const int w = size[0], h = size[1];
        const bool to_nv12 = c.to_nv12, rgb = c.rgb;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          (to_nv12 ? PackedToNv12 : Nv12ToPacked)(state, w, h, rgb, impl);
        })->Unit(benchmark::kMicrosecond);
      }
    }
    vekbench::ExpectRatio(c.name, "opencv", 1.0);
    vekbench::ExpectRatio(c.name, "libyuv", 1.25);
  }
}

const int registered = (Register(), 0);

}  // namespace
