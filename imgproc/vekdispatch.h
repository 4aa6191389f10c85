// Kernel choice, made on every call: AVX2 when the core says it may run, else SSE4.2 when the
// function has such a kernel and the core allows it, else the scalar reference. Nothing is
// cached, so a change of VEK_SIMD limit (tests, benchmarks) takes effect on the next call.
#pragma once

#include "vekcore/vekcore_devinfo.h"

namespace vek {

enum class KernelPath { kScalar, kSSE42, kAVX2 };

inline KernelPath ChooseKernelPath(bool has_sse42_kernel) {
  if (VEKDevInfo::IsSupportAVX2(nullptr)) return KernelPath::kAVX2;
  if (has_sse42_kernel && VEKDevInfo::IsSupportSSE42(nullptr)) return KernelPath::kSSE42;
  return KernelPath::kScalar;
}

// Picks one of the kernels of a function; pass nullptr for a missing SSE4.2 or AVX2 kernel.
//   auto kernel = PickKernel(nv122rgb_c, nullptr, nv122rgb_avx);
//   kernel(src, dst, w, h);
template <class Fn>
inline Fn PickKernel(Fn scalar, Fn sse42, Fn avx2) {
  switch (ChooseKernelPath(sse42 != nullptr)) {
    case KernelPath::kAVX2:
      if (avx2 != nullptr) return avx2;
      return sse42 != nullptr && VEKDevInfo::IsSupportSSE42(nullptr) ? sse42 : scalar;
    case KernelPath::kSSE42:
      return sse42;
    default:
      return scalar;
  }
}

}  // namespace vek
