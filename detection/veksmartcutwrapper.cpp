// Flat API of smart cropping: one VEKSmartCut record per handle.
#include <cstdlib>
#include <new>
#include <string>

#include "framework/vekfeature_common.h"
#include "vek/vekdetection_api.h"
#include "vek/veksmartcut.h"
#include "vekcore/vekcore_log.h"

namespace {
constexpr char kTag[] = "vek.VEKSmartCutWrapper";
constexpr char kSource[] = "veksmartcutwrapper";

// A handle is the VEKSmartCut pointer itself, cast without a check, so it must come from
// VEKSmartCutCreate and not have been destroyed yet.
VEKSmartCut* Record(VEKHANDLE handle) { return static_cast<VEKSmartCut*>(handle); }
}  // namespace

// On VEK_OK the caller owns the new handle and gives it back through VEKSmartCutDestroy. On an
// error from Init or from the allocation nothing remains to be freed and *out is not written.
VEKErrorCode_ VEKSmartCutCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, int obj_color,
                                int border_tolerance, float ratio, int key_color, int key_tolerance,
                                float key_proportion, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) return VEK_ERR_INVALID_PARAM;
  // *out stays as the caller left it until the record is ready.
  VEKSmartCut* record = new (std::nothrow) VEKSmartCut();
  const VEKErrorCode_ code = vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // Tested inside the guarded call so that a failed allocation takes the same logging and
    // cleanup path as a failed Init.
    if (record == nullptr) return VEK_ERR_NO_MEMORY;
    return record->Init(ctx, model_dir, mode, obj_color, border_tolerance, ratio, key_color, key_tolerance,
                        key_proportion);
  });
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource,
           "init smart cut with model_dir:%s, running_mode:%d, obj_color:%d, ratio:%.4f failed, ret:%d", model_dir,
           static_cast<int>(mode), obj_color, static_cast<double>(ratio), code);
    // Init may have stopped half way, so the record goes through Release before delete, the same
    // order as in VEKSmartCutDestroy.
    if (record != nullptr) record->Release();
    delete record;
    return code;
  }
  *out = record;
  return VEK_OK;
}

VEKErrorCode_ VEKSmartCutSetDbgMode(VEKHANDLE handle, const char* dir, const char* prefix) {
  if (handle == nullptr || dir == nullptr || prefix == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    Record(handle)->debug_dir = dir;
    Record(handle)->debug_prefix = prefix;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKSmartCutDoProcess(VEKHANDLE handle, const unsigned char* rgb, int w, int h, unsigned char** out,
                                   int* out_w, int* out_h) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&] { return Record(handle)->Process(rgb, w, h, out, out_w, out_h); });
}

// The buffer goes to std::free, so it has to come from the malloc family; a null buf does nothing.
// The handle is only tested for null.
VEKErrorCode_ VEKSmartCutFreeOutputBuff(VEKHANDLE handle, unsigned char* buf) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  std::free(buf);
  return VEK_OK;
}

VEKErrorCode_ VEKSmartCutDestroy(VEKHANDLE handle) {
  if (handle == nullptr) return VEK_OK;
  VEKSmartCut* record = Record(handle);
  // The code of the guarded call is dropped on purpose of the flow: the record is deleted and
  // VEK_OK returned whatever Release ends with.
  vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    record->Release();
    return VEK_OK;
  });
  delete record;
  return VEK_OK;
}
