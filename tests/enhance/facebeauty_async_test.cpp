// The asynchronous face-beauty engine: frames handed to its worker one frame late, the core's codes
// 13, 21 and 29 on the worker, and Uninit from every hand-over state. Run under ThreadSanitizer too.
#include <chrono>
#include <thread>

#include "facebeauty_fixtures.h"
#include "support/childwatch.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"

namespace {

using vek::test::MsSince;
using Clock = std::chrono::steady_clock;
using fbtest::FaceBeautyTest;
using vek::test::EngineSubstitute;
using vek::test::FaceFrame;
using vek::test::LogCapture;

constexpr int kW = 64, kH = 32;
constexpr size_t kBytes = kW * kH * 3 / 2;

// Long enough for the worker to take a frame handed to it (it waits in slices of 50 ms at most).
void LetTheWorkerRun() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

std::vector<uint8_t> Filled(uint8_t v) { return std::vector<uint8_t>(kBytes, v); }
std::vector<float> Scripted(uint8_t v) { return std::vector<float>(kBytes, v); }

class FaceBeautyAsync : public FaceBeautyTest {
 protected:
  VEKHANDLE Async(int w = kW, int h = kH, int beauty = 60, int whiten = 70) { return Local(w, h, beauty, whiten, 0, true); }
  static int Process(VEKHANDLE h, std::vector<uint8_t>& frame, _VEKImgFmt fmt = VEKIMGFMT_NV12) {
    return VEKFaceBeautyProcess(h, frame.data(), fmt);
  }
};

TEST_F(FaceBeautyAsync, EachCallReturnsThePreviousFramesResult) {
  const int w = 160, h = 90;
  VEKHANDLE sync = Local(w, h, 60, 70), async = Async(w, h);
  std::vector<std::vector<uint8_t>> frames, results;
  for (unsigned k = 0; k < 4; ++k) {
    frames.push_back(FaceFrame(w, h, 20 + k).nv12);
    std::vector<uint8_t> r = frames.back();
    ASSERT_EQ(Process(sync, r), VEK_OK);
    results.push_back(r);
  }
  std::vector<uint8_t> frame = frames[0];
  ASSERT_EQ(Process(async, frame), VEK_OK);
  EXPECT_EQ(frame, frames[0]);  // the first call returns its frame untouched
  for (size_t k = 1; k < frames.size(); ++k) {
    LetTheWorkerRun();
    frame = frames[k];
    ASSERT_EQ(Process(async, frame), VEK_OK);
    EXPECT_EQ(frame, results[k - 1]) << "call " << k + 1;
  }
  EXPECT_EQ(VEKFaceBeautyDestroy(async), VEK_OK);
  EXPECT_EQ(VEKFaceBeautyDestroy(sync), VEK_OK);
}

TEST_F(FaceBeautyAsync, ACallBeforeTheWorkerTookThePreviousFrameGetsItsOwnResult) {
  const int w = 32, h = 16;
  const std::vector<uint8_t> f1 = FaceFrame(w, h, 1).nv12, f2 = FaceFrame(w, h, 2).nv12;
  VEKHANDLE sync = Local(w, h, 60, 70);
  std::vector<uint8_t> r1 = f1, r2 = f2;
  ASSERT_EQ(Process(sync, r1), VEK_OK);
  ASSERT_EQ(Process(sync, r2), VEK_OK);
  ASSERT_NE(r1, r2);
  int own = 0;
  for (int attempt = 0; attempt < 40 && own < 3; ++attempt) {
    VEKHANDLE async = Async(w, h);
    std::vector<uint8_t> a = f1, b = f2;
    ASSERT_EQ(Process(async, a), VEK_OK);
    ASSERT_EQ(Process(async, b), VEK_OK);  // at once: the worker may not have woken yet
    EXPECT_TRUE(b == r1 || b == r2);
    own += b == r2;
    VEKFaceBeautyDestroy(async);
  }
  EXPECT_GT(own, 0);
  VEKFaceBeautyDestroy(sync);
}

TEST_F(FaceBeautyAsync, RerunOn29) {
  EngineSubstitute engine("face_beauty");
  engine.Run(29).Run(29).Run(VEK_OK, {Scripted(200)}).Run(VEK_OK, {Scripted(201)});
  VEKHANDLE h = Async();
  std::vector<uint8_t> frame = Filled(1);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  LetTheWorkerRun();
  frame = Filled(2);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  EXPECT_EQ(frame, Filled(200));
  const std::vector<EngineSubstitute::Call> calls = engine.Calls();
  ASSERT_GE(calls.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].inputs[0], Filled(1)) << "run " << i;  // one frame, three runs
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

TEST_F(FaceBeautyAsync, Code13ReturnsTheFrameUnprocessed) {
  EngineSubstitute engine("face_beauty");
  engine.Run(13).Run(VEK_OK, {Scripted(99)});
  VEKHANDLE h = Async();
  std::vector<uint8_t> frame = Filled(5);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  LetTheWorkerRun();
  frame = Filled(6);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  EXPECT_EQ(frame, Filled(5));
  LetTheWorkerRun();
  frame = Filled(7);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  EXPECT_EQ(frame, Filled(99));
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

TEST_F(FaceBeautyAsync, Code21DropsTheEngineAndTheNextFrameRebuildsIt) {
  EngineSubstitute engine("face_beauty");
  engine.Run(21).Run(VEK_OK, {Scripted(77)});
  VEKHANDLE h = Async(kW, kH, 10, 20);
  ASSERT_EQ(VEKFaceBeautySetBeautyLevel(h, 55), VEK_OK);
  ASSERT_EQ(VEKFaceBeautySetWhiteningLevel(h, 65), VEK_OK);
  std::vector<uint8_t> frame = Filled(3);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  LetTheWorkerRun();
  EXPECT_EQ(engine.LiveEngines(), 0);
  frame = Filled(4);
  ASSERT_EQ(Process(h, frame), VEK_OK);  // the dropped frame comes back unprocessed
  EXPECT_EQ(frame, Filled(3));
  LetTheWorkerRun();
  ASSERT_EQ(engine.Requests().size(), 2u);
  EXPECT_EQ(engine.LiveEngines(), 1);
  const Json::Value args = engine.Requests()[1].description["layers"][0]["args"];
  EXPECT_EQ(args, fbtest::List({"55", "65", "512"}));
  frame = Filled(8);
  ASSERT_EQ(Process(h, frame), VEK_OK);
  EXPECT_EQ(frame, Filled(77));
  // The rebuilt engine is told the format again before its first frame.
  int formats = 0;
  for (const auto& c : engine.Configs()) formats += c.second == "{\"frame_format\":6}\n";
  EXPECT_EQ(formats, 2);
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
}

TEST_F(FaceBeautyAsync, SettersAndFramesNeverRaceAWorkerThatDropsItsEngine) {
  EngineSubstitute engine("face_beauty");
  engine.Run(21);  // every run: dropped, rebuilt on the next frame
  VEKHANDLE h = Async();
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> frame = Filled(static_cast<uint8_t>(i));
    EXPECT_EQ(Process(h, frame), VEK_OK);
    const int a = VEKFaceBeautySetBeautyLevel(h, i), b = VEKFaceBeautySetWhiteningLevel(h, i);
    EXPECT_TRUE(a == VEK_OK || a == VEK_ERR_NOT_INIT) << a;
    EXPECT_TRUE(b == VEK_OK || b == VEK_ERR_NOT_INIT) << b;
  }
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
}

TEST_F(FaceBeautyAsync, PackedFramesAreRefused) {
  VEKHANDLE h = Async();
  LogCapture log;
  for (_VEKImgFmt fmt : {VEKIMGFMT_RGB, VEKIMGFMT_BGR, VEKIMGFMT_BGRA}) {
    std::vector<uint8_t> frame(kW * kH * 3, 9);
    EXPECT_EQ(VEKFaceBeautyProcess(h, frame.data(), fmt), VEK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(frame, std::vector<uint8_t>(kW * kH * 3, 9));
  }
  EXPECT_EQ(log.Count("the imgfmt is not support"), 3);
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

// The hand-over states as a caller can leave them: idle, a frame the worker cannot finish (29 every
// time), a result waiting; and a Process still waiting for its result, from a second thread.
TEST_F(FaceBeautyAsync, UninitReturnsPromptlyFromEveryState) {
  constexpr int64_t kPromptMs = 500;
  {
    VEKHANDLE h = Async();
    const auto t = Clock::now();
    EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
    EXPECT_LT(MsSince(t), kPromptMs) << "idle";
  }
  {
    VEKHANDLE h = Async();
    std::vector<uint8_t> frame = Filled(1);
    ASSERT_EQ(Process(h, frame), VEK_OK);
    LetTheWorkerRun();
    const auto t = Clock::now();
    EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
    EXPECT_LT(MsSince(t), kPromptMs) << "result waiting";
  }
  // The worker reruns on 29 at once: tiny frames keep the substitute's record of runs small.
  EngineSubstitute engine("face_beauty");
  engine.Run(29);
  const std::vector<uint8_t> one(6, 1), two(6, 2);
  {
    VEKHANDLE h = Async(2, 2);
    std::vector<uint8_t> frame = one;
    ASSERT_EQ(Process(h, frame), VEK_OK);
    LetTheWorkerRun();
    const auto t = Clock::now();
    EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
    EXPECT_LT(MsSince(t), kPromptMs) << "frame waiting";
  }
  {
    vek::VEKFaceBeautyEngineImp imp;
    ASSERT_EQ(imp.Init(ctx_.get(), 2, 2, 0, 0, static_cast<int>(warm_.size()), warm_.data(), 0, true), VEK_OK);
    std::vector<uint8_t> first = one, second = two;
    ASSERT_EQ(imp.Process(first.data(), VEKIMGFMT_NV12), VEK_OK);
    LogCapture log;
    int answer = -100;
    std::thread caller([&] { answer = imp.Process(second.data(), VEKIMGFMT_NV12); });  // waits for a result
    LetTheWorkerRun();
    const auto t = Clock::now();
    EXPECT_EQ(imp.Uninit(), VEK_OK);
    caller.join();
    EXPECT_LT(MsSince(t), kPromptMs) << "a call waiting";
    EXPECT_EQ(answer, VEK_ERR_WRONG_STATE);  // the worker ended: no endless wait
    EXPECT_EQ(second, two);
    EXPECT_TRUE(log.Has("vek.VEKFaceBeauty", 3, "the facebeauty worker is not running")) << log.Dump();
  }
}

}  // namespace
