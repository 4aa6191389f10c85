/*
 * Creates and releases the contexts that callers hold as opaque handles, and converts their
 * settings to and from JSON. A caller fills a parameter struct, VEKInitialize checks it, settles
 * the thread count and enters the new context in a set guarded by one mutex, and VEKUninitialize
 * takes it out again. Lookups go through that set, so a handle counts as valid only while its
 * address is in it.
 */
#include "vekcore/vekcore_context.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"
#include "vekcore_engine_internal.h"
#include "vekcore_guard.h"

namespace {

constexpr char kTag[] = "VEKCore";
constexpr char kSource[] = "vekcore_context";

struct VEKContext {
  VEKInitParam_ param;
};

// Live contexts, so that a stale or foreign handle is refused rather than dereferenced. Never
// destroyed: a host may release its contexts from its own static destructors.
std::mutex g_contexts_lock;
// Callers hold g_contexts_lock for as long as they use the returned set.
std::set<const VEKContext*>& Contexts() {
  static auto* contexts = new std::set<const VEKContext*>;
  return *contexts;
}

// Compares addresses only and reads nothing through ctx, so an unknown pointer yields null.
const VEKContext* FindContext(VEKHANDLE ctx) {
  std::lock_guard<std::mutex> guard(g_contexts_lock);
  auto it = Contexts().find(static_cast<const VEKContext*>(ctx));
  return it == Contexts().end() ? nullptr : *it;
}

}  // namespace

// A thread count of 0 is accepted and means "choose for me": VEKInitialize replaces it with the
// number of physical cores.
VEKErrorCode_ VEKGetInitParam4CPU(int threads, VEKInitParam_* param) {
  if (param == nullptr || threads < 0 || threads > VEK_MAX_THREADS) return VEK_ERR_INVALID_PARAM;
  *param = VEKInitParam_{VEK_DEVICE_CPU, threads, 0, 0};
  return VEK_OK;
}

// This only fills in the struct. VEKInitialize answers VEK_ERR_NOT_SUPPORTED for such a param.
VEKErrorCode_ VEKGetInitParam4OpenGL(int device_index, VEKInitParam_* param) {
  if (param == nullptr || device_index < 0) return VEK_ERR_INVALID_PARAM;
  *param = VEKInitParam_{VEK_DEVICE_OPENGL, 0, device_index, 0};
  return VEK_OK;
}

VEKErrorCode_ VEKInitialize(VEKInitParam_ param, VEKHANDLE* ctx) {
  return vek::GuardedCall(kTag, kSource, "VEKInitialize", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (ctx == nullptr) return VEK_ERR_INVALID_PARAM;
    if (param.device == VEK_DEVICE_OPENGL) {
      VEKLOG(VEK_LOG_WARN, kTag, kSource, "no OpenGL device in this core");
      return VEK_ERR_NOT_SUPPORTED;
    }
    // OpenGL has been answered above with its own code, so a device that is neither of the two
    // known ones ends here as a bad parameter.
    if (param.device != VEK_DEVICE_CPU || param.device_index < 0) return VEK_ERR_INVALID_PARAM;
  if (param.threads < 0 || param.threads > VEK_MAX_THREADS) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "thread count %d is outside 0 to %d", param.threads, VEK_MAX_THREADS);
    return VEK_ERR_INVALID_PARAM;
  }
    vek::core::SilenceOpenCVLog();
  auto* context = new (std::nothrow) VEKContext{param};
    if (context == nullptr) return VEK_ERR_NO_MEMORY;
    // Settled once, in the context's own copy, so later readers of the context see the resolved
    // count and not 0. The count is capped at VEK_MAX_THREADS like an explicit one.
    if (context->param.threads == 0) {
    context->param.threads = std::min<int>(vek::VEKDevInfo::GetPhysicalCpuCount(), VEK_MAX_THREADS);
  }
    {
      std::lock_guard<std::mutex> guard(g_contexts_lock);
      Contexts().insert(context);
    }
    *ctx = context;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKUninitialize(VEKHANDLE ctx) {
  return vek::GuardedCall(kTag, kSource, "VEKUninitialize", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (ctx == nullptr) return VEK_ERR_INVALID_PARAM;
    auto* context = static_cast<VEKContext*>(ctx);
    {
      std::lock_guard<std::mutex> guard(g_contexts_lock);
      // Erasing first decides who may delete: a second release of the same handle finds nothing to
      // erase and is refused before the delete.
      if (Contexts().erase(context) == 0) return VEK_ERR_INVALID_PARAM;
    }
    delete context;
    return VEK_OK;
  });
}

namespace vek {

VEKErrorCode_ GetContextInitParam(VEKHANDLE ctx, VEKInitParam_* param) {
  const VEKContext* context = FindContext(ctx);
  if (context == nullptr || param == nullptr) return VEK_ERR_INVALID_PARAM;
  *param = context->param;
  return VEK_OK;
}

// Strict mode demands a device and refuses a malformed number; lenient mode takes a missing device
// as the CPU and skips the bad number. For {"threads": -3} strict fails, as no device is given,
// while lenient yields the CPU with 0 threads. An unknown device is refused in both modes, and
// param is written only on success.
VEKErrorCode_ JsonToVEKInitParam(const Json::Value& json, bool strict, VEKInitParam_* param) {
  if (param == nullptr || !json.isObject()) return VEK_ERR_INVALID_PARAM;
  VEKInitParam_ out{VEK_DEVICE_CPU, 0, 0, 0};
  const Json::Value& device = json["device"];
  if (device.isString() && device.asString() == "opengl") {
    out.device = VEK_DEVICE_OPENGL;
  } else if (device.isString() && device.asString() == "cpu") {
    out.device = VEK_DEVICE_CPU;
  } else if (strict || !device.isNull()) {
    return VEK_ERR_INVALID_PARAM;
  }
  for (const char* key : {"threads", "device_index"}) {
    const Json::Value& value = json[key];
    if (value.isNull()) continue;
    if (!value.isInt() || value.asInt() < 0) {
      if (strict) return VEK_ERR_INVALID_PARAM;
      continue;
    }
    // A thread count past the cap is refused in either mode: it would reach the engines' pools.
    if (key[0] == 't' && value.asInt() > VEK_MAX_THREADS) return VEK_ERR_INVALID_PARAM;
    (key[0] == 't' ? out.threads : out.device_index) = value.asInt();
  }
  *param = out;
  return VEK_OK;
}

// Writes the keys JsonToVEKInitParam reads, plus running_mode, which that function ignores. On
// failure json keeps its old content.
VEKErrorCode_ GenerateInitParamJsonObject(VEKHANDLE ctx, VEKRunningMode_ mode, Json::Value& json) {
  VEKInitParam_ param;
  VEKErrorCode_ ret = GetContextInitParam(ctx, &param);
  if (ret != VEK_OK) return ret;
  json = Json::Value(Json::objectValue);
  json["device"] = param.device == VEK_DEVICE_OPENGL ? "opengl" : "cpu";
  json["threads"] = param.threads;
  json["device_index"] = param.device_index;
  json["running_mode"] = mode;
  return VEK_OK;
}

}  // namespace vek
