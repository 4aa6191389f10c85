/*
 * Installs itself as the log callback and stores each line it is handed, optionally parking the
 * logging thread on a chosen text. lock_ guards the stored lines, while hold_lock_ and
 * hold_changed_ guard the parking state, so the lines stay readable while a thread is parked. A
 * test calls HoldAt before the line is logged, then WaitHeld, then Release.
 */
#include "support/logcapture.h"

#include <chrono>

#include "vekcore/vekcore_log.h"

namespace vek {
namespace test {

LogCapture::LogCapture() { VEKSetLogFuncSimple(&LogCapture::OnLog, this); }
LogCapture::~LogCapture() {
  // Must come before the wait below, since a parked thread leaves only once holding_ is false.
  Release();
  {
    // A held thread leaves before the capture goes.
    std::unique_lock<std::mutex> guard(hold_lock_);
    hold_changed_.wait(guard, [this] { return held_ == 0; });
  }
  VEKSetLogFuncSimple(nullptr, nullptr);
}

void LogCapture::OnLog(void* user, int level, const char* tag, const char* source, int line, const char* message) {
  auto* self = static_cast<LogCapture*>(user);
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    // Stored before any parking, and lock_ is dropped at the end of this block, so a test can
    // inspect the line that stopped the thread.
    self->lines_.push_back(LogLine{level, tag, source, line, message});
  }
  std::unique_lock<std::mutex> hold(self->hold_lock_);
  if (!self->holding_ || self->hold_text_ != message) return;
  ++self->held_;
  // Wakes WaitHeld, which waits for held_ to rise above zero.
  self->hold_changed_.notify_all();
  self->hold_changed_.wait(hold, [self] { return !self->holding_; });
  --self->held_;
  // Wakes the destructor, which must not let the mutex and condition go while a thread still uses
  // them.
  self->hold_changed_.notify_all();
}

void LogCapture::HoldAt(const std::string& text) {
  std::lock_guard<std::mutex> guard(hold_lock_);
  hold_text_ = text;
  holding_ = true;
}

void LogCapture::Release() {
  std::lock_guard<std::mutex> guard(hold_lock_);
  holding_ = false;
  // Only signals: the parked thread may still be inside OnLog when this returns.
  hold_changed_.notify_all();
}

bool LogCapture::WaitHeld(int timeout_ms) {
  std::unique_lock<std::mutex> guard(hold_lock_);
  // The predicate is tested first, so a thread parked before this call counts at once.
  return hold_changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return held_ > 0; });
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

bool LogCapture::Has(const std::string& text) const { return Find(text, nullptr); }

bool LogCapture::Has(const std::string& tag, int level, const std::string& text) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const LogLine& l : lines_) {
    if (l.text == text && l.tag == tag && l.level == level) return true;
  }
  return false;
}

int LogCapture::Count(const std::string& fragment) const {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (const LogLine& l : lines_) n += l.text.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

bool LogCapture::Find(const std::string& text, LogLine* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const LogLine& l : lines_) {
    if (l.text == text) {
      if (out) *out = l;
      return true;
    }
  }
  return false;
}

bool LogCapture::Empty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_.empty();
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.clear();
}

std::string LogCapture::Dump() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string out;
  for (const LogLine& l : lines_) {
    out += "[" + std::to_string(l.level) + "][" + l.tag + "] " + l.source + ":" + std::to_string(l.line) + " " +
           l.text + "\n";
  }
  return out;
}

}  // namespace test
}  // namespace vek
