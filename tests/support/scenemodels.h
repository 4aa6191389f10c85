// Model directories of video scene classification and saliency maps, generated in code.
//
// Scene: the frame network ("base") averages the frame into its mean colour u = (u_R, u_G, u_B) in
// 0..1 (the normalisation of the strategy undone). Short videos: its output "Linear_229" holds one
// logit per label, gain * (u_k - (u_j + u_l) / 2) for the three colour labels (further labels 0), so
// the dominant colour wins. Long videos: its output "Reshape_228" is u itself, and the recurrent
// network ("lstm") blends u into its memory (out = blend * u + (1 - blend) * memory; a
// TemporalBlend layer, or an explicit state pair) and answers the same logits of the blended colour
// as "Linear_4", so its answer depends on every run since the last clear.
//
// Saliency: "saliencydetection" answers the logit gain * (u_R - 0.5) of each pixel's red channel
// as "Bilinearupsampling_202", at 320 x 320 or, averaged over 2 x 2 cells, at 160 x 160.
//
//   vek::test::SceneModelOptions scene;                 // long video, labels red green blue
//   ASSERT_TRUE(vek::test::WriteSceneModelDir(dir.path(), scene));
//
// Also compiled into vekcli and the benchmark, which write the same directories.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vek {
namespace test {

struct SceneModelOptions {
  int strategy = 0;          // 0 long video, 1 short video
  std::string model_type;    // the configuration's first word; empty: "long" or "short" by strategy
  int width = 32, height = 32;  // the frame network's input
  std::vector<std::string> labels = {"red", "green", "blue"};
  float gain = 8.0f;
  float blend = 0.5f;        // the newest frame's share in the recurrent memory
  bool state_pair = false;   // the memory as a state pair instead of a TemporalBlend layer
};

// "scenedetection.config", "base" and, for long videos, "lstm" (.json + .bin). False when a file
// cannot be written.
bool WriteSceneModelDir(const std::string& dir, const SceneModelOptions& options = SceneModelOptions());
std::string SceneConfigText(const SceneModelOptions& options);
// The logit of label k for the mean colour u (0..1 per channel).
float SceneLogit(const SceneModelOptions& options, const std::array<float, 3>& u, int k);

struct SaliencyModelOptions {
  int output_side = 320;  // 320 or 160
  float gain = 8.0f;
};

// The 1x1 convolution the saliency network is: weights per RGB input plane and the bias.
struct SaliencyHead {
  std::array<float, 3> weights;
  float bias;
};
SaliencyHead SaliencyHeadWeights(const SaliencyModelOptions& options);

// "saliencydetection" (.json + .bin).
bool WriteSaliencyModelDir(const std::string& dir, const SaliencyModelOptions& options = SaliencyModelOptions());
// The logit the network answers for a red byte r (the network input's normalisation undone).
float SaliencyLogit(const SaliencyModelOptions& options, float red_unit);

}  // namespace test
}  // namespace vek
