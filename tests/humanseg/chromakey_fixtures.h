// What the chroma-key tests share: a peer into the keyer's buffers, generated model directories,
// substitutes for both networks, and uniform or two-coloured frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "tools/chromakeymodel/chromakeymodel.h"
#include "vek/vekbizcfg.h"
#include "vek/vekchromakey.h"
#include "vek/vekhumansegment_blender.h"

namespace vek {

struct VEKChromaKeyPeer {
  static unsigned char* FrameRgb(VEKChromaKey& k) { return k.frame_rgb_; }
  static unsigned char* MainInput(VEKChromaKey& k) { return k.main_input_; }
  static float* FrameAlpha(VEKChromaKey& k) { return k.frame_alpha_; }
  static const std::vector<unsigned char>& BlendFrame(VEKChromaKey& k) { return k.blend_frame_; }
  static bool HasKey(VEKChromaKey& k) { return k.has_key_; }
  static bool LumaKey(VEKChromaKey& k) { return k.luma_key_; }
  static float Similarity(VEKChromaKey& k) { return k.similarity_; }
  static void Estimated(VEKChromaKey& k, unsigned char rgb[3]) {
    rgb[0] = k.estimated_r_, rgb[1] = k.estimated_g_, rgb[2] = k.estimated_b_;
  }
  static void* MainEngine(VEKChromaKey& k) { return k.engine_; }
  static void* SearchEngine(VEKChromaKey& k) { return k.search_engine_; }
  static void DropBlender(VEKChromaKey& k) {
    delete k.blender_;
    k.blender_ = nullptr;
  }
};

}  // namespace vek

namespace cktest {

using Bytes = std::vector<unsigned char>;
using vek::VEKChromaKey;
using vek::VEKChromaKeyPeer;
namespace ckm = vek::chromakeymodel;

constexpr int kMainW = 640, kMainH = 360, kSearchW = 128, kSearchH = 72;
constexpr size_t kMainPixels = static_cast<size_t>(kMainW) * kMainH;
constexpr size_t kSearchPixels = static_cast<size_t>(kSearchW) * kSearchH;

// A generated model directory.
struct ModelDir {
  explicit ModelDir(const ckm::Settings& settings = ckm::Settings()) {
    EXPECT_TRUE(ckm::WriteModelDir(dir.path(), settings));
  }
  std::string path() const { return dir.path(); }
  vek::test::TempDir dir;
};

// Scripted engines in place of both networks ("chromakey.json" and "chromakey_search.json");
// without a script the main one answers alpha and spill 0, the search one alpha 0.
struct Substitutes {
  Substitutes() : main("chromakey.json"), search("chromakey_search") {
    main.Blob("CKAlphaMap_1_0", {1, 1, kMainH, kMainW}).Blob("Filter_0_0", {1, 1, kMainH, kMainW});
    search.Blob("CKAlphaMap_0_0", {1, 1, kSearchH, kSearchW});
  }
  // The texts sent to a layer, in order.
  static std::vector<std::string> Texts(const vek::test::EngineSubstitute& s, const std::string& layer) {
    std::vector<std::string> out;
    for (const auto& c : s.Configs()) {
      if (c.first == layer) out.push_back(c.second);
    }
    return out;
  }
  vek::test::EngineSubstitute main;
  vek::test::EngineSubstitute search;
};

// A keyer set up on a generated directory at w x h, uninitialised at the end.
struct Keyer {
  Keyer(const std::string& dir, int w, int h, VEKRunningMode_ mode = 0) {
    EXPECT_EQ(keyer.Init(ctx.get(), dir, static_cast<unsigned>(w), static_cast<unsigned>(h), mode), VEK_OK);
  }
  ~Keyer() { keyer.Uninit(); }
  VEKChromaKey* operator->() { return &keyer; }
  vek::test::ScopedContext ctx;
  VEKChromaKey keyer;
};

inline Bytes Uniform(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  Bytes rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
  return rgb;
}

inline Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// The business configuration is process-wide: each test that sets it starts and ends empty.
struct ScopedEmptyBizConfig {
  ScopedEmptyBizConfig() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
  ~ScopedEmptyBizConfig() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
};

}  // namespace cktest
