// Hand key points in a whole frame through the key-point detector: a model directory is written
// with "mode.json" (the hand detector, key points of version 1), a small hand-detector network
// whose outputs box the hand wherever it is drawn, and a 21-point heat-map network that finds the
// coloured joint markers of the drawn hand. The picture shows the box and the points joined finger
// by finger.
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_graph.h"
#include "vek/vekfunc.h"
#include "vek/vekhandskeletondetector.h"
#include "vekcore/vekcore.h"

namespace {

constexpr int kPoints = 21;
constexpr int kPriors = 1477;
constexpr unsigned char kSkin[3] = {220, 170, 140};
constexpr unsigned char kPanel[3] = {90, 90, 90};
constexpr int kMarker = 20;  // side of a joint marker, pixels

bool WriteText(const std::string& path, const std::string& text) {
  return vekcli::WriteFile(path, text.data(), text.size());
}

// The joint colours: corners and edge midpoints of the colour cube (0, 128, 255 per channel), none
// of them black (the letterbox), white, grey or near the skin.
std::vector<std::array<unsigned char, 3>> JointColours() {
  std::vector<std::array<unsigned char, 3>> colours;
  const unsigned char levels[3] = {0, 128, 255};
  for (unsigned char r : levels) {
    for (unsigned char g : levels) {
      for (unsigned char b : levels) {
        const bool grey = r == g && g == b;
        const bool skin_like = r == 255 && g == 128 && b == 128;
        if (!grey && !skin_like && colours.size() < kPoints) colours.push_back({r, g, b});
      }
    }
  }
  return colours;
}

// Per joint, a heat map of how near a pixel's colour is to the joint's: |B - b| + |G - g| + |R - r|
// through 1 x 1 layers (planes in BGR order), a sigmoid that passes 0.5 at a distance of 40, and
// 4 x 4 average pooling: a 128 x 128 input gives 32 x 32 maps.
bool WriteSkeletonNetwork(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  const auto colours = JointColours();
  vekcli::Graph net;
  Json::Value input(Json::objectValue);
  input["name"] = "data";
  for (int d : {1, 3, 128, 128}) input["shape"].append(d);
  net.structure["inputs"].append(input);
  std::vector<float> w1(kPoints * 3 * 3, 0.f), b1(kPoints * 3), w2(kPoints * kPoints * 3, 0.f), b2(kPoints, 10.f);
  for (int k = 0; k < kPoints; ++k) {
    for (int plane = 0; plane < 3; ++plane) {
      const int channel = k * 3 + plane;
      w1[channel * 3 + plane] = 1.f;
      b1[channel] = -static_cast<float>(colours[k][2 - plane]);  // plane 0 is blue
      w2[k * kPoints * 3 + channel] = -10.f / 40.f;
    }
  }
  net.Conv("difference", "data", 3, kPoints * 3, 1, w1, b1);
  net.Plain("AbsVal", "distance", "difference");
  net.Conv("nearness", "distance", kPoints * 3, kPoints, 1, w2, b2);
  net.Plain("Sigmoid", "score", "nearness");
  Json::Value pooling(Json::objectValue);
  pooling["pool"] = "ave";
  pooling["kernel"] = 4;
  pooling["stride"] = 4;
  net.Plain("Pooling", "heatmap", "score", pooling);
  net.structure["outputs"].append("heatmap");
  return vekcli::WriteGraph(net, dir + "/handskeleton_cnn") &&
         WriteText(dir + "/skeleton.config", "heatmap 128 128 21\n");
}

// The hand detector's network: an inner product of the pooled input with zero weights, so its
// outputs are its biases: one prior (layer 2, row 2, column 2, side 96) with the offsets that turn
// it into `box` (top, left, side) of a w x h frame, scored 0.95; every other prior scores 0.
bool WriteDetectorNetwork(const std::string& dir, int w, int h, const _VEKRect& box) {
  ::mkdir(dir.c_str(), 0755);
  // The canvas mapping of the detector: the longer side to 160, centred.
  const float s = 160.f / static_cast<float>(std::max(w, h));
  const float pad_x = w >= h ? 0.f : std::floor((160.f - std::floor(w * s)) / 2);
  const float pad_y = w >= h ? std::floor((160.f - std::floor(h * s)) / 2) : 0.f;
  const float x1 = (box.left * s + pad_x) / 160.f, y1 = (box.top * s + pad_y) / 160.f, side = box.width * s / 160.f;
  const int index = 20 * 20 * 3 + 10 * 10 * 2 + (2 * 5 + 2) * 2 + 1;
  const float centre = 2.5f * 32.f / 160.f, prior = 96.f / 160.f;
  std::vector<float> loc(4 * kPriors, 0.f), conf(2 * kPriors, 0.f);
  loc[index * 4 + 0] = (x1 + side / 2 - centre) / (0.1f * prior);
  loc[index * 4 + 1] = (y1 + side / 2 - centre) / (0.1f * prior);
  loc[index * 4 + 2] = std::log(side / prior) / 0.2f;
  loc[index * 4 + 3] = loc[index * 4 + 2];
  conf[index * 2] = 0.05f;
  conf[index * 2 + 1] = 0.95f;

  vekcli::Graph net;
  net.Input("Input_0_0");
  net.Layer("Pooling", "pooled", {"Input_0_0"}, vekcli::Params({{"pool", "ave"}, {"global", true}}));
  for (const auto& out : {std::make_pair(std::string("Concat_0_0"), &loc), std::make_pair(std::string("Permute_9_0"), &conf)}) {
    const int n = static_cast<int>(out.second->size());
    net.Layer("InnerProduct", out.first, {"pooled"}, vekcli::Params({{"num_output", n}}),
              {{{n, 3}, std::vector<float>(static_cast<size_t>(n) * 3, 0.f)}, {{n}, *out.second}});
    net.structure["outputs"].append(out.first);
  }
  return vekcli::WriteGraph(net, dir + "/handdetect") && WriteText(dir + "/ssd.config", "0.6\n");
}

bool WriteModelDir(const std::string& dir, int w, int h, const _VEKRect& box) {
  ::mkdir(dir.c_str(), 0755);
  return WriteText(dir + "/mode.json", "{\"version\": \"vekcli demo\", \"hand_detect\": 2, \"hand_skeleton\": 1}\n") &&
         WriteDetectorNetwork(dir + "/handdetect", w, h, box) && WriteSkeletonNetwork(dir + "/handskeleton_model");
}

void Fill(std::vector<unsigned char>& rgb, int w, int h, int x0, int y0, int x1, int y1, const unsigned char c[3]) {
  for (int y = std::max(y0, 0); y < std::min(y1, h); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  }
}

// A hand on a grey panel inside box: a palm and five fingers, with the 21 joints marked in their
// colours (0 the wrist, then four joints per finger from its base to its tip).
void DrawHand(std::vector<unsigned char>& rgb, int w, int h, const _VEKRect& box) {
  Fill(rgb, w, h, box.left, box.top, box.left + box.width, box.top + box.height, kPanel);
  const int u = box.width / 20;  // one unit of the drawing
  const int palm_left = box.left + 5 * u, palm_top = box.top + 10 * u, palm_w = 10 * u, palm_h = 7 * u;
  Fill(rgb, w, h, palm_left, palm_top, palm_left + palm_w, palm_top + palm_h, kSkin);
  const auto colours = JointColours();
  auto mark = [&](int k, int x, int y) {
    Fill(rgb, w, h, x - kMarker / 2, y - kMarker / 2, x + kMarker / 2, y + kMarker / 2, colours[k].data());
  };
  mark(0, palm_left + palm_w / 2, palm_top + palm_h - u);
  // Thumb out to the left and up; four fingers standing on the palm.
  for (int f = 0; f < 5; ++f) {
    const int base_x = f == 0 ? palm_left - u : palm_left + u + (f - 1) * 8 * u / 3;
    const int base_y = f == 0 ? palm_top + 4 * u : palm_top;
    const int length = f == 0 ? 6 * u : (f == 2 ? 9 * u : 8 * u);
    const int dx = f == 0 ? -u : 0;
    for (int t = 0; t <= 24; ++t) {  // the finger: a thick skin line from its base to its tip
      const int x = base_x + dx * 3 * t / 24, y = base_y - length * t / 24;
      Fill(rgb, w, h, x - u, y - u, x + u, y + u, kSkin);
    }
    for (int k = 0; k < 4; ++k) mark(1 + 4 * f + k, base_x + dx * k, base_y - k * length / 3);
  }
}

void Line(std::vector<unsigned char>& rgb, int w, int h, vek::VEKPointF_ a, vek::VEKPointF_ b, const unsigned char c[3]) {
  if (a.x < 0 || a.y < 0 || b.x < 0 || b.y < 0) return;
  vekcli::DrawLine(rgb, w, h, a.x, a.y, b.x, b.y, c, 1);
}

}  // namespace

VEKCLI_DEMO(handpose, "hand key points: the hand detector's box and 21 joints of a drawn hand, finger by finger") {
  int w = 640, h = 360;
  std::vector<unsigned char> frame;
  const bool given = !options.input.empty() && vekcli::ReadPPM(options.input, frame, w, h);
  // The drawn hand stands left of the scene's disc; a given picture is boxed in its middle.
  const int side = std::min(w, h) * 3 / 4;
  const _VEKRect box = given ? _VEKRect{(h - side) / 2, (w - side) / 2, side, side}
                             : _VEKRect{h / 10, w / 20, side, side};
  if (given) {
    std::printf("   input %s (%dx%d)\n", options.input.c_str(), w, h);
  } else {
    frame = vekcli::SampleImage(w, h);
    DrawHand(frame, w, h, box);
  }
  std::string model_dir = options.model_dir;
  if (model_dir.empty()) {
    model_dir = options.out_dir + "/handpose_model";
    if (!WriteModelDir(model_dir, w, h, box)) {
      std::printf("   cannot write the model directory %s\n", model_dir.c_str());
      return 1;
    }
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  VEKHANDLE handle = nullptr;
  VEKErrorCode_ ret = VEKHandSkeletonDetectorCreate(ctx, model_dir.c_str(), VEK_RUNNING_MODE_CPU, &handle);
  if (ret != VEK_OK) {
    std::printf("   %s: VEKHandSkeletonDetectorCreate answered %d\n", model_dir.c_str(), ret);
    VEKUninitialize(ctx);
    return 1;
  }
  std::vector<unsigned char> input = frame;
  const double ms = vekcli::TimeIt(
      [&] { ret = VEKHandSkeletonDetectorProcess(handle, input.data(), w, h, VEKIMGFMT_RGB, 0); },
      options.quick ? 20 : 300);
  int rect[4] = {0, 0, 0, 0};
  VEKHandSkeletonDetectorGetRect(handle, rect);
  unsigned count = 0;
  _VEKPointF* points = nullptr;
  VEKHandSkeletonDetectorGetSkeletonPoints(handle, &count, &points);
  // The handle is the detector; its class interface hands out the fingers.
  const auto fingers = static_cast<vek::VEKHandSkeletonDetector*>(handle)->GetSkeletonPointsArray();
  std::printf("   %s: %.2f ms per frame, code %d, hand top %d left %d width %d height %d, %u points\n",
              model_dir.c_str(), ms, ret, rect[0], rect[1], rect[2], rect[3], count);

  std::vector<unsigned char> picture = frame;
  vek::DrawRectBorder(picture.data(), w, h, _VEKRect{rect[0], rect[1], rect[2], rect[3]}, 3, 0x00FFFF);  // yellow
  const unsigned char finger_colours[5][3] = {{255, 60, 60}, {255, 200, 0}, {60, 220, 60}, {40, 160, 255}, {200, 80, 255}};
  for (size_t f = 0; f < fingers.size(); ++f) {
    // [wrist, tip, ..., base]: the wrist to the base, then up the finger to its tip.
    const auto& finger = fingers[f];
    Line(picture, w, h, finger.front(), finger.back(), finger_colours[f]);
    for (size_t k = finger.size() - 1; k > 1; --k) Line(picture, w, h, finger[k], finger[k - 1], finger_colours[f]);
    std::printf("     finger %zu:", f);
    for (const vek::VEKPointF_& p : finger) std::printf(" (%.0f, %.0f)", p.x, p.y);
    std::printf("\n");
  }
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char white[3] = {255, 255, 255};
    if (points[i].x < 0) continue;
    const int x = static_cast<int>(points[i].x), y = static_cast<int>(points[i].y);
    Fill(picture, w, h, x - 2, y - 2, x + 3, y + 3, white);
  }
  VEKHandSkeletonDetectorFreePoints(points);
  const std::string out = options.out_dir + "/handpose.ppm";
  vekcli::WritePPM(out, picture.data(), w, h);
  std::printf("     -> %s (box yellow, joints white, fingers in colour)\n", out.c_str());
  const VEKErrorCode_ destroyed = VEKHandSkeletonDetectorDestroy(handle);
  VEKUninitialize(ctx);
  return ret == VEK_OK && destroyed == VEK_OK && rect[2] > 0 && (given || fingers.size() == 5) ? 0 : 1;
}
