// ResetHistory: a segmenter that has seen other frames answers the next frame as a fresh one does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "segmenter_fixtures.h"
#include "support/humansegmodels.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhumansegment.h"

namespace {

using vek::VEKHumanSegment;
using vek::VEKHumanSegmentPeer;

// The frame is taken by value, so Process gets a writable buffer of its own and the caller's frame
// can be used again. The w * h mask bytes are copied out, so results from several segmenters can
// be compared later; a null mask gives an empty vector.
std::vector<unsigned char> MaskOf(VEKHumanSegment& s, std::vector<unsigned char> frame, int w, int h) {
  const unsigned char* mask = nullptr;
  int has_person = 0;
  EXPECT_EQ(s.Process(frame.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, &has_person, &mask, nullptr, nullptr, 100, false,
                      nullptr),
            VEK_OK);
  EXPECT_EQ(has_person, 1);
  return mask == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(mask, mask + w * h);
}

TEST(SegmenterReset, AResetSegmenterAnswersAsAFreshOne) {
  for (bool ch7 : {false, true}) {
    SCOPED_TRACE(ch7 ? "three inputs" : "one input");
    vek::test::TempDir dir;
    vek::test::ScopedContext ctx;
    vek::test::HumanSegModelOptions o;
    o.ch7 = ch7;
    ASSERT_TRUE(vek::test::WriteHumanSegModelDir(dir.path(), o));
    const int w = 640, h = 360;
    vek::test::HumanSegScene other;
    other.figure_x = 0.7;
    const std::vector<unsigned char> next = vek::test::HumanSegSceneFrame(w, h, 0, 0, VEKIMGFMT_NV12, other);

    VEKHumanSegment fresh, used;
    ASSERT_EQ(fresh.Init(ctx.get(), dir.path(), 0, false), VEK_OK);
    ASSERT_EQ(used.Init(ctx.get(), dir.path(), 0, false), VEK_OK);
    // Gives this segmenter a history to lose. The two asserts below prove it exists; without them
    // the checks after ResetHistory could pass on state that was never set.
    for (int i = 0; i < 4; ++i) MaskOf(used, vek::test::HumanSegSceneFrame(w, h, i, 0, VEKIMGFMT_NV12), w, h);
    ASSERT_EQ(VEKHumanSegmentPeer::SmoothCount(used), 2);
    ASSERT_TRUE(VEKHumanSegmentPeer::Smoothed(used));
    // Without the reset the next frame's mask carries the frames before it.
    VEKHumanSegment carried;
    // A third segmenter gets the same four frames, because running next through used here would
    // add to its history before the reset.
    ASSERT_EQ(carried.Init(ctx.get(), dir.path(), 0, false), VEK_OK);
    for (int i = 0; i < 4; ++i) MaskOf(carried, vek::test::HumanSegSceneFrame(w, h, i, 0, VEKIMGFMT_NV12), w, h);
    const std::vector<unsigned char> expected = MaskOf(fresh, next, w, h);
    EXPECT_NE(MaskOf(carried, next, w, h), expected);

    used.ResetHistory();
    EXPECT_EQ(VEKHumanSegmentPeer::SmoothCount(used), 0);
    EXPECT_FALSE(VEKHumanSegmentPeer::Smoothed(used));
    EXPECT_EQ(VEKHumanSegmentPeer::HistoryRotation(used), -1);
    const int* faces = VEKHumanSegmentPeer::FaceCounts(used);
    // Only the total is checked, so the 300 may be split among the three counters in any way.
    EXPECT_EQ(faces[0] + faces[1] + faces[2], 300);
    // Comes after the state checks, since processing a frame can build history up again.
    EXPECT_EQ(MaskOf(used, next, w, h), expected);
  }
}

}  // namespace
