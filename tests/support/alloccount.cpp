/*
 * Start puts hooks into the AddressSanitizer allocator once, zeroes the shared totals and arms
 * them. The malloc hook then counts on whichever thread allocates, until Stop disarms it and
 * copies the totals out. The totals are process-wide, so measurements must not overlap.
 */
#include "support/alloccount.h"

#include <atomic>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define VEK_TEST_HAVE_ALLOC_HOOKS 1
#endif

namespace vek {
namespace test {

namespace {

std::atomic<bool> g_armed{false};
std::atomic<size_t> g_count{0};
std::atomic<size_t> g_largest{0};

#ifdef VEK_TEST_HAVE_ALLOC_HOOKS
void OnMalloc(const volatile void*, size_t size) {
  if (!g_armed.load(std::memory_order_relaxed)) return;
  g_count.fetch_add(1, std::memory_order_relaxed);
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this size is stored or one at least as
  // large is there.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}

void InstallHooks() {
  static std::once_flag once;
  std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); });
}
#endif

}  // namespace

bool AllocationCounter::Available() {
#ifdef VEK_TEST_HAVE_ALLOC_HOOKS
  return true;
#else
  return false;
#endif
}

void AllocationCounter::Start() {
#ifdef VEK_TEST_HAVE_ALLOC_HOOKS
  InstallHooks();
#endif
  // Zeroed before arming, or allocations already counted would be lost.
  g_count = 0;
  g_largest = 0;
  g_armed = true;
}

void AllocationCounter::Stop() {
  g_armed = false;
  count_ = g_count;
  largest_ = g_largest;
}

}  // namespace test
}  // namespace vek
