#include <gtest/gtest.h>

#include <string>

#include "support/logcapture.h"
#include "vekcore/vekcore_log.h"

namespace {

TEST(Log, CallbackReceivesTagLevelSourceAndFormattedText) {
  vek::test::LogCapture log;
  VEKLOG(3, "VEKFUNC", "vekfunc", "CvtColor do not support this format src_fmt[%d]->dst_fmt[%d]", 2, 5);
  vek::VEKLogImpl("VEKProfile", "plain %s", 1, "vekbiz_remotecalc_entry", "", 42, "text");

  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].tag, "VEKFUNC");
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].source, "vekfunc");
  EXPECT_EQ(lines[0].text, "CvtColor do not support this format src_fmt[2]->dst_fmt[5]");
  EXPECT_GT(lines[0].line, 0);
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].line, 42);
  EXPECT_EQ(lines[1].text, "plain text");
}

TEST(Log, CallbackSeesEveryLevelAndLongMessages) {
  vek::test::LogCapture log;
  VEKSetLogLevel(3);
  std::string long_text(2000, 'a');
  VEKLOG(0, "t", "s", "%s", long_text.c_str());
  VEKSetLogLevel(-1);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].text, long_text);
}

TEST(Log, StderrSinkHonoursTheThreshold) {
  VEKSetLogFuncSimple(nullptr, nullptr);
  VEKSetLogLevel(3);
  testing::internal::CaptureStderr();
  VEKLOG(2, "tag", "src", "a warning");
  VEKLOG(3, "tag", "src", "an error %d", 7);
  std::string err = testing::internal::GetCapturedStderr();
  VEKSetLogLevel(-1);
  EXPECT_EQ(err.find("a warning"), std::string::npos);
  EXPECT_NE(err.find("[E][tag] src:"), std::string::npos);
  EXPECT_NE(err.find("an error 7"), std::string::npos);
}

TEST(Log, LevelOutsideRangeFallsBackToDefault) {
  VEKSetLogLevel(1);
  EXPECT_EQ(VEKGetLogLevel(), 1);
  VEKSetLogLevel(9);
  EXPECT_EQ(VEKGetLogLevel(), 2);  // VEK_LOG_LEVEL is not set in the test environment
}

}  // namespace
