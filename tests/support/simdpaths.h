// Runs a test once per SIMD path the machine has: SSE4.2 and AVX2, each against the scalar reference.
//   class MyKernel : public vek::test::SimdPathTest {};
//   TEST_P(MyKernel, MatchesScalar) { ... code under test runs on GetParam(); WithScalar for the reference ... }
//   VEK_INSTANTIATE_SIMD_PATHS(MyKernel);
// The limit is set before each test and restored after it. A SIMD instance counts only where the
// dispatch ran a kernel of its own path: paths the processor lacks are skipped before the test,
// and an instance in which no function chose a kernel of its path (a family with no kernel for it)
// is marked skipped after it, naming what ran. The scalar instance checks the reference against
// the test's own worked values; where it compared with WithScalar it compared the reference with
// itself, and is marked skipped. A failure is never turned into a skip.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/core/vekcore_testhooks.h"
#include "vekcore/vekcore_devinfo.h"

namespace vek {
namespace test {

// Sets the SIMD limit for a scope.
class ScopedSimdLimit {
 public:
  explicit ScopedSimdLimit(int level) { SetSimdLimit(level); }
  ~ScopedSimdLimit() { SetSimdLimit(VEK_SIMD_DEFAULT); }
  ScopedSimdLimit(const ScopedSimdLimit&) = delete;
  ScopedSimdLimit& operator=(const ScopedSimdLimit&) = delete;
};

// The paths whose bits are set in a kernel record, as text.
inline std::string KernelRecordText(unsigned record) {
  std::string text;
  for (int level = VEK_SIMD_SCALAR; level <= VEK_SIMD_AVX2; ++level) {
    if (record & (1u << level)) text += std::string(text.empty() ? "" : ", ") + VEKDevInfo::SimdLevelName(level);
  }
  return text.empty() ? "no dispatched function" : text;
}

class SimdPathTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > VEKDevInfo::GetHardwareSimdLevel()) GTEST_SKIP() << "processor lacks this path";
    ComparedWithScalar() = false;
    SetSimdLimit(GetParam());
    StartKernelRecord();
  }
  void TearDown() override {
    const unsigned record = TakeKernelRecord();
    SetSimdLimit(VEK_SIMD_DEFAULT);
    if (GetParam() > VEKDevInfo::GetHardwareSimdLevel() || HasFailure()) return;
    if (GetParam() == VEK_SIMD_SCALAR) {
      if (ComparedWithScalar()) GTEST_SKIP() << "the scalar reference was compared with itself";
    } else if (!(record & (1u << GetParam()))) {
      GTEST_SKIP() << "no " << VEKDevInfo::SimdLevelName(GetParam()) << " kernel ran (the dispatch chose "
                   << KernelRecordText(record) << "): nothing was compared";
    }
  }
  // Runs fn with the scalar path forced, for the reference result, then returns to the path under
  // test (so a test may call it more than once).
  template <class Fn>
  static void WithScalar(Fn fn) {
    ComparedWithScalar() = true;
    const int level = VEKDevInfo::GetSimdLevel();
    SetSimdLimit(VEK_SIMD_SCALAR);
    fn();
    SetSimdLimit(level);
  }

 private:
  static bool& ComparedWithScalar() {
    static bool compared = false;
    return compared;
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
