// The local face-beauty engine in synchronous mode and the flat API: the network it describes to
// the core, the texts it sends to the table layer, its refusals, and the support check.
#include <climits>
#include <cstring>

#include "facebeauty_fixtures.h"
#include "support/deviceanswers.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"

namespace {

using fbtest::FaceBeautyTest;
using fbtest::IsLocal;
using vek::test::EngineSubstitute;
using vek::test::FaceFrame;
using vek::test::LogCapture;

// Checks the local engine from two sides. Where the request, the texts or the error codes matter,
// EngineSubstitute takes the place of the core, records what the engine sends and plays back
// scripted answers; where the picture matters, frames run through the real table layer and are
// compared or measured. Two parameterised suites follow: one feeds scripted device answers to the
// support check, the other shows when the flat create stays with a local engine. A substitute must
// exist before the handle is created, as it has to see the creation request.
constexpr char kTag[] = "vek.VEKFaceBeauty";
constexpr char kWrapperTag[] = "vek.VEKFaceBeautyWrapper";
constexpr int kLutBytes = 1 << 20;

// What the core should be asked for at one mode and size. In modes 12 and 13 the frame goes in as
// six half-size planes: for 1280 x 720, 6 x 360 x 640 = 1382400 values, exactly 1280 x 720 x 3 /
// 2. Modes 0 and 5 use four planes of full size.
struct NetworkCase {
  int mode;
  int w, h;
  std::array<int, 4> dims;
  const char* type;
  int code;
};

TEST_F(FaceBeautyTest, NetworkByMode) {
  const NetworkCase cases[] = {
      {12, 1280, 720, {1, 6, 360, 640}, "Lutu8", 32},
      {13, 642, 362, {1, 6, 181, 321}, "Lutu8", 32},
      {0, 1280, 720, {1, 4, 720, 1280}, "Lut", 20},
      {5, 640, 360, {1, 4, 360, 640}, "Lut", 20},
  };
  // The default complex mode must have no influence here: the same expectations hold with it off
  // and on.
  for (bool complex : {false, true}) {
    vek::SetEnableDefaultComplexMode(complex);
    for (const NetworkCase& c : cases) {
      EngineSubstitute engine("face_beauty");
      VEKHANDLE h = Local(c.w, c.h, 30, 45, c.mode);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(engine.Requests().size(), 1u);
      const vek::ModelEngineRequest r = engine.Requests()[0];
      EXPECT_EQ(r.running_mode, c.mode);
      EXPECT_EQ(r.input_names, std::vector<std::string>{"Input_1"});
      EXPECT_EQ(r.output_names, std::vector<std::string>{"face_beauty"});
      ASSERT_EQ(r.input_dims.size(), 1u);
      EXPECT_EQ(r.input_dims[0], c.dims) << "mode " << c.mode;
      EXPECT_EQ(r.input_data_code, c.code);
      EXPECT_EQ(r.output_data_code, c.code);
      EXPECT_EQ(r.model_name, "face_beauty");
      const Json::Value& g = r.description;
      EXPECT_EQ(g["inputs"][0]["name"].asString(), "Input_1");
      // The description leaves the sizes at 0; the real ones travel in the request's input_dims.
      EXPECT_EQ(g["inputs"][0]["shape"], fbtest::List({1, 0, 0, 0}));
      EXPECT_EQ(g["inputs"][0]["consumers"][0].asString(), "face_beauty");
      ASSERT_EQ(g["layers"].size(), 1u);
      const Json::Value& layer = g["layers"][0];
      EXPECT_EQ(layer["type"].asString(), c.type);
      EXPECT_EQ(layer["name"].asString(), "face_beauty");
      EXPECT_EQ(layer["bottoms"][0].asString(), "Input_1");
      // The levels are passed as text, beauty first and whitening second, in the order of the
      // create arguments.
      EXPECT_EQ(layer["args"], fbtest::List({"30", "45", "512"}));
      EXPECT_EQ(layer["blobs"][0]["shape"][0].asInt(), kLutBytes);
      EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
      EXPECT_EQ(engine.LiveEngines(), 0);
    }
  }
  // The switch is not tied to a handle, so it is put back for the tests that follow.
  vek::SetEnableDefaultComplexMode(false);
}

TEST_F(FaceBeautyTest, TextsSentToTheTableLayer) {
  EngineSubstitute engine("face_beauty");
  VEKHANDLE h = Local(64, 32, 10, 20);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> nv12(64 * 32 * 3 / 2, 100), rgb(64 * 32 * 3, 100);
  EXPECT_EQ(VEKFaceBeautySetBeautyLevel(h, 30), VEK_OK);
  // 140 is sent on as it is; the engine does not clamp levels.
  EXPECT_EQ(VEKFaceBeautySetWhiteningLevel(h, 140), VEK_OK);
  EXPECT_EQ(VEKFaceWhiteningSetLut(h, "C:\\tables\\warm.lut"), VEK_OK);
  EXPECT_EQ(VEKFaceBeautyProcess(h, nv12.data(), VEKIMGFMT_NV12), VEK_OK);
  EXPECT_EQ(VEKFaceBeautyProcess(h, nv12.data(), VEKIMGFMT_NV12), VEK_OK);
  EXPECT_EQ(VEKFaceBeautyProcess(h, rgb.data(), VEKIMGFMT_RGB), VEK_OK);
  using Config = std::pair<std::string, std::string>;
  // Order and count both matter. Setters send their text at once, while the format is sent just
  // before a frame that needs it, so three frames yield two format texts: the second NV12 frame
  // adds none. In the table path each backslash is doubled by JSON and doubled once more by the
  // C++ literal.
  const std::vector<Config> expected = {
      {"face_beauty", "{\"beauty_level\":30}\n"},
      {"face_beauty", "{\"whitening_level\":140}\n"},
      {"face_beauty", "{\"face_whitening_lut\":\"C:\\\\tables\\\\warm.lut\"}\n"},
      {"face_beauty", "{\"frame_format\":6}\n"},  // before the first frame
      {"face_beauty", "{\"frame_format\":2}\n"},  // and when it changes
  };
  EXPECT_EQ(engine.Configs(), expected);
  ASSERT_EQ(engine.Calls().size(), 3u);
  EXPECT_EQ(engine.Calls()[0].inputs[0].size(), nv12.size());
  EXPECT_EQ(engine.Calls()[2].inputs[0].size(), rgb.size());
  LogCapture log;
  // A null path is refused before a text is built, so the number of recorded texts stays the same.
  EXPECT_EQ(VEKFaceWhiteningSetLut(h, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(engine.Configs().size(), expected.size());
  EXPECT_EQ(VEKFaceBeautyUpdateImgSize(h, 32, 16), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

TEST_F(FaceBeautyTest, MissingTableFileStillBuildsAndKeepsColours) {
  LogCapture log;
  const std::string missing = dir_.File("no_such.lut");
  VEKHANDLE h = nullptr;
  ASSERT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), 128, 72, 0, 100, missing.c_str(), 0, &h, false, 0), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 3, "VEKFaceBeauty " + missing + " open failed")) << log.Dump();
  FaceFrame frame(128, 72);
  std::vector<uint8_t> bytes = frame.nv12;
  EXPECT_EQ(VEKFaceBeautyProcess(h, bytes.data(), VEKIMGFMT_NV12), VEK_OK);
  // Whitening is at 100, but without a table it has nothing to look up, and beauty is 0. The frame
  // may change by no more than 1 per byte.
  EXPECT_LE(vek::test::MaxByteDiff(bytes, frame.nv12), 1);
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);

  // A table file is read (1 MiB): the same result as its bytes.
  VEKHANDLE from_file = nullptr, from_bytes = Local(128, 72, 40, 80);
  ASSERT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), 128, 72, 40, 80, warm_file_.c_str(), 0, &from_file, false, 0),
            VEK_OK);
  std::vector<uint8_t> a = frame.nv12, b = frame.nv12;
  EXPECT_EQ(VEKFaceBeautyProcess(from_file, a.data(), VEKIMGFMT_NV12), VEK_OK);
  EXPECT_EQ(VEKFaceBeautyProcess(from_bytes, b.data(), VEKIMGFMT_NV12), VEK_OK);
  EXPECT_EQ(a, b);
  // Guards the comparison above: two engines that both did nothing would also agree.
  EXPECT_NE(a, frame.nv12);
  VEKFaceBeautyDestroy(from_file);
  VEKFaceBeautyDestroy(from_bytes);
}

TEST_F(FaceBeautyTest, SynchronousAnswersOfTheCore) {
  EngineSubstitute engine("face_beauty");
  // In synchronous mode 13 and 29 count as success and are not retried: each uses up one scripted
  // answer, and the frame stays as it was. Another failure code is passed to the caller unchanged,
  // here 10022.
  engine.Run(13).Run(29).Run(VEK_CORE_RUN_FAILED).Run(VEK_OK);
  VEKHANDLE h = Local(64, 32, 10, 20);
  std::vector<uint8_t> frame(64 * 32 * 3 / 2, 7);
  EXPECT_EQ(VEKFaceBeautyProcess(h, frame.data(), VEKIMGFMT_NV21), VEK_OK);  // 13
  EXPECT_EQ(VEKFaceBeautyProcess(h, frame.data(), VEKIMGFMT_NV21), VEK_OK);  // 29
  LogCapture log;
  EXPECT_EQ(VEKFaceBeautyProcess(h, frame.data(), VEKIMGFMT_NV21), VEK_CORE_RUN_FAILED);
  EXPECT_TRUE(log.Has(kTag, 3, "VEKModelEngineDoProcess failed, ret:10022")) << log.Dump();
  for (_VEKImgFmt fmt : {VEKIMGFMT_BGRA, VEKIMGFMT_GRAY, VEKIMGFMT_RGBA, VEKIMGFMT_NV12_VIDEORANGE}) {
    log.Clear();
    EXPECT_EQ(VEKFaceBeautyProcess(h, frame.data(), fmt), VEK_ERR_NOT_SUPPORTED) << fmt;
    EXPECT_TRUE(log.Has(kTag, 3, "the imgfmt is not support"));
  }
  // Three calls for seven Process calls: the four refused formats were turned away before the core
  // was asked, so the scripted VEK_OK is still unused. The frame kept its 7s through the 13, the
  // 29, the failure and the refusals.
  EXPECT_EQ(engine.Calls().size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(frame.size(), 7), frame);
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

TEST_F(FaceBeautyTest, SecondInitReleasesTheFirst) {
  EngineSubstitute engine("face_beauty");
  vek::VEKFaceBeautyEngineImp imp;
  // The order covers a change from synchronous to asynchronous, asynchronous again, and back. One
  // live engine after each Init shows that the earlier one was released rather than left beside
  // the new one.
  for (bool async : {false, true, true, false}) {
    ASSERT_EQ(imp.Init(ctx_.get(), 64, 32, 1, 2, static_cast<int>(warm_.size()), warm_.data(), 0, async), VEK_OK);
    EXPECT_EQ(engine.LiveEngines(), 1);
  }
  EXPECT_EQ(imp.Uninit(), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
  EXPECT_EQ(imp.Uninit(), VEK_OK);  // again: nothing left to release
}

TEST_F(FaceBeautyTest, InitRefusesBadArgumentsBeforeBuilding) {
  EngineSubstitute engine("face_beauty");
  struct Case {
    const char* name;
    int w, h, len;
    bool table;
  };
  // Each row breaks one argument and keeps the others valid, so a refusal points to that argument.
  // In beyondInt the sides are fine by themselves, but 50000 x 50000 = 2500000000 exceeds the
  // 2147483647 of a 32-bit int.
  const Case cases[] = {
      {"nullTable", 64, 32, kLutBytes, false}, {"zeroLength", 64, 32, 0, true},   {"negativeLength", 64, 32, -1, true},
      {"zeroWidth", 0, 32, kLutBytes, true},   {"negativeHeight", 64, -2, kLutBytes, true},
      {"beyondInt", 50000, 50000, kLutBytes, true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // A marker that is never dereferenced: finding it unchanged proves that a refused create does
    // not write to the handle, not even a null.
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x55);
    EXPECT_EQ(VEKFaceBeautyCreate(ctx_.get(), c.w, c.h, 0, 0, c.len, c.table ? warm_.data() : nullptr, 0, &h, false),
              VEK_ERR_INVALID_PARAM)
        << c.name;
    EXPECT_EQ(h, reinterpret_cast<VEKHANDLE>(0x55)) << c.name;
    EXPECT_TRUE(log.Has(kWrapperTag, 3, "VEKModelEngineCreate:2")) << c.name;
  }
  // The codes alone could also come from a failed build; an empty request list shows that the core
  // was not reached.
  EXPECT_TRUE(engine.Requests().empty());

  LogCapture log;
  VEKHANDLE h = nullptr;
  EXPECT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), 64, 32, 0, 0, nullptr, 0, &h, false, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFaceBeautyRemoteCreateWithLutFile(ctx_.get(), 64, 32, 0, 0, nullptr, 12, &h, false), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(log.Count("the lut_path is null"), 2);
  EXPECT_EQ(h, nullptr);
  // Here the place for the handle is missing. This too must be noticed before building, since an
  // engine built now could not be returned to the caller for release.
  EXPECT_EQ(VEKFaceBeautyCreate(ctx_.get(), 64, 32, 0, 0, kLutBytes, warm_.data(), 0, nullptr, false),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), 64, 32, 0, 0, warm_file_.c_str(), 0, nullptr, false, 0),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKFaceBeautyRemoteCreateWithLutFile(ctx_.get(), 64, 32, 0, 0, warm_file_.c_str(), 12, nullptr, false),
            VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(engine.Requests().empty());
}

TEST_F(FaceBeautyTest, FailedCreationLeavesTheHandle) {
  EngineSubstitute engine("face_beauty");
  // The arguments are valid and the core itself refuses. Its code must come through unchanged,
  // 10001 in the wrapper's line, and the handle must keep its marker. Asynchronous creation is
  // used, so the failure also has to be handled with a worker asked for.
  engine.CreateCode(VEK_CORE_BAD_MODEL);
  LogCapture log;
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x77);
  EXPECT_EQ(VEKFaceBeautyCreate(ctx_.get(), 64, 32, 0, 0, kLutBytes, warm_.data(), 0, &h, true), VEK_CORE_BAD_MODEL);
  EXPECT_EQ(h, reinterpret_cast<VEKHANDLE>(0x77));
  EXPECT_TRUE(log.Has(kTag, 3, "VEKFaceBeauty  CreateEngine failed!")) << log.Dump();
  EXPECT_TRUE(log.Has(kWrapperTag, 3, "VEKModelEngineCreate:10001")) << log.Dump();
}

TEST_F(FaceBeautyTest, NullHandlesAndFrames) {
  LogCapture log;
  std::vector<uint8_t> frame(64 * 32 * 3 / 2);
  EXPECT_EQ(VEKFaceBeautyProcess(nullptr, frame.data(), VEKIMGFMT_NV12), VEK_ERR_NOT_INIT);
  EXPECT_EQ(VEKFaceBeautySetBeautyLevel(nullptr, 1), VEK_ERR_NOT_INIT);
  EXPECT_EQ(VEKFaceBeautySetWhiteningLevel(nullptr, 1), VEK_ERR_NOT_INIT);
  EXPECT_EQ(VEKFaceBeautyUpdateImgSize(nullptr, 1, 1), VEK_ERR_NOT_INIT);
  EXPECT_EQ(VEKFaceWhiteningSetLut(nullptr, "x"), VEK_ERR_NOT_INIT);
  EXPECT_EQ(VEKFaceBeautyDestroy(nullptr), VEK_ERR_NOT_INIT);
  EXPECT_EQ(log.Count("the engine is nil"), 6);
  // With a live engine a null frame is a bad parameter, not a missing engine. The asynchronous
  // mode must say so in the call itself, not one frame later from the worker.
  for (bool async : {false, true}) {
    VEKHANDLE h = Local(64, 32, 0, 0, 0, async);
    EXPECT_EQ(VEKFaceBeautyProcess(h, nullptr, VEKIMGFMT_NV12), VEK_ERR_INVALID_PARAM);
    VEKFaceBeautyDestroy(h);
  }
  // Before Init (or after Uninit) there is no engine.
  vek::VEKFaceBeautyEngineImp imp;
  // Drops the six lines from the null handles, so the count of 3 below belongs to the bare engine
  // alone.
  log.Clear();
  EXPECT_EQ(imp.Process(frame.data(), VEKIMGFMT_NV12), VEK_ERR_NOT_INIT);
  EXPECT_EQ(imp.SetBeautyLevel(3), VEK_ERR_NOT_INIT);
  EXPECT_EQ(imp.SetLut("x"), VEK_ERR_NOT_INIT);
  EXPECT_EQ(log.Count("the engine is nil"), 3);
}

// The picture itself through the real table layer: mode 12 runs "Lutu8" on the 4:2:0 view.
TEST_F(FaceBeautyTest, BeautifiesARealFrameInEveryFormat) {
  for (int mode : {0, 12}) {
    for (_VEKImgFmt fmt : {VEKIMGFMT_NV12, VEKIMGFMT_NV21, VEKIMGFMT_RGB, VEKIMGFMT_BGR}) {
      FaceFrame frame(320, 180, 9);
      // Whitening is 0, so any change in the picture comes from the beauty level, here at 100.
      VEKHANDLE h = Local(320, 180, 100, 0, mode);
      std::vector<uint8_t> bytes = frame.In(fmt);
      ASSERT_EQ(VEKFaceBeautyProcess(h, bytes.data(), fmt), VEK_OK);
      double m0, v0, m1, v1;
      frame.LumaStats(frame.In(fmt), fmt, frame.skin, &m0, &v0);
      frame.LumaStats(bytes, fmt, frame.skin, &m1, &v1);
      // Two demands that pull against each other: over the skin area the second luma statistic
      // must fall to half or less, while in the texture area no value may move by more than 2. An
      // engine that does nothing fails the first, one that blurs everything fails the second.
      EXPECT_LE(v1, v0 / 2) << "mode " << mode << " format " << fmt;
      EXPECT_LE(frame.MaxDiff(frame.In(fmt), bytes, fmt, frame.texture), 2);
      VEKFaceBeautyDestroy(h);
    }
  }
}

// ---- Support check ----

struct SupportCase {
  const char* name;
  // Scripted device replies. After "modeN=" comes whether the mode ran, then its code: "mode5=0,3"
  // is a mode that did not run, and the check returns that 3. The gpu or cpu text is judged when
  // the mode did run.
  const char* answers;
  int mode;
  int expected;
  std::vector<std::string> lines;  // error lines of "vek.VEKFaceBeauty"
};
// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages
// instead of raw bytes.
void PrintTo(const SupportCase& c, std::ostream* os) { *os << c.name; }

class FaceBeautySupport : public testing::TestWithParam<SupportCase> {};

TEST_P(FaceBeautySupport, Answers) {
  const SupportCase& c = GetParam();
  vek::test::ScopedDeviceAnswers answers(c.answers);
  LogCapture log;
  EXPECT_EQ(VEKFaceBeautyConfirmIsSupport(c.mode), c.expected);
  std::vector<std::string> lines;
  for (const vek::test::LogLine& l : log.Lines()) {
    // Lines of other tags and lower levels are skipped, so the table lists just the errors of the
    // check itself.
    if (l.tag == kTag && l.level == 3) lines.push_back(l.text);
  }
  EXPECT_EQ(lines, c.lines);
}

// Adjacent string literals are joined by the compiler, so the argument must be a literal and not a
// variable.
#define GPU5(text) "mode5=1,0;gpu=" text
#define GPU6(text) "mode6=1,0;gpu=" text
// The rows probe limits from both sides. In mode 6 an Adreno 418 passes and a 417 gives 4; a
// Mali-G76 passes and a G71 gives 4. Text that cannot be read as expected gives 6: no gpu text,
// two fields instead of three, a Mali-T name, or "ARM" in front of "Mali-G76". In mode 17 a Kirin
// passes with or without a space before its number; 659 logs two lines because a number was found,
// the Xeon one. Modes 0, 35 and 36 give 5 although the device reports success.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceBeautySupport,
    testing::Values(
        SupportCase{"adreno640", GPU5("vendor:QUALCOMM,model:Adreno (TM) 640,name:x,"), 5, 0, {}},
        SupportCase{"adreno505", GPU5("vendor:QUALCOMM,model:Adreno (TM) 505,name:x,"), 5, 4, {}},
        SupportCase{"adreno330", GPU5("vendor:QUALCOMM,model:Adreno (TM) 330,name:x,"), 5, 0, {}},
        SupportCase{"adreno418", GPU6("vendor:QUALCOMM,model:Adreno (TM) 418,name:x,"), 6, 0, {}},
        SupportCase{"adreno417", GPU6("vendor:QUALCOMM,model:Adreno (TM) 417,name:x,"), 6, 4, {}},
        SupportCase{"maliG76", GPU6("vendor:ARM,model:x,name:Mali-G76 MC4,"), 6, 0, {}},
        SupportCase{"maliG71", GPU6("vendor:ARM,model:x,name:Mali-G71 MP8,"), 6, 4, {}},
        SupportCase{"maliG52", GPU5("vendor:ARM,model:x,name:Mali-G52,"), 5, 0, {}},
        SupportCase{"maliT880", GPU6("vendor:ARM,model:x,name:Mali-T880,"), 6, 6, {}},
        SupportCase{"armMaliG76", GPU6("vendor:ARM,model:x,name:ARM Mali-G76,"), 6, 6, {}},
        SupportCase{"otherVendor", GPU5("vendor:NVIDIA,model:GeForce 1080,name:x,"), 5, 4, {}},
        SupportCase{"twoFields", GPU5("vendor:QUALCOMM,model:Adreno (TM) 640,"), 5, 6, {}},
        SupportCase{"noGpuHere", "mode5=1,0", 5, 6, {}},
        SupportCase{"gpuModeNotRun", "mode5=0,3", 5, 3, {}},
        SupportCase{"kirin980", "mode17=1,0;cpu=kirin 980", 17, 0, {}},
        SupportCase{"kirin810", "mode17=1,0;cpu=kirin810", 17, 0, {}},
        SupportCase{"kirin659", "mode17=1,0;cpu=kirin 659", 17, 5, {"cpu:kirin 659,659", "cpu:kirin 659"}},
        SupportCase{"notKirin", "mode17=1,0;cpu=Intel(R) Xeon(R) 8280", 17, 5, {"cpu:Intel(R) Xeon(R) 8280"}},
        SupportCase{"cpuModeNotRun", "mode17=0,7;cpu=kirin 980", 17, 7, {}},
        SupportCase{"mode12", "mode12=1,0", 12, 0, {}},
        SupportCase{"mode13Not", "mode13=0,5", 13, 5, {}},
        SupportCase{"mode3", "mode3=1,0", 3, 0, {}},
        SupportCase{"mode4Not", "mode4=0,3", 4, 3, {}},
        SupportCase{"mode0", "mode0=1,0", 0, 5, {}},
        SupportCase{"mode35", "mode35=1,0", 35, 5, {}},
        SupportCase{"mode36", "mode36=1,0", 36, 5, {}}),
    [](const testing::TestParamInfo<SupportCase>& info) { return std::string(info.param.name); });

// ---- Remote control of the flat create ----

struct ControlCase {
  const char* name;
  int mode;
  int remote_ctrl;
  const char* setting;  // "enable_fb_d3d_remote_calc", or null
  std::vector<std::string> lines;  // lines of the wrapper
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class FaceBeautyRemoteControl : public FaceBeautyTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(FaceBeautyRemoteControl, LocalEngine) {
  const ControlCase& c = GetParam();
  // A null setting is not written at all, which tests the absent case rather than an empty string.
  if (c.setting) VEKBizConfig::GetInstance()->SetBizKVConfig("enable_fb_d3d_remote_calc", c.setting);
  LogCapture log;
  VEKHANDLE h = nullptr;
  ASSERT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), 64, 32, 0, 0, warm_file_.c_str(), c.mode, &h, false, c.remote_ctrl),
            VEK_OK)
      << log.Dump();
  // The log lines tell which rule was applied; this tells that the outcome was a local engine. The
  // refused size change below confirms it, as a remote engine accepts one.
  EXPECT_TRUE(IsLocal(h));
  std::vector<std::string> lines;
  for (const vek::test::LogLine& l : log.Lines()) {
    if (l.tag == kWrapperTag) lines.push_back(l.text);
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(VEKFaceBeautyUpdateImgSize(h, 32, 16), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

// Each row must end with a local engine. In modes 12 and 13 control 2 consults the setting, and
// neither "11" nor an absent value counts as "1"; control 0 declines outright, and an unknown 7 is
// logged and falls back to local. Modes 5 and 0 ignore both the control value and a setting of
// "1", so the wrapper logs nothing for them.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceBeautyRemoteControl,
    testing::Values(ControlCase{"configEleven", 13, 2, "11", {"by config"}},
                    ControlCase{"configAbsent", 12, 2, nullptr, {"by config"}},
                    ControlCase{"parameterZero", 12, 0, nullptr, {"disable facebeauty remote calc by function parameter"}},
                    ControlCase{"unknown", 13, 7, nullptr, {"unknown remote_ctrl:7"}},
                    ControlCase{"otherModeIgnoresIt", 5, 1, "1", {}},
                    ControlCase{"cpuModeIgnoresIt", 0, 2, "1", {}}),
    [](const testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

}  // namespace
