// Gesture recognition over a sequence of frames: a model directory is written with "mode.config"
// (hand segmentation), a segmenter of version 2 whose network marks strongly coloured pixels, and
// a classifier that names the colour leading in the hand's crop ("finger1" red, "point" green,
// "palm" blue; grey adds nothing), averaged over three frames. The generated frames show a hand
// moving along a grey wall, red, then green, then blue; with --input the frames of a video or a
// picture are used. Label, score and rectangle of every frame go to gesture.txt, the last frame
// with its rectangle to gesture.ppm.
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/handfixtures.h"
#include "support/tinynet.h"
#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_graph.h"
#include "tools/vekcli/vekcli_media.h"
#include "vek/vekfunc.h"
#include "vek/vekgesturerecognizor.h"
#include "vekcore/vekcore.h"

namespace {

constexpr unsigned char kWall[3] = {112, 112, 112};

bool WriteText(const std::string& path, const std::string& text) {
  return vekcli::WriteFile(path, text.data(), text.size());
}

// The segmenter's network (planes R, G, B scaled to 0..1): |R - G| + |G - B| + |B - R| through 1 x 1
// layers, a sigmoid that passes 0.5 at 0.3, and 4 x 4 average pooling: 40 x 40 maps of a 160 x 160
// input. Grey scores about 0, a strong colour about 1.
bool WriteSegmenter(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  using vek::test::TinyNet;
  TinyNet net = TinyNet::Conv1x1("data", {1, 3, 160, 160}, "differences", {1, -1, 0, 0, 1, -1, -1, 0, 1}, {0, 0, 0});
  net.Layer("AbsVal", "distance", {"differences"});
  Json::Value one(Json::objectValue);
  one["num_output"] = 1;
  one["kernel"] = 1;
  net.Layer("Convolution", "colour_logit", {"distance"}, one, {{{1, 3, 1, 1}, {20, 20, 20}}, {{1}, {-6}}});
  net.Layer("Sigmoid", "colour_score", {"colour_logit"});
  Json::Value pooling(Json::objectValue);
  pooling["pool"] = "ave";
  pooling["kernel"] = 4;
  pooling["stride"] = 4;
  net.Layer("Pooling", "hand_prob", {"colour_score"}, pooling);
  net.Output("hand_prob");
  // blob, input size, means, scale, minimum side in map cells, minimum fill
  return net.Write(dir + "/handsegment_fcn") && WriteText(dir + "/fcn.config", "hand_prob 160 160 0 0 0 0.00392157 4 0.3\n") &&
         WriteText(dir + "/v2.md", "");
}

// The classifier (planes B, G, R scaled to 0..1, averaged over the crop): 12 x (2 C - the other two)
// - 1 for each colour C.
bool WriteClassifier(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  vek::test::GestureClassifyModel model;
  model.input_w = 64;
  model.input_h = 64;
  model.weights = {-12, -12, 24, -12, 24, -12, 24, -12, -12};  // per class: B, G, R
  model.bias = {-1, -1, -1};
  model.config = "gesture_raw 64 64\n0 0 0 0.00392157\nfinger1 point palm\n";
  return model.Write(dir);
}

bool WriteModelDir(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  return WriteText(dir + "/mode.config", "0\n") && WriteSegmenter(dir + "/handsegment_model") &&
         WriteClassifier(dir + "/gestureclassify_model");
}

// Frame k of n: the hand (palm and a pointing finger) moves right; its colour is red for the first
// third of the frames, green for the second and blue for the last.
std::vector<unsigned char> HandFrame(int k, int n, int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) std::copy_n(kWall, 3, &rgb[i]);
  const float t = n > 1 ? static_cast<float>(k) / (n - 1) : 0.f;
  static const unsigned char kColours[3][3] = {{210, 40, 40}, {40, 190, 60}, {40, 60, 210}};
  const unsigned char* colour = kColours[std::min(3 * k / std::max(n, 1), 2)];
  const int unit = h / 24;
  const int left = w / 6 + static_cast<int>(t * w / 2), top = h / 3;
  auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) std::copy_n(colour, 3, &rgb[(static_cast<size_t>(y) * w + x) * 3]);
    }
  };
  fill(left, top + 4 * unit, left + 8 * unit, top + 12 * unit);               // palm
  fill(left + 3 * unit, top - 2 * unit, left + 5 * unit, top + 4 * unit);     // finger
  return rgb;
}

}  // namespace

VEKCLI_DEMO(gesture, "gesture recognition: a hand found by segmentation, its crop classified, frame by frame") {
  std::string model_dir = options.model_dir;
  if (model_dir.empty()) {
    model_dir = options.out_dir + "/gesture_model";
    if (!WriteModelDir(model_dir)) {
      std::printf("   cannot write the model directory %s\n", model_dir.c_str());
      return 1;
    }
  }

  // The frames: a video or picture given with --input (RGB), else the generated hand (NV12).
  int w = 640, h = 360;
  std::unique_ptr<vek::VEKMediaDecoderInterface> decoder;
  if (!options.input.empty()) {
    decoder = vekcli::OpenInputFrames(options.input, w, h);
    if (decoder == nullptr) return 1;
  }
  const int count = options.quick ? 12 : 30;

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  VEKHANDLE handle = nullptr;
  VEKErrorCode_ ret = VEKGestureRecognizorCreate(ctx, model_dir.c_str(), 1, VEK_RUNNING_MODE_CPU, &handle);
  if (ret != VEK_OK) {
    std::printf("   VEKGestureRecognizorCreate failed (%d)\n", ret);
    VEKUninitialize(ctx);
    return 1;
  }
  const std::string report_path = options.out_dir + "/gesture.txt";
  FILE* report = std::fopen(report_path.c_str(), "w");
  if (report == nullptr) {
    std::printf("   cannot write %s\n", report_path.c_str());
    VEKGestureRecognizorDestroy(handle);
    VEKUninitialize(ctx);
    return 1;
  }
  std::fprintf(report, "# frame label score top left width height\n");
  std::vector<unsigned char> rgb, nv12(static_cast<size_t>(w) * h * 3 / 2);
  int rect[4] = {0, 0, 0, 0};
  int shown = 0, failures = 0;
  for (int k = 0; k < count; ++k) {
    if (decoder != nullptr) {
      vek::VEKMediaFrame out;
      if (decoder->GetNextFrame(w, h, VEKIMGFMT_RGB, out) != VEK_OK || out == nullptr) break;
      rgb.assign(out->begin(), out->begin() + static_cast<size_t>(w) * h * 3);
      ret = VEKGestureRecognizorProcess(handle, rgb.data(), w, h, VEKIMGFMT_RGB, 0);
    } else {
      rgb = HandFrame(k, count, w, h);
      vek::CvtColor(rgb.data(), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, w, h);
      ret = VEKGestureRecognizorProcess(handle, nv12.data(), w, h, VEKIMGFMT_NV12, 0);
    }
    char label[VEK_GESTURE_LABEL_BUFFER_SIZE] = "";
    float score = 0.f;
    VEKGestureRecognizorGetGestureLabelInfo(handle, label, &score);
    VEKGestureRecognizorGetRect(handle, rect);
    if (ret != VEK_OK) ++failures;
    std::fprintf(report, "%d %s %.3f %d %d %d %d%s\n", k, label[0] != '\0' ? label : "-", score, rect[0], rect[1],
                 rect[2], rect[3], ret != VEK_OK ? (" failed " + std::to_string(ret)).c_str() : "");
    std::printf("   frame %2d: %-8s %.3f  rect [%d %d %d %d]\n", k, label[0] != '\0' ? label : "-", score, rect[0],
                rect[1], rect[2], rect[3]);
    ++shown;
  }
  std::fclose(report);
  VEKGestureRecognizorDestroy(handle);
  VEKUninitialize(ctx);
  if (shown == 0) {
    std::printf("   no frame was read\n");
    return 1;
  }

  // The last frame with its hand rectangle in yellow.
  const _VEKRect box = {rect[0], rect[1], rect[2], rect[3]};
  if (box.width > 0 && box.height > 0) vek::DrawRectBorder(rgb.data(), w, h, box, 3, 0x00ffff);
  const std::string picture = options.out_dir + "/gesture.ppm";
  if (!vekcli::WritePPM(picture, rgb.data(), w, h)) {
    std::printf("   cannot write %s\n", picture.c_str());
    return 1;
  }
  std::printf("   wrote %s (%d frames) and %s (%dx%d)\n", report_path.c_str(), shown, picture.c_str(), w, h);
  return failures == 0 ? 0 : 1;
}
