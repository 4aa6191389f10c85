// Media services: the hardware-decoding probe (libavutil, linked for this alone), the installed
// extensions, and the out-of-process hardware-decode check.
#include "vekcore/vekcore_media.h"

#include <unistd.h>

#include <mutex>

#include "vekcore/vekcore_log.h"
#include "vekcore_internal.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

namespace {

constexpr char kTag[] = "VEKMediaServices";
constexpr char kSource[] = "vekcore_media";

// Each device type that does not open here says why as a libav error; they are expected, and the
// one line below sums them up. The probe runs once per process.
int ProbeHardwareDevices() {
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  int found = -1;
  AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
  while (found < 0 && (type = av_hwdevice_iterate_types(type)) != AV_HWDEVICE_TYPE_NONE) {
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) == 0) {
      av_buffer_unref(&device);
      found = type;
    }
  }
  av_log_set_level(level);
  if (found >= 0) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "hardware decoding device %s opens",
           av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(found)));
    return 1;
  }
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "no hardware decoding device opens");
  return 0;
}

// Never destroyed: checks may run from a host's static destructors.
std::mutex g_hook_lock;
vek::HWDecodeRemoteCheckHook& Hook() {
  static auto* hook = new vek::HWDecodeRemoteCheckHook;
  return *hook;
}

}  // namespace

int VEKIsSupportDecoderHwaccels(void) {
  const int replaced = vek::core::ReplacedDecoderHwaccels();
  if (replaced >= 0) return replaced;
  static std::once_flag once;
  static int answer = 0;
  std::call_once(once, [] { answer = ProbeHardwareDevices(); });
  return answer;
}

namespace vek {

bool IsVEKExExist(const std::string& name) {
  if (name != "enable_vek_ex_ffmpeg_hw_check") return false;
  const int replaced = core::ReplacedVekExExist();
  if (replaced >= 0) return replaced == 1;
  const std::string dir = core::CoreDirectory();
  return !dir.empty() && ::access((dir + "/" VEK_REMOTE_HOST_NAME).c_str(), X_OK) == 0;
}

VEKErrorCode_ VEKHWDecodeRemoteCheck::Check(const std::string& path, bool& supported) {
  HWDecodeRemoteCheckHook hook;
  {
    std::lock_guard<std::mutex> guard(g_hook_lock);
    hook = Hook();
  }
  supported = false;
  if (hook) return hook(*this, path, &supported);
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "no out-of-process hardware-decode check here, file:%s", path.c_str());
  return VEK_ERR_NOT_SUPPORTED;
}

void SetHWDecodeRemoteCheckHook(HWDecodeRemoteCheckHook hook) {
  std::lock_guard<std::mutex> guard(g_hook_lock);
  Hook() = std::move(hook);
}

}  // namespace vek
