/*
 * Checks the path helpers on real and made-up paths, the tick counters on the real clock and on a
 * fake one, and the delivery of key-value reports to a callback. The tick source and the report
 * callback are set outside the calls that use them, so the order of installing, calling and
 * restoring matters in those tests.
 */
#include <gtest/gtest.h>

#include "support/reportcapture.h"
#include "support/tempdir.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_report.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

TEST(File, QueriesMapTheBackslashSeparator) {
  vek::test::TempDir dir;
  dir.Write("model.bin", "12345");
  std::string joined = dir.path() + "\\model.bin";  // as the features join a directory and a name
  EXPECT_TRUE(vek::IsFileExist(joined));
  EXPECT_EQ(vek::GetFileSize(joined), 5u);
  EXPECT_FALSE(vek::IsFileExist(dir.path()));  // a directory is not a file
  EXPECT_FALSE(vek::IsFileExist(""));
  EXPECT_EQ(vek::GetFileSize(dir.File("missing")), 0u);
}

// The extension is what follows the last dot of the name alone: a/b.tar.gz gives gz, while the dot
// in dir.d/noext does not count.
TEST(File, NameAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
  } cases[] = {
      {"dir\\sub/clip.MP4", "clip.MP4", "MP4"}, {"a/b.tar.gz", "b.tar.gz", "gz"}, {"noext", "noext", ""},
      {"dir.d/noext", "noext", ""},             {"trailing.", "trailing.", ""},   {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vek::GetFileName(c.path), c.name);
    EXPECT_EQ(vek::GetFileExtName(c.path), c.ext);
  }
}

uint64_t g_fake_us = 0;
uint64_t FakeClock() { return g_fake_us; }

TEST(File, TicksAreSteadyAndReplaceable) {
  uint64_t a = VEKGetTickCountUS();
  uint64_t b = VEKGetTickCountUS();
  EXPECT_LE(a, b);
  vek::SetTickSourceUS(&FakeClock);
  g_fake_us = 2'500'000;
  EXPECT_EQ(VEKGetTickCountUS(), 2'500'000u);
  // Milliseconds come from the same source: 2,500,000 / 1000 = 2,500.
  EXPECT_EQ(VEKGetTickCount(), 2'500u);
  // Null brings back the real clock; a fake left in place would freeze time for later tests.
  vek::SetTickSourceUS(nullptr);
  EXPECT_GE(VEKGetTickCountUS(), b);
}

TEST(Report, CallbackReceivesEventLevelAndMap) {
  // Must come before ReportCapture exists, since the refusal depends on no callback being
  // installed.
  EXPECT_EQ(vek::ReportKeyValueData("nobody", {{"k", "v"}}), VEK_ERR_NOT_SUPPORTED);
  vek::test::ReportCapture reports;
  EXPECT_EQ(VEKDoKeyValueReport("vekmedia_decoder", {{"is_decoder_use_hwaccel", "0"}}, 2), 0);
  EXPECT_EQ(vek::ReportKeyValueData("hw_decode_file", {{"vek_ret", "0"}, {"file_path", "a \"quoted\" path"}}), 0);
  vek::test::Report r;
  ASSERT_TRUE(reports.Find("vekmedia_decoder", &r));
  EXPECT_EQ(r.level, 2);
  EXPECT_EQ(r.data.at("is_decoder_use_hwaccel"), "0");
  ASSERT_TRUE(reports.Find("hw_decode_file", &r));
  // This report was sent without a level, so it arrives with the default of 1.
  EXPECT_EQ(r.level, 1);
  EXPECT_EQ(r.data.at("file_path"), "a \"quoted\" path");
}

}  // namespace
