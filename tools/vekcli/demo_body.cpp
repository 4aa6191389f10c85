// Body key points through the body detector: a red figure with dots of the 18 key-point colours
// on it, over a textured background. The generated detector finds the figure as a "human" box,
// the generated heat-map network finds each dot on the cut-out. Draws the body rectangle and the
// points, and prints them. With --model DIR: a body detector model directory (its
// "bodydetection_model" and "bodyskeleton_model"); with --input FILE.ppm: that picture.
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

// A figure of the detector's tall middle-layer prior (96 x 160 network pixels, 2.25 frame pixels
// each), standing on a prior's centre, with the dots in three columns and six rows.
std::vector<unsigned char> Scene(int w, int h) {
  std::vector<unsigned char> bgr = vek::test::TexturedFrame(w, h, 31);
  const int fx = 568, fy = 216, fw = 216, fh = 360;
  vek::test::PaintRect(bgr, w, h, fx, fy, fw, fh, vek::test::kBgrRed);
  for (int k = 0; k < 18; ++k) {
    vek::test::PaintDisc(bgr, w, h, fx + fw * (k % 3 + 0.5f) / 3, fy + fh * (k / 3 + 0.5f) / 6, 15,
                         vek::test::RgbToBgr(vek::test::KeyPointColour(k)));
  }
  return bgr;
}

}  // namespace

VEKCLI_DEMO(body, "body key points: a figure found, cut out and its 18 coloured points located") {
  int w = 1280, h = 720;
  std::vector<unsigned char> bgr, rgb;
  if (!options.input.empty() && vekcli::ReadPPM(options.input, rgb, w, h)) {
    bgr.resize(rgb.size());
    vek::CvtColor(rgb.data(), VEKIMGFMT_RGB, bgr.data(), VEKIMGFMT_BGR, w, h);
  } else {
    bgr = Scene(w, h);
  }
  std::string dir = options.model_dir;
  if (dir.empty()) {
    dir = options.out_dir + "/body_model";
    if (!vek::test::WriteBodyDetectorModelDir(dir)) {
      std::printf("   cannot write %s\n", dir.c_str());
      return 1;
    }
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  VEKHANDLE body = nullptr;
  VEKErrorCode_ code = VEKBodySkeletonDetectorCreate(ctx, dir.c_str(), 0, &body);
  if (code != VEK_OK) {
    std::printf("   VEKBodySkeletonDetectorCreate(%s) answered %d\n", dir.c_str(), code);
    VEKUninitialize(ctx);
    return 1;
  }
  code = VEKBodySkeletonDetectorProcess(body, bgr.data(), w, h, VEKIMGFMT_BGR, 0);
  int rect[4] = {0, 0, 0, 0};
  unsigned count = 0;
  _VEKPointF* points = nullptr;
  if (code == VEK_OK) code = VEKBodySkeletonDetectorGetRect(body, rect);
  if (code == VEK_OK) code = VEKBodySkeletonDetectorGetSkeletonPoints(body, &count, &points);

  std::vector<unsigned char> canvas(bgr.size());
  vek::CvtColor(bgr.data(), VEKIMGFMT_BGR, canvas.data(), VEKIMGFMT_RGB, w, h);
  std::printf("   code %d, body top %d left %d width %d height %d, %u key points\n", code, rect[0], rect[1], rect[2],
              rect[3], count);
  vek::DrawRectBorder(canvas.data(), w, h, _VEKRect{rect[0], rect[1], rect[2], rect[3]}, 4, 0x00ff00);
  const std::vector<std::string>& names = vek::test::BodyKeyPointNames();
  for (unsigned i = 0; i < count; ++i) {
    std::printf("     %-10s (%7.1f, %7.1f)\n", i < names.size() ? names[i].c_str() : "?", points[i].x, points[i].y);
    const int x = static_cast<int>(points[i].x), y = static_cast<int>(points[i].y);
    // A white ring with a black centre on each point.
    vek::DrawRectBorder(canvas.data(), w, h, _VEKRect{y - 7, x - 7, 15, 15}, 3, 0xffffff);
    vek::DrawRectBorder(canvas.data(), w, h, _VEKRect{y - 2, x - 2, 5, 5}, 3, 0x000000);
  }
  VEKBodySkeletonDetectorFreePoints(count > 0 ? points : nullptr);
  if (!options.quick && code == VEK_OK) {
    const double ms =
        vekcli::TimeIt([&] { VEKBodySkeletonDetectorProcess(body, bgr.data(), w, h, VEKIMGFMT_BGR, 0); }, 500);
    std::printf("   %.2f ms a frame\n", ms);
  }
  VEKBodySkeletonDetectorDestroy(body);
  VEKUninitialize(ctx);
  const std::string out = options.out_dir + "/body.jpg";
  if (VEKMediaEncoder(canvas.data(), w, h, VEKIMGFMT_RGB, out.c_str()) != VEK_OK) return 1;
  std::printf("   wrote %s\n", out.c_str());
  return code == VEK_OK && count > 0 ? 0 : 1;
}
