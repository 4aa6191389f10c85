// Flat API of saliency maps.
#include "framework/vekfeature_common.h"
#include "vek/vekdetection_api.h"
#include "vek/veksaliencydetection.h"

namespace {
// Exposes the saliency detector to callers as plain functions around an opaque handle. Create
// allocates and initialises the detector, DoProcess runs it on one picture, and Destroy
// uninitialises and frees it, with the detector's own methods run inside GuardedFlatCall. The
// caller owns the handle between Create and Destroy.
constexpr char kTag[] = "veksaliencydetection_wrapper";
constexpr char kSource[] = "veksaliencydetection_wrapper";
}  // namespace

VEKErrorCode_ VEKSaliencyDetectionCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr) return VEK_ERR_INVALID_PARAM;
  *out = nullptr;
  // By now *out is null, so after this or a later failure the caller holds a null handle, not a
  // stale one.
  if (model_dir == nullptr) return VEK_ERR_INVALID_PARAM;
  vek::VEKSaliencyDetection* detector = vek::NewZeroFilled<vek::VEKSaliencyDetection>();
  const VEKErrorCode_ code = vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // A failed allocation is reported from inside the call, so it takes the same logging and
    // cleanup path as a failed Init.
    if (detector == nullptr) return VEK_ERR_NO_MEMORY;
    return detector->Init(ctx, model_dir, mode);
  });
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "init failed, ret:%d", code);
    // Deleting a null pointer does nothing, so this also covers the failed allocation.
    delete detector;
    return code;
  }
  *out = detector;
  return VEK_OK;
}

VEKErrorCode_ VEKSaliencyDetectionDoProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                            int rotation, float* out) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  const VEKErrorCode_ code = vek::GuardedFlatCall(kTag, kSource, [&] {
    return static_cast<vek::VEKSaliencyDetection*>(handle)->Process(img, w, h, fmt, rotation, out);
  });
  if (code != VEK_OK) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "do process failed, ret:%d", code);
  return code;
}

VEKErrorCode_ VEKSaliencyDetectionDestroy(VEKHANDLE handle) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  auto* detector = static_cast<vek::VEKSaliencyDetection*>(handle);
  const VEKErrorCode_ code = vek::GuardedFlatCall(kTag, kSource, [&] { return detector->Uninit(); });
  if (code != VEK_OK) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "uninit failed, ret:%d", code);
  // The detector is freed even when Uninit fails; the handle is dead whatever code comes back.
  delete detector;
  return code;
}

VEKErrorCode_ VEKSaliencyDetectionModelInputSize(int* w, int* h, int* c) {
  // No handle is needed, since the sizes come from static members.
  if (w == nullptr || h == nullptr || c == nullptr) return VEK_ERR_INVALID_PARAM;
  *w = vek::VEKSaliencyDetection::model_input_width();
  *h = vek::VEKSaliencyDetection::model_input_height();
  *c = vek::VEKSaliencyDetection::model_input_channel();
  return VEK_OK;
}
