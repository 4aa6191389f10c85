// File queries and tick counts.
#pragma once

#include <cstdint>
#include <initializer_list>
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

// Size caps. Every size that comes from a model, a file or a record is checked against one of them
// in 64-bit arithmetic before anything is allocated for it; past a cap the call answers its error
// code (never std::bad_alloc):
//   VEK_MAX_BLOB_BYTES   one tensor of a model: an input, an output, a weight blob, the staging
//                        of an input (default 1 GiB)
//   VEK_MAX_IMAGE_BYTES  one image or frame read from a file or described by a record, and the
//                        scratch of one image (default 1 GiB)
// The settings are read at the first query; the setters replace them (0 returns to the setting).
constexpr uint64_t kDefaultMaxBlobBytes = uint64_t(1) << 30;
constexpr uint64_t kDefaultMaxImageBytes = uint64_t(1) << 30;
VEKCORE_API uint64_t GetMaxBlobBytes();
VEKCORE_API uint64_t GetMaxImageBytes();
VEKCORE_API void SetMaxBlobBytes(uint64_t bytes);
VEKCORE_API void SetMaxImageBytes(uint64_t bytes);

// *bytes = the product of the factors; false when it overflows 64 bits or passes cap (a zero
// factor gives 0 and true).
inline bool CheckedSize(std::initializer_list<uint64_t> factors, uint64_t cap, uint64_t* bytes) {
  uint64_t product = 1;
  for (uint64_t f : factors) {
    if (__builtin_mul_overflow(product, f, &product)) return false;
  }
  if (product > cap) return false;
  if (bytes != nullptr) *bytes = product;
  return true;
}
}  // namespace vek

extern "C" {
// Milliseconds and microseconds of a steady clock.
VEKCORE_API uint64_t VEKGetTickCount(void);
VEKCORE_API uint64_t VEKGetTickCountUS(void);
}
