// Logging. Every line carries a tag (class or source), a level, the source file's base name and
// line. Without a callback, lines at or above the threshold (VEK_LOG_LEVEL, default 2) go to
// stderr; with a callback, every line goes to the callback and nothing to stderr.
#pragma once

#include "vekcore/vekcore_defs.h"

enum : int { VEK_LOG_DEBUG = 0, VEK_LOG_INFO = 1, VEK_LOG_WARN = 2, VEK_LOG_ERROR = 3 };

namespace vek {
VEKCORE_API void VEKLogImpl(const char* tag, const char* format, int level, const char* source,
                            const char* function, int line, ...) __attribute__((format(printf, 2, 7)));
}  // namespace vek

extern "C" {
typedef void (*VEKLogFuncSimple)(void* user, int level, const char* tag, const char* source, int line,
                                 const char* message);
// Installs the callback (null restores the stderr sink); answers 0. When it returns, no thread is
// inside the previous callback or enters it. Logging takes no lock. Inside the callback: a line the
// callback logs goes to stderr (at the threshold), not to the callback again; setting the
// callback from inside it does not wait (calls that start afterwards use the new one, calls
// already inside the old one finish there).
VEKCORE_API int VEKSetLogFuncSimple(VEKLogFuncSimple func, void* user);
// Threshold of the stderr sink, 0..3; a value outside that range (or the environment setting
// VEK_LOG_LEVEL) silences nothing below errors.
VEKCORE_API void VEKSetLogLevel(int level);
VEKCORE_API int VEKGetLogLevel(void);
}

// Convenience for the library's own sources: VEKLOG(3, "VEKFUNC", "vekfunc", "bad size %d", w).
#define VEKLOG(level, tag, source, fmt, ...) \
  ::vek::VEKLogImpl(tag, fmt, level, source, "", __LINE__, ##__VA_ARGS__)
