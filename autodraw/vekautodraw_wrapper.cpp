// Flat interface of the shape recogniser: one handle per recogniser object.
#include <string>

#include "framework/vekfeature_common.h"
#include "vek/vekautodraw.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.vekAutoDraw_wrapper";
constexpr char kSource[] = "vekautodraw_wrapper";

}  // namespace

VEKErrorCode_ VEKAutoDrawCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr) return VEK_ERR_INVALID_PARAM;
  *out = nullptr;
  if (model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "model dir is nullptr!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    auto* object = new vek::VEKAutoDraw();
    VEKErrorCode_ ret = object->Init(ctx, std::string(model_dir), mode);
    if (ret != VEK_OK) {
      delete object;
      return ret;
    }
    *out = object;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKAutoDrawProcess(VEKHANDLE h, _VEKPointF* points, unsigned count, _VEKAutoDrawData* result) {
  if (h == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHANDLE autodraw is nullptr!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (points == nullptr || result == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "coordinates for result ptr is nullptr!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(kTag, kSource,
                              [&] { return static_cast<vek::VEKAutoDraw*>(h)->Process(points, count, result); });
}

VEKErrorCode_ VEKAutoDrawClearResult(VEKHANDLE h, _VEKAutoDrawData* result) {
  if (h == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHANDLE autodraw is nullptr!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  return static_cast<vek::VEKAutoDraw*>(h)->ClearVEKAutoDrawData(result);
}

VEKUnsupportedCode_ VEKAutoDrawConfirmIsSupport(VEKRunningMode_ mode) {
  return vek::VEKAutoDraw::ConfirmIsSupport(mode);
}

VEKErrorCode_ VEKAutoDrawDestroy(VEKHANDLE h) {
  if (h == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHANDLE autodraw is nullptr!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  auto* object = static_cast<vek::VEKAutoDraw*>(h);
  VEKErrorCode_ ret = object->Uninit();
  delete object;
  return ret;
}
