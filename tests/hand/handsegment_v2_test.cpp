// Version 2 of the hand segmenter: configuration, the component filter, the on-demand key
// points and the mask, on scripted probability maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hand_logtexts.h"
#include "handsegment_peers.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandsegment.h"

namespace {

using vek::VEKHandSegment_V2;
using vek::VEKHandSegmentV2Peer;
using vek::test::HandModel;
using vek::test::LogCapture;
using vek::test::TempDir;

// Runs VEKHandSegment_V2 on scripted probability maps. Process closes the thresholded map, splits
// it into components and keeps those that pass the side, area and fill limits, largest count
// first. The rectangle and key points come from the kept components, while the hot region and the
// mask show the closed map before that filter, so they can be filled when no hand is found. Key
// points are worked out when asked for, which is why their log lines appear at the getter and not
// during Process.
constexpr char kTag[] = "VEKHandSegment_V2";

// Tokens 8 and 9, the minimum side and minimum fill, are stored as they stand: neither a negative
// side nor a fill above 1 is refused. Version 1 checks the ranges of its limits, so settings
// cannot be assumed to behave alike in the two.
TEST(HandSegmentV2Config, ReadsItsTokensUnchecked) {
  TempDir dir;
  VEKHandSegment_V2 seg;
  ASSERT_TRUE(VEKHandSegmentV2Peer::Parse(seg, dir.Write("fcn.config", "out 96 64 1 2 3 0.5 -3 7.5")));
  EXPECT_EQ(VEKHandSegmentV2Peer::MinSide(seg), -3);
  EXPECT_FLOAT_EQ(VEKHandSegmentV2Peer::MinFill(seg), 7.5f);
  // Sizes that cannot make a buffer are refused.
  EXPECT_FALSE(VEKHandSegmentV2Peer::Parse(seg, dir.Write("fcn.config", "out 0 64 1 2 3 0.5 4 0.3")));
  EXPECT_FALSE(VEKHandSegmentV2Peer::Parse(seg, dir.Write("fcn.config", "out 96 -64 1 2 3 0.5 4 0.3")));
}

// The object owns a component searcher besides the engine, and no failure path of Init may leave
// it behind. As in version 1 the object then stays in state 1 and refuses both Init and Uninit.
TEST(HandSegmentV2Init, FailuresReleaseTheSearcherAndStayInState1) {
  struct Case {
    const char* name;
    bool config, models;
    VEKErrorCode_ create;
    VEKErrorCode_ code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"missingConfig", false, true, VEK_OK, VEK_ERR_INVALID_PARAM, {"the config is not exist", "parse config file fail"}},
      {"missingModel", true, false, VEK_OK, VEK_ERR_MODEL_MISSING, {"found no model file"}},
      {"engineRefused", true, true, 29, 29, {"CreateVEKModelEngine fail"}},
  };
  vek::test::ScopedContext ctx;
  for (const Case& c : cases) {
    TempDir dir;
    HandModel model;
    // Has to be set before Write, which lays out the files according to it.
    model.version = 2;
    ASSERT_TRUE(model.Write(dir.path()));
    if (!c.config) std::remove(dir.File("fcn.config").c_str());
    // Here the .json is removed, where the version 1 test removes the .bin; the lack of either one
    // is answered as a missing model.
    if (!c.models) std::remove(dir.File("handsegment_fcn.json").c_str());
    vek::test::EngineSubstitute engine("handsegment_fcn");
    // For the first two cases the create code is VEK_OK, so a failure there comes from the files
    // and not from the engine.
    engine.CreateCode(c.create).Blob("hand_prob", {1, 1, 40, 40});
    VEKHandSegment_V2 seg;
    LogCapture log;
    EXPECT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), c.code) << c.name;
    const std::vector<std::string> errors = vek::test::ErrorTexts(log, kTag);
    EXPECT_EQ(errors, c.lines) << c.name;
    EXPECT_FALSE(VEKHandSegmentV2Peer::HasSearcher(seg)) << c.name;
    EXPECT_EQ(VEKHandSegmentV2Peer::State(seg), 1) << c.name;
    EXPECT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), VEK_ERR_WRONG_STATE) << c.name;
    EXPECT_EQ(seg.Uninit(), VEK_ERR_NOT_INIT) << c.name;
  }
}

// Comparing an element with itself must give false, because the standard sorting algorithms need a
// strict ordering; a "greater or equal" test would break that.
TEST(HandSegmentV2, ComparatorPutsGreaterCountsFirst) {
  vek::LabelInfo a{10, 1, {0, 0, 1, 1}}, b{20, 2, {0, 0, 1, 1}};
  EXPECT_TRUE(VEKHandSegmentV2Peer::Compare(b, a));
  EXPECT_FALSE(VEKHandSegmentV2Peer::Compare(a, b));
  EXPECT_FALSE(VEKHandSegmentV2Peer::Compare(a, a));
}

class ScriptedV2 : public vek::test::ScriptedSegmenter<VEKHandSegment_V2, VEKHandSegmentV2Peer, 2> {
 protected:
  // Runs before each test, so each starts with a new segmenter that has seen no frame. The last
  // two tokens set the limits used below: a side of at least 4 cells and a fill of at least 0.5.
  void SetUp() override { Start("hand_prob 160 160 0 0 0 0.00392157 4 0.5"); }
};

// Shapes keep three cells from the map's border, where the closing's reflected border would
// grow them.
// A ring of 20 x 20 cells two wide: the largest component, but its 144 cells fill 0.36 of its
// rectangle; the solid 8 x 8 block is the hand.
const std::vector<std::string> kRingAndBlock = [] {
  std::vector<std::string> rows(40, std::string(40, '.'));
  for (int r = 3; r < 23; ++r) {
    for (int c = 3; c < 23; ++c) {
      // Cells in the outer two rows or columns of the square: 20 x 20 - 16 x 16 = 144.
      if (r < 5 || r >= 21 || c < 5 || c >= 21) rows[r][c] = '#';
    }
  }
  for (int r = 28; r < 36; ++r) {
    for (int c = 26; c < 34; ++c) rows[r][c] = '#';
  }
  return rows;
}();

// The fill limit is applied before the largest component is chosen; otherwise the ring with 144
// cells would win over the block with 64.
TEST_F(ScriptedV2, HollowComponentIsDroppedEvenWhenLargest) {
  ASSERT_EQ(Run(kRingAndBlock), VEK_OK);
  const std::vector<vek::LabelInfo>& kept = VEKHandSegmentV2Peer::Components(seg_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].pixel_count, 64);
  // Top and left come first, from row 28 and column 26 at 4 pixels a cell.
  EXPECT_EQ(Rect(), std::vector<int>({28 * 4, 26 * 4, 32, 32}));
  // The hot region shows every component, the ring included.
  const std::vector<std::vector<unsigned char>> hot = seg_.GetHotRegion();
  ASSERT_EQ(hot.size(), 40u);
  ASSERT_EQ(hot[0].size(), 40u);
  // The ring's corner, the cell just outside it, the ring's hole, which the closing does not fill,
  // and the inside of the block.
  EXPECT_EQ(hot[3][3], 255);
  EXPECT_EQ(hot[2][2], 0);
  EXPECT_EQ(hot[10][10], 0);
  EXPECT_EQ(hot[30][30], 255);
}

// The bar has the most cells, 28 x 3 = 84, but falls to the side limit. The 4 x 4 block sits
// exactly on the limits for side and area and stays, so both are inclusive.
TEST_F(ScriptedV2, FilterOnSideAreaAndFillOrdersByCount) {
  // A 3-cell-wide bar (side below 4), a 4 x 4 block (16 cells) and a 5 x 6 block (30 cells).
  std::vector<std::string> rows(40, std::string(40, '.'));
  for (int r = 5; r < 33; ++r) rows[r].replace(6, 3, "###");
  for (int r = 5; r < 9; ++r) rows[r].replace(14, 4, "####");
  for (int r = 20; r < 25; ++r) rows[r].replace(20, 6, "######");
  ASSERT_EQ(Run(rows), VEK_OK);
  const std::vector<vek::LabelInfo>& kept = VEKHandSegmentV2Peer::Components(seg_);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].pixel_count, 30);
  EXPECT_EQ(kept[1].pixel_count, 16);
  // The rectangle belongs to the first component in the list, the one with 30 cells: 6 columns
  // make it 24 wide and 5 rows make it 20 high.
  EXPECT_EQ(Rect(), std::vector<int>({80, 80, 24, 20}));
}

// The 2 x 2 block is below the minimum side, so nothing is kept although the map is not empty. The
// -1, -1, 0, 0 rectangle stands for "no hand" both before the first frame and after such a frame.
TEST_F(ScriptedV2, NoComponentKept) {
  LogCapture log;
  EXPECT_EQ(Rect(), std::vector<int>({-1, -1, 0, 0}));  // before any frame
  unsigned char mask[160 * 160];
  std::fill(std::begin(mask), std::end(mask), 77);
  ASSERT_EQ(Run({"", "", "", "", "", "", "", "", "", "", "..........##", "..........##"}, mask), VEK_OK);
  EXPECT_TRUE(VEKHandSegmentV2Peer::Components(seg_).empty());
  EXPECT_EQ(Rect(), std::vector<int>({-1, -1, 0, 0}));
  const vek::VEKPointF_ finger = seg_.GetKeyPointsByName("finger");
  EXPECT_EQ(finger.x, -1.f);
  EXPECT_EQ(finger.y, -1.f);
  // With no component kept the getter answers -1, -1 without this line, so the log does not report
  // every lookup that fails.
  EXPECT_FALSE(log.Has("found no keypoint "));
  // The mask still holds the closed map: 1 on the small block, 0 elsewhere.
  EXPECT_EQ(mask[43 * 160 + 43], 1);
  EXPECT_EQ(mask[100 * 160 + 100], 0);
  // All 25600 pixels were written. Version 1 leaves the mask alone when it keeps no region, so a
  // caller cannot rely on one behaviour for both.
  EXPECT_EQ(std::count(std::begin(mask), std::end(mask), 77), 0);
}

TEST_F(ScriptedV2, FingerOnTheCropsLeftBorderIsLoggedAndAnswered) {
  // A finger two cells wide on the left border, above a palm.
  std::vector<std::string> rows(40, std::string(40, '.'));
  for (int r = 5; r < 12; ++r) rows[r].replace(0, 2, "##");
  for (int r = 12; r < 22; ++r) rows[r].replace(0, 10, "##########");
  ASSERT_EQ(Run(rows), VEK_OK);
  // Created after the frame, so the line found below can only come from the getter.
  LogCapture log;
  const vek::VEKPointF_ finger = seg_.GetKeyPointsByName("finger");
  // The tip is in row 5 and column 0, giving y = 20 and x = 0. As in version 1 a coordinate of 0
  // is logged as not found but still returned.
  EXPECT_EQ(finger.x, 0.f);
  EXPECT_EQ(finger.y, 20.f);
  EXPECT_TRUE(log.Has(kTag, 0, "found no keypoint ")) << log.Dump();
  log.Clear();
  const vek::VEKPointF_ barycenter = seg_.GetKeyPointsByName("barycenter");
  EXPECT_GT(barycenter.x, 0.f);
  EXPECT_GT(barycenter.y, 40.f);
  EXPECT_FALSE(log.Has("found no keypoint "));
  // This version never finds "qheart".
  const vek::VEKPointF_ qheart = seg_.GetKeyPointsByName("qheart");
  EXPECT_EQ(qheart.x, -1.f);
  EXPECT_EQ(qheart.y, -1.f);
  EXPECT_TRUE(log.Has(kTag, 0, "found no keypoint "));
}

// Both byte orders must reach the network as the same input, with red in the first plane.
TEST_F(ScriptedV2, RgbIsReadInPlaceAndBgrConverted) {
  const std::vector<std::string> rows = vek::test::PadMap({"", "", "", "", "....#####", "....#####", "....#####",
                                                           "....#####", "....#####"},
                                                          40, 40);
  ASSERT_EQ(Run(rows), VEK_OK);
  const std::vector<unsigned char> before = frame_;
  // Copied by value, so the first call's input is still at hand for the comparison after the
  // second frame.
  const std::vector<vek::test::EngineSubstitute::Call> calls = engine_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Plane 0 is red: the frame's own byte 0.
  EXPECT_FLOAT_EQ(calls[0].Floats(0)[0], vek::test::kSkinRGB[0] * 0.00392157f);
  EXPECT_EQ(frame_, before);
  std::vector<unsigned char> bgr = vek::test::PlainFrame(160, 160, vek::test::kSkinRGB, true);
  engine_.Run(VEK_OK, {vek::test::ScoresFromText(rows)});
  ASSERT_EQ(seg_.Process(bgr.data(), 160, 160, VEKIMGFMT_BGR, 0, nullptr), VEK_OK);
  // The BGR frame shows the same colour, so after conversion its input has to match the first
  // exactly.
  EXPECT_EQ(engine_.Calls()[1].inputs[0], calls[0].inputs[0]);
  EXPECT_EQ(Rect(), std::vector<int>({16, 16, 20, 20}));
}

// Process has run, so there are results as well as resources to drop. The two log lines come from
// the second Uninit and from the getter.
TEST_F(ScriptedV2, UninitReleasesEverything) {
  ASSERT_EQ(Run(kRingAndBlock), VEK_OK);
  EXPECT_EQ(seg_.Uninit(), VEK_OK);
  EXPECT_FALSE(VEKHandSegmentV2Peer::HasSearcher(seg_));
  EXPECT_EQ(engine_.LiveEngines(), 0);
  EXPECT_EQ(VEKHandSegmentV2Peer::State(seg_), 0);
  LogCapture log;
  EXPECT_EQ(seg_.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(seg_.GetHotRegion().empty());
  EXPECT_EQ(log.Count("it is not init"), 2);
}

}  // namespace
