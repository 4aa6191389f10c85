// The gesture classifier's flat API.
#include <memory>
#include <string>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/vekgestureclassify.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.vekGestureClassify_wrapper";
constexpr char kSource[] = "vekgestureclassify_wrapper";

// Turns the handle back into the object without checking its type, so it must come from
// VEKGestureClassifyCreate. Null is logged under the caller's name and returned as null.
vek::VEKGestureClassify* Classifier(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: the handle is null", call);
  return static_cast<vek::VEKGestureClassify*>(handle);
}

}  // namespace

// Both pointers are checked before Init, because building a std::string from a null model_dir is
// undefined. The handle is written after Init has succeeded, so a failure leaves null there.
VEKErrorCode_ VEKGestureClassifyCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKGestureClassifyCreate: null %s",
           out == nullptr ? "out pointer" : "model dir");
    if (out != nullptr) *out = nullptr;
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // The unique_ptr owns the classifier until release, so a failed or throwing Init deletes it,
    // and its destructor gives back the engine and buffers.
    std::unique_ptr<vek::VEKGestureClassify> classifier(vek::NewZeroFilled<vek::VEKGestureClassify>());
    if (classifier == nullptr) return VEK_ERR_NO_MEMORY;
    // Stability is off, so each picture is judged by its own scores.
    const VEKErrorCode_ ret = classifier->Init(ctx, std::string(model_dir), false, mode);
    if (ret != VEK_OK) return ret;  // the classifier is deleted
    *out = classifier.release();
    return VEK_OK;
  });
}

VEKErrorCode_ VEKGestureClassifyDestroy(VEKHANDLE handle) {
  if (Classifier(handle, "VEKGestureClassifyDestroy") == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::DestroyFeature<vek::VEKGestureClassify>(handle, kTag, kSource);
}

VEKErrorCode_ VEKGestureClassifyProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                        int rotation) {
  vek::VEKGestureClassify* classifier = Classifier(handle, "VEKGestureClassifyProcess");
  if (classifier == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() { return classifier->Process(img, w, h, fmt, rotation); });
}

// dst must have room for VEK_GESTURE_LABEL_BUFFER_SIZE bytes, as the caller's size is not asked
// for. Without a result the label is empty and the code is still VEK_OK.
VEKErrorCode_ VEKGestureClassifyGetGestureLabel(VEKHANDLE handle, char* dst) {
  vek::VEKGestureClassify* classifier = Classifier(handle, "VEKGestureClassifyGetGestureLabel");
  if (classifier == nullptr) return VEK_ERR_INVALID_PARAM;
  if (dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKGestureClassifyGetGestureLabel: the label buffer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    vek::CopyLabelOut(classifier->GetGestureLabel(), dst, VEK_GESTURE_LABEL_BUFFER_SIZE);
    return VEK_OK;
  });
}
