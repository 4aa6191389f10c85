// The looper segmenter of the complex mode: which segmenter answers in each looper state (engine
// substitutes per model tell the main segmenter from the direct one), the warm-up, the failures of
// the looper's context, of the main Init, of the warm-up and of a routed frame with their reports,
// mirrored settings, the blender face, Uninit and destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blender_fixtures.h"
#include "remote_fixtures.h"
#include "support/enginesubstitute.h"
#include "support/reportcapture.h"
#include "vek/vekhumansegment_complex.h"
#include "vekcore/vekcore_thread.h"

namespace vek {

struct VEKHumansegmentComplexPeer {
  static VEKHumanSegment* Direct(VEKHumansegmentComplex& c) { return c.direct_.get(); }
  // Runs on the looper, after every task posted before: the main segmenter's blender frame rate,
  // or -1 without a main segmenter.
  static int MainFrameRate(VEKHumansegmentComplex& c) {
    int rate = -1;
    c.looper_->PostTaskAndWait([&] {
      if (c.main_ != nullptr && c.main_->GetBlender() != nullptr) {
        rate = VEKHumanSegmentBlenderPeer::FrameRate(*static_cast<VEKHumanSegmentBlender*>(c.main_->GetBlender()));
      }
    });
    return rate;
  }
  // Runs on the looper after every task posted before; nothing without a main segmenter.
  static void OnMain(VEKHumansegmentComplex& c, const std::function<void(VEKHumanSegment&)>& task) {
    c.looper_->PostTaskAndWait([&] {
      if (c.main_ != nullptr) task(*c.main_);
    });
  }
  static bool LooperRuns(VEKHumansegmentComplex& c) { return c.looper_ != nullptr && c.looper_->IsRunning(); }
  // A looper that takes no more tasks while the state still says ready.
  static void StopLooper(VEKHumansegmentComplex& c) { c.looper_->Stop(); }
};

}  // namespace vek

namespace {

using remotetest::Bytes;
using vek::VEKHumansegmentComplex;
using vek::VEKHumansegmentComplexPeer;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::ReportCapture;

constexpr char kTag[] = "vek.vekhumansegment_complex";
constexpr int kW = 64, kH = 36;

int DirectFrameRate(VEKHumansegmentComplex& c) {
  return vek::VEKHumanSegmentBlenderPeer::FrameRate(
      *static_cast<vek::VEKHumanSegmentBlender*>(VEKHumansegmentComplexPeer::Direct(c)->GetBlender()));
}

// The reports of the looper's failures.
std::vector<std::pair<std::string, std::string>> Failures(const ReportCapture& reports) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const vek::test::Report& r : reports.Reports()) {
    if (r.event != "vek_api_not_succ") continue;
    auto api = r.data.find("looper_humseg_api"), ret = r.data.find("looper_humseg_ret");
    found.emplace_back(api != r.data.end() ? api->second : "?", ret != r.data.end() ? ret->second : "?");
  }
  return found;
}

class LooperSegmenter : public testing::Test {
 protected:
  void SetUp() override {
    direct_.Blob("0", {1, 2, kH, kW});
    main_.Blob("0", {1, 2, kH, kW});
  }
  VEKErrorCode_ Init(VEKHumansegmentComplex& c) { return c.Init(ctx_.get(), dir_.path(), 48, false); }
  VEKErrorCode_ Frame(VEKHumansegmentComplex& c) {
    Bytes frame = segtest::GreyFrame(kW, kH), out(frame.size());
    return c.Process(frame.data(), kW, kH, VEKIMGFMT_NV12, 0, out.data(), nullptr, nullptr, nullptr, nullptr, 100,
                     false, nullptr);
  }
  static bool Ready(VEKHumansegmentComplex& c) {
    return remotetest::WaitFor([&] { return c.LooperState() != VEKHumansegmentComplex::kLooperInitialising &&
                                            c.LooperState() != VEKHumansegmentComplex::kLooperIdle; });
  }

  remotetest::ScopedSettings settings_;
  segtest::ScopedGpuEmulation gpu_;  // mode 48 runs here only with it
  vek::test::ScopedContext ctx_;
  remotetest::LooperModelDir dir_;
  EngineSubstitute direct_{"direct_net"};
  EngineSubstitute main_{"looper_net"};
  ReportCapture reports_;
};

TEST_F(LooperSegmenter, DirectSegmenterServesUntilTheWarmUpHasRun) {
  LogCapture log;
  log.HoldAt("init the looper ctx success.");
  VEKHumansegmentComplex c;
  ASSERT_EQ(Init(c), VEK_OK) << log.Dump();
  ASSERT_TRUE(log.WaitHeld(30000));
  EXPECT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperInitialising);
  ASSERT_NE(c.GetBlender(), nullptr);
  EXPECT_EQ(Frame(c), VEK_OK);
  EXPECT_EQ(direct_.Calls().size(), 1u);
  EXPECT_EQ(main_.Calls().size(), 0u);
  // Settings made while the main segmenter starts wait on the looper for it.
  EXPECT_EQ(c.SetCurFrameRate(30), VEK_OK);
  EXPECT_EQ(DirectFrameRate(c), 30);
  log.Release();
  ASSERT_TRUE(Ready(c));
  ASSERT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperReady) << log.Dump();
  EXPECT_EQ(VEKHumansegmentComplexPeer::MainFrameRate(c), 30);
  // The warm-up: six frames, landscape and portrait.
  EXPECT_EQ(main_.Calls().size(), 6u);
  for (const char* line : {"init the looper ctx success.", "init the looper_humseg success.",
                           "warm up, looper_humseg Process success."}) {
    EXPECT_TRUE(log.Has(kTag, 1, line)) << line;
  }
  EXPECT_EQ(Frame(c), VEK_OK);
  EXPECT_EQ(main_.Calls().size(), 7u);
  EXPECT_EQ(direct_.Calls().size(), 1u);
  // The main segmenter runs mode 48; the direct one mode 0 (no second mode for type 3).
  ASSERT_EQ(main_.Requests().size(), 1u);
  EXPECT_EQ(main_.Requests()[0].running_mode, 48);
  ASSERT_EQ(direct_.Requests().size(), 1u);
  EXPECT_EQ(direct_.Requests()[0].running_mode, 0);
  // Routed queries run on the main segmenter too.
  int w = -1, h = -1;
  EXPECT_EQ(c.GetCurBackground(&w, &h, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(w, 0);
  EXPECT_TRUE(Failures(reports_).empty());
  EXPECT_EQ(c.Uninit(), VEK_OK);
  EXPECT_EQ(main_.LiveEngines(), 0);
  EXPECT_EQ(direct_.LiveEngines(), 0);
}

TEST_F(LooperSegmenter, SettingsReachBothWhenReadyAndOnlyTheDirectOneAfterAFailure) {
  VEKHumansegmentComplex c;
  // Warm-up succeeds, the first routed frame fails with 5.
  for (int i = 0; i < 6; ++i) main_.Run(VEK_OK);
  main_.Run(VEK_ERR_NOT_INIT).Run(VEK_OK);
  ASSERT_EQ(Init(c), VEK_OK);
  ASSERT_TRUE(Ready(c));
  ASSERT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperReady);
  EXPECT_EQ(c.SetCurFrameRate(25), VEK_OK);
  EXPECT_EQ(DirectFrameRate(c), 25);
  EXPECT_EQ(VEKHumansegmentComplexPeer::MainFrameRate(c), 25);

  LogCapture log;
  EXPECT_EQ(Frame(c), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "looper_humseg Process failed, ret:5")) << log.Dump();
  EXPECT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperFailed);
  EXPECT_EQ(Failures(reports_), (std::vector<std::pair<std::string, std::string>>{{"VEKHumansegmentComplexProcess", "5"}}));
  EXPECT_EQ(direct_.Calls().size(), 0u);  // the failed frame is not repeated on the direct one
  EXPECT_EQ(Frame(c), VEK_OK);
  EXPECT_EQ(direct_.Calls().size(), 1u);
  EXPECT_EQ(main_.Calls().size(), 7u);

  EXPECT_EQ(c.SetCurFrameRate(15), VEK_OK);
  EXPECT_EQ(DirectFrameRate(c), 15);
  EXPECT_EQ(VEKHumansegmentComplexPeer::MainFrameRate(c), 25);
}

TEST_F(LooperSegmenter, RoutedBlurByLastFrameFailureMovesFramesToTheDirectSegmenter) {
  VEKHumansegmentComplex c;
  ASSERT_EQ(Init(c), VEK_OK);
  ASSERT_TRUE(Ready(c));
  // The main segmenter's last frame is the 720 x 1280 warm-up frame: another size is refused.
  Bytes frame = segtest::GreyFrame(kW, kH), out(frame.size());
  LogCapture log;
  EXPECT_EQ(c.BlurByLastFrame(frame.data(), kW, kH, VEKIMGFMT_NV12, out.data(), nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "looper_humseg BlurByLastFrame failed, ret:2")) << log.Dump();
  EXPECT_EQ(Failures(reports_),
            (std::vector<std::pair<std::string, std::string>>{{"VEKHumansegmentComplexBlurByLastFrame", "2"}}));
  EXPECT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperFailed);
  EXPECT_EQ(c.BlurByLastFrame(frame.data(), kW, kH, VEKIMGFMT_NV12, out.data(), nullptr), VEK_OK);
}

TEST_F(LooperSegmenter, RoutedCallWhoseTaskCannotRunAnswersAtOnce) {
  {
    VEKHumansegmentComplex c;
    ASSERT_EQ(Init(c), VEK_OK);
    ASSERT_TRUE(Ready(c));
    ASSERT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperReady);
    VEKHumansegmentComplexPeer::StopLooper(c);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Frame(c), VEK_ERR_WRONG_STATE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(log.Has(kTag, 3, "looper_humseg Process failed, ret:18")) << log.Dump();
    EXPECT_EQ(Failures(reports_),
              (std::vector<std::pair<std::string, std::string>>{{"VEKHumansegmentComplexProcess", "18"}}));
    EXPECT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperFailed);
    const size_t direct_calls = direct_.Calls().size();
    EXPECT_EQ(Frame(c), VEK_OK);
    EXPECT_EQ(direct_.Calls().size(), direct_calls + 1);
  }
  // Destruction releases the main segmenter the stopped looper can no longer close.
  EXPECT_EQ(main_.LiveEngines(), 0);
  EXPECT_EQ(direct_.LiveEngines(), 0);
}

// Forgetting what was seen reaches both segmenters: the queued reset runs on the looper before
// any later routed call.
TEST_F(LooperSegmenter, ResetHistoryReachesBothSegmenters) {
  VEKHumansegmentComplex c;
  EXPECT_EQ(c.ResetHistory(), VEK_ERR_NOT_INIT);
  ASSERT_EQ(Init(c), VEK_OK);
  ASSERT_TRUE(Ready(c));
  ASSERT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperReady);
  auto seen = [](vek::VEKHumanSegment& s) {
    vek::VEKHumanSegmentPeer::SmoothCount(s) = 2;
    vek::VEKHumanSegmentPeer::FaceCounts(s)[1] = 7;
  };
  seen(*VEKHumansegmentComplexPeer::Direct(c));
  VEKHumansegmentComplexPeer::OnMain(c, seen);
  EXPECT_EQ(c.ResetHistory(), VEK_OK);
  auto fresh = [](vek::VEKHumanSegment& s) {
    EXPECT_EQ(vek::VEKHumanSegmentPeer::SmoothCount(s), 0);
    EXPECT_EQ(vek::VEKHumanSegmentPeer::FaceCounts(s)[1], 100);
    EXPECT_EQ(vek::VEKHumanSegmentPeer::HistoryRotation(s), -1);
  };
  fresh(*VEKHumansegmentComplexPeer::Direct(c));
  bool main_checked = false;
  VEKHumansegmentComplexPeer::OnMain(c, [&](vek::VEKHumanSegment& s) {
    fresh(s);
    main_checked = true;
  });
  EXPECT_TRUE(main_checked);
}

// The main segmenter's start-up failures: the state becomes 2 with one report, Init still
// answers 0 and the direct segmenter serves.
class FailingContext : public VEKHumansegmentComplex {
 public:
  ~FailingContext() override { Uninit(); }

 protected:
  VEKErrorCode_ CreateLooperContext(void**) override { return VEK_ERR_NOT_SUPPORTED; }
};

TEST_F(LooperSegmenter, StartUpFailuresOfTheMainSegmenter) {
  struct Row {
    const char* name;
    std::function<std::unique_ptr<VEKHumansegmentComplex>()> make;
    std::function<void()> prepare;
    std::string api, ret, line;
  };
  const std::vector<Row> rows = {
      {"looper context", [] { return std::unique_ptr<VEKHumansegmentComplex>(new FailingContext()); }, [] {},
       "VEKInitialize", "3", "init the looper ctx failed, ret:3"},
      {"warm-up", [] { return std::make_unique<VEKHumansegmentComplex>(); }, [this] { main_.Run(21); },
       "VEKHumansegmentComplexProcessWarmUp", "21", "looper_humseg Process failed, ret:21"},
      {"main Init", [] { return std::make_unique<VEKHumansegmentComplex>(); },
       [this] { std::remove((dir_.path() + "/looper_net.json").c_str()); }, "VEKHumansegmentComplexInit", "8",
       "init the looper_humseg failed, ret:8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReportCapture reports;
    LogCapture log;
    row.prepare();
    std::unique_ptr<VEKHumansegmentComplex> c = row.make();
    ASSERT_EQ(Init(*c), VEK_OK);
    ASSERT_TRUE(Ready(*c));
    EXPECT_EQ(c->LooperState(), VEKHumansegmentComplex::kLooperFailed);
    EXPECT_TRUE(log.Has(kTag, 1, row.line)) << log.Dump();
    // The report follows the state on the looper thread.
    EXPECT_TRUE(remotetest::WaitFor([&] { return !Failures(reports).empty(); }));
    EXPECT_EQ(Failures(reports), (std::vector<std::pair<std::string, std::string>>{{row.api, row.ret}}));
    const size_t direct_calls = direct_.Calls().size();
    EXPECT_EQ(Frame(*c), VEK_OK);
    EXPECT_EQ(direct_.Calls().size(), direct_calls + 1);
    // Settings find no usable main segmenter and reach the direct one.
    EXPECT_EQ(c->SetBackground(std::string()), VEK_OK);
    EXPECT_EQ(c->ClearHistoryFrame(), VEK_OK);
    EXPECT_EQ(c->Uninit(), VEK_OK);
  }
}

TEST_F(LooperSegmenter, BlenderFaceAndPixelBackgrounds) {
  VEKHumansegmentComplex c;
  ASSERT_EQ(Init(c), VEK_OK);
  vek::VEKHumanSegmentBlenderInterface* b = c.GetBlender();
  ASSERT_NE(b, nullptr);
  Bytes frame = segtest::GreyFrame(kW, kH), out(frame.size()), rgb(12);
  EXPECT_EQ(c.SetBackground(rgb.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetBackground(rgb.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->Process(frame.data(), kW, kH, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0, nullptr),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetEnableVideoBkgPreDecode(true), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetMaxBkgDecodeFrameRate(1), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetWaitForVideoPreDecodeFinish(true), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetMaxVbgDecodeSize(1), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetMaxVbgDecodeDuration(1), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetCurFrameRate(12), VEK_OK);
  EXPECT_EQ(DirectFrameRate(c), 12);
  EXPECT_EQ(b->SetDefaultBackground("", 0xFF00FF00u), VEK_OK);
  EXPECT_EQ(b->SetBackground(std::string()), VEK_OK);
  EXPECT_EQ(b->UpdateLutParams(nullptr, 0, 64, 36), c.UpdateLutParams(nullptr, 0, 64, 36));
  int w = -1;
  EXPECT_EQ(b->GetCurBackground(&w, nullptr, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(w, 0);
}

TEST_F(LooperSegmenter, SecondModeOfTheDirectSegmenter) {
  VEKBizConfig::GetInstance()->SetBizRunningMode(VEK_BIZ_HUMAN_SEGMENT, 48);
  VEKBizConfig::GetInstance()->PushBizRunningMode(VEK_BIZ_HUMAN_SEGMENT, 26);
  VEKHumansegmentComplex c;
  ASSERT_EQ(Init(c), VEK_OK);
  ASSERT_EQ(direct_.Requests().size(), 1u);
  EXPECT_EQ(direct_.Requests()[0].running_mode, 26);
}

TEST_F(LooperSegmenter, InitAndUninitInEveryState) {
  {
    // Never initialised: Uninit answers at once; every call answers 5 without a segmenter.
    VEKHumansegmentComplex c;
    EXPECT_EQ(c.Uninit(), VEK_OK);
    EXPECT_EQ(Frame(c), VEK_ERR_NOT_INIT);
    EXPECT_EQ(c.SetCurFrameRate(1), VEK_ERR_NOT_INIT);
    EXPECT_EQ(c.GetBlender(), nullptr);
  }
  {
    // Uninit during the warm-up waits for it, then closes; a second Uninit answers at once; a new
    // Init starts over.
    LogCapture log;
    log.HoldAt("init the looper_humseg success.");
    VEKHumansegmentComplex c;
    ASSERT_EQ(Init(c), VEK_OK);
    ASSERT_TRUE(log.WaitHeld(30000));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      log.Release();
    });
    EXPECT_EQ(c.Uninit(), VEK_OK);
    release.join();
    EXPECT_EQ(c.LooperState(), VEKHumansegmentComplex::kLooperIdle);
    EXPECT_EQ(main_.LiveEngines(), 0);
    EXPECT_EQ(direct_.LiveEngines(), 0);
    EXPECT_FALSE(VEKHumansegmentComplexPeer::LooperRuns(c));
    EXPECT_EQ(c.GetBlender(), nullptr);
    EXPECT_EQ(c.Uninit(), VEK_OK);
    EXPECT_EQ(Frame(c), VEK_ERR_NOT_INIT);
    ASSERT_EQ(Init(c), VEK_OK);
    // A second Init would leave a looper and two segmenters behind.
    log.Clear();
    EXPECT_EQ(Init(c), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
    ASSERT_TRUE(Ready(c));
    EXPECT_EQ(main_.LiveEngines(), 1);
  }
  // Destroyed without Uninit: the looper is joined before the segmenters go.
  EXPECT_EQ(main_.LiveEngines(), 0);
  EXPECT_EQ(direct_.LiveEngines(), 0);
  {
    // A direct segmenter that cannot start fails Init; destruction releases the main one.
    std::remove((dir_.path() + "/direct_net.json").c_str());
    LogCapture log;
    VEKHumansegmentComplex c;
    EXPECT_EQ(Init(c), VEK_ERR_MODEL_MISSING);
    EXPECT_TRUE(log.Has(kTag, 3, "init the direct humseg failed, ret:8"));
  }
  EXPECT_EQ(main_.LiveEngines(), 0);
}

}  // namespace
