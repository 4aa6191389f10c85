// The decoder interface's own answers and the process-wide hardware-decoding mode.
#include <gtest/gtest.h>

#include "vek/vekmediadecoder.h"

namespace vek {
namespace test {
namespace {

// A decoder with only the slots every decoder must have.
class MinimalDecoder : public VEKMediaDecoderInterface {
 public:
  VEKErrorCode_ Init(const std::string&, bool) override { return VEK_OK; }
  VEKErrorCode_ Init(const unsigned char*, int, int, _VEKImgFmt, bool) override { return VEK_OK; }
  VEKErrorCode_ Uninit() override { return VEK_OK; }
  VEKErrorCode_ GetNextFrame(int, int, _VEKImgFmt, VEKMediaFrame&) override { return VEK_OK; }
  VEKErrorCode_ GetNextFrameWithDuration(int, int, _VEKImgFmt, float, VEKMediaFrame&) override { return VEK_OK; }
  VEKErrorCode_ GetNextDurFrame(int, int, _VEKImgFmt, int, VEKMediaFrame&) override { return VEK_OK; }
  VEKErrorCode_ GetFrameAt(float, int, int, _VEKImgFmt, VEKMediaFrame&) override { return VEK_OK; }
  VEKErrorCode_ GetFrameInfo(int*, int*, int*, int*, float*) override { return VEK_OK; }
  // The one stub that writes something; the others just answer VEK_OK and leave their output
  // arguments alone.
  VEKErrorCode_ GetMediaType(int* type) override {
    *type = VEK_MEDIA_TYPE_VIDEO;
    return VEK_OK;
  }
};

TEST(MediaDecoderInterface, LoopingAndFinishingAreNotSupportedUnlessADecoderHasThem) {
  // MinimalDecoder does not override the two calls below, so the interface's own defaults answer
  // them.
  std::shared_ptr<VEKMediaDecoderInterface> decoder = std::make_shared<MinimalDecoder>();
  EXPECT_EQ(decoder->EnableLoopMode(true), VEK_ERR_NOT_SUPPORTED);
  bool finished = true;
  EXPECT_EQ(decoder->IsDecodeFinished(&finished), VEK_ERR_NOT_SUPPORTED);
  // Still the starting value: the default refuses without writing to the pointer.
  EXPECT_TRUE(finished);
}

TEST(MediaDecoderInterface, HardwareModeStartsAutomatic) {
  // The mode is process-wide, so this holds only if earlier tests in the same process put back
  // what they changed.
  EXPECT_EQ(GetHWDecodeMode(), -1);
  // -1 comes last, so the loop ends with the mode back at automatic.
  for (int mode : {0, 1, -1}) {
    SetHWDecodeMode(mode);
    EXPECT_EQ(GetHWDecodeMode(), mode);
  }
}

}  // namespace
}  // namespace test
}  // namespace vek
