// What the person segmenter's sources share. Internal to the library.
#pragma once

#include <climits>
#include <cstddef>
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

// The 8-bit mask of an alpha plane: alpha x 256 truncated, clamped to 0..255 (NaN gives 0).
// Scalar reference first, then its AVX2 twin (the same bytes; chosen per call).
void MaskFromAlpha_c(const float* alpha, unsigned char* mask, size_t n);
void MaskFromAlpha_avx(const float* alpha, unsigned char* mask, size_t n);

// The rule of one element, shared by the scalar kernel and the AVX2 tail. Internal linkage, so
// the copy compiled with -mavx2 never stands in for the scalar one at link time.
namespace {
inline unsigned char MaskByte(float alpha) {
  const float v = alpha * 256.f;
  return v > 0.f ? (v < 255.f ? static_cast<unsigned char>(static_cast<int>(v)) : 255) : 0;
}
}  // namespace

}  // namespace vek
