// Real-time video-quality scoring: sampling by the measured frame rate, the network input, the
// clip score, the flat API.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "enhance_nets.h"
#include "support/deviceanswers.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "vek/vekfunc.h"
#include "vek/vekrtvqa.h"
#include "vekcore/vekcore_file.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

constexpr char kTag[] = "vek.VEKRtvqa";

// The time that the code under test sees, in microseconds. It stands still unless a test moves it,
// so no rate is ever reported by accident.
uint64_t g_now_us = 0;
uint64_t TestClock() { return g_now_us; }

class ScopedClock {
 public:
  ScopedClock() {
    g_now_us = 1000000;
    vek::SetTickSourceUS(TestClock);
  }
  ~ScopedClock() { vek::SetTickSourceUS(nullptr); }
};

std::vector<float> Grades(std::vector<float> head) {
  std::vector<float> all;
  // Repeats one head's five grades for all three heads, giving the 15 values of the 1 x 3 x 5 x 1
  // blob.
  for (int h = 0; h < 3; ++h) all.insert(all.end(), head.begin(), head.end());
  return all;
}

class Rtvqa : public testing::Test {
 protected:
  Rtvqa() { engines_.Blob("Pooling_0_0", {1, 256, 1, 1}).Blob("Concat_6_0", {1, 3, 5, 1}); }
  // One frame through DoProcess; answers its code, has_score in *has.
  int Frame(vek::VEKRtvqa& scorer, int* has = nullptr, float* score = nullptr, _VEKImgFmt fmt = VEKIMGFMT_BGR) {
    // Neither 7 nor -1 is a normal answer, so a flag or score that DoProcess leaves unwritten is
    // noticeable.
    unsigned char h = 7;
    float s = -1;
    int ret = scorer.DoProcess(frame_.data(), 16, 12, fmt, &h, &s);
    if (has) *has = h;
    if (score) *score = s;
    return ret;
  }
  // Runs of part 1 so far.
  size_t Part1Runs() const {
    size_t n = 0;
    // Tells the parts apart by input size: part 1 takes 3 x 224 x 224 = 150528 floats, while part
    // 2 takes 256 per frame, 4096 for a 16-frame clip.
    for (const auto& call : engines_.Calls()) n += call.inputs[0].size() == 150528 * sizeof(float);
    return n;
  }

  // Declared first, so the fake clock is in place before the other members are built and is
  // withdrawn after they are gone.
  ScopedClock clock_;
  vek::test::EngineSubstitute engines_{"RTVQA_v2"};
  vek::test::ScopedContext ctx_;
  vek::test::LogCapture log_;
  std::vector<unsigned char> frame_ = std::vector<unsigned char>(16 * 12 * 3, 100);
};

TEST_F(Rtvqa, WithoutARateEveryFrameIsSampledAndTheSixteenthScores) {
  vek::VEKRtvqa scorer;
  ASSERT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK) << log_.Dump();
  for (int i = 1; i <= 16; ++i) {
    int has = -1;
    ASSERT_EQ(Frame(scorer, &has), VEK_OK);
    EXPECT_EQ(has, i == 16 ? 1 : 0) << "frame " << i;
  }
  EXPECT_EQ(Part1Runs(), 16u);
  EXPECT_EQ(engines_.Calls().size(), 17u);  // and part 2 once
}

TEST_F(Rtvqa, AtThirtyFramesPerSecondEveryEighteenthFrameIsSampled) {
  vek::VEKRtvqa scorer;
  ASSERT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK);
  scorer.OnFrameRate(30.f);  // int(10 * 30 / 16) = 18
  for (int i = 1; i <= 18 * 16; ++i) {
    int has = -1;
    ASSERT_EQ(Frame(scorer, &has), VEK_OK);
    // Checks both sides of each step. Frame 17 must still show 0 runs and frame 18 shows 1; frame
    // 35 shows 1 and frame 36 shows 2. So the last frame of each group is sampled, not the first.
    if (i % 18 == 0 || i % 18 == 17) { EXPECT_EQ(Part1Runs(), static_cast<size_t>(i / 18)) << "frame " << i; }
    EXPECT_EQ(has, i == 18 * 16 ? 1 : 0) << "frame " << i;  // a clip spans 288 frames
  }
}

// Reports what the monitor measures.
struct RateRecorder : vek::VEKFrameRateMonitor::Delegate {
  int OnFrameRate(float fps) override {
    rates.push_back(fps);
    return 0;
  }
  std::vector<float> rates;
};

TEST_F(Rtvqa, MonitorReportsFramesOverItsWindow) {
  RateRecorder recorder;
  vek::VEKFrameRateMonitor monitor(&recorder);
  // All 95 frames arrive at the same instant; only the clock steps below make the window grow.
  for (int i = 0; i < 95; ++i) monitor.OnFrame();
  g_now_us += 2999999;
  monitor.OnFrame();
  EXPECT_TRUE(recorder.rates.empty());  // not yet 3 s
  g_now_us += 200001;                   // 96 frames over 3.2 s
  monitor.OnFrame();
  // 2999999 + 200001 us make 3.2 s. The frame that triggers the report is not counted in it: 96 /
  // 3.2 = 30, although 97 frames have arrived.
  ASSERT_EQ(recorder.rates.size(), 1u);
  EXPECT_FLOAT_EQ(recorder.rates[0], 30.f);
  // The next window starts at the report, with the reporting frame counted.
  g_now_us += 3000000;
  // The first of these closes the window with just the one frame carried over, so the rate is 1 /
  // 3 per second. The other 88 come at that same instant and fall into the next window.
  for (int i = 0; i < 89; ++i) monitor.OnFrame();
  ASSERT_EQ(recorder.rates.size(), 2u);
  EXPECT_FLOAT_EQ(recorder.rates[1], 1 * 1000000.f / 3000000.f);
}

TEST_F(Rtvqa, ScorerTakesTheMeasuredRate) {
  vek::VEKRtvqa scorer;
  ASSERT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK);
  for (int i = 0; i < 96; ++i) ASSERT_EQ(Frame(scorer), VEK_OK);  // every one sampled: no rate yet
  EXPECT_EQ(Part1Runs(), 96u);
  g_now_us += 3200000;  // 96 frames over 3.2 s: 30 per second
  for (int i = 0; i < 18; ++i) ASSERT_EQ(Frame(scorer), VEK_OK);
  // The first frame after the jump reports 30 per second, which raises the step to 18. Of the 18
  // frames only the last is sampled, one run more than the 96 before.
  EXPECT_EQ(Part1Runs(), 97u);
}

TEST_F(Rtvqa, ScoreIsTheMeanOverHeadsOfTheGradeSums) {
  struct Case {
    const char* name;
    std::vector<float> grades;
    float score;
  } cases[] = {
      {"best", Grades({0, 0, 0, 0, 1}), 5.0f},
      {"uniform", Grades({0.2f, 0.2f, 0.2f, 0.2f, 0.2f}), 3.0f},
      {"mixed", {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 3.0f},
  };
  // Grades count 1 to 5, weighted by the head's values. Uniform: 0.2 x (1 + 2 + 3 + 4 + 5) = 3. In
  // the mixed case the heads give 1, 3 and 5, whose mean is 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vek::test::EngineSubstitute part2("RTVQA_v2_part2");
    part2.Blob("Concat_6_0", {1, 3, 5, 1}).Always({c.grades});
    // Destroyed before part2 at the end of each round. As the last scorer it takes the idle pairs
    // with it, so the next case builds its engines on its own substitute.
    vek::VEKRtvqa scorer;
    // A clip of two frames: the first must give no score, the second closes the clip.
    ASSERT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, 2), VEK_OK);
    int has = 0;
    float score = 0;
    ASSERT_EQ(Frame(scorer, &has, &score), VEK_OK);
    EXPECT_EQ(has, 0);
    ASSERT_EQ(Frame(scorer, &has, &score), VEK_OK);
    EXPECT_EQ(has, 1);
    EXPECT_NEAR(score, c.score, 1e-6);
    char line[64];
    std::snprintf(line, sizeof(line), "the score of this clip is %.4f", c.score);
    EXPECT_TRUE(log_.Has(kTag, 1, line));
  }
}

TEST_F(Rtvqa, InputIsNormalisedBgr) {
  vek::VEKRtvqa scorer;
  ASSERT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK);
  // An RGB frame of one colour: the planes come in B, G, R order, (x / 255 - mean) / std.
  std::vector<unsigned char> rgb(20 * 10 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200, rgb[i + 1] = 100, rgb[i + 2] = 50;
  unsigned char has;
  float score;
  ASSERT_EQ(scorer.DoProcess(rgb.data(), 20, 10, VEKIMGFMT_RGB, &has, &score), VEK_OK);
  // One frame doesn't complete a clip, so the latest call is its part 1 run.
  std::vector<float> input = engines_.Calls().back().Floats(0);
  ASSERT_EQ(input.size(), 150528u);
  const float bgr[3] = {50, 100, 200};
  // scale holds 1 / std, for example 1 / 0.229 = 4.366812. The first plane then comes to (50 / 255
  // - 0.485) x 4.366812, about -1.262.
  const float mean[3] = {0.485f, 0.456f, 0.406f}, scale[3] = {4.366812f, 4.464286f, 4.444445f};
  for (int k = 0; k < 3; ++k) {
    float expected = (bgr[k] * (1.0f / 255.0f) - mean[k]) * scale[k];
    // A plane has 224 x 224 = 50176 values. Its first and last are checked, which catches shifted
    // planes and edges that the resize left unfilled.
    EXPECT_FLOAT_EQ(input[k * 50176], expected);
    EXPECT_FLOAT_EQ(input[k * 50176 + 50175], expected);
  }
}

TEST_F(Rtvqa, RefusedFramesAndStates) {
  vek::VEKRtvqa before;
  int has = -1;
  EXPECT_EQ(Frame(before, &has), VEK_ERR_NOT_INIT);  // no monitor yet, and no frame rate step
  // Frame() starts the flag at 7, so the 0 was written by the refusing call.
  EXPECT_EQ(has, 0);
  EXPECT_TRUE(log_.Has(kTag, 3, "it is not init"));

  vek::VEKRtvqa scorer;
  ASSERT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK);
  EXPECT_EQ(Frame(scorer, &has, nullptr, VEKIMGFMT_GRAY), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log_.Has(kTag, 3, "the format 0 is not supported"));
  EXPECT_EQ(Part1Runs(), 0u);
  unsigned char h;
  float s;
  EXPECT_EQ(scorer.DoProcess(nullptr, 16, 12, VEKIMGFMT_BGR, &h, &s), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(scorer.DoProcess(frame_.data(), 0, 12, VEKIMGFMT_BGR, &h, &s), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(scorer.DoProcess(frame_.data(), 16, -1, VEKIMGFMT_BGR, &h, &s), VEK_ERR_INVALID_PARAM);
  // An odd width is refused for NV12, whose chroma samples each cover two columns.
  EXPECT_EQ(scorer.DoProcess(frame_.data(), 15, 12, VEKIMGFMT_NV12, &h, &s), VEK_ERR_INVALID_PARAM);
  // The pair went back each time.
  EXPECT_EQ(engines_.Requests().size(), 2u);
  // Had a refused frame kept its pair, this one would have forced the cache to make a second, and
  // the count would be 4.
  ASSERT_EQ(Frame(scorer, &has), VEK_OK);
  EXPECT_EQ(engines_.Requests().size(), 2u);
  // After Uninit no rate is measured; frames still run.
  EXPECT_EQ(scorer.Uninit(), VEK_OK);
  EXPECT_EQ(Frame(scorer, &has), VEK_OK);
}

TEST_F(Rtvqa, InitRefusals) {
  struct Case {
    const char* name;
    std::array<int, 4> pooling, concat;
    int frames;
    int code;
  } cases[] = {
      {"noFrames", {1, 256, 1, 1}, {1, 3, 5, 1}, 0, VEK_ERR_INVALID_PARAM},
      {"part1NotThePart2Input", {1, 128, 1, 1}, {1, 3, 5, 1}, 16, VEK_ERR_WRONG_STATE},
      {"headsTooShort", {1, 256, 1, 1}, {1, 2, 5, 1}, 16, VEK_ERR_WRONG_STATE},
      {"strideTooLong", {1, 256, 1, 1}, {1, 1, 7, 2}, 16, VEK_ERR_WRONG_STATE},
      {"zeroDimension", {1, 0, 1, 1}, {1, 3, 5, 1}, 16, VEK_ERR_WRONG_STATE},
  };
  // With 128 values per frame part 1 delivers 2048 for 16 frames, not the 4096 that part 2 takes.
  // The two short grade blobs hold 10 and 14 values where three heads of five need 15.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vek::test::EngineSubstitute parts("RTVQA_v2");
    parts.Blob("Pooling_0_0", c.pooling).Blob("Concat_6_0", c.concat);
    vek::VEKRtvqa scorer;
    EXPECT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, c.frames), c.code);
    int has;
    EXPECT_EQ(Frame(scorer, &has), VEK_ERR_NOT_INIT);  // a failed Init leaves nothing to run
    // A clip length of 0 is refused before any engine is made. The other cases fail only once both
    // parts exist and their blobs can be measured, so the pair stays in the cache while the scorer
    // lives.
    EXPECT_EQ(parts.LiveEngines(), 2 * static_cast<int>(c.frames > 0));  // idle in the cache
  }
  vek::test::EngineSubstitute missing("RTVQA_v2");
  // Concat_6_0 is left undefined, so asking for its dimensions fails and Init passes that code on.
  missing.Blob("Pooling_0_0", {1, 256, 1, 1});
  vek::VEKRtvqa scorer;
  EXPECT_EQ(scorer.Init(ctx_.get(), "/m", 0, 10, 16), VEK_CORE_BLOB_MISMATCH);
  EXPECT_TRUE(log_.Has(kTag, 3, "get the outputblob Concat_6_0 dim failed, ret:10002"));
}

TEST_F(Rtvqa, FlatApi) {
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKRtvqaCreate(ctx_.get(), "/m", 0, 10, 0, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(h, reinterpret_cast<VEKHANDLE>(0x1));  // untouched on failure
  EXPECT_TRUE(log_.Has("vek.vekrtvqa_wrapper", 3, "create rtvqa failed, ret:2"));
  EXPECT_EQ(VEKRtvqaCreate(ctx_.get(), nullptr, 0, 10, 16, &h), VEK_ERR_INVALID_PARAM);
  ASSERT_EQ(VEKRtvqaCreate(ctx_.get(), "/m", 0, 10, 16, &h), VEK_OK);
  unsigned char has = 9;
  float score;
  EXPECT_EQ(VEKRtvqaDoProcess(h, frame_.data(), 16, 12, VEKIMGFMT_BGR, &has, &score), VEK_OK);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(VEKRtvqaDoProcess(nullptr, frame_.data(), 16, 12, VEKIMGFMT_BGR, &has, &score), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKRtvqaDestoy(h), VEK_OK);
  EXPECT_EQ(VEKRtvqaDestoy(nullptr), VEK_OK);
}

TEST(RtvqaSupport, ByModeAndProcessorCount) {
  struct Case {
    const char* answers;
    int mode, code;
  } cases[] = {
      {"mode0=0,5", 0, 0},  // mode 0 is not asked
      {"mode1=1,0", 1, 0},
      {"mode1=0,7", 1, 7},
      {"cpus=1;mode2=1,0", 2, 1},
      {"cpus=4;mode2=1,0", 2, 0},
      {"cpus=1;mode2=0,3", 2, 3},
      {"mode14=1,0", 14, 5},
      {"mode3=1,0", 3, 5},
  };
  // Mode 14 is refused here with 5, even if the device would take it. With one core, mode 2 gives
  // 1, but a refusal by the device itself wins and gives 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    vek::test::ScopedDeviceAnswers answers(c.answers);
    EXPECT_EQ(VEKRtvqaConfirmIsSupport(c.mode), c.code);
  }
}

// The generated networks end to end: a 1280 x 720 NV12 video of 8-frame clips, uniform grades.
TEST(RtvqaNetworks, UniformGradesScoreThree) {
  ScopedClock clock;  // no rate report: every frame is sampled
  vek::test::TempDir dir;
  vek::test::WriteRtvqaDir(dir, 8, {0, 0, 0, 0, 0});
  vek::test::ScopedContext ctx;
  vek::test::LogCapture log;
  VEKHANDLE h = nullptr;
  ASSERT_EQ(VEKRtvqaCreate(ctx.get(), dir.path().c_str(), 0, 4, 8, &h), VEK_OK) << log.Dump();
  // NV12 takes one and a half bytes per pixel: 1280 x 720 x 3 / 2 = 1382400.
  std::vector<unsigned char> frame(1280 * 720 * 3 / 2, 128);
  int scores = 0;
  for (int i = 0; i < 16; ++i) {
    unsigned char has = 0;
    float score = 0;
    ASSERT_EQ(VEKRtvqaDoProcess(h, frame.data(), 1280, 720, VEKIMGFMT_NV12, &has, &score), VEK_OK) << log.Dump();
    if (has) {
      ++scores;
      EXPECT_NEAR(score, 3.0f, 1e-5);
    }
  }
  // With every frame sampled, 16 frames fill two 8-frame clips, which shows that a clip starts
  // afresh after its score.
  EXPECT_EQ(scores, 2);
  EXPECT_EQ(VEKRtvqaDestoy(h), VEK_OK);
}

}  // namespace
