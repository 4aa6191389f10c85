// What the person segmenter's sources share. Internal to the library.
#pragma once

#include <climits>
#include <cstdint>

#include "vek/veksystematic.h"

namespace vek {

// A pool block for count elements of T, its byte count rounded past the next 1,024 (the rule of
// the segmenter's buffers); null when the count is not positive or the bytes leave the int range.
template <class T>
T* TakeRounded(int64_t count, VEKBusinessMemPool* pool) {
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (count <= 0 || bytes > INT_MAX - 2048) return nullptr;
  return static_cast<T*>(VEKMalloc(AlignSize1K(static_cast<int>(bytes)), pool));
}

}  // namespace vek
