// Fixtures of the gaze tests: a gaze-shaped network (constant flow and mixing weights), its model
// directory, generated NV12 frames and the measurements of a face looking ahead.
#pragma once

#include <json/json.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekgazecorrection.h"

namespace vek {

// Reaches the private steps of the gaze correction.
struct GazeCorrectionPeer {
  static float CorrectionRate(VEKGazeCorrection& g, float eye, float score) { return g.GetCorrectionRate(eye, score); }
  static float HeadposeRate(VEKGazeCorrection& g, float a1, float a2, float a3) { return g.GetHeadposeRate(a1, a2, a3); }
  static float PupilRate(VEKGazeCorrection& g, const _VEKPointF* p, float eye) { return g.GetPupilRate(p, eye); }
  static VEKHANDLE Engine(VEKGazeCorrection& g) { return g.engine_; }
  static const float* Window(VEKGazeCorrection& g) { return g.window_; }
  static const float* History(VEKGazeCorrection& g, int eye) { return g.flow_history_[eye]; }
  static bool QoNet(VEKGazeCorrection& g) { return g.qo_net_; }
  static void SetFrameCount(VEKGazeCorrection& g, int eye, int count) { g.frame_count_[eye] = count; }
  // One eye's DoCorrection as the first call of a frame would run it, on an RGB crop of cw x ch
  // (frame size classes of a frame just large enough).
  static bool DoCorrection(VEKGazeCorrection& g, unsigned char* eye, unsigned char* other, int cw, int ch, float rate,
                           bool mirrored, bool first_call = true) {
    g.size_small_ = g.size_full_ = cw * ch;
    g.first_call_ = first_call;
    return g.DoCorrection(eye, other, cw, ch, rate, mirrored);
  }
  static void Blend(VEKGazeCorrection& g, unsigned char* crop, int left, int top, int cw, int ch, unsigned char* img,
                    int w, int h, float* mask, float* half) {
    g.BlendingWindowNV12(crop, left, top, cw, ch, img, w, h, mask, half);
  }
};

namespace test {

// Input {1, 6, 32, 64}; "Slice_0_0" = flow (fx, fy), "Softmax_0" = weights (s0, s1, s2) everywhere.
inline TinyNet GazeNet(std::vector<float> flow, std::vector<float> weights) {
  TinyNet net;
  net.Input("Input_0_0", {1, 6, 32, 64});
  auto head = [&](const std::string& name, const std::vector<float>& values) {
    Json::Value conv(Json::objectValue);
    int k = static_cast<int>(values.size());
    conv["num_output"] = k;
    conv["kernel"] = 1;
    net.Layer("Convolution", name, {"Input_0_0"}, conv,
              {{{k, 6, 1, 1}, std::vector<float>(static_cast<size_t>(k) * 6, 0.f)}, {{k}, values}});
  };
  head("Slice_0_0", flow);
  head("Softmax_0", weights);
  return net;
}

// A model directory "<dir>/<name>": config.json and the gaze network as model.json + model.bin.
inline std::string GazeModelDir(const TempDir& dir, const std::string& name, std::vector<float> flow,
                                std::vector<float> weights, const std::string& config = "{\"version\": \"t1\"}") {
  std::string model_dir = dir.File(name);
  dir.Write(name + "/config.json", config);
  GazeNet(flow, weights).Write(model_dir + "/model");
  return model_dir;
}

// An NV12 frame with texture in both planes, different at every position.
inline std::vector<unsigned char> GazeFrame(int w, int h, unsigned seed = 1) {
  std::vector<unsigned char> f(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      f[static_cast<size_t>(y) * w + x] =
          static_cast<unsigned char>(40 + (x * 7 + y * 3 + seed * 11) % 170 + ((x / 5 + y / 3) % 2) * 30);
    }
  }
  for (size_t i = static_cast<size_t>(w) * h; i < f.size(); ++i) f[i] = static_cast<unsigned char>(90 + (i * 13) % 80);
  return f;
}

// A face looking ahead: openness 0.05 and 0.045, scores 0.9, angles 0, pupils centred.
inline GazeParams LookingAhead(_VEKRect first, _VEKRect second) {
  GazeParams p;
  std::memset(&p, 0, sizeof(p));
  p.first_eye = first;
  p.second_eye = second;
  p.first_openness = 0.05f;
  p.second_openness = 0.045f;
  p.first_score = p.second_score = 0.9f;
  auto corners = [&](const _VEKRect& r, int a, int b, int pupil) {
    float cy = r.top + r.height * 0.5f;
    p.landmarks[a] = {static_cast<float>(r.left), cy};
    p.landmarks[b] = {static_cast<float>(r.left + r.width), cy};
    p.landmarks[pupil] = {r.left + r.width * 0.5f, cy};
  };
  corners(first, 0, 4, 16);
  corners(second, 8, 12, 17);
  return p;
}

}  // namespace test
}  // namespace vek
