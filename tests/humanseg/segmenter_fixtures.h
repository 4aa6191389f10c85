// What the person segmenter's tests share: a peer that reaches the segmenter's inner state, model
// directories generated into a temporary directory, scripted outputs for the engine substitute,
// and scopes for the core's switches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/humansegmodels.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekbizcfg.h"
#include "vek/vekhumansegment.h"
#include "vekcore/vekcore_devinfo.h"

namespace vek {

struct VEKHumanSegmentPeer {
  static int& SmoothCount(VEKHumanSegment& s) { return s.smooth_count_; }
  static bool Smoothed(VEKHumanSegment& s) { return s.smoothed_; }
  static bool RelightingEnabled(VEKHumanSegment& s) { return s.relighting_enabled_; }
  static bool GammaEnabled(VEKHumanSegment& s) { return s.gamma_enabled_; }
  static int HistoryRotation(VEKHumanSegment& s) { return s._history_rotation; }
  static int* FaceCounts(VEKHumanSegment& s) { return s.face_counts_; }
  static bool IsCh7(VEKHumanSegment& s) { return s.is_ch7_model_; }
  static float* Output(VEKHumanSegment& s, int k) { return k == 0 ? s.output_buf_ : s.face_output_; }
  static unsigned char* KeptRegion(VEKHumanSegment& s) { return s.kept_region_; }
  static float* CleanedMask(VEKHumanSegment& s) { return s.cleaned_mask_; }
  static float* Thumbnails(VEKHumanSegment& s) { return s.thumbnails_; }
  static float** HistoryMasks(VEKHumanSegment& s) { return s.history_masks_; }
  static float* Weights(VEKHumanSegment& s) { return s.weights_; }
  static float* SmoothedMask(VEKHumanSegment& s) { return s.smoothed_mask_; }
  static void SetNetSize(VEKHumanSegment& s, int w, int h, int rotation) {
    s.net_width_ = w;
    s.net_height_ = h;
    s._history_rotation = rotation;
  }
  static bool RemoveOutlier(VEKHumanSegment& s, int w, int h) { return s.RemoveOutlier(w, h); }
  static void FrameSmooth(VEKHumanSegment& s, float* mask, float* thumbnail, int w, int h) {
    s.FrameSmooth(mask, thumbnail, w, h);
  }
  static bool GammaCorrect(VEKHumanSegment& s, unsigned char* luma, float& gamma) {
    return s.GammaCorrect(luma, gamma);
  }
  static void MaskFromAlpha(const float* alpha, unsigned char* mask, size_t n) {
    VEKHumanSegment::MaskFromAlpha(alpha, mask, n);
  }
  // Deletes the segmenter's blender, as when it could not be made.
  static void DropBlender(VEKHumanSegment& s) {
    delete s.blender_;
    s.blender_ = nullptr;
  }
};

}  // namespace vek

namespace segtest {

using Bytes = std::vector<unsigned char>;
using Floats = std::vector<float>;

inline size_t FrameBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

// A model directory of the generated network.
struct ModelDir {
  vek::test::TempDir dir;
  vek::test::HumanSegModelOptions options;
  explicit ModelDir(const vek::test::HumanSegModelOptions& o = vek::test::HumanSegModelOptions(),
                    const std::string& file_name = "config.json")
      : options(o) {
    EXPECT_TRUE(vek::test::WriteHumanSegModelDir(dir.path(), o, file_name));
  }
  const std::string& path() const { return dir.path(); }
};

// Options of a small network, so that tests run quickly.
inline vek::test::HumanSegModelOptions SmallModel(int w = 64, int h = 36, bool face = false) {
  vek::test::HumanSegModelOptions o;
  o.width = w;
  o.height = h;
  o.use_face = face;
  return o;
}

// The substitute's answer for a w x h network: output 0's two planes with plane 1 = person, and
// (with face) output 1's with plane 1 = face; plane 0 is the complement.
inline std::vector<Floats> NetOutputs(const Floats& person, const Floats* face = nullptr) {
  auto planes = [](const Floats& p) {
    Floats out(p.size() * 2);
    for (size_t i = 0; i < p.size(); ++i) {
      out[i] = 1.f - p[i];
      out[p.size() + i] = p[i];
    }
    return out;
  };
  std::vector<Floats> outs{planes(person)};
  if (face != nullptr) outs.push_back(planes(*face));
  return outs;
}

// count pixels set to value, filled row by row inside the box of width bw from (x0, y0): one
// 4-connected component when count >= 1.
inline void FillCount(Floats& plane, int w, int x0, int y0, int bw, int count, float value = 1.f) {
  for (int i = 0; i < count; ++i) plane[static_cast<size_t>(y0 + i / bw) * w + x0 + i % bw] = value;
}

// Switches of the core for a test's scope.
class ScopedGpuEmulation {
 public:
  ScopedGpuEmulation() { vek::SetEmulateGpuModes(true); }
  ~ScopedGpuEmulation() { vek::SetEmulateGpuModes(false); }
};
class ScopedComplexMode {
 public:
  ScopedComplexMode() { vek::SetEnableDefaultComplexMode(true); }
  ~ScopedComplexMode() { vek::SetEnableDefaultComplexMode(false); }
};
class ScopedEmptyBizConfig {
 public:
  ScopedEmptyBizConfig() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
  ~ScopedEmptyBizConfig() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
};

// A uniform grey NV12 frame: no person.
inline Bytes GreyFrame(int w, int h) {
  Bytes f(FrameBytes(w, h), 128);
  return f;
}

}  // namespace segtest
