// Smart cropping of a picture to a square around its people: by default a generated 1920 x 1080
// picture with black letterbox bars and two red figures, cut by a generated segmentation model that
// takes red for a person. With --model DIR a real person-segmentation model directory, with
// --input FILE a picture (or a video's first frame). --param ratio_milli=N sets the height / width
// ratio in thousandths (1000), --param debug=0 turns the debug images off.
// Writes smartcut.jpg (the cut) and, with debug on, smartcut_cropborder.jpg, smartcut_hummask.jpg and
// smartcut_crop_rect.jpg.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/humansegmodels.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekdetection_api.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_context.h"

namespace {

constexpr int kW = 1920, kH = 1080, kBar = 140;

// Two red figures over a grey texture (red equals green there: no person), black bars above and below.
std::vector<unsigned char> Picture() {
  std::vector<unsigned char> rgb(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      if (y < kBar || y >= kH - kBar) {
        p[0] = p[1] = p[2] = 0;
        continue;
      }
      const int t = 120 + static_cast<int>(35 * std::sin(x * 0.05) * std::cos(y * 0.04));
      p[0] = p[1] = static_cast<unsigned char>(t);
      p[2] = static_cast<unsigned char>(t + 40);
      for (const double cx : {1180.0, 1420.0}) {
        const double dx = x - cx;
        const bool head = dx * dx + (y - 330.0) * (y - 330.0) < 60.0 * 60.0;
        const bool body = std::fabs(dx) < 95 && y > 400 && y < kH - kBar;
        if (head || body) {
          p[0] = 215;
          p[1] = 35;
          p[2] = 40;
        }
      }
    }
  }
  return rgb;
}

}  // namespace

VEKCLI_DEMO(smartcut, "smart cropping of a picture to a target ratio around its people") {
  int w = kW, h = kH;
  std::vector<unsigned char> rgb;
  std::string what = "a generated picture with letterbox bars and two red figures";
  if (!options.input.empty()) {
    if (vekcli::DecodePicture(options.input, 4096, rgb, w, h)) {
      what = options.input;
    } else {
      std::printf("   %s does not decode; using the generated picture\n", options.input.c_str());
    }
  }
  if (rgb.empty()) rgb = Picture();
  std::string model = options.model_dir;
  if (model.empty()) {
    model = options.out_dir + "/smartcut_model";
    vek::test::HumanSegModelOptions seg;
    seg.use_face = false;
    if (!vek::test::WriteHumanSegModelDir(model, seg)) {
      std::printf("   cannot write %s\n", model.c_str());
      return 1;
    }
  }
  const float ratio = static_cast<float>(options.Int("ratio_milli", 1000)) / 1000.0f;
  const bool debug = options.Int("debug", 1) != 0;
  std::printf("smartcut: %s, %dx%d, ratio %.3f, model %s\n", what.c_str(), w, h, ratio, model.c_str());

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  VEKHANDLE cut = nullptr;
  // Black bars within 20 of black; no key colour.
  VEKErrorCode_ code = VEKSmartCutCreate(ctx, model.c_str(), 0, 0x000000, 20, ratio, -1, 0, 1.0f, &cut);
  if (code != VEK_OK) {
    std::printf("   VEKSmartCutCreate answered %d\n", code);
    VEKUninitialize(ctx);
    return 1;
  }
  if (debug) VEKSmartCutSetDbgMode(cut, options.out_dir.c_str(), "smartcut");
  unsigned char* out = nullptr;
  int out_w = 0, out_h = 0;
  code = VEKSmartCutDoProcess(cut, rgb.data(), w, h, &out, &out_w, &out_h);
  int failures = 0;
  if (code != VEK_OK) {
    std::printf("   VEKSmartCutDoProcess answered %d\n", code);
    failures = 1;
  } else {
    std::printf("   cut %dx%d\n", out_w, out_h);
    const std::string path = options.out_dir + "/smartcut.jpg";
    const VEKErrorCode_ written = VEKMediaEncoder(out, out_w, out_h, VEKIMGFMT_RGB, path.c_str());
    if (written != VEK_OK) {
      std::printf("   could not write %s (%d)\n", path.c_str(), written);
      failures = 1;
    } else {
      std::printf("   wrote %s%s\n", path.c_str(),
                  debug ? " and smartcut_cropborder.jpg, smartcut_hummask.jpg, smartcut_crop_rect.jpg" : "");
    }
    VEKSmartCutFreeOutputBuff(cut, out);
  }
  if (!options.quick && code == VEK_OK) {
    VEKSmartCutSetDbgMode(cut, "", "");
    const double ms = vekcli::TimeIt(
        [&] {
          unsigned char* again = nullptr;
          int aw = 0, ah = 0;
          if (VEKSmartCutDoProcess(cut, rgb.data(), w, h, &again, &aw, &ah) == VEK_OK) {
            VEKSmartCutFreeOutputBuff(cut, again);
          }
        },
        1000);
    std::printf("   %.1f ms a picture\n", ms);
  }
  VEKSmartCutDestroy(cut);
  VEKUninitialize(ctx);
  return failures;
}
