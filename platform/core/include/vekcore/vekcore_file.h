// File queries and tick counts.
#pragma once

#include <cstdint>
#include <string>

#include "vekcore/vekcore_defs.h"

namespace vek {
// The system joins a directory and a file name with a backslash; on POSIX that is a separator.
// Every path the core or the library opens goes through this mapping first.
VEKCORE_API std::string ToNativePath(const std::string& path);
VEKCORE_API bool IsFileExist(const std::string& path);
// Size in bytes; 0 when the file does not exist.
VEKCORE_API uint64_t GetFileSize(const std::string& path);
// Base name: text after the last '/' or '\'.
VEKCORE_API std::string GetFileName(const std::string& path);
// Extension: text after the last '.' of the base name, without the dot; empty when there is none.
VEKCORE_API std::string GetFileExtName(const std::string& path);
}  // namespace vek

extern "C" {
// Milliseconds and microseconds of a steady clock.
VEKCORE_API uint64_t VEKGetTickCount(void);
VEKCORE_API uint64_t VEKGetTickCountUS(void);
}
