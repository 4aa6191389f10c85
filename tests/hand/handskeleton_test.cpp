// Hand key points, version 1: configuration and set-up, heat-map decoding on scripted maps, the
// mapping back into the caller's frame, a red dot found through the heat-map network at every
// rotation, and the flat API.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hand_logtexts.h"
#include "handpose_peers.h"
#include "handsegment_peers.h"
#include "support/alloccount.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandskeleton.h"

namespace {

using vek::VEKHandSkeleton;
using vek::VEKHandSkeletonPeer;
using vek::VEKPointF_;
using vek::test::PointPairs;
using vek::test::HandDrawing;
using vek::test::HandSkeletonModel;
using vek::test::LogCapture;
using vek::test::TempDir;

// Checks the path of hand key points from configuration to the caller's frame. Init reads the blob
// name, input size and point count and compares the count with the network's channels. Process
// letterboxes the frame, runs the network, takes the best cell of each channel and maps it back to
// frame pixels, with -1, -1 for a channel that has none. Scripted maps pin the decoding down to
// single cells, a small network then finds a drawn dot in turned frames, and the flat functions
// are checked last, with their null arguments and ownership rules.
constexpr char kTag[] = "VEKHandSkeleton";

// ---- configuration and set-up ----

TEST(HandSkeletonInit, ConfigurationAndModelFailures) {
  vek::test::ScopedContext ctx;
  struct Case {
    const char* name;
    // An empty string is used where the case does not turn on the config's contents.
    std::string config;  // "-": no file
    bool model;
    VEKErrorCode_ code;
    std::vector<std::string> lines;
  };
  // The config needs a blob name, width, height and point count; a file that stops before the
  // count is refused, as there is no default to fall back on. The network has 4 channels, so a
  // count of 5 passes the parse and fails only against the engine. No substitute is installed
  // here, so the unknown blob is turned down by the engine itself.
  const Case cases[] = {
      {"noConfig", "-", true, VEK_ERR_INVALID_PARAM, {"the config is not exist", "parse config fail"}},
      {"noModel", "", false, VEK_ERR_MODEL_MISSING, {"found no model file"}},
      {"noPoints", "heatmap 96 96 0", true, VEK_ERR_INVALID_PARAM, {"parse config fail"}},
      {"widthZero", "heatmap 0 96 4", true, VEK_ERR_INVALID_PARAM, {"parse config fail"}},
      {"inputTooLarge", "heatmap 40000 40000 4", true, VEK_ERR_INVALID_PARAM, {"parse config fail"}},
      {"shortFile", "heatmap 96 96", true, VEK_ERR_INVALID_PARAM, {"parse config fail"}},
      {"channelMismatch", "heatmap 96 96 5", true, VEK_ERR_INVALID_PARAM, {"_nn_outputchannel is not unique"}},
      {"unknownBlob", "scores 96 96 4", true, 10002, {"CreateVEKModelEngine fail"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HandSkeletonModel model;
    // The marker "-" must not reach the file as text; the config is removed below once the
    // directory is written.
    model.config = c.config == "-" ? "" : c.config;
    ASSERT_TRUE(model.Write(dir.path()));
    if (c.config == "-") std::remove(dir.File("skeleton.config").c_str());
    if (!c.model) std::remove(dir.File("handskeleton_cnn.bin").c_str());
    VEKHandSkeleton skeleton;
    LogCapture log;
    EXPECT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), c.code) << c.name;
    // Taken ahead of the second Init below, whose "it is already init" is an error line too.
    const std::vector<std::string> errors = vek::test::ErrorTexts(log, kTag);
    EXPECT_EQ(errors, c.lines) << c.name << "\n" << log.Dump();
    EXPECT_EQ(VEKHandSkeletonPeer::State(skeleton), 1) << c.name;
    EXPECT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
    EXPECT_EQ(skeleton.Uninit(), VEK_ERR_NOT_INIT);
  }
}

// Both sizes are uneven, 64 x 48 for the input and 16 x 12 for the maps, so exchanged sides would
// show.
TEST(HandSkeletonInit, ReadsTheSizesAndFillsTheRecord) {
  TempDir dir;
  HandSkeletonModel model;
  model.input_w = 64;
  model.input_h = 48;
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::EngineSubstitute engine("handskeleton_cnn");
  engine.Blob("heatmap", {1, 4, 12, 16});
  vek::test::ScopedContext ctx;
  VEKHandSkeleton skeleton;
  ASSERT_EQ(skeleton.Init(ctx.get(), dir.path(), 7), VEK_OK);
  const vek::ModelEngineRequest r = engine.Requests().at(0);
  EXPECT_EQ(r.model_file, vek::ModelDirFile(dir.path(), "handskeleton_cnn.json"));
  EXPECT_EQ(r.input_names, std::vector<std::string>({"data"}));
  EXPECT_EQ(r.output_names, std::vector<std::string>({"heatmap"}));
  EXPECT_EQ(r.input_dims.at(0), (std::array<int, 4>{1, 3, 48, 64}));
  EXPECT_EQ(r.running_mode, 7);
  // Input width and height, map width and height, then the number of points.
  EXPECT_EQ(VEKHandSkeletonPeer::Sizes(skeleton), std::vector<int>({64, 48, 16, 12, 4}));
  LogCapture log;
  // An empty list has two causes that only the log separates: ready but without a frame is a level
  // 0 line, while a call after Uninit is logged at level 3.
  EXPECT_TRUE(skeleton.GetSkeletonPoints().empty());
  EXPECT_TRUE(log.Has(kTag, 0, "found no skeleton points "));
  EXPECT_EQ(skeleton.Uninit(), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
  EXPECT_TRUE(skeleton.GetSkeletonPoints().empty());
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
  // A buffer of the right size, so the refusal can only be due to the state.
  std::vector<unsigned char> frame(64 * 48 * 3);
  EXPECT_EQ(skeleton.Process(frame.data(), 64, 48, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
}

// ---- heat-map decoding on scripted maps ----

// A 64 x 64 input over 16 x 16 maps: one cell is 4 input pixels.
class ScriptedSkeleton : public testing::Test {
 protected:
  // The channel count goes into both the config and the engine's blob, because Init fails when the
  // two disagree.
  void Start(int channels) {
    HandSkeletonModel model;
    model.input_w = 64;
    model.input_h = 64;
    model.config = "heatmap 64 64 " + std::to_string(channels);
    ASSERT_TRUE(model.Write(dir_.path()));
    engine_.Blob("heatmap", {1, channels, 16, 16});
    ASSERT_EQ(skeleton_.Init(ctx_.get(), dir_.path(), 0), VEK_OK);
  }
  void TearDown() override {
    // Uninit outside state 2 answers an error, so a test whose Init failed, or that already called
    // Uninit, must not run it again here.
    if (VEKHandSkeletonPeer::State(skeleton_) == 2) {
      EXPECT_EQ(skeleton_.Uninit(), VEK_OK);
    }
  }
  // maps: per channel, the cells (row, column, value); every other cell 0.
  struct Cell {
    int row, column;
    float value;
  };
  VEKErrorCode_ Run(const std::vector<std::vector<Cell>>& maps, int w = 64, int h = 64) {
    // One plane of 16 x 16 = 256 values after another, row by row, so row 6, column 5 of channel 1
    // is at 256 + 96 + 5 = 357.
    std::vector<float> out(maps.size() * 256, 0.f);
    for (size_t k = 0; k < maps.size(); ++k) {
      for (const Cell& c : maps[k]) out[k * 256 + c.row * 16 + c.column] = c.value;
    }
    // Queued before Process, which consumes it during this frame.
    engine_.Run(VEK_OK, {out});
    // A flat grey picture is enough: the result comes from the scripted map, and only the frame's
    // size affects the points.
    frame_.assign(static_cast<size_t>(w) * h * 3, 90);
    return skeleton_.Process(frame_.data(), w, h, VEKIMGFMT_BGR, 0);
  }

  TempDir dir_;
  vek::test::ScopedContext ctx_;
  vek::test::EngineSubstitute engine_{"handskeleton_cnn"};
  // Declared after the engine and the context, so it is destroyed before either of them.
  VEKHandSkeleton skeleton_;
  std::vector<unsigned char> frame_;
};

// The map is scanned row by row for a value above 0.3, and each strictly greater value becomes the
// new best. The result moves a quarter of the way toward the best it replaced, and fractions are
// cut off. For refinedAcross the row is 6 + (2 - 6) / 4 = 5 and the column 3 + (9 - 3) / 4 = 4.5,
// cut to 4, so x = 16 and y = 20. There is no move when the best had no predecessor, or when that
// lay on row 0 or column 0.
TEST_F(ScriptedSkeleton, BestCellAboveTheFloorMovedAQuarterTowardThePreviousBest) {
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    std::array<float, 2> point;  // x, y in the 64 x 64 frame
  };
  // Cells are listed in any order, since only their place in the map counts: in the tie (3, 3) is
  // scanned before (3, 9) and wins. Cells are row, column, while the expected points are x, y.
  const std::vector<Case> cases = {
      {"exactly0.3", {{5, 5, 0.3f}}, {-1, -1}},
      {"just above", {{5, 5, 0.3001f}}, {20, 20}},
      {"firstAboveIsNotRefined", {{6, 7, 0.9f}}, {28, 24}},
      {"tieKeepsTheEarlierCell", {{3, 9, 0.8f}, {3, 3, 0.8f}, {9, 1, 0.8f}}, {12, 12}},
      {"previousOnRow0", {{0, 7, 0.5f}, {6, 7, 0.9f}}, {28, 24}},
      {"previousOnColumn0", {{4, 0, 0.5f}, {6, 7, 0.9f}}, {28, 24}},
      {"refinedUpAndLeft", {{4, 4, 0.5f}, {8, 8, 0.9f}}, {28, 28}},                  // 8 - 1 = 7
      {"refinedTruncatedTowardZero", {{5, 9, 0.5f}, {6, 6, 0.9f}}, {24, 20}},        // row 5.75, column 6.75
      {"refinedAcross", {{2, 9, 0.5f}, {6, 3, 0.9f}}, {16, 20}},                     // row 5, column 4.5
      {"onlyTheLastIncreaseCounts", {{1, 1, 0.4f}, {2, 2, 0.5f}, {10, 10, 0.9f}}, {32, 32}},  // from (2, 2)
      {"laterLowerCellsIgnored", {{2, 2, 0.9f}, {10, 10, 0.5f}}, {8, 8}},
  };
  // One channel per case, so a single frame decodes them all and the index in the log is the
  // case's index.
  Start(static_cast<int>(cases.size()));
  std::vector<std::vector<Cell>> maps;
  for (const Case& c : cases) maps.push_back(c.cells);
  LogCapture log;
  ASSERT_EQ(Run(maps), VEK_OK);
  const std::vector<std::array<float, 2>> got = PointPairs(skeleton_.GetSkeletonPoints());
  ASSERT_EQ(got.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(got[k], cases[k].point) << cases[k].name;
  EXPECT_TRUE(log.Has(kTag, 0, "[0] has no point to see")) << log.Dump();
  // Only the channel at exactly 0.3 is left without a point.
  EXPECT_EQ(log.Count("has no point to see"), 1);
}

TEST_F(ScriptedSkeleton, PointsScaleToTheFrameAndSkipTheLetterbox) {
  Start(2);
  const std::vector<std::vector<Cell>> maps = {{{6, 5, 0.9f}}, {{15, 15, 0.9f}}};
  // The input's aspect: no offsets, the frame's scale (2).
  ASSERT_EQ(Run(maps, 128, 128), VEK_OK);
  // Row 6, column 5 gives x = 5 x 4 x 2 = 40 and y = 6 x 4 x 2 = 48.
  EXPECT_EQ(PointPairs(skeleton_.GetSkeletonPoints()), (std::vector<std::array<float, 2>>{{40, 48}, {120, 120}}));
  // 128 x 64 sits in rows 16..47 of the input: y = (4 * row - 16) * 2, clamped to the frame.
  ASSERT_EQ(Run(maps, 128, 64), VEK_OK);
  // For row 6, y = (24 - 16) x 2 = 16. Row 15 would give (60 - 16) x 2 = 88 and is held at 64, the
  // height itself, so a point can lie one past the last row index.
  EXPECT_EQ(PointPairs(skeleton_.GetSkeletonPoints()), (std::vector<std::array<float, 2>>{{40, 16}, {120, 64}}));
  // A cell in the letterbox above the picture clamps to row 0.
  ASSERT_EQ(Run({{{1, 5, 0.9f}}, {}}, 128, 64), VEK_OK);
  // Row 1 gives (4 - 16) x 2 = -24, held at 0. The second channel has no cell and keeps its -1,
  // -1, which is not clamped.
  EXPECT_EQ(PointPairs(skeleton_.GetSkeletonPoints()), (std::vector<std::array<float, 2>>{{40, 0}, {-1, -1}}));
}

// The points of the good frame must be gone after the failed one, or a caller would take them for
// the new frame's. The calls that follow are refused for a null frame, an odd NV12 width and a
// format that is not allowed.
TEST_F(ScriptedSkeleton, InferenceFailureAndFramesItCannotUse) {
  Start(1);
  ASSERT_EQ(Run({{{6, 5, 0.9f}}}), VEK_OK);
  ASSERT_EQ(skeleton_.GetSkeletonPoints().size(), 1u);
  engine_.Run(21);
  LogCapture log;
  EXPECT_EQ(skeleton_.Process(frame_.data(), 64, 64, VEKIMGFMT_BGR, 0), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "DoProcess fail"));
  EXPECT_TRUE(skeleton_.GetSkeletonPoints().empty());
  EXPECT_EQ(skeleton_.Process(nullptr, 64, 64, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(skeleton_.Process(frame_.data(), 63, 64, VEKIMGFMT_NV12, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(skeleton_.Process(frame_.data(), 8, 8, VEKIMGFMT_ARGB, 0), VEK_ERR_IMGFMT_NOT_ALLOWED);
  EXPECT_TRUE(log.Has(kTag, 3, "the image format 8 is not allowed"));
}

// ---- through the heat-map network ----

struct DotCase {
  // In degrees; the cases also use -90 and 450, so values outside 0 to 270 have to be brought into
  // range.
  int rotation;
  _VEKImgFmt fmt;
};

class HandSkeletonDot : public testing::TestWithParam<DotCase> {};

// Each frame shows the drawing turned by the given angle, and the points must land on the dot as
// it lies in that frame, not in the upright picture.
TEST_P(HandSkeletonDot, EveryFoundPointLiesOnTheRedDot) {
  const DotCase& c = GetParam();
  TempDir dir;
  HandSkeletonModel model;  // 96 x 96 input, 24 x 24 maps, 3 dot channels and a dim one
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHandSkeleton skeleton;
  ASSERT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_OK);
  HandDrawing hand;  // 320 x 240 upright: one map cell is 4 * 320 / 96 = 13.3 frame pixels
  hand.dot = {152, 160, 32, 32};
  int w = 0, h = 0;
  // Sets w and h to the size of the frame it returns, which Process needs in that form.
  std::vector<unsigned char> frame = hand.Frame(c.rotation, c.fmt, &w, &h);
  LogCapture log;
  ASSERT_EQ(skeleton.Process(frame.data(), w, h, c.fmt, c.rotation), VEK_OK);
  const std::vector<VEKPointF_> points = skeleton.GetSkeletonPoints();
  ASSERT_EQ(points.size(), 4u);
  const vek::VEKRect_ dot = hand.DotIn(c.rotation);
  // The tolerance on each side of the dot: a point is no finer than a map cell, here 13.3 frame
  // pixels.
  const float cell = 4.f * 320.f / 96.f;
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(points[k].x, dot.left - cell) << k;
    EXPECT_LE(points[k].x, dot.left + dot.width + cell) << k;
    EXPECT_GE(points[k].y, dot.top - cell) << k;
    EXPECT_LE(points[k].y, dot.top + dot.height + cell) << k;
    // The limit includes w and h themselves, in line with the clamping above.
    EXPECT_LE(points[k].x, static_cast<float>(w));
    EXPECT_LE(points[k].y, static_cast<float>(h));
  }
  // The three equal channels agree; the dim one has no point.
  EXPECT_EQ(points[0].x, points[1].x);
  EXPECT_EQ(points[0].y, points[2].y);
  EXPECT_EQ(points[3].x, -1.f);
  EXPECT_EQ(points[3].y, -1.f);
  EXPECT_TRUE(log.Has(kTag, 0, "[3] has no point to see"));
  EXPECT_EQ(skeleton.Uninit(), VEK_OK);
}

INSTANTIATE_TEST_SUITE_P(Rotations, HandSkeletonDot,
                         testing::Values(DotCase{0, VEKIMGFMT_BGR}, DotCase{90, VEKIMGFMT_BGR},
                                         DotCase{180, VEKIMGFMT_RGB}, DotCase{270, VEKIMGFMT_NV12},
                                         DotCase{-90, VEKIMGFMT_BGR}, DotCase{450, VEKIMGFMT_NV21},
                                         DotCase{0, VEKIMGFMT_RGBA}),
                         [](const testing::TestParamInfo<DotCase>& info) {
                           // A minus sign is not allowed in a test name, so -90 becomes "minus90".
                           // The format is appended because rotation 0 appears twice, with BGR and
                           // RGBA.
                           const int r = info.param.rotation;
                           return (r < 0 ? "minus" + std::to_string(-r) : std::to_string(r)) + "_fmt" +
                                  std::to_string(info.param.fmt);
                         });

// Stricter than the segmenter's test: once the first frame has run, a frame may make no allocation
// at all. GetSkeletonPoints returns a list by value and stays outside the counted part.
TEST(HandSkeletonSteadyState, AFrameAllocatesNothing) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  TempDir dir;
  ASSERT_TRUE(HandSkeletonModel().Write(dir.path()));
  std::vector<float> maps(4 * 24 * 24, 0.f);
  // Three channels peak at row 10, column 12 and the fourth stays at 0, so the counted frames
  // cover both a found and an absent point.
  for (int k = 0; k < 3; ++k) maps[k * 576 + 10 * 24 + 12] = 0.9f;
  vek::test::ScopedFixedMapEngine engine({1, 4, 24, 24}, maps);
  vek::test::ScopedContext ctx;
  VEKHandSkeleton skeleton;
  ASSERT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_OK);
  HandDrawing hand;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(90, VEKIMGFMT_NV12, &w, &h);
  // This frame is not counted; what it sets up may be reused by those that follow.
  ASSERT_EQ(skeleton.Process(frame.data(), w, h, VEKIMGFMT_NV12, 90), VEK_OK);
  for (int run = 0; run < 3; ++run) {
    vek::test::AllocationCounter count;
    count.Start();
    const VEKErrorCode_ ret = skeleton.Process(frame.data(), w, h, VEKIMGFMT_NV12, 90);
    // Ends the count before the assertions below, which may allocate.
    count.Stop();
    ASSERT_EQ(ret, VEK_OK);
    EXPECT_EQ(count.count(), 0u) << "run " << run;
  }
  EXPECT_EQ(skeleton.Uninit(), VEK_OK);
}

// ---- flat API ----

TEST(HandSkeletonFlat, CreateProcessPointsAndTheArgumentRules) {
  TempDir dir;
  ASSERT_TRUE(HandSkeletonModel().Write(dir.path()));
  vek::test::ScopedContext ctx;
  LogCapture log;
  // The handle starts out non-null, so the checks for nullptr prove that a failed create clears
  // it. It is set again before the second attempt for the same reason.
  int sentinel = 0;
  VEKHANDLE handle = &sentinel;
  EXPECT_EQ(VEKHandSkeletonCreate(ctx.get(), dir.File("missing").c_str(), 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  handle = &sentinel;
  EXPECT_EQ(VEKHandSkeletonCreate(ctx.get(), nullptr, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  // With no place to store the handle the call is refused even though the directory is valid.
  EXPECT_EQ(VEKHandSkeletonCreate(ctx.get(), dir.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);
  unsigned count = 99;
  _VEKPointF* points = nullptr;
  EXPECT_EQ(VEKHandSkeletonGetSkeletonPoints(nullptr, &count, &points), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "VEKHandSkeletonGetSkeletonPoints: the handle is null"));
  EXPECT_EQ(VEKHandSkeletonProcess(nullptr, nullptr, 1, 1, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDestroy(nullptr), VEK_ERR_INVALID_PARAM);

  ASSERT_EQ(VEKHandSkeletonCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  // Before any frame: count 0, the array pointer untouched.
  _VEKPointF untouched;
  // Points at a local variable, so the check below can tell whether the function wrote to the
  // pointer. Callers must look at the count first, as the pointer means nothing when the count is
  // 0.
  points = &untouched;
  EXPECT_EQ(VEKHandSkeletonGetSkeletonPoints(handle, &count, &points), VEK_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(points, &untouched);
  EXPECT_EQ(VEKHandSkeletonGetSkeletonPoints(handle, nullptr, &points), VEK_ERR_INVALID_PARAM);

  HandDrawing hand;
  hand.dot = {152, 160, 32, 32};
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
  ASSERT_EQ(VEKHandSkeletonProcess(handle, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);
  ASSERT_EQ(VEKHandSkeletonGetSkeletonPoints(handle, &count, &points), VEK_OK);
  ASSERT_EQ(count, 4u);
  // The array is now one supplied by the library, no longer the local variable.
  ASSERT_NE(points, &untouched);
  EXPECT_GT(points[0].x, 140.f);
  // The dim channel keeps its place as -1, -1, so the count is always the configured number of
  // points and the index still tells which point is meant.
  EXPECT_EQ(points[3].x, -1.f);
  // The array belongs to the caller and goes back through this function; it is released separately
  // from the handle.
  EXPECT_EQ(VEKHandSkeletonFreePoints(points), VEK_OK);
  EXPECT_EQ(VEKHandSkeletonDestroy(handle), VEK_OK);
}

}  // namespace
