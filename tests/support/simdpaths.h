// Runs a test once per kernel path the machine has: scalar, SSE4.2, AVX2.
//   class MyKernel : public vek::test::SimdPathTest {};
//   TEST_P(MyKernel, MatchesScalar) { ... code under test runs on GetParam() ... }
//   VEK_INSTANTIATE_SIMD_PATHS(MyKernel);
// The limit is set before each test and restored after it; paths the processor lacks are skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vekcore/vekcore_devinfo.h"

namespace vek {
namespace test {

// Sets the SIMD limit for a scope.
class ScopedSimdLimit {
 public:
  explicit ScopedSimdLimit(int level) { VEKDevInfo::SetSimdLimit(level); }
  ~ScopedSimdLimit() { VEKDevInfo::SetSimdLimit(VEK_SIMD_DEFAULT); }
  ScopedSimdLimit(const ScopedSimdLimit&) = delete;
  ScopedSimdLimit& operator=(const ScopedSimdLimit&) = delete;
};

class SimdPathTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > VEKDevInfo::GetHardwareSimdLevel()) GTEST_SKIP() << "processor lacks this path";
    VEKDevInfo::SetSimdLimit(GetParam());
  }
  void TearDown() override { VEKDevInfo::SetSimdLimit(VEK_SIMD_DEFAULT); }
  // Runs fn with the scalar path forced, for the reference result, then returns to the path under
  // test (so a test may call it more than once).
  template <class Fn>
  static void WithScalar(Fn fn) {
    const int level = VEKDevInfo::GetSimdLevel();
    VEKDevInfo::SetSimdLimit(VEK_SIMD_SCALAR);
    fn();
    VEKDevInfo::SetSimdLimit(level);
  }
};

inline std::string SimdPathName(const ::testing::TestParamInfo<int>& info) {
  return VEKDevInfo::SimdLevelName(info.param);
}

}  // namespace test
}  // namespace vek

#define VEK_INSTANTIATE_SIMD_PATHS(suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::Values(VEK_SIMD_SCALAR, VEK_SIMD_SSE42, VEK_SIMD_AVX2), \
                           ::vek::test::SimdPathName)
