// The hand key-point detector: "mode.json" and set-up, the four combinations of hand finder and
// key-point version end to end on a drawn hand with a red dot, squaring the hand rectangle, the
// mapping into the caller's frame at every rotation, the rectangle entry, fingers, and the flat API.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "handpose_peers.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandskeletondetector.h"

namespace {

using vek::VEKHandSkeletonDetector;
using vek::VEKHandSkeletonDetectorPeer;
using vek::VEKPointF_;
using vek::VEKRect_;
using vek::test::HandDrawing;
using vek::test::HandPoseModel;
using vek::test::HandPriorIndex;
using vek::test::LogCapture;
using vek::test::TempDir;

// Two tags tell the layers apart: this one for the class, the next for the flat functions around
// it. The failure tests use them to show which layer reported.
constexpr char kTag[] = "VEKHandSkeletonDetector";
constexpr char kWrapperTag[] = "vek.vekHandSkeletonDetector_wrapper";

// The order top, left, width, height is also that of the int[4] arrays in the flat API. Top comes
// first, so a swap with left is easy to make.
std::vector<int> Rect(const VEKRect_& r) { return {r.top, r.left, r.width, r.height}; }

// The drawn hand (upright 320 x 240, hand rectangle {48, 128, 96, 168}) with a red dot in its palm.
HandDrawing DottedHand() {
  HandDrawing hand;
  hand.dot = {152, 160, 32, 32};
  return hand;
}

// hand_detect 1 or 2, hand_skeleton 1 or 2, segmenter version 1 or 2. The hand detector's network
// boxes the hand of a 320 x 240 frame as {24, 64, 192, 192}.
HandPoseModel PoseModel(int hand_detect, int hand_skeleton, int segmenter_version = 1) {
  HandPoseModel model;
  model.hand_detect = hand_detect;
  model.hand_skeleton = hand_skeleton;
  model.segmenter.version = segmenter_version;
  // The detector's answer comes from this entry and not from the drawing, which is why its box can
  // be checked exactly and why the test without a hand has to clear the list.
  model.detector.priors.push_back({HandPriorIndex(2, 2, 2, 1), {0, 0, 0, 0}, 0.9f});
  return model;
}

// The tolerance widens the rectangle on all four sides, and the borders count as inside.
bool Near(const VEKPointF_& p, const VEKRect_& r, float tolerance) {
  return p.x >= r.left - tolerance && p.x <= r.left + r.width + tolerance && p.y >= r.top - tolerance &&
         p.y <= r.top + r.height + tolerance;
}

// ---- "mode.json" and set-up ----

TEST(HandSkeletonDetectorCreate, ModeJsonChoosesTheSubObjects) {
  // Value 2 selects the detector or the version 2 key points; any other value, or none, selects
  // the segmenter or version 1. Each case must end with exactly one finder and one key-point
  // object.
  vek::test::ScopedContext ctx;
  struct Case {
    const char* name;
    std::string mode_json;
    int segmenter_version;
    bool segmenter, detector, skeleton, skeleton_v2;
  };
  // In doesNotParse the broken text names hand_detect 2, yet a segmenter is expected: unreadable
  // JSON falls back to the defaults as a whole. A readable value of the wrong type is an error
  // instead, as the next test shows.
  const Case cases[] = {
      {"segmentationV1", R"({"version": "3.1", "hand_detect": 1, "hand_skeleton": 1})", 1, true, false, true, false},
      {"detectorV2", R"({"version": "3.1", "hand_detect": 2, "hand_skeleton": 2})", 1, false, true, false, true},
      {"otherValuesSegmentV1", R"({"version": "3.1", "hand_detect": 7, "hand_skeleton": 0})", 1, true, false, true,
       false},
      {"noKeys", "{}", 1, true, false, true, false},
      {"doesNotParse", "{\"hand_detect\": 2,", 1, true, false, true, false},
      {"segmenterV2", R"({"hand_skeleton": 2})", 2, true, false, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HandPoseModel model = PoseModel(1, 2, c.segmenter_version);
    model.mode_json = c.mode_json;
    ASSERT_TRUE(model.Write(dir.path()));
    // PoseModel is asked for version 2 here and this adds version 1, so the choice can depend only
    // on "mode.json" and not on which files happen to exist.
    ASSERT_TRUE(model.skeleton.Write(dir.File("handskeleton_model")));  // both versions present
    LogCapture log;
    VEKHANDLE handle = nullptr;
    ASSERT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK) << c.name;
    // The handle is the object itself behind an untyped pointer, so the test can look inside it
    // while the flat API still owns it.
    auto& detector = *static_cast<VEKHandSkeletonDetector*>(handle);
    EXPECT_EQ(VEKHandSkeletonDetectorPeer::HasSegmenter(detector), c.segmenter) << c.name;
    EXPECT_EQ(VEKHandSkeletonDetectorPeer::HasDetector(detector), c.detector) << c.name;
    EXPECT_EQ(VEKHandSkeletonDetectorPeer::HasSkeleton(detector), c.skeleton) << c.name;
    EXPECT_EQ(VEKHandSkeletonDetectorPeer::HasSkeletonV2(detector), c.skeleton_v2) << c.name;
    // The version is optional: without it the line is still logged and Create still succeeds.
    const bool versioned = c.mode_json.find("3.1") != std::string::npos;
    EXPECT_TRUE(log.Has(kWrapperTag, 1, versioned ? "model version 3.1" : "model version ")) << c.name;
    EXPECT_EQ(VEKHandSkeletonDetectorDestroy(handle), VEK_OK);
  }
}

// Errors in "mode.json" are logged under the wrapper's tag, those of a sub-object under the
// class's tag. The sub-object's own code comes through unchanged, so a missing model and a bad
// configuration stay distinguishable.
TEST(HandSkeletonDetectorCreate, FailuresLeaveTheHandleNull) {
  vek::test::ScopedContext ctx;
  struct Case {
    const char* name;
    std::string mode_json;  // "-": no file
    const char* remove;     // a file of the model directory to remove
    VEKErrorCode_ code;
    const char* tag;
    const char* line;
  };
  const Case cases[] = {
      {"wrongType", R"({"hand_detect": "2"})", nullptr, VEK_ERR_INVALID_PARAM, kWrapperTag,
       "config key hand_detect has the wrong type"},
      {"versionNotText", R"({"version": 3})", nullptr, VEK_ERR_INVALID_PARAM, kWrapperTag,
       "config key version has the wrong type"},
      {"detectorModel", R"({"hand_detect": 2})", "handdetect/handdetect.bin", VEK_ERR_MODEL_MISSING, kTag,
       "HANDDETECTSTRATEGY_SSD net Initialize fail"},
      {"segmenterConfig", "{}", "handsegment_model/fcn.config", VEK_ERR_INVALID_PARAM, kTag,
       "handsegment net Initialize fail"},
      {"skeletonModel", "{}", "handskeleton_model/handskeleton_cnn.bin", VEK_ERR_MODEL_MISSING, kTag,
       "handskeleton net Initialize fail"},
      {"skeletonV2Config", R"({"hand_skeleton": 2})", "handskeleton_model/skeleton_v2.json", VEK_ERR_MODEL_MISSING,
       kTag, "handskeleton net Initialize fail"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HandPoseModel model = PoseModel(1, 1);
    model.mode_json = c.mode_json;
    ASSERT_TRUE(model.Write(dir.path()));
    // With both key-point versions written, the directory is complete for every case, and the one
    // file removed is the only cause of failure.
    ASSERT_TRUE(model.skeleton_v2.Write(dir.File("handskeleton_model")));
    if (c.remove != nullptr) {
      // A mistyped path would remove nothing and leave the case testing a complete model, hence
      // the check.
      ASSERT_EQ(std::remove(dir.File(c.remove).c_str()), 0) << c.name;
    }
    LogCapture log;
    int sentinel = 0;
    // Starts as a non-null pointer, so the null expected below must have been written by Create
    // and can't be left over from the start.
    VEKHANDLE handle = &sentinel;
    EXPECT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), dir.path().c_str(), 0, &handle), c.code) << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
    EXPECT_TRUE(log.Has(c.tag, 3, c.line)) << c.name << "\n" << log.Dump();
  }
  TempDir empty;
  LogCapture log;
  VEKHANDLE handle = nullptr;
  EXPECT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), empty.path().c_str(), 0, &handle), VEK_ERR_MODEL_MISSING);
  EXPECT_TRUE(log.Has(kWrapperTag, 3, "found no config file[" + vek::ModelDirFile(empty.path(), "mode.json") + "]"));
  // A null directory and a null out pointer are refused as parameters, before the lack of files
  // matters: the same empty directory gave VEK_ERR_MODEL_MISSING above.
  EXPECT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), nullptr, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), empty.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);
}

// The finder's files are intact and only the key-point configuration is gone, so a partly built
// detector must also give up the finder that could load. Both are checked while the object is
// still alive, so the release can't be the destructor's work.
TEST(HandSkeletonDetectorInit, AFailedInitReleasesItsSubObjectsAtOnce) {
  TempDir dir;
  HandPoseModel model = PoseModel(2, 1);
  ASSERT_TRUE(model.Write(dir.path()));
  std::remove(dir.File("handskeleton_model/skeleton.config").c_str());
  vek::test::ScopedContext ctx;
  VEKHandSkeletonDetector detector;
  LogCapture log;
  EXPECT_EQ(detector.Init(ctx.get(), dir.path(), 0, 2, 1), VEK_ERR_INVALID_PARAM);
  EXPECT_FALSE(VEKHandSkeletonDetectorPeer::HasDetector(detector));
  EXPECT_FALSE(VEKHandSkeletonDetectorPeer::HasSkeleton(detector));
  EXPECT_EQ(VEKHandSkeletonDetectorPeer::State(detector), 1);
  // State 1 doesn't mean that Init may be called again: a failed object is spent, and the caller
  // has to make a new one.
  EXPECT_EQ(detector.Init(ctx.get(), dir.path(), 0, 2, 1), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
  EXPECT_EQ(detector.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
}

// ---- whole frames ----

struct ComboCase {
  // Used as the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  // Same order and meaning as the arguments of PoseModel.
  int hand_detect, hand_skeleton, segmenter_version;
};

class HandPoseCombos : public testing::TestWithParam<ComboCase> {};

// Goes the caller's full way through the flat API: create, process, read the rectangle, read and
// free the points, destroy. The rectangle is read first because the expected points are derived
// from it.
TEST_P(HandPoseCombos, FindTheHandAndItsPointsInTheFrame) {
  const ComboCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(PoseModel(c.hand_detect, c.hand_skeleton, c.segmenter_version).Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  const HandDrawing hand = DottedHand();
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
  ASSERT_EQ(VEKHandSkeletonDetectorProcess(handle, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);

  int rect[4] = {0, 0, 0, 0};
  ASSERT_EQ(VEKHandSkeletonDetectorGetRect(handle, rect), VEK_OK);
  const VEKRect_ r = {rect[0], rect[1], rect[2], rect[3]};
  // The detector's box is already a square inside the frame, so squaring leaves it as it is.
  if (c.hand_detect == 2) {
    EXPECT_EQ(Rect(r), std::vector<int>({24, 64, 192, 192}));
  } else {
    // The segmenter's rectangle squared about its centre: the hand inside, sides equal.
    const VEKRect_ drawn = hand.RectIn(0);
    // The drawn hand is 96 wide and 168 high, so the width has to grow to the height. The side may
    // exceed 168 by at most 16, which allows for a mask that doesn't follow the outline to the
    // pixel.
    EXPECT_EQ(r.width, r.height);
    EXPECT_LE(r.top, drawn.top);
    EXPECT_LE(r.left, drawn.left);
    EXPECT_GE(r.top + r.height, drawn.top + drawn.height);
    EXPECT_GE(r.left + r.width, drawn.left + drawn.width);
    EXPECT_LE(r.height, drawn.height + 16);
  }

  unsigned count = 0;
  _VEKPointF* points = nullptr;
  ASSERT_EQ(VEKHandSkeletonDetectorGetSkeletonPoints(handle, &count, &points), VEK_OK);
  if (c.hand_skeleton == 1) {
    ASSERT_EQ(count, 4u);  // three on the dot, the dim one missing
    // One cell of the 24 x 24 heat map, measured in frame pixels: a rectangle 192 wide gives 8. A
    // point read from the map can't be expected to be more exact than that.
    const float cell = 4.f * r.width / 96.f;
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(Near({points[k].x, points[k].y}, hand.DotIn(0), cell)) << k << ": " << points[k].x << ", "
                                                                         << points[k].y;
    }
    // A point that wasn't found keeps its place as (-1, -1), so the count stays 4 and an index
    // always means the same key point.
    EXPECT_EQ(points[3].x, -1.f);
    EXPECT_EQ(points[3].y, -1.f);
  } else {
    // The constant pairs (0.25, 0.5) and (0.75, 0.125) of the crop, moved by the rectangle.
    ASSERT_EQ(count, 2u);
    // For the detector's box {24, 64, 192, 192} the first point is x = 64 + 48 = 112, y = 24 + 96
    // = 120, and the second is (208, 48).
    EXPECT_FLOAT_EQ(points[0].x, r.left + 0.25f * r.width);
    EXPECT_FLOAT_EQ(points[0].y, r.top + 0.5f * r.height);
    EXPECT_FLOAT_EQ(points[1].x, r.left + 0.75f * r.width);
    EXPECT_FLOAT_EQ(points[1].y, r.top + 0.125f * r.height);
  }
  // The array belongs to the caller and goes back through the library's own function, not through
  // free or delete.
  EXPECT_EQ(VEKHandSkeletonDetectorFreePoints(points), VEK_OK);
  EXPECT_EQ(VEKHandSkeletonDetectorDestroy(handle), VEK_OK);
}

INSTANTIATE_TEST_SUITE_P(Finders, HandPoseCombos,
                         testing::Values(ComboCase{"segmentV1", 1, 1, 1}, ComboCase{"segmentV2", 1, 2, 1},
                                         ComboCase{"detectV1", 2, 1, 1}, ComboCase{"detectV2", 2, 2, 1},
                                         ComboCase{"segmenterV2KeyPointsV1", 1, 1, 2}),
                         [](const testing::TestParamInfo<ComboCase>& info) { return std::string(info.param.name); });

// Takes the upright answers as the reference, then shows the same picture turned and expects those
// answers turned along with it.
TEST(HandSkeletonDetectorFrames, RotationsAnswerInTheCallersFrame) {
  for (int hand_detect : {1, 2}) {
    TempDir dir;
    ASSERT_TRUE(PoseModel(hand_detect, 1).Write(dir.path()));
    vek::test::ScopedContext ctx;
    VEKHandSkeletonDetector detector;
    ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0, hand_detect, 1), VEK_OK);
    const HandDrawing hand = DottedHand();
    int w = 0, h = 0;
    std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
    ASSERT_EQ(detector.Process(frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);
    const VEKRect_ r0 = detector.GetHandRect();
    const std::vector<VEKPointF_> p0 = detector.GetSkeletonPoints();
    ASSERT_EQ(p0.size(), 4u);
    // -90 and 450 stand for 270 and 90: a rotation outside 0 to 359 is accepted and reduced.
    for (int rotation : {90, 180, 270, -90, 450}) {
      // Frame also sets w and h to the size of the turned picture. The expected rectangles below
      // need that size, not the upright one.
      frame = hand.Frame(rotation, VEKIMGFMT_NV12, &w, &h);
      ASSERT_EQ(detector.Process(frame.data(), w, h, VEKIMGFMT_NV12, rotation), VEK_OK) << rotation;
      // In C++ the remainder of a negative number is negative, so 360 is added before the second
      // remainder: -90 becomes 270 and then 3 turns, while 450 becomes 90 and then 1.
      const int turns = ((rotation % 360) + 360) % 360 / 90;
      // The upright picture is the same (up to the NV12 round trip), so the upright answers are.
      VEKRect_ expected = r0;
      // For the box {24, 64, 192, 192} and a 240 x 320 frame, one turn gives top 64 and left 240 -
      // 192 - 24 = 24. Width and height change places for one and three turns only.
      if (turns == 1) expected = {r0.left, w - r0.height - r0.top, r0.height, r0.width};
      if (turns == 2) expected = {h - r0.height - r0.top, w - r0.width - r0.left, r0.width, r0.height};
      if (turns == 3) expected = {h - r0.width - r0.left, r0.top, r0.height, r0.width};
      const VEKRect_ got = detector.GetHandRect();
      if (hand_detect == 2) {
        EXPECT_EQ(Rect(got), Rect(expected)) << rotation;
      } else {
        // The segmenter works on the picture itself, which NV12 alters slightly, so its rectangle
        // may move by a few pixels. The detector's fixed box has no such excuse and is compared
        // exactly.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(Rect(got)[k], Rect(expected)[k], 8) << rotation << " " << k;
      }
      EXPECT_EQ(got.width > got.height, false) << rotation;  // squares stay squares
      const std::vector<VEKPointF_> points = detector.GetSkeletonPoints();
      ASSERT_EQ(points.size(), 4u);
      const float cell = 4.f * r0.width / 96.f;
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(Near(points[k], hand.DotIn(rotation), cell)) << rotation << " " << k;
      EXPECT_EQ(points[3].x, -1.f);
    }
    EXPECT_EQ(detector.Uninit(), VEK_OK);
  }
}

// An empty picture is a normal result, not an error: Process answers VEK_OK, and the caller learns
// of it from the zero rectangle and the empty lists.
TEST(HandSkeletonDetectorFrames, NoHandAnswersZeroNoPointsAndTheZeroRectangle) {
  HandDrawing blank;
  blank.palm = {0, 0, 0, 0};
  blank.finger = {0, 0, 0, 0};
  int w = 0, h = 0;
  std::vector<unsigned char> frame = blank.Frame(0, VEKIMGFMT_RGB, &w, &h);
  for (const ComboCase& c : {ComboCase{"segmentV1", 1, 1, 1}, ComboCase{"segmenterV2", 1, 2, 2},
                             ComboCase{"detector", 2, 1, 1}}) {
    TempDir dir;
    HandPoseModel model = PoseModel(c.hand_detect, c.hand_skeleton, c.segmenter_version);
    // A blank picture is enough for the segmenters, but the detector would still report its
    // prepared box.
    model.detector.priors.clear();
    ASSERT_TRUE(model.Write(dir.path()));
    vek::test::ScopedContext ctx;
    VEKHandSkeletonDetector detector;
    ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0, c.hand_detect, c.hand_skeleton), VEK_OK);
    // Started after Init, so the lines found below come from the frame and the getters.
    LogCapture log;
    ASSERT_EQ(detector.Process(frame.data(), w, h, VEKIMGFMT_RGB, 0), VEK_OK) << c.name;
    EXPECT_EQ(Rect(detector.GetHandRect()), std::vector<int>({0, 0, 0, 0})) << c.name;
    EXPECT_TRUE(log.Has(kTag, 0, "found no hand ")) << c.name;
    EXPECT_TRUE(detector.GetSkeletonPoints().empty()) << c.name;
    EXPECT_TRUE(log.Has(kTag, 0, "found no skeleton points ")) << c.name;
    EXPECT_TRUE(detector.GetSkeletonPointsArray().empty()) << c.name;
    EXPECT_EQ(detector.Uninit(), VEK_OK);
  }
}

TEST(HandSkeletonDetectorFrames, RefusedFramesAndCalls) {
  TempDir dir;
  ASSERT_TRUE(PoseModel(2, 1).Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHandSkeletonDetector idle;
  LogCapture log;
  // Four bytes a pixel, large enough for every format tried here, so no refusal can be blamed on a
  // short buffer.
  std::vector<unsigned char> frame(320 * 240 * 4, 50);
  EXPECT_EQ(idle.Process(frame.data(), 320, 240, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
  EXPECT_EQ(idle.Process(frame.data(), 320, 240, VEKRect_{0, 0, 10, 10}, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
  EXPECT_EQ(idle.Uninit(), VEK_ERR_NOT_INIT);
  // Getters log and still answer.
  EXPECT_EQ(Rect(idle.GetHandRect()), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(idle.GetSkeletonPointsArray().empty());
  // Three refused calls and two getters. The getters have no error code to return, so the log line
  // is the only sign that the object wasn't ready.
  EXPECT_EQ(log.Count("it is not init"), 5);

  VEKHandSkeletonDetector detector;
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0, 2, 1), VEK_OK);
  EXPECT_EQ(detector.Process(nullptr, 320, 240, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  // NV21 stores one chroma pair for each 2 x 2 block of pixels, so an odd width such as 321
  // doesn't fit the format.
  EXPECT_EQ(detector.Process(frame.data(), 321, 240, VEKIMGFMT_NV21, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(detector.Process(frame.data(), 320, -1, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  // An unsupported format has a code of its own, and both entries check it. The other arguments
  // are good here, so only the format can be the reason.
  EXPECT_EQ(detector.Process(frame.data(), 320, 240, VEKIMGFMT_ARGB, 90), VEK_ERR_IMGFMT_NOT_ALLOWED);
  EXPECT_EQ(detector.Process(frame.data(), 320, 240, VEKRect_{0, 0, 10, 10}, VEKIMGFMT_ARGB, 0),
            VEK_ERR_IMGFMT_NOT_ALLOWED);
  EXPECT_TRUE(log.Has(kTag, 3, "the image format 8 is not allowed"));
  EXPECT_EQ(detector.Uninit(), VEK_OK);
}

// The finder succeeds and the key points fail. Process must report the failure, but only after the
// rectangle has been stored in the caller's frame, so that a caller can still use it.
TEST(HandSkeletonDetectorFrames, AFailingKeyPointModelStillAnswersTheRectangle) {
  TempDir dir;
  ASSERT_TRUE(PoseModel(2, 1).Write(dir.path()));
  // Only the key-point network is replaced; the finder runs on its model as usual. As before, the
  // substitute must be in place before Init.
  vek::test::EngineSubstitute skeleton_engine("handskeleton_cnn");
  skeleton_engine.Blob("heatmap", {1, 4, 24, 24}).Run(21);
  vek::test::ScopedContext ctx;
  VEKHandSkeletonDetector detector;
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0, 2, 1), VEK_OK);
  const HandDrawing hand = DottedHand();
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(90, VEKIMGFMT_BGR, &w, &h);
  EXPECT_EQ(detector.Process(frame.data(), w, h, VEKIMGFMT_BGR, 90), 21);
  EXPECT_TRUE(detector.GetSkeletonPoints().empty());
  // {24, 64, 192, 192} upright, turned into the 240 x 320 frame.
  EXPECT_EQ(Rect(detector.GetHandRect()), std::vector<int>({64, 24, 192, 192}));
  EXPECT_EQ(detector.Uninit(), VEK_OK);
}

// ---- squaring, mapping, fingers ----

TEST(HandSkeletonDetectorSteps, ExpandRectSquaresAboutTheCentreAndCutsAtTheRightAndBottom) {
  VEKHandSkeletonDetector detector;
  struct Case {
    VEKRect_ in;
    std::vector<int> out;
  };
  // A corner below 0 is raised to 0 without shortening the side, so {-20, -30, 60, 60} becomes {0,
  // 0, 60, 60}. At the right and bottom the side is cut, for instance to 320 - 300 = 20, so the
  // result is not always a square. Half the difference is rounded down: (100 - 41) / 2 = 29, and
  // left goes from 100 to 71.
  const Case cases[] = {
      {{0, 10, 40, 100}, {0, 0, 100, 100}},      // 10 - 30 raised to 0
      {{50, 50, 100, 40}, {20, 50, 100, 100}},   // wider than tall
      {{50, 100, 41, 100}, {50, 71, 100, 100}},  // (100 - 41) / 2 = 29
      {{10, 300, 40, 40}, {10, 300, 20, 40}},    // cut at the right
      {{220, 0, 10, 30}, {220, 0, 30, 20}},      // cut at the bottom
      {{-20, -30, 60, 60}, {0, 0, 60, 60}},      // negative corner of a detector box
      {{100, 100, 200, 200}, {100, 100, 200, 140}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rect(VEKHandSkeletonDetectorPeer::Expand(detector, c.in, 320, 240)), c.out)
        << c.in.top << "," << c.in.left << "," << c.in.width << "," << c.in.height;
  }
}

TEST(HandSkeletonDetectorSteps, ProcessOutputTurnsPointsAndRectangle) {
  VEKHandSkeletonDetector detector;
  // Upright 240 x 320 (the caller's frame is 320 x 240 for 90 and 270, 240 x 320 otherwise).
  const VEKRect_ upright = {40, 30, 50, 60};
  struct Case {
    // The size of the caller's frame, already turned: mapping back has to subtract from these
    // values and not from the upright size.
    int rotation, w, h;
    std::vector<int> rect;
    std::array<float, 2> point;  // of the upright crop point (5, 7): frame point (35, 47)
  };
  // At 90 the upright point (35, 47) becomes x = 320 - 47 = 273, y = 35, and the rectangle's left
  // is 320 - 60 - 40 = 220. At 270 it becomes x = 47, y = 240 - 35 = 205. At 180 both coordinates
  // are subtracted.
  const Case cases[] = {
      {0, 240, 320, {40, 30, 50, 60}, {35, 47}},
      {90, 320, 240, {30, 220, 60, 50}, {273, 35}},
      {180, 240, 320, {220, 160, 50, 60}, {205, 273}},
      {270, 320, 240, {160, 40, 60, 50}, {47, 205}},
  };
  for (const Case& c : cases) {
    // The second and third points have just one negative coordinate each, which is enough to mark
    // the whole point as missing. The last one lies far outside every frame and tests the
    // clamping.
    std::vector<VEKPointF_> points = {{5, 7}, {-1, 3}, {4, -0.5f}, {500, 500}};
    // The points are changed in place, from crop to frame coordinates, while the rectangle is
    // returned. That is why each case builds a new list.
    const VEKRect_ r = VEKHandSkeletonDetectorPeer::Map(detector, points, c.w, c.h, upright, c.rotation);
    EXPECT_EQ(Rect(r), c.rect) << c.rotation;
    EXPECT_EQ(points[0].x, c.point[0]) << c.rotation;
    EXPECT_EQ(points[0].y, c.point[1]) << c.rotation;
    // Missing points must be recognised before the mapping. Adding the rectangle's left of 30 to
    // -1 would give 29, which looks like a real position.
    for (int k : {1, 2}) {
      EXPECT_EQ(points[k].x, -1.f);
      EXPECT_EQ(points[k].y, -1.f);
    }
    // Clamped into [0, w] x [0, h].
    EXPECT_GE(points[3].x, 0.f);
    // The limit is w itself and not w - 1, so a clamped point may lie just past the last pixel.
    // Code that uses it as an index has to allow for that.
    EXPECT_LE(points[3].x, static_cast<float>(c.w));
    EXPECT_GE(points[3].y, 0.f);
    EXPECT_LE(points[3].y, static_cast<float>(c.h));
  }
}

TEST(HandSkeletonDetectorSteps, FingersOf21And22Points) {
  VEKHandSkeletonDetector detector;
  // Each point carries its own index as x, so the lists that come back can be read as indices.
  auto numbered = [](int n) {
    std::vector<VEKPointF_> points;
    for (int j = 0; j < n; ++j) points.push_back({static_cast<float>(j), 0.f});
    return points;
  };
  auto ids = [](const std::vector<std::vector<VEKPointF_>>& fingers) {
    std::vector<std::vector<int>> out;
    for (const auto& finger : fingers) {
      std::vector<int> row;
      for (const VEKPointF_& p : finger) row.push_back(static_cast<int>(p.x));
      out.push_back(row);
    }
    return out;
  };
  // Each finger starts at the shared point 0 and then runs backwards through its own four: 4, 3,
  // 2, 1 for the first. One shared point and five times four make 21.
  EXPECT_EQ(ids(VEKHandSkeletonDetectorPeer::Fingers(detector, numbered(21))),
            (std::vector<std::vector<int>>{
                {0, 4, 3, 2, 1}, {0, 8, 7, 6, 5}, {0, 12, 11, 10, 9}, {0, 16, 15, 14, 13}, {0, 20, 19, 18, 17}}));
  // The additional point 21 is put in front of point 0 in every finger; the rest stays as with 21
  // points.
  EXPECT_EQ(ids(VEKHandSkeletonDetectorPeer::Fingers(detector, numbered(22))),
            (std::vector<std::vector<int>>{{21, 0, 4, 3, 2, 1},
                                           {21, 0, 8, 7, 6, 5},
                                           {21, 0, 12, 11, 10, 9},
                                           {21, 0, 16, 15, 14, 13},
                                           {21, 0, 20, 19, 18, 17}}));
  // Counts just beside the two known ones give no fingers at all, not a partial list. Four is the
  // count that the test models produce.
  for (int n : {0, 4, 20, 23}) EXPECT_TRUE(VEKHandSkeletonDetectorPeer::Fingers(detector, numbered(n)).empty()) << n;

  // Through the getter, which also answers an empty list for other counts.
  LogCapture log;
  // Puts the points in directly, so the grouping can be tested without a model of 21 points.
  VEKHandSkeletonDetectorPeer::SetPoints(detector, numbered(21));
  EXPECT_EQ(detector.GetSkeletonPointsArray().size(), 5u);
  VEKHandSkeletonDetectorPeer::SetPoints(detector, numbered(4));
  // Cleared so that the line checked below must come from the call with four points.
  log.Clear();
  EXPECT_TRUE(detector.GetSkeletonPointsArray().empty());
  EXPECT_TRUE(log.Has(kTag, 0, "found no skeleton points "));
}

// ---- the rectangle entry ----

TEST(HandSkeletonDetectorRect, PointsInsideTheCallersRectangle) {
  TempDir dir;
  ASSERT_TRUE(PoseModel(2, 1).Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  const HandDrawing hand = DottedHand();
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
  ASSERT_EQ(VEKHandSkeletonDetectorProcess(handle, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);
  int stored[4] = {0, 0, 0, 0};
  ASSERT_EQ(VEKHandSkeletonDetectorGetRect(handle, stored), VEK_OK);
  // Makes sure that a real rectangle is stored; comparing two zero rectangles later would prove
  // nothing.
  ASSERT_EQ(stored[2], 192);

  for (int rotation : {0, 90, 270}) {
    frame = hand.Frame(rotation, VEKIMGFMT_RGB, &w, &h);
    // Another rectangle than the stored one: the palm, in the caller's frame.
    const VEKRect_ palm = hand.PalmIn(rotation);
    const int rect[4] = {palm.top, palm.left, palm.width, palm.height};
    ASSERT_EQ(VEKHandSkeletonDetectorProcessOnlySkeleton(handle, frame.data(), w, h, rect, VEKIMGFMT_RGB, rotation),
              VEK_OK);
    unsigned count = 0;
    _VEKPointF* points = nullptr;
    ASSERT_EQ(VEKHandSkeletonDetectorGetSkeletonPoints(handle, &count, &points), VEK_OK);
    ASSERT_EQ(count, 4u);
    // The tolerance follows the palm's width, since the heat map now covers only the palm.
    const float cell = 4.f * palm.width / 96.f;
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(Near({points[k].x, points[k].y}, hand.DotIn(rotation), cell))
          << rotation << " " << k << ": " << points[k].x << ", " << points[k].y;
    }
    EXPECT_EQ(points[3].x, -1.f);
    VEKHandSkeletonDetectorFreePoints(points);
    int now[4] = {0, 0, 0, 0};
    ASSERT_EQ(VEKHandSkeletonDetectorGetRect(handle, now), VEK_OK);
    EXPECT_EQ(std::vector<int>(now, now + 4), std::vector<int>(stored, stored + 4));  // unchanged
  }

  // Width 0: nothing to do. Outside the frame: refused before anything of its size is taken.
  LogCapture log;
  const int empty[4] = {10, 10, 0, 50};
  // A zero width is accepted but still clears the points: the four left by the loop above are
  // gone, and count falls from 7 to 0.
  EXPECT_EQ(VEKHandSkeletonDetectorProcessOnlySkeleton(handle, frame.data(), w, h, empty, VEKIMGFMT_RGB, 0), VEK_OK);
  unsigned count = 7;
  _VEKPointF* points = nullptr;
  EXPECT_EQ(VEKHandSkeletonDetectorGetSkeletonPoints(handle, &count, &points), VEK_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(points, nullptr);
  // The frame is 240 x 320 after the last rotation. The cases are too large, a negative top, too
  // far right, and one where 2147483000 + 2000 exceeds the largest 32-bit int of 2147483647, so
  // the bounds check must not add the two as ints.
  for (const std::array<int, 4>& outside :
       {std::array<int, 4>{0, 0, 50000, 50000}, std::array<int, 4>{-1, 0, 10, 10}, std::array<int, 4>{0, 300, 100, 10},
        std::array<int, 4>{2147483000, 2147483000, 2000, 2000}}) {
    log.Clear();
    EXPECT_EQ(VEKHandSkeletonDetectorProcessOnlySkeleton(handle, frame.data(), w, h, outside.data(), VEKIMGFMT_RGB, 0),
              VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has(kTag, 3, "CropImg fail"));
    // Shows that the size was rejected before memory was requested, and not because a huge request
    // failed.
    EXPECT_EQ(log.Count("VEKMalloc fail"), 0);
  }
  // A null rectangle is a bad argument, unlike the empty rectangle above, which counts as nothing
  // to do.
  EXPECT_EQ(VEKHandSkeletonDetectorProcessOnlySkeleton(handle, frame.data(), w, h, nullptr, VEKIMGFMT_RGB, 0),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorDestroy(handle), VEK_OK);
}

TEST(HandSkeletonDetectorRect, KeyPointsOfVersion2HaveNoRectangleEntry) {
  TempDir dir;
  ASSERT_TRUE(PoseModel(2, 2).Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHandSkeletonDetector detector;
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0, 2, 2), VEK_OK);
  std::vector<unsigned char> frame(320 * 240 * 3, 60);
  LogCapture log;
  // The rectangle fits the frame and the format is allowed, so only the key-point version can be
  // the reason for the refusal.
  EXPECT_EQ(detector.Process(frame.data(), 320, 240, VEKRect_{10, 10, 50, 50}, VEKIMGFMT_BGR, 0),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has(kTag, 3, "the rectangle entry needs key points of version 1"));
  EXPECT_EQ(detector.Uninit(), VEK_OK);
}

// ---- flat API rules ----

TEST(HandSkeletonDetectorFlat, NullHandlesAndOutPointers) {
  LogCapture log;
  std::vector<unsigned char> frame(16 * 16 * 3);
  const int rect[4] = {0, 0, 4, 4};
  int out[4];
  unsigned count = 0;
  _VEKPointF* points = nullptr;
  EXPECT_EQ(VEKHandSkeletonDetectorProcess(nullptr, frame.data(), 16, 16, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorProcessOnlySkeleton(nullptr, frame.data(), 16, 16, rect, VEKIMGFMT_BGR, 0),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorGetRect(nullptr, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorGetSkeletonPoints(nullptr, &count, &points), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  // The line names the function that was called, which is the only way to tell such failures apart
  // when they share one code.
  EXPECT_TRUE(log.Has(kWrapperTag, 3, "VEKHandSkeletonDetectorGetRect: the handle is null"));
  // Freeing null is allowed, so a caller can free without checking after an answer of no points,
  // where the pointer is null.
  EXPECT_EQ(VEKHandSkeletonDetectorFreePoints(nullptr), VEK_OK);

  TempDir dir;
  ASSERT_TRUE(PoseModel(2, 1).Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKHandSkeletonDetectorCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  // With a valid handle, the out pointers and the frame are still checked one by one.
  EXPECT_EQ(VEKHandSkeletonDetectorGetRect(handle, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorGetSkeletonPoints(handle, &count, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSkeletonDetectorProcess(handle, nullptr, 16, 16, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  // No frame has been accepted yet, so the getter succeeds with zeros. The array was never
  // initialised, which means that the zeros were written by the call.
  EXPECT_EQ(VEKHandSkeletonDetectorGetRect(handle, out), VEK_OK);
  EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(VEKHandSkeletonDetectorDestroy(handle), VEK_OK);
}

}  // namespace
