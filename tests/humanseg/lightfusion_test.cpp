// Light fusion: the strength range over face and background luminance, the even face crop and the
// model it picks, faces the host places partly or wholly outside the frame, the engine applying the
// strength, reloading and switching off, and the ten-second log windows.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "blender_fixtures.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/strengthnet.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhumansegment_blender.h"
#include "vekcore/vekcore_file.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

using blendtest::Bytes;
using blendtest::FrameBytes;
using vek::VEKHumanSegmentBlender;
using vek::VEKHumanSegmentLightFusion;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::StrengthModelSpec;
// Log tag under which light fusion writes its failures and its on and off messages.
constexpr char kTag[] = "VEKHumanSegment";

// An NV12 frame of luma `around` with the face rectangle (clipped to the frame) at luma `face`.
Bytes FaceFrame(int w, int h, _VEKRect face, unsigned char face_luma, unsigned char around = 60) {
  // The buffer starts at 128 throughout, which leaves the chroma neutral. The loops then overwrite
  // the luma plane alone.
  Bytes f(FrameBytes(w, h), 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The right and bottom edges are exclusive. Testing each pixel of the frame, not walking the
      // rectangle, lets a face lie partly or wholly outside without a write out of bounds.
      const bool in = y >= face.top && y < face.top + face.height && x >= face.left && x < face.left + face.width;
      f[static_cast<size_t>(y) * w + x] = in ? face_luma : around;
    }
  }
  return f;
}

class LightFusion : public testing::Test {
 protected:
  void SetUp() override {
    // Models that always predict beyond the range: the strength lands on its upper (or lower) end.
    StrengthModelSpec up, down;
    // With weight 0 the input doesn't count: the model predicts 10 or -10 for any face, and
    // clamping to the range turns that into its upper or lower end. The strength thus shows which
    // range was chosen.
    up.weight = 0.f, up.bias = 10.f;
    down.weight = 0.f, down.bias = -10.f;
    ASSERT_TRUE(vek::test::WriteStrengthModel(up_.path(), up));
    ASSERT_TRUE(vek::test::WriteStrengthModel(down_.path(), down));
  }
  vek::test::ScopedContext ctx_;
  vek::test::TempDir up_, down_;
};

// Checks the range table twice: directly through StrengthRange, and through a frame whose measured
// face has to lead to the same range.
TEST_F(LightFusion, TheStrengthStaysInTheRangeOfFaceAndBackground) {
  // The rows stand on both sides of the limits: face 156 and 155, 136 and 135, 99 and 98, 89 and
  // 88, 71 and 70. Darker faces also depend on the background: face 98 changes its range between
  // 108 and 109 and between 128 and 129, face 80 between 110 and 111 and between 150 and 151, face
  // 70 between 140 and 141.
  struct Case {
    int face, background;
    float min, max;
  } cases[] = {
      {160, 0, -0.3f, -0.2f},    {156, 255, -0.3f, -0.2f},  {155, 0, -0.2f, -0.15f},  {136, 40, -0.2f, -0.15f},
      {135, 40, -0.2f, 0.0f},    {99, 200, -0.2f, 0.0f},    {98, 108, -0.2f, -0.1f},  {98, 109, -0.1f, 0.1f},
      {98, 128, -0.1f, 0.1f},    {98, 129, 0.0f, 0.1f},     {89, 0, -0.2f, -0.1f},    {88, 100, -0.1f, 0.4f},
      {80, 100, -0.1f, 0.4f},    {80, 110, -0.1f, 0.4f},    {80, 111, 0.0f, 0.5f},    {80, 150, 0.0f, 0.5f},
      {80, 151, 0.1f, 0.6f},     {80, 180, 0.1f, 0.6f},     {71, 0, -0.1f, 0.4f},     {70, 140, 0.2f, 0.7f},
      {70, 141, 0.3f, 0.8f},     {20, 0, 0.2f, 0.7f},
  };
  const int w = 160, h = 120;
  // The order is top, left, width, height: this face covers columns 40 to 89 and rows 30 to 89,
  // well inside the frame.
  const _VEKRect face = {30, 40, 50, 60};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "face " << c.face << " background " << c.background);
    // 9 lies outside all the ranges, so an output that is not written fails the comparison.
    float lo = 9, hi = 9;
    VEKHumanSegmentLightFusion::StrengthRange(static_cast<float>(c.face), static_cast<float>(c.background), &lo, &hi);
    EXPECT_FLOAT_EQ(lo, c.min);
    EXPECT_FLOAT_EQ(hi, c.max);
    // Through the model: the measured face luminance picks the same range.
    const Bytes frame = FaceFrame(w, h, face, static_cast<unsigned char>(c.face));
    for (const auto* dir : {&up_, &down_}) {
      // A new object per model and row: a later strength is blended with the last one and would no
      // longer land on the end of the range.
      VEKHumanSegmentLightFusion fusion(ctx_.get());
      ASSERT_EQ(fusion.Init(dir->path().c_str(), 0), VEK_OK);
      // Has to come before UpdateAlpha, which chooses the range from this value and the face
      // luminance it measures.
      fusion.SetBackgroundLuminance(static_cast<float>(c.background));
      float measured = -1;
      ASSERT_TRUE(fusion.CalcFaceLuminance(frame.data(), w, h, &face, &measured));
      // The face has one luma throughout, so its measured luminance is that luma exactly, even for
      // values right at a limit.
      EXPECT_FLOAT_EQ(measured, static_cast<float>(c.face));
      fusion.UpdateAlpha(frame.data(), w, h, &face);
      EXPECT_FLOAT_EQ(fusion.Strength(), dir == &up_ ? c.max : c.min);
    }
  }
}

TEST_F(LightFusion, TheLaterStrengthBlendsWithTheLastOne) {
  // Weight 0.9 on the last strength: 0.4 first; then the brighter face's range [-0.2, 0.0] clamps
  // the prediction to 0.0, blended as 0.1 * 0.0 + 0.9 * 0.4.
  const int w = 160, h = 120;
  const _VEKRect face = {30, 40, 50, 60};
  VEKHumanSegmentLightFusion fusion(ctx_.get());
  ASSERT_EQ(fusion.Init(up_.path().c_str(), 0), VEK_OK);
  fusion.SetBackgroundLuminance(100);
  const Bytes dark = FaceFrame(w, h, face, 80), bright = FaceFrame(w, h, face, 120);
  fusion.UpdateAlpha(dark.data(), w, h, &face);
  // The first strength is taken unblended: blending it with the initial 0 would give 0.04.
  EXPECT_FLOAT_EQ(fusion.Strength(), 0.4f);
  fusion.UpdateAlpha(bright.data(), w, h, &face);
  // Comes to 0.36. Face 120 over background 100 falls into the range -0.2 to 0.0, whose upper end
  // the model reaches.
  EXPECT_FLOAT_EQ(fusion.Strength(), 0.1f * 0.0f + 0.9f * 0.4f);
}

TEST_F(LightFusion, TheEvenCropPicksTheModelByItsShape) {
  const int w = 320, h = 240;
  Bytes frame(FrameBytes(w, h), 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[y * w + x] = static_cast<unsigned char>(20 + x / 2);  // rises to the right
  // Odd sides are rounded down to even ones: 101 x 61 becomes 100 x 60. The portrait model takes
  // faces higher than wide, and a square one goes to the other model.
  struct Case {
    _VEKRect face;
    int crop_w, crop_h;
    bool portrait;
  } cases[] = {{{40, 30, 101, 61}, 100, 60, false}, {{40, 30, 60, 101}, 60, 100, true}, {{40, 30, 80, 80}, 80, 80, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.face.width << " x " << c.face.height);
    // Has to exist before Init, which creates both models at once. That explains the two requests
    // before a face has been seen.
    EngineSubstitute models("lowlight");
    models.Always({{10.f}});
    VEKHumanSegmentLightFusion fusion(ctx_.get());
    ASSERT_EQ(fusion.Init(up_.path().c_str(), 0), VEK_OK);
    ASSERT_EQ(models.Requests().size(), 2u);
    fusion.UpdateAlpha(frame.data(), w, h, &c.face);
    EXPECT_EQ(fusion.CropWidth(), c.crop_w);
    EXPECT_EQ(fusion.CropHeight(), c.crop_h);
    // One run per face: the model that was not picked stays idle.
    ASSERT_EQ(models.Calls().size(), 1u);
    // The thumbnail rises along its rows: a row of the portrait model is 54 wide, of the other 96.
    const std::vector<float> input = models.Calls()[0].Floats(0);
    // Both models take 96 * 54 values, so the size can't tell them apart. The row length can.
    ASSERT_EQ(input.size(), 96u * 54u);
    const size_t row = c.portrait ? 54 : 96;
    // Brightness rises along a row and falls back at the start of the next. For the portrait
    // model, value 53 is the bright right edge and value 54 the dark left one; in a row of 96,
    // value 54 would still be rising.
    EXPECT_LT(input[row], input[row - 1]) << "a new row starts at " << row;
    EXPECT_GT(input[row - 1], input[0]);
  }
}

// Over the right or bottom edge the crop loses the outside part: left 130 and width 50 in a frame
// of 160 leave 30 columns, top 80 and height 60 in 120 leave 40 rows. Over the left or top edge
// the crop keeps the full size of the face. The strength is 0.4 in all four cases, the upper end
// for face 80 over background 100.
TEST_F(LightFusion, FacesPartlyOutsideTheFrameAreMeasuredOnTheirInsidePart) {
  const int w = 160, h = 120;
  struct Case {
    const char* name;
    _VEKRect face;
    int crop_w, crop_h;
  } cases[] = {
      {"out on the left", {10, -20, 60, 50}, 60, 50},
      {"out at the top", {-10, 40, 50, 60}, 50, 60},
      {"out at the right and bottom", {80, 130, 50, 60}, 30, 40},
      {"out at the bottom", {100, 10, 40, 40}, 40, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKHumanSegmentLightFusion fusion(ctx_.get());
    ASSERT_EQ(fusion.Init(up_.path().c_str(), 0), VEK_OK);
    fusion.SetBackgroundLuminance(100);
    const Bytes frame = FaceFrame(w, h, c.face, 80);
    fusion.UpdateAlpha(frame.data(), w, h, &c.face);
    EXPECT_EQ(fusion.CropWidth(), c.crop_w);
    EXPECT_EQ(fusion.CropHeight(), c.crop_h);
    EXPECT_FLOAT_EQ(fusion.Strength(), 0.4f);
  }
  // Nothing of the face inside: it cannot be measured and the strength stays.
  VEKHumanSegmentLightFusion fusion(ctx_.get());
  ASSERT_EQ(fusion.Init(up_.path().c_str(), 0), VEK_OK);
  // An empty rectangle contains no pixel, so the frame is even at luma 60.
  const Bytes frame = FaceFrame(w, h, {0, 0, 0, 0}, 80);
  // One face starts below the last row (130 of 120), one ends left of the frame (-50 + 40 = -10),
  // and one starts at column 160, the first one outside. They share one fusion object, whose
  // strength has to stay at its initial 0.
  for (_VEKRect face : {_VEKRect{130, 10, 40, 40}, _VEKRect{10, -50, 40, 40}, _VEKRect{10, 160, 40, 40}}) {
    LogCapture log;
    fusion.UpdateAlpha(frame.data(), w, h, &face);
    EXPECT_TRUE(log.Has(kTag, 3, "[lf] calculate face luminance fail")) << log.Dump();
    EXPECT_FLOAT_EQ(fusion.Strength(), 0.f);
  }
}

TEST_F(LightFusion, AFaceLargerThanTheFrameLeavesTheStrengthButTheEngineStillRuns) {
  const int w = 160, h = 120;
  const _VEKRect face = {30, 40, 50, 60};
  VEKHumanSegmentBlender blender(ctx_.get(), 32, 18, false);
  // This call switches light fusion on by loading the models.
  ASSERT_EQ(blender.UpdateLutParams(up_.path().c_str(), 0, w, h), VEK_OK);
  blender.LightFusion()->SetBackgroundLuminance(100);
  Bytes frame = FaceFrame(w, h, face, 80);
  // DoLightFusion changes the frame in place, so the expected result is computed from a copy.
  const Bytes original = frame;
  ASSERT_EQ(blender.DoLightFusion(frame.data(), nullptr, nullptr, w, h, &face), VEK_OK);
  ASSERT_FLOAT_EQ(blender.LightFusion()->Strength(), 0.4f);
  EXPECT_EQ(frame, vek::test::LowlightEnhanced(original, w, h, 0.4f));

  // The rectangles are one column too wide, two rows too high, and without width. None of them is
  // measured, yet the call answers VEK_OK and the frame is enhanced with the last strength.
  for (_VEKRect wide : {_VEKRect{0, 0, w + 1, 60}, _VEKRect{0, 0, 50, h + 2}, _VEKRect{0, 0, 0, 60}}) {
    // Measured at 140 over background 100, the range would be -0.2 to -0.15 and the blend 0.1 *
    // -0.15 + 0.9 * 0.4 = 0.345, so an unwanted update would show.
    Bytes again = FaceFrame(w, h, face, 140);  // a brighter face would lower the strength
    const Bytes before = again;
    ASSERT_EQ(blender.DoLightFusion(again.data(), nullptr, nullptr, w, h, &wide), VEK_OK);
    EXPECT_FLOAT_EQ(blender.LightFusion()->Strength(), 0.4f);
    EXPECT_EQ(again, vek::test::LowlightEnhanced(before, w, h, 0.4f));
  }
  Bytes no_face = FaceFrame(w, h, face, 140);
  const Bytes before = no_face;
  // A null face means no measurement: the last strength is applied again.
  ASSERT_EQ(blender.DoLightFusion(no_face.data(), nullptr, nullptr, w, h, nullptr), VEK_OK);
  EXPECT_EQ(no_face, vek::test::LowlightEnhanced(before, w, h, 0.4f));
  // Another frame size gets an engine of its own.
  Bytes larger = FaceFrame(2 * w, 2 * h, face, 80);
  const Bytes larger_before = larger;
  // The strength belongs to the fusion object and not to the engine, so 0.4 carries over to the
  // new frame size.
  ASSERT_EQ(blender.DoLightFusion(larger.data(), nullptr, nullptr, 2 * w, 2 * h, nullptr), VEK_OK);
  EXPECT_EQ(larger, vek::test::LowlightEnhanced(larger_before, 2 * w, 2 * h, 0.4f));
}

// Path and running mode together decide whether the models are loaded again; the frame size does
// not. The counts of requests and of live engines show reloading and releasing separately.
TEST_F(LightFusion, TheSamePathAndModeReloadNothing) {
  EngineSubstitute models("lowlight");
  VEKHumanSegmentBlender blender(ctx_.get(), 32, 18, false);
  LogCapture log;
  const std::string path = up_.path();
  ASSERT_EQ(blender.UpdateLutParams(path.c_str(), 0, 640, 360), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1,
                      "[lf] light fusion becomes:[true], path:[" + path +
                          "], running_mode:[0], width:[640], height:[360]"))
      << log.Dump();
  ASSERT_EQ(models.Requests().size(), 2u);
  EXPECT_EQ(models.Requests()[0].input_dims[0], (std::array<int, 4>{1, 1, 96, 54})) << "portrait first";
  EXPECT_EQ(models.Requests()[1].input_dims[0], (std::array<int, 4>{1, 1, 54, 96}));
  ASSERT_EQ(blender.UpdateLutParams(path.c_str(), 0, 1280, 720), VEK_OK);
  EXPECT_EQ(models.Requests().size(), 2u);
  EXPECT_EQ(models.LiveEngines(), 2);
  // Two new requests with still two live engines: the reload has released the old pair.
  ASSERT_EQ(blender.UpdateLutParams(path.c_str(), 1, 1280, 720), VEK_OK);
  EXPECT_EQ(models.Requests().size(), 4u) << "another mode reloads";
  EXPECT_EQ(models.LiveEngines(), 2);
  EXPECT_TRUE(blender.LightFusionEnabled());

  // Empty, null or failing paths switch it off and release the models.
  EXPECT_EQ(blender.UpdateLutParams("", 1, 1280, 720), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 1, "[lf] light fusion becomes:[false], path:[], running_mode:[1], width:[1280], height:[720]"));
  EXPECT_EQ(models.LiveEngines(), 0);
  EXPECT_EQ(blender.UpdateLutParams(nullptr, 1, 1280, 720), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 1,
                      "[lf] light fusion becomes:[false], path:[nullptr], running_mode:[1], width:[1280], height:[720]"));
  // The directory exists but holds no model. The portrait model is created first, so its failure
  // is the one logged.
  vek::test::TempDir empty;
  EXPECT_EQ(blender.UpdateLutParams(empty.path().c_str(), 1, 1280, 720), VEK_ERR_MODEL_MISSING);
  EXPECT_TRUE(log.Has(kTag, 3, "create portrait lowlight fail for " + empty.path()));
  EXPECT_FALSE(blender.LightFusionEnabled());
  EXPECT_EQ(models.LiveEngines(), 0);
}

TEST_F(LightFusion, SwitchedOffItTouchesNothing) {
  const int w = 160, h = 120;
  const _VEKRect face = {30, 40, 50, 60};
  VEKHumanSegmentBlender blender(ctx_.get(), 32, 18, false);
  Bytes frame = FaceFrame(w, h, face, 80);
  const Bytes before = frame;
  // Without an earlier UpdateLutParams the call is a successful no-op: no engine is created for
  // the frame, and the face is not measured.
  EXPECT_EQ(blender.DoLightFusion(frame.data(), nullptr, nullptr, w, h, &face), VEK_OK);
  EXPECT_EQ(frame, before);
  EXPECT_FALSE(blender.LightFusion()->HasEngine());
  EXPECT_FLOAT_EQ(blender.LightFusion()->Strength(), 0.f);
}

// The clock is handed over as a plain function, which can't capture anything, so its time lives in
// a global. It is atomic so that another thread may read it while the test moves it on.
std::atomic<uint64_t> g_now_us{0};
uint64_t FakeClock() { return g_now_us.load(); }

TEST_F(LightFusion, PerFrameMessagesComeOncePerTenSeconds) {
  const int w = 160, h = 120;
  const _VEKRect face = {30, 40, 50, 60};
  VEKHumanSegmentLightFusion fusion(ctx_.get());
  ASSERT_EQ(fusion.Init(up_.path().c_str(), 0), VEK_OK);
  fusion.SetBackgroundLuminance(100);
  const Bytes frame = FaceFrame(w, h, face, 80);
  // Far ahead of the steady clock, so the first call opens a window whatever ran before.
  g_now_us = (VEKGetTickCountUS() / 1000000 + 1000000) * 1000000;
  // Installed only after the start time has been taken from the real clock; the other way round,
  // that reading would come from the fake one.
  vek::SetTickSourceUS(FakeClock);
  // Moves the clock on, runs one update and returns how many of the three messages it wrote. The
  // capture is new for each call, so earlier lines are not counted again.
  auto lines_after = [&](uint64_t advance_ms) {
    g_now_us += advance_ms * 1000;
    LogCapture log;
    fusion.UpdateAlpha(frame.data(), w, h, &face);
    return log.Count("[lf] face position: width:50, height:60, left:40, top:30") +
           log.Count("[lf] face_lumin:80.000000 bg_lumin:100.000000") + log.Count("[lf] light fusion update alpha:");
  };
  // The first call opens the window at time 0 with one line of each message. The next ones fall at
  // 1000 and 10000 ms and stay silent, and at 10001 ms a new window opens.
  EXPECT_EQ(lines_after(0), 3);
  EXPECT_EQ(lines_after(1000), 0);
  EXPECT_EQ(lines_after(9000), 0) << "exactly ten seconds is not more than ten";
  EXPECT_EQ(lines_after(1), 3);
  // The clock source outlives the fixture, so the fake one has to be removed before other tests
  // read the time.
  vek::SetTickSourceUS(nullptr);
}

}  // namespace
