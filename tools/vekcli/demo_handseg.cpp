// Hand segmentation, both versions, on a frame with a hand in it: a small skin-colour network and
// its "fcn.config" are written into a model directory per version (the second with "v2.md"), the
// segmenters are made through the flat API, and each picture shows the rectangle, the key points
// and the mask.
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_graph.h"
#include "vek/vekfunc.h"
#include "vek/vekhandsegment.h"
#include "vek/vekhandsegment_api.h"
#include "vekcore/vekcore.h"

namespace {

constexpr unsigned char kSkin[3] = {220, 170, 140};

bool WriteText(const std::string& path, const std::string& text) {
  return vekcli::WriteFile(path, text.data(), text.size());
}

// Skin colours: a bump over r - g around 0.2 and one over g - b around 0.12, each made of three ReLU
// ramps (1 x 1 convolutions), both needed for a high score; a sigmoid and 4 x 4 average pooling
// give the 40 x 40 map of a 160 x 160 input. rgb_planes: the order the version feeds the planes.
bool WriteSkinNetwork(const std::string& base, bool rgb_planes) {
  vekcli::Graph net;
  Json::Value input(Json::objectValue);
  input["name"] = "data";
  for (int d : {1, 3, 160, 160}) input["shape"].append(d);
  net.structure["inputs"].append(input);
  const int r = rgb_planes ? 0 : 2, b = rgb_planes ? 2 : 0, g = 1;
  std::vector<float> w1(6 * 3, 0.f), b1(6);
  const float rg_at[3] = {0.1f, 0.2f, 0.3f}, gb_at[3] = {0.02f, 0.12f, 0.22f};
  for (int i = 0; i < 3; ++i) {
    w1[i * 3 + r] = 1, w1[i * 3 + g] = -1;            // r - g
    w1[(3 + i) * 3 + g] = 1, w1[(3 + i) * 3 + b] = -1;  // g - b
    b1[i] = -rg_at[i];
    b1[3 + i] = -gb_at[i];
  }
  net.Conv("ramps", "data", 3, 6, 1, w1, b1);
  net.Plain("ReLU", "ramps_relu", "ramps");
  // Each bump: ramp 0 - 2 ramp 1 + ramp 2, at most 0.1; the score needs both.
  net.Conv("skin_logit", "ramps_relu", 6, 1, 1, {60, -120, 60, 60, -120, 60}, {-9.f});
  net.Plain("Sigmoid", "skin_score", "skin_logit");
  Json::Value pooling(Json::objectValue);
  pooling["pool"] = "ave";
  pooling["kernel"] = 4;
  pooling["stride"] = 4;
  net.Plain("Pooling", "hand_prob", "skin_score", pooling);
  net.structure["outputs"].append("hand_prob");
  return vekcli::WriteGraph(net, base);
}

bool WriteModelDir(const std::string& dir, int version) {
  ::mkdir(dir.c_str(), 0755);
  const char* config = version == 2 ? "hand_prob 160 160 0 0 0 0.00392157 4 0.3\n"
                                    : "hand_prob 160 160 0 0 0 0.00392157 0 1 220 170 140 3 3 3 0.5 "
                                      "0.4 0.4 0.4 0.4 0.4 32 0.2\n";
  return WriteSkinNetwork(dir + "/handsegment_fcn", version == 2) && WriteText(dir + "/fcn.config", config) &&
         (version != 2 || WriteText(dir + "/v2.md", ""));
}

// A palm with a pointing finger, larger than anything skin-coloured in the sample scene, far
// enough from its skin-coloured disc that version 2's closing keeps them apart, and three map
// cells from the picture's edges, where the closing's mirrored border would grow it.
void DrawHand(std::vector<unsigned char>& rgb, int w, int h) {
  auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
        unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = kSkin[0], p[1] = kSkin[1], p[2] = kSkin[2];
      }
    }
  };
  const int left = w * 3 / 40, palm = h * 30 / 100;
  fill(left, h * 47 / 100, left + palm, h * 85 / 100);                               // palm
  fill(left + palm * 35 / 100, h * 16 / 100, left + palm * 7 / 10, h * 47 / 100);  // finger
}

void Mark(std::vector<unsigned char>& rgb, int w, int h, const _VEKPointF& p, const unsigned char colour[3]) {
  if (p.x < 0 || p.y < 0) return;
  for (int d = -6; d <= 6; ++d) {
    for (int t = -1; t <= 1; ++t) {
      const int xs[2] = {static_cast<int>(p.x) + d, static_cast<int>(p.x) + t};
      const int ys[2] = {static_cast<int>(p.y) + t, static_cast<int>(p.y) + d};
      for (int k = 0; k < 2; ++k) {
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= w || ys[k] >= h) continue;
        unsigned char* q = &rgb[(static_cast<size_t>(ys[k]) * w + xs[k]) * 3];
        q[0] = colour[0], q[1] = colour[1], q[2] = colour[2];
      }
    }
  }
}

int RunOne(const vekcli::Options& options, VEKHANDLE ctx, const std::string& model_dir, const std::string& name,
           const std::vector<unsigned char>& frame, int w, int h) {
  VEKHANDLE handle = nullptr;
  VEKErrorCode_ ret = VEKHandSegmentCreate(ctx, model_dir.c_str(), VEK_RUNNING_MODE_CPU, &handle);
  if (ret != VEK_OK) {
    std::printf("   %s: VEKHandSegmentCreate answered %d\n", model_dir.c_str(), ret);
    return 1;
  }
  // The handle is the segmenter; its class interface also hands out the mask.
  auto* segmenter = static_cast<vek::VEKHandsegment_interface*>(handle);
  std::vector<unsigned char> input = frame, mask(static_cast<size_t>(w) * h, 0);
  const double ms = vekcli::TimeIt(
      [&] { ret = segmenter->Process(input.data(), w, h, VEKIMGFMT_RGB, 0, mask.data()); }, options.quick ? 20 : 300);
  int rect[4] = {0, 0, 0, 0};
  VEKHandSegmentGetRect(handle, rect);
  std::vector<unsigned char> picture = frame;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) continue;  // 255 (version 1) or 1 (version 2) on the hand: tinted green
    unsigned char* p = &picture[i * 3];
    p[0] = static_cast<unsigned char>(p[0] / 2);
    p[1] = static_cast<unsigned char>(p[1] / 2 + 110);
    p[2] = static_cast<unsigned char>(p[2] / 2);
  }
  const _VEKRect box = {rect[0], rect[1], rect[2], rect[3]};
  vek::DrawRectBorder(picture.data(), w, h, box, 3, 0x00FFFF);  // yellow
  std::printf("   %s (%s): %.2f ms per frame, code %d, rect top %d left %d width %d height %d\n", name.c_str(),
              model_dir.c_str(), ms, ret, rect[0], rect[1], rect[2], rect[3]);
  const unsigned char colours[3][3] = {{255, 0, 0}, {0, 0, 255}, {255, 0, 255}};
  const char* names[3] = {"finger", "barycenter", "qheart"};
  for (int k = 0; k < 3; ++k) {
    _VEKPointF p = {-1, -1};
    VEKHandSegmentGetKeyPointsByName(handle, names[k], &p);
    std::printf("     %-10s (%.0f, %.0f)\n", names[k], p.x, p.y);
    Mark(picture, w, h, p, colours[k]);
  }
  const std::string out = options.out_dir + "/" + name + ".ppm";
  vekcli::WritePPM(out, picture.data(), w, h);
  std::printf("     -> %s (rectangle yellow, finger red, barycenter blue, qheart magenta, mask green)\n",
              out.c_str());
  const VEKErrorCode_ destroyed = VEKHandSegmentDestroy(handle);
  return ret == VEK_OK && destroyed == VEK_OK && rect[2] > 0 ? 0 : 1;
}

}  // namespace

VEKCLI_DEMO(handseg, "hand segmentation, versions 1 and 2: rectangle, key points and mask of a hand") {
  int w = 640, h = 360;
  std::vector<unsigned char> frame;
  if (!options.input.empty() && vekcli::ReadPPM(options.input, frame, w, h)) {
    std::printf("   input %s (%dx%d)\n", options.input.c_str(), w, h);
  } else {
    frame = vekcli::SampleImage(w, h);
    DrawHand(frame, w, h);
  }
  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  int failures = 0;
  if (!options.model_dir.empty()) {
    failures += RunOne(options, ctx, options.model_dir, "handseg", frame, w, h);
  } else {
    for (int version : {1, 2}) {
      const std::string dir = options.out_dir + "/handseg_model_v" + std::to_string(version);
      if (!WriteModelDir(dir, version)) {
        std::printf("   cannot write the model directory %s\n", dir.c_str());
        ++failures;
        continue;
      }
      failures += RunOne(options, ctx, dir, "handseg_v" + std::to_string(version), frame, w, h);
    }
  }
  VEKUninitialize(ctx);
  return failures == 0 ? 0 : 1;
}
