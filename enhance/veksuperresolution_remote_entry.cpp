/*
 * Serves super resolution to a client in another process: the start-up JSON is checked, turned
 * into a local super-resolution handle, and each later frame is passed to that handle through the
 * flat API. Init has to succeed before DoProcess, because the handle is null until then and the
 * flat API answers a null handle with VEK_ERR_INVALID_PARAM. Uninit destroys the handle before the
 * base class releases the context it was created on.
 */
#include "enhance/veksuperresolution_remote_entry.h"

#include "vek/veksuperresolution.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "vek.VEKSuperResolutionRemoteCalcEntry";
constexpr char kSource[] = "veksuperresolution_remote_entry";

#define ENTRY_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

}  // namespace

VEKBizRemoteCalcEntry* VEKSuperResolutionRemoteCalcEntry::Create() { return new VEKSuperResolutionRemoteCalcEntry; }

VEKErrorCode_ VEKSuperResolutionRemoteCalcEntry::Init(const Json::Value& ctx) {
  VEKErrorCode_ ret = VEKBizRemoteCalcEntry::Init(ctx);
  if (ret != VEK_OK) {
    ENTRY_LOG("init failed, ret:%d", ret);
    return ret;
  }
  // The base Init has already refused a ctx that is not an object, so lookup by key is valid here.
  // A missing key reads as JSON null and fails the same type test as a wrong type.
  for (const char* key : {"input_width", "input_height", "running_mode"}) {
    if (!ctx[key].isInt()) {
      ENTRY_LOG("no %s field", key);
      return VEK_ERR_INVALID_PARAM;
    }
  }
  if (!ctx["model_dir"].isString()) {
    ENTRY_LOG("no %s field", "model_dir");
    return VEK_ERR_INVALID_PARAM;
  }
  const std::string model_dir = ctx["model_dir"].asString();
  int w2 = 0, h2 = 0;
  // The local creator is called directly: VEKSuperResolutionCreate would read the configuration
  // and could choose the remote form again from inside the child.
  ret = VEKSuperResolutionCreateLocal(context_, model_dir.c_str(), ctx["running_mode"].asInt(),
                                      ctx["input_width"].asInt(), ctx["input_height"].asInt(), &w2, &h2, &sr_);
  if (ret != VEK_OK) {
    ENTRY_LOG("VEKSuperResolutionCreateLocal failed, ret:%d", ret);
    return ret;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKSuperResolutionRemoteCalcEntry::Uninit() {
  // Init may have failed before the handle existed, and the flat API reports destroying null as an
  // error.
  if (sr_ != nullptr) VEKSuperResolutionDestroy(sr_);
  sr_ = nullptr;
  return VEKBizRemoteCalcEntry::Uninit();
}

VEKErrorCode_ VEKSuperResolutionRemoteCalcEntry::DoProcess(unsigned custom_param, void** in, void** out) {
  if (in == nullptr || out == nullptr) {
    ENTRY_LOG("the shared areas are null");
    return VEK_ERR_INVALID_PARAM;
  }
  return VEKSuperResolutionDoProcess(sr_, static_cast<const unsigned char*>(in[0]), static_cast<_VEKImgFmt>(custom_param),
                                     static_cast<unsigned char*>(out[0]));
}

VEKErrorCode_ VEKSuperResolutionRemoteCalcEntry::UpdateRuntimeParam(const char*) { return VEK_OK; }

}  // namespace vek
