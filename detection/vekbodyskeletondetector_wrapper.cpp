// Flat API of the body detector.
#include <cstdlib>

#include "detection/vekdetection_common.h"
#include "vek/vekbodyskeletondetector.h"
#include "vek/vekdetection_api.h"

namespace {
constexpr char kTag[] = "vek.vekbodyskeletondetector_wrapper";
constexpr char kSource[] = "vekbodyskeletondetector_wrapper";
}  // namespace

// The handle stands for the whole two-stage detector. It is not interchangeable with a handle from
// VEKBodySkeletonCreate, as the casts below are unchecked.
VEKErrorCode_ VEKBodySkeletonDetectorCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  return vek::CreateFeature<vek::VEKBodySkeletonDetector>(ctx, model_dir, mode, out, kTag, kSource);
}

VEKErrorCode_ VEKBodySkeletonDetectorProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                             int rotation) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&] {
    return static_cast<vek::VEKBodySkeletonDetector*>(handle)->Process(img, w, h, fmt, rotation);
  });
}

// Writes top, left, width, height in that order, in the caller's frame. A frame without a person
// still answers VEK_OK, so callers have to look at the width and height to tell.
VEKErrorCode_ VEKBodySkeletonDetectorGetRect(VEKHANDLE handle, int rect[4]) {
  if (handle == nullptr || rect == nullptr) return VEK_ERR_INVALID_PARAM;
  // Taken once as a copy, so the four values come from a single read of the result.
  const vek::VEKRect_ body = static_cast<vek::VEKBodySkeletonDetector*>(handle)->GetBodyRect();
  rect[0] = body.top;
  rect[1] = body.left;
  rect[2] = body.width;
  rect[3] = body.height;
  return VEK_OK;
}

VEKErrorCode_ VEKBodySkeletonDetectorGetSkeletonPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points) {
  // The output pointers are checked up front because the copy writes through both of them.
  if (handle == nullptr || count == nullptr || points == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&] {
    return vek::CopyPointsOut(static_cast<vek::VEKBodySkeletonDetector*>(handle)->GetSkeletonPoints(), count, points);
  });
}

VEKErrorCode_ VEKBodySkeletonDetectorFreePoints(void* points) {
  // Accepts null. The block must come from the malloc family, and the detector handle is not
  // needed, so points can be freed after it is destroyed.
  std::free(points);
  return VEK_OK;
}

VEKErrorCode_ VEKBodySkeletonDetectorDestroy(VEKHANDLE handle) {
  return vek::DestroyFeature<vek::VEKBodySkeletonDetector>(handle, kTag, kSource);
}
