// Kernel choice, made on every call: AVX2 when the core says it may run, else SSE4.2 when the
// function has such a kernel and the core allows it, else the scalar reference. Nothing is
// cached, so a change of VEK_SIMD limit (tests, benchmarks) takes effect on the next call. Each
// choice is noted for the SIMD path tests, which run a path only where its kernel ran.
#pragma once

#include "platform/core/vekcore_testhooks.h"
#include "vekcore/vekcore_devinfo.h"

namespace vek {

enum class KernelPath { kScalar = VEK_SIMD_SCALAR, kSSE42 = VEK_SIMD_SSE42, kAVX2 = VEK_SIMD_AVX2 };

inline KernelPath ChooseKernelPath(bool has_sse42_kernel) {
  if (VEKDevInfo::IsSupportAVX2(nullptr)) return KernelPath::kAVX2;
  if (has_sse42_kernel && VEKDevInfo::IsSupportSSE42(nullptr)) return KernelPath::kSSE42;
  return KernelPath::kScalar;
}

// Notes the kernel a function runs; a function that branches on ChooseKernelPath itself calls it
// with the path it takes.
inline KernelPath NoteKernel(KernelPath path) {
  NoteKernelChoice(static_cast<int>(path));
  return path;
}

// Picks one of the kernels of a function; pass nullptr for a missing SSE4.2 or AVX2 kernel.
//   auto kernel = PickKernel(nv122rgb_c, nullptr, nv122rgb_avx);
//   kernel(src, dst, w, h);
template <class Fn>
inline Fn PickKernel(Fn scalar, Fn sse42, Fn avx2) {
  KernelPath path = ChooseKernelPath(sse42 != nullptr);
  if (path == KernelPath::kAVX2 && avx2 == nullptr) {
    path = sse42 != nullptr && VEKDevInfo::IsSupportSSE42(nullptr) ? KernelPath::kSSE42 : KernelPath::kScalar;
  }
  NoteKernel(path);
  switch (path) {
    case KernelPath::kAVX2: return avx2;
    case KernelPath::kSSE42: return sse42;
    default: return scalar;
  }
}

}  // namespace vek
