// Drawing in the air with the fingertip tracker. A model directory is written (the recogniser's
// segmenter and classifier, and the tracker's own "fcn_original.config"), unless --model names
// one. The generated frames show a pointing hand that rests (while the recogniser opens the gate),
// then draws a wave with its fingertip, jumps once across the frame (refused, then bridged by a
// curve), draws on, leaves the frame and comes back; with --input the frames of a video are used. Every
// frame's stroke is added to the drawing, which is painted over each frame; the last frame with
// the whole path goes to fingertip.ppm.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/handfixtures.h"
#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_media.h"
#include "vek/vekfingertracker.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore.h"

namespace {

constexpr unsigned char kInk[3] = {255, 230, 0};
constexpr unsigned char kBridge[3] = {255, 60, 200};

struct Segment {
  std::vector<_VEKPointF> points;
  bool bridged;  // a curve over a long jump
};

// The generated path of the hand (offsets from where the drawing stands), frame by frame.
std::vector<vek::test::FingerStep> Path(bool quick) {
  std::vector<vek::test::FingerStep> path(8);  // at rest: the gate opens on frames 4 and 8
  const int strokes = quick ? 14 : 36;
  for (int i = 0; i < strokes; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(strokes - 1);
    const bool after_jump = i >= strokes / 2;
    const int dx = static_cast<int>(-220.f + 200.f * t) + (after_jump ? 180 : 0);
    const int dy = static_cast<int>(-40.f + 36.f * std::sin(t * 6.2832f * (quick ? 1.f : 2.f)));
    path.push_back({dx & ~1, dy & ~1, true});
    if (i == strokes / 2) path.push_back(path.back());  // the jump is refused once, then bridged
  }
  for (int i = 0; i < 6; ++i) path.push_back({0, 0, false});  // the hand leaves: tracking ends
  for (int i = 0; i < 2; ++i) path.push_back({120, 0, true});   // and comes back, waiting again
  return path;
}

void Paint(std::vector<unsigned char>& rgb, int w, int h, const std::vector<Segment>& drawing) {
  for (const Segment& s : drawing) {
    for (size_t i = 1; i < s.points.size(); ++i) {
      vekcli::DrawLine(rgb, w, h, s.points[i - 1].x, s.points[i - 1].y, s.points[i].x, s.points[i].y,
                       s.bridged ? kBridge : kInk, 2);
    }
  }
}

}  // namespace

VEKCLI_DEMO(fingertip, "fingertip tracking: a pointing hand opens the gate, then its fingertip draws a stroke") {
  std::string model_dir = options.model_dir;
  if (model_dir.empty()) {
    model_dir = options.out_dir + "/fingertip_model";
    // 640 x 480 frames on a 320 x 240 segmenter input.
    if (!vek::test::FingerTrackerModel(320, 240).Write(model_dir)) {
      std::printf("   cannot write the model directory %s\n", model_dir.c_str());
      return 1;
    }
  }
  const vek::test::HandDrawing hand = vek::test::ScaledHand(vek::test::HandDrawing(), 2);  // 640 x 480
  const std::vector<vek::test::FingerStep> path = Path(options.quick);
  int w = hand.width, h = hand.height;
  std::unique_ptr<vek::VEKMediaDecoderInterface> decoder;
  if (!options.input.empty()) {
    decoder = vekcli::OpenInputFrames(options.input, w, h);
    if (decoder == nullptr) return 1;
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  VEKHANDLE tracker = nullptr;
  VEKErrorCode_ ret = VEKFingerTrackerCreate(ctx, model_dir.c_str(), VEK_RUNNING_MODE_CPU, &tracker);
  if (ret != VEK_OK) {
    std::printf("   VEKFingerTrackerCreate failed (%d)\n", ret);
    VEKUninitialize(ctx);
    return 1;
  }

  std::vector<Segment> drawing;
  std::vector<unsigned char> rgb, nv12(static_cast<size_t>(w) * h * 3 / 2);
  int shown = 0, failures = 0, points = 0;
  const size_t frames = decoder != nullptr ? (options.quick ? 60 : 600) : path.size();
  for (size_t k = 0; k < frames; ++k) {
    if (decoder != nullptr) {
      vek::VEKMediaFrame out;
      if (decoder->GetNextFrame(w, h, VEKIMGFMT_RGB, out) != VEK_OK || out == nullptr) break;
      rgb.assign(out->begin(), out->begin() + static_cast<size_t>(w) * h * 3);
    } else {
      int fw = 0, fh = 0;
      rgb = vek::test::FingerFrame(hand, path[k], 0, VEKIMGFMT_RGB, &fw, &fh);
    }
    // The tracker reads the camera's NV12.
    vek::CvtColor(rgb.data(), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, w, h);
    ret = VEKFingerTrackerProcess(tracker, nv12.data(), w, h, VEKIMGFMT_NV12, 0);
    unsigned count = 0;
    _VEKPointF* stroke = nullptr;
    if (ret == VEK_OK) ret = VEKFingerTrackerGetTrackingPoints(tracker, &count, &stroke);
    if (ret != VEK_OK) ++failures;
    if (count > 0) {
      drawing.push_back({std::vector<_VEKPointF>(stroke, stroke + count), count > 2});
      points += static_cast<int>(count);
      std::printf("   frame %3zu: %u points from (%.0f, %.0f) to (%.0f, %.0f)%s\n", k, count, stroke[0].x,
                  stroke[0].y, stroke[count - 1].x, stroke[count - 1].y, count > 2 ? ", a bridged jump" : "");
    } else if (ret != VEK_OK) {
      std::printf("   frame %3zu: failed (%d)\n", k, ret);
    }
    VEKFingerTrackerFreePoints(stroke);
    Paint(rgb, w, h, drawing);
    ++shown;
  }
  VEKFingerTrackerDestroy(tracker);
  VEKUninitialize(ctx);
  if (shown == 0) {
    std::printf("   no frame was read\n");
    return 1;
  }
  const std::string picture = options.out_dir + "/fingertip.ppm";
  if (!vekcli::WritePPM(picture, rgb.data(), w, h)) {
    std::printf("   cannot write %s\n", picture.c_str());
    return 1;
  }
  std::printf("   %d frames, %zu strokes of %d points; wrote %s (%dx%d)\n", shown, drawing.size(), points,
              picture.c_str(), w, h);
  // The generated sequence must draw: pairs along the wave and one bridged jump.
  if (decoder == nullptr && (drawing.size() < 4 || points < 20)) {
    std::printf("   the generated hand drew too little\n");
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
