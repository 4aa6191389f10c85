// Colour conversion on a real frame: RGB through full-range NV12, NV21 and video-range NV12 and
// back, gray, and quarter-turn rotations, written as pictures, with the error of each round trip
// and the time of each conversion on every kernel path the processor has.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Peak signal-to-noise ratio and largest byte difference of b against a.
void Compare(const Bytes& a, const Bytes& b, double* psnr, int* worst) {
  double sum = 0;
  *worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d = a[i] - b[i];
    sum += d * d;
    *worst = std::max(*worst, std::abs(d));
  }
  const double mse = sum / static_cast<double>(a.size());
  *psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Conversion {
  const char* name;
  void (*kernel)(unsigned char*, unsigned char*, int, int);
  Bytes* src;
  Bytes* dst;
};

}  // namespace

VEKCLI_DEMO(colour, "RGB through NV12, NV21 and video-range NV12 and back, gray, rotation; timings per kernel path") {
  int w = 1280, h = 720;
  Bytes input = vekcli::InputOrSample(options, w, h);
  // The semi-planar formats need even sizes: drop a last odd column or row.
  const int even_w = w & ~1, even_h = h & ~1;
  if (even_w < 2 || even_h < 2) {
    std::printf("   the input is too small (%dx%d)\n", w, h);
    return 1;
  }
  Bytes rgb(static_cast<size_t>(even_w) * even_h * 3);
  for (int y = 0; y < even_h; ++y) {
    std::copy_n(&input[static_cast<size_t>(y) * w * 3], even_w * 3, &rgb[static_cast<size_t>(y) * even_w * 3]);
  }
  w = even_w, h = even_h;
  const size_t pixels = static_cast<size_t>(w) * h;
  std::printf("   frame %dx%d (%s)\n", w, h, options.input.empty() ? "synthetic scene" : options.input.c_str());
  const std::string out = options.out_dir + "/colour_";
  vekcli::WritePPM(out + "input.ppm", rgb.data(), w, h);

  Bytes nv12(pixels * 3 / 2), nv21(nv12.size()), video(nv12.size()), bgr(pixels * 3);
  Bytes back12(pixels * 3), back21_bgr(pixels * 3), back21(pixels * 3), back_video(pixels * 3), gray(pixels);
  vek::rgb2bgr(rgb.data(), w, h, bgr.data());
  const Conversion conversions[] = {
      {"RGB -> NV12", vek::rgb2nv12, &rgb, &nv12},
      {"NV12 -> RGB", vek::nv122rgb, &nv12, &back12},
      {"BGR -> NV21", vek::bgr2nv21, &bgr, &nv21},
      {"NV21 -> BGR", vek::nv212bgr, &nv21, &back21_bgr},
      {"RGB -> NV12 video range", vek::rgb2nv12_u8, &rgb, &video},
      {"NV12 video range -> RGB", vek::nv122rgb_u8, &video, &back_video},
  };
  for (const Conversion& c : conversions) c.kernel(c.src->data(), c.dst->data(), w, h);
  vek::rgb2bgr(back21_bgr.data(), w, h, back21.data());
  vek::rgb2gray(rgb.data(), w, h, gray.data());

  vekcli::WritePPM(out + "nv12_roundtrip.ppm", back12.data(), w, h);
  vekcli::WritePPM(out + "nv21_roundtrip.ppm", back21.data(), w, h);
  vekcli::WritePPM(out + "videorange_roundtrip.ppm", back_video.data(), w, h);
  vekcli::WritePGM(out + "nv12_luma.pgm", nv12.data(), w, h);
  vekcli::WritePGM(out + "videorange_luma.pgm", video.data(), w, h);
  vekcli::WritePGM(out + "gray.pgm", gray.data(), w, h);
  const struct {
    const char* name;
    const Bytes* image;
  } trips[] = {{"full-range NV12", &back12}, {"NV21 (through BGR)", &back21}, {"video-range NV12", &back_video}};
  for (const auto& t : trips) {
    double psnr = 0;
    int worst = 0;
    Compare(rgb, *t.image, &psnr, &worst);
    std::printf("   RGB -> %-20s -> RGB: PSNR %.2f dB, largest byte difference %d\n", t.name, psnr, worst);
  }
  std::printf(
      "   (the large differences sit on hard colour edges: each 2x2 block takes its top-left pixel's chroma)\n");

  // Quarter turns in place, through one scratch copy from the pool.
  vek::VEKBusinessMemPool pool;
  for (int degree : {90, 180, 270}) {
    Bytes turned = rgb;
    int tw = 0, th = 0;
    vek::Rotate(turned.data(), w, h, 3, degree, &tw, &th, &pool, VEKDATATYPE_U8);
    vekcli::WritePPM(out + "rotated" + std::to_string(degree) + ".ppm", turned.data(), tw, th);
  }
  std::printf("   rotations by 90, 180 and 270 degrees written (%dx%d, %dx%d, %dx%d)\n", h, w, w, h, h, w);

  // Time per conversion on each kernel path the processor has (the colour kernels have no SSE4.2
  // kernel, so that path runs the scalar one).
  const double budget = options.quick ? 20 : 300;
  const int best = vek::VEKDevInfo::GetHardwareSimdLevel() >= VEK_SIMD_AVX2 ? VEK_SIMD_AVX2 : VEK_SIMD_SCALAR;
  std::printf("   %-26s %12s %12s %9s\n", "conversion", "scalar ms", best == VEK_SIMD_AVX2 ? "avx2 ms" : "-",
              "speed-up");
  for (const Conversion& c : conversions) {
    double ms[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      vek::SetSimdLimit(i == 0 ? VEK_SIMD_SCALAR : best);
      ms[i] = vekcli::TimeIt([&] { c.kernel(c.src->data(), c.dst->data(), w, h); }, budget);
    }
    vek::SetSimdLimit(VEK_SIMD_DEFAULT);
    std::printf("   %-26s %12.3f %12.3f %8.1fx\n", c.name, ms[0], ms[1], ms[0] / ms[1]);
  }
  std::printf("   pictures: %s*.ppm / *.pgm\n", out.c_str());
  return 0;
}
