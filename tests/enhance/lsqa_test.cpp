// Windowed signal scoring: the half-overlapping window, the run when it is full, the slide.
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <numeric>
#include <vector>

#include "enhance_nets.h"
#include "support/deviceanswers.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "vek/veklsqa.h"

namespace {

constexpr char kTag[] = "VEKLsqa";

// Both ends are included, and from > to gives an empty vector. The values equal the 1-based sample
// positions, so an expected window such as Ramp(7, 14) can be read as "samples 7 to 14".
std::vector<float> Ramp(int from, int to) {
  std::vector<float> v;
  for (int i = from; i <= to; ++i) v.push_back(static_cast<float>(i));
  return v;
}

class Lsqa : public testing::Test {
 protected:
  // The generated scorer: each frame's score is its mean.
  VEKHANDLE Create(int frame_len, int frames, int mode = 0, const std::string& extra = "") {
    // Write takes a stem: "lsqa" becomes the lsqa.json and lsqa.bin that the create call opens.
    vek::test::LsqaNet(frame_len, frames).Write(dir_.File("lsqa"));
    VEKHANDLE h = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failed create the null handle is still recorded, which TearDown
    // tolerates since destroying null answers VEK_OK.
    EXPECT_EQ(VEKLSQACreate(ctx_.get(), mode, dir_.File("lsqa.json").c_str(), dir_.File("lsqa.bin").c_str(),
                            extra.c_str(), frame_len, frames, &h),
              VEK_OK)
        << log_.Dump();
    handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    // Runs after the test body's locals are gone but before the fixture's members are, so the
    // handles outlive a test's EngineSubstitute while ctx_ still exists.
    for (VEKHANDLE h : handles_) EXPECT_EQ(VEKLSQADestroy(h), VEK_OK);
  }
  // The scores of one call (none: empty), its code in *code.
  static std::vector<float> Feed(VEKHANDLE h, std::vector<float> samples, bool* has = nullptr, int* code = nullptr) {
    // The three outputs start at values the call would not plausibly produce, so an output that is
    // left unwritten shows up in the checks.
    bool has_result = true;
    float* scores = reinterpret_cast<float*>(0x1);
    unsigned count = 77;
    int ret = VEKLSQADoProcess(h, samples.data(), static_cast<int>(samples.size()), &has_result, &scores, &count);
    if (code != nullptr) *code = ret;
    if (has != nullptr) *has = has_result;
    std::vector<float> out;
    // On an error code the buffer is neither read nor freed. The scores are copied out first,
    // because the buffer goes back through VEKLSQAFreeResultBuff straight afterwards.
    if (ret == VEK_OK && count > 0) {
      out.assign(scores, scores + count);
      VEKLSQAFreeResultBuff(scores);
    } else if (ret == VEK_OK) {
      EXPECT_EQ(scores, reinterpret_cast<float*>(0x1));  // untouched without scores
    }
    return out;
  }

  vek::test::TempDir dir_;
  vek::test::ScopedContext ctx_;
  vek::test::LogCapture log_;
  std::vector<VEKHANDLE> handles_;
};

TEST_F(Lsqa, TwentySamplesGiveThreeScores) {
  // frame_len 4, frame_count 3: a window of 8 samples, a hop of 2. Windows 1..8, 7..14, 13..20;
  // the last frame of each is its last 4 samples.
  VEKHANDLE h = Create(4, 3);
  bool has = false;
  // Each run yields one score, that of the window's last frame: the means of 5..8, 11..14 and
  // 17..20. A window then slides by 3 x 2 = 6 samples and keeps the last 2, so runs happen after
  // samples 8, 14 and 20.
  EXPECT_EQ(Feed(h, Ramp(1, 20), &has), (std::vector<float>{6.5f, 12.5f, 18.5f}));
  EXPECT_TRUE(has);
  // Samples 19 and 20 stayed: six more complete the next window, 19..26.
  EXPECT_EQ(Feed(h, Ramp(21, 25), &has), std::vector<float>{});
  EXPECT_FALSE(has);
  // The last frame of window 19..26 is 23..26, whose mean is 24.5.
  EXPECT_EQ(Feed(h, {26}, &has), std::vector<float>{24.5f});
  EXPECT_TRUE(has);
}

TEST_F(Lsqa, PiecesOfAnyLength) {
  VEKHANDLE h = Create(4, 3);
  std::vector<float> scores;
  for (int i = 1; i <= 20; i += 3) {
    // Pieces of three, cut at 20, so the last one holds only 19 and 20. Sample 8 falls in the
    // middle of 7..9: the run happens inside the call, and 9 must land in the window that has
    // already slid.
    std::vector<float> piece = Ramp(i, std::min(i + 2, 20));
    for (float s : Feed(h, piece)) scores.push_back(s);
  }
  EXPECT_EQ(scores, (std::vector<float>{6.5f, 12.5f, 18.5f}));
}

TEST_F(Lsqa, SevenSamplesThenOne) {
  VEKHANDLE h = Create(4, 3);
  // Starts as true so that the false below has to come from the call.
  bool has = true;
  EXPECT_TRUE(Feed(h, Ramp(1, 7), &has).empty());
  EXPECT_FALSE(has);
  EXPECT_EQ(Feed(h, {8}, &has), std::vector<float>{6.5f});
  EXPECT_TRUE(has);
}

TEST_F(Lsqa, OddFrameLengthHopsByItsHalf) {
  // frame_len 5: h = 2, a window of (3 + 1) x 2 = 8 samples, frames of 4.
  vek::test::EngineSubstitute engine("lsqa.json");
  // One value per frame, which Init demands of this blob. The substitute answers in place of the
  // generated network, so the scores here are not frame means and only their number is checked.
  engine.Blob("Linear_4", {1, 1, 1, 3});
  VEKHANDLE h = Create(5, 3);
  // Fatal, because the next line indexes the first request.
  ASSERT_EQ(engine.Requests().size(), 1u);
  EXPECT_EQ(engine.Requests()[0].input_dims[0], (std::array<int, 4>{1, 1, 1, 8}));
  EXPECT_EQ(Feed(h, Ramp(1, 14)).size(), 2u);  // after 8 and 8 + 6
  ASSERT_EQ(engine.Calls().size(), 2u);
  // The second window starts at 7 because the last half frame, samples 7 and 8, is carried over
  // from the first.
  EXPECT_EQ(engine.Calls()[1].Floats(0), Ramp(7, 14));
}

TEST_F(Lsqa, NoSamples) {
  VEKHANDLE h = Create(4, 3);
  // A count of zero or below is not an error: the call answers VEK_OK and reports no result.
  for (int n : {0, -3}) {
    bool has = true;
    float* scores = reinterpret_cast<float*>(0x1);
    unsigned count = 0;
    float sample = 1;
    EXPECT_EQ(VEKLSQADoProcess(h, &sample, n, &has, &scores, &count), VEK_OK);
    EXPECT_FALSE(has);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_TRUE(Feed(h, Ramp(1, 7)).empty());  // nothing was consumed above
  // Had either call above stored its sample, the window would have filled one sample earlier and
  // the seven-sample feed would have returned a score.
  EXPECT_EQ(Feed(h, {8}), std::vector<float>{6.5f});
}

TEST_F(Lsqa, FailedRunKeepsTheWindowAndRunsItAgain) {
  vek::test::EngineSubstitute engine("lsqa.json");
  engine.Blob("Linear_4", {1, 1, 1, 3});
  // Scripts the runs in order: the first fails with code 21, the next two succeed. The last value
  // of each answer, 3 and then 6, is what the caller should receive as that window's score.
  engine.Run(21).Run(VEK_OK, {{1, 2, 3}}).Run(VEK_OK, {{4, 5, 6}});
  VEKHANDLE h = Create(4, 3);
  int code = 0;
  bool has = true;
  EXPECT_TRUE(Feed(h, Ramp(1, 9), &has, &code).empty());  // the run after sample 8 fails; 9 is not taken
  EXPECT_EQ(code, 21);
  EXPECT_TRUE(log_.Has("vek.veklsqa", 3, "do process failed, ret"));
  // The full window runs again before sample 100 goes in; then 100 follows samples 7 and 8.
  EXPECT_EQ(Feed(h, {100, 101, 102, 103, 104, 105}, &has, &code), (std::vector<float>{3, 6}));
  EXPECT_EQ(code, VEK_OK);
  // The failed run counts as a call too: one failure, its repeat, and the run of the next window.
  ASSERT_EQ(engine.Calls().size(), 3u);
  EXPECT_EQ(engine.Calls()[0].Floats(0), Ramp(1, 8));
  EXPECT_EQ(engine.Calls()[1].Floats(0), Ramp(1, 8));
  // The window slid only after the repeat succeeded, so 7 and 8 lead and the six new samples fill
  // the rest. If the failure had slid or emptied the window, this input would differ.
  EXPECT_EQ(engine.Calls()[2].Floats(0), (std::vector<float>{7, 8, 100, 101, 102, 103, 104, 105}));
  // Two clears for three runs, one of which failed.
  EXPECT_EQ(engine.ClearCacheCount(), 2);
}

TEST_F(Lsqa, ExtraFileOnlyInItsModes) {
  vek::test::ScopedDeviceAnswers answers("mode3=1,0");  // let the core take mode 3's record
  vek::test::EngineSubstitute engine("lsqa.json");
  engine.Blob("Linear_4", {1, 1, 1, 3});
  // Three creates cover the cases: mode 14 without a path, mode 3 with a path that must be
  // dropped, and mode 15 with a path that must reach the engine request. Requests() lists them in
  // this order.
  Create(4, 3, 14, "");
  Create(4, 3, 3, dir_.File("third.bin"));
  Create(4, 3, 15, dir_.File("third.bin"));
  ASSERT_EQ(engine.Requests().size(), 3u);
  EXPECT_FALSE(engine.Requests()[0].has_extra_file);
  EXPECT_EQ(engine.Requests()[0].extra_file, "");
  EXPECT_FALSE(engine.Requests()[1].has_extra_file);
  EXPECT_EQ(engine.Requests()[1].extra_file, "");
  EXPECT_TRUE(engine.Requests()[2].has_extra_file);
  EXPECT_EQ(engine.Requests()[2].extra_file, dir_.File("third.bin"));
  EXPECT_EQ(engine.Requests()[0].input_names, std::vector<std::string>{"Input_1"});
  EXPECT_EQ(engine.Requests()[0].output_names, std::vector<std::string>{"Linear_4"});
}

TEST_F(Lsqa, InitRefusals) {
  vek::test::LsqaNet(4, 3).Write(dir_.File("lsqa"));
  const std::string model = dir_.File("lsqa.json"), weights = dir_.File("lsqa.bin");
  struct Case {
    const char* name;
    int frame_len, frames;
    int code;
  } cases[] = {
      {"frameOfOne", 1, 3, VEK_ERR_INVALID_PARAM},
      {"noFrames", 4, 0, VEK_ERR_INVALID_PARAM},
      {"negativeFrames", 4, -2, VEK_ERR_INVALID_PARAM},
      {"windowBeyondInt", INT_MAX, 4, VEK_ERR_INVALID_PARAM},
  };
  // A frame length of 1 has a half of 0, so its window would hold no samples. For INT_MAX and 4
  // frames the window would be (4 + 1) x 1073741823 = 5368709115 samples, more than an int can
  // hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker value shows that a failed create leaves the caller's handle alone.
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
    EXPECT_EQ(VEKLSQACreate(ctx_.get(), 0, model.c_str(), weights.c_str(), "", c.frame_len, c.frames, &h), c.code);
    EXPECT_EQ(h, reinterpret_cast<VEKHANDLE>(0x1));
    EXPECT_TRUE(log_.Has("vek.veklsqa", 3, "init failed, ret:" + std::to_string(c.code)));
  }
  // A network whose output is not one score per frame: 3 scores for a window of 2 frames.
  vek::test::TinyNet three;
  Json::Value ip(Json::objectValue);
  ip["num_output"] = 3;
  // The input side fits: frame length 4 and 2 frames give a window of (2 + 1) x 2 = 6 samples,
  // hence 3 x 6 = 18 weights. Only the output count, 3 instead of 2, is left to cause the refusal.
  three.Input("Input_1").Layer("InnerProduct", "Linear_4", {"Input_1"}, ip,
                               {{{3, 6}, std::vector<float>(18, 0.f)}, {{3}, {0.f, 0.f, 0.f}}});
  three.Write(dir_.File("three"));
  VEKHANDLE h = nullptr;
  EXPECT_EQ(VEKLSQACreate(ctx_.get(), 0, dir_.File("three.json").c_str(), dir_.File("three.bin").c_str(), "", 4, 2, &h),
            VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log_.Has(kTag, 3, "the output blob Linear_4 holds 3 values, not 2")) << log_.Dump();
  // Each pointer is null in turn. The extra path may be empty but not null.
  EXPECT_EQ(VEKLSQACreate(ctx_.get(), 0, nullptr, weights.c_str(), "", 4, 3, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLSQACreate(ctx_.get(), 0, model.c_str(), nullptr, "", 4, 3, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLSQACreate(ctx_.get(), 0, model.c_str(), weights.c_str(), nullptr, 4, 3, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLSQACreate(ctx_.get(), 0, dir_.File("none.json").c_str(), weights.c_str(), "", 4, 3, &h),
            VEK_CORE_BAD_MODEL);
  EXPECT_EQ(h, nullptr);

  // The class is used directly here, since the flat API makes a new object on each create and
  // can't initialise one twice.
  vek::VEKLsqa lsqa;
  ASSERT_EQ(lsqa.Init(ctx_.get(), 0, model, weights, 4, 3, ""), VEK_OK);
  EXPECT_EQ(lsqa.Init(ctx_.get(), 0, model, weights, 4, 3, ""), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log_.Has(kTag, 3, "it is already init"));
}

TEST_F(Lsqa, NullArgumentsAndStates) {
  VEKHANDLE h = Create(4, 3);
  bool has;
  float* scores = nullptr;
  unsigned count;
  EXPECT_EQ(VEKLSQADoProcess(h, nullptr, 4, &has, &scores, &count), VEK_ERR_INVALID_PARAM);
  // A null sample pointer is accepted when the count is 0, as nothing has to be read; with a count
  // of 4 it is refused.
  EXPECT_EQ(VEKLSQADoProcess(h, nullptr, 0, &has, &scores, &count), VEK_OK);
  float sample = 0;
  EXPECT_EQ(VEKLSQADoProcess(nullptr, &sample, 1, &has, &scores, &count), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLSQADestroy(nullptr), VEK_OK);
  EXPECT_EQ(VEKLSQAFreeResultBuff(nullptr), VEK_OK);

  vek::VEKLsqa idle;
  // The class hands its scores out in a list, whereas the flat API gives a buffer that the caller
  // has to free.
  std::list<float> results;
  EXPECT_EQ(idle.DoProcess(&sample, 1, &has, results), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log_.Has(kTag, 3, "it is not init"));
  EXPECT_EQ(idle.Uninit(), VEK_OK);  // no engine: nothing to release
}

TEST(LsqaSupport, ByModeAndProcessorCount) {
  struct Case {
    const char* answers;
    int mode, code;
  } cases[] = {
      {"mode0=0,5;mode14=0,5", 0, 0}, {"mode14=0,5", 14, 0},       // not asked
      {"mode1=1,0", 1, 0},            {"mode16=0,4", 16, 4},
      {"cpus=1;mode15=1,0", 15, 1},   {"cpus=1;mode2=1,0", 2, 1},  // one core
      {"cpus=2;mode15=1,0", 15, 0},   {"cpus=1;mode15=0,3", 15, 3},
      {"mode3=1,0", 3, 5},            {"", 47, 5},
  };
  // In "modeN=a,b" the cases pair 1,0 with success and 0,b with the code b. Modes 0 and 14 succeed
  // even where the device would refuse. A device refusal comes before the processor count: one
  // core with mode15=0,3 gives 3, not 1. Modes 3 and 47 give 5, mode 3 even with a willing device.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    // Lives for one iteration, so one case's answers can't leak into the next.
    vek::test::ScopedDeviceAnswers answers(c.answers);
    EXPECT_EQ(VEKLSQAConfirmIsSupport(c.mode), c.code);
  }
}

}  // namespace
