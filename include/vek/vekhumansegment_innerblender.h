// The blender face that the looper and remote segmenters hand out from GetBlender: the settings go
// to its owner, which applies them to its own segmenters or sends them to its child; compositing
// and the decode settings are not offered (3).
#pragma once

#include <string>

#include "vek/vekhumansegment_blender.h"

namespace vek {

template <class Owner>
class VEKHumansegmentInnerBlender : public VEKHumanSegmentBlenderInterface {
 public:
  explicit VEKHumansegmentInnerBlender(Owner* owner) : owner_(owner) {}
  ~VEKHumansegmentInnerBlender() override = default;

  VEKErrorCode_ SetBackground(const std::string& path) override { return owner_->SetBackground(path); }
  VEKErrorCode_ SetBackground(const unsigned char*, int, int) override { return VEK_ERR_NOT_SUPPORTED; }
  VEKErrorCode_ SetCurFrameRate(int fps) override { return owner_->SetCurFrameRate(fps); }
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) override {
    return owner_->GetCurBackground(w, h, fmt, dst);
  }
  VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                unsigned int h) override {
    return owner_->UpdateLutParams(lowlight_model_path, mode, w, h);
  }
  VEKErrorCode_ Process(unsigned char*, int, int, _VEKImgFmt, int, unsigned char*, unsigned char*,
                        const unsigned char*, int, int, const char*, int, const _VEKRect*) override {
    return VEK_ERR_NOT_SUPPORTED;
  }
  VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb) override {
    return owner_->SetDefaultBackground(path, argb);
  }
  VEKErrorCode_ SetEnableVideoBkgPreDecode(bool) override { return VEK_ERR_NOT_SUPPORTED; }
  VEKErrorCode_ SetMaxBkgDecodeFrameRate(int) override { return VEK_ERR_NOT_SUPPORTED; }
  VEKErrorCode_ SetWaitForVideoPreDecodeFinish(bool) override { return VEK_ERR_NOT_SUPPORTED; }
  VEKErrorCode_ SetMaxVbgDecodeSize(int) override { return VEK_ERR_NOT_SUPPORTED; }
  VEKErrorCode_ SetMaxVbgDecodeDuration(int) override { return VEK_ERR_NOT_SUPPORTED; }

 private:
  Owner* owner_;
};

}  // namespace vek
