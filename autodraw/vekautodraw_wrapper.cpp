// Flat interface of the shape recogniser: one handle per recogniser object.
#include <new>
#include <stdexcept>
#include <string>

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
  try {
    auto* object = new vek::VEKAutoDraw();
    VEKErrorCode_ ret = object->Init(ctx, std::string(model_dir), mode);
    if (ret != VEK_OK) {
      delete object;
      return ret;
    }
    *out = object;
    return VEK_OK;
  } catch (const std::bad_alloc&) {
    return VEK_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create failed: %s", e.what());
    return VEK_ERR_WRONG_STATE;
  }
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
  try {
    return static_cast<vek::VEKAutoDraw*>(h)->Process(points, count, result);
  } catch (const std::bad_alloc&) {
    return VEK_ERR_NO_MEMORY;
  }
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
