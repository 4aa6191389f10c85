#include <gtest/gtest.h>

#include "imgproc/vekdispatch.h"
#include "support/simdpaths.h"

namespace {

int Scalar() { return VEK_SIMD_SCALAR; }
int Sse() { return VEK_SIMD_SSE42; }
int Avx() { return VEK_SIMD_AVX2; }

class Dispatch : public vek::test::SimdPathTest {};

// The kernel that runs is the best one the limit allows, chosen anew on each call.
TEST_P(Dispatch, PicksTheBestAllowedKernel) {
  using Fn = int (*)();
  EXPECT_EQ(vek::PickKernel<Fn>(Scalar, Sse, Avx)(), GetParam());
  // A function without an SSE4.2 kernel falls back to scalar below AVX2.
  EXPECT_EQ(vek::PickKernel<Fn>(Scalar, nullptr, Avx)(), GetParam() == VEK_SIMD_AVX2 ? VEK_SIMD_AVX2 : VEK_SIMD_SCALAR);
  // A function without an AVX2 kernel uses SSE4.2 even when AVX2 is allowed.
  EXPECT_EQ(vek::PickKernel<Fn>(Scalar, Sse, nullptr)(), GetParam() >= VEK_SIMD_SSE42 ? VEK_SIMD_SSE42 : VEK_SIMD_SCALAR);
}

VEK_INSTANTIATE_SIMD_PATHS(Dispatch);

TEST(DispatchChoice, NotCached) {
  using Fn = int (*)();
  if (vek::VEKDevInfo::GetHardwareSimdLevel() < VEK_SIMD_AVX2) GTEST_SKIP();
  vek::VEKDevInfo::SetSimdLimit(VEK_SIMD_AVX2);
  EXPECT_EQ(vek::PickKernel<Fn>(Scalar, Sse, Avx)(), VEK_SIMD_AVX2);
  vek::VEKDevInfo::SetSimdLimit(VEK_SIMD_SCALAR);
  EXPECT_EQ(vek::PickKernel<Fn>(Scalar, Sse, Avx)(), VEK_SIMD_SCALAR);
  vek::VEKDevInfo::SetSimdLimit(VEK_SIMD_DEFAULT);
}

}  // namespace
