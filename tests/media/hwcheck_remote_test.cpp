// The real out-of-process check behind the file decoder in automatic mode: the child runs the
// check entry, its reports and log lines reach this process, the answer is cached per file, and a
// child whose hardware decoder crashes or hangs costs the host no more than the wait.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/veklibstatics.h"
#include "media/media_test_util.h"
#include "support/childwatch.h"
#include "support/deviceanswers.h"
#include "support/reportcapture.h"
#include "vek/vekbizcfg.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

bool NoChildLeft() {
  int status;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::vector<Report> Events(const ReportCapture& reports, const std::string& event) {
  std::vector<Report> out;
  for (const Report& r : reports.Reports()) {
    if (r.event == event) out.push_back(r);
  }
  return out;
}

// Automatic mode with a device and the check program present; this process's own hardware test
// setting stays real, while the children take theirs from the environment.
class RemoteCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKMediaSetHardwareTest(VEKMEDIA_HW_REAL);
    SetHWDecodeMode(-1);
    std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
    HWDecodeCheckCache().clear();
  }
  void TearDown() override {
    unsetenv("VEK_MEDIA_HW_TEST");
    VEKBizConfig::GetInstance()->SetCfgFile("");
    std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
    HWDecodeCheckCache().clear();
  }
  ScopedDeviceAnswers answers{"hwdecode=1;vekex=1"};
};

TEST_F(RemoteCheckTest, TheChildAnswersOnceAndItsReportsAndLinesArrive) {
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  LogCapture log;
  ReportCapture reports;
  {
    VEKMediaDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Init(path, true), VEK_OK) << log.Dump();
  }
  // Only the child goes through the factory; its open fell back to software, as this one's did.
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderCreate", 1, "decoder the file[" + path + "]")) << log.Dump();
  EXPECT_EQ(log.Count("decoder not support hardware , go back to soft decoder " + path), 2);
  EXPECT_EQ(log.Count(" started, init timeout 2000 ms"), 1);

  const std::vector<Report> all = reports.Reports();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].event, "vekmedia_decoder");  // the child's
  EXPECT_EQ(all[0].level, 2);
  EXPECT_EQ(all[0].data, (std::map<std::string, std::string>{{"is_decoder_use_hwaccel", "2"}}));
  EXPECT_EQ(all[1].event, "hw_decode_file");
  EXPECT_EQ(all[1].data, (std::map<std::string, std::string>{
                             {"vek_ret", "0"}, {"is_support", "1"}, {"file_path", path}}));
  EXPECT_EQ(all[2].event, "vekmedia_decoder");  // this decoder's
  {
    std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
    EXPECT_EQ(HWDecodeCheckCache().at(path), 1);
  }
  EXPECT_TRUE(NoChildLeft());

  // A second decoder of the file takes the cached answer.
  VEKMediaDecoderFFMpeg again;
  ASSERT_EQ(again.Init(path, true), VEK_OK);
  EXPECT_EQ(log.Count(" started, init timeout"), 1);
  EXPECT_EQ(Events(reports, "hw_decode_file").size(), 1u);
  EXPECT_EQ(Events(reports, "vekmedia_decoder").size(), 3u);
}

struct FaultCase {
  const char* name;
  const char* setting;  // VEK_MEDIA_HW_TEST of the child
  const char* wait_ms;  // "video_hwcheck_timeout"
  int wait;
  const char* code;
  const char* child_line;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyChildTest : public RemoteCheckTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyChildTest, CostsTheHostNoMoreThanTheWait) {
  const FaultCase& c = GetParam();
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  setenv("VEK_MEDIA_HW_TEST", c.setting, 1);
  VEKBizConfig::GetInstance()->SetBizKVConfig("video_hwcheck_timeout", c.wait_ms);
  LogCapture log;
  ReportCapture reports;
  VEKMediaDecoderFFMpeg decoder;
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(decoder.Init(path, true), VEK_OK) << log.Dump();
  const int64_t elapsed = MsSince(start);
  // The wait bounds the check; opening the file here in software adds a little.
  EXPECT_LT(elapsed, c.wait + 1000) << log.Dump();
  EXPECT_TRUE(log.Has("vek_media", 3, std::string(c.child_line) + path + " (test setting)")) << log.Dump();
  EXPECT_TRUE(NoChildLeft());

  Report report;
  ASSERT_TRUE(reports.Find("hw_decode_file", &report));
  EXPECT_EQ(report.data.at("vek_ret"), c.code);
  EXPECT_EQ(report.data.at("is_support"), "0");
  ASSERT_TRUE(reports.Find("vekmedia_decoder", &report));
  EXPECT_EQ(report.data.at("is_decoder_use_hwaccel"), "0");
  std::lock_guard<std::mutex> guard(HWDecodeCheckCacheLock());
  EXPECT_EQ(HWDecodeCheckCache().at(path), 0);
  VEKMediaFrame frame;
  EXPECT_EQ(decoder.GetNextFrame(80, 48, VEKIMGFMT_NV12, frame), VEK_OK);
}

const FaultCase kFaults[] = {
    {"crash", "crash", "3000", 3000, "10004", "hardware decoder crashed on "},
    {"hang", "hang", "1500", 1500, "25", "hardware decoder hangs on "},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultyChildTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace vek
