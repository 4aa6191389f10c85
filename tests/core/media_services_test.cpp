// The core's media services: the hardware-decoding probe, the installed check program and the
// out-of-process check with its test hook.
#include <gtest/gtest.h>

#include <string>

#include "support/deviceanswers.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_media.h"

namespace vek {
namespace test {
namespace {

TEST(MediaServices, HardwareDecodingAnswerIsProbedOnceAndCanBeReplaced) {
  const int real = VEKIsSupportDecoderHwaccels();
  EXPECT_TRUE(real == 0 || real == 1);
  EXPECT_EQ(VEKIsSupportDecoderHwaccels(), real);
  {
    ScopedDeviceAnswers answers("hwdecode=1");
    EXPECT_EQ(VEKIsSupportDecoderHwaccels(), 1);
  }
  {
    ScopedDeviceAnswers answers("hwdecode=0");
    EXPECT_EQ(VEKIsSupportDecoderHwaccels(), 0);
  }
  EXPECT_EQ(VEKIsSupportDecoderHwaccels(), real);
  EXPECT_FALSE(SetDeviceAnswers("hwdecode=2"));
  EXPECT_FALSE(SetDeviceAnswers("vekex=yes"));
  EXPECT_EQ(VEKIsSupportDecoderHwaccels(), real);
}

TEST(MediaServices, TheCheckProgramIsTheCoresOwnRemoteHost) {
  // The build puts vek_remote_host beside libvek_core.so, as the installation does.
  EXPECT_TRUE(IsVEKExExist("enable_vek_ex_ffmpeg_hw_check"));
  for (const char* other : {"", "enable_vek_ex", "ENABLE_VEK_EX_FFMPEG_HW_CHECK", "vek_remote_host"}) {
    EXPECT_FALSE(IsVEKExExist(other)) << other;
  }
  {
    ScopedDeviceAnswers answers("vekex=0");
    EXPECT_FALSE(IsVEKExExist("enable_vek_ex_ffmpeg_hw_check"));
  }
  ScopedDeviceAnswers answers("vekex=1");
  EXPECT_TRUE(IsVEKExExist("enable_vek_ex_ffmpeg_hw_check"));
  EXPECT_FALSE(IsVEKExExist("some_other_extension"));
}

TEST(MediaServices, AHookAnswersInPlaceOfTheCheck) {
  VEKHWDecodeRemoteCheck check;
  check.wait_time = 5000;
  bool supported = true;
  int calls = 0;
  SetHWDecodeRemoteCheckHook([&calls](const VEKHWDecodeRemoteCheck& c, const std::string& path, bool* answer) {
    ++calls;
    *answer = path == "/videos/a.mp4" && c.wait_time == 5000;
    return calls == 1 ? VEK_OK : VEK_ERR_TIMEOUT;
  });
  EXPECT_EQ(check.Check("/videos/a.mp4", supported), VEK_OK);
  EXPECT_TRUE(supported);
  EXPECT_EQ(check.Check("/videos/b.mp4", supported), VEK_ERR_TIMEOUT);
  EXPECT_FALSE(supported);
  EXPECT_EQ(calls, 2);
  // Without the hook the check runs in a child, which finds no such file.
  SetHWDecodeRemoteCheckHook(nullptr);
  supported = true;
  EXPECT_EQ(check.Check("/videos/a.mp4", supported), VEK_ERR_WRONG_STATE);
  EXPECT_FALSE(supported);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace test
}  // namespace vek
