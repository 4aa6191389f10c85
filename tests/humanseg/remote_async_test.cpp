// The asynchronous remote segmenter with its local fall-back, against the remote-calculation
// substitute: the asynchronous start, 10012 answered locally and silently, other failures giving
// the remote side up for good (not from ClearHistoryFrame), the settings, the default background,
// the init state, the operations it does not offer, Init failures and calls outside Init.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "remote_fixtures.h"
#include "support/enginesubstitute.h"
#include "vek/vekhumansegmentremote.h"

namespace {

using remotetest::Bytes;
using vek::VEKHumanSegmentRemoteAsyncWithCpuMode;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::RemoteCalcSubstitute;

// Runs the client with both of its sides replaced: engine_ stands for the network of the local
// segmenter, remote_ for the child process. Mostly a test initialises a client, scripts the next
// remote answer, starts a LogCapture and makes the call; the return code, the warnings and two
// counters then tell which side answered. Capturing after Init keeps the lines of the start out of
// the comparison. A client that has given the remote side up stays with the local one, so a test
// of another failure needs a new client.
constexpr char kTag[] = "vek.VEKHumansegmentRemote";
constexpr int kW = 64, kH = 36;

// Warning lines of this client.
std::vector<std::string> Warnings(const LogCapture& log) {
  std::vector<std::string> found;
  for (const vek::test::LogLine& l : log.Lines()) {
    // Level 2 leaves out the level 3 lines, which the tests look up with log.Has. The texts are
    // compared as a whole list, so one warning too many fails a test as well.
    if (l.tag == kTag && l.level == 2) found.push_back(l.text);
  }
  return found;
}

// Members are destroyed in reverse order, and a client made in a test body goes before them, so
// its destructor still finds the context and both substitutes.
class RemoteWithLocal : public testing::Test {
 protected:
  void SetUp() override { engine_.Blob("0", {1, 2, kH, kW}); }
  VEKErrorCode_ Init(VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.Init(ctx_.get(), dir_.path(), 12, false); }
  // Sends one grey NV12 frame of 64 * 36 * 3 / 2 = 3456 bytes and hands back only the code; which
  // side answered must be read from LocalRuns and RemoteCommands.
  VEKErrorCode_ Frame(VEKHumanSegmentRemoteAsyncWithCpuMode& s) {
    Bytes frame = segtest::GreyFrame(kW, kH), out(frame.size());
    int has_person = -1;
    const _VEKRect face{1, 1, 8, 8};
    return s.Process(frame.data(), kW, kH, VEKIMGFMT_NV12, 0, out.data(), &has_person, nullptr, nullptr, nullptr, 100,
                     false, &face);
  }
  size_t LocalRuns() const { return engine_.Calls().size(); }
  size_t RemoteCommands() const { return remote_.Commands().size(); }

  remotetest::ScopedSettings settings_;
  vek::test::ScopedContext ctx_;
  segtest::ModelDir dir_{remotetest::AnyModeModel()};
  EngineSubstitute engine_{"humanseg"};
  RemoteCalcSubstitute remote_;
};

TEST_F(RemoteWithLocal, StartsAsynchronouslyAndAnswersLocallyMeanwhile) {
  // The three frames below use this count up, the state query before them does not: had the query
  // taken one, the third frame would be served remotely and LocalRuns would be 2.
  remote_.StartingFor(3);
  LogCapture log;
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  ASSERT_EQ(Init(s), VEK_OK) << log.Dump();
  EXPECT_TRUE(remote_.StartedAsync());
  ASSERT_EQ(engine_.Requests().size(), 1u);
  EXPECT_EQ(engine_.Requests()[0].running_mode, 26);  // no second mode for type 3
  EXPECT_EQ(s.GetRemoteHumsegInitState(), VEK_RC_INIT_STARTING);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Frame(s), VEK_OK);
  EXPECT_EQ(LocalRuns(), 3u);
  EXPECT_TRUE(Warnings(log).empty()) << log.Dump();
  EXPECT_EQ(s.GetRemoteHumsegInitState(), VEK_RC_INIT_DONE);
  // The remote side serving: the local one is not asked.
  EXPECT_EQ(Frame(s), VEK_OK);
  EXPECT_EQ(LocalRuns(), 3u);
  EXPECT_EQ(RemoteCommands(), 1u);
  EXPECT_FALSE(s.RemoteFailed());
  EXPECT_EQ(s.Uninit(), VEK_OK);
  EXPECT_EQ(remote_.Live(), 0);
  EXPECT_EQ(s.GetRemoteHumsegInitState(), VEK_RC_INIT_NONE);
}

TEST_F(RemoteWithLocal, ARemoteFailureGivesTheRemoteSideUpForGood) {
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  ASSERT_EQ(Init(s), VEK_OK);
  // One scripted answer serves one command, later ones succeed again. The caller does not see this
  // code, as the local answer replaces it; it shows only in the warning, as ret:5.
  remote_.Command(VEK_ERR_NOT_INIT);
  LogCapture log;
  EXPECT_EQ(Frame(s), VEK_OK);  // answered locally
  EXPECT_EQ(Warnings(log), (std::vector<std::string>{"Process with remote_humseg failed, ret:5"}));
  EXPECT_TRUE(s.RemoteFailed());
  EXPECT_EQ(LocalRuns(), 1u);
  EXPECT_EQ(Frame(s), VEK_OK);
  EXPECT_EQ(RemoteCommands(), 1u);  // the next frame goes only to the local segmenter
  EXPECT_EQ(LocalRuns(), 2u);
  EXPECT_EQ(s.SetCurFrameRate(25), VEK_OK);
  EXPECT_TRUE(remote_.RuntimeTexts().empty());
}

TEST_F(RemoteWithLocal, ClearHistoryFrameFailureKeepsTheRemoteSide) {
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  ASSERT_EQ(Init(s), VEK_OK);
  remote_.Command(VEK_ERR_NOT_INIT);
  LogCapture log;
  // The remote failure is logged but not passed on to the caller, and the remote side is kept, so
  // the next frame still goes there.
  EXPECT_EQ(s.ClearHistoryFrame(), VEK_OK);
  EXPECT_EQ(Warnings(log), (std::vector<std::string>{"ClearHistoryFrame with _remote_humseg failed, ret:5"}));
  EXPECT_FALSE(s.RemoteFailed());
  EXPECT_EQ(Frame(s), VEK_OK);
  EXPECT_EQ(remote_.CommandNumbers(), (std::vector<int>{5, 1}));
  EXPECT_EQ(LocalRuns(), 0u);
}

TEST_F(RemoteWithLocal, EachOperationFallsBackWithItsOwnLines) {
  struct Row {
    const char* name;
    std::function<VEKErrorCode_(VEKHumanSegmentRemoteAsyncWithCpuMode&)> call;
    std::function<void(RemoteCalcSubstitute&)> script;  // a remote failure with 9
    const char* warning;
    bool gives_up;
    // The UpdateLutParams row sets it to VEK_ERR_NOT_INIT: with 9 from the remote side, this
    // proves that the caller gets the local code.
    VEKErrorCode_ local = VEK_OK;  // the local segmenter's answer
  };
  // The first row's lambda holds these by reference, so they have to outlive the calls made
  // through rows.
  Bytes frame = segtest::GreyFrame(kW, kH), out(frame.size());
  // Operations that travel as a command are scripted with Command, those that travel as a setting
  // with Runtime; scripting the wrong one would leave the call without a failure.
  const std::vector<Row> rows = {
      {"BlurByLastFrame",
       [&](VEKHumanSegmentRemoteAsyncWithCpuMode& s) {
         return s.BlurByLastFrame(frame.data(), kW, kH, VEKIMGFMT_NV12, out.data(), nullptr);
       },
       [](RemoteCalcSubstitute& r) { r.Command(9); }, "BlurByLastFrame with remote_humseg failed, ret:9", true},
      {"GetCurBackground",
       [](VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.GetCurBackground(nullptr, nullptr, nullptr, nullptr); },
       [](RemoteCalcSubstitute& r) { r.Command(9); }, "GetCurBackground with remote_humseg failed, ret:9", true},
      {"UpdateLutParams",
       [](VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.UpdateLutParams(nullptr, 0, kW, kH); },
       [](RemoteCalcSubstitute& r) { r.Runtime(9); }, "UpdateLutParams with remote_humseg failed, ret:9", true,
       VEK_ERR_NOT_INIT},
      {"SetBackground", [](VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.SetBackground(std::string()); },
       [](RemoteCalcSubstitute& r) { r.Runtime(9); }, "set bkg for remote_humseg failed, file_path:, ret:9", true},
      {"SetCurFrameRate", [](VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.SetCurFrameRate(20); },
       [](RemoteCalcSubstitute& r) { r.Runtime(9); },
       "SetCurFrameRate for remote_humseg failed, frame_rate:20, ret:9", true},
      // Settings give the remote side up on 10012 too.
      {"SetCurFrameRate not ready", [](VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.SetCurFrameRate(20); },
       [](RemoteCalcSubstitute& r) { r.Runtime(10012); },
       "SetCurFrameRate for remote_humseg failed, frame_rate:20, ret:10012", true},
      {"SetDefaultBackground", [](VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.SetDefaultBackground("", 7); },
       [](RemoteCalcSubstitute& r) { r.Runtime(9); },
       "SetDefaultBackground for remote_humseg failed, default_bkg:, ret:9", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A client that has given up sends nothing more, so a row needs its own client, and its own
    // substitute keeps a scripted answer from reaching the next row. It is declared before the
    // client so that it outlives it.
    RemoteCalcSubstitute remote;
    VEKHumanSegmentRemoteAsyncWithCpuMode s;
    ASSERT_EQ(Init(s), VEK_OK);
    row.script(remote);
    LogCapture log;
    EXPECT_EQ(row.call(s), row.local);
    EXPECT_EQ(Warnings(log), std::vector<std::string>{row.warning}) << log.Dump();
    EXPECT_EQ(s.RemoteFailed(), row.gives_up);
  }
}

TEST_F(RemoteWithLocal, LocalFailuresAreLoggedAndAnswered) {
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  ASSERT_EQ(Init(s), VEK_OK);
  LogCapture log;
  Bytes frame(12, 0), out(12);
  EXPECT_EQ(s.Process(frame.data(), 2, 2, VEKIMGFMT_RGB, 0, out.data(), nullptr, nullptr, nullptr, nullptr, 0, false,
                      nullptr),
            VEK_ERR_IMGFMT_NOT_ALLOWED);
  // RGB is refused by the client before anything is sent: that is a remote failure.
  EXPECT_TRUE(log.Has(kTag, 2, "Process with remote_humseg failed, ret:3"));
  // Both sides refuse, with different codes: the remote 3 is only a warning, the local 11 is an
  // error line and is what the caller gets.
  EXPECT_TRUE(log.Has(kTag, 3, "Process with _local_humseg failed, ret:11"));
  EXPECT_TRUE(s.RemoteFailed());

  // Both blenders refusing the default background still answer 0.
  VEKHumanSegmentRemoteAsyncWithCpuMode t;
  ASSERT_EQ(Init(t), VEK_OK);
  remote_.Runtime(5);
  // Taking the blender from the local segmenter makes its settings fail with 18,
  // VEK_ERR_WRONG_STATE, while the remote side is scripted to refuse with 5.
  vek::VEKHumanSegmentPeer::DropBlender(*vek::VEKHumanSegmentRemoteAsyncWithCpuModePeer::Local(t));
  log.Clear();
  EXPECT_EQ(t.SetDefaultBackground("/d.png", 1), VEK_OK);
  EXPECT_EQ(Warnings(log), (std::vector<std::string>{"SetDefaultBackground for remote_humseg failed, default_bkg:/d.png, ret:5",
                                                     "SetDefaultBackground for local_humseg failed, default_bkg:/d.png, ret:18"}));
  log.Clear();
  // The remote side was given up by the failure above, so only the local one is asked. Unlike
  // SetDefaultBackground, this setting hands the local failure back, and logs it at level 3.
  EXPECT_EQ(t.SetCurFrameRate(1), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "SetCurFrameRate for local_humseg failed, frame_rate:1, ret:18"));
}

TEST_F(RemoteWithLocal, OperationsItDoesNotOffer) {
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  ASSERT_EQ(Init(s), VEK_OK);
  Bytes rgb(12), frame = segtest::GreyFrame(kW, kH), out(frame.size());
  EXPECT_EQ(s.SetBackground(rgb.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(s.SetEnableVideoBkgPreDecode(true), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(s.SetMaxBkgDecodeFrameRate(1), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(s.SetWaitForVideoPreDecodeFinish(true), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(s.SetMaxVbgDecodeSize(1), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(s.SetMaxVbgDecodeDuration(1), VEK_ERR_NOT_SUPPORTED);
  vek::VEKHumanSegmentBlenderInterface* b = s.GetBlender();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->SetBackground(rgb.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->Process(frame.data(), kW, kH, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0, nullptr),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetMaxVbgDecodeSize(1), VEK_ERR_NOT_SUPPORTED);
  // The face's settings go to this object: both sides.
  EXPECT_EQ(b->SetCurFrameRate(24), VEK_OK);
  EXPECT_EQ(remote_.RuntimeTexts().size(), 1u);
  EXPECT_EQ(b->SetDefaultBackground("", 0), VEK_OK);
  EXPECT_EQ(remote_.RuntimeTexts().size(), 2u);
  EXPECT_TRUE(remote_.Commands().empty());
}

TEST_F(RemoteWithLocal, InitFailuresAndCallsOutsideInit) {
  {
    LogCapture log;
    VEKHumanSegmentRemoteAsyncWithCpuMode s;
    EXPECT_EQ(s.Init(ctx_.get(), dir_.path() + "/missing", 12, false), VEK_ERR_MODEL_MISSING);
    EXPECT_TRUE(log.Has(kTag, 3, "init the local humseg failed, ret:8"));
    // The local segmenter is initialised first; when that fails no child is started.
    EXPECT_EQ(remote_.Startups(), 0);
  }
  {
    // The code stays set until it is changed, so it is put back to VEK_OK below for the Init in
    // the loop.
    remote_.StartupCode(25);
    LogCapture log;
    VEKHumanSegmentRemoteAsyncWithCpuMode s;
    EXPECT_EQ(Init(s), 25);
    EXPECT_TRUE(log.Has(kTag, 3, "init the remote humseg failed, ret:25"));
    remote_.StartupCode(VEK_OK);
  }
  EXPECT_EQ(engine_.LiveEngines(), 0);
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  Bytes frame = segtest::GreyFrame(kW, kH), out(frame.size());
  // A client that was shut down must answer like one that never ran. Pass 0 ends with a full Init
  // and Uninit, which puts the client in the state that pass 1 checks.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "before Init" : "after Uninit");
    EXPECT_EQ(Frame(s), VEK_ERR_NOT_INIT);
    EXPECT_EQ(s.BlurByLastFrame(frame.data(), kW, kH, VEKIMGFMT_NV12, out.data(), nullptr), VEK_ERR_NOT_INIT);
    EXPECT_EQ(s.GetCurBackground(nullptr, nullptr, nullptr, nullptr), VEK_ERR_NOT_INIT);
    EXPECT_EQ(s.UpdateLutParams(nullptr, 0, 1, 1), VEK_ERR_NOT_INIT);
    EXPECT_EQ(s.ClearHistoryFrame(), VEK_ERR_NOT_INIT);
    EXPECT_EQ(s.SetCurFrameRate(1), VEK_OK);  // nothing asked, nothing refused
    EXPECT_EQ(s.SetDefaultBackground("", 0), VEK_OK);
    EXPECT_EQ(s.GetBlender(), nullptr);
    EXPECT_EQ(s.Uninit(), VEK_OK);
    if (pass == 0) {
      ASSERT_EQ(Init(s), VEK_OK);
      LogCapture log;
      EXPECT_EQ(Init(s), VEK_ERR_WRONG_STATE);
      EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
      EXPECT_EQ(s.Uninit(), VEK_OK);
    }
  }
}

}  // namespace
