// Video scene classification of a clip with both strategies: by default a generated clip (a field
// that turns from green to a wide blue sky as the view pans, with a red ball crossing it) run
// through generated networks whose scores follow the mean colour (labels red, green, blue): the
// long-video strategy (frame and recurrent networks) and the short-video one (averaged frame
// scores). With --input VIDEO a real video, with --model DIR a real model directory (run with both
// strategies; the one its configuration does not name answers 2).
// Writes scene.txt with the label and score of each strategy, and prints them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/scenemodels.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekdetection_api.h"
#include "vek/vekmediadecoder.h"
#include "vekcore/vekcore_context.h"

namespace {

constexpr int kW = 320, kH = 180;

using Frame = std::vector<unsigned char>;

std::vector<Frame> GeneratedClip(int frames) {
  std::vector<Frame> clip;
  for (int i = 0; i < frames; ++i) {
    Frame rgb(static_cast<size_t>(kW) * kH * 3);
    const double t = static_cast<double>(i) / std::max(1, frames - 1);
    const int horizon = static_cast<int>(kH * (0.2 + 0.6 * t));  // the sky grows as the view pans up
    const double bx = kW * t, by = kH * 0.5;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        unsigned char* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
        const int n = static_cast<int>(12 * std::sin(x * 0.2 + i * 0.1) * std::cos(y * 0.15));
        if (y < horizon) {
          p[0] = static_cast<unsigned char>(60 + n);
          p[1] = static_cast<unsigned char>(120 + n);
          p[2] = static_cast<unsigned char>(220 + n / 2);
        } else {
          p[0] = static_cast<unsigned char>(50 + n);
          p[1] = static_cast<unsigned char>(170 + n);
          p[2] = static_cast<unsigned char>(60 + n);
        }
        if ((x - bx) * (x - bx) + (y - by) * (y - by) < 18 * 18) {
          p[0] = 230;
          p[1] = 30;
          p[2] = 30;
        }
      }
    }
    clip.push_back(std::move(rgb));
  }
  return clip;
}

// The frames of a video, RGB at most 640 pixels wide.
bool DecodeClip(const std::string& path, int max_frames, std::vector<Frame>* clip, int* w, int* h) {
  std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
  if (vek::VEKMediaDecoderCreate(path, false, decoder) != VEK_OK) return false;
  int fw = 0, fh = 0, frames = 0, rotation = 0;
  float duration = 0;
  decoder->GetFrameInfo(&fw, &fh, &frames, &rotation, &duration);
  if (fw < 2 || fh < 2) return false;
  if (fw > 640) {
    fh = static_cast<int>(static_cast<long long>(fh) * 640 / fw);
    fw = 640;
  }
  fw &= ~1;
  fh = std::max(2, fh & ~1);
  decoder->EnableLoopMode(false);
  const int count = std::min(frames > 0 ? frames : 1, max_frames);
  for (int i = 0; i < count; ++i) {
    vek::VEKMediaFrame frame;
    if (decoder->GetNextFrame(fw, fh, VEKIMGFMT_RGB, frame) != VEK_OK || frame == nullptr) break;
    clip->emplace_back(frame->begin(), frame->begin() + static_cast<size_t>(fw) * fh * 3);
    bool finished = false;
    if (decoder->IsDecodeFinished(&finished) == VEK_OK && finished) break;
  }
  *w = fw;
  *h = fh;
  return !clip->empty();
}

// Runs the clip through one classifier; answers the line for scene.txt.
std::string Classify(VEKHANDLE ctx, const std::string& model, int strategy, const std::vector<Frame>& clip, int w,
                     int h, bool* ok) {
  const char* name = strategy == 0 ? "long" : "short";
  VEKHANDLE classifier = nullptr;
  VEKErrorCode_ code = VEKSceneClassifyCreate(ctx, model.c_str(), strategy, 0, &classifier);
  if (code != VEK_OK) {
    *ok = false;
    return std::string(name) + ": VEKSceneClassifyCreate answered " + std::to_string(code);
  }
  VEKSceneClassifyReset(classifier, static_cast<int>(clip.size()));
  for (size_t i = 0; i < clip.size() && code == VEK_OK; ++i) {
    Frame frame = clip[i];
    code = VEKSceneClassifyProcess(classifier, frame.data(), w, h, VEKIMGFMT_RGB, i + 1 == clip.size() ? 1 : 0);
  }
  char label[64] = {};
  float score = 0;
  if (code == VEK_OK) code = VEKSceneClassifyGetFinalResultLabel(classifier, label, sizeof(label) - 1, &score);
  VEKSceneClassifyDestroy(classifier);
  if (code != VEK_OK) {
    *ok = false;
    return std::string(name) + ": answered " + std::to_string(code);
  }
  char line[160];
  std::snprintf(line, sizeof(line), "%s: %s %.4f", name, label, static_cast<double>(score));
  return line;
}

}  // namespace

VEKCLI_DEMO(scene, "video scene classification of a clip with the long- and short-video strategies") {
  const int max_frames = options.quick ? 300 : 3000;
  std::vector<Frame> clip;
  int w = kW, h = kH;
  std::string what = "a generated clip";
  if (!options.input.empty()) {
    if (DecodeClip(options.input, max_frames, &clip, &w, &h)) {
      what = options.input;
    } else {
      std::printf("   %s does not decode; using the generated clip\n", options.input.c_str());
      clip.clear();
      w = kW;
      h = kH;
    }
  }
  if (clip.empty()) clip = GeneratedClip(options.quick ? 90 : 240);
  std::printf("scene: %s, %zu frames of %dx%d\n", what.c_str(), clip.size(), w, h);

  std::string models[2];
  for (int strategy : {0, 1}) {
    if (!options.model_dir.empty()) {
      models[strategy] = options.model_dir;
      continue;
    }
    vek::test::SceneModelOptions o;
    o.strategy = strategy;
    models[strategy] = options.out_dir + (strategy == 0 ? "/scene_model_long" : "/scene_model_short");
    if (!vek::test::WriteSceneModelDir(models[strategy], o)) {
      std::printf("   cannot write %s\n", models[strategy].c_str());
      return 1;
    }
  }
  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  std::string text;
  bool ok = true;
  for (int strategy : {0, 1}) {
    const std::string line = Classify(ctx, models[strategy], strategy, clip, w, h, &ok);
    std::printf("   %s\n", line.c_str());
    text += line + "\n";
  }
  VEKUninitialize(ctx);
  const std::string path = options.out_dir + "/scene.txt";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    if (f != nullptr) std::fclose(f);
    std::printf("   could not write %s\n", path.c_str());
    return 1;
  }
  std::fclose(f);
  std::printf("   wrote %s\n", path.c_str());
  // With a given model directory one strategy is expected to be refused.
  return ok || !options.model_dir.empty() ? 0 : 1;
}
