// The out-of-process hardware-decode check on the core's side: the child is the core's own host
// program running the business library's check entry; whatever the child does, the wait bounds the
// whole check and no child is left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/vekbiz_remotecalc_probe.h"
#include "platform/core/vekcore_internal.h"
#include "support/logcapture.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_media.h"
#include "vekcore/vekcore_remotecalc.h"

namespace vek {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// No child of this process is left, running or unreaped.
bool NoChildLeft() {
  int status;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Sets an environment variable for the children started in a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

struct CheckCase {
  const char* name;
  const char* device_answers;  // the child's, through the environment
  std::string path;
  VEKErrorCode_ code;
  bool supported;
  const char* child_line;  // a line the child logs, null for none
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class HWDecodeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HWDecodeCheck, AnswersWhatTheChildFound) {
  const CheckCase& c = GetParam();
  ScopedEnv answers("VEK_DEVICE_ANSWERS", c.device_answers);
  LogCapture log;
  VEKHWDecodeRemoteCheck check;
  check.wait_time = 20000;
  bool supported = !c.supported;
  EXPECT_EQ(check.Check(c.path, supported), c.code) << log.Dump();
  EXPECT_EQ(supported, c.supported);
  if (c.child_line != nullptr) { EXPECT_TRUE(log.Has("vek.VEKRemoteHWDecodeCheck", 3, c.child_line)) << log.Dump(); }
  EXPECT_EQ(log.Count(" started, init timeout 20000 ms, container key of 0 bytes"), 1) << log.Dump();
  EXPECT_TRUE(NoChildLeft());
}

// An empty path answers the child's own device probe.
const CheckCase kCases[] = {
    {"empty_path_device", "hwdecode=1", "", VEK_OK, true, nullptr},
    {"empty_path_no_device", "hwdecode=0", "", VEK_OK, false, nullptr},
    {"missing_file", "hwdecode=1", "/no/such/dir/clip.mp4", VEK_ERR_WRONG_STATE, false,
     "create the decoder for /no/such/dir/clip.mp4 failed"},
};

INSTANTIATE_TEST_SUITE_P(Answers, HWDecodeCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(HWDecodeCheckBounds, APathTooLongForTheStartUpTextStartsNothing) {
  LogCapture log;
  VEKHWDecodeRemoteCheck check;
  check.wait_time = 1000;
  bool supported = true;
  // {"file_path":"..."} takes 16 bytes besides the path, and the text must leave room for its
  // terminator; a control byte grows to six when escaped.
  EXPECT_EQ(check.Check("/" + std::string(32751, 'a'), supported), VEK_ERR_INVALID_PARAM);
  EXPECT_FALSE(supported);
  EXPECT_EQ(check.Check(std::string(5459, '\x01'), supported), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(log.Count("remote process "), 0) << log.Dump();
  // The longest path that fits still runs (and names no file).
  EXPECT_EQ(check.Check("/" + std::string(32750, 'a'), supported), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(log.Count(" started, init timeout 1000 ms"), 1);
  EXPECT_TRUE(NoChildLeft());
}

TEST(HWDecodeCheckBounds, AWaitOfZeroIsAWaitOfOneMillisecond) {
  LogCapture log;
  VEKHWDecodeRemoteCheck check;
  check.wait_time = 0;
  bool supported = true;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(check.Check("", supported), VEK_ERR_TIMEOUT) << log.Dump();
  EXPECT_FALSE(supported);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(log.Count(" started, init timeout 1 ms, container key of 0 bytes"), 1) << log.Dump();
  EXPECT_TRUE(NoChildLeft());
}

TEST(HWDecodeCheckBounds, OnlyAnIntegerSupportCodeIsTaken) {
  struct Case {
    std::string area;
    VEKErrorCode_ code;
    bool supported;
  };
  // clang-format off
  const Case cases[] = {
    {"{\n\t\"support_code\" : 1\n}\n", VEK_OK, true},
    {R"({"support_code": 0})",              VEK_OK, false},
    {R"({"support_code": 7, "other": "x"})", VEK_OK, false},
    {R"({"support_code": "1"})",            VEK_CORE_REMOTE_FAILED, false},
    {R"({"support_code": 1.5})",            VEK_CORE_REMOTE_FAILED, false},
    {R"({"support_code": 4294967296})",     VEK_CORE_REMOTE_FAILED, false},
    {R"({"code": 1})",                      VEK_CORE_REMOTE_FAILED, false},
    {R"([1])",                              VEK_CORE_REMOTE_FAILED, false},
    {R"({"support_code": 1} trailing)",     VEK_CORE_REMOTE_FAILED, false},
    {"",                                    VEK_CORE_REMOTE_FAILED, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    std::vector<char> area(c.area.begin(), c.area.end());
    area.resize(64, '\0');
    bool supported = !c.supported;
    EXPECT_EQ(core::ReadHWDecodeCheckAnswer(area.data(), area.size(), &supported), c.code);
    if (c.code == VEK_OK) { EXPECT_EQ(supported, c.supported); }
  }
  // An answer without a terminator inside the area is read no further than the area.
  std::vector<char> full(32, 'x');
  bool supported = true;
  EXPECT_EQ(core::ReadHWDecodeCheckAnswer(full.data(), full.size(), &supported), VEK_CORE_REMOTE_FAILED);
}

// The report entry of a record is checked like the five entry names.
TEST(HWDecodeCheckBounds, TheReportEntryNameFollowsTheEntryRules) {
  VEKInitParam_ param;
  ASSERT_EQ(VEKGetInitParam4CPU(1, &param), VEK_OK);
  VEKHANDLE ctx = nullptr;
  ASSERT_EQ(VEKInitialize(param, &ctx), VEK_OK);
  struct Case {
    const char* name;
    VEKErrorCode_ code;
  };
  for (Case c : {Case{"bad name", VEK_ERR_INVALID_PARAM}, Case{"9starts_with_a_digit", VEK_ERR_INVALID_PARAM},
                 Case{"VEKNoSuchReportEntry", VEK_CORE_REMOTE_FAILED}, Case{"system", VEK_CORE_REMOTE_FAILED}}) {
    SCOPED_TRACE(c.name);
    _VEKRCParam record;
    ASSERT_EQ(probe::FillRecord(&record, ctx, 10000, Json::Value()), VEK_OK);
    std::strncpy(record.report_entry, c.name, sizeof(record.report_entry));
    VEKHANDLE calc = nullptr;
    EXPECT_EQ(VEKRemoteCalcStartup(&record, &calc), c.code);
    EXPECT_EQ(calc, nullptr);
  }
  _VEKRCParam full;
  ASSERT_EQ(probe::FillRecord(&full, ctx, 10000, Json::Value()), VEK_OK);
  std::memset(full.report_entry, 'a', sizeof(full.report_entry));
  VEKHANDLE calc = nullptr;
  EXPECT_EQ(VEKRemoteCalcStartup(&full, &calc), VEK_ERR_INVALID_PARAM);
  VEKUninitialize(ctx);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace test
}  // namespace vek
