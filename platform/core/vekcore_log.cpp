#include "vekcore/vekcore_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

struct LogSink {
  std::mutex lock;
  VEKLogFuncSimple func = nullptr;
  void* user = nullptr;
};

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

int LevelFromEnvironment() {
  const char* text = std::getenv("VEK_LOG_LEVEL");
  if (text == nullptr || *text == '\0') return VEK_LOG_WARN;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < VEK_LOG_DEBUG || value > VEK_LOG_ERROR) return VEK_LOG_WARN;
  return static_cast<int>(value);
}

std::atomic<int>& Threshold() {
  static std::atomic<int> threshold{LevelFromEnvironment()};
  return threshold;
}

const char* LevelName(int level) {
  switch (level) {
    case VEK_LOG_DEBUG: return "D";
    case VEK_LOG_INFO: return "I";
    case VEK_LOG_WARN: return "W";
    default: return "E";
  }
}

std::string Format(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (n < 0) return std::string(format);
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

namespace vek {

void VEKLogImpl(const char* tag, const char* format, int level, const char* source, const char* function,
                int line, ...) {
  if (format == nullptr) return;
  LogSink& sink = Sink();
  VEKLogFuncSimple func;
  void* user;
  {
    std::lock_guard<std::mutex> guard(sink.lock);
    func = sink.func;
    user = sink.user;
  }
  if (func == nullptr && level < Threshold().load(std::memory_order_relaxed)) return;

  va_list args;
  va_start(args, line);
  std::string message = Format(format, args);
  va_end(args);

  if (func != nullptr) {
    func(user, level, tag ? tag : "", source ? source : "", line, message.c_str());
    return;
  }
  std::fprintf(stderr, "[%s][%s] %s:%d %s\n", LevelName(level), tag ? tag : "", source ? source : "", line,
               message.c_str());
}

}  // namespace vek

int VEKSetLogFuncSimple(VEKLogFuncSimple func, void* user) {
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> guard(sink.lock);
  sink.func = func;
  sink.user = func ? user : nullptr;
  return 0;
}

void VEKSetLogLevel(int level) {
  if (level < VEK_LOG_DEBUG || level > VEK_LOG_ERROR) level = LevelFromEnvironment();
  Threshold().store(level, std::memory_order_relaxed);
}

int VEKGetLogLevel(void) { return Threshold().load(std::memory_order_relaxed); }
