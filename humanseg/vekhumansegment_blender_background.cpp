// Placeholder until the media decoders are on this branch: every background request is refused.
#include "vek/vekhumansegment_blender.h"

namespace vek {

void VEKHumanSegmentBlender::ReleaseDecoder() { decoder_.reset(); }
void VEKHumanSegmentBlender::ReportDecoderCreation(const std::string&, uint64_t, uint64_t) {}
VEKErrorCode_ VEKHumanSegmentBlender::SetBackgroundFilePath(const std::string& path) {
  return path.empty() ? VEK_OK : VEK_ERR_NOT_SUPPORTED;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetBackground(const std::string& path) { return SetBackgroundFilePath(path); }
VEKErrorCode_ VEKHumanSegmentBlender::SetBackground(const unsigned char* rgb, int, int) {
  return rgb == nullptr ? VEK_OK : VEK_ERR_NOT_SUPPORTED;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetDefaultBackground(const std::string& path, unsigned int argb) {
  default_path_ = path;
  default_argb_ = argb;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetEnableVideoBkgPreDecode(bool enable) {
  pre_decode_ = enable;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxBkgDecodeFrameRate(int fps) {
  max_decode_fps_ = fps;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetWaitForVideoPreDecodeFinish(bool wait) {
  wait_pre_decode_ = wait;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxVbgDecodeSize(int size) {
  max_decode_size_ = size;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxVbgDecodeDuration(int duration) {
  max_decode_duration_ = duration;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char*) {
  if (w) *w = 0;
  if (h) *h = 0;
  if (fmt) *fmt = VEKIMGFMT_NV12;
  return VEK_OK;
}
void VEKHumanSegmentBlender::RotateBackground(int, int, int) {}
const std::vector<unsigned char>& VEKHumanSegmentBlender::GetBackgroundCache(int, int, int, _VEKImgFmt) {
  return *cache_;
}

}  // namespace vek
