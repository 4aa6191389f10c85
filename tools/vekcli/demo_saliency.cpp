// Saliency map of a picture: by default a generated network whose map follows the red channel, on a
// generated frame with red shapes of several sizes over a texture. With --model DIR a real model
// directory ("saliencydetection"), with --input FILE a picture or video (its first frame).
// Writes saliency.jpg: the frame beside its heat map (red salient, blue not), and prints the time
// per frame.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/scenemodels.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekdetection_api.h"
#include "vek/vekfunc.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_context.h"

namespace {

std::vector<unsigned char> Shapes(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const int t = 110 + static_cast<int>(40 * std::sin(x * 0.04) * std::cos(y * 0.03));
      p[0] = static_cast<unsigned char>(t / 2);
      p[1] = static_cast<unsigned char>(t);
      p[2] = static_cast<unsigned char>(t + 30);
      const double dx = x - w * 0.3, dy = y - h * 0.45;
      const bool disc = dx * dx + dy * dy < (h * 0.18) * (h * 0.18);
      const bool bar = x > w * 0.62 && x < w * 0.8 && y > h * 0.2 && y < h * 0.85;
      const bool dot = (x - w * 0.85) * (x - w * 0.85) + (y - h * 0.12) * (y - h * 0.12) < (h * 0.04) * (h * 0.04);
      if (disc || bar || dot) {
        p[0] = 235;
        p[1] = 40;
        p[2] = 40;
      }
    }
  }
  return rgb;
}

}  // namespace

VEKCLI_DEMO(saliency, "saliency map of a picture, shown as a heat map beside it") {
  int w = 1280, h = 720;
  std::vector<unsigned char> rgb;
  std::string what = "a generated frame with red shapes";
  if (!options.input.empty()) {
    if (vekcli::DecodePicture(options.input, 1920, rgb, w, h)) {
      what = options.input;
    } else {
      std::printf("   %s does not decode; using the generated frame\n", options.input.c_str());
    }
  }
  if (rgb.empty()) rgb = Shapes(w, h);
  std::string model = options.model_dir;
  if (model.empty()) {
    model = options.out_dir + "/saliency_model";
    if (!vek::test::WriteSaliencyModelDir(model)) {
      std::printf("   cannot write %s\n", model.c_str());
      return 1;
    }
  }
  std::printf("saliency: %s, %dx%d, model %s\n", what.c_str(), w, h, model.c_str());

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  VEKHANDLE detector = nullptr;
  VEKErrorCode_ code = VEKSaliencyDetectionCreate(ctx, model.c_str(), 0, &detector);
  if (code != VEK_OK) {
    std::printf("   VEKSaliencyDetectionCreate answered %d\n", code);
    VEKUninitialize(ctx);
    return 1;
  }
  std::vector<float> map(static_cast<size_t>(w) * h);
  code = VEKSaliencyDetectionDoProcess(detector, rgb.data(), w, h, VEKIMGFMT_RGB, 0, map.data());
  if (code == VEK_OK && !options.quick) {
    const double ms = vekcli::TimeIt(
        [&] { VEKSaliencyDetectionDoProcess(detector, rgb.data(), w, h, VEKIMGFMT_RGB, 0, map.data()); }, 500);
    std::printf("   %.2f ms a frame\n", ms);
  }
  VEKSaliencyDetectionDestroy(detector);
  VEKUninitialize(ctx);
  if (code != VEK_OK) {
    std::printf("   VEKSaliencyDetectionDoProcess answered %d\n", code);
    return 1;
  }

  // The frame on the left, its heat map (half blended with the frame) on the right.
  std::vector<unsigned char> sheet(static_cast<size_t>(w) * 2 * h * 3);
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const unsigned char* p = &rgb[i * 3];
      unsigned char* left = &sheet[(static_cast<size_t>(y) * 2 * w + x) * 3];
      unsigned char* right = left + static_cast<size_t>(w) * 3;
      const vek::VEKColor_ c = vek::GetHeatMapColor(map[i]);
      const unsigned char heat[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) {
        left[k] = p[k];
        right[k] = static_cast<unsigned char>((heat[k] * 3 + p[k]) / 4);
      }
      sum += map[i];
    }
  }
  std::printf("   mean saliency %.3f\n", sum / (static_cast<double>(w) * h));
  const std::string out = options.out_dir + "/saliency.jpg";
  code = VEKMediaEncoder(sheet.data(), w * 2, h, VEKIMGFMT_RGB, out.c_str());
  if (code != VEK_OK) {
    std::printf("   could not write %s (%d)\n", out.c_str(), code);
    return 1;
  }
  std::printf("   wrote %s\n", out.c_str());
  return 0;
}
