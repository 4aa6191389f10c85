// Relighting inside the blender: the face-beauty engine made with the table and level, kept while
// the frame size and table path stay, and the one-way switch (small frames, large frames on fewer
// than eight cores, failures), with the real engine and with a substitute that counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blender_fixtures.h"
#include "support/deviceanswers.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/luttable.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhumansegment_blender.h"

namespace {

using blendtest::Bytes;
using blendtest::FrameBytes;
using vek::VEKHumanSegmentBlender;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::ScopedDeviceAnswers;
constexpr char kTag[] = "VEKHumanSegment";

// Gives each test a context, two table files and a configuration with face beauty turned on.
// GoogleTest builds a new fixture for every test, so the frame and output buffers start empty.
class Relighting : public testing::Test {
 protected:
  // Runs after the members are constructed, so these entries are made on top of config_, and a
  // blender created in a test body finds them in place.
  void SetUp() override {
    // Face beauty supported, on the processor mode the core runs here.
    VEKBizConfig::GetInstance()->SetBizSupport(2, 0);
    VEKBizConfig::GetInstance()->SetBizRunningMode(2, 0);
    warm_ = dir_.File("warm.lut");
    other_ = dir_.File("identity.lut");
    ASSERT_TRUE(vek::luttable::Write(warm_, vek::luttable::WarmWhitening()));
    ASSERT_TRUE(vek::luttable::Write(other_, vek::luttable::Identity()));
  }

  // One masked frame of w x h (blur mode) through the blender.
  VEKErrorCode_ Frame(VEKHumanSegmentBlender& blender, int w, int h, const char* lut, int level = 40) {
    // The person is drawn anew for each call, because relighting works in place and would
    // otherwise build up from frame to frame. The buffers are members so that a test can look at
    // them afterwards.
    frame_ = blendtest::Person(w, h);
    const Bytes& mask = blendtest::PersonMask(w, h);
    // Zeroed so that a test can tell a composited picture from an untouched output.
    out_.assign(FrameBytes(w, h), 0);
    return blender.Process(frame_.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, out_.data(), mask.data(), 1, 0, lut, level,
                           nullptr);
  }

  // Declared first, so it is built before the context and the directory and destroyed after them.
  blendtest::ScopedEmptyBizConfig config_;
  vek::test::ScopedContext ctx_;
  vek::test::TempDir dir_;
  std::string warm_, other_;
  Bytes frame_, out_;
};

TEST_F(Relighting, TheFrameIsRelitInPlaceBeforeItIsBlended) {
  VEKHumanSegmentBlender relit(ctx_.get(), 64, 36, false), plain(ctx_.get(), 64, 36, false);
  ASSERT_EQ(Frame(plain, 720, 1280, nullptr), VEK_OK);
  // A copy is needed because the next Frame call overwrites out_.
  const Bytes plain_out = out_;
  LogCapture log;
  ASSERT_EQ(Frame(relit, 720, 1280, warm_.c_str(), 80), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "relighting runningmode:0 relighting_level:80")) << log.Dump();
  EXPECT_NE(frame_, blendtest::Person(720, 1280)) << "the caller's frame is relit in place";
  // Warm whitening brightens the person (mask 255 at the centre of the body).
  const size_t at = static_cast<size_t>(1280 * 3 / 4) * 720 + 360;
  // The index is row 960, column 360 of the luma plane, halfway across the 720 wide frame, so a
  // larger byte means a brighter pixel.
  EXPECT_GT(out_[at], plain_out[at]);
}

TEST_F(Relighting, TheEngineIsKeptWhileSizeAndTableStay) {
  // Declared outside the inner block so that it outlives the blender and can still count live
  // engines once the blender is gone.
  EngineSubstitute engine("face_beauty");
  {
    VEKHumanSegmentBlender blender(ctx_.get(), 64, 36, false);
    ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str(), 40), VEK_OK);
    ASSERT_EQ(engine.Requests().size(), 1u);
    // Height comes before width: the frame is 720 wide and 1280 high.
    EXPECT_EQ(engine.Requests()[0].input_dims[0], (std::array<int, 4>{1, 4, 1280, 720}));
    EXPECT_EQ(engine.Requests()[0].running_mode, 0);
    ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str(), 40), VEK_OK);
    EXPECT_EQ(engine.Requests().size(), 1u);
    EXPECT_EQ(engine.Calls().size(), 2u);

    // A new level is handed to the same engine.
    ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str(), 60), VEK_OK);
    EXPECT_EQ(engine.Requests().size(), 1u);
    // The settings are searched rather than compared by position, so others may be sent as well.
    // The text must match exactly, final newline included.
    bool told = false;
    for (const auto& config : engine.Configs()) told |= config.second == "{\"whitening_level\":60}\n";
    EXPECT_TRUE(told);

    // Another table, then another size: a new engine each time, the old one gone.
    ASSERT_EQ(Frame(blender, 720, 1280, other_.c_str(), 60), VEK_OK);
    EXPECT_EQ(engine.Requests().size(), 2u);
    EXPECT_EQ(engine.LiveEngines(), 1);
    ASSERT_EQ(Frame(blender, 1280, 720, other_.c_str(), 60), VEK_OK);
    EXPECT_EQ(engine.Requests().size(), 3u);
    EXPECT_EQ(engine.LiveEngines(), 1);
    // Five frames, five runs: neither keeping nor replacing the engine skips a frame.
    EXPECT_EQ(engine.Calls().size(), 5u);
  }
  EXPECT_EQ(engine.LiveEngines(), 0) << "the blender destroys its engine";
}

TEST_F(Relighting, NoTableNoMaskOrNoSupportMakesNoEngine) {
  EngineSubstitute engine("face_beauty");
  VEKHumanSegmentBlender blender(ctx_.get(), 64, 36, false);
  ASSERT_EQ(Frame(blender, 720, 1280, nullptr), VEK_OK);
  ASSERT_EQ(Frame(blender, 720, 1280, ""), VEK_OK);
  frame_ = blendtest::Person(720, 1280);
  // Called directly because Frame always passes a mask. out_ still has the right size from the
  // calls above, which used the same dimensions.
  ASSERT_EQ(blender.Process(frame_.data(), 720, 1280, VEKIMGFMT_NV12, 0, nullptr, out_.data(), nullptr, 0, 0,
                            warm_.c_str(), 40, nullptr),
            VEK_OK);
  EXPECT_TRUE(engine.Requests().empty());
  // Passing over a frame for want of a table or mask leaves the switch on, unlike a small frame or
  // a failure.
  EXPECT_TRUE(blender.RelightingIsAvailable());

  VEKBizConfig::GetInstance()->SetCfgFile("");  // no configuration on platform 2: code 5
  // Support is checked on a blender created after the configuration changed; the first one was
  // made while face beauty was supported.
  VEKHumanSegmentBlender unsupported(ctx_.get(), 64, 36, false);
  ASSERT_EQ(unsupported.GetBeautySupportCode(), 5);
  ASSERT_EQ(Frame(unsupported, 720, 1280, warm_.c_str()), VEK_OK);
  EXPECT_TRUE(engine.Requests().empty());
}

TEST_F(Relighting, ASmallFrameSwitchesItOffForGood) {
  EngineSubstitute engine("face_beauty");
  VEKHumanSegmentBlender blender(ctx_.get(), 64, 36, false);
  ASSERT_EQ(Frame(blender, 540, 960, warm_.c_str()), VEK_OK);
  EXPECT_FALSE(blender.RelightingIsAvailable());
  ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str()), VEK_OK);
  // The second frame is large enough to be relit, so the missing request shows that the switch
  // held it back.
  EXPECT_TRUE(engine.Requests().empty());
  // Switching on by hand works here because no engine was tried, so there is no failure to
  // remember.
  blender.SetRelightingAvailable(true);
  ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str()), VEK_OK);
  EXPECT_EQ(engine.Requests().size(), 1u);
}

// The limit includes eight: 6 cores switch relighting off, while 8 and 16 keep it.
TEST_F(Relighting, ALargeFrameNeedsEightPhysicalCores) {
  struct Case {
    const char* answers;
    bool relights;
  } cases[] = {{"physical=6", false}, {"physical=8", true}, {"physical=16", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    ScopedDeviceAnswers answers(c.answers);
    // The substitute and the blender are made anew in each round, so the counts start at zero and
    // an earlier round's switch has no effect.
    EngineSubstitute engine("face_beauty");
    VEKHumanSegmentBlender blender(ctx_.get(), 64, 36, false);
    ASSERT_EQ(Frame(blender, 1920, 1080, warm_.c_str()), VEK_OK);
    EXPECT_EQ(blender.RelightingIsAvailable(), c.relights);
    EXPECT_EQ(engine.Requests().size(), c.relights ? 1u : 0u);
    // 1920 x 1080 is large on both sides; 1280 x 720 is not, but the switch stays off.
    ASSERT_EQ(Frame(blender, 1280, 720, warm_.c_str()), VEK_OK);
    // Two where relighting works, because the changed size asks for a second engine, and still
    // none where the first frame switched it off.
    EXPECT_EQ(engine.Requests().size(), c.relights ? 2u : 0u);
  }
}

// Process answers VEK_OK whether creation or the run fails, so the log and RelightingIsAvailable
// are what tell of the failure here.
TEST_F(Relighting, FailuresSwitchItOffAndTheFrameIsStillComposited) {
  {
    EngineSubstitute engine("face_beauty");
    engine.CreateCode(3);
    VEKHumanSegmentBlender blender(ctx_.get(), 64, 36, false);
    LogCapture log;
    ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str(), 40), VEK_OK);
    EXPECT_TRUE(log.Has(kTag, 3, "VEKFaceBeautyCreateWithLutFile error:3")) << log.Dump();
    EXPECT_TRUE(log.Has(kTag, 1, "relighting runningmode:0 relighting_level:40"));
    EXPECT_FALSE(blender.RelightingIsAvailable());
    // Frame zeroed the output beforehand, so other bytes show that blending went on without
    // relighting.
    EXPECT_NE(out_, Bytes(out_.size(), 0));
    // The failure is remembered: switching relighting on again does not retry.
    blender.SetRelightingAvailable(true);
    ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str(), 40), VEK_OK);
    EXPECT_EQ(engine.Requests().size(), 1u);
  }
  {
    EngineSubstitute engine("face_beauty");
    // Creation succeeds this time and the run itself answers 21, which takes the later of the two
    // failure paths.
    engine.Run(21);
    VEKHumanSegmentBlender blender(ctx_.get(), 64, 36, false);
    LogCapture log;
    ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str(), 40), VEK_OK);
    EXPECT_TRUE(log.Has(kTag, 3, "VEKFaceBeautyProcess failed ret:21 ")) << log.Dump();
    EXPECT_FALSE(blender.RelightingIsAvailable());
    EXPECT_EQ(frame_, blendtest::Person(720, 1280)) << "a failed run leaves the frame";
    blender.SetRelightingAvailable(true);
    ASSERT_EQ(Frame(blender, 720, 1280, warm_.c_str(), 40), VEK_OK);
    // Still one call after the switch is back on: a failed run is remembered just as a failed
    // creation is.
    EXPECT_EQ(engine.Calls().size(), 1u);
  }
}

}  // namespace
