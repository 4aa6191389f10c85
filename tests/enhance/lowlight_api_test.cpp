// The low-light flat API: when a strength model is made, the fixed strength without one, the
// portrait model, failures at creation and at processing, and the guards.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/strengthnet.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/veklowlight_api.h"
#include "vekcore/vekcore_enhance.h"

namespace {

using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::StrengthModelSpec;
using vek::test::TempDir;
using Bytes = std::vector<unsigned char>;
// Drives the create, process and destroy calls of a low-light handle and compares the frame they
// change in place with LowlightEnhanced run on a fresh copy. Creation settles whether a strength
// model stands behind the handle, and processing takes its strength from that model or uses 1.0.
// Where a test holds an EngineSubstitute, the model's engine requests are recorded and its runs
// can be scripted. The context is declared before the Handle, so the handle is destroyed first.
constexpr char kTag[] = "vek.VEKLowLightWrapper";

// A dark NV12 frame with some structure.
Bytes DarkFrame(int w, int h) {
  // The Y plane takes w * h bytes and the interleaved chroma half as many, so 64 x 48 gives 3072 +
  // 1536 = 4608. Chroma stays at the neutral 128.
  Bytes f(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y) {
    // Luma runs from 20 to 69: x = 10, y = 4 gives 50 % 50 = 0, hence 20, while x = 3, y = 8 gives
    // 49, hence 69.
    for (int x = 0; x < w; ++x) f[y * w + x] = static_cast<unsigned char>(20 + (x * 3 + y * 5) % 50);
  }
  return f;
}

struct Handle {
  // A handle that was never filled is still null here, and destroying null answers VEK_OK, so a
  // failed creation adds no second failure.
  ~Handle() { EXPECT_EQ(VEKLowLightOptDestroy(h), VEK_OK); }
  VEKHANDLE h = nullptr;
};

// Mode 0, or an empty directory, makes no model; neither does a directory without config.json,
// which is logged. Each such handle enhances with strength 1.0.
TEST(LowLightOpt, WithoutAModelTheStrengthIsOne) {
  TempDir with_model, empty;
  ASSERT_TRUE(vek::test::WriteStrengthModel(with_model.path(), StrengthModelSpec()));
  struct Case {
    const char* name;
    int mode;
    std::string dir;
    std::string log;
  } cases[] = {
      {"mode 0 with a model directory", 0, with_model.path(), ""},
      {"mode 1 with an empty text", 1, "", ""},
      {"a directory without config.json", 1, empty.path(),
       "create lowlight model engine failed, use fixed ema_alpha, ret:8"},
  };
  const int w = 64, h = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedContext ctx;
    LogCapture log;
    EngineSubstitute models("lowlight");
    Handle handle;
    ASSERT_EQ(VEKLowLightOptCreate(ctx.get(), w, h, 200, 15, c.mode, c.dir.c_str(), &handle.h), VEK_OK);
    ASSERT_NE(handle.h, nullptr);
    // An empty request list shows that no model engine was asked for, not merely that its result
    // went unused.
    EXPECT_TRUE(models.Requests().empty());
    if (!c.log.empty()) {
      // 8 is the code the model's Init answers for a missing config.json; creation logs it and
      // still succeeds.
      EXPECT_TRUE(log.Has(kTag, 3, c.log)) << log.Dump();
    }
    Bytes frame = DarkFrame(w, h);
    // Starts at a value other than the expected 1, so a call that leaves it unwritten is caught.
    unsigned char result = 9;
    ASSERT_EQ(VEKLowLightOptProcess(handle.h, frame.data(), w, h, &result), VEK_OK);
    EXPECT_EQ(frame, vek::test::LowlightEnhanced(DarkFrame(w, h), w, h, 1.0f));
    EXPECT_EQ(result, 1);
  }
}

// With a model, its smoothed prediction is the engine's strength, frame after frame.
TEST(LowLightOpt, TheModelSetsTheStrength) {
  TempDir dir;
  StrengthModelSpec spec;
  // With weight 0 the image no longer matters and the network answers its bias, 0.3.
  spec.weight = 0.f;
  spec.bias = 0.3f;
  ASSERT_TRUE(vek::test::WriteStrengthModel(dir.path(), spec));
  ScopedContext ctx;
  const int w = 96, h = 64;
  Handle handle;
  ASSERT_EQ(VEKLowLightOptCreate(ctx.get(), w, h, 200, 15, 1, dir.path().c_str(), &handle.h), VEK_OK);
  // The second frame goes through smoothing: half of the last 0.3 plus half of the new 0.3 is 0.3
  // again, so both frames expect the same strength.
  for (int i = 0; i < 2; ++i) {
    Bytes frame = DarkFrame(w, h);
    ASSERT_EQ(VEKLowLightOptProcess(handle.h, frame.data(), w, h, nullptr), VEK_OK);
    EXPECT_EQ(frame, vek::test::LowlightEnhanced(DarkFrame(w, h), w, h, 0.3f)) << "frame " << i;
  }
}

TEST(LowLightOpt, PortraitStreamsMakeThePortraitModel) {
  TempDir dir;
  ASSERT_TRUE(vek::test::WriteStrengthModel(dir.path(), StrengthModelSpec()));
  ScopedContext ctx;
  EngineSubstitute models("lowlight");
  Handle handle;
  ASSERT_EQ(VEKLowLightOptCreate(ctx.get(), 720, 1280, 200, 15, 2, dir.path().c_str(), &handle.h), VEK_OK);
  // The request is already there before any frame is processed, so the model engine is made during
  // creation.
  ASSERT_EQ(models.Requests().size(), 1u);
  EXPECT_EQ(models.Requests()[0].input_dims.at(0), (std::array<int, 4>{1, 1, 96, 54}));
  EXPECT_EQ(models.Requests()[0].running_mode, 2);
}

TEST(LowLightOpt, AModelFailureAnswersItsCodeAndLeavesTheFrame) {
  TempDir dir;
  ASSERT_TRUE(vek::test::WriteStrengthModel(dir.path(), StrengthModelSpec()));
  ScopedContext ctx;
  LogCapture log;
  EngineSubstitute models("lowlight");
  // Creation succeeds and the first run fails, which puts the failure inside processing.
  models.Blob("Tanh_0_0", {1, 1, 1, 1}).Run(VEK_CORE_ENGINE_LOST);
  const int w = 32, h = 32;
  Handle handle;
  ASSERT_EQ(VEKLowLightOptCreate(ctx.get(), w, h, 200, 15, 1, dir.path().c_str(), &handle.h), VEK_OK);
  Bytes frame = DarkFrame(w, h);
  EXPECT_EQ(VEKLowLightOptProcess(handle.h, frame.data(), w, h, nullptr), VEK_CORE_ENGINE_LOST);
  // The frame is changed in place, so equality with a fresh one shows that no enhancement ran
  // after the model failed, not even at 1.0.
  EXPECT_EQ(frame, DarkFrame(w, h));
  EXPECT_TRUE(log.Has(kTag, 3, "lowlight_model DoProcess failed, ret:21"));
}

TEST(LowLightOpt, RefusalsLeaveNothingBehind) {
  ScopedContext ctx;
  LogCapture log;
  // A marker that is only compared, never used as a handle; a refused creation must not overwrite
  // it.
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1234);
  // The engine refuses the size: both lines, the code, the handle untouched.
  EXPECT_EQ(VEKLowLightOptCreate(ctx.get(), 0, 48, 200, 15, 1, "", &h), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "create lowlight engine failed, ret:2"));
  EXPECT_TRUE(log.Has(kTag, 3, "VEKLowLightOptCreate failed, ret:2"));
  EXPECT_EQ(VEKLowLightOptCreate(ctx.get(), 64, 48, 200, 15, 54, "", &h), VEK_ERR_NOT_SUPPORTED);
  // A null directory is refused, whereas an empty text is accepted and means no model.
  EXPECT_EQ(VEKLowLightOptCreate(ctx.get(), 64, 48, 200, 15, 1, nullptr, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(h, reinterpret_cast<VEKHANDLE>(0x1234));
  EXPECT_EQ(VEKLowLightOptCreate(ctx.get(), 64, 48, 200, 15, 1, "", nullptr), VEK_ERR_INVALID_PARAM);

  Handle handle;
  ASSERT_EQ(VEKLowLightOptCreate(ctx.get(), 64, 48, 200, 15, 1, "", &handle.h), VEK_OK);
  Bytes frame = DarkFrame(64, 48);
  EXPECT_EQ(VEKLowLightOptProcess(nullptr, frame.data(), 64, 48, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowLightOptProcess(handle.h, nullptr, 64, 48, nullptr), VEK_ERR_INVALID_PARAM);
  // Another size would have the engine read and write the creation's 64 x 48 bytes.
  Bytes small = DarkFrame(32, 24);
  EXPECT_EQ(VEKLowLightOptProcess(handle.h, small.data(), 32, 24, nullptr), VEK_ERR_INVALID_PARAM);
  // The buffer is large enough here and the width matches, yet the height alone is enough for a
  // refusal.
  EXPECT_EQ(VEKLowLightOptProcess(handle.h, frame.data(), 64, 24, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(small, DarkFrame(32, 24));
  EXPECT_TRUE(log.Has(kTag, 3, "frame size 32x24 is not the engine's 64x48"));
  EXPECT_EQ(VEKLowLightOptDestroy(nullptr), VEK_OK);
}

}  // namespace
