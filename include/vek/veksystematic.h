// Scratch memory. Every scratch buffer of the features and image functions comes from a pool
// through VEKMalloc / VEKFree; a pool reuses a block only for a request of exactly its size, so
// after the first frame nothing touches the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "vek/vekdefs.h"

namespace vek {

class VEK_API VEKBusinessMemPool {
 public:
  VEKBusinessMemPool();
  ~VEKBusinessMemPool();
  VEKBusinessMemPool(const VEKBusinessMemPool&) = delete;
  VEKBusinessMemPool& operator=(const VEKBusinessMemPool&) = delete;

  // A block of exactly size bytes: the lowest-addressed free block of that size (contents as its
  // last user left them), or a new zero-filled one; null when the heap is exhausted.
  void* Malloc(size_t size);
  // Hands a block back to the pool; a pointer the pool did not make is logged and ignored.
  void Free(void* p);

  // Number of blocks the pool holds, and how many of them are out. For tests and diagnostics.
  size_t BlockCount();
  size_t BlocksInUse();

 private:
  struct Block {
    uint64_t size;
    bool in_use;
  };
  std::map<void*, Block> blocks_;  // ordered by address
  std::mutex lock_;
};

// Rounds a byte count up to the next multiple of 1,024 strictly above it, as many callers ask.
inline int AlignSize1K(int bytes) { return (bytes + 1024) & ~1023; }

}  // namespace vek

using vek::VEKBusinessMemPool;

// With a pool: the pool's Malloc; without: the heap. A negative size cannot be met. Null is
// logged ("VEKMalloc fail") and returned.
VEK_API void* VEKMalloc(int size, VEKBusinessMemPool* pool);
// Returns *p to the pool that gave it (or the heap) and clears *p; a null *p does nothing.
VEK_API void VEKFree(void** p, VEKBusinessMemPool* pool);

// Typed convenience over VEKFree for T* variables.
template <class T>
inline void VEKFreeT(T*& p, VEKBusinessMemPool* pool) {
  void* raw = const_cast<void*>(static_cast<const void*>(p));
  VEKFree(&raw, pool);
  p = nullptr;
}
