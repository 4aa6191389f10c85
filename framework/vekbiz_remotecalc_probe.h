// The probe entry: a remote entry that runs no feature, for proving the remote path end to end
// (tests, the demo, a check of an installation). It lives in the entry plug-in
// libvek_rcentry_probe.so, built beside libvek.so but not installed, and registers itself for
// business type 10, which has no feature entry. Start-up object: "biz_type" 10, "init_param",
// and optionally "probe_param": {"init_sleep_ms": n, "init_code": c} to make its initialisation
// slow or fail. Runtime texts: {"frame_bytes": n, "sleep_ms": n}.
#pragma once

#include <json/json.h>

#include <cstring>
#include <string>

#include "vek/vekbiz_remotecalc_entry.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_remotecalc.h"

namespace vek {
namespace probe {

constexpr int kBizType = 10;
enum Command : int {
  kInvert = 1,  // out[i] = 255 - in[i] for frame_bytes bytes
  kSleep = 2,   // sleeps sleep_ms, then answers 0
  kExit = 3,    // the remote process exits at once with kExitCode, mid-command
};
constexpr int kExitCode = 7;

// A zero-filled start-up record for the probe on the inference context ctx.
inline VEKErrorCode_ FillRecord(_VEKRCParam* record, VEKHANDLE ctx, int init_timeout_ms,
                                const Json::Value& probe_param = Json::Value()) {
  Json::Value startup;
  startup["biz_type"] = kBizType;
  VEKErrorCode_ ret = GenerateInitParamJsonObject(ctx, VEK_RUNNING_MODE_CPU, startup["init_param"]);
  if (ret != VEK_OK) return ret;
  if (!probe_param.isNull()) startup["probe_param"] = probe_param;
  std::string text = startup.toStyledString();
  std::memset(record, 0, sizeof(*record));
  FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record));
  std::strncpy(record->startup_json, text.c_str(), sizeof(record->startup_json) - 1);
  record->init_timeout_ms = init_timeout_ms;
  return VEK_OK;
}

inline void FillRuntimeParam(_VEKRCRuntimeParam* param, int frame_bytes, int sleep_ms = 0) {
  Json::Value value;
  value["frame_bytes"] = frame_bytes;
  value["sleep_ms"] = sleep_ms;
  std::memset(param, 0, sizeof(*param));
  std::strncpy(param->json, value.toStyledString().c_str(), sizeof(param->json) - 1);
}

}  // namespace probe
}  // namespace vek
