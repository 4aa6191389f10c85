// Captures the log lines of the code under test, so tests can assert the system's exact texts.
//   vek::test::LogCapture log;            // installs itself, removes itself when destroyed
//   ... call the code ...
//   EXPECT_TRUE(log.Has("VEKFUNC", 3, "CvtColor do not support this format src_fmt[2]->dst_fmt[5]"));
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vek {
namespace test {

struct LogLine {
  int level;
  std::string tag;
  std::string source;
  int line;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // A line with exactly this text (and tag / level when given).
  bool Has(const std::string& text) const;
  bool Has(const std::string& tag, int level, const std::string& text) const;
  // Lines whose text contains the fragment.
  int Count(const std::string& fragment) const;
  // The tag, level and source of the first line with exactly this text; false when none.
  bool Find(const std::string& text, LogLine* out) const;
  bool Empty() const;
  void Clear();
  // Every captured line, one per row, for failure messages.
  std::string Dump() const;

  // The thread that logs exactly this text waits there (after the line is captured) until Release
  // or the end of the capture, so that a test can hold another thread at a known point.
  void HoldAt(const std::string& text);
  void Release();
  // Waits at most timeout_ms for a thread to be held; true when one is.
  bool WaitHeld(int timeout_ms);

 private:
  static void OnLog(void* user, int level, const char* tag, const char* source, int line, const char* message);
  mutable std::mutex lock_;
  std::vector<LogLine> lines_;
  std::mutex hold_lock_;
  std::condition_variable hold_changed_;
  std::string hold_text_;
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace test
}  // namespace vek
