// What the library finds on this machine: version, processor, SIMD paths, running modes, and
// the cost of the framework pieces every feature leans on.
#include <cstdio>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/veksystematic.h"
#include "vek/vekversion.h"
#include "vekcore/vekcore.h"

VEKCLI_DEMO(info, "version, processor, kernel paths and running modes") {
  std::printf("   vek %s\n", VEK_VERSION_STRING);
  std::printf("   cpu: %s, %d logical / %d physical cores\n", VEKGetCpuInfoString(), VEKGetCPUCount(),
              vek::VEKDevInfo::GetPhysicalCpuCount());
  // Levels compare as ordered numbers, so a processor that reaches AVX2 answers yes to both tests.
  // This is the hardware's level; the path in force, printed next, is asked for separately because
  // VEK_SIMD can narrow it.
  int hw = vek::VEKDevInfo::GetHardwareSimdLevel();
  std::printf("   cpu features: sse4.2 %s, avx2 %s\n", hw >= VEK_SIMD_SSE42 ? "yes" : "no",
              hw >= VEK_SIMD_AVX2 ? "yes" : "no");
  std::printf("   kernel path in force: %s (VEK_SIMD=scalar|sse42|avx2 narrows it)\n",
              vek::VEKDevInfo::SimdLevelName(vek::VEKDevInfo::GetSimdLevel()));
  std::printf("   gpu: %s\n", VEKGetGpuInfoString());

  std::printf("   running modes the core runs here:");
  for (int mode = 0; mode <= VEK_RUNNING_MODE_NONE; ++mode) {
    // Reset for each mode, so an answer from the previous pass cannot carry over.
    bool supported = false;
    VEKUnsupportedCode_ code = 0;
    VEKIsSupportModelRunningModeDetails(mode, &supported, &code);
    if (supported) std::printf(" %d", mode);
  }
  std::printf("\n   (GPU and NPU modes answer 5; VEK_EMULATE_GPU=1 lets them run on the processor)\n");
  return 0;
}

VEKCLI_DEMO(pool, "scratch pool: steady-state reuse against the heap") {
  vek::VEKBusinessMemPool pool;
  // The product is 2,764,800 bytes, exactly 2700 * 1024.
  const int size = vek::AlignSize1K(1280 * 720 * 3);
  double budget = options.quick ? 20 : 200;
  // Each round gives its block back to the same pool it came from, so the next take can find it
  // there.
  double pooled = vekcli::TimeIt([&] {
    void* p = VEKMalloc(size, &pool);
    VEKFree(&p, &pool);
  }, budget);
  double heap = vekcli::TimeIt([&] {
    void* p = VEKMalloc(size, nullptr);
    // The volatile write must be carried out, so the block is really used; it touches one byte,
    // not the whole frame.
    static_cast<volatile char*>(p)[0] = 1;
    VEKFree(&p, nullptr);
  }, budget);
  // TimeIt answers in milliseconds, hence the factor: 0.002 prints as 2.0000 us.
  std::printf("   frame-sized block (%d bytes): pool %.4f us, heap %.4f us per take and return; pool holds %zu block(s)\n",
              size, pooled * 1000, heap * 1000, pool.BlockCount());
  return 0;
}
