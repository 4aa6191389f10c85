/*
 * Exercises the device queries and the process-wide settings that bend their answers: a SIMD
 * limit, GPU mode emulation, the complex-mode switch and a text of device answers. Each of these
 * four is undone by the end of a scope or by an explicit call, because tests in one binary share
 * the state and later ones compare against the machine's own answers. Expectations that depend on
 * the hardware are measured first and compared later, so the tests do not demand a particular CPU.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/deviceanswers.h"
#include "support/simdpaths.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

using vek::VEKDevInfo;

TEST(DevInfo, LimitNarrowsTheAnswers) {
  // Read before a limit is in force, so it is the reference for what this machine can really do.
  int hw = VEKDevInfo::GetHardwareSimdLevel();
  {
    vek::test::ScopedSimdLimit limit(VEK_SIMD_SCALAR);
    EXPECT_FALSE(VEKDevInfo::IsSupportAVX2());
    EXPECT_FALSE(VEKDevInfo::IsSupportSSE42());
    EXPECT_EQ(VEKDevInfo::GetSimdLevel(), VEK_SIMD_SCALAR);
  }
  {
    vek::test::ScopedSimdLimit limit(VEK_SIMD_SSE42);
    EXPECT_FALSE(VEKDevInfo::IsSupportAVX2());
    // A limit can only take away: on a machine without SSE4.2 the answer stays false although the
    // limit would allow it. The comparison relies on the levels being ordered from scalar up to
    // AVX2.
    EXPECT_EQ(VEKDevInfo::IsSupportSSE42(), hw >= VEK_SIMD_SSE42);
  }
  {
    vek::test::ScopedSimdLimit limit(VEK_SIMD_AVX2);
    EXPECT_EQ(VEKDevInfo::IsSupportAVX2(), hw >= VEK_SIMD_AVX2);
    EXPECT_EQ(VEKDevInfo::IsSupportSSE42(), hw >= VEK_SIMD_SSE42);
  }
  // The scopes above have closed, so a limit that was not lifted would show here.
  EXPECT_EQ(VEKDevInfo::GetSimdLevel(), hw);
}

TEST(DevInfo, UnsupportedAnswerCarriesCode) {
  vek::test::ScopedSimdLimit limit(VEK_SIMD_SCALAR);
  // Starts at a value that is not expected below, so a call that forgets to write the code fails.
  VEKUnsupportedCode_ code = -1;
  EXPECT_FALSE(VEKDevInfo::IsSupportAVX2(&code));
  EXPECT_EQ(code, VEK_UNSUPPORTED_MODE);
  EXPECT_FALSE(VEKDevInfo::IsSupportOpenVINO(&code));
  EXPECT_EQ(code, VEK_UNSUPPORTED_MODE);
}

TEST(DevInfo, CountsAndNames) {
  EXPECT_GE(VEKGetCPUCount(), 1);
  EXPECT_GE(VEKDevInfo::GetPhysicalCpuCount(), 1);
  EXPECT_LE(VEKDevInfo::GetPhysicalCpuCount(), VEKGetCPUCount());
  ASSERT_NE(VEKGetCpuInfoString(), nullptr);
  // With no GPU described, the fields are still present and merely empty.
  EXPECT_STREQ(VEKGetGpuInfoString(), "vendor:,model:,name:,");
  EXPECT_STREQ(VEKDevInfo::SimdLevelName(VEK_SIMD_AVX2), "avx2");
}

TEST(DevInfo, RunningModeFamiliesAndSupport) {
  struct Case {
    int mode;
    bool gpu;
    bool uint8;
    bool supported;
  } cases[] = {
      {0, false, false, true},  {1, false, false, true},  {2, false, false, true},  {5, true, false, false},
      {12, true, false, false}, {17, true, false, false}, {42, false, true, true},  {47, false, false, false},
      {48, true, false, false}, {53, false, false, true}, {54, false, false, false}, {-1, false, false, false},
  };
  // The family does not settle support by itself: modes 0 and 47 are both neither GPU nor 8-bit,
  // yet only 0 is supported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(vek::IsGpuRunningMode(c.mode), c.gpu);
    EXPECT_EQ(vek::IsUint8RunningMode(c.mode), c.uint8);
    // Starts as the opposite of the expected answer, so an untouched output cannot pass.
    bool supported = !c.supported;
    VEKUnsupportedCode_ code = -1;
    // An unsupported mode, even -1, is an answer and not an error, so the call still returns
    // VEK_OK.
    ASSERT_EQ(VEKIsSupportModelRunningModeDetails(c.mode, &supported, &code), VEK_OK);
    EXPECT_EQ(supported, c.supported);
    EXPECT_EQ(code, c.supported ? VEK_SUPPORTED : VEK_UNSUPPORTED_MODE);
  }
  EXPECT_EQ(VEKIsSupportModelRunningModeDetails(0, nullptr, nullptr), VEK_ERR_INVALID_PARAM);
}

TEST(DevInfo, EmulatedGpuModesReportSupported) {
  vek::SetEmulateGpuModes(true);
  bool supported = false;
  VEKUnsupportedCode_ code = -1;
  EXPECT_EQ(VEKIsSupportModelRunningModeDetails(12, &supported, &code), VEK_OK);
  // Switched off before the results are judged; the EXPECT above does not leave the test, so this
  // line is reached even on failure.
  vek::SetEmulateGpuModes(false);
  EXPECT_TRUE(supported);
  EXPECT_EQ(code, VEK_SUPPORTED);
}

TEST(DevInfo, ShortSupportAnswerAndPluginDirs) {
  bool supported = false;
  EXPECT_EQ(VEKIsSupportModelRunningMode(0, &supported), VEK_OK);
  EXPECT_TRUE(supported);
  EXPECT_EQ(VEKIsSupportModelRunningMode(54, &supported), VEK_OK);
  EXPECT_FALSE(supported);

  // The old text shows that an unknown plugin yields an empty string instead of leaving the buffer
  // alone.
  char buffer[260] = "stale";
  EXPECT_EQ(VEKGetPluginDir(buffer, sizeof(buffer), "none-yet"), VEK_OK);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(VEKSetPluginDir("/opt/plugins", "openvino"), VEK_OK);
  EXPECT_EQ(VEKGetPluginDir(buffer, sizeof(buffer), "openvino"), VEK_OK);
  EXPECT_STREQ(buffer, "/opt/plugins");
  // The path needs 13 bytes with its terminator; a buffer of 4 is refused, not filled with a
  // cut-off path.
  char small[4];
  EXPECT_EQ(VEKGetPluginDir(small, sizeof(small), "openvino"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSetPluginDir(nullptr, "openvino"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGetPluginDir(nullptr, 10, "openvino"), VEK_ERR_INVALID_PARAM);
}

TEST(DevInfo, ComplexModeSwitch) {
  bool before = vek::GetEnableDefaultComplexMode();
  vek::SetEnableDefaultComplexMode(true);
  EXPECT_TRUE(vek::GetEnableDefaultComplexMode());
  vek::SetEnableDefaultComplexMode(before);
}

}  // namespace

TEST(DevInfo, DeviceAnswersReplaceTheQueries) {
  const int real_cpus = VEKGetCPUCount();
  const std::string real_cpu = VEKGetCpuInfoString();
  {
    // Semicolons separate the entries, so the GPU text may hold commas and colons. The two modes
    // are given the reverse of their real answers, and 1 CPU beside 8 physical ones shows that the
    // values are taken as given.
    vek::test::ScopedDeviceAnswers answers(
        "cpus=1;physical=8;platform=4;gpu=vendor:ARM,model:Mali-G76 MC4,name:x,;cpu=Hisilicon Kirin980;mode12=1,0;"
        "mode1=0,7");
    EXPECT_EQ(VEKGetCPUCount(), 1);
    EXPECT_EQ(VEKDevInfo::GetPhysicalCpuCount(), 8);
    EXPECT_EQ(VEKGetRunningPlatform(), 4);
    EXPECT_STREQ(VEKGetGpuInfoString(), "vendor:ARM,model:Mali-G76 MC4,name:x,");
    EXPECT_STREQ(VEKGetCpuInfoString(), "Hisilicon Kirin980");
    bool supported = false;
    VEKUnsupportedCode_ code = -1;
    ASSERT_EQ(VEKIsSupportModelRunningModeDetails(12, &supported, &code), VEK_OK);
    EXPECT_TRUE(supported);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(VEKIsSupportModelRunningModeDetails(1, &supported, &code), VEK_OK);
    EXPECT_FALSE(supported);
    EXPECT_EQ(code, 7);
    ASSERT_EQ(VEKIsSupportModelRunningModeDetails(0, &supported, &code), VEK_OK);  // not named: real answer
    EXPECT_TRUE(supported);
  }
  EXPECT_EQ(VEKGetCPUCount(), real_cpus);
  EXPECT_EQ(real_cpu, VEKGetCpuInfoString());
  EXPECT_EQ(VEKGetRunningPlatform(), 2);
  EXPECT_STREQ(VEKGetGpuInfoString(), "vendor:,model:,name:,");
}

TEST(DevInfo, DeviceAnswersRefuseWhatDoesNotParse) {
  // In turn: a count that is no number, an unknown key, a support flag other than 0 or 1, a
  // missing code, a mode without its number, and a key without a value.
  for (const char* text : {"cpus=x", "speed=3", "mode12=2,0", "mode12=1", "modex=1,0", "cpus"}) {
    EXPECT_FALSE(vek::SetDeviceAnswers(text)) << text;
  }
  EXPECT_EQ(VEKGetRunningPlatform(), 2);  // nothing changed
}
