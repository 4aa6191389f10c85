// Flat API of object detection. The version is chosen by the marker file "v2.md".
#include <cstdlib>

#include "detection/vekdetection_common.h"
#include "vek/vekdetection_api.h"
#include "vek/vekobjectdetection.h"
#include "vek/vekobjectdetection_v2.h"
#include "vekcore/vekcore_log.h"

namespace {
// Exposes the detectors as plain functions on an opaque handle. Create picks an implementation and
// later calls reach it through the common interface, so they need not know which one it is.
// Rectangles leave as a malloc array that the caller hands back to VEKObjDetectFreeRects.
constexpr char kTag[] = "vek.vekobjectdetection_wrapper";
constexpr char kSource[] = "vekobjectdetection_wrapper";

vek::VEKObjectDetection_interface* Detector(VEKHANDLE handle) {
  // A cast from void pointer adjusts nothing, so the handle must hold the interface pointer
  // itself, not one to the derived class.
  return static_cast<vek::VEKObjectDetection_interface*>(handle);
}
}  // namespace

VEKErrorCode_ VEKObjDetectCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr) return VEK_ERR_INVALID_PARAM;
  *out = nullptr;
  if (model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "model_dir is null");
    return VEK_ERR_INVALID_PARAM;
  }
  vek::VEKObjectDetection_interface* detector = nullptr;
  // Being openable is what counts; the marker's contents are not read.
  if (vek::IsFileOpenableUtf8(vek::ModelDirFile(model_dir, "v2.md"))) {
    detector = vek::NewZeroFilled<vek::VEKObjectDetection_V2>();
  } else {
    detector = vek::NewZeroFilled<vek::VEKObjectDetection>();
  }
  return vek::CreateFeature<vek::VEKObjectDetection_interface>(detector, ctx, model_dir, mode, out, kTag, kSource);
}

VEKErrorCode_ VEKObjDetectProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&] { return Detector(handle)->Process(img, w, h, fmt, rotation); });
}

VEKErrorCode_ VEKObjDetectGetRects(VEKHANDLE handle, const char* label, unsigned* count, _VEKRect** rects) {
  if (handle == nullptr || label == nullptr || count == nullptr || rects == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    const std::vector<vek::VEKRect_> found = Detector(handle)->GetObjRect(label);
    // With no match, count becomes 0 and *rects is left untouched, so callers must check count
    // before using the pointer.
    if (!found.empty()) {
      auto* array = static_cast<_VEKRect*>(std::malloc(found.size() * sizeof(_VEKRect)));
      // Returns before either output is written.
      if (array == nullptr) return VEK_ERR_NO_MEMORY;
      for (size_t i = 0; i < found.size(); ++i) {
        // Filled by position: top comes before left.
        array[i] = {found[i].top, found[i].left, found[i].width, found[i].height};
      }
      *rects = array;
    }
    *count = static_cast<unsigned>(found.size());
    return VEK_OK;
  });
}

VEKErrorCode_ VEKObjDetectFreeRects(void* rects) {
  // Pairs with the malloc in VEKObjDetectGetRects; null is accepted and does nothing.
  std::free(rects);
  return VEK_OK;
}

VEKErrorCode_ VEKObjDetectDestroy(VEKHANDLE handle) {
  return vek::DestroyFeature<vek::VEKObjectDetection_interface>(handle, kTag, kSource);
}
