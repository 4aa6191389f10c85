// The person segmenter's frame pipeline: argument checks, the size rules of relighting and gamma,
// rotations and the smoothing restart, formats without compositing, frames without a person, the
// 8-bit mask, the small frame handed to the blender, the caller's frame left alone, the colour
// picture, three-input networks, BlurByLastFrame, ClearHistoryFrame, the forwarders without a
// blender, the flat API and the steady state without heap traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "segmenter_fixtures.h"
#include "support/alloccount.h"
#include "support/deviceanswers.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_api.h"

namespace {

using segtest::Bytes;
using segtest::Floats;
using segtest::FrameBytes;
using segtest::ModelDir;
using vek::VEKHumanSegment;
using vek::VEKHumanSegmentBlender;
using vek::VEKHumanSegmentPeer;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
// Log checks pass this tag with a level and a text. In these tests the rotation notice is looked
// for at level 1 and failures at level 3.
constexpr char kTag[] = "VEKHumanSegment";

// A ready segmenter on the generated network.
struct Segmenter {
  // Members are destroyed in reverse order, so the segmenter goes first, while its context and
  // model directory still exist. Keep seg declared last.
  vek::test::ScopedContext ctx;
  ModelDir dir;
  VEKHumanSegment seg;
  // A gtest ASSERT cannot stand in a constructor, since it returns from the function. A failing
  // Init is therefore recorded and the test runs on with a segmenter that is not ready.
  explicit Segmenter(const vek::test::HumanSegModelOptions& o = segtest::SmallModel(), bool mobile = false) : dir(o) {
    EXPECT_EQ(seg.Init(ctx.get(), dir.path(), 0, mobile), 0);
  }
  // Passes a null output picture, so a frame is segmented without compositing. That is what lets
  // the RGB and RGBA tests use it, because those formats are refused as soon as an output is
  // given.
  VEKErrorCode_ Mask(Bytes& frame, int w, int h, _VEKImgFmt fmt, int rotation, const unsigned char** mask,
                     int* has = nullptr, unsigned char* colormap = nullptr) {
    return seg.Process(frame.data(), w, h, fmt, rotation, nullptr, has, mask, colormap, nullptr, 100, false, nullptr);
  }
  // The counterpart of Mask: an output picture is given and has_person is not asked for, so the
  // result also depends on the blender and returns its error codes.
  VEKErrorCode_ Blur(Bytes& frame, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* out,
                     const unsigned char** mask = nullptr) {
    return seg.Process(frame.data(), w, h, fmt, rotation, out, nullptr, mask, nullptr, nullptr, 0, false, nullptr);
  }
};

TEST(SegmenterProcess, ArgumentsAreCheckedBeforeAnyWork) {
  // Declared before the segmenter so that it outlives it. Its record of calls is how the test
  // proves that no inference took place.
  EngineSubstitute engine("");
  engine.Blob("seg_mask", {1, 2, 36, 64});
  Segmenter s;
  // The buffer holds 1280 x 720 x 4 = 3,686,400 bytes, far less than the 40000 x 20000 row claims.
  // That row must therefore be refused from its numbers, before a pixel is read.
  Bytes frame(1280 * 720 * 4, 0), out(1280 * 720 * 4);
  // Two codes are told apart: 2 for a null frame or an unusable size, 11 for a format that is
  // unknown or cannot be composited. In the overflow row 40000 x 20000 = 800,000,000 still fits an
  // int, but times 3 it is 2,400,000,000, above 2,147,483,647, so checking w x h alone would miss
  // it.
  struct Row {
    const char* name;
    bool null_img;
    int w, h, fmt;
    bool with_out;
    int expect;
  } rows[] = {
      {"null frame", true, 64, 36, 6, false, 2},
      {"zero width", false, 0, 36, 6, false, 2},
      {"negative height", false, 64, -2, 2, false, 2},
      {"w x h x 3 beyond an int", false, 40000, 20000, 2, false, 2},
      {"odd NV12 width", false, 65, 36, 6, false, 2},
      {"odd NV21 height", false, 64, 35, 5, false, 2},
      {"odd video-range NV12", false, 63, 36, 7, false, 2},
      {"format 8", false, 64, 36, 8, false, 11},
      {"negative format", false, 64, 36, -1, false, 11},
      {"RGBA with out", false, 64, 36, 1, true, 11},
      {"RGB with out", false, 64, 36, 2, true, 11},
      {"gray with out", false, 64, 36, 0, true, 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    // Rotation 90 differs from the starting value -1, so a call that got past the checks to the
    // rotation would leave a trace in the log and in the kept rotation.
    EXPECT_EQ(s.seg.Process(r.null_img ? nullptr : frame.data(), r.w, r.h, static_cast<_VEKImgFmt>(r.fmt), 90,
                            r.with_out ? out.data() : nullptr, nullptr, nullptr, nullptr, nullptr, 0, false, nullptr),
              r.expect);
    EXPECT_EQ(log.Count("_history_rotation"), 0);
  }
  EXPECT_TRUE(engine.Calls().empty());
  // Still the value from before any frame: twelve refused calls have not touched the state that
  // decides about the smoothing restart.
  EXPECT_EQ(VEKHumanSegmentPeer::HistoryRotation(s.seg), -1);
}

TEST(SegmenterProcess, OtherFormatsAreSegmentedWithoutOutput) {
  // All four frames are built from this one picture, so a difference between the masks can come
  // only from how the bytes are read.
  const Bytes rgb = vek::test::HumanSegSceneRgb(640, 360, 0);
  struct Row {
    int fmt;
    Bytes frame;
  } rows[] = {{2, rgb}, {4, Bytes(rgb.size())}, {1, Bytes(640 * 360 * 4)}, {3, Bytes(640 * 360 * 4)}};
  // The fills address the rows by index: rows[1] is format 4, rows[2] format 1 and rows[3] format
  // 3. Reordering the table means changing these indices too.
  vek::rgb2bgr(rgb.data(), 640, 360, rows[1].frame.data());
  for (size_t i = 0; i < 640 * 360; ++i) {
    for (int k = 0; k < 3; ++k) {
      // The fourth byte of each pixel stays 0 in both four-byte formats. Equal masks then also
      // show that this byte has no influence on the segmentation.
      rows[2].frame[4 * i + k] = rgb[3 * i + k];
      rows[3].frame[4 * i + k] = rgb[3 * i + 2 - k];
    }
  }
  Bytes reference_mask;
  for (Row& r : rows) {
    SCOPED_TRACE(r.fmt);
    // A new segmenter for each format makes each mask that of a first frame. With a shared one,
    // kept history could hide or cause a difference.
    Segmenter one(segtest::SmallModel(64, 36, true));
    const Bytes before = r.frame;
    const unsigned char* mask = nullptr;
    int has = -1;
    ASSERT_EQ(one.Mask(r.frame, 640, 360, static_cast<_VEKImgFmt>(r.fmt), 0, &mask, &has), 0);
    EXPECT_EQ(has, 1);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(r.frame, before);
    // Every byte order gives the same mask as the RGB frame.
    if (reference_mask.empty()) reference_mask.assign(mask, mask + 640 * 360);
    // The first row sets the reference and so compares with itself; the three rows after it are
    // the real test.
    EXPECT_EQ(0, std::memcmp(mask, reference_mask.data(), reference_mask.size()));
  }
}

TEST(SegmenterProcess, SizeRulesOfRelightingAndGamma) {
  // The small edge lies between 540 x 960 = 518,400 pixels, where both features go off, and 541 x
  // 960 = 519,360, where both stay on. The large edge takes relighting alone: 1920 x 1080 on 4
  // cores loses it, while one line less, or 8 cores, keeps it.
  struct Row {
    const char* name;
    const char* answers;
    std::vector<std::pair<int, int>> frames;  // RGB frames, in order
    bool relighting, gamma;
  } rows[] = {
      {"540 x 960", "physical=8", {{540, 960}}, false, false},
      {"960 x 540", "physical=8", {{960, 540}}, false, false},
      {"541 x 960", "physical=8", {{541, 960}}, true, true},
      {"off for good", "physical=8", {{540, 960}, {720, 1280}}, false, false},
      {"1920 x 1080 on 4 cores", "physical=4", {{1920, 1080}}, false, true},
      {"1920 x 1079 on 4 cores", "physical=4", {{1920, 1079}}, true, true},
      {"1920 x 1080 on 8 cores", "physical=8", {{1920, 1080}}, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The core count is put in place before the segmenter is built and holds until the row ends,
    // so it applies both to Init and to the frames.
    vek::test::ScopedDeviceAnswers answers(r.answers);
    Segmenter s;
    // The frames of a row go through the same segmenter. In the row of two frames the second is
    // large enough for both features, yet they stay off: the switch is not taken back when the
    // size grows.
    for (const auto& size : r.frames) {
      Bytes rgb = vek::test::HumanSegSceneRgb(size.first, size.second, 0);
      ASSERT_EQ(s.Mask(rgb, size.first, size.second, VEKIMGFMT_RGB, 0, nullptr), 0);
    }
    EXPECT_EQ(VEKHumanSegmentPeer::RelightingEnabled(s.seg), r.relighting);
    EXPECT_EQ(VEKHumanSegmentPeer::GammaEnabled(s.seg), r.gamma);
    // The blender keeps its own answer about relighting. Both are checked, since a segmenter that
    // changed just its own flag would leave the blender relighting.
    auto* blender = static_cast<VEKHumanSegmentBlender*>(s.seg.GetBlender());
    EXPECT_EQ(blender->RelightingIsAvailable(), r.relighting);
  }
}

TEST(SegmenterProcess, RotationsAndTheSmoothingRestart) {
  Segmenter s;
  Bytes frame = vek::test::HumanSegSceneFrame(128, 72, 0, 0, VEKIMGFMT_NV12);
  LogCapture log;
  // Rotations are brought into 0 to 359 before they are compared: 450 - 360 = 90, -270 + 360 = 90,
  // -90 + 360 = 270. So 360 after 0 is no change, and 450 after 0 is one.
  struct Step {
    int rotation;
    int history;      // the kept rotation afterwards
    const char* log;  // the rotation line, or null
    // A restart leaves 1 after its own frame. The next frame makes 2, where the count stays.
    int count;        // smoothing frame count afterwards
    // Smoothing needs two stored frames, so the third frame in an unchanged rotation is the first
    // to be smoothed. The steps at 90 end after two frames and never get there.
    bool smoothed;
  } steps[] = {
      {0, 0, "_history_rotation:-1 rotation:0!", 1, false},
      {360, 0, nullptr, 2, false},
      {-360, 0, nullptr, 2, true},
      {450, 90, "_history_rotation:0 rotation:90!", 1, false},
      {-270, 90, nullptr, 2, false},
      {-90, 270, "_history_rotation:90 rotation:270!", 1, false},
      {270, 270, nullptr, 2, false},
      {630, 270, nullptr, 2, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rotation);
    // Without this the rotation line of an earlier step would still be counted, and the steps that
    // expect no line would fail.
    log.Clear();
    // A quarter turn needs the frame of the turned size.
    const bool quarter = step.history % 180 != 0;
    // The scene is drawn turned by the normalised rotation, so the figure is upright once the
    // segmenter has turned the frame. That is why a person is expected in each step.
    Bytes f = vek::test::HumanSegSceneFrame(quarter ? 72 : 128, quarter ? 128 : 72, 0, step.history, VEKIMGFMT_NV12);
    int has = 0;
    ASSERT_EQ(s.Mask(f, quarter ? 72 : 128, quarter ? 128 : 72, VEKIMGFMT_NV12, step.rotation, nullptr, &has), 0);
    EXPECT_EQ(has, 1);
    // The normalised value is what is kept. If the raw 450 were stored, the following -270 would
    // look like a new rotation and restart the smoothing.
    EXPECT_EQ(VEKHumanSegmentPeer::HistoryRotation(s.seg), step.history);
    if (step.log != nullptr) {
      EXPECT_TRUE(log.Has(kTag, 1, step.log)) << log.Dump();
    } else {
      EXPECT_EQ(log.Count("_history_rotation"), 0);
    }
    EXPECT_EQ(VEKHumanSegmentPeer::SmoothCount(s.seg), step.count);
    EXPECT_EQ(VEKHumanSegmentPeer::Smoothed(s.seg), step.smoothed);
  }
}

TEST(SegmenterProcess, AnotherGeometryOrFormatRestartsTheSmoothing) {
  Segmenter s;
  Bytes out(FrameBytes(640, 360));
  // The output is resized for each call because the steps change the frame size. Rotation stays 0
  // throughout, so a restart seen here comes from the geometry or the format.
  auto run = [&](int w, int h, _VEKImgFmt fmt) {
    Bytes f = vek::test::HumanSegSceneFrame(w, h, 0, 0, fmt);
    out.resize(FrameBytes(w, h));
    return s.Blur(f, w, h, fmt, 0, out.data());
  };
  // Two frames fill the history and the third is smoothed. The steps below need this state, since
  // a restart would not show on a segmenter that had not begun to smooth.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run(320, 180, VEKIMGFMT_NV12), 0);
  EXPECT_TRUE(VEKHumanSegmentPeer::Smoothed(s.seg));
  // 640 x 360 and 360 x 640 both have 230,400 pixels and the same NV12 byte count, so width and
  // height have to be compared one by one. NV12 and NV21 share even the geometry, which leaves the
  // format as the sole difference.
  struct Step {
    int w, h;
    _VEKImgFmt fmt;
    int count;
  } steps[] = {
      {640, 360, VEKIMGFMT_NV12, 1},  // another size
      {640, 360, VEKIMGFMT_NV12, 2},
      {360, 640, VEKIMGFMT_NV12, 1},  // the same pixels, turned geometry
      {360, 640, VEKIMGFMT_NV12, 2},
      {360, 640, VEKIMGFMT_NV21, 1},  // another format
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.w << "x" << step.h << " fmt " << step.fmt);
    ASSERT_EQ(run(step.w, step.h, step.fmt), 0);
    EXPECT_EQ(VEKHumanSegmentPeer::SmoothCount(s.seg), step.count);
    // No size and format pair is run more than twice, so the third frame that would be smoothed is
    // not reached in any step.
    EXPECT_FALSE(VEKHumanSegmentPeer::Smoothed(s.seg));
  }
}

TEST(SegmenterProcess, NoPersonLeavesTheMaskPointerAndBlursTheWholeFrame) {
  Segmenter s;
  Bytes frame = vek::test::HumanSegSceneFrame(320, 180, 0, 0, VEKIMGFMT_NV12);
  // In NV12 the colour bytes follow the 320 x 180 = 57,600 luma bytes, and 128 is neutral. The
  // luma keeps the figure's shape, so the missing colour alone makes the network see nobody.
  for (size_t i = 320 * 180; i < frame.size(); ++i) frame[i] = 128;  // no colour: no person
  const unsigned char sentinel = 0;
  // The pointer starts at a known address rather than null, which tells an untouched pointer from
  // one that was set to null. A caller must therefore go by has_person and not by the pointer.
  const unsigned char* mask = &sentinel;
  int has = -1;
  // The 7s in the colour picture show that it is written even without a person: it has to come
  // back all zero, unlike the mask pointer, which is left as it was.
  Bytes colormap(320 * 180 * 3, 7), out(FrameBytes(320, 180)), expected(out.size());
  ASSERT_EQ(s.Mask(frame, 320, 180, VEKIMGFMT_NV12, 0, &mask, &has, colormap.data()), 0);
  EXPECT_EQ(mask, &sentinel);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(colormap, Bytes(colormap.size(), 0));
  ASSERT_EQ(s.Blur(frame, 320, 180, VEKIMGFMT_NV12, 0, out.data()), 0);
  // The same as a blender of the network's size blurring the frame without a mask.
  vek::test::ScopedContext ctx;
  VEKHumanSegmentBlender blender(ctx.get(), 64, 36, false);
  Bytes copy = frame;
  // A null mask goes with a 0 in the argument after it, and a real mask with a 1, as in the tests
  // further down.
  ASSERT_EQ(blender.Process(copy.data(), 320, 180, VEKIMGFMT_NV12, 0, nullptr, expected.data(), nullptr, 0, 0, nullptr,
                            0, nullptr),
            0);
  EXPECT_EQ(out, expected);
}

TEST(SegmenterProcess, EightBitMaskFromAlpha) {
  // The factor is 256, not 255: 0.5 gives exactly 128 and 0.25 gives 64. The last two values stand
  // on either side of 1/256 = 0.00390625: 0.0039 x 256 = 0.998 is cut to 0 and 0.00391 x 256 =
  // 1.001 to 1. Full alpha gives 256 and is clamped to 255.
  const Floats alpha = {1.f, 0.5f, 0.f, 0.999f, 0.25f, 1.5f, -0.2f, 0.0039f, 0.00391f};
  const Bytes expected = {255, 128, 0, 255, 64, 255, 0, 0, 1};
  // The prefill of 77 is not among the expected values, so a byte that was skipped shows up.
  Bytes mask(alpha.size(), 77);
  VEKHumanSegmentPeer::MaskFromAlpha(alpha.data(), mask.data(), alpha.size());
  EXPECT_EQ(mask, expected);

  // A network that sees a person everywhere: the whole mask is 255.
  EngineSubstitute engine("");
  // Answers a person plane of ones on each run, whatever the picture holds, which is why a plain
  // grey frame will do below.
  engine.Blob("seg_mask", {1, 2, 36, 64}).Always(segtest::NetOutputs(Floats(64 * 36, 1.f)));
  Segmenter s;
  Bytes frame = segtest::GreyFrame(128, 72);
  const unsigned char* out_mask = nullptr;
  ASSERT_EQ(s.Mask(frame, 128, 72, VEKIMGFMT_NV12, 0, &out_mask), 0);
  ASSERT_NE(out_mask, nullptr);
  // The 64 x 36 plane has been enlarged to 128 x 72. Comparing the whole mask also covers the
  // borders, where an enlargement that read past the plane would darken the edge.
  EXPECT_EQ(Bytes(out_mask, out_mask + 128 * 72), Bytes(128 * 72, 255));
}

// The parameter picks the instruction path under test. The instantiation below the test body runs
// that body once for each path.
class MaskFromAlphaPaths : public vek::test::SimdPathTest {};

// Every path against the rule itself: alpha x 256 truncated, clamped to 0..255, NaN 0.
TEST_P(MaskFromAlphaPaths, FollowsTheRule) {
  // The lengths lie around a block of 32: one short of it, exact, and one over. 1001 = 31 x 32 + 9
  // adds many blocks with a remainder, and 1 has no full block at all.
  for (size_t n : {1u, 31u, 32u, 33u, 1001u}) {
    SCOPED_TRACE(n);
    Floats alpha(n);
    // The ramp runs from -0.05 up to 66 / 60 - 0.05 = 1.05, so both clamps are reached. Its period
    // of 67 shares no factor with 32, so the values fall on different positions from block to
    // block.
    for (size_t i = 0; i < n; ++i) alpha[i] = static_cast<float>(i % 67) / 60.f - 0.05f;
    alpha[0] = std::nanf("");
    // 255 / 256 is the smallest alpha that gives 255. It and the two values below sit at the end
    // of the array to reach the code for the remainder; the length guards keep them from
    // overwriting the NaN when n is 1.
    if (n > 2) alpha[n - 1] = 255.f / 256.f;
    // 1e30 x 256 is far outside the range of an int, so the clamp has to come before the
    // conversion to an integer.
    if (n > 3) alpha[n - 2] = 1e30f;
    if (n > 4) alpha[n - 3] = 0.5f;
    Bytes expected(n), got(n, 7);
    for (size_t i = 0; i < n; ++i) {
      // Computed in double, independent of the tested code. Floor and truncation differ for
      // negative values, but both are at or below 0 and end as 0 after the clamp.
      const double v = std::floor(static_cast<double>(alpha[i]) * 256);
      expected[i] = std::isnan(alpha[i]) ? 0 : static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
    }
    VEKHumanSegmentPeer::MaskFromAlpha(alpha.data(), got.data(), n);
    EXPECT_EQ(got, expected);
  }
}

VEK_INSTANTIATE_SIMD_PATHS(MaskFromAlphaPaths);

TEST(SegmenterProcess, CallersFrameIsNeverWritten) {
  Segmenter s(segtest::SmallModel(64, 36, true));
  Bytes out(FrameBytes(640, 360));
  // Five moving frames take the segmenter through filling its history and on into smoothing, so
  // the frame is compared before and after the smoothing sets in.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Bytes frame = vek::test::HumanSegSceneFrame(640, 360, i, 0, VEKIMGFMT_NV21);
    const Bytes before = frame;
    ASSERT_EQ(s.Blur(frame, 640, 360, VEKIMGFMT_NV21, 0, out.data()), 0);
    EXPECT_EQ(frame, before);
  }
  // Proves that the loop really reached the smoothed path; otherwise the comparisons above would
  // cover only the plain one.
  EXPECT_TRUE(VEKHumanSegmentPeer::Smoothed(s.seg));
}

// The small frame goes to the blender only when it is the blender's blur size; either way the
// composite is the blender's own for the frame and the mask.
TEST(SegmenterProcess, SmallFrameOnlyAtTheBlurSize) {
  // The rows mix frame shape, rotation and the hv option. They do not ask which small frame was
  // used; they require the same composite in each case.
  struct Row {
    const char* name;
    int w, h, rotation;
    bool hv;
  } rows[] = {
      {"landscape, main engine", 320, 180, 0, false},
      {"quarter turn without hv", 320, 180, 90, false},
      {"quarter turn with hv", 320, 180, 90, true},
      {"portrait at rotation 0 with hv", 180, 320, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    vek::test::HumanSegModelOptions o = segtest::SmallModel();
    o.hv = r.hv;
    Segmenter s(o);
    Bytes frame = vek::test::HumanSegSceneFrame(r.w, r.h, 0, r.rotation, VEKIMGFMT_NV12);
    // Taken before the call, so the reference blender starts from the original pixels even if Blur
    // were to change its input.
    const Bytes copy = frame;
    Bytes out(FrameBytes(r.w, r.h)), expected(out.size());
    const unsigned char* mask = nullptr;
    ASSERT_EQ(s.Blur(frame, r.w, r.h, VEKIMGFMT_NV12, r.rotation, out.data(), &mask), 0);
    ASSERT_NE(mask, nullptr);
    // The mask pointer refers to memory the test did not provide. The copy keeps the reference
    // independent of what the segmenter does with it.
    const Bytes mask_copy(mask, mask + r.w * r.h);
    // This blender must have the network size and the hv setting of the segmenter's own, or the
    // two would blur differently and the comparison would mean nothing.
    VEKHumanSegmentBlender blender(s.ctx.get(), 64, 36, r.hv);
    Bytes source = copy;
    ASSERT_EQ(blender.Process(source.data(), r.w, r.h, VEKIMGFMT_NV12, r.rotation, nullptr, expected.data(),
                              mask_copy.data(), 1, 0, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(out, expected);
  }
}

TEST(SegmenterProcess, ColourPictureOfFaceAndPerson) {
  for (int rotation : {0, 90}) {
    SCOPED_TRACE(rotation);
    Segmenter s(segtest::SmallModel(128, 72, true));
    // A quarter turn swaps the sides of the caller's frame, while the points below stay in the
    // upright 640 x 360 picture.
    const int w = rotation == 0 ? 640 : 360, h = rotation == 0 ? 360 : 640;
    Bytes frame = vek::test::HumanSegSceneFrame(w, h, 0, rotation, VEKIMGFMT_NV12);
    // The multiplication is done in size_t, and the prefill of 7 differs from every colour
    // expected below, so unwritten pixels are noticed.
    Bytes colormap(static_cast<size_t>(w) * h * 3, 7);
    int has = 0;
    ASSERT_EQ(s.Mask(frame, w, h, VEKIMGFMT_NV12, rotation, nullptr, &has, colormap.data()), 0);
    ASSERT_EQ(has, 1);
    // Points of the upright 640 x 360 scene: head centre, body centre, a background corner.
    vek::test::HumanSegScene scene;
    struct Point {
      double x, y;
      std::array<unsigned char, 3> colour;
    } points[] = {
        {scene.figure_x * 640, scene.head_y * 360, {0, 0, 255}},
        {scene.figure_x * 640, 0.75 * 360, {0, 85, 85}},
        {20, 340, {0, 0, 0}},
    };
    for (const Point& p : points) {
      // Upright (x, y) stands at (W - y, x) of the caller's frame after a quarter turn.
      const int cx = rotation == 0 ? static_cast<int>(p.x) : static_cast<int>(w - p.y);
      // At rotation 90 the frame is 360 wide, so the background corner (20, 340) moves to column
      // 360 - 340 = 20 and row 20, and a body point at height 270 moves to column 90.
      const int cy = rotation == 0 ? static_cast<int>(p.y) : static_cast<int>(p.x);
      const unsigned char* c = &colormap[(static_cast<size_t>(cy) * w + cx) * 3];
      EXPECT_EQ((std::array<unsigned char, 3>{c[0], c[1], c[2]}), p.colour) << cx << "," << cy;
    }
  }
}

TEST(SegmenterProcess, FailuresOfTheEngineAndTheBlender) {
  EngineSubstitute engine("");
  // Queues one failing run with code 21. The Always answer set later serves the runs after it.
  engine.Blob("seg_mask", {1, 2, 36, 64}).Run(21);
  Segmenter s;
  Bytes frame = vek::test::HumanSegSceneFrame(128, 72, 0, 0, VEKIMGFMT_NV12_VIDEORANGE);
  Bytes out(FrameBytes(128, 72));
  LogCapture log;
  // The engine's own code comes back unchanged instead of being mapped to a general failure.
  EXPECT_EQ(s.Blur(frame, 128, 72, VEKIMGFMT_NV12_VIDEORANGE, 0, out.data()), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "DoProcess fail"));
  // The next run answers a person everywhere; the blender refuses the video-range frame.
  engine.Always(segtest::NetOutputs(Floats(64 * 36, 1.f)));
  log.Clear();
  // Unlike RGB with an output, the video-range format passes the argument checks and is segmented
  // first. The refusal comes from the blender, so the code is 11 again but with the blur message
  // in the log.
  EXPECT_EQ(s.Blur(frame, 128, 72, VEKIMGFMT_NV12_VIDEORANGE, 0, out.data()), 11);
  EXPECT_TRUE(log.Has(kTag, 3, "BlurWithMask fail")) << log.Dump();
  // The mask alone is made for it.
  const unsigned char* mask = nullptr;
  EXPECT_EQ(s.Mask(frame, 128, 72, VEKIMGFMT_NV12_VIDEORANGE, 0, &mask), 0);
  EXPECT_NE(mask, nullptr);
}

// A three-input network is fed the previous frame, the previous mask and the frame, in that order.
TEST(SegmenterProcess, ThreeInputNetworkOrderAndHistory) {
  EngineSubstitute engine("");
  Floats person_a(64 * 36, 0.f), person_b(64 * 36, 0.f);
  // Fills 600 pixels in rows of 30 from column 10 and row 5, so 20 rows. With 2,304 pixels in the
  // plane this is well above the size a person needs, and the two figures differ in place and
  // value, so their planes cannot be confused.
  segtest::FillCount(person_a, 64, 10, 5, 30, 600, 0.9f);
  segtest::FillCount(person_b, 64, 20, 8, 30, 600, 0.8f);
  // One queued answer for each of the three Mask calls below; adding a call means adding an
  // answer.
  engine.Blob("seg_mask", {1, 2, 36, 64})
      .Run(0, segtest::NetOutputs(person_a))
      .Run(0, segtest::NetOutputs(person_b))
      .Run(0, segtest::NetOutputs(person_b));
  vek::test::HumanSegModelOptions o = segtest::SmallModel();
  // With this option the inputs have 3, 1 and 3 planes, which the zero arrays of the checks below
  // reflect.
  o.ch7 = true;
  Segmenter s(o);
  Bytes a = vek::test::HumanSegSceneFrame(128, 72, 0, 0, VEKIMGFMT_NV12);
  Bytes b = vek::test::HumanSegSceneFrame(128, 72, 3, 0, VEKIMGFMT_NV12);
  ASSERT_EQ(s.Mask(a, 128, 72, VEKIMGFMT_NV12, 0, nullptr), 0);
  ASSERT_EQ(s.Mask(b, 128, 72, VEKIMGFMT_NV12, 0, nullptr), 0);
  EXPECT_EQ(s.seg.ClearHistoryFrame(), 0);
  // Frame b is sent a second time on purpose: its own input must equal that of the second run,
  // which shows that clearing affects the two history inputs and not the current frame.
  ASSERT_EQ(s.Mask(b, 128, 72, VEKIMGFMT_NV12, 0, nullptr), 0);
  const auto calls = engine.Calls();
  ASSERT_EQ(calls.size(), 3u);
  const Floats zeros3(64 * 36 * 3, 0.f), zeros1(64 * 36, 0.f);
  // On the first run there is no history, so both history inputs are zeros rather than copies of
  // the current frame.
  EXPECT_EQ(calls[0].Floats(0), zeros3);
  EXPECT_EQ(calls[0].Floats(1), zeros1);
  EXPECT_NE(calls[0].Floats(2), zeros3);
  EXPECT_EQ(calls[1].Floats(0), calls[0].Floats(2));  // frame a
  // Exact equality means that the raw network plane is fed back, not the cleaned or smoothed mask
  // made from it.
  EXPECT_EQ(calls[1].Floats(1), person_a);            // a's person plane
  EXPECT_NE(calls[1].Floats(2), calls[0].Floats(2));  // frame b
  EXPECT_EQ(calls[2].Floats(0), zeros3);              // cleared
  EXPECT_EQ(calls[2].Floats(1), zeros1);
  EXPECT_EQ(calls[2].Floats(2), calls[1].Floats(2));
}

// The generated three-input network itself: each input shows in its person plane.
TEST(SegmenterProcess, ThreeInputNetworkReadsEachInput) {
  vek::test::HumanSegModelOptions o = segtest::SmallModel();
  o.ch7 = true;
  Segmenter s(o);
  // Uniform frames of a weak red, so that nothing saturates.
  auto uniform = [](unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> rgb(128 * 72 * 3);
    for (size_t i = 0; i < 128 * 72; ++i) {
      rgb[3 * i] = r;
      rgb[3 * i + 1] = g;
      rgb[3 * i + 2] = b;
    }
    return rgb;
  };
  const vek::test::PlaneWeights w = vek::test::DifferenceWeights(o.gain, 0, 1);
  // Repeats the network's arithmetic for one pixel: normalise by mean and scale, weight the three
  // channels, add the bias. The first pixel is enough because the frames are uniform.
  auto person = [&](const std::vector<unsigned char>& rgb) {  // before the clip, from the normalised input
    double z = w.bias;
    for (int c = 0; c < 3; ++c) z += w.w[c] * (rgb[c] / 255.0 - vek::test::kSegMean[c]) * vek::test::kSegScale[c];
    return z;
  };
  const auto first = uniform(150, 110, 100), second = uniform(140, 110, 100);
  Bytes rgb1 = first, rgb2 = second;
  ASSERT_EQ(s.Mask(rgb1, 128, 72, VEKIMGFMT_RGB, 0, nullptr), 0);
  // The person plane is the second of the output, so it starts at 64 x 36; offset 100 is column 36
  // of row 1. Any pixel would do in a uniform frame.
  const float p1 = VEKHumanSegmentPeer::Output(s.seg, 0)[64 * 36 + 100];
  // The previous frame counts as the normalised zero (the mean colour) on the first run.
  const double expect1 = person(first) + vek::test::kCh7PreviousWeight * w.bias;
  // The previous mask is zero on the first run and adds nothing. A zero previous picture still
  // adds the weighted bias, because the sum over its channels vanishes and the bias remains.
  EXPECT_NEAR(p1, expect1, 1e-4);
  ASSERT_EQ(s.Mask(rgb2, 128, 72, VEKIMGFMT_RGB, 0, nullptr), 0);
  const float p2 = VEKHumanSegmentPeer::Output(s.seg, 0)[64 * 36 + 100];
  // The mask term uses the measured p1, so an error within the first tolerance is not counted
  // against the second run as well.
  const double expect2 =
      person(second) + vek::test::kCh7MaskWeight * p1 + vek::test::kCh7PreviousWeight * person(first);
  EXPECT_NEAR(p2, expect2, 1e-4);
}

TEST(SegmenterProcess, BlurByLastFrame) {
  Segmenter s;
  Bytes frame = vek::test::HumanSegSceneFrame(320, 180, 0, 0, VEKIMGFMT_NV12);
  Bytes out(FrameBytes(320, 180)), expected(out.size());
  // The reference for both halves of the test, built with the segmenter's network size on the same
  // context.
  VEKHumanSegmentBlender blender(s.ctx.get(), 64, 36, false);
  // Before any frame: no mask, the whole frame blurred.
  ASSERT_EQ(s.seg.BlurByLastFrame(frame.data(), 320, 180, VEKIMGFMT_NV12, out.data(), nullptr), 0);
  ASSERT_EQ(blender.Process(frame.data(), 320, 180, VEKIMGFMT_NV12, 0, nullptr, expected.data(), nullptr, 0, 0,
                            nullptr, 0, nullptr),
            0);
  EXPECT_EQ(out, expected);
  // After a frame: its mask, without inference.
  const unsigned char* mask = nullptr;
  ASSERT_EQ(s.Mask(frame, 320, 180, VEKIMGFMT_NV12, 0, &mask), 0);
  // Copied because the later calls might change the memory behind the pointer.
  const Bytes kept(mask, mask + 320 * 180);
  // The figure stands elsewhere in this frame. Matching the reference with the old mask shows that
  // no new mask was computed for it.
  Bytes next = vek::test::HumanSegSceneFrame(320, 180, 4, 0, VEKIMGFMT_NV12);
  ASSERT_EQ(s.seg.BlurByLastFrame(next.data(), 320, 180, VEKIMGFMT_NV12, out.data(), nullptr), 0);
  ASSERT_EQ(blender.Process(next.data(), 320, 180, VEKIMGFMT_NV12, 0, nullptr, expected.data(), kept.data(), 1, 0,
                            nullptr, 0, nullptr),
            0);
  EXPECT_EQ(out, expected);
  LogCapture log;
  // The kept mask is 320 x 180, so a frame of another size has no mask that fits and is refused
  // with 2.
  EXPECT_EQ(s.seg.BlurByLastFrame(next.data(), 160, 90, VEKIMGFMT_NV12, out.data(), nullptr), 2);
  EXPECT_EQ(s.seg.BlurByLastFrame(next.data(), 320, 180, VEKIMGFMT_RGB, out.data(), nullptr), 11);
  EXPECT_TRUE(log.Has(kTag, 3, "BackgroundBlur imgfmt only support VEKIMGFMT_NV12 and VEKIMGFMT_NV21"));
  // Never initialised: both entry points must answer 5 and not reach for an engine or blender that
  // does not exist.
  VEKHumanSegment fresh;
  EXPECT_EQ(fresh.BlurByLastFrame(next.data(), 320, 180, VEKIMGFMT_NV12, out.data(), nullptr), 5);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
  Bytes f2 = frame;
  EXPECT_EQ(fresh.Process(f2.data(), 320, 180, VEKIMGFMT_NV12, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                          nullptr),
            5);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init !"));
}

TEST(SegmenterProcess, ClearHistoryFrameOfAPlainNetworkChangesNothing) {
  // Two identical segmenters get the same frames, and b is cleared before each of them. Four
  // frames are needed, because the smoothing first shows in the third: if clearing also restarted
  // it, b would fall behind a there.
  Segmenter a, b;
  EXPECT_EQ(VEKHumanSegment().ClearHistoryFrame(), 0);  // in any state
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Bytes fa = vek::test::HumanSegSceneFrame(320, 180, i, 0, VEKIMGFMT_NV12), fb = fa;
    const unsigned char *ma = nullptr, *mb = nullptr;
    ASSERT_EQ(a.Mask(fa, 320, 180, VEKIMGFMT_NV12, 0, &ma), 0);
    EXPECT_EQ(b.seg.ClearHistoryFrame(), 0);
    ASSERT_EQ(b.Mask(fb, 320, 180, VEKIMGFMT_NV12, 0, &mb), 0);
    EXPECT_EQ(0, std::memcmp(ma, mb, 320 * 180));
  }
}

TEST(SegmenterProcess, ForwardersWithoutABlender) {
  Segmenter s;
  const Bytes rgb(32 * 18 * 3, 90);
  // With the blender: its answers.
  EXPECT_EQ(s.seg.SetBackground(rgb.data(), 32, 18), 0);
  EXPECT_EQ(s.seg.SetCurFrameRate(30), 0);
  int w = 0, h = 0;
  _VEKImgFmt fmt = VEKIMGFMT_GRAY;
  EXPECT_EQ(s.seg.GetCurBackground(&w, &h, &fmt, nullptr), s.seg.GetBlender()->GetCurBackground(&w, &h, &fmt, nullptr));
  // Removes the blender from a segmenter that is otherwise ready, so the calls below show the
  // segmenter's own answer, 18, in place of the blender's.
  VEKHumanSegmentPeer::DropBlender(s.seg);
  EXPECT_EQ(s.seg.GetBlender(), nullptr);
  LogCapture log;
  EXPECT_EQ(s.seg.SetBackground(std::string("x.jpg")), 18);
  EXPECT_EQ(s.seg.SetBackground(rgb.data(), 32, 18), 18);
  EXPECT_EQ(s.seg.SetCurFrameRate(30), 18);
  EXPECT_EQ(s.seg.SetDefaultBackground("", 0), 18);
  EXPECT_EQ(s.seg.GetCurBackground(&w, &h, &fmt, nullptr), 18);
  EXPECT_EQ(s.seg.UpdateLutParams("dir", 0, 64, 36), 18);
  // The methods report the missing blender by their return code alone. The flat functions further
  // down do log it.
  EXPECT_TRUE(log.Empty()) << log.Dump();
  Bytes frame = vek::test::HumanSegSceneFrame(128, 72, 0, 0, VEKIMGFMT_NV12);
  Bytes out(FrameBytes(128, 72));
  EXPECT_EQ(s.Blur(frame, 128, 72, VEKIMGFMT_NV12, 0, out.data()), 18);
  EXPECT_EQ(s.seg.BlurByLastFrame(frame.data(), 128, 72, VEKIMGFMT_NV12, out.data(), nullptr), 18);
  const unsigned char* mask = nullptr;
  // Segmentation does not depend on the blender: the mask is still made when no output picture is
  // asked for.
  EXPECT_EQ(s.Mask(frame, 128, 72, VEKIMGFMT_NV12, 0, &mask), 0);
  EXPECT_NE(mask, nullptr);

  // The flat functions on it.
  VEKHANDLE handle = &s.seg;
  // A recognisable value that shows whether a failing call writes to the caller's variable. Here
  // it does not, in contrast to the create functions, which set their handle to null.
  VEKHANDLE blender = reinterpret_cast<VEKHANDLE>(0x1234);
  log.Clear();
  EXPECT_EQ(VEKHumanSegmentGetBlender(handle, &blender), 18);
  EXPECT_EQ(blender, reinterpret_cast<VEKHANDLE>(0x1234));
  EXPECT_EQ(VEKHumanSegmentSetBackground(handle, rgb.data(), 32, 18), 18);
  // The log was cleared just before, so this is one line for each of the two flat calls.
  EXPECT_EQ(log.Count("blender is null"), 2);
}

TEST(SegmenterFlatApi, CreationProcessingAndDestruction) {
  vek::test::ScopedContext ctx;
  ModelDir dir(segtest::SmallModel(64, 36, true));
  VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1);
  // A failing Init leaves the handle null.
  EXPECT_EQ(VEKHumanSegmentCreate(ctx.get(), (dir.path() + "/missing").c_str(), 0, &handle), 8);
  EXPECT_EQ(handle, nullptr);
  // Set again because the failure above left null, and a handle that is already null could not
  // show that the second call resets it.
  handle = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKHumanSegmentCreateLocal(ctx.get(), nullptr, 0, &handle), 2);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(VEKHumanSegmentCreate(ctx.get(), dir.path().c_str(), 0, nullptr), 2);
  // Null handles answer 2.
  Bytes frame = vek::test::HumanSegSceneFrame(320, 180, 0, 0, VEKIMGFMT_NV12);
  Bytes out(FrameBytes(320, 180));
  EXPECT_EQ(VEKHumanSegmentProcess(nullptr, frame.data(), 320, 180, VEKIMGFMT_NV12, 0, nullptr, nullptr), 2);
  EXPECT_EQ(VEKHumanSegmentDestroy(nullptr), 2);

  // Both networks go through the same calls. They differ in who counts as a person, not in which
  // functions work.
  for (bool mobile : {false, true}) {
    SCOPED_TRACE(mobile);
    VEKHANDLE seg = nullptr;
    ASSERT_EQ((mobile ? VEKHumanSegmentMobileNetCreate : VEKHumanSegmentCreate)(ctx.get(), dir.path().c_str(), 0, &seg),
              0);
    ASSERT_NE(seg, nullptr);
    const unsigned char* mask = nullptr;
    int has = -1;
    EXPECT_EQ(VEKHumanSegmentProcess(seg, frame.data(), 320, 180, VEKIMGFMT_NV12, 0, &mask, &has), 0);
    // The figure covers about a tenth of the picture: a person, but below the mobile network's floor.
    EXPECT_EQ(has, mobile ? 0 : 1);
    // The floors are 0.03125 of the network's pixels for the full network and 0.12 for the mobile
    // one, so a tenth passes the first and fails the second. Without a person the mask pointer
    // keeps its null.
    EXPECT_EQ(mask != nullptr, !mobile);
    EXPECT_EQ(VEKHumanSegmentBlur(seg, frame.data(), 320, 180, VEKIMGFMT_NV12, 0, out.data(), nullptr), 0);
    EXPECT_EQ(VEKHumanSegmentBlurWithLut(seg, frame.data(), 320, 180, VEKIMGFMT_NV12, 0, out.data(), "", 50, true,
                                         nullptr),
              0);
    EXPECT_EQ(VEKHumanSegmentBlurByLastFrame(seg, frame.data(), 320, 180, VEKIMGFMT_NV12, out.data(), nullptr), 0);
    EXPECT_EQ(VEKHumanSegmentClearHistoryFrame(seg), 0);
    VEKHANDLE blender = nullptr;
    EXPECT_EQ(VEKHumanSegmentGetBlender(seg, &blender), 0);
    // The handle is a pointer to the interface, so the cast reaches the same object, and the flat
    // getter must return the very blender the method does.
    EXPECT_EQ(blender, static_cast<vek::VEKHumanSegmentInterface*>(seg)->GetBlender());
    const Bytes rgb(64 * 36 * 3, 60);
    EXPECT_EQ(VEKHumanSegmentSetBackground(seg, rgb.data(), 64, 36), 0);
    EXPECT_EQ(VEKHumanSegmentBlur(seg, frame.data(), 320, 180, VEKIMGFMT_NV12, 0, out.data(), nullptr), 0);
    EXPECT_EQ(VEKHumanSegmentBlurUpdateLut(seg, nullptr, 0, 320, 180), 5);  // light fusion needs a path
    // Destroyed inside the loop, while the context is still alive.
    EXPECT_EQ(VEKHumanSegmentDestroy(seg), 0);
  }
}

// After warm-up a frame with blur takes no more heap blocks than the network run alone.
TEST(SegmenterProcess, SteadyStateAllocatesNoMoreThanTheNetwork) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation counts need the sanitizer build";
  // The default size is used instead of the small model, and the engine record and the buffers
  // below have to match it.
  vek::test::HumanSegModelOptions o;  // 256 x 144 with a face output
  Segmenter s(o);
  const int w = 1280, h = 720;
  // The frames are made before counting starts, so their memory is not charged to the segmenter.
  std::vector<Bytes> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(vek::test::HumanSegSceneFrame(w, h, i, 0, VEKIMGFMT_NV12));
  Bytes out(FrameBytes(w, h));
  // Three frames create what is allocated on first use and bring the smoothing into operation, so
  // the measured fourth frame takes the full path.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Blur(frames[i], w, h, VEKIMGFMT_NV12, 0, out.data()), 0);

  vek::test::AllocationCounter segment;
  segment.Start();
  // The code is stored and checked after Stop, which keeps the assertion outside the measured
  // span.
  const VEKErrorCode_ ret = s.Blur(frames[3], w, h, VEKIMGFMT_NV12, 0, out.data());
  segment.Stop();
  ASSERT_EQ(ret, 0);

  // The same network run directly.
  vek::test::EngineRecord record(s.dir.dir.File("humanseg.json"), s.dir.dir.File("humanseg.bin"));
  // The shape lists the height before the width: 144 rows of 256 for each of the 3 colour planes.
  record.Input("Input_0_0", {1, 3, 144, 256}).Output("seg_mask").Output("seg_face");
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(s.ctx.get(), record.get(), &engine), 0);
  Floats input(3 * 256 * 144, 0.1f), out0(2 * 256 * 144), out1(2 * 256 * 144);
  float* inputs[] = {input.data()};
  float* outputs[] = {out0.data(), out1.data()};
  // The same number of warm-up runs as above, so that one steady state is compared with another.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(VEKModelEngineDoProcess(engine, inputs, outputs), 0);
  vek::test::AllocationCounter network;
  network.Start();
  ASSERT_EQ(VEKModelEngineDoProcess(engine, inputs, outputs), 0);
  network.Stop();
  VEKModelEngineDestroy(engine);
  // The engine may allocate in each run, so the limit is its own count and not zero. The
  // segmentation, smoothing and blur around it must add nothing.
  EXPECT_LE(segment.count(), network.count()) << "network alone: " << network.count();
}

}  // namespace
