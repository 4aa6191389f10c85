// Object detection on a frame: red figures of several sizes over a textured background, found by
// generated SSD models whose scores follow the redness of the picture (both versions: four models
// and one). Boxes are drawn green (four models) and blue (one model) and printed.
// With --model DIR: that model directory instead; with --input FILE.ppm: that picture.
#include <cstdio>
#include <string>
#include <vector>

#include "support/detectionmodels.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekdetection_api.h"
#include "vek/vekfunc.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_context.h"

namespace {

// Figures of the generated models' prior shapes, standing on prior centres inside the centre
// 720 x 720 that the four-model detector sees (2.25 frame pixels per network pixel): a tall one and
// a square of the middle layer, a small square of the finest layer, and one square outside the
// centre (which only the one-model detector, seeing the whole frame stretched, can find).
std::vector<unsigned char> Scene(int w, int h) {
  std::vector<unsigned char> bgr = vek::test::TexturedFrame(w, h, 21);
  vek::test::PaintRect(bgr, w, h, 352, 216, 216, 360, vek::test::kBgrRed);
  vek::test::PaintRect(bgr, w, h, 712, 72, 216, 216, vek::test::kBgrRed);
  vek::test::PaintRect(bgr, w, h, 856, 540, 108, 108, vek::test::kBgrRed);
  vek::test::PaintRect(bgr, w, h, 64, 252, 192, 216, vek::test::kBgrRed);
  return bgr;
}

int Detect(VEKHANDLE ctx, const std::string& dir, const char* name, std::vector<unsigned char>& bgr,
           std::vector<unsigned char>& canvas, int w, int h, int colour, bool quick) {
  VEKHANDLE detector = nullptr;
  VEKErrorCode_ code = VEKObjDetectCreate(ctx, dir.c_str(), 0, &detector);
  if (code != VEK_OK) {
    std::printf("   %s: VEKObjDetectCreate(%s) answered %d\n", name, dir.c_str(), code);
    return 1;
  }
  code = VEKObjDetectProcess(detector, bgr.data(), w, h, VEKIMGFMT_BGR, 0);
  unsigned count = 0;
  _VEKRect* rects = nullptr;
  if (code == VEK_OK) code = VEKObjDetectGetRects(detector, "human", &count, &rects);
  std::printf("   %s: code %d, %u \"human\" box(es)\n", name, code, count);
  for (unsigned i = 0; i < count; ++i) {
    std::printf("     top %4d left %4d width %4d height %4d\n", rects[i].top, rects[i].left, rects[i].width,
                rects[i].height);
    vek::DrawRectBorder(canvas.data(), w, h, rects[i], 4, colour);
  }
  VEKObjDetectFreeRects(count > 0 ? rects : nullptr);
  if (!quick && code == VEK_OK) {
    const double ms = vekcli::TimeIt([&] { VEKObjDetectProcess(detector, bgr.data(), w, h, VEKIMGFMT_BGR, 0); }, 500);
    std::printf("     %.2f ms a frame\n", ms);
  }
  VEKObjDetectDestroy(detector);
  return code == VEK_OK ? 0 : 1;
}

}  // namespace

VEKCLI_DEMO(detect, "object detection: red figures found as \"human\" boxes, both SSD versions") {
  int w = 1280, h = 720;
  std::vector<unsigned char> bgr;
  std::vector<unsigned char> rgb;
  if (!options.input.empty() && vekcli::ReadPPM(options.input, rgb, w, h)) {
    bgr.resize(rgb.size());
    vek::CvtColor(rgb.data(), VEKIMGFMT_RGB, bgr.data(), VEKIMGFMT_BGR, w, h);
  } else {
    bgr = Scene(w, h);
  }
  std::vector<std::string> dirs;
  if (!options.model_dir.empty()) {
    dirs.push_back(options.model_dir);
  } else {
    for (int version : {1, 2}) {
      vek::test::SsdModelOptions shape;
      shape.version = version;
      dirs.push_back(options.out_dir + "/detect_model_v" + std::to_string(version));
      if (!vek::test::WriteSsdModelDir(dirs.back(), shape)) {
        std::printf("   cannot write %s\n", dirs.back().c_str());
        return 1;
      }
    }
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  std::vector<unsigned char> canvas(bgr.size());
  vek::CvtColor(bgr.data(), VEKIMGFMT_BGR, canvas.data(), VEKIMGFMT_RGB, w, h);
  int failures = 0;
  const int colours[2] = {0x00ff00, 0xff4000};  // channel bytes from the low end (R, G, B): green, blue
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string name = options.model_dir.empty() ? (i == 0 ? "four models" : "one model") : dirs[i];
    failures += Detect(ctx, dirs[i], name.c_str(), bgr, canvas, w, h, colours[i % 2], options.quick);
  }
  VEKUninitialize(ctx);
  const std::string out = options.out_dir + "/detect.jpg";
  if (VEKMediaEncoder(canvas.data(), w, h, VEKIMGFMT_RGB, out.c_str()) != VEK_OK) return 1;
  std::printf("   wrote %s\n", out.c_str());
  return failures;
}
