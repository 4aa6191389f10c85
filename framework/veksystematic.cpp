#include "vek/veksystematic.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vekcore/vekcore_log.h"

namespace {
constexpr char kSource[] = "veksystematic";

// A request this large cannot be met; refuse it before the heap sees it, so that a negative
// size widened to 64 bits fails the same way on every allocator.
constexpr size_t kMaxRequest = static_cast<size_t>(PTRDIFF_MAX);

void* HeapMalloc(size_t size) { return size > kMaxRequest ? nullptr : std::malloc(size); }
}  // namespace

namespace vek {

VEKBusinessMemPool::VEKBusinessMemPool() = default;

VEKBusinessMemPool::~VEKBusinessMemPool() {
  for (auto& kv : blocks_) std::free(kv.first);
  blocks_.clear();
}

void* VEKBusinessMemPool::Malloc(size_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& kv : blocks_) {
    if (!kv.second.in_use && kv.second.size == size) {
      kv.second.in_use = true;
      return kv.first;
    }
  }
  void* p = HeapMalloc(size);
  if (p == nullptr) {
    VEKLOG(VEK_LOG_ERROR, "VEKMalloc", kSource, "VEKMalloc fail");
    return nullptr;
  }
  std::memset(p, 0, size);
  blocks_.emplace(p, Block{size, true});
  return p;
}

void VEKBusinessMemPool::Free(void* p) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = blocks_.find(p);
  if (it == blocks_.end()) {
    VEKLOG(VEK_LOG_ERROR, "VEKSystematic", kSource, "found no this mem");
    return;
  }
  it->second.in_use = false;
}

size_t VEKBusinessMemPool::BlockCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return blocks_.size();
}

size_t VEKBusinessMemPool::BlocksInUse() {
  std::lock_guard<std::mutex> guard(lock_);
  size_t n = 0;
  for (const auto& kv : blocks_) n += kv.second.in_use ? 1 : 0;
  return n;
}

}  // namespace vek

void* VEKMalloc(int size, VEKBusinessMemPool* pool) {
  // Widened with its sign: -1 becomes SIZE_MAX, a request no heap meets.
  size_t bytes = static_cast<size_t>(static_cast<int64_t>(size));
  void* p = pool ? pool->Malloc(bytes) : HeapMalloc(bytes);
  if (p == nullptr) VEKLOG(VEK_LOG_ERROR, "VEKMalloc", kSource, "VEKMalloc fail");
  return p;
}

void VEKFree(void** p, VEKBusinessMemPool* pool) {
  if (p == nullptr || *p == nullptr) return;
  if (pool) {
    pool->Free(*p);
  } else {
    std::free(*p);
  }
  *p = nullptr;
}
