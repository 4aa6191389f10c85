// The gaze network in a remote engine: the core's child runs the real (generated) network.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "enhance/gaze_fixtures.h"
#include "support/logcapture.h"
#include "vek/vekbizcfg.h"
#include "vekcore/vekcore_engine_remote.h"

namespace {

using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::TempDir;

// Holds one model directory whose network answers flow (3, -1) and weights (0.7, 0.2, 0.1)
// everywhere, and one set of measurements that asks for a correction, so a local and a remote
// handle differ only in where the network runs.
class GazeRemote : public testing::Test {
 protected:
  void SetUp() override { VEKBizConfig::GetInstance()->SetCfgFile(""); }
  void TearDown() override { VEKBizConfig::GetInstance()->SetCfgFile(""); }

  VEKHANDLE Create(bool remote) {
    // The store is process-wide, so the switch is written just before each creation; that lets one
    // test hold a local and a remote handle side by side.
    VEKBizConfig::GetInstance()->SetBizKVConfig("gaze_remote_calc", remote ? "1" : "0");
    VEKHANDLE h = nullptr;
    EXPECT_EQ(VEKGazeCorrectionCreate(ctx_.get(), model_dir_.c_str(), 0, &h), VEK_OK) << log_.Dump();
    return h;
  }
  int Process(VEKHANDLE h, std::vector<unsigned char>& frame) {
    return VEKGazeCorrectionProcess(h, frame.data(), kW, kH, VEKIMGFMT_NV12, &params_);
  }

  static constexpr int kW = 320, kH = 240;
  TempDir dir_;
  ScopedContext ctx_;
  LogCapture log_;
  std::string model_dir_ = vek::test::GazeModelDir(dir_, "gaze", {3, -1}, {0.7f, 0.2f, 0.1f});
  vek::GazeParams params_ = vek::test::LookingAhead(_VEKRect{80, 60, 64, 32}, _VEKRect{80, 180, 64, 32});
};

TEST_F(GazeRemote, RemoteFramesEqualLocalOnes) {
  VEKHANDLE local = Create(false);
  VEKHANDLE remote = Create(true);
  ASSERT_TRUE(local && remote);
  // Three frames, because the flow history starts to mix at the second one and has to agree as
  // well.
  for (unsigned frame = 0; frame < 3; ++frame) {
    std::vector<unsigned char> a = vek::test::GazeFrame(kW, kH, frame), b = a, original = a;
    ASSERT_EQ(Process(local, a), VEK_OK);
    ASSERT_EQ(Process(remote, b), VEK_OK);
    // Without this, two handles that both left the frame alone would pass as equal.
    EXPECT_NE(a, original);
    EXPECT_EQ(a, b) << frame;
  }
  EXPECT_EQ(VEKGazeCorrectionDestroy(remote), VEK_OK);
  EXPECT_EQ(VEKGazeCorrectionDestroy(local), VEK_OK);
}

TEST_F(GazeRemote, ChildKilledBetweenFramesLeavesTheEyesUntouched) {
  VEKHANDLE h = Create(true);
  ASSERT_NE(h, nullptr);
  std::vector<unsigned char> frame = vek::test::GazeFrame(kW, kH);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  int child = vek::GetRemoteEngineProcessId(vek::GazeCorrectionPeer::Engine(*static_cast<vek::VEKGazeCorrection*>(h)));
  // Must stop the test here: kill() with 0 or a negative number would signal a whole process
  // group, the test itself included.
  ASSERT_GT(child, 0);
  kill(child, SIGKILL);
  frame = vek::test::GazeFrame(kW, kH);
  std::vector<unsigned char> original = frame;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Process(h, frame), VEK_OK);
  // Three seconds lies below the 5000 ms default time-out of the remote record, so a call that sat
  // out that time would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(frame, original);
  // One line for each eye; the frame itself still answers VEK_OK.
  EXPECT_EQ(log_.Count("gaze model run fail, ret:10004"), 2) << log_.Dump();
  EXPECT_EQ(Process(h, frame), VEK_OK);  // and every later frame, without waiting
  EXPECT_EQ(frame, original);
  EXPECT_EQ(VEKGazeCorrectionDestroy(h), VEK_OK);
  int status = 0;
  // With -1 and ECHILD the process has no child left at all, not even a zombie, so the killed one
  // was reaped by now.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
