// Media services: the hardware-decoding probe (libavutil, linked for this alone), the installed
// extensions, and the out-of-process hardware-decode check.
#include "vekcore/vekcore_media.h"

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_remotecalc.h"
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

// The business library's check entry, which the check program loads.
constexpr char kCheckLibrary[] = "vek.dll";
constexpr char kCheckLogEntry[] = "VEKHWDecodeCheckEntrySetLogCallback";
constexpr char kCheckInitEntry[] = "VEKHWDecodeCheckEntryInit";
constexpr char kCheckUninitEntry[] = "VEKHWDecodeCheckEntryUninit";
constexpr char kCheckProcessEntry[] = "VEKHWDecodeCheckEntryDoProcess";
constexpr char kCheckRuntimeEntry[] = "VEKHWDecodeCheckEntryUpdateRuntimeParam";
constexpr char kCheckReportEntry[] = "VEKHWDecodeCheckEntrySetReport";
// The entry writes its answer padded with zero bytes to 0xFFFFF bytes; the area holds that and a
// terminator more.
constexpr uint64_t kCheckAnswerBytes = 0xFFFFF + 1;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds left until deadline, at least 1 (the calls below refuse 0).
int LeftMs(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  if (left < 1) return 1;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

template <size_t N>
void SetField(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

// One command on a started check: sizes the output area, runs the entry, reads its answer. Every
// call is bounded by the time left.
VEKErrorCode_ AskCheck(VEKHANDLE calc, int64_t deadline, bool* supported) {
  vek::VEKRemoteCalcSetCommandTimeout(calc, LeftMs(deadline));
  _VEKRCMemInfo sizes{};
  sizes.input_size = 0;
  sizes.output_size = kCheckAnswerBytes;
  sizes.input_count = 1;
  sizes.output_count = 1;
  VEKErrorCode_ ret = vek::VEKRemoteCalcUpdateMemInfo(calc, &sizes);
  if (ret != VEK_OK) return ret;
  vek::VEKRemoteCalcSetCommandTimeout(calc, LeftMs(deadline));
  ret = vek::VEKRemoteCalcDoProcess(calc, 0);
  if (ret != VEK_OK) return ret;
  void* memory = nullptr;
  ret = vek::VEKRemoteCalcGetSharedMem(calc, &memory);
  if (ret != VEK_OK || memory == nullptr) return ret != VEK_OK ? ret : VEK_CORE_REMOTE_FAILED;
  return vek::core::ReadHWDecodeCheckAnswer(static_cast<const char*>(memory) + sizes.input_size, kCheckAnswerBytes,
                                            supported);
}

VEKErrorCode_ RunRemoteCheck(const std::string& path, uint32_t wait_time, bool* supported) {
  // The record's 0 or less would mean its default wait: the wait given stays the bound.
  const int wait = wait_time < 1 ? 1 : (wait_time > INT_MAX ? INT_MAX : static_cast<int>(wait_time));
  const int64_t deadline = NowMs() + wait;

  Json::Value startup(Json::objectValue);
  startup["file_path"] = path;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, startup);
  auto record = std::make_unique<_VEKRCParam>();
  std::memset(record.get(), 0, sizeof(*record));
  if (text.size() >= sizeof(record->startup_json)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the path of %zu bytes does not fit the check's start-up text", path.size());
    return VEK_ERR_INVALID_PARAM;
  }
  SetField(record->module_name, kCheckLibrary);
  SetField(record->log_entry, kCheckLogEntry);
  SetField(record->init_entry, kCheckInitEntry);
  SetField(record->uninit_entry, kCheckUninitEntry);
  SetField(record->process_entry, kCheckProcessEntry);
  SetField(record->runtime_entry, kCheckRuntimeEntry);
  SetField(record->report_entry, kCheckReportEntry);
  record->init_timeout_ms = wait;
  std::memcpy(record->startup_json, text.data(), text.size());

  VEKHANDLE calc = nullptr;
  VEKErrorCode_ ret = vek::VEKRemoteCalcStartup(record.get(), &calc);
  if (ret == VEK_OK) {
    ret = AskCheck(calc, deadline, supported);
    vek::core::DestroyRemoteCalcWithin(calc, static_cast<int>(std::max<int64_t>(deadline - NowMs(), 0)));
  }
  if (ret != VEK_OK) {
    *supported = false;
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the hardware-decode check of %s failed, ret:%d", path.c_str(), ret);
  } else {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "the hardware-decode check of %s answered %d", path.c_str(), *supported ? 1 : 0);
  }
  return ret;
}

// Never destroyed: checks may run from a host's static destructors.
std::mutex g_hook_lock;
vek::HWDecodeRemoteCheckHook& Hook() {
  static auto* hook = new vek::HWDecodeRemoteCheckHook;
  return *hook;
}

}  // namespace

namespace vek {
namespace core {

VEKErrorCode_ ReadHWDecodeCheckAnswer(const char* area, size_t capacity, bool* supported) {
  if (area == nullptr || supported == nullptr) return VEK_ERR_INVALID_PARAM;
  const size_t length = strnlen(area, capacity);
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (length == capacity || !reader->parse(area, area + length, &root, &errors) || !root.isObject() ||
      !root["support_code"].isInt()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the hardware-decode check answered no support code");
    return VEK_CORE_REMOTE_FAILED;
  }
  *supported = root["support_code"].asInt() == 1;
  return VEK_OK;
}

}  // namespace core
}  // namespace vek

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
  return RunRemoteCheck(path, wait_time, &supported);
}

void SetHWDecodeRemoteCheckHook(HWDecodeRemoteCheckHook hook) {
  std::lock_guard<std::mutex> guard(g_hook_lock);
  Hook() = std::move(hook);
}

}  // namespace vek
