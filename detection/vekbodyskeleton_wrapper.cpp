// Flat API of body key points.
#include <cstdlib>

#include "detection/vekdetection_common.h"
#include "vek/vekbodyskeleton.h"
#include "vek/vekdetection_api.h"

namespace {
constexpr char kTag[] = "vek.vekbodyskeleton_wrapper";
constexpr char kSource[] = "vekbodyskeleton_wrapper";
}  // namespace

// The template argument fixes the concrete type behind the opaque handle. Every function below
// casts back to that same type without a check, so only a handle made here may be passed to them.
VEKErrorCode_ VEKBodySkeletonCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  return vek::CreateFeature<vek::VEKBodySkeleton>(ctx, model_dir, mode, out, kTag, kSource);
}

VEKErrorCode_ VEKBodySkeletonProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                     int rotation) {
  // Refused before the guarded call, since the lambda dereferences the handle at once.
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&] {
    return static_cast<vek::VEKBodySkeleton*>(handle)->Process(img, w, h, fmt, rotation);
  });
}

VEKErrorCode_ VEKBodySkeletonGetSkeletonPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points) {
  if (handle == nullptr || count == nullptr || points == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&] {
    // The points go out as a separate copy, so the block the caller holds does not depend on the
    // handle's next Process or on its destruction.
    return vek::CopyPointsOut(static_cast<vek::VEKBodySkeleton*>(handle)->GetSkeletonPoints(), count, points);
  });
}

VEKErrorCode_ VEKBodySkeletonFreePoints(void* points) {
  // Pairs with a malloc-family block only, so delete or a pool free must not be mixed in. A null
  // pointer is accepted and does nothing.
  std::free(points);
  return VEK_OK;
}

VEKErrorCode_ VEKBodySkeletonDestroy(VEKHANDLE handle) { return vek::DestroyFeature<vek::VEKBodySkeleton>(handle, kTag, kSource); }
