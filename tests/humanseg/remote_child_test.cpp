// Remote person segmentation through the real child process (the core's host program loads this
// library and runs the business-type-3 entry): frames, commands 2 to 5 and runtime types 1 to 4
// equal to a local segmenter's; the asynchronous client answering locally while the child starts,
// giving it up when it fails or is killed, and a child killed in the middle of a command.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "remote_fixtures.h"
#include "support/enginesubstitute.h"
#include "support/strengthnet.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegmentremote.h"
#include "vek/vekmediaencoder.h"

namespace {

using remotetest::Bytes;
using vek::VEKHumanSegmentInterface;
using vek::VEKHumanSegmentRemoteAsyncWithCpuMode;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;

constexpr char kTag[] = "vek.VEKHumansegmentRemote";
constexpr int kW = 128, kH = 72;
constexpr size_t kF = kW * kH * 3 / 2, kPixels = kW * kH;

struct Result {
  VEKErrorCode_ code = -100;
  Bytes img, out, mask, colormap;
  int has_person = -1;
};

Result Segment(VEKHumanSegmentInterface* s, int index, int rotation, const _VEKRect* face = nullptr) {
  Result r;
  r.img = vek::test::HumanSegSceneFrame(kW, kH, index, rotation, VEKIMGFMT_NV12);
  r.out.assign(kF, 0);
  r.colormap.assign(3 * kPixels, 0);
  const unsigned char* mask = nullptr;
  r.code = s->Process(r.img.data(), kW, kH, VEKIMGFMT_NV12, rotation, r.out.data(), &r.has_person, &mask,
                      r.colormap.data(), nullptr, 100, false, face);
  if (mask != nullptr && r.has_person == 1) r.mask.assign(mask, mask + kPixels);
  return r;
}

void ExpectEqual(const Result& remote, const Result& local) {
  ASSERT_EQ(remote.code, VEK_OK);
  ASSERT_EQ(local.code, VEK_OK);
  EXPECT_EQ(local.has_person, 1);  // the scene shows a person: every output is compared
  EXPECT_EQ(remote.has_person, local.has_person);
  EXPECT_TRUE(remote.img == local.img);
  EXPECT_TRUE(remote.out == local.out);
  EXPECT_TRUE(remote.mask == local.mask);
  EXPECT_TRUE(remote.colormap == local.colormap);
}

class RemoteChild : public testing::Test {
 protected:
  void SetUp() override {
    // The children of a sanitizer build start slowly on a busy machine.
    settings_.Set("humseg_remote_calc_init_timeout", "30000");
  }

  remotetest::ScopedSettings settings_;
  remotetest::ScopedChildGpuEmulation gpu_;
  vek::test::ScopedContext ctx_;
  segtest::ModelDir dir_{remotetest::AnyModeModel(kW, kH, "humanseg")};
};

TEST_F(RemoteChild, EverythingEqualsTheLocalSegmenter) {
  settings_.Set("enable_humseg_d3d_remote_calc", "1");
  LogCapture log;
  VEKHANDLE remote_handle = nullptr, local_handle = nullptr;
  ASSERT_EQ(VEKHumanSegmentCreate(ctx_.get(), dir_.path().c_str(), 12, &remote_handle), VEK_OK) << log.Dump();
  ASSERT_EQ(VEKHumanSegmentCreateLocal(ctx_.get(), dir_.path().c_str(), 12, &local_handle), VEK_OK);
  auto* remote = static_cast<VEKHumanSegmentInterface*>(remote_handle);
  auto* local = static_cast<VEKHumanSegmentInterface*>(local_handle);
  ASSERT_NE(dynamic_cast<vek::VEKHumansegmentRemote*>(remote), nullptr);

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    ExpectEqual(Segment(remote, i, 0), Segment(local, i, 0));
  }
  {
    SCOPED_TRACE("turned frame");
    ExpectEqual(Segment(remote, 4, 90), Segment(local, 4, 90));
  }
  {
    // Command 2: the last mask over a new frame.
    Bytes a = vek::test::HumanSegSceneFrame(kW, kH, 5, 90, VEKIMGFMT_NV12), b = a, ra(kF), rb(kF);
    ASSERT_EQ(remote->BlurByLastFrame(a.data(), kW, kH, VEKIMGFMT_NV12, ra.data(), nullptr), VEK_OK);
    ASSERT_EQ(local->BlurByLastFrame(b.data(), kW, kH, VEKIMGFMT_NV12, rb.data(), nullptr), VEK_OK);
    EXPECT_TRUE(ra == rb);
  }
  // Runtime types 1 to 4 on both, then a frame over the picture with light fusion.
  vek::test::TempDir files;
  const Bytes rgb = vek::test::HumanSegSceneRgb(kW, kH, 9);
  const std::string picture = files.File("bg.jpg");
  ASSERT_EQ(vek::VEKMediaEncodeImage(rgb.data(), kW, kH, VEKIMGFMT_RGB, picture), VEK_OK);
  const std::string lowlight = files.File("lowlight");
  std::filesystem::create_directories(lowlight);
  vek::test::StrengthModelSpec spec;
  spec.weight = -1.f;
  spec.bias = 1.f;
  ASSERT_TRUE(vek::test::WriteStrengthModel(lowlight, spec));
  for (VEKHumanSegmentInterface* s : {remote, local}) {
    vek::VEKHumanSegmentBlenderInterface* b = s->GetBlender();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->SetBackground(picture), VEK_OK) << log.Dump();
    EXPECT_EQ(b->SetCurFrameRate(25), VEK_OK);
    EXPECT_EQ(b->SetDefaultBackground("", 0xFF00FF00u), VEK_OK);
    EXPECT_EQ(s->UpdateLutParams(lowlight.c_str(), 0, kW, kH), VEK_OK) << log.Dump();
  }
  const _VEKRect face{10, 40, 24, 24};
  {
    SCOPED_TRACE("picture background and light fusion");
    ExpectEqual(Segment(remote, 6, 0, &face), Segment(local, 6, 0, &face));
  }
  // Commands 3 and 4.
  int rw = 0, rh = 0, lw = 0, lh = 0;
  _VEKImgFmt rf = VEKIMGFMT_GRAY, lf = VEKIMGFMT_GRAY;
  ASSERT_EQ(VEKHumanSegmentBlenderGetCurBackground(remote->GetBlender(), &rw, &rh, &rf, nullptr), VEK_OK);
  ASSERT_EQ(local->GetBlender()->GetCurBackground(&lw, &lh, &lf, nullptr), VEK_OK);
  EXPECT_EQ(rw, kW);
  EXPECT_EQ(std::make_pair(rw, rh), std::make_pair(lw, lh));
  EXPECT_EQ(rf, lf);
  Bytes rbg(kF), lbg(kF);
  ASSERT_EQ(remote->GetBlender()->GetCurBackground(nullptr, nullptr, nullptr, rbg.data()), VEK_OK);
  ASSERT_EQ(local->GetBlender()->GetCurBackground(nullptr, nullptr, nullptr, lbg.data()), VEK_OK);
  EXPECT_TRUE(rbg == lbg);
  // Command 5, then the smoothing starts over on both.
  EXPECT_EQ(VEKHumanSegmentClearHistoryFrame(remote_handle), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentClearHistoryFrame(local_handle), VEK_OK);
  ExpectEqual(Segment(remote, 7, 0), Segment(local, 7, 0));
  // The child's own lines reach this log.
  EXPECT_EQ(VEKHumanSegmentBlenderSetBackgroundWithFile(remote->GetBlender(), "/missing/bg.png"), 28);
  EXPECT_EQ(VEKHumanSegmentDestroy(remote_handle), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentDestroy(local_handle), VEK_OK);
}

// The asynchronous start answers locally (silently for the remote side) until the child is
// ready; then the child serves; a child that is killed is given up with one warning.
TEST_F(RemoteChild, AsynchronousStartThenAKilledChild) {
  EngineSubstitute local_engine("humanseg");  // the child loads its own network
  local_engine.Blob("0", {1, 2, kH, kW});
  LogCapture log;
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  ASSERT_EQ(s.Init(ctx_.get(), dir_.path(), 12, false), VEK_OK);
  EXPECT_EQ(Segment(&s, 0, 0).code, VEK_OK);
  EXPECT_EQ(local_engine.Calls().size(), 1u);
  ASSERT_TRUE(remotetest::WaitFor([&] { return s.GetRemoteHumsegInitState() != VEK_RC_INIT_STARTING; }));
  ASSERT_EQ(s.GetRemoteHumsegInitState(), VEK_RC_INIT_DONE) << log.Dump();
  for (const vek::test::LogLine& l : log.Lines()) {
    EXPECT_FALSE(l.tag == kTag && l.level >= 2) << l.text;
  }
  const size_t local_runs = local_engine.Calls().size();
  const Result served = Segment(&s, 1, 0);
  EXPECT_EQ(served.code, VEK_OK);
  EXPECT_EQ(served.has_person, 1);
  EXPECT_EQ(local_engine.Calls().size(), local_runs);

  const int pid = vek::VEKRemoteCalcGetProcessId(vek::VEKHumanSegmentRemoteAsyncWithCpuModePeer::RemoteHandle(s));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  log.Clear();
  EXPECT_EQ(Segment(&s, 2, 0).code, VEK_OK);
  EXPECT_TRUE(s.RemoteFailed());
  EXPECT_TRUE(log.Has(kTag, 2, "Process with remote_humseg failed, ret:10004")) << log.Dump();
  EXPECT_EQ(local_engine.Calls().size(), local_runs + 1);
  log.Clear();
  EXPECT_EQ(Segment(&s, 3, 0).code, VEK_OK);
  EXPECT_EQ(local_engine.Calls().size(), local_runs + 2);
  EXPECT_EQ(log.Count("remote_humseg"), 0);
  EXPECT_EQ(s.Uninit(), VEK_OK);
}

// A child whose segmenter cannot start (mode 12 without emulation there): the frames are
// answered locally until its failure is known, which gives it up with one warning.
TEST_F(RemoteChild, ChildFailingItsInitIsGivenUp) {
  unsetenv("VEK_EMULATE_GPU");
  LogCapture log;
  VEKHumanSegmentRemoteAsyncWithCpuMode s;
  ASSERT_EQ(s.Init(ctx_.get(), dir_.path(), 12, false), VEK_OK);
  int frames = 0;
  ASSERT_TRUE(remotetest::WaitFor([&] {
    EXPECT_EQ(Segment(&s, frames++, 0).code, VEK_OK);
    return s.RemoteFailed();
  }));
  EXPECT_EQ(log.Count("Process with remote_humseg failed, ret:3"), 1) << log.Dump();
  EXPECT_EQ(s.GetRemoteHumsegInitState(), VEK_RC_INIT_FAILED);
  EXPECT_EQ(Segment(&s, frames, 0).code, VEK_OK);
  EXPECT_EQ(log.Count("remote_humseg failed"), 1);
}

// Killed in the middle of a command: the call answers 10004 (or 25 at the command time-out), well
// within the time-out, and every later call 10004; nothing hangs.
TEST_F(RemoteChild, ChildKilledDuringACommand) {
  vek::VEKHumansegmentRemote client;
  ASSERT_EQ(client.Init(ctx_.get(), dir_.path(), 12, false), VEK_OK);
  ASSERT_EQ(vek::VEKRemoteCalcSetCommandTimeout(client.RemoteHandle(), 5000), VEK_OK);
  const int pid = vek::VEKRemoteCalcGetProcessId(client.RemoteHandle());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Segment(&client, 0, 0).code, VEK_OK);
  std::atomic<bool> stop{false};
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(pid, SIGKILL);
    stop = true;
  });
  VEKErrorCode_ code = VEK_OK;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; code == VEK_OK && i < 100000; ++i) code = Segment(&client, i, 0).code;
  killer.join();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(code == VEK_CORE_REMOTE_FAILED || code == VEK_ERR_TIMEOUT) << code;
  EXPECT_LT(ms, 6000);
  EXPECT_EQ(Segment(&client, 0, 0).code, VEK_CORE_REMOTE_FAILED);
  EXPECT_EQ(client.Uninit(), VEK_OK);
}

}  // namespace
