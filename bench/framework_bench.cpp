// The scratch pool against the heap for a frame-sized block: what every feature pays per buffer.
#include <cstdlib>

#include "bench_harness.h"
#include "vek/veksystematic.h"

namespace {

constexpr int kFrameBytes = 1920 * 1080 * 3 / 2;

void PoolTakeReturn(benchmark::State& state) {
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    void* p = VEKMalloc(kFrameBytes, &pool);
    benchmark::DoNotOptimize(p);
    VEKFree(&p, &pool);
  }
}
BENCHMARK(PoolTakeReturn)->Name("ScratchBlock/1080p_nv12/vek");

void HeapTakeReturn(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(kFrameBytes);
    benchmark::DoNotOptimize(p);
    static_cast<volatile char*>(p)[0] = 0;
    std::free(p);
  }
}
BENCHMARK(HeapTakeReturn)->Name("ScratchBlock/1080p_nv12/malloc");

}  // namespace
