// Person-segmentation model directories and scenes, generated in code.
//
// The networks undo the segmenter's normalisation with one 1x1 convolution and clip to 0..1, so on
// a frame with channels R, G, B in 0..1:
//   mask output, plane 1: clamp(gain * (R - G), 0, 1)   (red means person), plane 0 its complement;
//   face output, plane 1: clamp(gain * (B - G), 0, 1)   (a magenta head is the face).
// The three-input ("ch7") variant reads the previous frame, the previous mask and the current
// frame, and its plane 1 is clamp(gain * (R - G)_now + kCh7MaskWeight * mask_before
// + kCh7PreviousWeight * gain * (R - G)_before, 0, 1), so each input shows on its own. The networks
// take their size from the engine record, so one file pair serves the portrait ("hv") engine too.
//
// The scene: a red figure with a magenta head moving over a grey texture (R = G = B), and a small
// red blob far from it.
//
//   vek::test::HumanSegModelOptions model;          // 256 x 144, face output
//   ASSERT_TRUE(vek::test::WriteHumanSegModelDir(dir.path(), model));
//   auto nv12 = vek::test::HumanSegSceneFrame(1280, 720, 0, 0, VEKIMGFMT_NV12);
//
// Also compiled into vekcli and the segmenter benchmark, which write the same directories.
#pragma once

#include <json/json.h>

#include <array>
#include <string>
#include <vector>

#include "support/tinynet.h"
#include "vek/vekimgdef.h"

namespace vek {
namespace test {

constexpr float kCh7MaskWeight = 0.5f;
constexpr float kCh7PreviousWeight = -0.5f;

struct HumanSegModelOptions {
  int width = 256, height = 144;  // network input ("width", "height")
  float gain = 4.f;
  bool use_face = true;
  bool ch7 = false;
  bool hv = false;                        // also "hv_model" (base name + "_hv")
  std::string name = "humanseg";          // "name": the model's base name
  std::string mask_blob = "seg_mask", face_blob = "seg_face";
  Json::Value extra{Json::objectValue};  // further configuration keys, written over the defaults
};

// The normalisation the segmenter applies per plane: (v - mean) * scale, v in 0..1.
constexpr std::array<float, 3> kSegMean = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kSegScale = {1.f / 0.229f, 1.f / 0.224f, 1.f / 0.225f};

// The weights (per normalised input plane) and bias of the convolution whose output before the
// clip is gain * (channel a - channel b) of the frame (channels 0 R, 1 G, 2 B).
struct PlaneWeights {
  std::array<float, 3> w;
  float bias;
};
PlaneWeights DifferenceWeights(float gain, int a, int b);

// The network of these options (input "Input_0_0", or the three ch7 inputs).
TinyNet HumanSegNet(const HumanSegModelOptions& options);
// The configuration object the directory's "config.json" holds.
Json::Value HumanSegConfig(const HumanSegModelOptions& options);
// Writes "config.json" (or file_name), the model (and the hv model). False when a file cannot be
// written.
bool WriteHumanSegModelDir(const std::string& dir, const HumanSegModelOptions& options = HumanSegModelOptions(),
                           const std::string& file_name = "config.json");

// ---- scenes ----
struct HumanSegScene {
  // In the upright picture, relative to its height (x relative to its width for the centres).
  double figure_x = 0.35, figure_step = 0.012;  // centre of the figure, and its move per frame
  double head_radius = 0.075, head_y = 0.3;
  double body_half_width = 0.14, body_top = 0.37;  // the neck overlaps the head
  double blob_x = 0.86, blob_y = 0.2, blob_radius = 0.03;
  std::array<unsigned char, 3> body = {200, 30, 30}, head = {200, 30, 200};
};
// Packed RGB of the upright scene, w x h, for frame index.
std::vector<unsigned char> HumanSegSceneRgb(int w, int h, int index, const HumanSegScene& scene = HumanSegScene());
// The caller's frame: the upright scene (of h x w for a quarter turn) turned clockwise by rotation,
// as NV12 or NV21 (full-range BT.601, chroma of the 2 x 2 block mean); w and h even.
std::vector<unsigned char> HumanSegSceneFrame(int w, int h, int index, int rotation, _VEKImgFmt fmt,
                                              const HumanSegScene& scene = HumanSegScene());
// Packed RGB as NV12 / NV21 the same way.
std::vector<unsigned char> RgbToSemiPlanar(const std::vector<unsigned char>& rgb, int w, int h, _VEKImgFmt fmt);
// Turns a packed image of c bytes a pixel clockwise by rotation (0, 90, 180, 270); w, h become
// its size afterwards.
std::vector<unsigned char> TurnClockwise(const std::vector<unsigned char>& img, int& w, int& h, int c, int rotation);

}  // namespace test
}  // namespace vek
