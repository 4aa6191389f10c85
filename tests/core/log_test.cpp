#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

// After the setter returns no thread is inside the old callback or enters it, however many threads
// are logging (in a probe, half the calls came after the unset).
struct Probe {
  std::atomic<int> inside{0};
  std::atomic<bool> unset{false};
  std::atomic<int> late{0};
  std::atomic<long> calls{0};
};

void ProbeCallback(void* user, int, const char*, const char*, int, const char*) {
  auto* p = static_cast<Probe*>(user);
  if (p->unset.load()) p->late.fetch_add(1);
  p->inside.fetch_add(1);
  p->calls.fetch_add(1);
  std::this_thread::yield();
  p->inside.fetch_sub(1);
}

TEST(Log, NoThreadIsInOrEntersTheOldCallbackOnceTheSetterReturns) {
  VEKSetLogLevel(3);  // nothing reaches stderr once the callback is gone
  for (int round = 0; round < 20; ++round) {
    Probe probe;
    VEKSetLogFuncSimple(ProbeCallback, &probe);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
      loggers.emplace_back([&] {
        while (!stop.load()) VEKLOG(0, "t", "s", "line %d", 1);
      });
    }
    while (probe.calls.load() < 200) std::this_thread::yield();
    VEKSetLogFuncSimple(nullptr, nullptr);
    EXPECT_EQ(probe.inside.load(), 0) << "a thread is still inside the old callback";
    probe.unset.store(true);
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    stop.store(true);
    for (std::thread& t : loggers) t.join();
    EXPECT_EQ(probe.late.load(), 0) << "calls reached the old callback after the setter returned";
  }
  VEKSetLogLevel(-1);
}

// A callback that logs gets its own line on stderr, not a second call; one that sets the callback
// from inside itself does not wait for itself, and the next line goes to the new callback.
struct Nested {
  int calls = 0;
  bool replace = false;
  vek::test::LogCapture* next = nullptr;
};

void NestedCallback(void* user, int, const char*, const char*, int, const char* message) {
  auto* n = static_cast<Nested*>(user);
  ++n->calls;
  VEKLOG(3, "inner", "s", "from inside: %s", message);
  if (n->replace) VEKSetLogFuncSimple(nullptr, nullptr);
}

TEST(Log, CallbackMayLogAndReplaceItselfFromInside) {
  Nested nested;
  VEKSetLogFuncSimple(NestedCallback, &nested);
  testing::internal::CaptureStderr();
  VEKLOG(1, "outer", "s", "first");
  nested.replace = true;
  VEKLOG(1, "outer", "s", "second");
  VEKLOG(3, "outer", "s", "third");  // the callback is gone: stderr
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nested.calls, 2);
  EXPECT_NE(err.find("from inside: first"), std::string::npos) << err;
  EXPECT_NE(err.find("from inside: second"), std::string::npos) << err;
  EXPECT_NE(err.find("third"), std::string::npos) << err;
  VEKSetLogFuncSimple(nullptr, nullptr);
}

}  // namespace
