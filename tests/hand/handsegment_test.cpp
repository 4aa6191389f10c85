// Version 1 of the hand segmenter: configuration, set-up failures, the acceptance tests of a
// region and the mapping of its points, on scripted score maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hand_logtexts.h"
#include "handsegment_peers.h"
#include "support/alloccount.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandsegment.h"

namespace {

using vek::VEKHandSegment;
using vek::VEKHandSegmentPeer;
using vek::test::HandModel;
using vek::test::LogCapture;
using vek::test::TempDir;

// Drives VEKHandSegment from its configuration text to the answers of its getters. Most frames run
// on scripts: a test queues a score map with the engine substitute, calls Process, then reads the
// rectangle, key points, hot region, mask and log. The peer exposes inner values such as the
// pool's block count and the state, which is 2 after a good Init, 1 after a failed one and 0 after
// Uninit. A rejected region still answers VEK_OK, so those tests look at emptied results and the
// log line instead. The refused frames run against both segmenter versions through their common
// interface.
constexpr char kTag[] = "VEKHandSegment";

// blob, input size, means, norm, channel, map flag, colour, fill, confirm, margin, skin rate,
// five channel thresholds, minimum size, hot-point rate
std::string Config(const std::string& tail = "0 1  220 170 140  3 3 3  0.5  0.4 0.4 0.4 0.4 0.4  32  0.2") {
  // The first seven tokens are fixed here and the tail supplies tokens 8 to 23, so a test spells
  // out only what it varies. The spaces at the end of the literal keep the scale apart from the
  // first token of the tail.
  return "hand_prob 160 160  0 0 0 0.00392157  " + tail + "\n";
}

// ---- configuration ----

struct TokenCase {
  const char* name;
  std::string tail;  // tokens 8 to 23
  // What the segmenter must hold after the parse; these differ from the tail wherever a token is
  // refused.
  int min_size;
  float skin_rate, hot_rate, threshold0;
};

class ConfigTokens : public testing::TestWithParam<TokenCase> {};

// Each token is judged on its own: a value outside its range is passed over, the earlier value
// stays, and Parse still succeeds. In minSize145 the 145 leaves the minimum size at 32, while the
// 0.6 for the skin rate on the same line is taken.
TEST_P(ConfigTokens, RefusedValuesKeepThePreviousOnes) {
  const TokenCase& c = GetParam();
  TempDir dir;
  VEKHandSegment seg;
  // Has to come before Parse, because a refused or absent token falls back on what the object
  // already holds: 32, 0.2 and 0.4 for the minimum size, hot-point rate and thresholds.
  VEKHandSegmentPeer::Defaults(seg);
  ASSERT_TRUE(VEKHandSegmentPeer::Parse(seg, dir.Write("fcn.config", Config(c.tail))));
  EXPECT_EQ(VEKHandSegmentPeer::MinSize(seg), c.min_size);
  EXPECT_FLOAT_EQ(VEKHandSegmentPeer::SkinRate(seg), c.skin_rate);
  EXPECT_FLOAT_EQ(VEKHandSegmentPeer::HotPointRate(seg), c.hot_rate);
  // Only the first of the five thresholds is compared here; ReadsEveryTokenInOrder covers their
  // order.
  EXPECT_FLOAT_EQ(VEKHandSegmentPeer::Thresholds(seg)[0], c.threshold0);
}

// The cases sit on both sides of each limit. Minimum size takes 0 and 144 but neither -1 nor 145,
// and the rates and thresholds take 0 and 1 but not -0.1, 1.01 or 1.5. The case names end up in
// the test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ConfigTokens,
    testing::Values(TokenCase{"allAccepted", "0 1 1 2 3 3 3 3 0.6 0.7 0.4 0.4 0.4 0.4 144 0.3", 144, 0.6f, 0.3f, 0.7f},
                    TokenCase{"minSize145", "0 1 1 2 3 3 3 3 0.6 0.4 0.4 0.4 0.4 0.4 145 0.2", 32, 0.6f, 0.2f, 0.4f},
                    TokenCase{"negativeMinSize", "0 1 1 2 3 3 3 3 0.6 0.4 0.4 0.4 0.4 0.4 -1 0.2", 32, 0.6f, 0.2f, 0.4f},
                    // The skin rate starts at 0 (zero-filled object) and keeps it.
                    TokenCase{"skinRate1_5", "0 1 1 2 3 3 3 3 1.5 0.4 0.4 0.4 0.4 0.4 0 0.2", 0, 0.f, 0.2f, 0.4f},
                    TokenCase{"thresholdAndHotRateOutside", "0 1 1 2 3 3 3 3 0 -0.1 0.4 0.4 0.4 0.4 32 1.01", 32, 0.f,
                              0.2f, 0.4f},
                    TokenCase{"edgesAccepted", "0 1 1 2 3 3 3 3 1 0 1 0 1 0 0 1", 0, 1.f, 1.f, 0.f},
                    // A short file leaves the later values as they were.
                    TokenCase{"shortFile", "0 1 1 2 3 3 3 3 0.7", 32, 0.7f, 0.2f, 0.4f}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// Neighbouring tokens differ in value, so two read in the wrong order would show. The line break
// after 96 proves that any white space parts the tokens.
TEST(HandSegmentConfig, ReadsEveryTokenInOrder) {
  TempDir dir;
  VEKHandSegment seg;
  VEKHandSegmentPeer::Defaults(seg);
  ASSERT_TRUE(VEKHandSegmentPeer::Parse(
      seg, dir.Write("fcn.config", "out 96\n64 1.5 2.5 3.5 0.5 2 1 300 -1 7 5 4 9 0.25 0.1 0.2 0.3 0.4 0.5 12 0.75")));
  EXPECT_EQ(VEKHandSegmentPeer::OutputBlob(seg), "out");
  // Width comes first in the file: 96 wide, 64 high.
  EXPECT_EQ(VEKHandSegmentPeer::InputSize(seg), std::vector<int>({96, 64}));
  EXPECT_EQ(VEKHandSegmentPeer::Means(seg), std::vector<float>({1.5f, 2.5f, 3.5f}));
  EXPECT_FLOAT_EQ(VEKHandSegmentPeer::Scale(seg), 0.5f);
  EXPECT_EQ(VEKHandSegmentPeer::ChannelIndex(seg), 2);
  EXPECT_EQ(VEKHandSegmentPeer::MapFlag(seg), 1);
  // The tokens 300 -1 7 together count as one colour, and values outside 0 to 255 do not make the
  // parse fail.
  EXPECT_EQ(VEKHandSegmentPeer::Colours(seg), 1u);
  // Tokens 13 to 15: fill, confirm and margin, in that order.
  EXPECT_EQ(VEKHandSegmentPeer::FinderSizes(seg), std::vector<int>({5, 4, 9}));
  EXPECT_FLOAT_EQ(VEKHandSegmentPeer::SkinRate(seg), 0.25f);
  EXPECT_EQ(VEKHandSegmentPeer::Thresholds(seg), std::vector<float>({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
  EXPECT_EQ(VEKHandSegmentPeer::MinSize(seg), 12);
  EXPECT_FLOAT_EQ(VEKHandSegmentPeer::HotPointRate(seg), 0.75f);
}

struct InitCase {
  const char* name;
  // False removes the file after the model directory has been written: fcn.config for the first,
  // handsegment_fcn.bin for the second.
  bool config, models;
  std::string config_text;
  VEKErrorCode_ code;
  std::vector<std::string> lines;  // error lines, in order
};

class InitFailures : public testing::TestWithParam<InitCase> {};

// A failed Init leaves the object in state 1, where both a second Init and Uninit are refused. A
// caller therefore needs a new object to try again, even once the files are in order.
TEST_P(InitFailures, AnswerTheirCodeAndStayInState1) {
  const InitCase& c = GetParam();
  TempDir dir;
  HandModel model;
  model.config = c.config_text;
  // Writes the whole directory first; the two removals below then take away just the file that the
  // case is about.
  ASSERT_TRUE(model.Write(dir.path()));
  if (!c.config) std::remove(dir.File("fcn.config").c_str());
  if (!c.models) std::remove(dir.File("handsegment_fcn.bin").c_str());
  vek::test::ScopedContext ctx;
  VEKHandSegment seg;
  LogCapture log;
  EXPECT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), c.code);
  // Collected before the second Init, which logs an error line of its own that would otherwise
  // join the list.
  const std::vector<std::string> errors = vek::test::ErrorTexts(log, kTag);
  EXPECT_EQ(errors, c.lines) << log.Dump();
  EXPECT_EQ(VEKHandSegmentPeer::State(seg), 1);
  // The directory has not changed, yet the code is now the one for the wrong state, so the state
  // is checked before the files are looked at.
  EXPECT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
  EXPECT_EQ(seg.Uninit(), VEK_ERR_NOT_INIT);
}

// A config that cannot be opened logs two lines, one for the absent file and one for the failed
// parse, while unusable contents log only the second. An input of 40000 x 40000 with three
// channels needs 4.8 billion values, more than a signed 32-bit integer can count. A file with only
// the blob name is refused as well: the input size has no fallback, unlike the later tokens.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitFailures,
    testing::Values(InitCase{"missingConfig", false, true, "", VEK_ERR_INVALID_PARAM,
                             {"the config is not exist", "parse config file fail"}},
                    InitCase{"missingModel", true, false, "", VEK_ERR_MODEL_MISSING, {"found no model file"}},
                    InitCase{"inputWidthZero", true, true, "hand_prob 0 160 0 0 0 1", VEK_ERR_INVALID_PARAM,
                             {"parse config file fail"}},
                    InitCase{"inputTooLarge", true, true, "hand_prob 40000 40000 0 0 0 1", VEK_ERR_INVALID_PARAM,
                             {"parse config file fail"}},
                    InitCase{"noInputSize", true, true, "hand_prob", VEK_ERR_INVALID_PARAM,
                             {"parse config file fail"}}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

// Init can fail after the files are accepted, either while creating the engine or on the output
// dimensions it reports. Whatever was acquired by then has to be given back by Init itself.
TEST(HandSegmentInit, EngineFailuresAreAnsweredAndReleased) {
  TempDir dir;
  ASSERT_TRUE(HandModel().Write(dir.path()));
  vek::test::ScopedContext ctx;
  struct Case {
    VEKErrorCode_ create;
    std::array<int, 4> dims;
    VEKErrorCode_ code;
    const char* line;
  };
  // Dimensions run batch, channels, height, width. The second case has height 0; the third asks
  // for 40000 x 40000 x 40 = 64 billion values.
  const Case cases[] = {
      {10021, {1, 1, 40, 40}, 10021, "CreateVEKModelEngine fail"},
      {VEK_OK, {1, 1, 0, 40}, VEK_ERR_NOT_SUPPORTED, "the blob hand_prob has unusable dimensions [1,1,0,40]"},
      {VEK_OK, {1, 40000, 40000, 40}, VEK_ERR_NOT_SUPPORTED,
       "the blob hand_prob has unusable dimensions [1,40000,40000,40]"},
  };
  for (const Case& c : cases) {
    // Declared before seg, so it is destroyed after it and is still there when the segmenter goes
    // away.
    vek::test::EngineSubstitute engine("handsegment_fcn");
    engine.CreateCode(c.create).Blob("hand_prob", c.dims);
    VEKHandSegment seg;
    LogCapture log;
    EXPECT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), c.code);
    EXPECT_TRUE(log.Has(kTag, 3, c.line)) << log.Dump();
    // Read while seg is still alive, so the release cannot be left to its destructor. The same
    // holds for the pool's blocks.
    EXPECT_EQ(engine.LiveEngines(), 0);
    EXPECT_EQ(VEKHandSegmentPeer::Pool(seg).BlocksInUse(), 0u);
  }
  // A blob the engine does not know: its code is passed up.
  vek::test::EngineSubstitute engine("handsegment_fcn");
  VEKHandSegment seg;
  LogCapture log;
  EXPECT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), 10002);
  EXPECT_TRUE(log.Has(kTag, 3, "GetBlobDimension fail"));
  EXPECT_EQ(engine.LiveEngines(), 0);
}

// The input is wider than high and the map is too, so a swap of width and height shows in both the
// request and the stored sizes.
TEST(HandSegmentInit, FillsTheEngineRecordAndTakesThreeBuffers) {
  TempDir dir;
  HandModel model;
  model.config = "hand_prob 96 64 1 2 3 0.5";
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::EngineSubstitute engine("handsegment_fcn");
  // Two channels of 16 rows by 24 columns, which the segmenter stores the other way round as 24,
  // 16, 2.
  engine.Blob("hand_prob", {1, 2, 16, 24});
  vek::test::ScopedContext ctx;
  VEKHandSegment seg;
  ASSERT_EQ(seg.Init(ctx.get(), dir.path(), "", 7), VEK_OK);
  ASSERT_EQ(engine.Requests().size(), 1u);
  const vek::ModelEngineRequest r = engine.Requests()[0];
  EXPECT_EQ(r.model_file, vek::ModelDirFile(dir.path(), "handsegment_fcn.json"));
  EXPECT_EQ(r.weight_file, vek::ModelDirFile(dir.path(), "handsegment_fcn.bin"));
  EXPECT_EQ(r.input_names, std::vector<std::string>({"data"}));
  EXPECT_EQ(r.output_names, std::vector<std::string>({"hand_prob"}));
  ASSERT_EQ(r.input_dims.size(), 1u);
  // The config gives 96 then 64, but the engine wants height before width, after one batch and
  // three colour channels.
  EXPECT_EQ(r.input_dims[0], (std::array<int, 4>{1, 3, 64, 96}));
  // The last argument of Init reaches the engine unchanged.
  EXPECT_EQ(r.running_mode, 7);
  EXPECT_EQ(VEKHandSegmentPeer::OutputSize(seg), std::vector<int>({24, 16, 2}));
  EXPECT_EQ(VEKHandSegmentPeer::Pool(seg).BlocksInUse(), 3u);
  EXPECT_EQ(VEKHandSegmentPeer::State(seg), 2);
  EXPECT_EQ(seg.Uninit(), VEK_OK);
  EXPECT_EQ(VEKHandSegmentPeer::Pool(seg).BlocksInUse(), 0u);
  EXPECT_EQ(engine.LiveEngines(), 0);
  EXPECT_EQ(VEKHandSegmentPeer::State(seg), 0);
  // Uninit from 0 refuses; Init may run again.
  EXPECT_EQ(seg.Uninit(), VEK_ERR_NOT_INIT);
  // A successful Uninit leads back to state 0, from which the same object can start again; a
  // failed Init offers no such way back.
  EXPECT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), VEK_OK);
  EXPECT_EQ(seg.Uninit(), VEK_OK);
}

// ---- frames on scripted maps ----

using ScriptedV1 = vek::test::ScriptedSegmenter<VEKHandSegment, VEKHandSegmentPeer, 1>;

// Eight by eight cells are 32 x 32 input pixels: exactly m x m for minimum size 32.
const std::vector<std::string> kSquare8 = {"", "", "..########", "..########", "..########", "..########",
                                           "..########", "..########", "..########", "..########"};

// The size limit is inclusive: 8 cells x 4 pixels = 32 on each side gives 1024 pixels, exactly 32
// x 32. Skin rate 0 keeps the colour test from deciding the outcome.
TEST_F(ScriptedV1, RegionOfExactlyMinSizeSquaredPasses) {
  Start(Config("0 1 220 170 140 3 3 1 0 0.4 0.4 0.4 0.4 0.4 32 0.2"));  // margin 1: no growth
  LogCapture log;
  ASSERT_EQ(Run(kSquare8), VEK_OK);
  EXPECT_EQ(Rect(), std::vector<int>({8, 8, 32, 32}));
  // One row fewer is smaller than m x m.
  std::vector<std::string> seven = kSquare8;
  // Leaves 7 rows, so 32 x 28 = 896 pixels against the 1024 needed.
  seven.pop_back();
  ASSERT_EQ(Run(seven), VEK_OK);
  // The earlier frame's rectangle must not survive a frame whose region is rejected.
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(log.Has(kTag, 0, "the sub mat region is zero or too small, w:32, h:28")) << log.Dump();
}

// Minimum size 0 switches off the size limit, so the ring can only fail on the hot-point rate of
// 0.6 and the square only on the skin rate of 0.5.
TEST_F(ScriptedV1, SparseOrSkinlessRegionsAreRejected) {
  Start(Config("0 1 220 170 140 0 0 1 0.5 0.4 0.4 0.4 0.4 0.4 0 0.6"));  // fill and confirm 0: the map as given
  LogCapture log;
  // A ring of 6 x 6: its 20 cells fill 20 / 36 < 0.6 of its rectangle.
  ASSERT_EQ(Run({"", "", "..######", "..#....#", "..#....#", "..#....#", "..#....#", "..######"}), VEK_OK);
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  // The same log text serves regions that are too small and regions that are too sparse; here 24 x
  // 24 is large enough and the fill of 0.56 is what fails.
  EXPECT_TRUE(log.Has(kTag, 0, "the sub mat region is zero or too small, w:24, h:24")) << log.Dump();
  // On a blue frame no cell is skin.
  engine_.Run(VEK_OK, {vek::test::ScoresFromText(vek::test::PadMap(kSquare8, 40, 40))});
  // Process is called directly so that the test can supply its own frame. The final true asks for
  // BGR byte order, matching the format passed on the next line.
  std::vector<unsigned char> blue = vek::test::PlainFrame(160, 160, vek::test::kBackgroundRGB, true);
  ASSERT_EQ(seg_.Process(blue.data(), 160, 160, VEKIMGFMT_BGR, 0, nullptr), VEK_OK);
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(log.Has(kTag, 0, "the skincolor rate is 0.00, less than 0.50")) << log.Dump();
}

// Channel indices count from 0, so index 1 on a map with one channel is already out of range. Init
// accepts the setting; the refusal comes with the frame, as a logged error and an empty result
// under VEK_OK.
TEST_F(ScriptedV1, ChannelIndexAtTheChannelCountRejectsEveryFrame) {
  Start(Config("1 1 220 170 140 3 3 3 0 0.4 0.4 0.4 0.4 0.4 32 0.2"));
  LogCapture log;
  unsigned char mask[160 * 160];
  // 77 is a marker: any write to the mask would replace it and lower the count at the end.
  std::fill(std::begin(mask), std::end(mask), 77);
  EXPECT_EQ(Run(kSquare8, mask), VEK_OK);
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(log.Has(kTag, 3, "the resultMat channel cnt is too small"));
  // The call itself writes the "found no hotregion " line checked next, so the two must stay in
  // this order.
  EXPECT_TRUE(seg_.GetHotRegion().empty());
  EXPECT_TRUE(log.Has(kTag, 0, "found no hotregion "));
  // No region kept: the mask is left as it was.
  EXPECT_EQ(std::count(std::begin(mask), std::end(mask), 77), 160 * 160);
}

// A check against the channel count alone would let -1 through and read ahead of the map.
TEST_F(ScriptedV1, NegativeChannelIndexIsRefusedLikeATooLargeOne) {
  Start(Config("-1 1 220 170 140 3 3 3 0 0.4 0.4 0.4 0.4 0.4 32 0.2"));
  LogCapture log;
  EXPECT_EQ(Run(kSquare8), VEK_OK);
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(log.Has(kTag, 3, "the resultMat channel cnt is too small"));
}

TEST_F(ScriptedV1, MapFlagOtherThanOneFindsNoHand) {
  Start(Config("0 0 220 170 140 3 3 3 0 0.4 0.4 0.4 0.4 0.4 32 0.2"));
  EXPECT_EQ(Run(kSquare8), VEK_OK);
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(seg_.GetHotRegion().empty());
}

// Fixes the meaning of the log line: a coordinate of 0 is a valid answer and is returned, yet
// "found no keypoint " is logged all the same. Callers tell a point that was not found by its -1,
// not by the log.
TEST_F(ScriptedV1, KeyPointOnMapRowZeroIsAnsweredAndLogged) {
  Start(Config("0 1 220 170 140 3 3 1 0 0.4 0.4 0.4 0.4 0.4 8 0.2"));
  // A finger from row 0 down into a palm.
  LogCapture log;
  ASSERT_EQ(Run({".....#", ".....#", ".....#", "...#####", "...#####", "...#####"}), VEK_OK);
  // The order is top, left, width, height. The shape covers rows 0 to 5 and columns 3 to 7, which
  // at 4 pixels a cell gives 0, 12, 20, 24.
  EXPECT_EQ(Rect(), std::vector<int>({0, 12, 20, 24}));
  const vek::VEKPointF_ finger = seg_.GetKeyPointsByName("finger");
  // The fingertip is the topmost cell, row 0 and column 5, so x = 5 x 4 = 20 and y = 0.
  EXPECT_EQ(finger.x, 20.f);
  EXPECT_EQ(finger.y, 0.f);
  EXPECT_TRUE(log.Has(kTag, 0, "found no keypoint "));
  // Without this the line logged for the finger would satisfy the check for "thumb" below.
  log.Clear();
  const vek::VEKPointF_ none = seg_.GetKeyPointsByName("thumb");
  EXPECT_EQ(none.x, -1.f);
  EXPECT_EQ(none.y, -1.f);
  EXPECT_TRUE(log.Has(kTag, 0, "found no keypoint "));
  // The hot region is the map: 255 for the hand, 0 elsewhere.
  const std::vector<std::vector<unsigned char>> hot = seg_.GetHotRegion();
  ASSERT_EQ(hot.size(), 40u);
  // Indexed by row, then column: the fingertip, the empty cell on its left, and the palm's last
  // corner.
  EXPECT_EQ(hot[0][5], 255);
  EXPECT_EQ(hot[0][4], 0);
  EXPECT_EQ(hot[5][7], 255);
}

// Before any frame the rectangle is all zeros here, whereas version 2 answers -1, -1, 0, 0.
TEST_F(ScriptedV1, GettersBeforeAnyHand) {
  Start(Config("0 1 220 170 140 3 3 3 0 0.4 0.4 0.4 0.4 0.4 32 0.2"));
  LogCapture log;
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(log.Has(kTag, 0, "found no hand "));
  EXPECT_EQ(seg_.GetKeyPointsByName("finger").x, -1.f);
}

// A map taller than the input is wide reads its rows by the width ratio: the pixel is kept
// inside the letterbox.
TEST_F(ScriptedV1, MapOfAnotherAspectReadsInsideTheLetterbox) {
  Start(Config("0 1 220 170 140 3 3 1 0.5 0.4 0.4 0.4 0.4 0.4 8 0.2"), {1, 1, 80, 40});
  std::vector<std::string> rows(80, std::string(40, '.'));
  // Rows 60 to 75 at the width ratio of 160 / 40 = 4 would land at pixels 240 to 300, beyond the
  // 160 rows of the input. The skin rate of 0.5 makes the segmenter look up frame pixels for these
  // cells, and held inside the picture they are all skin.
  for (int r = 60; r < 76; ++r) rows[r] = std::string(10, '.') + std::string(10, '#') + std::string(20, '.');
  engine_.Run(VEK_OK, {vek::test::ScoresFromText(rows)});
  frame_ = vek::test::PlainFrame(160, 160, vek::test::kSkinRGB, true);
  EXPECT_EQ(seg_.Process(frame_.data(), 160, 160, VEKIMGFMT_BGR, 0, nullptr), VEK_OK);
  EXPECT_GT(seg_.GetHandRect().width, 0);
}

// A good frame goes first so that there are results to lose. The engine's code 21 is passed up,
// and the rectangle and key points go back to their empty answers.
TEST_F(ScriptedV1, InferenceFailureIsAnsweredWithResultsEmptied) {
  Start(Config("0 1 220 170 140 3 3 3 0 0.4 0.4 0.4 0.4 0.4 8 0.2"));
  ASSERT_EQ(Run(kSquare8), VEK_OK);
  ASSERT_GT(seg_.GetHandRect().width, 0);
  LogCapture log;
  // Scripts the next inference to fail with this code; no map is given.
  engine_.Run(21);
  EXPECT_EQ(seg_.Process(frame_.data(), 160, 160, VEKIMGFMT_BGR, 0, nullptr), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "DoProcess fail"));
  EXPECT_EQ(Rect(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(seg_.GetKeyPointsByName("barycenter").x, -1.f);
}

// Process and Uninit refuse with a code, while the getters have none to return and only log. That
// makes two lines after the first pair of calls and five after the three getters.
TEST(HandSegmentState, CallsOutsideState2) {
  VEKHandSegment seg;
  LogCapture log;
  // Large enough for a 2 x 2 BGR picture, so the state is the only reason left to refuse the
  // frame.
  unsigned char frame[12] = {};
  EXPECT_EQ(seg.Process(frame, 2, 2, VEKIMGFMT_BGR, 0, nullptr), VEK_ERR_NOT_INIT);
  EXPECT_EQ(seg.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_EQ(log.Count("it is not init"), 2);
  // Getters log and still answer what the object holds.
  EXPECT_EQ(seg.GetHandRect().width, 0);
  EXPECT_EQ(seg.GetKeyPointsByName("finger").x, -1.f);
  EXPECT_TRUE(seg.GetHotRegion().empty());
  EXPECT_EQ(log.Count("it is not init"), 5);
}

// ---- frames the segmenter refuses ----

struct BadFrame {
  const char* name;
  int w, h;
  // Kept as an int so that a case can carry 42, which names no format; the test casts it at the
  // call.
  int fmt;
  bool null_frame;
  VEKErrorCode_ code;
};

class BadFrames : public testing::TestWithParam<BadFrame> {};

// Refusal has to come before the network runs, so the number of engine calls is taken before
// Process and must be unchanged after it.
TEST_P(BadFrames, AreRefusedBeforeInference) {
  const BadFrame& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(HandModel().Write(dir.path()));
  vek::test::EngineSubstitute engine("handsegment_fcn");
  engine.Blob("hand_prob", {1, 1, 40, 40});
  vek::test::ScopedContext ctx;
  for (int version : {1, 2}) {
    // One branch is cast to the interface because the two classes share no other pointer type that
    // the conditional could settle on.
    std::unique_ptr<vek::VEKHandsegment_interface> seg(version == 1
                                                           ? static_cast<vek::VEKHandsegment_interface*>(new VEKHandSegment())
                                                           : new vek::VEKHandSegment_V2());
    ASSERT_EQ(seg->Init(ctx.get(), dir.path(), "", 0), VEK_OK);
    // The largest is the thin frame, 2 x 1000 x 3 = 6000 bytes.
    std::vector<unsigned char> frame(8000);  // enough for every frame that gets as far as being read
    const size_t runs = engine.Calls().size();
    LogCapture log;
    EXPECT_EQ(seg->Process(c.null_frame ? nullptr : frame.data(), c.w, c.h, static_cast<_VEKImgFmt>(c.fmt), 0, nullptr),
              c.code)
        << "version " << version;
    EXPECT_EQ(engine.Calls().size(), runs) << "version " << version;
    EXPECT_FALSE(log.Empty());
    EXPECT_EQ(seg->GetHandRect().width, 0);
    EXPECT_EQ(seg->Uninit(), VEK_OK);
  }
}

// NV12 and NV21 share one colour sample among 2 x 2 pixels, so an odd width or height is refused.
// The thin frame has a valid size and format, but fitting 1000 rows into 160 scales its width to 2
// x 0.16 = 0.32 pixels, against 4 for a map cell.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrames,
    testing::Values(BadFrame{"nullFrame", 16, 16, VEKIMGFMT_BGR, true, VEK_ERR_INVALID_PARAM},
                    BadFrame{"zeroWidth", 0, 16, VEKIMGFMT_BGR, false, VEK_ERR_INVALID_PARAM},
                    BadFrame{"negativeHeight", 16, -4, VEKIMGFMT_RGB, false, VEK_ERR_INVALID_PARAM},
                    BadFrame{"tooManyBytes", 40000, 40000, VEKIMGFMT_BGR, true, VEK_ERR_INVALID_PARAM},
                    BadFrame{"oddNv12", 17, 16, VEKIMGFMT_NV12, false, VEK_ERR_INVALID_PARAM},
                    BadFrame{"oddNv21", 16, 15, VEKIMGFMT_NV21, false, VEK_ERR_INVALID_PARAM},
                    BadFrame{"argb", 16, 16, VEKIMGFMT_ARGB, false, VEK_ERR_IMGFMT_NOT_ALLOWED},
                    BadFrame{"unknownFormat", 16, 16, 42, false, VEK_ERR_IMGFMT_NOT_ALLOWED},
                    // The picture of a 2 x 1000 frame is thinner than one map cell.
                    BadFrame{"thinFrame", 2, 1000, VEKIMGFMT_RGB, false, VEK_ERR_INVALID_PARAM}),
    [](const testing::TestParamInfo<BadFrame>& info) { return std::string(info.param.name); });

// ---- steady state ----

// After the first frame a frame costs the lists, the map rows, the finder's visited map and the
// edge list; every buffer the size of a frame or of the network comes from the pool.
TEST(HandSegmentSteadyState, ProcessAllocatesOnlyTheListsAndTheFindersMaps) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  TempDir dir;
  ASSERT_TRUE(HandModel().Write(dir.path()));
  vek::test::HandDrawing hand;
  int w, h;
  std::vector<unsigned char> frame = hand.Frame(90, VEKIMGFMT_NV12, &w, &h);
  // The hand's bounding cells, run by an engine that allocates nothing.
  std::vector<float> map(40 * 40);
  for (int r = 0; r < 40; ++r) {
    // A solid block of 21 rows by 12 columns, well above the threshold inside and below it
    // outside.
    for (int c = 0; c < 40; ++c) map[r * 40 + c] = (r >= 11 && r < 32 && c >= 16 && c < 28) ? 0.9f : 0.1f;
  }
  vek::test::ScopedFixedMapEngine engine({1, 1, 40, 40}, map);
  vek::test::ScopedContext ctx;
  VEKHandSegment seg;
  ASSERT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), VEK_OK);
  std::vector<unsigned char> mask(static_cast<size_t>(w) * h);
  // Runs once uncounted, so that the pool can take its buffers before the measuring starts.
  ASSERT_EQ(seg.Process(frame.data(), w, h, VEKIMGFMT_NV12, 90, mask.data()), VEK_OK);
  // Without a region the counted frames would skip most of the work and the limits would prove
  // little.
  ASSERT_GT(seg.GetHandRect().width, 0);
  // Top and bottom rows give 12 cells each, and the two sides 21 - 2 = 19 each without the
  // corners: 62 in all.
  const size_t edges = 2 * 12 + 2 * 19;  // the region's outline cells
  for (int run = 0; run < 3; ++run) {
    vek::test::AllocationCounter count;
    count.Start();
    const VEKErrorCode_ ret = seg.Process(frame.data(), w, h, VEKIMGFMT_NV12, 90, mask.data());
    // Counting stops before the assertions, whose own allocations would be charged to the frame.
    count.Stop();
    ASSERT_EQ(ret, VEK_OK);
    EXPECT_LE(count.count(), 41 + edges + 24) << "run " << run;
    // 160 x 160 x 3 = 76800 bytes; one allocation of that size would mean a buffer bypassed the
    // pool.
    EXPECT_LT(count.largest(), 160u * 160u * 3u) << "run " << run;  // below the letterbox and the frame
  }
  EXPECT_EQ(seg.Uninit(), VEK_OK);
}

}  // namespace
