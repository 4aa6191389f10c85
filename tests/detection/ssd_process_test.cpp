// The frame pipeline of both detectors: what the networks are fed, refused frames, failing runs,
// the state rules and the memory a steady stream of frames needs.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "detection/detection_fixtures.h"
#include "support/alloccount.h"
#include "support/detectionaccess.h"
#include "support/detectionmodels.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekobjectdetection.h"
#include "vek/vekobjectdetection_v2.h"

namespace {

using vek::DetectionTestAccess;
using vek::test::LogCapture;

// One confident box on a 64 x 64 input (see ssd_decode_test.cpp for the priors).
struct OneBoxV2 {
  // Nine priors with two classes give 18 scores and 36 offsets. Index 1 is prior 0 of class 1, the
  // only score above the threshold, so each successful frame yields exactly one box.
  OneBoxV2() : model(Config()) {
    std::vector<float> scores(18, 0.0f);
    scores[1] = 0.9f;
    model.engine.Always({std::vector<float>(36, 0.0f), scores});
    EXPECT_EQ(d.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
  }
  static vek::test::V2Config Config() {
    vek::test::V2Config config;
    // Three different means make a swapped channel order visible in the values that reach the
    // network.
    config.tail.means[0] = 10;
    config.tail.means[1] = 20;
    config.tail.means[2] = 30;
    return config;
  }
  // The detector is declared last and so destroyed first, before the scripted model and the
  // context it was initialised with.
  vek::test::ScopedContext ctx;
  vek::test::ScriptedV2 model;
  vek::VEKObjectDetection_V2 d;
};

TEST(SsdProcess, BgrPlanesMinusTheMeansAreFedAndABgrFrameIsUsedInPlace) {
  // The same picture as BGR and as RGB: the network sees the same planes.
  std::vector<unsigned char> bgr(64 * 64 * 3), rgb(bgr.size());
  // The blue and green patterns have periods of 251 and 13 and red is constant, so exchanged
  // planes or shifted pixels cannot compare equal. The largest green value is 12 x 7 = 84, well
  // within a byte.
  for (size_t i = 0; i < bgr.size() / 3; ++i) {
    bgr[3 * i] = static_cast<unsigned char>(i % 251);
    bgr[3 * i + 1] = static_cast<unsigned char>(i % 13 * 7);
    bgr[3 * i + 2] = 200;
    rgb[3 * i] = bgr[3 * i + 2];
    rgb[3 * i + 1] = bgr[3 * i + 1];
    rgb[3 * i + 2] = bgr[3 * i];
  }
  size_t blocks[2];
  std::vector<float> fed[2];
  for (int run = 0; run < 2; ++run) {
    // A new detector for each run starts with its own pool, which makes the two block counts
    // comparable.
    OneBoxV2 one;
    unsigned char* frame = run == 0 ? bgr.data() : rgb.data();
    ASSERT_EQ(one.d.Process(frame, 64, 64, run == 0 ? VEKIMGFMT_BGR : VEKIMGFMT_RGB, 0), VEK_OK);
    blocks[run] = DetectionTestAccess::Pool(one.d).BlockCount();
    fed[run] = one.model.engine.Calls().at(0).Floats(0);
  }
  // The RGB frame needed a converted copy; the BGR one none.
  EXPECT_EQ(blocks[1], blocks[0] + 1);
  EXPECT_EQ(fed[0], fed[1]);
  ASSERT_EQ(fed[0].size(), 64u * 64 * 3);
  // The frame already has the network's size, so pixel 5 arrives unscaled. The planes follow one
  // another, 64 x 64 values each, and pixel 5 reads 5 - 10 = -5, 35 - 20 = 15 and 200 - 30 = 170.
  EXPECT_FLOAT_EQ(fed[0][5], 5 - 10.0f);                 // plane 0: blue
  EXPECT_FLOAT_EQ(fed[0][64 * 64 + 5], 5 % 13 * 7 - 20.0f);  // plane 1: green
  EXPECT_FLOAT_EQ(fed[0][2 * 64 * 64 + 5], 200 - 30.0f);     // plane 2: red
}

TEST(SsdProcess, RefusedFramesAnswerBeforeAnyWorkAndLeaveNoResults) {
  OneBoxV2 one;
  // Four bytes a pixel, because the accepted frame that precedes each refused one is BGRA. The
  // oversized cases pass this same small buffer, so they must be refused before a pixel is read.
  std::vector<unsigned char> frame(64 * 64 * 4, 0);
  // The two size limits are separate. 40000 x 20000 grey pixels are 800 million bytes, but three
  // bytes each make 2.4 billion, beyond the int maximum of 2147483647. 30000 x 20000 passes that
  // test with 1.8 billion and fails only at four bytes a pixel. The format is kept as an int so
  // that 99 fits in the table.
  struct Case {
    const char* what;
    unsigned char* img;
    int w, h, fmt;
    VEKErrorCode_ code;
  } cases[] = {
      {"null image", nullptr, 64, 64, VEKIMGFMT_BGR, VEK_ERR_INVALID_PARAM},
      {"width 0", frame.data(), 0, 64, VEKIMGFMT_BGR, VEK_ERR_INVALID_PARAM},
      {"negative height", frame.data(), 64, -2, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
      {"w x h x 3 beyond the int range", frame.data(), 40000, 20000, VEKIMGFMT_GRAY, VEK_ERR_INVALID_PARAM},
      {"four bytes a pixel beyond the int range", frame.data(), 30000, 20000, VEKIMGFMT_RGBA, VEK_ERR_INVALID_PARAM},
      {"odd NV12 width", frame.data(), 63, 64, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM},
      {"ARGB has no conversion", frame.data(), 64, 64, VEKIMGFMT_ARGB, VEK_ERR_NOT_SUPPORTED},
      {"an unknown format", frame.data(), 64, 64, 99, VEK_ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    // A good frame comes first in every case, so the empty result further down proves that the
    // refused frame cleared the old box.
    ASSERT_EQ(one.d.Process(frame.data(), 64, 64, VEKIMGFMT_BGRA, 0), VEK_OK);
    ASSERT_EQ(one.d.GetObjRect("human").size(), 1u);
    const size_t runs = one.model.engine.Calls().size();
    // The capture starts after the accepted frame, so whatever it holds was logged by the refused
    // one.
    LogCapture log;
    EXPECT_EQ(one.d.Process(c.img, c.w, c.h, static_cast<_VEKImgFmt>(c.fmt), 90), c.code) << c.what;
    EXPECT_EQ(one.model.engine.Calls().size(), runs) << c.what;
    EXPECT_TRUE(one.d.GetObjRect("human").empty()) << c.what;
    EXPECT_FALSE(log.Empty()) << c.what;
  }
}

TEST(SsdProcess, FailingRunsAnswerTheirCodeWithTheirText) {
  vek::test::ScopedContext ctx;
  {
    vek::test::ScriptedV1 models(vek::test::V1Config(), {{{1, 1}}, {{1, 1}}, {{1, 1}}});
    models.loc.Run(VEK_CORE_ENGINE_LOST);
    vek::VEKObjectDetection d;
    ASSERT_EQ(d.Init(ctx.get(), models.dir.path(), 0), VEK_OK);
    std::vector<unsigned char> frame(64 * 64 * 3, 0);
    LogCapture log;
    EXPECT_EQ(d.Process(frame.data(), 64, 64, VEKIMGFMT_RGB, 0), VEK_CORE_ENGINE_LOST);
    EXPECT_TRUE(log.Has("VEKObjectDetection", 3, "_loc do process fail")) << log.Dump();
    // The location model runs first, and its failure ends the frame before the confidence model is
    // started.
    EXPECT_TRUE(models.conf.Calls().empty());
    // The scratch went back to the pool.
    EXPECT_EQ(DetectionTestAccess::Pool(d).BlocksInUse(), 14u);
  }
  {
    OneBoxV2 one;
    one.model.engine.Run(VEK_CORE_RUN_FAILED);  // the second run
    std::vector<unsigned char> frame(64 * 64 * 3, 0);
    ASSERT_EQ(one.d.Process(frame.data(), 64, 64, VEKIMGFMT_BGR, 0), VEK_OK);
    // The first frame has to leave a box behind, otherwise the empty result after the failed run
    // would prove nothing.
    ASSERT_FALSE(one.d.GetObjRect("human").empty());
    LogCapture log;
    EXPECT_EQ(one.d.Process(frame.data(), 64, 64, VEKIMGFMT_BGR, 0), VEK_CORE_RUN_FAILED);
    EXPECT_TRUE(log.Has("VEKObjectDetection_V2", 3, "_base do process fail"));
    EXPECT_TRUE(one.d.GetObjRect("human").empty());
  }
}

TEST(SsdProcess, StateRules) {
  // Both detectors are driven through their common interface, so they must agree on the codes and
  // differ only in the log tag.
  for (int version : {1, 2}) {
    std::unique_ptr<vek::VEKObjectDetection_interface> d;
    if (version == 1) {
      d.reset(new vek::VEKObjectDetection());
    } else {
      d.reset(new vek::VEKObjectDetection_V2());
    }
    const char* tag = version == 1 ? "VEKObjectDetection" : "VEKObjectDetection_V2";
    LogCapture log;
    std::vector<unsigned char> frame(16 * 16 * 3, 0);
    EXPECT_EQ(d->Process(frame.data(), 16, 16, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has(tag, 3, "it is not init"));
    // Clearing drops the line logged by Process, so the count of 2 below stands for one line from
    // each getter.
    log.Clear();
    EXPECT_TRUE(d->GetObjRect("human").empty());
    EXPECT_TRUE(d->GetObjBox("human").empty());
    EXPECT_EQ(log.Count("it is not init"), 2);
    EXPECT_EQ(d->Uninit(), VEK_ERR_NOT_INIT);
  }
  OneBoxV2 one;
  EXPECT_EQ(one.d.Init(one.ctx.get(), one.model.dir.path(), 0), VEK_ERR_WRONG_STATE);
  std::vector<unsigned char> frame(64 * 64 * 3, 0);
  ASSERT_EQ(one.d.Process(frame.data(), 64, 64, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_EQ(one.d.Uninit(), VEK_OK);
  // Uninit itself must release the engines: the detector object is still alive here, so its
  // destructor cannot have done it.
  EXPECT_EQ(one.model.engine.LiveEngines(), 0);
  // After Uninit the results are gone and the object can be built again.
  LogCapture log;
  EXPECT_TRUE(one.d.GetObjRect("human").empty());
  EXPECT_TRUE(log.Has("VEKObjectDetection_V2", 3, "it is not init"));
  EXPECT_EQ(one.d.Init(one.ctx.get(), one.model.dir.path(), 0), VEK_OK);
}

// After the first frame, a frame costs no more heap allocations than its engine runs alone.
template <class Detector>
void ExpectNoAllocationsBeyondTheEngines(int version) {
  // GTEST_SKIP returns from this helper only. The calling test goes on to the second detector,
  // which skips in the same way.
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  vek::test::TempDir dir;
  vek::test::SsdModelOptions shape;
  shape.version = version;
  ASSERT_TRUE(vek::test::WriteSsdModelDir(dir.path(), shape));
  vek::test::ScopedContext ctx;
  Detector d;
  ASSERT_EQ(d.Init(ctx.get(), dir.path(), 0), VEK_OK);
  const int w = 640, h = 360;
  std::vector<unsigned char> frame = vek::test::TexturedFrame(w, h);
  // Two red shapes of different sizes give the decoding and suppression steps more than one object
  // to work on while allocations are counted.
  vek::test::PaintRect(frame, w, h, 250, 110, 108, 108, vek::test::kBgrRed);
  vek::test::PaintRect(frame, w, h, 420, 40, 54, 54, vek::test::kBgrRed);
  // These frames have the same size, format and rotation as the measured one, so buffers that grow
  // on first use have reached their size before counting starts.
  ASSERT_EQ(d.Process(frame.data(), w, h, VEKIMGFMT_BGR, 90), VEK_OK);
  ASSERT_EQ(d.Process(frame.data(), w, h, VEKIMGFMT_BGR, 90), VEK_OK);
  ASSERT_FALSE(d.GetObjRect("human").empty());

  vek::test::AllocationCounter frame_count, engine_count;
  frame_count.Start();
  const VEKErrorCode_ code = d.Process(frame.data(), w, h, VEKIMGFMT_BGR, 90);
  // Counting stops before the code is checked, which keeps allocations made by the assertion out
  // of the total.
  frame_count.Stop();
  ASSERT_EQ(code, VEK_OK);
  engine_count.Start();
  // This runs the same engines without the rest of the pipeline and sets the allowance. Anything
  // that preprocessing, decoding or suppression allocates on top of it makes the comparison below
  // fail.
  const VEKErrorCode_ run = DetectionTestAccess::RunEngines(d);
  engine_count.Stop();
  ASSERT_EQ(run, VEK_OK);
  EXPECT_LE(frame_count.count(), engine_count.count()) << "version " << version;
}

TEST(SsdProcess, SteadyFramesAllocateNoMoreThanTheEngineRuns) {
  ExpectNoAllocationsBeyondTheEngines<vek::VEKObjectDetection>(1);
  ExpectNoAllocationsBeyondTheEngines<vek::VEKObjectDetection_V2>(2);
}

}  // namespace
