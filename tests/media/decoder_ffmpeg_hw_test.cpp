// Whether the file decoder asks for hardware decoding, what it logs and reports, and the per-path
// out-of-process pre-check it consults in automatic mode.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/veklibstatics.h"
#include "media/media_test_util.h"
#include "support/deviceanswers.h"
#include "support/reportcapture.h"
#include "vek/vekbizcfg.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vekcore/vekcore_media.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace test {
namespace {

// A scripted out-of-process check that counts its calls.
class ScriptedCheck {
 public:
  // The lambda captures this, so the object must outlive each Init that may consult the check. Its
  // atomic member also makes it non-copyable, which keeps the captured pointer valid.
  explicit ScriptedCheck(bool supported, VEKErrorCode_ code = VEK_OK) {
    SetHWDecodeRemoteCheckHook([this, supported, code](const VEKHWDecodeRemoteCheck& check, const std::string& path,
                                                       bool* answer) {
      // Counting comes first, so even a check scripted to fail is seen by the test.
      ++calls;
      last_wait = check.wait_time;
      last_path = path;
      *answer = supported;
      // The code travels apart from the answer, so a test can script a check that itself failed,
      // such as VEK_ERR_TIMEOUT with false.
      return code;
    });
  }
  // The hook is process-wide and points into this object. Left registered, it would run on a
  // destroyed object in the next test that opens a video.
  ~ScriptedCheck() { SetHWDecodeRemoteCheckHook(nullptr); }
  std::atomic<int> calls{0};
  // Written by the hook and read by the test after Init has returned. It keeps only the latest
  // call's value.
  uint32_t last_wait = 0;
  std::string last_path;
};

// Decoding mode, hardware test switch, settings and per-path cache are all process-wide. SetUp
// empties the cache and TearDown puts the rest back, so no case inherits the choice of the one
// before.
class HardwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKMediaSetDecoderThreads(1);
    // An answer left by an earlier test for the same path would suppress the check, and the
    // expected call counts would come out as 0. The lock is held until SetUp ends.
    std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
    HWDecodeCheckCache().clear();
  }
  void TearDown() override {
    // -1 is the automatic mode, the one the process starts in.
    SetHWDecodeMode(-1);
    VEKMediaSetHardwareTest(VEKMEDIA_HW_REAL);
    VEKBizConfig::GetInstance()->SetCfgFile("");  // clears the key/value settings
  }
};

// The first fields set up one Init, the last three say what it must log and report. The name
// doubles as the test's name suffix, so it must be unique and hold only letters, digits and
// underscores.
struct ChoiceCase {
  const char* name;
  int mode;
  bool enable;
  const char* answers;  // device answers: hwdecode, vekex
  // With -1 a check is installed all the same, answering false, so an unexpected call is counted
  // instead of starting a real child.
  int check;            // -1 no check expected, else the check's answer (1 supported)
  int hw_test;          // VEKMEDIA_HW_*
  // expected
  bool hw_asked;
  // Only automatic mode with a usable device logs one of these lines; modes 0 and 1 decide without
  // them.
  const char* choice_line;  // null: none of the choice lines
  // "0" means hardware was not asked for, "1" that it is in use, "2" that it was asked for and the
  // decoder fell back to software.
  const char* report;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of its raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class HardwareChoiceTest : public HardwareTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(HardwareChoiceTest, AsksLogsAndReports) {
  const ChoiceCase& c = GetParam();
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  // Answers, check, mode and test switch must all be in place before Init, because Init makes the
  // choice and writes the lines and the report.
  ScopedDeviceAnswers answers(c.answers);
  ScriptedCheck check(c.check == 1);
  SetHWDecodeMode(c.mode);
  VEKMediaSetHardwareTest(c.hw_test);
  ReportCapture reports;
  LogCapture log;
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(path, c.enable), VEK_OK) << log.Dump();

  EXPECT_EQ(check.calls, c.check >= 0 ? 1 : 0);
  // A request for hardware leaves one of two traces, this line or the "Use Hwaccel" one, so the
  // two together tell whether it was asked for. In mode_always_falls_back only this one appears,
  // in mode_always_in_use only the other.
  const bool fell_back = log.Has("vek.VEKMediaDecoderFFMpeg", 1,
                                 "decoder not support hardware , go back to soft decoder " + path);
  const bool hw_used = log.Has("vek.VEKMediaDecoderFFMpeg", 1, "Decoder Use Hwaccel");
  EXPECT_EQ(fell_back || hw_used, c.hw_asked) << log.Dump();
  EXPECT_EQ(hw_used, c.hw_test == VEKMEDIA_HW_EMULATE && c.hw_asked);
  // This line also follows a fallback, so it tells that software decodes, not that hardware was
  // never tried.
  EXPECT_EQ(log.Has("vek.VEKMediaDecoderFFMpeg", 1, "Decoder Not use Hwaccel"), !hw_used);
  // Both lines are looked up in each case: a null choice_line requires that neither appears, and a
  // named one excludes the other.
  for (const char* line : {"use hw decode", "use VekExternal.exe to check hw decode"}) {
    EXPECT_EQ(log.Has("vek.VEKMediaDecoderFFMpeg", 1, line), c.choice_line != nullptr && std::string(line) == c.choice_line)
        << line;
  }
  Report report;
  ASSERT_TRUE(reports.Find("vekmedia_decoder", &report));
  EXPECT_EQ(report.level, 2);
  // The whole map is compared, so an additional key in the report fails the test too.
  EXPECT_EQ(report.data, (std::map<std::string, std::string>{{"is_decoder_use_hwaccel", c.report}}));

  // Software or not, the frames decode.
  VEKMediaFrame out;
  EXPECT_EQ(decoder.GetNextFrame(80, 48, VEKIMGFMT_NV12, out), VEK_OK);
}

// clang-format off
const ChoiceCase kChoices[] = {
  {"hwaccel_not_wanted",      1, false, "hwdecode=1;vekex=1", -1, VEKMEDIA_HW_EMULATE, false, nullptr, "0"},
  {"mode_never",              0, true,  "hwdecode=1;vekex=1", -1, VEKMEDIA_HW_EMULATE, false, nullptr, "0"},
  // Mode 1 asks; no device opens here, so the library answers 7 and the decoder retries in software.
  {"mode_always_falls_back",  1, true,  "hwdecode=0;vekex=0", -1, VEKMEDIA_HW_REAL,    true,  nullptr, "2"},
  {"mode_always_in_use",      1, true,  "hwdecode=0;vekex=0", -1, VEKMEDIA_HW_EMULATE, true,  nullptr, "1"},
  {"auto_no_device",         -1, true,  "hwdecode=0;vekex=1", -1, VEKMEDIA_HW_EMULATE, false, nullptr, "0"},
  {"auto_device",            -1, true,  "hwdecode=1;vekex=0", -1, VEKMEDIA_HW_REAL,    true,  "use hw decode", "2"},
  {"auto_device_in_use",     -1, true,  "hwdecode=1;vekex=0", -1, VEKMEDIA_HW_EMULATE, true,  "use hw decode", "1"},
  {"auto_checked_works",     -1, true,  "hwdecode=1;vekex=1",  1, VEKMEDIA_HW_EMULATE, true,
   "use VekExternal.exe to check hw decode", "1"},
  {"auto_checked_fails",     -1, true,  "hwdecode=1;vekex=1",  0, VEKMEDIA_HW_EMULATE, false,
   "use VekExternal.exe to check hw decode", "0"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, HardwareChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// Each round opens a new decoder, so the remembered answer has to live outside the decoder. Four
// opens of two paths give two checks and two reports.
TEST_F(HardwareTest, TheCheckRunsOncePerPathAndIsReported) {
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  // One frame more makes it a different fixture with a path of its own.
  const std::string other = FixtureVideo(Spec(160, 96, 7));
  ScopedDeviceAnswers answers("hwdecode=1;vekex=1");
  ScriptedCheck check(true);
  ReportCapture reports;
  for (const std::string& p : {path, path, other, path}) {
    VEKMediaDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Init(p, true), VEK_OK);
  }
  EXPECT_EQ(check.calls, 2);
  std::vector<Report> checks;
  for (const Report& r : reports.Reports()) {
    // Each Init also reports "vekmedia_decoder", so the check's own reports have to be picked out
    // before counting.
    if (r.event == "hw_decode_file") checks.push_back(r);
  }
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].level, 1);
  EXPECT_EQ(checks[0].data, (std::map<std::string, std::string>{
                                {"vek_ret", "0"}, {"is_support", "1"}, {"file_path", path}}));
  // Reports come in order of first use: the third open is the first to meet the other path.
  EXPECT_EQ(checks[1].data.at("file_path"), other);
  std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
  EXPECT_EQ(HWDecodeCheckCache().at(path), 1);
  EXPECT_EQ(HWDecodeCheckCache().at(other), 1);
}

TEST_F(HardwareTest, ACachedAnswerOfMinusOneCountsAsAbsent) {
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  ScopedDeviceAnswers answers("hwdecode=1;vekex=1");
  {
    // The block ends the lock before Init, which consults this cache. Holding a std::mutex while
    // the same thread locks it again is undefined behaviour.
    std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
    HWDecodeCheckCache()[path] = -1;
  }
  // A check that timed out does not fail Init. It is reported with its code and is_support "0",
  // and the -1 in the cache becomes 0.
  ScriptedCheck check(false, VEK_ERR_TIMEOUT);
  ReportCapture reports;
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(path, true), VEK_OK);
  EXPECT_EQ(check.calls, 1);
  Report report;
  ASSERT_TRUE(reports.Find("hw_decode_file", &report));
  EXPECT_EQ(report.data.at("vek_ret"), "25");
  EXPECT_EQ(report.data.at("is_support"), "0");
  std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
  EXPECT_EQ(HWDecodeCheckCache().at(path), 0);
}

// atoll reads leading digits and stops at the first other character, so "250ms" gives 250 and
// "abc" gives 0. The result is then cut to 32 bits: 4294967297 is 2^32 + 1 and leaves 1. Without
// the setting the wait is 2000.
TEST_F(HardwareTest, TheWaitComesFromTheSettingThroughAtoll) {
  struct Wait {
    const char* setting;  // null: absent
    uint32_t wait;
  };
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  ScopedDeviceAnswers answers("hwdecode=1;vekex=1");
  ScriptedCheck check(true);
  for (Wait w : {Wait{nullptr, 2000}, Wait{"1500", 1500}, Wait{"250ms", 250}, Wait{"abc", 0},
                 Wait{"4294967297", 1}}) {
    SCOPED_TRACE(w.setting != nullptr ? w.setting : "absent");
    {
      // All rounds use one path. Without this only the first would reach the check, and last_wait
      // would stay at 2000.
      std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
      HWDecodeCheckCache().clear();
    }
    VEKBizConfig::GetInstance()->SetCfgFile("");
    if (w.setting != nullptr) VEKBizConfig::GetInstance()->SetBizKVConfig("video_hwcheck_timeout", w.setting);
    LogCapture log;
    VEKMediaDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Init(path, true), VEK_OK);
    EXPECT_EQ(check.last_wait, w.wait);
    EXPECT_EQ(check.last_path, path);
    // The line is logged only when the setting exists, and it shows the value after conversion:
    // "abc" is logged as 0.
    EXPECT_EQ(log.Has("vek.VEKMediaDecoderFFMpeg", 1, "use wait_time from config file:" + std::to_string(w.wait)),
              w.setting != nullptr);
  }
}

// No ScriptedCheck is created here, so the check takes its real route.
TEST_F(HardwareTest, WithoutAHookTheCheckRunsInAChild) {
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  ScopedDeviceAnswers answers("hwdecode=1;vekex=1");
  ReportCapture reports;
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(path, true), VEK_OK);
  Report report;
  ASSERT_TRUE(reports.Find("hw_decode_file", &report));
  // The child's open with hardware asked for fell back to software and still counts as working.
  EXPECT_EQ(report.data.at("vek_ret"), "0");
  EXPECT_EQ(report.data.at("is_support"), "1");
  std::vector<Report> decoders;
  // The list keeps the order in which reports arrived, and the index used below relies on it.
  for (const Report& r : reports.Reports()) {
    if (r.event == "vekmedia_decoder") decoders.push_back(r);
  }
  // The child's report, then this decoder's: both asked for hardware and fell back.
  ASSERT_EQ(decoders.size(), 2u);
  EXPECT_EQ(decoders[1].data.at("is_decoder_use_hwaccel"), "2");
}

}  // namespace
}  // namespace test
}  // namespace vek
