// The gesture recogniser: "mode.config" and set-up, each strategy end to end (a drawn hand found by
// segmentation, red squares found by the object detector with and without box tracking, the hand
// detector's box), squaring and mapping the rectangle, failing steps, the rectangle entry and the
// flat API. The classifier network names the colour that dominates the crop: "finger1" red,
// "point" green, "palm" blue.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gesture_peers.h"
#include "handsegment_peers.h"
#include "platform/core/vekcore_testhooks.h"
#include "support/alloccount.h"
#include "support/detectionmodels.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekgesturerecognizor.h"
#include "vek/vekhandsegment.h"
#include "vek/vekobjectdetection.h"

namespace {

using vek::VEKGestureRecognizor;
using vek::VEKGestureRecognizorPeer;
using vek::VEKRect_;
using vek::test::GestureModel;
using vek::test::HandDrawing;
using vek::test::HandPriorIndex;
using vek::test::LogCapture;
using vek::test::TempDir;

// Two tags, because the flat layer reads "mode.config" and checks arguments under its own, while
// failures of the sub-objects are logged by the recogniser under this one.
constexpr char kTag[] = "VEKGestureRecognizor";
constexpr char kWrapperTag[] = "vek.vekGestureRecognizor_wrapper";

// Puts the fields in the order the flat API uses, top before left, so that a whole rectangle can
// be compared and printed at once.
std::vector<int> Rect(const VEKRect_& r) { return {r.top, r.left, r.width, r.height}; }

std::vector<int> FlatRect(VEKHANDLE handle) {
  // The -7 filling would show through in any field the call left unwritten.
  int rect[4] = {-7, -7, -7, -7};
  EXPECT_EQ(VEKGestureRecognizorGetRect(handle, rect), VEK_OK);
  return {rect[0], rect[1], rect[2], rect[3]};
}

// Reads the label through the flat API. The buffer is filled with '#' first, so text without its
// terminating zero would not compare equal. Without a score argument the call gets a null pointer,
// which it accepts.
std::string FlatLabel(VEKHANDLE handle, float* score = nullptr) {
  char label[VEK_GESTURE_LABEL_BUFFER_SIZE];
  std::memset(label, '#', sizeof(label));
  EXPECT_EQ(VEKGestureRecognizorGetGestureLabelInfo(handle, label, score), VEK_OK);
  return label;
}

// A model directory whose "mode.config" names strategy; the hand detector boxes the drawn hand of
// a 320 x 240 frame as {24, 64, 192, 192}.
GestureModel Model(int strategy) {
  GestureModel model;
  model.mode_config = std::to_string(strategy) + "\n";
  // One prior with offsets of 0, so the box found is the prior itself, and a score of 0.9.
  // Strategies 0 and 1 do not use it; writing it into each model keeps one helper for all three.
  model.hand_detector.priors.push_back({HandPriorIndex(2, 2, 2, 1), {0, 0, 0, 0}, 0.9f});
  return model;
}

// A recogniser made through the flat API on a written model directory, destroyed with the object.
struct RecognizorFixture {
  // Goes through the flat Create, so that "mode.config" is really read. If a step fails, handle_
  // may stay null, and the destructor allows for that.
  void Start(const GestureModel& model, int stability = 0) {
    ASSERT_TRUE(model.Write(dir_.path()));
    ASSERT_EQ(VEKGestureRecognizorCreate(ctx_.get(), dir_.path().c_str(), stability, 0, &handle_), VEK_OK);
    // The crops mix the hand with its surroundings: any class that leads names it.
    ASSERT_EQ(VEKGestureRecognizoSetScoreThreshold(handle_, 0.f), VEK_OK);
  }
  // Runs before the members are destroyed, so the recogniser is gone before its context and its
  // model directory.
  ~RecognizorFixture() {
    if (handle_ != nullptr) {
      EXPECT_EQ(VEKGestureRecognizorDestroy(handle_), VEK_OK);
    }
  }
  // The flat handle is the object itself, so the tests can look inside a recogniser that was made
  // through the flat API.
  VEKGestureRecognizor& recognizor() { return *static_cast<VEKGestureRecognizor*>(handle_); }

  TempDir dir_;
  vek::test::ScopedContext ctx_;
  VEKHANDLE handle_ = nullptr;
};

// The fixture is a plain struct so that a test can also create several in a loop, as the object
// detector test does; this class only lends it to TEST_F.
class GestureRecognizorTest : public testing::Test, protected RecognizorFixture {};

// A textured 320 x 320 frame with red squares of the object detector's 96-pixel size, placed on
// its prior grid (left and top multiples of 32).
std::vector<unsigned char> RedSquares(const std::vector<std::pair<int, int>>& left_top) {
  // Pairs are left then top, unlike the rectangles, which start with top: {128, 160} is a square
  // at left 128, top 160. An empty list gives a frame in which nothing is detected.
  std::vector<unsigned char> frame = vek::test::TexturedFrame(320, 320, 5);
  for (const auto& at : left_top) vek::test::PaintRect(frame, 320, 320, at.first, at.second, 96, 96, vek::test::kBgrRed);
  return frame;
}

// What the hand finders answer on their own for an upright BGR frame: the segmenter's rectangle,
// and the object detector's first "hand" rectangle.
VEKRect_ SegmenterRect(const std::string& model_dir, std::vector<unsigned char> upright, int w, int h) {
  // Runs a separate segmenter on the same model directory, so that the expected rectangle is what
  // the finder answers and not a number copied into the test. The frame is taken by value, which
  // keeps the caller's pixels apart.
  vek::test::ScopedContext ctx;
  vek::VEKHandSegment segmenter;
  EXPECT_EQ(segmenter.Init(ctx.get(), vek::ModelDirFile(model_dir, "handsegment_model"), "", 0), VEK_OK);
  EXPECT_EQ(segmenter.Process(upright.data(), w, h, VEKIMGFMT_BGR, 0, nullptr), VEK_OK);
  const VEKRect_ rect = segmenter.GetHandRect();
  EXPECT_EQ(segmenter.Uninit(), VEK_OK);
  return rect;
}

std::vector<VEKRect_> DetectorRects(const std::string& model_dir, std::vector<unsigned char> upright, int w, int h) {
  vek::test::ScopedContext ctx;
  vek::VEKObjectDetection detector;
  EXPECT_EQ(detector.Init(ctx.get(), vek::ModelDirFile(model_dir, "handdetection_model"), 0), VEK_OK);
  EXPECT_EQ(detector.Process(upright.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);
  // The list is copied out before Uninit, so it stays valid after the detector is gone.
  std::vector<VEKRect_> rects = detector.GetObjRect("hand");
  EXPECT_EQ(detector.Uninit(), VEK_OK);
  return rects;
}

// ---- "mode.config" and set-up ----

TEST(GestureRecognizorCreate, ModeConfigChoosesTheHandFinder) {
  vek::test::ScopedContext ctx;
  struct Case {
    const char* name;
    std::string mode_config;
    bool segmenter_v2;
    int strategy;
    bool segmenter, object_detector, hand_detector;
  };
  // Reading stops after the first number: a leading space, trailing words or a missing line end
  // make no difference. Numbers other than 0 and 1 select the hand detector and are held as
  // strategy 2, as -3 shows.
  const Case cases[] = {
      {"segmentation", "0\n", false, 0, true, false, false},
      {"segmentationV2", "0", true, 0, true, false, false},
      {"objectDetection", " 1 trailing words", false, 1, false, true, false},
      {"handDetector", "2\n", false, 2, false, false, true},
      {"anyOtherNumber", "-3\n", false, 2, false, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    GestureModel model = Model(0);
    model.mode_config = c.mode_config;
    // The segmenter's class follows the model files, not "mode.config", so strategy 0 appears
    // twice.
    model.segmenter.version = c.segmenter_v2 ? 2 : 1;
    ASSERT_TRUE(model.Write(dir.path())) << c.name;
    VEKHANDLE handle = nullptr;
    // Created with stability on, yet the tracker kind below is still 0: a tracker is made by the
    // first stabilised frame, not by Create.
    ASSERT_EQ(VEKGestureRecognizorCreate(ctx.get(), dir.path().c_str(), 1, 0, &handle), VEK_OK) << c.name;
    auto& r = *static_cast<VEKGestureRecognizor*>(handle);
    EXPECT_EQ(VEKGestureRecognizorPeer::Strategy(r), c.strategy) << c.name;
    EXPECT_EQ(VEKGestureRecognizorPeer::HasSegmenter(r), c.segmenter) << c.name;
    EXPECT_EQ(VEKGestureRecognizorPeer::HasObjectDetector(r), c.object_detector) << c.name;
    EXPECT_EQ(VEKGestureRecognizorPeer::HasHandDetector(r), c.hand_detector) << c.name;
    EXPECT_TRUE(VEKGestureRecognizorPeer::HasClassifier(r)) << c.name;
    if (c.segmenter) {
      // The cast succeeds only for the second kind of segmenter, which tells apart two classes
      // behind one base pointer.
      EXPECT_EQ(dynamic_cast<vek::VEKHandSegment_V2*>(VEKGestureRecognizorPeer::Segmenter(r)) != nullptr,
                c.segmenter_v2)
          << c.name;
    }
    EXPECT_EQ(VEKGestureRecognizorPeer::TrackerKind(r), 0) << c.name;
    EXPECT_EQ(VEKGestureRecognizorDestroy(handle), VEK_OK) << c.name;
  }
}

TEST(GestureRecognizorCreate, FailuresAnswerTheirCodesAndLeaveTheHandleNull) {
  vek::test::ScopedContext ctx;
  // A model directory with one thing wrong. The expected lines carry their tag, since a failure
  // may be logged by the wrapper, the recogniser or a sub-object.
  struct Case {
    const char* name;
    std::string mode_config;  // "" no file
    const char* remove;       // a file of the model directory to remove
    VEKErrorCode_ code;
    std::vector<std::pair<const char*, const char*>> lines;  // tag, text
  };
  // A missing config answers VEK_ERR_INVALID_PARAM and a missing model file VEK_ERR_MODEL_MISSING,
  // whichever sub-object it belongs to. The hand finder is set up before the classifier, so the
  // classifier cases run with a finder that is intact.
  const Case cases[] = {
      {"noModeConfig", "", nullptr, VEK_ERR_INVALID_PARAM,
       {{kWrapperTag, "The config file is not exist!!!!"}, {kWrapperTag, "parse config fail !!!"}}},
      {"modeNotANumber", "one\n", nullptr, VEK_ERR_INVALID_PARAM, {{kWrapperTag, "parse config fail !!!"}}},
      {"objectDetectorModel", "1", "handdetection_model/conf.bin", VEK_ERR_MODEL_MISSING,
       {{kTag, "HANDDETECTSTRATEGY_YOLO net Initialize fail"}}},
      {"handDetectorModel", "2", "handdetect/handdetect.bin", VEK_ERR_MODEL_MISSING,
       {{kTag, "HANDDETECTSTRATEGY_SSD net Initialize fail"}}},
      {"segmenterConfig", "0", "handsegment_model/fcn.config", VEK_ERR_INVALID_PARAM,
       {{kTag, "handsegment net Initialize fail"}}},
      {"classifierConfig", "1", "gestureclassify_model/cnn.config", VEK_ERR_INVALID_PARAM,
       {{"VEKGestureClassify", "parse cnn.config fail"}, {kTag, "gestureclassify net Initialize fail"}}},
      {"classifierModel", "2", "gestureclassify_model/gestureclassify_cnn.bin", VEK_ERR_MODEL_MISSING,
       {{kTag, "gestureclassify net Initialize fail"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    GestureModel model = Model(0);
    // An empty text means that no "mode.config" is written at all, which is a different failure
    // from one that holds no number.
    model.mode_config = c.mode_config;
    ASSERT_TRUE(model.Write(dir.path())) << c.name;
    if (c.remove != nullptr) {
      // Checked, because a mistyped path would leave the directory complete and Create would
      // succeed.
      ASSERT_EQ(std::remove(dir.File(c.remove).c_str()), 0) << c.name;
    }
    LogCapture log;
    int sentinel = 0;
    // A non-null start value makes the nullptr check below meaningful.
    VEKHANDLE handle = &sentinel;
    EXPECT_EQ(VEKGestureRecognizorCreate(ctx.get(), dir.path().c_str(), 0, 0, &handle), c.code) << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
    for (const auto& line : c.lines) EXPECT_TRUE(log.Has(line.first, 3, line.second)) << c.name << "\n" << log.Dump();
  }
  VEKHANDLE handle = nullptr;
  EXPECT_EQ(VEKGestureRecognizorCreate(ctx.get(), nullptr, 0, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorCreate(ctx.get(), "/nowhere", 0, 0, nullptr), VEK_ERR_INVALID_PARAM);
}

TEST(GestureRecognizorInit, AFailedInitReleasesItsSubObjectsAndKeepsStateOne) {
  TempDir dir;
  // Strategy 2 is complete here and only the classifier's config is taken away. Init therefore
  // fails after the hand detector was set up, which leaves something to release.
  ASSERT_TRUE(Model(2).Write(dir.path()));
  std::remove(dir.File("gestureclassify_model/cnn.config").c_str());
  vek::test::ScopedContext ctx;
  VEKGestureRecognizor recognizor;
  LogCapture log;
  EXPECT_EQ(recognizor.Init(ctx.get(), dir.path(), false, 2, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_FALSE(VEKGestureRecognizorPeer::HasHandDetector(recognizor));
  EXPECT_FALSE(VEKGestureRecognizorPeer::HasClassifier(recognizor));
  EXPECT_EQ(VEKGestureRecognizorPeer::State(recognizor), 1);
  // As with the classifier, a failed Init is final for the object: neither another Init nor an
  // Uninit is accepted.
  EXPECT_EQ(recognizor.Init(ctx.get(), dir.path(), false, 2, 0), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
  EXPECT_EQ(recognizor.Uninit(), VEK_ERR_NOT_INIT);
  // Not ready: every call says so and answers nothing.
  log.Clear();
  // The frame is valid, so the refusals that follow come from the state and not from the
  // arguments.
  std::vector<unsigned char> frame(64 * 64 * 3, 0);
  EXPECT_EQ(recognizor.Process(frame.data(), 64, 64, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
  EXPECT_EQ(recognizor.Process(frame.data(), 64, 64, VEKRect_{0, 0, 8, 8}, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
  EXPECT_EQ(recognizor.GetGestureLabel(), "");
  EXPECT_EQ(recognizor.GetGestureScore(), 0.f);
  EXPECT_EQ(Rect(recognizor.GetHandRect()), std::vector<int>({0, 0, 0, 0}));
  recognizor.SetScoreThreshold(0.5f);
  // Both Process forms, the label, the score, the rectangle and the threshold call each log the
  // line once.
  EXPECT_EQ(log.Count("it is not init"), 6);
}

// ---- each strategy end to end ----

TEST_F(GestureRecognizorTest, SegmentationFindsTheDrawnHandAtEveryRotation) {
  Start(Model(0));
  const HandDrawing hand;  // upright 320 x 240
  int w = 0, h = 0;
  // The segmenter's rectangle squared about its centre, then turned into each caller's frame.
  const VEKRect_ square = VEKGestureRecognizorPeer::Expand(
      recognizor(), SegmenterRect(dir_.path(), hand.Frame(0, VEKIMGFMT_BGR, &w, &h), 320, 240), 320, 240, 0.f);
  // Makes sure a hand of real size was found; otherwise the loop could agree on a rectangle that
  // means nothing.
  ASSERT_GT(square.width, 96);
  // Frame draws the same hand as a camera turned by this angle would deliver it and sets w and h
  // to that frame's size. The mapping back needs exactly that size.
  for (int rotation : {0, 90, 180, 270}) {
    for (_VEKImgFmt fmt : {VEKIMGFMT_BGR, VEKIMGFMT_NV12}) {
      std::vector<unsigned char> frame = hand.Frame(rotation, fmt, &w, &h);
      ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, fmt, rotation), VEK_OK);
      const std::vector<int> r = FlatRect(handle_);
      const std::vector<int> want = Rect(VEKGestureRecognizorPeer::Map(recognizor(), square, w, h, rotation));
      // NV12 frames come back through the colour conversion: a map cell (4 pixels) of slack.
      const int slack = fmt == VEKIMGFMT_BGR ? 0 : 4;
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(r[k], want[k], slack) << rotation << " fmt " << fmt << " field " << k;
      // The square around the hand holds much blue background, so the blue class leads. What
      // matters is that the answer is the same at each rotation.
      EXPECT_EQ(FlatLabel(handle_), "palm") << rotation;
    }
  }
}

// Without stability the detector's first box wins; with it, the box nearest the tracker's target.
// The centres are (80, 80) and (176, 208), about 179 and 36 pixels from (160, 240), so the lower
// square is chosen.
TEST(GestureRecognizorObjects, TheFirstBoxOrTheTrackedOneGrownByATenth) {
  // Two red squares: the detector lists the upper one first; the lower one lies nearer the
  // tracker's target (160, 240) of a 320 x 320 frame.
  struct Case {
    int stability;
    size_t box;
    int top;
  };
  // box is the index in the detector's own list, and top is the check that the list really has the
  // order this test relies on.
  for (const Case& c : {Case{0, 0, 32}, Case{1, 1, 160}}) {
    RecognizorFixture fixture;
    fixture.Start(Model(1), c.stability);
    std::vector<unsigned char> frame = RedSquares({{32, 32}, {128, 160}});
    ASSERT_EQ(VEKGestureRecognizorProcess(fixture.handle_, frame.data(), 320, 320, VEKIMGFMT_BGR, 0), VEK_OK);
    const std::vector<VEKRect_> boxes = DetectorRects(fixture.dir_.path(), frame, 320, 320);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_NEAR(boxes[c.box].top, c.top, 1);
    // About {top, left, 96, 96}: side 96, a tenth's half 4.8 each side, new side trunc(1.1 x 96) = 105.
    const std::vector<int> rect = FlatRect(fixture.handle_);
    // The expected rectangle is grown from the detector's own box, so a pixel of difference in
    // detection does not disturb the comparison.
    EXPECT_EQ(rect, Rect(VEKGestureRecognizorPeer::Expand(fixture.recognizor(), boxes[c.box], 320, 320, 0.1f)));
    EXPECT_EQ(rect[2], 105);
    EXPECT_EQ(FlatLabel(fixture.handle_), "finger1");
    // The tracker exists only once a frame has been processed with stability on.
    EXPECT_EQ(VEKGestureRecognizorPeer::Tracker(fixture.recognizor()) != nullptr, c.stability == 1);
  }
}

TEST_F(GestureRecognizorTest, WithStabilityNothingDetectedIsNoRectangle) {
  Start(Model(1), 1);
  std::vector<unsigned char> frame = RedSquares({{128, 160}});
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), 320, 320, VEKIMGFMT_BGR, 0), VEK_OK);
  // A box is found first, so the empty answer further down cannot be mistaken for a recogniser
  // that never worked.
  ASSERT_EQ(FlatRect(handle_)[2], 105);
  // The object detector strategy uses the tracker that picks by centre; the pointer is kept to
  // compare identity later.
  const auto* tracker = dynamic_cast<const vek::CenterTraking*>(VEKGestureRecognizorPeer::Tracker(recognizor()));
  ASSERT_NE(tracker, nullptr);
  // Nothing detected: no rectangle, no label.
  LogCapture log;
  std::vector<unsigned char> plain = RedSquares({});
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, plain.data(), 320, 320, VEKIMGFMT_BGR, 0), VEK_OK);
  // The last box is not carried over: stability smooths the choice between boxes but does not fill
  // a frame without any.
  EXPECT_EQ(FlatRect(handle_), std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(FlatLabel(handle_), "");
  EXPECT_TRUE(log.Has(kTag, 0, "found no hand "));
  EXPECT_TRUE(log.Has(kTag, 0, "no gesturelabel "));
  // The same object as before: an empty frame does not discard the tracker.
  EXPECT_EQ(VEKGestureRecognizorPeer::Tracker(recognizor()), tracker);
}

TEST_F(GestureRecognizorTest, TheTrackerKeepsTheFirstStabilisedFrameSizeUntilTheNextInit) {
  Start(Model(1), 1);
  // Plain texture is enough, since the tracker is created from the frame size even when nothing is
  // detected.
  std::vector<unsigned char> wide = vek::test::TexturedFrame(640, 480, 2);
  // Turned by 90: the upright frame is 480 x 640, the target (240, 480).
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, wide.data(), 640, 480, VEKIMGFMT_BGR, 90), VEK_OK);
  std::vector<unsigned char> frame = RedSquares({{128, 160}});
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), 320, 320, VEKIMGFMT_BGR, 0), VEK_OK);
  const auto* tracker = dynamic_cast<const vek::CenterTraking*>(VEKGestureRecognizorPeer::Tracker(recognizor()));
  ASSERT_NE(tracker, nullptr);
  // Half the width and three quarters of the height of the first upright frame: 480 / 2 = 240 and
  // 640 x 3/4 = 480. Had the 320 x 320 frame replaced it, the target would be (160, 240).
  EXPECT_EQ(vek::CenterTrakingPeer::Target(*tracker).x, 240.f);
  EXPECT_EQ(vek::CenterTrakingPeer::Target(*tracker).y, 480.f);
  // Uninit leaves it; the next Init lets it go.
  ASSERT_EQ(recognizor().Uninit(), VEK_OK);
  EXPECT_EQ(VEKGestureRecognizorPeer::Tracker(recognizor()), tracker);
  // The pointer is null after this Init, so the next stabilised frame can build a tracker for its
  // own size.
  ASSERT_EQ(recognizor().Init(ctx_.get(), dir_.path(), true, 1, 0), VEK_OK);
  EXPECT_EQ(VEKGestureRecognizorPeer::Tracker(recognizor()), nullptr);
}

TEST_F(GestureRecognizorTest, TheHandDetectorsFirstBox) {
  Start(Model(2));
  const HandDrawing hand;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_RGB, &w, &h);
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_RGB, 0), VEK_OK);
  // The box is already square and comes back as the detector gave it.
  EXPECT_EQ(FlatRect(handle_), std::vector<int>({24, 64, 192, 192}));
  // Starts outside the range of a probability, so a score the call failed to write would be
  // noticed.
  float score = -1.f;
  EXPECT_EQ(FlatLabel(handle_, &score), "palm");
  EXPECT_GT(score, 0.5f);
  EXPECT_EQ(score, recognizor().GetGestureScore());
}

// ---- rectangles ----

TEST(GestureRecognizorRect, ExpandRectTable) {
  // No Init: the rectangle arithmetic needs no models.
  VEKGestureRecognizor recognizor;
  struct Case {
    const char* name;
    VEKRect_ in;
    int w, h;
    float margin;
    std::vector<int> out;
  };
  // The longer side, enlarged by the margin, becomes the square's side around the old centre. For
  // "tenth" it is 100 x 1.1 = 110 about (100, 80), giving left 45 and top 25. Negative corners
  // move to 0 without shrinking the square. At the far edge it is cut: side 77 from left 591
  // leaves 640 - 591 = 49 in width.
  const Case cases[] = {
      {"tenth", {50, 50, 100, 60}, 640, 480, 0.1f, {25, 45, 110, 110}},
      {"square", {50, 50, 100, 60}, 640, 480, 0.f, {30, 50, 100, 100}},
      {"tallSquare", {10, 100, 30, 80}, 640, 480, 0.f, {10, 75, 80, 80}},
      {"clampedAtZero", {5, 5, 100, 60}, 640, 480, 0.1f, {0, 0, 110, 110}},
      {"cutToTheFrame", {400, 600, 60, 70}, 640, 480, 0.1f, {396, 591, 49, 77}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rect(VEKGestureRecognizorPeer::Expand(recognizor, c.in, c.w, c.h, c.margin)), c.out) << c.name;
  }
}

TEST(GestureRecognizorRect, ProcessOutputTable) {
  VEKGestureRecognizor recognizor;
  // An upright rectangle of a 480 x 640 picture (the caller's frame 640 x 480 turned by 90 or 270),
  // or of a 640 x 480 one for 0 and 180.
  const VEKRect_ upright = {100, 40, 60, 80};
  // At 90 the upright left becomes the top, and the left is counted from the far side: 640 - 80 -
  // 100 = 460. Width and height change places.
  EXPECT_EQ(Rect(VEKGestureRecognizorPeer::Map(recognizor, upright, 640, 480, 90)),
            std::vector<int>({40, 640 - 80 - 100, 80, 60}));
  // Half a turn keeps the size and counts both corners from the opposite edge: top 480 - 80 - 100
  // = 300, left 640 - 60 - 40 = 540.
  EXPECT_EQ(Rect(VEKGestureRecognizorPeer::Map(recognizor, upright, 640, 480, 180)),
            std::vector<int>({480 - 80 - 100, 640 - 60 - 40, 60, 80}));
  // At 270 the upright top becomes the left, and the top is 480 - 60 - 40 = 380.
  EXPECT_EQ(Rect(VEKGestureRecognizorPeer::Map(recognizor, upright, 640, 480, 270)),
            std::vector<int>({480 - 60 - 40, 100, 80, 60}));
  // An angle that is no quarter turn leaves the rectangle as it was.
  EXPECT_EQ(Rect(VEKGestureRecognizorPeer::Map(recognizor, upright, 640, 480, 45)), std::vector<int>({100, 40, 60, 80}));
}

TEST_F(GestureRecognizorTest, Rotation270AnswersInTheCallersFrame) {
  Start(Model(0));
  HandDrawing hand;  // upright 480 x 640, the caller's frame 640 x 480
  hand.width = 480;
  hand.height = 640;
  // Rectangles are top, left, width, height: the finger ends at 210 + 90 = 300, where the palm
  // begins, and both are centred on column 260.
  hand.palm = {300, 200, 120, 120};
  hand.finger = {210, 245, 30, 90};
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(270, VEKIMGFMT_NV12, &w, &h);
  // The upright picture is 480 x 640, so these sizes confirm that Frame swapped them for the
  // turned frame.
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_NV12, 270), VEK_OK);
  // Found in the 480 x 640 upright picture, answered in the 640 x 480 frame.
  const VEKRect_ square = VEKGestureRecognizorPeer::Expand(
      recognizor(), SegmenterRect(dir_.path(), hand.Frame(0, VEKIMGFMT_BGR, &w, &h), 480, 640), 480, 640, 0.f);
  // The 640 x 480 is spelled out because the Frame(0) call above has just overwritten w and h with
  // the upright size.
  const std::vector<int> want = Rect(VEKGestureRecognizorPeer::Map(recognizor(), square, 640, 480, 270));
  const std::vector<int> r = FlatRect(handle_);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r[k], want[k], 4) << "field " << k;
  // Bounds that would fail if the rectangle were still in upright coordinates or ran past the
  // caller's frame.
  EXPECT_GE(r[0], 0);
  EXPECT_GE(r[1], 0);
  EXPECT_LE(r[1] + r[2], 640);
  EXPECT_LE(r[0] + r[3], 480);
  // The answer must also span the drawn hand from left to right, which ties it to the picture and
  // not only to the other helpers.
  const VEKRect_ drawn = hand.RectIn(270);
  EXPECT_LE(r[1], drawn.left);
  EXPECT_GE(r[1] + r[2], drawn.left + drawn.width);
}

// ---- no hand, failing steps ----

TEST_F(GestureRecognizorTest, NoHandAnswersZeroWithNothingHeld) {
  Start(Model(0));
  std::vector<unsigned char> frame(320 * 240 * 3);
  for (size_t i = 0; i < frame.size(); i += 3) {
    // The constant is in R, G, B order and the frame in B, G, R, hence the reversed indices.
    frame[i] = vek::test::kBackgroundRGB[2];
    frame[i + 1] = vek::test::kBackgroundRGB[1];
    frame[i + 2] = vek::test::kBackgroundRGB[0];
  }
  LogCapture log;
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), 320, 240, VEKIMGFMT_BGR, 0), VEK_OK);
  // Old text in the buffer shows that a frame without a hand still writes an empty label, and does
  // not just leave the buffer alone.
  char label[VEK_GESTURE_LABEL_BUFFER_SIZE] = "stale";
  ASSERT_EQ(VEKGestureRecognizorGetGestureLabel(handle_, label), VEK_OK);
  EXPECT_STREQ(label, "");
  EXPECT_TRUE(log.Has(kTag, 0, "no gesturelabel "));
  EXPECT_EQ(FlatRect(handle_), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(log.Has(kTag, 0, "found no hand "));
  EXPECT_EQ(recognizor().GetGestureScore(), 0.f);
}

TEST_F(GestureRecognizorTest, AFailingStepAnswersItsCodeAndLeavesNoResult) {
  Start(Model(2));
  const HandDrawing hand;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(90, VEKIMGFMT_BGR, &w, &h);
  // A good result is needed first, so that the checks after the failures show it was cleared.
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_BGR, 90), VEK_OK);
  ASSERT_EQ(FlatLabel(handle_), "palm");

  // The classifier's run fails after a hand was found.
  {
    vek::test::EngineSubstitute failing("gestureclassify_cnn");
    failing.Blob("gesture_raw", {1, 3, 1, 1});
    // The substitute only reaches engines created while it exists, so the recogniser is taken down
    // and set up again to pick it up.
    ASSERT_EQ(recognizor().Uninit(), VEK_OK);
    ASSERT_EQ(recognizor().Init(ctx_.get(), dir_.path(), false, 2, 0), VEK_OK);
    failing.Run(VEK_CORE_ENGINE_LOST);
    EXPECT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_BGR, 90), VEK_CORE_ENGINE_LOST);
    EXPECT_EQ(FlatLabel(handle_), "");
    EXPECT_EQ(recognizor().GetGestureScore(), 0.f);
    // The hand had been found before the classifier failed, yet its rectangle is withdrawn too: a
    // failed frame leaves no partial result.
    EXPECT_EQ(FlatRect(handle_), std::vector<int>({0, 0, 0, 0}));
    // The rectangle entry passes the code up too.
    const int rect[4] = {10, 10, 100, 100};
    EXPECT_EQ(VEKGestureRecognizorProcessOnlyClassify(handle_, frame.data(), w, h, rect, VEKIMGFMT_BGR, 0),
              VEK_CORE_ENGINE_LOST);
    EXPECT_EQ(FlatLabel(handle_), "");
  }
  // The hand finder's run fails.
  {
    // The classifier's substitute ended with its block, so the Init below gets a working
    // classifier and only the hand finder can fail.
    vek::test::EngineSubstitute failing("handdetect");
    // The two outputs hold four and two values for each of the same 1477 entries, so their sizes
    // have to change together.
    failing.Blob("Concat_0_0", {1, 1, 1, 4 * 1477}).Blob("Permute_9_0", {1, 1, 1, 2 * 1477});
    ASSERT_EQ(recognizor().Uninit(), VEK_OK);
    ASSERT_EQ(recognizor().Init(ctx_.get(), dir_.path(), false, 2, 0), VEK_OK);
    failing.Run(VEK_CORE_RUN_FAILED);
    EXPECT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_BGR, 90), VEK_CORE_RUN_FAILED);
    EXPECT_EQ(FlatLabel(handle_), "");
    EXPECT_EQ(FlatRect(handle_), std::vector<int>({0, 0, 0, 0}));
  }
}

TEST_F(GestureRecognizorTest, AHandBoxOutsideTheFrameIsAFailedCrop) {
  GestureModel model = Model(2);
  // An offset unit moves the box by a tenth of its width: 15 x 19.2 = 288. Left becomes 64 + 288 =
  // 352, beyond the 320 columns. It has to be set before Start writes the model.
  model.hand_detector.priors.front().offsets[0] = 15.f;  // the box moves 288 pixels right, past the frame
  Start(model);
  const HandDrawing hand;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
  LogCapture log;
  // Finding succeeded here; it is the crop that fails, with VEK_ERR_WRONG_STATE, and the found box
  // is not reported.
  EXPECT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "CropImg fail"));
  EXPECT_EQ(FlatRect(handle_), std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(FlatLabel(handle_), "");
}

// ---- the rectangle entry ----

TEST_F(GestureRecognizorTest, TheRectangleEntryClassifiesInsideTheCallersRectangle) {
  Start(Model(2));
  const HandDrawing hand;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);
  // Kept to show later that classifying a given rectangle does not touch the hand rectangle of the
  // last full Process.
  const std::vector<int> found = FlatRect(handle_);

  // A patch of background in an NV12 frame: blue; the hand rectangle of the last frame stays.
  std::vector<unsigned char> nv12 = hand.Frame(0, VEKIMGFMT_NV12, &w, &h);
  const int background[4] = {0, 0, 64, 40};
  // The patch is of one colour, so the turn by 90 cannot change the class; the call checks that
  // the crop works from NV12 with a rotation.
  ASSERT_EQ(VEKGestureRecognizorProcessOnlyClassify(handle_, nv12.data(), w, h, background, VEKIMGFMT_NV12, 90),
            VEK_OK);
  EXPECT_EQ(FlatLabel(handle_), "palm");
  EXPECT_EQ(FlatRect(handle_), found);
  // The palm alone: skin, red leads.
  const int palm[4] = {130, 130, 90, 90};
  ASSERT_EQ(VEKGestureRecognizorProcessOnlyClassify(handle_, frame.data(), w, h, palm, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_EQ(FlatLabel(handle_), "finger1");

  struct Case {
    const char* name;
    std::vector<int> rect;
    VEKErrorCode_ code;
    bool crop_line;
  };
  // The frame is 320 x 240. An empty rectangle is no error and simply yields no label, while one
  // reaching a single pixel outside is refused: 311 + 10 = 321, 231 + 10 = 241. The huge width
  // would overflow an int when added to left 10, so it must be caught without that sum wrapping.
  const Case cases[] = {
      {"emptyRect", {0, 0, 0, 10}, VEK_OK, false},
      {"negativeLeft", {0, -1, 10, 10}, VEK_ERR_WRONG_STATE, true},
      {"pastTheRight", {0, 311, 10, 10}, VEK_ERR_WRONG_STATE, true},
      {"pastTheBottom", {231, 0, 10, 10}, VEK_ERR_WRONG_STATE, true},
      {"hugeWidth", {0, 10, 2147483647, 10}, VEK_ERR_WRONG_STATE, true},
      {"wholeFrame", {0, 0, 320, 240}, VEK_OK, false},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so a "CropImg fail" from an earlier one cannot count.
    LogCapture log;
    EXPECT_EQ(VEKGestureRecognizorProcessOnlyClassify(handle_, frame.data(), w, h, c.rect.data(), VEKIMGFMT_BGR, 0),
              c.code)
        << c.name;
    EXPECT_EQ(log.Has(kTag, 3, "CropImg fail"), c.crop_line) << c.name;
    // Earlier calls left a label, so an empty one shows that the failing or empty rectangle
    // cleared it. The whole frame does get a label, which is not checked here.
    if (c.code != VEK_OK || c.rect[2] == 0) {
      EXPECT_EQ(FlatLabel(handle_), "") << c.name;
    }
  }
}

TEST(GestureRecognizorSteadyState, TheRectangleEntryAllocatesNothing) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  TempDir dir;
  ASSERT_TRUE(Model(0).Write(dir.path()));
  // The classifier's network answers fixed scores without allocating; the segmenter is the real one.
  vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest& request, VEKErrorCode_* code, vek::VEKEngine** engine) {
    // Returning false leaves the request to normal engine creation, which keeps the segmenter
    // real.
    if (request.model_file.find("gestureclassify_cnn") == std::string::npos) return false;
    *code = VEK_OK;
    *engine = new vek::test::FixedMapEngine({{"gesture_raw", {1, 3, 1, 1}}}, {{2.f, 0.f, 0.f}});
    return true;
  });
  vek::test::ScopedContext ctx;
  VEKGestureRecognizor recognizor;
  ASSERT_EQ(recognizor.Init(ctx.get(), dir.path(), true, 0, 0), VEK_OK);
  const HandDrawing hand;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(90, VEKIMGFMT_NV12, &w, &h);
  const VEKRect_ rect = {20, 30, 100, 120};
  // The first runs may allocate while buffers grow and the classifier's history fills; only the
  // later ones are counted.
  for (int run = 0; run < 3; ++run) ASSERT_EQ(recognizor.Process(frame.data(), w, h, rect, VEKIMGFMT_NV12, 90), VEK_OK);
  for (int run = 0; run < 3; ++run) {
    vek::test::AllocationCounter count;
    count.Start();
    const VEKErrorCode_ ret = recognizor.Process(frame.data(), w, h, rect, VEKIMGFMT_NV12, 90);
    count.Stop();
    ASSERT_EQ(ret, VEK_OK);
    EXPECT_EQ(count.count(), 0u) << "run " << run;
  }
  // The fixed raw scores give class 0 a probability of about 0.88, enough for the default
  // threshold of 0.8, and averaging equal frames does not change it.
  EXPECT_EQ(recognizor.GetGestureLabel(), "finger1");
  EXPECT_EQ(recognizor.Uninit(), VEK_OK);
  // The interceptor is shared by the whole process, so it is taken out again before other tests
  // create engines.
  vek::SetModelEngineInterceptor(nullptr);
}

// ---- flat API ----

TEST_F(GestureRecognizorTest, FlatArgumentsAndLabelBuffers) {
  GestureModel model = Model(2);
  // The long label goes to class 2, the one that the drawn hand is given in the tests above.
  model.classifier.labels = {"finger1", "point", std::string(63, 'p')};
  Start(model);
  const HandDrawing hand;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);

  // The extra eight bytes must keep their '#', which shows that a label of full length stays
  // within the size promised to callers.
  char label[VEK_GESTURE_LABEL_BUFFER_SIZE + 8];
  std::memset(label, '#', sizeof(label));
  ASSERT_EQ(VEKGestureRecognizorGetGestureLabel(handle_, label), VEK_OK);
  EXPECT_EQ(std::string(label), std::string(63, 'p'));
  for (size_t i = VEK_GESTURE_LABEL_BUFFER_SIZE; i < sizeof(label); ++i) EXPECT_EQ(label[i], '#') << i;
  // A null score pointer: only the label.
  std::memset(label, '#', sizeof(label));
  ASSERT_EQ(VEKGestureRecognizorGetGestureLabelInfo(handle_, label, nullptr), VEK_OK);
  EXPECT_EQ(std::string(label), std::string(63, 'p'));
  float score = -1.f;
  ASSERT_EQ(VEKGestureRecognizorGetGestureLabelInfo(handle_, label, &score), VEK_OK);
  EXPECT_GT(score, 0.f);

  // Starts after the good calls, so the line looked for at the end stems from the refused ones.
  LogCapture log;
  const int rect[4] = {0, 0, 8, 8};
  int out[4];
  EXPECT_EQ(VEKGestureRecognizorGetGestureLabel(handle_, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorGetGestureLabelInfo(handle_, nullptr, &score), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorGetRect(handle_, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorProcessOnlyClassify(handle_, frame.data(), w, h, nullptr, VEKIMGFMT_BGR, 0),
            VEK_ERR_INVALID_PARAM);
  // With a live handle the frame rules apply: a null picture is a bad parameter, while ARGB has a
  // code of its own. The calls after these pass good arguments and a null handle, so that the
  // handle alone is refused.
  EXPECT_EQ(VEKGestureRecognizorProcess(handle_, nullptr, w, h, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_ARGB, 0), VEK_ERR_IMGFMT_NOT_ALLOWED);
  EXPECT_EQ(VEKGestureRecognizorProcess(nullptr, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorProcessOnlyClassify(nullptr, frame.data(), w, h, rect, VEKIMGFMT_BGR, 0),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorGetGestureLabel(nullptr, label), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorGetGestureLabelInfo(nullptr, label, &score), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorGetRect(nullptr, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizoSetScoreThreshold(nullptr, 0.5f), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureRecognizorDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kWrapperTag, 3, "VEKGestureRecognizorGetGestureLabel: the label buffer is null"));

  // The threshold goes to the classifier, clamped there.
  ASSERT_EQ(VEKGestureRecognizoSetScoreThreshold(handle_, 1.7f), VEK_OK);
  // A new frame is needed to see the threshold's effect. 1.7 is clamped to 1, which the hand's
  // score does not reach, so the class gives way to "nothing".
  ASSERT_EQ(VEKGestureRecognizorProcess(handle_, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_EQ(FlatLabel(handle_), "nothing");
}

}  // namespace
