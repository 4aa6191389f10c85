#include "vekcore/vekcore_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// The installed callback. A log call holds the sink it calls through (users) for the length of the
// call; the setter publishes a new sink and waits until the old one has no users, so that after it
// returns no thread is inside the old callback or can enter it. Sinks are never freed, only reused
// once drained: a caller that read a stale pointer still finds a live sink, sees that it is no
// longer the current one and lets go without calling it. The path costs three atomic operations.
struct Sink {
  std::atomic<VEKLogFuncSimple> func{nullptr};
  std::atomic<void*> user{nullptr};
  std::atomic<int> users{0};
};

std::atomic<Sink*> g_current{nullptr};
std::mutex g_setter_lock;  // one setter at a time; never taken on the logging path

std::vector<Sink*>& AllSinks() {
  static auto* sinks = new std::vector<Sink*>;  // outlives static destructors
  return *sinks;
}

// The sink this thread is calling through, while inside the callback. Initial-exec: read on every
// log call, it must not cost a TLS lookup (8 bytes fit the static TLS even of a dlopen()ed core).
__attribute__((tls_model("initial-exec"))) thread_local Sink* t_inside = nullptr;

Sink* Acquire() {
  for (;;) {
    Sink* sink = g_current.load(std::memory_order_seq_cst);
    if (sink == nullptr) return nullptr;
    sink->users.fetch_add(1, std::memory_order_seq_cst);
    if (g_current.load(std::memory_order_seq_cst) == sink) return sink;
    sink->users.fetch_sub(1, std::memory_order_release);
  }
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
  // A line logged from inside the callback goes to stderr, not round again.
  Sink* sink = t_inside == nullptr ? Acquire() : nullptr;
  if (sink == nullptr && level < Threshold().load(std::memory_order_relaxed)) return;

  va_list args;
  va_start(args, line);
  std::string message;
  try {
    message = Format(format, args);
  } catch (...) {
    message = format;
  }
  va_end(args);

  if (sink != nullptr) {
    VEKLogFuncSimple func = sink->func.load(std::memory_order_relaxed);
    void* user = sink->user.load(std::memory_order_relaxed);
    t_inside = sink;
    func(user, level, tag ? tag : "", source ? source : "", line, message.c_str());
    t_inside = nullptr;
    sink->users.fetch_sub(1, std::memory_order_release);
    return;
  }
  std::fprintf(stderr, "[%s][%s] %s:%d %s\n", LevelName(level), tag ? tag : "", source ? source : "", line,
               message.c_str());
}

}  // namespace vek

int VEKSetLogFuncSimple(VEKLogFuncSimple func, void* user) {
  std::lock_guard<std::mutex> guard(g_setter_lock);
  Sink* next = nullptr;
  if (func != nullptr) {
    // A drained sink that is not current is reused; otherwise one more is made.
    for (Sink* s : AllSinks()) {
      if (s != g_current.load() && s->users.load(std::memory_order_acquire) == 0) {
        next = s;
        break;
      }
    }
    if (next == nullptr) {
      next = new (std::nothrow) Sink;
      if (next == nullptr) return VEK_ERR_NO_MEMORY;
      try {
        AllSinks().push_back(next);
      } catch (...) {
        delete next;
        return VEK_ERR_NO_MEMORY;
      }
    }
    next->func.store(func, std::memory_order_relaxed);
    next->user.store(user, std::memory_order_relaxed);
  }
  Sink* old = g_current.exchange(next, std::memory_order_seq_cst);
  // Called from inside a callback, the setter cannot wait for the callers of the old sink (it is
  // one of them): calls that start from now on use the new callback, and calls already inside the
  // old one finish there.
  if (old != nullptr && t_inside == nullptr) {
    while (old->users.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  return 0;
}

void VEKSetLogLevel(int level) {
  if (level < VEK_LOG_DEBUG || level > VEK_LOG_ERROR) level = LevelFromEnvironment();
  Threshold().store(level, std::memory_order_relaxed);
}

int VEKGetLogLevel(void) { return Threshold().load(std::memory_order_relaxed); }
