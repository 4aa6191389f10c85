// The box trackers: the centre tracker's ranking (target, distance over area, zero-area boxes last)
// and the IoU tracker over one scripted sequence of frames (dominant boxes, matches, the capped
// track, losing it, the pick in a fresh start), with its score and area thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "gesture_peers.h"
#include "support/logcapture.h"
#include "vek/centertraking.h"
#include "vek/handtraking.h"
#include "vek/vekfunc.h"

namespace {

using vek::CenterTraking;
using vek::HandTraking_Iou;
using vek::HandTraking_IouPeer;
using vek::TrakingInfo;
using vek::VEKSSDBox_;
using vek::test::LogCapture;

VEKSSDBox_ Box(float left, float top, float w, float h, float prob = 0.9f) {
  return VEKSSDBox_{{top, left, w, h}, 1, prob, 0};
}

bool Same(const VEKSSDBox_& a, const VEKSSDBox_& b) {
  return a.box.top == b.box.top && a.box.left == b.box.left && a.box.width == b.box.width &&
         a.box.height == b.box.height && a.prob == b.prob && a.idx == b.idx;
}

// ---- centre tracker ----

struct Ranked {
  VEKSSDBox_ box;
  int state;
};

std::vector<Ranked> Rank(CenterTraking& tracker, std::list<VEKSSDBox_> boxes) {
  std::list<VEKSSDBox_> out;
  tracker.getTrakingBox(boxes, 1, out);
  std::vector<Ranked> ranked;
  for (const VEKSSDBox_& b : out) ranked.push_back({b, b.state});
  return ranked;
}

TEST(CenterTraking, TargetAndLogs) {
  LogCapture log;
  CenterTraking tracker(640, 480);
  EXPECT_TRUE(log.Has("CenterTraking", 0, "[getTrakingBox]frame:(640,480)"));
  const vek::VEKPointF_ target = vek::CenterTrakingPeer::Target(tracker);
  EXPECT_EQ(target.x, 320.f);
  EXPECT_EQ(target.y, 360.f);
  const CenterTraking odd(641, 481);
  EXPECT_EQ(vek::CenterTrakingPeer::Target(odd).x, 320.5f);
  EXPECT_EQ(vek::CenterTrakingPeer::Target(odd).y, 360.75f);

  // d = 10 * 0.3 + 0 = 3 over an area of 400.
  log.Clear();
  const VEKSSDBox_ box = Box(310, 340, 20, 20);
  Rank(tracker, {box});
  const std::string text = vek::StringWithBox(box);
  EXPECT_TRUE(log.Has("CenterTraking", 0,
                      "[getTrakingBox][disWithBox][" + text +
                          "][(c(320.000000,350.000000),tc(320.000000,360.000000),d(3.000000),area(400.000000),"
                          "dis(0.007500)]"))
      << log.Dump();
  VEKSSDBox_ tracked = box;
  tracked.state = 3;
  EXPECT_TRUE(log.Has("CenterTraking", 0,
                      "[getTrakingBox][traking][TrakingInfo:[" + vek::StringWithBox(tracked) + "],dis(0.007500)]"))
      << log.Dump();
}

TEST(CenterTraking, RankingTable) {
  struct Case {
    const char* name;
    std::vector<VEKSSDBox_> boxes;
    std::vector<int> order;  // input positions, in the order of out; the first is tracked
  };
  const Case cases[] = {
      // A small box centred on the target (key 0) beats a large one near it.
      {"onTarget", {Box(200, 250, 200, 200), Box(315, 355, 10, 10)}, {1, 0}},
      // 40 pixels off either side: the larger box has the smaller key.
      {"equalDistanceLargerFirst", {Box(270, 350, 20, 20), Box(340, 340, 40, 40)}, {1, 0}},
      // 10 off vertically (d = 3) before 4 off horizontally (d = 4), equal sizes.
      {"verticalWeighsLess", {Box(308, 344, 32, 32), Box(304, 354, 32, 32)}, {1, 0}},
      // Zero width or height: after every box with an area, in input order.
      {"zeroAreaLast",
       {Box(320, 360, 0, 30), Box(100, 100, 50, 50), Box(305, 360, 30, 0), Box(300, 340, 40, 40),
        Box(0, 0, 0, 0)},
       {3, 1, 0, 2, 4}},
      {"onlyZeroArea", {Box(10, 10, 0, 5), Box(20, 20, 5, 0)}, {0, 1}},
  };
  for (const Case& c : cases) {
    CenterTraking tracker(640, 480);
    const std::vector<Ranked> ranked = Rank(tracker, std::list<VEKSSDBox_>(c.boxes.begin(), c.boxes.end()));
    ASSERT_EQ(ranked.size(), c.order.size()) << c.name;
    for (size_t i = 0; i < ranked.size(); ++i) {
      EXPECT_TRUE(Same(ranked[i].box, c.boxes[c.order[i]])) << c.name << " position " << i;
      EXPECT_EQ(ranked[i].state, i == 0 ? 3 : 1) << c.name << " position " << i;
    }
  }
}

TEST(CenterTraking, AnEmptyListLeavesOutAsItIs) {
  CenterTraking tracker(640, 480);
  std::list<VEKSSDBox_> none;
  std::list<VEKSSDBox_> out = {Box(1, 2, 3, 4)};
  tracker.getTrakingBox(none, 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(Same(out.front(), Box(1, 2, 3, 4)));
  EXPECT_EQ(out.front().state, 0);
}

// ---- IoU tracker ----

struct Frame {
  const char* name;
  std::vector<VEKSSDBox_> boxes;
  std::vector<std::pair<VEKSSDBox_, int>> out;  // in order, with its state
  std::vector<VEKSSDBox_> tracked;              // _traked_his afterwards, oldest first
  std::vector<VEKSSDBox_> others;               // _other_his afterwards
  std::string line;                             // a log line of the frame ("" none asserted)
};

void ExpectHistory(const std::vector<TrakingInfo>& held, const std::vector<VEKSSDBox_>& want, const std::string& what) {
  ASSERT_EQ(held.size(), want.size()) << what;
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(Same(held[i].box, want[i])) << what << " entry " << i;
    EXPECT_EQ(held[i].box.state, 0) << what << " entry " << i;  // entries keep the detector's state
    EXPECT_EQ(held[i].key, want[i].box.width * want[i].box.height) << what << " entry " << i;
  }
}

void RunFrame(HandTraking_Iou& tracker, const Frame& f) {
  LogCapture log;
  std::list<VEKSSDBox_> boxes(f.boxes.begin(), f.boxes.end());
  std::list<VEKSSDBox_> out = {Box(-1, -1, 1, 1, 0.f)};  // appended to, never replaced
  tracker.getTrakingBox(boxes, 1, out);
  ASSERT_EQ(out.size(), f.out.size() + 1) << f.name;
  auto it = std::next(out.begin());
  for (size_t i = 0; i < f.out.size(); ++i, ++it) {
    EXPECT_TRUE(Same(*it, f.out[i].first)) << f.name << " out " << i;
    EXPECT_EQ(it->state, f.out[i].second) << f.name << " out " << i;
  }
  ExpectHistory(HandTraking_IouPeer::Tracked(tracker), f.tracked, std::string(f.name) + " _traked_his");
  ExpectHistory(HandTraking_IouPeer::Others(tracker), f.others, std::string(f.name) + " _other_his");
  if (!f.line.empty()) {
    EXPECT_TRUE(log.Has("HandTraking", 0, f.line)) << f.name << "\n" << log.Dump();
  }
  for (const vek::test::LogLine& line : log.Lines()) EXPECT_EQ(line.level, 0) << line.text;
}

TEST(HandTrakingIou, AScriptedSequence) {
  LogCapture log;
  HandTraking_Iou tracker(640, 480);
  EXPECT_TRUE(log.Has("HandTraking", 0, "[getTrakingBox]frame:(640,480)"));

  const VEKSSDBox_ a1 = Box(50, 50, 160, 160, 0.61f), a2 = Box(60, 50, 160, 160, 0.5f),
                   x = Box(400, 300, 100, 100, 0.9f), a3 = Box(70, 50, 100, 100, 0.5f),
                   g = Box(300, 200, 220, 200, 0.9f), y = Box(0, 0, 30, 30, 0.9f), c1 = Box(300, 220, 40, 40, 0.7f),
                   c2 = Box(20, 100, 50, 50, 0.8f), l = Box(500, 100, 45, 45, 0.5f), z = Box(500, 380, 50, 50, 0.9f),
                   z2 = Box(100, 380, 50, 50, 0.9f);
  const std::vector<Frame> opening = {
      {"empty", {}, {}, {}, {}, "[getTrakingBox][no_box_input][clear]"},
      // 160 x 160 = 25,600 above (640 / 2) * 0.3333333333333333 * (480 / 2), score 0.61.
      {"singleBigBox", {a1}, {{a1, 3}}, {a1}, {}, "[getTrakingBox][new_traking][bigAreaTraking]:area(25600.000000)"},
      // a2 overlaps the track and is near it; x is neither and becomes an other.
      {"followed", {x, a2}, {{x, 1}, {a2, 3}}, {a1, a2}, {x},
       "[getTrakingBox][candidate_traking][isRectIntersect]:TrakingInfo:[" + vek::StringWithBox(a2) +
           "],area(25600.000000)=>)"},
      // g is more than four times a3: tracked at once, whatever the track was.
      {"dominant", {a3, g}, {{a3, 1}, {g, 3}}, {g}, {},
       "[getTrakingBox][new_traking][bigAreaTraking]:area(44000.000000>4*10000.000000)"},
      // y is far from g (distance 487 against 1.5 x 220): no match, the track loses its only entry.
      {"noNearCandidate", {y}, {{y, 1}}, {}, {y}, "[getTrakingBox][no_traking][no_candidate][_traked_his==0]"},
      // No boxes and no track: the others stay.
      {"emptyWithoutTrack", {}, {}, {}, {y}, "[getTrakingBox][no_box_input][clear]"},
      // A fresh start: y's twin overlaps an other; of the confident c1 and c2, c2 lies farther from
      // the frame centre (c1 sits on it); l is not confident.
      {"farthestConfident", {Box(0, 0, 30, 30, 0.9f), c1, c2, l},
       {{y, 1}, {c1, 1}, {l, 1}, {c2, 3}}, {c2}, {y, c1, l},
       "[getTrakingBox][new_traking][disstance]:TrakingInfo:[" + vek::StringWithBox(c2) + "],area(2500.000000)[" +
           std::to_string(static_cast<float>(std::sqrt(275.0 * 275.0 + 115.0 * 115.0))) + "])"},
  };
  for (const Frame& f : opening) RunFrame(tracker, f);

  // Eleven matched frames: the track keeps the last ten. c1 overlaps an other and is never a candidate.
  std::vector<VEKSSDBox_> track = {c2};
  for (int k = 1; k <= 11; ++k) {
    const VEKSSDBox_ moved = Box(20.f + k, 100, 50, 50, 0.8f);
    track.push_back(moved);
    if (track.size() > 10) track.erase(track.begin());
    RunFrame(tracker, {"matched", {c1, moved}, {{c1, 1}, {moved, 3}}, track, {c1}, ""});
  }
  EXPECT_TRUE(Same(HandTraking_IouPeer::Tracked(tracker).front().box, Box(22, 100, 50, 50, 0.8f)));

  // The hand jumps away: every frame without a near candidate costs the track one entry.
  for (int lost = 1; lost <= 10; ++lost) {
    track.erase(track.begin());
    RunFrame(tracker, {"lost", {z}, {{z, 1}}, track, {z},
                       "[getTrakingBox][no_traking][no_candidate][_traked_his==" + std::to_string(10 - lost) + "]"});
  }
  // The same box again overlaps the other it became: no candidate, the others stay.
  RunFrame(tracker, {"stillAnOther", {z}, {{z, 1}}, {}, {z}, "[getTrakingBox][no_traking][no_candidate][_traked_his==0]"});
  // Moved clear of it, confident: a new track.
  RunFrame(tracker, {"newTrack", {z2}, {{z2, 3}}, {z2}, {}, ""});
}

TEST(HandTrakingIou, ScoreAndAreaThresholdsOfASingleBox) {
  const float at = 0.6f, below = std::nextafter(0.6f, 0.f);
  struct Case {
    const char* name;
    VEKSSDBox_ box;
    int state;
    std::string line;
  };
  const Case cases[] = {
      {"area25600", Box(0, 0, 160, 160, 0.61f), 3, "[getTrakingBox][new_traking][bigAreaTraking]:area(25600.000000)"},
      // Just under the area: a fresh start through the distance pick instead.
      {"area25598", Box(0, 0, 160, 159.99f, 0.61f), 3, "[getTrakingBox][new_traking][disstance]"},
      {"floatNearest06", Box(0, 0, 160, 160, at), 3, "[getTrakingBox][new_traking][bigAreaTraking]:area(25600.000000)"},
      {"nextSmallerFloat", Box(0, 0, 160, 160, below), 1, "[getTrakingBox][no_traking][no_candidate][_traked_his==0]"},
      {"smallAndBelow", Box(0, 0, 10, 10, below), 1, "[getTrakingBox][no_traking][no_candidate][_traked_his==0]"},
  };
  for (const Case& c : cases) {
    HandTraking_Iou tracker(640, 480);
    LogCapture log;
    std::list<VEKSSDBox_> boxes = {c.box}, out;
    tracker.getTrakingBox(boxes, 0, out);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out.front().state, c.state) << c.name;
    EXPECT_EQ(log.Count(c.line), 1) << c.name << "\n" << log.Dump();
    EXPECT_EQ(HandTraking_IouPeer::Tracked(tracker).size(), c.state == 3 ? 1u : 0u) << c.name;
  }
}

TEST(HandTrakingIou, AmongNearCandidatesTheHighestIouThenTheLargerBoxWins) {
  HandTraking_Iou tracker(640, 480);
  const VEKSSDBox_ start = Box(100, 100, 160, 160, 0.9f);
  std::list<VEKSSDBox_> boxes = {start}, out;
  tracker.getTrakingBox(boxes, 1, out);
  // Three near candidates: the one overlapping start most wins although it is not the largest.
  const VEKSSDBox_ small = Box(110, 110, 100, 100), best = Box(105, 100, 160, 150), large = Box(150, 140, 170, 160);
  boxes = {large, small, best};
  out.clear();
  tracker.getTrakingBox(boxes, 1, out);
  ASSERT_EQ(out.size(), 3u);
  auto it = out.begin();
  EXPECT_TRUE(Same(*it, small));
  EXPECT_EQ((it++)->state, 1);
  EXPECT_TRUE(Same(*it, best));
  EXPECT_EQ((it++)->state, 3);
  EXPECT_TRUE(Same(*it, large));
  EXPECT_EQ(it->state, 1);
  // Equal IoU (two boxes that do not overlap the track but lie near it): the larger wins.
  HandTraking_Iou second(640, 480);
  boxes = {Box(300, 300, 40, 40, 0.9f)};
  out.clear();
  second.getTrakingBox(boxes, 1, out);
  boxes = {Box(345, 300, 20, 20), Box(300, 345, 25, 25)};
  out.clear();
  second.getTrakingBox(boxes, 1, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.front().state, 1);
  EXPECT_EQ(out.back().state, 3);
  EXPECT_EQ(out.back().box.width, 25.f);
}

TEST(HandTrakingIou, BoxesThatAreNotNumbersKeepTheOrderStrict) {
  HandTraking_Iou tracker(640, 480);
  const float nan = std::nanf("");
  std::list<VEKSSDBox_> boxes = {Box(10, 10, 40, 40), Box(nan, 0, nan, 10), Box(200, 200, 30, 30)}, out;
  tracker.getTrakingBox(boxes, 1, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(std::isnan(out.front().box.width));  // ranked below every area
  EXPECT_EQ(out.back().box.width, 40.f);
}

}  // namespace
