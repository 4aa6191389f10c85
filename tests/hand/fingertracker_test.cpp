// The fingertip tracker over generated frame sequences through its networks: the recogniser's gate
// (every fourth waiting frame, two pointing labels in a row), the strokes while tracking (seed,
// pairs, a refused then bridged long jump, also exactly horizontal), the history's bound, the end
// of tracking after twenty misses, failing sub-objects, set-up and the flat API. The classifier
// reads "finger1" for the drawn hand; a background frame has no hand and so no label.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "tracker_peers.h"
#include "vek/vekfingertracker.h"
#include "vek/vekhandsegment.h"

namespace {

using vek::VEKFingerTracker;
using vek::VEKFingerTrackerPeer;
using vek::VEKPointF_;
using vek::test::FingerStep;
using vek::test::FingerTrackerModel;
using vek::test::HandDrawing;
using vek::test::LogCapture;
using vek::test::TempDir;

constexpr char kTag[] = "VEKFingerTracker";

std::string PointText(const char* format, const VEKPointF_& p, int dis) {
  char text[160];
  std::snprintf(text, sizeof(text), format, p.x, p.y, dis);
  return text;
}

bool Same(const VEKPointF_& a, const VEKPointF_& b) { return a.x == b.x && a.y == b.y; }

std::vector<FingerStep> Repeat(int n, FingerStep step) { return std::vector<FingerStep>(static_cast<size_t>(n), step); }

std::vector<FingerStep> Join(std::initializer_list<std::vector<FingerStep>> parts) {
  std::vector<FingerStep> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const FingerStep kHand = {0, 0, true};
const FingerStep kBackground = {0, 0, false};

// A tracker made through the flat API on a written model directory, and a segmenter of the same
// configuration on its own: the fingertip each frame should give.
class FingerTrackerTest : public testing::Test {
 protected:
  void Start(const FingerTrackerModel& model = FingerTrackerModel(), int scale = 1) {
    hand_ = vek::test::ScaledHand(HandDrawing(), scale);
    ASSERT_TRUE(model.Write(dir_.path()));
    ASSERT_EQ(VEKFingerTrackerCreate(ctx_.get(), dir_.path().c_str(), 0, &handle_), VEK_OK);
    const std::string segment_dir = vek::ModelDirFile(dir_.path(), "handsegment_model");
    reference_.reset(new vek::VEKHandSegment());
    ASSERT_EQ(reference_->Init(ctx_.get(), segment_dir, vek::ModelDirFile(segment_dir, "fcn_original.config"), 0),
              VEK_OK);
  }
  void TearDown() override {
    if (reference_) reference_->Uninit();
    if (handle_ != nullptr) {
      EXPECT_EQ(VEKFingerTrackerDestroy(handle_), VEK_OK);
    }
  }
  VEKFingerTracker& tracker() { return *static_cast<VEKFingerTracker*>(handle_); }

  std::vector<unsigned char> Frame(const FingerStep& step, int* w, int* h) {
    return vek::test::FingerFrame(hand_, step, rotation_, fmt_, w, h);
  }
  // One frame through the flat API; the stroke it answers.
  std::vector<VEKPointF_> Step(const FingerStep& step, VEKErrorCode_ code = VEK_OK) {
    int w = 0, h = 0;
    std::vector<unsigned char> frame = Frame(step, &w, &h);
    EXPECT_EQ(VEKFingerTrackerProcess(handle_, frame.data(), w, h, fmt_, rotation_), code);
    return Stroke();
  }
  std::vector<VEKPointF_> Stroke() {
    unsigned count = 99;
    _VEKPointF* points = nullptr;
    EXPECT_EQ(VEKFingerTrackerGetTrackingPoints(handle_, &count, &points), VEK_OK);
    std::vector<VEKPointF_> stroke;
    for (unsigned i = 0; i < count; ++i) stroke.push_back({points[i].x, points[i].y});
    if (count == 0) {
      EXPECT_EQ(points, nullptr);
    }
    VEKFingerTrackerFreePoints(points);
    return stroke;
  }
  // The fingertip the segmenter finds on the frame of a step.
  VEKPointF_ Tip(const FingerStep& step) {
    int w = 0, h = 0;
    std::vector<unsigned char> frame = Frame(step, &w, &h);
    EXPECT_EQ(reference_->Process(frame.data(), w, h, fmt_, rotation_, nullptr), VEK_OK);
    return reference_->GetKeyPointsByName("finger");
  }
  // Eight frames of the hand at rest: pointing labels on frames 4 and 8, tracking from the next.
  void StartTracking(const FingerStep& step = kHand) {
    for (int i = 0; i < 8; ++i) Step(step);
    ASSERT_EQ(VEKFingerTrackerPeer::Gate(tracker()), 2);
  }

  TempDir dir_;
  vek::test::ScopedContext ctx_;
  VEKHANDLE handle_ = nullptr;
  HandDrawing hand_;
  std::unique_ptr<vek::VEKHandSegment> reference_;
  int rotation_ = 0;
  _VEKImgFmt fmt_ = VEKIMGFMT_BGR;
};

// ---- the gate ----

TEST_F(FingerTrackerTest, TheRecogniserGatesEveryFourthWaitingFrame) {
  struct Check {
    int frame;  // 1-based
    int gate, misses;
    size_t stroke, history;
  };
  struct Case {
    const char* name;
    std::vector<FingerStep> frames;
    std::vector<int> recogniser_frames;
    std::vector<std::string> labels;  // the log line of each run
    std::vector<Check> checks;
  };
  const std::vector<Case> cases = {
      {"pointingOnFrames4And8",
       Join({Repeat(9, kHand), {{2, 0, true}}}),
       {4, 8},
       {"gesture_type is finger1[0]", "gesture_type is finger1[1]"},
       {{1, 0, 1, 0, 0}, {3, 0, 3, 0, 0}, {4, 1, 4, 0, 0}, {7, 1, 7, 0, 0}, {8, 2, 8, 0, 0}, {9, 2, 8, 0, 1},
        {10, 2, 8, 2, 2}}},
      {"anotherLabelBetweenResets",
       Join({Repeat(4, kHand), Repeat(4, kBackground), Repeat(9, kHand)}),
       {4, 8, 12, 16},
       {"gesture_type is finger1[0]", "gesture_type is [1]", "gesture_type is finger1[0]",
        "gesture_type is finger1[1]"},
       {{4, 1, 4, 0, 0}, {8, 0, 8, 0, 0}, {12, 1, 12, 0, 0}, {16, 2, 16, 0, 0}, {17, 2, 16, 0, 1}}},
      // The twentieth waiting frame reaches twenty misses: the gate it just opened closes again.
      {"waitingFramesCountAsMisses",
       Join({Repeat(12, kBackground), Repeat(9, kHand)}),
       {4, 8, 12, 16, 20},
       {"gesture_type is [0]", "gesture_type is [0]", "gesture_type is [0]", "gesture_type is finger1[0]",
        "gesture_type is finger1[1]"},
       {{16, 1, 16, 0, 0}, {19, 1, 19, 0, 0}, {20, 0, 0, 0, 0}, {21, 0, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    handle_ = nullptr;
    Start();
    std::vector<int> ran;
    std::vector<std::string> labels;
    size_t next_check = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const int frame = static_cast<int>(i) + 1;
      LogCapture log;
      EXPECT_TRUE(Step(c.frames[i]).size() == 0 || frame > 9);
      for (const vek::test::LogLine& line : log.Lines()) {
        if (line.tag == kTag && line.text.rfind("gesture_type is ", 0) == 0) {
          EXPECT_EQ(line.level, 0);
          ran.push_back(frame);
          labels.push_back(line.text);
        }
      }
      if (frame == 20 && std::string(c.name) == "waitingFramesCountAsMisses") {
        EXPECT_TRUE(log.Has(kTag, 0, "finger missing")) << log.Dump();
      }
      if (next_check < c.checks.size() && c.checks[next_check].frame == frame) {
        const Check& k = c.checks[next_check++];
        EXPECT_EQ(VEKFingerTrackerPeer::Gate(tracker()), k.gate) << "frame " << frame;
        EXPECT_EQ(VEKFingerTrackerPeer::Misses(tracker()), k.misses) << "frame " << frame;
        EXPECT_EQ(Stroke().size(), k.stroke) << "frame " << frame;
        EXPECT_EQ(VEKFingerTrackerPeer::History(tracker()).size(), k.history) << "frame " << frame;
      }
    }
    EXPECT_EQ(next_check, c.checks.size());
    EXPECT_EQ(ran, c.recogniser_frames);
    EXPECT_EQ(labels, c.labels);
  }
}

// ---- strokes ----

TEST_F(FingerTrackerTest, TheFirstTrackedPointSeedsThenNearPointsAnswerPairs) {
  struct Case {
    const char* name;
    _VEKImgFmt fmt;
    int rotation;
  };
  for (const Case& c : {Case{"bgr", VEKIMGFMT_BGR, 0}, Case{"nv12At90", VEKIMGFMT_NV12, 90}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    handle_ = nullptr;
    fmt_ = c.fmt;
    rotation_ = c.rotation;
    Start();
    StartTracking();
    const std::vector<FingerStep> path = {{0, 0, true}, {4, -2, true}, {10, -6, true}, {16, -8, true}};
    LogCapture log;
    EXPECT_TRUE(Step(path[0]).empty());
    const VEKPointF_ first = Tip(path[0]);
    ASSERT_NE(first.x, -1.f);
    EXPECT_TRUE(Same(VEKFingerTrackerPeer::History(tracker()).at(0), first));
    VEKPointF_ previous = first;
    for (size_t i = 1; i < path.size(); ++i) {
      const VEKPointF_ tip = Tip(path[i]);
      const std::vector<VEKPointF_> stroke = Step(path[i]);
      ASSERT_EQ(stroke.size(), 2u) << i;
      EXPECT_TRUE(Same(stroke[0], previous)) << i;
      EXPECT_TRUE(Same(stroke[1], tip)) << i;
      // On 320 x 240 distances count double.
      const int dis = static_cast<int>(vek::GetDis(previous, tip) * std::sqrt(307200.f / 76800.f));
      EXPECT_TRUE(log.Has(kTag, 0, PointText("-- the dis is suitable, point:%.2f %.2f dis:%d", tip, dis)))
          << log.Dump();
      previous = tip;
    }
    EXPECT_EQ(VEKFingerTrackerPeer::History(tracker()).size(), path.size());
  }
  fmt_ = VEKIMGFMT_BGR;
  rotation_ = 0;
}

TEST_F(FingerTrackerTest, ALongJumpIsRefusedOnceThenBridgedAwayFromTheBarycentre) {
  struct Case {
    const char* name;
    int scale;             // the drawing and the frame, times 320 x 240
    int input_w, input_h;  // the segmenter's input
    int rise;              // the hand moves by this in y on each of three frames before the jump
    int jump;              // then this in x, exactly horizontal, twice
    int dis;               // the jump on the 640 x 480 scale
  };
  const Case cases[] = {
      // 1280 x 960: the scale is 0.5, so 202 pixels count as 101.
      {"1280x960Right", 4, 640, 480, -8, 202, 101},
      {"320x240Left", 1, 160, 120, 4, -60, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    handle_ = nullptr;
    Start(FingerTrackerModel(c.input_w, c.input_h), c.scale);
    StartTracking();
    std::vector<FingerStep> before;
    for (int k = 0; k < 4; ++k) before.push_back({0, c.rise * k, true});
    for (const FingerStep& s : before) Step(s);
    const std::vector<VEKPointF_> history = VEKFingerTrackerPeer::History(tracker());
    ASSERT_EQ(history.size(), 4u);
    const VEKPointF_ last = history.back();
    const VEKPointF_ centre = VEKFingerTrackerPeer::BaryCenter(tracker());
    const FingerStep jumped = {c.jump, before.back().dy, true};
    const VEKPointF_ target = Tip(jumped);
    ASSERT_EQ(target.y, last.y);
    ASSERT_EQ(target.x - last.x, static_cast<float>(c.jump));

    LogCapture log;
    EXPECT_TRUE(Step(jumped).empty());
    EXPECT_TRUE(log.Has(kTag, 0, PointText("-- the dis is too large, point:%.2f %.2f dis:%d", target, c.dis)))
        << log.Dump();
    EXPECT_EQ(VEKFingerTrackerPeer::Stable(tracker()), 1);
    EXPECT_EQ(VEKFingerTrackerPeer::History(tracker()).size(), 4u);

    log.Clear();
    const std::vector<VEKPointF_> stroke = Step(jumped);
    EXPECT_TRUE(log.Has(kTag, 0, PointText("-- the stable cnt is ok, point:%.2f %.2f dis:%d", target, c.dis)));
    EXPECT_EQ(VEKFingerTrackerPeer::Stable(tracker()), 0);
    // last, twelve curve points starting with last, the new point.
    ASSERT_EQ(stroke.size(), 14u);
    EXPECT_TRUE(Same(stroke[0], last));
    EXPECT_TRUE(Same(stroke[1], last));
    EXPECT_TRUE(Same(stroke[13], target));
    // The chord is horizontal: the curve bows vertically, away from the barycentre, by up to half
    // of a quarter of the jump (a quadratic curve reaches half way to its control point).
    const float away = centre.y > last.y ? -1.f : 1.f;
    float bow = 0.f;
    for (size_t i = 2; i < 13; ++i) {
      ASSERT_TRUE(std::isfinite(stroke[i].x) && std::isfinite(stroke[i].y)) << i;
      EXPECT_GT((stroke[i].y - last.y) * away, 0.f) << i;
      EXPECT_GT((stroke[i].x - stroke[i - 1].x) * c.jump, 0.f) << i;
      bow = std::max(bow, std::fabs(stroke[i].y - last.y));
    }
    EXPECT_NEAR(bow, std::fabs(c.jump) * 0.25f * 0.5f, 0.5f);
    std::string fill = "-- Fill Points(bezier points):";
    for (size_t i = 1; i < 13; ++i) {
      char point[64];
      std::snprintf(point, sizeof(point), " (%.2f, %.2f)", stroke[i].x, stroke[i].y);
      fill += point;
    }
    EXPECT_TRUE(log.Has(kTag, 0, fill)) << log.Dump();
    // The history took the fill points and the new point.
    const std::vector<VEKPointF_> now = VEKFingerTrackerPeer::History(tracker());
    ASSERT_EQ(now.size(), 17u);
    for (size_t i = 0; i < 12; ++i) EXPECT_TRUE(Same(now[4 + i], stroke[1 + i])) << i;
    EXPECT_TRUE(Same(now.back(), target));
  }
}

TEST_F(FingerTrackerTest, TheHistoryHoldsAtMostTwentyPoints) {
  Start();
  StartTracking();
  for (int k = 0; k < 26; ++k) {
    Step({2 * (k % 13), 0, true});
    EXPECT_EQ(VEKFingerTrackerPeer::History(tracker()).size(), std::min<size_t>(k + 1, 20)) << k;
  }
  // A bridged jump adds thirteen points to a full history: the oldest go.
  const FingerStep far = {-40, 0, true};
  const VEKPointF_ target = Tip(far);
  Step(far);
  ASSERT_EQ(Step(far).size(), 14u);
  const std::vector<VEKPointF_> history = VEKFingerTrackerPeer::History(tracker());
  ASSERT_EQ(history.size(), 20u);
  EXPECT_TRUE(Same(history.back(), target));
}

// ---- the end of tracking ----

TEST_F(FingerTrackerTest, TwentyMissesEndTracking) {
  // Every tracked frame without a fingertip counts twice: once in the detection, which ends the
  // tracking at twenty only when it found a hand without a fingertip, and once in Process. Waiting
  // frames count once, so only a failed recogniser run (not counted) makes the count odd.
  struct Case {
    const char* name;
    bool failed_run;  // the first recogniser run fails
    bool skin;        // the missing frames are all skin (a hand without a fingertip), else background
    int misses_at_start;
    int missing_frames;
    const char* line;
    int misses_after;
  };
  const Case cases[] = {
      {"backgroundEven", false, false, 8, 6, "finger missing", 0},
      {"backgroundOdd", true, false, 11, 5, "finger missing", 0},  // 20 in the detection is not compared
      {"noFingertipEven", false, true, 8, 6, "finger missing", 0},
      {"noFingertipOdd", true, true, 11, 5, "finger missing !!", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    handle_ = nullptr;
    std::unique_ptr<vek::test::EngineSubstitute> classifier;
    if (c.failed_run) {
      classifier.reset(new vek::test::EngineSubstitute("gestureclassify_cnn"));
      classifier->Blob("gesture_raw", {1, 3, 1, 1}).Run(VEK_CORE_ENGINE_LOST).Always({{3.f, -4.f, -4.f}});
    }
    Start();
    for (int i = 0; i < (c.failed_run ? 12 : 8); ++i) {
      Step(kHand, c.failed_run && i == 3 ? VEK_CORE_ENGINE_LOST : VEK_OK);
    }
    ASSERT_EQ(VEKFingerTrackerPeer::Gate(tracker()), 2);
    ASSERT_EQ(VEKFingerTrackerPeer::Misses(tracker()), c.misses_at_start);
    Step(kHand);
    const std::vector<VEKPointF_> history = VEKFingerTrackerPeer::History(tracker());
    HandDrawing skin = hand_;
    skin.palm = {0, 0, skin.width, skin.height};
    int w = 0, h = 0;
    std::vector<unsigned char> missing =
        c.skin ? skin.Frame(0, VEKIMGFMT_BGR, &w, &h) : Frame(kBackground, &w, &h);
    if (c.skin) {
      ASSERT_EQ(reference_->Process(missing.data(), w, h, VEKIMGFMT_BGR, 0, nullptr), VEK_OK);
      ASSERT_GE(reference_->GetHandRect().width, 1);
      ASSERT_EQ(reference_->GetKeyPointsByName("finger").x, -1.f);
    }
    LogCapture log;
    for (int i = 0; i < c.missing_frames; ++i) {
      EXPECT_EQ(VEKFingerTrackerPeer::Gate(tracker()), 2) << i;
      EXPECT_EQ(VEKFingerTrackerProcess(handle_, missing.data(), w, h, VEKIMGFMT_BGR, 0), VEK_OK);
      EXPECT_TRUE(Stroke().empty());
    }
    EXPECT_TRUE(log.Has(kTag, 0, c.line)) << log.Dump();
    EXPECT_EQ(log.Count("finger missing"), 1);
    EXPECT_EQ(VEKFingerTrackerPeer::Gate(tracker()), 0);
    EXPECT_EQ(VEKFingerTrackerPeer::Misses(tracker()), c.misses_after);
    // Waiting again; the history stays for the next tracking.
    EXPECT_EQ(VEKFingerTrackerPeer::History(tracker()).size(), history.size());
    log.Clear();
    for (int i = 0; i < 4; ++i) Step(kHand);
    EXPECT_EQ(log.Count("gesture_type is "), 1);
  }
}

// ---- failing sub-objects ----

TEST_F(FingerTrackerTest, AFailingSubObjectAnswersItsCodeWithAnEmptyStroke) {
  // The recogniser's classifier fails on its first run (frame 4).
  {
    vek::test::EngineSubstitute classifier("gestureclassify_cnn");
    classifier.Blob("gesture_raw", {1, 3, 1, 1}).Run(VEK_CORE_RUN_FAILED).Always({{3.f, -4.f, -4.f}});
    Start();
    for (int i = 0; i < 3; ++i) Step(kHand);
    EXPECT_TRUE(Step(kHand, VEK_CORE_RUN_FAILED).empty());
    EXPECT_EQ(VEKFingerTrackerPeer::FrameCounter(tracker()), 0);
    EXPECT_EQ(VEKFingerTrackerPeer::Misses(tracker()), 3);
    EXPECT_EQ(VEKFingerTrackerPeer::Gate(tracker()), 0);
  }
  // The tracker's segmenter fails while tracking, after a near step answered a pair.
  TearDown();
  handle_ = nullptr;
  Start();
  StartTracking();
  Step(kHand);
  ASSERT_EQ(Step({2, 0, true}).size(), 2u);
  vek::test::EngineSubstitute failing("handsegment_fcn");
  failing.Blob("hand_prob", {1, 1, 120, 160}).Run(VEK_CORE_ENGINE_LOST);
  auto* segmenter = new vek::VEKHandSegment();
  const std::string segment_dir = vek::ModelDirFile(dir_.path(), "handsegment_model");
  ASSERT_EQ(segmenter->Init(ctx_.get(), segment_dir, vek::ModelDirFile(segment_dir, "fcn_original.config"), 0), VEK_OK);
  VEKFingerTrackerPeer::ReplaceSegmenter(tracker(), segmenter);
  const std::vector<VEKPointF_> history = VEKFingerTrackerPeer::History(tracker());
  EXPECT_TRUE(Step({4, 0, true}, VEK_CORE_ENGINE_LOST).empty());
  EXPECT_EQ(VEKFingerTrackerPeer::History(tracker()).size(), history.size());
  EXPECT_EQ(VEKFingerTrackerPeer::Misses(tracker()), 8);
  EXPECT_EQ(VEKFingerTrackerPeer::Gate(tracker()), 2);
}

// ---- the curve ----

TEST(FingerTrackerFill, TheControlPointLiesAcrossTheChordFromTheSide) {
  struct Case {
    const char* name;
    VEKPointF_ a, b, side;
    int away;  // the control point's side of the chord: the sign of the cross product (b - a) x (q - a)
  };
  const Case cases[] = {
      {"diagonalSideBelow", {100, 100}, {200, 180}, {120, 200}, -1},
      {"diagonalSideAbove", {100, 100}, {200, 180}, {180, 60}, 1},
      {"falling", {300, 50}, {100, 250}, {100, 50}, -1},
      {"vertical", {100, 100}, {100, 300}, {50, 200}, -1},
      {"horizontalSideBelow", {100, 100}, {260, 100}, {180, 140}, -1},
      {"horizontalLeftSideAbove", {260, 100}, {100, 100}, {180, 60}, -1},
      // A side on the chord's line takes the first candidate.
      {"sideOnTheLine", {100, 100}, {260, 100}, {50, 100}, 1},
  };
  VEKFingerTracker tracker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<VEKPointF_> points = VEKFingerTrackerPeer::FillPoints(tracker, c.a, c.b, c.side);
    ASSERT_EQ(points.size(), 12u);
    EXPECT_TRUE(Same(points[0], c.a));
    // Point 6 is the curve at t = 1/2: a quarter of a and b each, half of the control point.
    const VEKPointF_ mid = vek::GetMid(c.a, c.b);
    const VEKPointF_ control = {2 * points[6].x - mid.x, 2 * points[6].y - mid.y};
    for (const VEKPointF_& p : points) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_NEAR(vek::GetDis(control, mid), vek::GetDis(c.a, c.b) * 0.25f, 0.05f);
    const float cross = (c.b.x - c.a.x) * (control.y - c.a.y) - (c.b.y - c.a.y) * (control.x - c.a.x);
    EXPECT_EQ(cross > 0 ? 1 : -1, c.away) << cross;
  }
  EXPECT_TRUE(VEKFingerTrackerPeer::FillPoints(tracker, {5, 5}, {5, 5}, {0, 0}).empty());
}

TEST(FingerTrackerOutput, DistancesAreMeasuredOnTheReferenceScale) {
  struct Case {
    int w, h;
    VEKPointF_ last, p;
    int answered;  // stroke points, 0 refused
  };
  const Case cases[] = {
      {640, 480, {100, 100}, {200, 100}, 2},   // 100: near
      {640, 480, {100, 100}, {201, 100}, 0},   // 101
      {1280, 960, {100, 100}, {302, 100}, 0},  // 202 -> 101
      {1280, 960, {100, 100}, {301, 100}, 2},  // 201 -> 100.5 -> 100
      {320, 240, {100, 100}, {130, 140}, 2},   // 50 -> 100
      {320, 240, {100, 100}, {130, 141}, 0},   // 50.8 -> 101
  };
  for (const Case& c : cases) {
    VEKFingerTracker tracker;
    VEKFingerTrackerPeer::SetHistory(tracker, {c.last});
    int answered = -1;
    const std::vector<VEKPointF_> stroke = VEKFingerTrackerPeer::Output(tracker, c.w, c.h, c.p, &answered);
    EXPECT_EQ(answered, c.answered) << c.w << " " << c.p.x << "," << c.p.y;
    EXPECT_EQ(stroke.size(), static_cast<size_t>(c.answered));
    EXPECT_EQ(VEKFingerTrackerPeer::Stable(tracker), c.answered == 0 ? 1 : 0);
  }
}

// ---- set-up and the flat API ----

TEST(FingerTrackerInit, FailuresAnswerTheirCodesAndReleaseAtOnce) {
  vek::test::ScopedContext ctx;
  struct Case {
    const char* name;
    const char* remove;
    VEKErrorCode_ code;
    const char* line;
  };
  const Case cases[] = {
      {"classifierConfig", "gestureclassify_model/cnn.config", VEK_ERR_INVALID_PARAM,
       "gesturerecognizor net Initialize fail"},
      {"recognisersSegmenter", "handsegment_model/fcn.config", VEK_ERR_INVALID_PARAM,
       "gesturerecognizor net Initialize fail"},
      {"ownSegmenterConfig", "handsegment_model/fcn_original.config", VEK_ERR_INVALID_PARAM,
       "handsegment net Initialize fail"},
      {"segmentationModel", "handsegment_model/handsegment_fcn.bin", VEK_ERR_MODEL_MISSING,
       "gesturerecognizor net Initialize fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(FingerTrackerModel().Write(dir.path()));
    ASSERT_EQ(std::remove(dir.File(c.remove).c_str()), 0);
    LogCapture log;
    int sentinel = 0;
    VEKHANDLE handle = &sentinel;
    EXPECT_EQ(VEKFingerTrackerCreate(ctx.get(), dir.path().c_str(), 0, &handle), c.code);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.Has(kTag, 3, c.line)) << log.Dump();

    VEKFingerTracker tracker;
    EXPECT_EQ(tracker.Init(ctx.get(), dir.path(), 0), c.code);
    EXPECT_EQ(VEKFingerTrackerPeer::State(tracker), 1);
    EXPECT_FALSE(VEKFingerTrackerPeer::HasSubObjects(tracker));
    EXPECT_EQ(tracker.Init(ctx.get(), dir.path(), 0), VEK_ERR_WRONG_STATE);
    EXPECT_EQ(tracker.Uninit(), VEK_ERR_NOT_INIT);
  }
}

TEST_F(FingerTrackerTest, FlatArgumentsFramesAndStates) {
  Start();
  int w = 0, h = 0;
  std::vector<unsigned char> frame = Frame(kHand, &w, &h);
  LogCapture log;
  unsigned count = 0;
  _VEKPointF* points = nullptr;
  EXPECT_EQ(VEKFingerTrackerProcess(nullptr, frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFingerTrackerGetTrackingPoints(nullptr, &count, &points), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFingerTrackerGetTrackingPoints(handle_, nullptr, &points), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFingerTrackerGetTrackingPoints(handle_, &count, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFingerTrackerDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "VEKFingerTrackerProcess: the handle is null"));
  VEKHANDLE other = &count;
  EXPECT_EQ(VEKFingerTrackerCreate(ctx_.get(), nullptr, 0, &other), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(VEKFingerTrackerCreate(ctx_.get(), dir_.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFingerTrackerFreePoints(nullptr), VEK_OK);

  // Frames are checked on every frame, also on those that run nothing: nothing is counted.
  struct Case {
    const char* name;
    unsigned char* img;
    int w, h;
    int fmt;
    VEKErrorCode_ code;
    const char* line;
  };
  const Case cases[] = {
      {"null", nullptr, w, h, VEKIMGFMT_BGR, VEK_ERR_INVALID_PARAM, "the frame is null"},
      {"zeroWidth", frame.data(), 0, h, VEKIMGFMT_BGR, VEK_ERR_INVALID_PARAM, "invalid frame size, w:0, h:240, fmt:4"},
      {"oddNv12", frame.data(), 319, 240, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM,
       "invalid frame size, w:319, h:240, fmt:6"},
      {"argb", frame.data(), w, h, VEKIMGFMT_ARGB, VEK_ERR_IMGFMT_NOT_ALLOWED, "the image format 8 is not allowed"},
      {"unknown", frame.data(), w, h, 42, VEK_ERR_IMGFMT_NOT_ALLOWED, "the image format 42 is not allowed"},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_EQ(VEKFingerTrackerProcess(handle_, c.img, c.w, c.h, static_cast<_VEKImgFmt>(c.fmt), 0), c.code)
        << c.name;
    EXPECT_TRUE(log.Has(kTag, 3, c.line)) << c.name << "\n" << log.Dump();
    EXPECT_EQ(VEKFingerTrackerPeer::FrameCounter(tracker()), 0) << c.name;
    EXPECT_EQ(VEKFingerTrackerPeer::Misses(tracker()), 0) << c.name;
  }

  // An empty stroke: count 0, points untouched, the debug line with its trailing space.
  log.Clear();
  _VEKPointF marker = {1.f, 2.f};
  points = &marker;
  count = 7;
  EXPECT_EQ(VEKFingerTrackerGetTrackingPoints(handle_, &count, &points), VEK_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(points, &marker);
  EXPECT_TRUE(log.Has(kTag, 0, "no tracking points "));

  // Not ready: Process and Uninit answer 5, the getter says so and still answers.
  ASSERT_EQ(tracker().Uninit(), VEK_OK);
  EXPECT_FALSE(VEKFingerTrackerPeer::HasSubObjects(tracker()));
  log.Clear();
  EXPECT_EQ(tracker().Process(frame.data(), w, h, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(tracker().GetTrackingPoints().empty());
  EXPECT_EQ(tracker().Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_EQ(log.Count("it is not init"), 3);
  EXPECT_EQ(VEKFingerTrackerDestroy(handle_), VEK_ERR_NOT_INIT);
  handle_ = nullptr;
}

}  // namespace
