// Video denoise: the support check (shared with low light), the one- or two-mode engine choice,
// the guards and texts of the class and its flat API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/deviceanswers.h"
#include "support/logcapture.h"
#include "support/tinynet.h"
#include "vek/vekbizcfg.h"
#include "vek/veklowlight_api.h"
#include "vek/vekvideodenoise.h"
#include "vek/vekvideodenoise_api.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_enhance.h"

namespace {

using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::ScopedDeviceAnswers;
using Bytes = std::vector<unsigned char>;
// The class logs under this tag while the flat API has its own, so a check must name the tag of
// the layer that wrote the line.
constexpr char kTag[] = "vek.VEKVideoDenoise";

// The support check of both families, with every device answer it reads replaced.
TEST(VideoDenoiseSupport, EveryRowOfTheTable) {
  // An answers text reads modeN=flag,code, joined by semicolons with cpus=count. With flag 0 the
  // device's code comes back: mode1=0,7 gives 7. With flag 1 further rules still apply: mode 2
  // gives 1 on one processor and 0 on two, and modes 14, 35 and 36 give 5 although the device
  // accepts them.
  struct Case {
    const char* answers;
    int mode;
    VEKUnsupportedCode_ expected;
  } cases[] = {
      {"mode0=0,9", 0, 0},             // no query for mode 0
      {"mode1=1,0", 1, 0},             {"mode1=0,7", 1, 7},
      {"mode2=1,0;cpus=1", 2, 1},      {"mode2=1,0;cpus=2", 2, 0},
      {"mode2=0,6;cpus=1", 2, 6},      {"mode3=1,0", 3, 0},
      {"mode3=0,4", 3, 4},             {"mode4=1,0", 4, 0},
      {"mode5=0,3", 5, 3},             {"mode6=1,0", 6, 0},
      {"mode6=0,6", 6, 6},             {"mode35=1,0", 35, 5},
      {"mode36=1,0", 36, 5},           {"mode14=1,0", 14, 5},
  };
  // Each row installs its own answers before the three entry points are asked. They must agree, so
  // a rule changed for one family alone fails here.
  for (const Case& c : cases) {
    ScopedDeviceAnswers answers(c.answers);
    EXPECT_EQ(VEKVideoDenoiseConfirmIsSupport(c.mode), c.expected) << c.answers;
    EXPECT_EQ(VEKLowLightOptConfirmIsSupport(c.mode), c.expected) << c.answers;
    EXPECT_EQ(vek::VEKVideoDenoise::ConfirmIsSupport(c.mode), c.expected) << c.answers;
  }
}

// Reaches the engine the object made.
struct Probe : vek::VEKVideoDenoise {
  // A derived type can reach engine_, and GetVideoDenoiseEngineInfo needs that raw handle to tell
  // which modes the engine was made with.
  void* engine() const { return engine_; }
};

// The business configuration and the complex-mode switch for one test.
class ComplexSetting {
 public:
  // The first mode replaces the list and the others are appended, so {3, 1} stores 3 followed by
  // 1. An empty vector stores nothing and leaves the type without an entry.
  ComplexSetting(bool complex, std::vector<int> modes) {
    VEKBizConfig* cfg = VEKBizConfig::GetInstance();
    cfg->SetCfgFile("");
    for (size_t i = 0; i < modes.size(); ++i) {
      if (i == 0) {
        cfg->SetBizRunningMode(VEK_BIZ_VIDEO_DENOISE, modes[i]);
      } else {
        cfg->PushBizRunningMode(VEK_BIZ_VIDEO_DENOISE, modes[i]);
      }
    }
    vek::SetEnableDefaultComplexMode(complex);
  }
  // Both settings belong to the whole process, so they are put back to off and empty; otherwise
  // the next row or test would inherit them.
  ~ComplexSetting() {
    vek::SetEnableDefaultComplexMode(false);
    VEKBizConfig::GetInstance()->SetCfgFile("");
  }
};

TEST(VideoDenoise, OneOrTwoModeEngine) {
  // A second mode needs three things at once: the switch on, a GPU mode, and a list entry after
  // that mode. Mode 3 with {3, 1} gives 1; dropping the 1, the list or the switch gives 54, and so
  // does mode 1 with {1, 2}.
  struct Case {
    const char* name;
    bool complex;
    int mode;
    std::vector<int> modes;  // business type 0's list
    int second;              // 54: the one-mode engine
  } cases[] = {
      {"complex, GPU mode, a second mode", true, 3, {3, 1}, 1},
      {"complex, GPU mode, no second mode", true, 3, {3}, 54},
      {"complex, GPU mode, no list", true, 3, {}, 54},
      {"complex off", false, 3, {3, 1}, 54},
      {"complex, processor mode", true, 1, {1, 2}, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode 3 is answered as runnable, so its rows do not depend on the graphics processor of the
    // machine.
    ScopedDeviceAnswers answers("mode3=1,0");
    // The setting must be in place before Initialize chooses the engine. Being declared before the
    // denoiser, it is also destroyed after it.
    ComplexSetting setting(c.complex, c.modes);
    ScopedContext ctx;
    Probe denoiser;
    ASSERT_EQ(denoiser.Initialize(ctx.get(), 64, 48, 2, c.mode, true), VEK_OK);
    vek::VideoDenoiseEngineInfo info{};
    ASSERT_EQ(vek::GetVideoDenoiseEngineInfo(denoiser.engine(), &info), VEK_OK);
    EXPECT_EQ(info.running_mode, c.mode);
    EXPECT_EQ(info.second_running_mode, c.second);
    EXPECT_EQ(info.strength, 2);
    EXPECT_TRUE(info.temporal);
    EXPECT_EQ(denoiser.Uninitialize(), VEK_OK);
  }
}

// A failing two-mode engine answers its code; no one-mode engine is tried after it.
TEST(VideoDenoise, FailedTwoModeCreationIsNotRetried) {
  // Mode 3 is accepted and mode 1 refused, so the two-mode engine is chosen and then fails on its
  // second mode.
  ScopedDeviceAnswers answers("mode3=1,0;mode1=0,5");  // the second mode does not run here
  ComplexSetting setting(true, {3, 1});
  ScopedContext ctx;
  LogCapture log;
  vek::VEKVideoDenoise denoiser;
  EXPECT_EQ(denoiser.Initialize(ctx.get(), 64, 48, 2, 3, true), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has(kTag, 3, "create videodenoiseengine failed, ret:3"));
  // The two counts tell the creation calls apart: the second text is not part of the first,
  // because "Complex" stands between "Engine" and "Create".
  EXPECT_EQ(log.Count("VEKVideoDenoiseEngineComplexCreate"), 1) << log.Dump();
  EXPECT_EQ(log.Count("VEKVideoDenoiseEngineCreate:"), 0) << log.Dump();
  // The state stays initialising.
  EXPECT_EQ(denoiser.Initialize(ctx.get(), 64, 48, 2, 3, true), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
}

TEST(VideoDenoise, GuardsOfTheObject) {
  ScopedContext ctx;
  LogCapture log;
  // An NV12 frame has 64 * 48 = 3072 brightness bytes and half as many colour bytes, 4608 in all.
  Bytes frame(64 * 48 * 3 / 2, 90);
  const Bytes before = frame;
  vek::VEKVideoDenoise denoiser;
  EXPECT_EQ(denoiser.DoDenoise(frame.data(), VEKIMGFMT_NV12), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
  EXPECT_EQ(denoiser.Uninitialize(), VEK_ERR_NOT_INIT);
  ASSERT_EQ(denoiser.Initialize(ctx.get(), 64, 48, 1, 0, true), VEK_OK);
  // Drops the lines of the refused calls above, so that the emptiness check after the loop speaks
  // of the formats alone.
  log.Clear();
  for (_VEKImgFmt fmt : {VEKIMGFMT_BGR, VEKIMGFMT_GRAY, VEKIMGFMT_NV12_VIDEORANGE}) {
    EXPECT_EQ(denoiser.DoDenoise(frame.data(), fmt), VEK_ERR_NOT_SUPPORTED);
  }
  EXPECT_EQ(frame, before);
  EXPECT_TRUE(log.Empty()) << log.Dump();  // the format is refused without a line
  EXPECT_EQ(denoiser.DoDenoise(nullptr, VEKIMGFMT_NV12), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(denoiser.DoDenoise(frame.data(), VEKIMGFMT_NV21), VEK_OK);
  EXPECT_EQ(denoiser.Uninitialize(), VEK_OK);
  // Uninitialize takes the object back to the state before Initialize, with the same answer as the
  // first call of this test.
  EXPECT_EQ(denoiser.DoDenoise(frame.data(), VEKIMGFMT_NV12), VEK_ERR_NOT_INIT);
}

// The flat API reaches the same engine as the core's own calls.
TEST(VideoDenoise, FlatApi) {
  ScopedContext ctx;
  LogCapture log;
  const int w = 64, h = 48;
  // A recognisable value that is never used as a handle: the refused width of 63 must leave it
  // untouched.
  VEKHANDLE h_bad = reinterpret_cast<VEKHANDLE>(0x99);
  EXPECT_EQ(VEKVideoDenoiseCreate(ctx.get(), 63, h, 2, 0, true, &h_bad), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("vek.VEKVideoDenoiseWrapper", 3, "create denoiser failed, ret:2"));
  EXPECT_EQ(h_bad, reinterpret_cast<VEKHANDLE>(0x99));
  EXPECT_EQ(VEKVideoDenoiseCreate(ctx.get(), w, h, 2, 0, true, nullptr), VEK_ERR_INVALID_PARAM);

  VEKHANDLE denoiser = nullptr, engine = nullptr;
  ASSERT_EQ(VEKVideoDenoiseCreate(ctx.get(), w, h, 2, 0, true, &denoiser), VEK_OK);
  ASSERT_EQ(VEKVideoDenoiseEngineCreate(ctx.get(), w, h, 2, 0, true, &engine), VEK_OK);
  // Three different frames go through both engines in the same order, so anything carried from
  // frame to frame has to match as well.
  for (int i = 0; i < 3; ++i) {
    Bytes frame(w * h * 3 / 2);
    // Values run from 20 to 219. Frame 0 starts at 20 and frame 1 at 27, so no two frames begin
    // alike.
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<unsigned char>((k * 13 + i * 7) % 200 + 20);
    // Both calls work in place, so the second engine needs its own copy of the unprocessed frame.
    Bytes direct = frame;
    ASSERT_EQ(VEKVideoDenoiseDoDenoise(denoiser, frame.data(), VEKIMGFMT_NV12), VEK_OK);
    // The core takes an array of plane pointers; for this contiguous NV12 buffer one pointer to
    // its start is enough.
    unsigned char* planes[] = {direct.data()};
    ASSERT_EQ(VEKVideoDenoiseDoProcessInplace(engine, planes, VEKIMGFMT_NV12), VEK_OK);
    EXPECT_EQ(frame, direct) << i;
  }
  Bytes frame(w * h * 3 / 2, 1);
  EXPECT_EQ(VEKVideoDenoiseDoDenoise(nullptr, frame.data(), VEKIMGFMT_NV12), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKVideoDenoiseDoDenoise(denoiser, frame.data(), VEKIMGFMT_BGRA), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKVideoDenoiseDestroy(denoiser), VEK_OK);
  EXPECT_EQ(VEKVideoDenoiseDestroy(nullptr), VEK_OK);
  // This engine came from the core's own create call and goes back through the matching destroy;
  // the wrapper's handle was released separately above.
  VEKVideoDenoiseEngineDestroy(engine);
}

}  // namespace
