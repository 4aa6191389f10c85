#include <gtest/gtest.h>

#include "imgproc/vekdispatch.h"
#include "platform/core/vekcore_testhooks.h"
#include "support/simdpaths.h"

namespace {

int Scalar() { return VEK_SIMD_SCALAR; }
int Sse() { return VEK_SIMD_SSE42; }
int Avx() { return VEK_SIMD_AVX2; }

// Every path, the scalar one included: the choice itself is under test here.
class Dispatch : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > vek::VEKDevInfo::GetHardwareSimdLevel()) GTEST_SKIP() << "processor lacks this path";
  }
};

// The kernel that runs is the best one the limit allows, chosen anew on each call, and the record
// the path tests read names the kernel that ran, not the limit.
TEST_P(Dispatch, PicksTheBestAllowedKernelAndRecordsIt) {
  using Fn = int (*)();
  vek::test::ScopedSimdLimit limit(GetParam());
  const int p = GetParam();
  struct Case {
    Fn sse, avx;
    int expected;
  } cases[] = {
      {Sse, Avx, p},
      // A function without an SSE4.2 kernel falls back to scalar below AVX2.
      {nullptr, Avx, p == VEK_SIMD_AVX2 ? VEK_SIMD_AVX2 : VEK_SIMD_SCALAR},
      // A function without an AVX2 kernel uses SSE4.2 even when AVX2 is allowed.
      {Sse, nullptr, p >= VEK_SIMD_SSE42 ? VEK_SIMD_SSE42 : VEK_SIMD_SCALAR},
      {nullptr, nullptr, VEK_SIMD_SCALAR},
  };
  for (const Case& c : cases) {
    vek::StartKernelRecord();
    EXPECT_EQ(vek::PickKernel<Fn>(Scalar, c.sse, c.avx)(), c.expected);
    EXPECT_EQ(vek::TakeKernelRecord(), 1u << c.expected);
  }
  // Outside a record nothing is kept.
  vek::PickKernel<Fn>(Scalar, Sse, Avx);
  vek::StartKernelRecord();
  EXPECT_EQ(vek::TakeKernelRecord(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, Dispatch, ::testing::Values(VEK_SIMD_SCALAR, VEK_SIMD_SSE42, VEK_SIMD_AVX2),
                         ::vek::test::SimdPathName);

TEST(DispatchChoice, NotCached) {
  using Fn = int (*)();
  if (vek::VEKDevInfo::GetHardwareSimdLevel() < VEK_SIMD_AVX2) GTEST_SKIP();
  vek::SetSimdLimit(VEK_SIMD_AVX2);
  EXPECT_EQ(vek::PickKernel<Fn>(Scalar, Sse, Avx)(), VEK_SIMD_AVX2);
  vek::SetSimdLimit(VEK_SIMD_SCALAR);
  EXPECT_EQ(vek::PickKernel<Fn>(Scalar, Sse, Avx)(), VEK_SIMD_SCALAR);
  vek::SetSimdLimit(VEK_SIMD_DEFAULT);
}

// The path fixture: an instance whose path no dispatched function took reports itself skipped
// (the SSE4.2 instance here).
class PathFixture : public vek::test::SimdPathTest {};

TEST_P(PathFixture, CountsOnlyWhereItsKernelRan) {
  using Fn = int (*)();
  // Only an AVX2 kernel: the SSE4.2 instance ran the reference and must not count as a pass.
  int ran = vek::PickKernel<Fn>(Scalar, nullptr, Avx)();
  EXPECT_EQ(ran, GetParam() == VEK_SIMD_AVX2 ? VEK_SIMD_AVX2 : VEK_SIMD_SCALAR);
}

VEK_INSTANTIATE_SIMD_PATHS(PathFixture);

}  // namespace
