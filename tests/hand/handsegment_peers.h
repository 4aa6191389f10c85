// The hand suite's access to the segmenters' private members (one peer per class, declared a
// friend there), plus the small helpers the segmenter tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandsegment.h"
#include "vekcore/vekcore_engine.h"
#include "platform/core/vekcore_testhooks.h"

namespace vek {

struct VEKHandSegmentPeer {
  static int State(const VEKHandSegment& s) { return s.state_; }
  static int MinSize(const VEKHandSegment& s) { return s.min_size_; }
  static float SkinRate(const VEKHandSegment& s) { return s.skin_rate_threshold_; }
  static float HotPointRate(const VEKHandSegment& s) { return s.hot_point_rate_; }
  static std::vector<float> Thresholds(const VEKHandSegment& s) { return s.channel_thresholds_; }
  static int ChannelIndex(const VEKHandSegment& s) { return s.channel_index_; }
  static int MapFlag(const VEKHandSegment& s) { return s.map_flag_; }
  static std::vector<int> FinderSizes(const VEKHandSegment& s) { return {s.fill_size_, s.confirm_size_, s.margin_}; }
  static std::vector<float> Means(const VEKHandSegment& s) { return {s.mean_[0], s.mean_[1], s.mean_[2]}; }
  static float Scale(const VEKHandSegment& s) { return s.scale_[0]; }
  static std::vector<int> InputSize(const VEKHandSegment& s) { return {s.input_width_, s.input_height_}; }
  static std::vector<int> OutputSize(const VEKHandSegment& s) {
    return {s.output_width_, s.output_height_, s.output_channels_};
  }
  static std::string OutputBlob(const VEKHandSegment& s) { return s.output_blob_name_; }
  static size_t Colours(const VEKHandSegment& s) { return s.colors_.size(); }
  static const std::vector<HandPoint>& RegionPoints(const VEKHandSegment& s) { return s.region_points_; }
  static bool Parse(VEKHandSegment& s, const std::string& path) { return s.ParseConifg(path); }
  static void Defaults(VEKHandSegment& s) { s.DefaultParam(); }
  static VEKBusinessMemPool& Pool(VEKHandSegment& s) { return s.pool_; }
};

struct VEKHandSegmentV2Peer {
  static int State(const VEKHandSegment_V2& s) { return s.state_; }
  static int MinSide(const VEKHandSegment_V2& s) { return s.min_side_; }
  static float MinFill(const VEKHandSegment_V2& s) { return s.min_fill_; }
  static const std::vector<LabelInfo>& Components(const VEKHandSegment_V2& s) { return s.components_; }
  static std::vector<int> Crop(const VEKHandSegment_V2& s) { return {s.crop_width_, s.crop_height_}; }
  static bool HasSearcher(const VEKHandSegment_V2& s) { return s.searcher_ != nullptr; }
  static bool Parse(VEKHandSegment_V2& s, const std::string& path) { return s.ParseConifg(path); }
  static bool Compare(const LabelInfo& a, const LabelInfo& b) { return VEKHandSegment_V2::ComparePixelCount(a, b); }
};

}  // namespace vek

namespace vek {
namespace test {

// An engine that copies fixed maps into its outputs and allocates nothing while it runs. Blobs
// named in `dims` answer their own dimensions, any other name the first entry's.
class FixedMapEngine : public VEKEngine {
 public:
  FixedMapEngine(std::vector<std::pair<std::string, std::array<int, 4>>> dims, std::vector<std::vector<float>> values)
      : dims_(std::move(dims)), values_(std::move(values)) {}
  VEKErrorCode_ DoProcess(float**, float** outputs) override {
    for (size_t k = 0; k < values_.size(); ++k) {
      std::memcpy(outputs[k], values_[k].data(), values_[k].size() * sizeof(float));
    }
    return VEK_OK;
  }
  VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) override {
    const std::array<int, 4>* found = &dims_.front().second;
    for (const auto& blob : dims_) {
      if (blob.first == name) found = &blob.second;
    }
    std::copy(found->begin(), found->end(), dims);
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }

 private:
  std::vector<std::pair<std::string, std::array<int, 4>>> dims_;
  std::vector<std::vector<float>> values_;
};

// While it lives, every engine request gets a FixedMapEngine with these dimensions and values.
class ScopedFixedMapEngine {
 public:
  ScopedFixedMapEngine(std::array<int, 4> dims, std::vector<float> values)
      : ScopedFixedMapEngine({{std::string(), dims}}, {std::move(values)}) {}
  ScopedFixedMapEngine(std::vector<std::pair<std::string, std::array<int, 4>>> dims,
                       std::vector<std::vector<float>> values) {
    SetModelEngineInterceptor([dims, values](const ModelEngineRequest&, VEKErrorCode_* code, VEKEngine** engine) {
      *code = VEK_OK;
      *engine = new FixedMapEngine(dims, values);
      return true;
    });
  }
  ~ScopedFixedMapEngine() { SetModelEngineInterceptor(nullptr); }
  ScopedFixedMapEngine(const ScopedFixedMapEngine&) = delete;
  ScopedFixedMapEngine& operator=(const ScopedFixedMapEngine&) = delete;
};

// A frame of one colour.
inline std::vector<unsigned char> PlainFrame(int w, int h, const unsigned char rgb[3], bool bgr) {
  std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < frame.size(); i += 3) {
    frame[i] = rgb[bgr ? 2 : 0];
    frame[i + 1] = rgb[1];
    frame[i + 2] = rgb[bgr ? 0 : 2];
  }
  return frame;
}

// Rows of a map text grown to w x h cells with '.'.
inline std::vector<std::string> PadMap(std::vector<std::string> rows, int w, int h) {
  for (std::string& row : rows) row.resize(w, '.');
  rows.resize(h, std::string(w, '.'));
  return rows;
}

// A segmenter of version kVersion on a scripted engine: 160 x 160 skin frames (read in place) over
// 40 x 40 maps given as text, so one map cell is 4 x 4 pixels and the crop is the whole map.
template <class Segmenter, class Peer, int kVersion>
class ScriptedSegmenter : public testing::Test {
 protected:
  void Start(const std::string& config, std::array<int, 4> dims = {1, 1, 40, 40}) {
    HandModel model;
    model.version = kVersion;
    model.config = config;
    ASSERT_TRUE(model.Write(dir_.path()));
    engine_.Blob("hand_prob", dims);
    ASSERT_EQ(seg_.Init(ctx_.get(), dir_.path(), "", 0), VEK_OK);
  }
  void TearDown() override {
    if (Peer::State(seg_) == 2) {
      EXPECT_EQ(seg_.Uninit(), VEK_OK);
    }
  }
  VEKErrorCode_ Run(const std::vector<std::string>& rows, unsigned char* mask = nullptr, int rotation = 0) {
    engine_.Run(VEK_OK, {ScoresFromText(PadMap(rows, 40, 40))});
    const bool bgr = kVersion == 1;
    frame_ = PlainFrame(160, 160, kSkinRGB, bgr);
    return seg_.Process(frame_.data(), 160, 160, bgr ? VEKIMGFMT_BGR : VEKIMGFMT_RGB, rotation, mask);
  }
  std::vector<int> Rect() {
    VEKRect_ r = seg_.GetHandRect();
    return {r.top, r.left, r.width, r.height};
  }

  TempDir dir_;
  ScopedContext ctx_;
  EngineSubstitute engine_{"handsegment_fcn"};
  Segmenter seg_;
  std::vector<unsigned char> frame_;
};

}  // namespace test
}  // namespace vek
