// Both segmenters end to end on a drawn hand through the generated skin network: every rotation
// the caller may give, in a packed and a semi-planar format.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "handsegment_peers.h"
#include "support/handfixtures.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandsegment.h"

namespace {

using vek::test::HandDrawing;
using vek::test::HandModel;

// Runs each segmenter class directly through its interface and compares its answers with where
// HandDrawing places the hand in the same turned frame. Init must come before Process, Process
// before the getters, and Uninit last. Tolerances are counted in map cells of 8 pixels, since the
// network's map is coarser than the frame. AllCases supplies the parameterized test, while a
// separate one feeds two formats to one segmenter and demands exactly equal answers.
struct FrameCase {
  int version;
  int rotation;
  _VEKImgFmt fmt;
};

// Test names cannot hold a minus sign, so -90 is spelled out, as in v2_NV12_rotminus90. A format
// other than BGR and RGB is labelled NV12, so a new format needs its own branch to keep names
// unique.
std::string CaseName(const testing::TestParamInfo<FrameCase>& info) {
  const char* fmt = info.param.fmt == VEKIMGFMT_BGR ? "BGR" : info.param.fmt == VEKIMGFMT_RGB ? "RGB" : "NV12";
  std::string rotation = info.param.rotation < 0 ? "minus" + std::to_string(-info.param.rotation)
                                                 : std::to_string(info.param.rotation);
  return "v" + std::to_string(info.param.version) + "_" + fmt + "_rot" + rotation;
}

std::unique_ptr<vek::VEKHandsegment_interface> MakeSegmenter(int version) {
  if (version == 2) return std::unique_ptr<vek::VEKHandsegment_interface>(new vek::VEKHandSegment_V2());
  return std::unique_ptr<vek::VEKHandsegment_interface>(new vek::VEKHandSegment());
}

// Each axis is checked alone, so with a tolerance of 16 an offset of (16, 16) passes although the
// distance is about 22.6.
bool Near(const vek::VEKPointF_& p, const vek::VEKPointF_& q, float tolerance) {
  return std::fabs(p.x - q.x) <= tolerance && std::fabs(p.y - q.y) <= tolerance;
}

bool InRect(const vek::VEKPointF_& p, const vek::VEKRect_& r) {
  return p.x >= r.left && p.x <= r.left + r.width && p.y >= r.top && p.y <= r.top + r.height;
}

class HandFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(HandFrames, RectanglePointsAndMaskFollowTheDrawnHand) {
  const FrameCase& c = GetParam();
  vek::test::TempDir dir;
  HandModel model;
  model.version = c.version;
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::ScopedContext ctx;
  std::unique_ptr<vek::VEKHandsegment_interface> seg = MakeSegmenter(c.version);
  ASSERT_EQ(seg->Init(ctx.get(), dir.path(), "", 0), VEK_OK);

  HandDrawing hand;  // upright 320 x 240: one map cell is 8 pixels of the frame
  const float cell = 8.f;
  int w = 0, h = 0;
  std::vector<unsigned char> frame = hand.Frame(c.rotation, c.fmt, &w, &h);
  // 77 is no valid mask value in either version, so pixels that Process leaves unwritten are
  // counted as wrong below.
  std::vector<unsigned char> mask(static_cast<size_t>(w) * h, 77);
  ASSERT_EQ(seg->Process(frame.data(), w, h, c.fmt, c.rotation, mask.data()), VEK_OK);

  // The rectangle covers the hand, each side at most one cell out.
  const vek::VEKRect_ expected = hand.RectIn(c.rotation);
  const vek::VEKRect_ got = seg->GetHandRect();
  // The remainder keeps the sign in C++, hence the added 360: -90 gives 270 and 450 gives 450, and
  // both leave 90 modulo 180.
  const bool quarter = ((c.rotation % 360) + 360) % 180 == 90;
  EXPECT_EQ(w, quarter ? hand.height : hand.width);
  // The slack is uneven: a side may cut into the hand by 1 pixel but lie up to 9 outside. With an
  // expected left of 100, 91 to 101 passes.
  EXPECT_LE(got.left, expected.left + 1);
  EXPECT_LE(got.top, expected.top + 1);
  EXPECT_GE(got.left + got.width, expected.left + expected.width - 1);
  EXPECT_GE(got.top + got.height, expected.top + expected.height - 1);
  EXPECT_LE(expected.left - got.left, cell + 1);
  EXPECT_LE(expected.top - got.top, cell + 1);
  EXPECT_LE(got.left + got.width - (expected.left + expected.width), cell + 1);
  EXPECT_LE(got.top + got.height - (expected.top + expected.height), cell + 1);
  // The hand is taller than wide upright, so its sides swap with a quarter turn.
  EXPECT_EQ(got.height > got.width, !quarter);

  const vek::VEKPointF_ finger = seg->GetKeyPointsByName("finger");
  EXPECT_TRUE(Near(finger, hand.FingertipIn(c.rotation), 2 * cell))
      << finger.x << "," << finger.y << " tip " << hand.FingertipIn(c.rotation).x << ","
      << hand.FingertipIn(c.rotation).y;
  const vek::VEKPointF_ barycenter = seg->GetKeyPointsByName("barycenter");
  EXPECT_TRUE(InRect(barycenter, hand.PalmIn(c.rotation))) << barycenter.x << "," << barycenter.y;
  const vek::VEKPointF_ qheart = seg->GetKeyPointsByName("qheart");
  if (c.version == 1) {
    EXPECT_TRUE(InRect(qheart, got)) << qheart.x << "," << qheart.y;
  } else {
    EXPECT_EQ(qheart.x, -1.f);
    EXPECT_EQ(qheart.y, -1.f);
  }

  // The mask shows the hand everywhere farther than a cell from its outline: 255 (version 1, its
  // outline blended by the resize) or 1 (version 2, nothing but 0 and 1) on the hand, 0 elsewhere.
  const int reach = static_cast<int>(cell);
  int checked = 0, wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inside = hand.IsHand(c.rotation, x, y);
      bool clear = true;
      for (int dy = -reach; dy <= reach && clear; dy += reach) {
        for (int dx = -reach; dx <= reach; dx += reach) {
          // Clamping repeats the border pixels, so at x = 3 the left sample is column 0 and pixels
          // at the frame's edge are still judged.
          const int sx = std::min(std::max(x + dx, 0), w - 1), sy = std::min(std::max(y + dy, 0), h - 1);
          if (hand.IsHand(c.rotation, sx, sy) != inside) clear = false;
        }
      }
      const unsigned char m = mask[static_cast<size_t>(y) * w + x];
      // Stands before the skip because version 2 must hold only 0 and 1 on the outline too.
      if (c.version == 2 && m > 1) ++wrong;
      if (!clear) continue;
      ++checked;
      if ((c.version == 1 ? m >= 128 : m == 1) != inside) ++wrong;
      if (c.version == 1 && m != 0 && m != 255) ++wrong;
    }
  }
  // Guards against a pass with hardly any pixels compared: more than 38400 of the 76800 must have
  // been judged.
  EXPECT_GT(checked, w * h / 2);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(seg->Uninit(), VEK_OK);
}

// Two versions, three formats and six rotations make 36 cases. -90 and 450 are the same turns as
// 270 and 90, given outside the usual range.
std::vector<FrameCase> AllCases() {
  std::vector<FrameCase> cases;
  for (int version : {1, 2}) {
    for (_VEKImgFmt fmt : {VEKIMGFMT_BGR, VEKIMGFMT_RGB, VEKIMGFMT_NV12}) {
      for (int rotation : {0, 90, 180, 270, -90, 450}) cases.push_back({version, rotation, fmt});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Drawn, HandFrames, testing::ValuesIn(AllCases()), CaseName);

// The same picture given as BGR (read in place) and as RGB (converted) gives the same answers.
TEST(HandFramesV1, BgrInPlaceMatchesConvertedRgb) {
  vek::test::TempDir dir;
  ASSERT_TRUE(HandModel().Write(dir.path()));
  vek::test::ScopedContext ctx;
  vek::VEKHandSegment seg;
  ASSERT_EQ(seg.Init(ctx.get(), dir.path(), "", 0), VEK_OK);
  HandDrawing hand;
  hand.palm = {100, 60, 120, 90};
  hand.finger = {30, 90, 20, 70};
  int w, h;
  std::vector<unsigned char> bgr = hand.Frame(0, VEKIMGFMT_BGR, &w, &h);
  std::vector<unsigned char> rgb = hand.Frame(0, VEKIMGFMT_RGB, &w, &h);
  // The copy shows that reading the caller's buffer in place does not change it.
  const std::vector<unsigned char> bgr_before = bgr;
  ASSERT_EQ(seg.Process(bgr.data(), w, h, VEKIMGFMT_BGR, 0, nullptr), VEK_OK);
  EXPECT_EQ(bgr, bgr_before);
  // The answers are copied out now because the second Process runs on the same segmenter and
  // replaces them.
  const vek::VEKRect_ a = seg.GetHandRect();
  const vek::VEKPointF_ fa = seg.GetKeyPointsByName("finger");
  ASSERT_EQ(seg.Process(rgb.data(), w, h, VEKIMGFMT_RGB, 0, nullptr), VEK_OK);
  const vek::VEKRect_ b = seg.GetHandRect();
  const vek::VEKPointF_ fb = seg.GetKeyPointsByName("finger");
  // Without this, two runs that both found no hand would count as a match.
  EXPECT_GT(a.width, 0);
  EXPECT_EQ(std::vector<int>({a.top, a.left, a.width, a.height}), std::vector<int>({b.top, b.left, b.width, b.height}));
  EXPECT_EQ(fa.x, fb.x);
  EXPECT_EQ(fa.y, fb.y);
  EXPECT_EQ(seg.Uninit(), VEK_OK);
}

}  // namespace
