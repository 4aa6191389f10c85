// Flat API of video scene classification.
#include <cstring>
#include <string>

#include "framework/vekfeature_common.h"
#include "vek/vekdetection_api.h"
#include "vek/veksceneclassify.h"

namespace {
// Offers the scene classifier as plain functions on an opaque handle. After Create, each video
// takes one Reset, a Process call per frame with the last one flagged, and then
// GetFinalResultLabel; Destroy ends the handle's life. The functions check their pointers first
// and run the classifier's methods inside GuardedFlatCall.
constexpr char kTag[] = "vek.veksceneclassify_wrapper";
constexpr char kSource[] = "veksceneclassify_wrapper";

vek::VEKSceneClassify* Classifier(VEKHANDLE handle) { return static_cast<vek::VEKSceneClassify*>(handle); }
}  // namespace

VEKErrorCode_ VEKSceneClassifyCreate(void* ctx, const char* model_dir, int strategy, VEKRunningMode_ mode,
                                     VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) return VEK_ERR_INVALID_PARAM;
  // *out stays as the caller left it until the classifier is ready.
  vek::VEKSceneClassify* classifier = vek::NewZeroFilled<vek::VEKSceneClassify>();
  const VEKErrorCode_ code = vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // Reported from inside the call, so a failed allocation and a failed Init share the cleanup
    // below.
    if (classifier == nullptr) return VEK_ERR_NO_MEMORY;
    return classifier->Init(ctx, model_dir, strategy, mode);
  });
  if (code != VEK_OK) {
    delete classifier;
    return code;
  }
  *out = classifier;
  return VEK_OK;
}

// Call it before each video with the expected number of frames, from which the sampling interval
// is derived.
VEKErrorCode_ VEKSceneClassifyReset(VEKHANDLE handle, int total_frames) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    Classifier(handle)->Reset(total_frames);
    return VEK_OK;
  });
}

VEKErrorCode_ VEKSceneClassifyProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                      int is_last) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  // Only the value 1 marks the last frame; any other non-zero value counts as an ordinary frame.
  return vek::GuardedFlatCall(kTag, kSource, [&] { return Classifier(handle)->Process(img, w, h, fmt, is_last == 1); });
}

VEKErrorCode_ VEKSceneClassifyGetFinalResultLabel(VEKHANDLE handle, char* label, int len, float* score) {
  if (handle == nullptr || label == nullptr || score == nullptr || len <= 0) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // The result goes into locals first, so a failed call leaves the caller's label and score
    // untouched.
    std::string text;
    float value = 0.0f;
    const VEKErrorCode_ code = Classifier(handle)->GetFinalResultLabel(text, value);
    if (code != VEK_OK) return code;
    std::strncpy(label, text.c_str(), static_cast<size_t>(len));
    *score = value;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKSceneClassifyDestroy(VEKHANDLE handle) {
  return vek::DestroyFeature<vek::VEKSceneClassify>(handle, kTag, kSource);
}
