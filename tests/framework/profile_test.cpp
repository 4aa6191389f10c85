/*
 * Checks VEKProfile's averages and summary text against a clock the tests move by hand. The
 * fixture installs Clock as the tick source, and time passes only where g_now is increased, so
 * durations are exact. Averages come back in microseconds, while the summary prints milliseconds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/logcapture.h"
#include "vek/vekprofile.h"
#include "vekcore/vekcore_file.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

uint64_t g_now = 0;
uint64_t Clock() { return g_now; }

class Profile : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from the same non-zero tick; EdgeCases needs that to tell a duration
    // counted from 0 from an empty one.
    g_now = 1'000'000;
    vek::SetTickSourceUS(&Clock);
  }
  void TearDown() override { vek::SetTickSourceUS(nullptr); }
  void Section(VEKProfile& p, const char* name, uint64_t us) {
    p.ProfileStart(name);
    g_now += us;
    p.ProfileEnd(name);
  }
};

TEST_F(Profile, AveragesAndSummaryLine) {
  VEKProfile p;
  Section(p, "x", 1500);
  Section(p, "x", 2500);
  EXPECT_FLOAT_EQ(p.ProfileAvg("x"), 2000.0f);

  vek::test::LogCapture log;
  p.ProfileAllPrint();
  EXPECT_TRUE(log.Has("VEKProfile", 1, "Profile cost avg_time: x: 2.000000 ms (2 times)\n")) << log.Dump();
  vek::test::LogLine line;
  ASSERT_TRUE(log.Find("Profile cost avg_time: x: 2.000000 ms (2 times)\n", &line));
  EXPECT_EQ(line.source, "vekbiz_remotecalc_entry");
}

TEST_F(Profile, SummaryInOrderOfFirstEnd) {
  VEKProfile p;
  // The outer section opens first but closes last, after 1000 + 3000 us, so b leads the summary.
  p.ProfileStart("a");
  Section(p, "b", 1000);
  g_now += 3000;
  p.ProfileEnd("a");
  vek::test::LogCapture log;
  p.ProfileAllPrint();
  EXPECT_TRUE(log.Has("Profile cost avg_time: b: 1.000000 ms (1 times)\na: 4.000000 ms (1 times)\n")) << log.Dump();
}

TEST_F(Profile, SmartTogglesPerName) {
  VEKProfile p;
  // Calls one and three open, two and four close: two samples of 100 us, and the 100 us between
  // them is not counted.
  for (int i = 0; i < 4; ++i) {
    p.ProfileSmart("x");
    g_now += 100;
  }
  p.ProfileSmart("y");  // open, never closed
  EXPECT_FLOAT_EQ(p.ProfileAvg("x"), 100.0f);
  vek::test::LogCapture log;
  p.ProfileAllPrint();
  EXPECT_TRUE(log.Has("Profile cost avg_time: x: 0.100000 ms (2 times)\n")) << log.Dump();
}

TEST_F(Profile, RestartAndRepeatedEnd) {
  VEKProfile p;
  p.ProfileStart("s");
  g_now += 500;
  p.ProfileStart("s");  // counts from here
  g_now += 200;
  p.ProfileEnd("s");
  g_now += 300;
  // ProfileEnd keeps the start, so the samples are 200 and 200 + 300, and (200 + 500) / 2 = 350.
  p.ProfileEnd("s");    // same start again: 500
  EXPECT_FLOAT_EQ(p.ProfileAvg("s"), 350.0f);
}

TEST_F(Profile, EdgeCases) {
  VEKProfile p;
  EXPECT_TRUE(std::isnan(p.ProfileAvg("never")));
  p.ProfileEnd("unstarted");  // start reads 0: the duration is the tick itself
  EXPECT_FLOAT_EQ(p.ProfileAvg("unstarted"), static_cast<float>(g_now));
  VEKProfile empty;
  vek::test::LogCapture log;
  empty.ProfileAllPrint();
  EXPECT_TRUE(log.Has("Profile cost avg_time: "));
  VEKProfile copy = p;
  EXPECT_FLOAT_EQ(copy.ProfileAvg("unstarted"), static_cast<float>(g_now));
}

}  // namespace
