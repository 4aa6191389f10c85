// The gesture recogniser's flat API; Create reads "mode.config" to choose the hand finder.
#include <fstream>
#include <memory>
#include <string>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/vekgesturerecognizor.h"
#include "vekcore/vekcore_log.h"

namespace {

// Turns flat calls on an opaque handle into calls on one vek::VEKGestureRecognizor, and turns null
// arguments into logged VEK_ERR_INVALID_PARAM answers. Create builds the object, picks its
// strategy, initialises it and hands it out as the handle; the two Process calls feed it frames,
// the getters copy out what it holds, and Destroy takes the handle back. No state is kept here,
// everything lives behind the handle, so a handle has to come from Create and must not be used
// after Destroy.
constexpr char kTag[] = "vek.vekGestureRecognizor_wrapper";
constexpr char kSource[] = "vekgesturerecognizor_wrapper";

// Null is logged under the caller's name and passed through, so each caller still has to test the
// result. Only null can be told apart: the cast trusts that the handle holds this very type.
vek::VEKGestureRecognizor* Recognizor(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: the handle is null", call);
  return static_cast<vek::VEKGestureRecognizor*>(handle);
}

bool LabelBufferGiven(const char* dst, const char* call) {
  if (dst == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: the label buffer is null", call);
  return dst != nullptr;
}

// The strategy named by the first token of "mode.config": 0 segmentation, 1 object detection,
// any other number the hand detector. False when the file does not open or does not start with
// a number (logged).
bool ReadStrategy(const std::string& model_dir, int* strategy) {
  std::ifstream in;
  vek::OpenIfstreamUtf8(in, vek::ModelDirFile(model_dir, "mode.config"), std::ios_base::in);
  int mode = 0;
  // Both failures fall through to the last log line, so a file that does not open logs two
  // messages and one that does not parse logs one. *strategy is written only on success: "1" gives
  // 1, "7" and "-3" both give 2.
  if (!in.is_open()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "The config file is not exist!!!!");
  } else if (vek::ReadConfigToken(in, mode)) {
    *strategy = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
    return true;
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail !!!");
  return false;
}

}  // namespace

VEKErrorCode_ VEKGestureRecognizorCreate(void* ctx, const char* model_dir, int stability, VEKRunningMode_ mode,
                                         VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKGestureRecognizorCreate: null %s",
           out == nullptr ? "out pointer" : "model dir");
    // With a null model dir the caller's handle is still cleared, so it never keeps an old value
    // after a refusal.
    if (out != nullptr) *out = nullptr;
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // Building the string can throw, so it is done inside the guarded body and not before it.
    const std::string dir(model_dir);
    // The unique_ptr owns the object until release() below, so an early return or an exception
    // frees it and *out stays null.
    std::unique_ptr<vek::VEKGestureRecognizor> recognizor(vek::NewZeroFilled<vek::VEKGestureRecognizor>());
    if (recognizor == nullptr) return VEK_ERR_NO_MEMORY;
    int strategy = 0;
    if (!ReadStrategy(dir, &strategy)) return VEK_ERR_INVALID_PARAM;
    // Only the exact value 1 turns stability on; 0, 2 or -1 all count as off.
    const VEKErrorCode_ ret = recognizor->Init(ctx, dir, stability == 1, strategy, mode);
    if (ret != VEK_OK) return ret;  // the recogniser is deleted
    *out = recognizor.release();
    return VEK_OK;
  });
}

VEKErrorCode_ VEKGestureRecognizorDestroy(VEKHANDLE handle) {
  // A null handle is an error here, not a silent no-op as with delete.
  if (Recognizor(handle, "VEKGestureRecognizorDestroy") == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::DestroyFeature<vek::VEKGestureRecognizor>(handle, kTag, kSource);
}

VEKErrorCode_ VEKGestureRecognizorProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                          int rotation) {
  vek::VEKGestureRecognizor* recognizor = Recognizor(handle, "VEKGestureRecognizorProcess");
  if (recognizor == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() { return recognizor->Process(img, w, h, fmt, rotation); });
}

VEKErrorCode_ VEKGestureRecognizorProcessOnlyClassify(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                      const int rect[4], _VEKImgFmt fmt, int rotation) {
  vek::VEKGestureRecognizor* recognizor = Recognizor(handle, "VEKGestureRecognizorProcessOnlyClassify");
  if (recognizor == nullptr) return VEK_ERR_INVALID_PARAM;
  if (rect == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKGestureRecognizorProcessOnlyClassify: the rect is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // The four numbers fill VEKRect_ in the order its fields are declared, so reordering that struct
  // would change what callers pass.
  const vek::VEKRect_ r = {rect[0], rect[1], rect[2], rect[3]};
  return vek::GuardedFlatCall(kTag, kSource, [&]() { return recognizor->Process(img, w, h, r, fmt, rotation); });
}

VEKErrorCode_ VEKGestureRecognizorGetGestureLabel(VEKHANDLE handle, char* dst) {
  vek::VEKGestureRecognizor* recognizor = Recognizor(handle, "VEKGestureRecognizorGetGestureLabel");
  if (recognizor == nullptr) return VEK_ERR_INVALID_PARAM;
  // Only null can be caught; the caller has to provide VEK_GESTURE_LABEL_BUFFER_SIZE bytes, the
  // size that CopyLabelOut is told.
  if (!LabelBufferGiven(dst, "VEKGestureRecognizorGetGestureLabel")) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    vek::CopyLabelOut(recognizor->GetGestureLabel(), dst, VEK_GESTURE_LABEL_BUFFER_SIZE);
    return VEK_OK;
  });
}

VEKErrorCode_ VEKGestureRecognizorGetGestureLabelInfo(VEKHANDLE handle, char* dst, float* score) {
  vek::VEKGestureRecognizor* recognizor = Recognizor(handle, "VEKGestureRecognizorGetGestureLabelInfo");
  if (recognizor == nullptr) return VEK_ERR_INVALID_PARAM;
  if (!LabelBufferGiven(dst, "VEKGestureRecognizorGetGestureLabelInfo")) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    vek::CopyLabelOut(recognizor->GetGestureLabel(), dst, VEK_GESTURE_LABEL_BUFFER_SIZE);
    // The score is optional: a null pointer skips it and the call still succeeds, while a null
    // label buffer is refused.
    if (score != nullptr) *score = recognizor->GetGestureScore();
    return VEK_OK;
  });
}

VEKErrorCode_ VEKGestureRecognizorGetRect(VEKHANDLE handle, int rect[4]) {
  vek::VEKGestureRecognizor* recognizor = Recognizor(handle, "VEKGestureRecognizorGetRect");
  if (recognizor == nullptr) return VEK_ERR_INVALID_PARAM;
  if (rect == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKGestureRecognizorGetRect: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  const vek::VEKRect_ r = recognizor->GetHandRect();
  // The vertical position comes first: a hand at x 30, y 50, 100 wide and 80 high is written as
  // {50, 30, 100, 80}.
  rect[0] = r.top;
  rect[1] = r.left;
  rect[2] = r.width;
  rect[3] = r.height;
  return VEK_OK;
}

VEKErrorCode_ VEKGestureRecognizoSetScoreThreshold(VEKHANDLE handle, float threshold) {
  vek::VEKGestureRecognizor* recognizor = Recognizor(handle, "VEKGestureRecognizoSetScoreThreshold");
  if (recognizor == nullptr) return VEK_ERR_INVALID_PARAM;
  // The value is handed on as given, and the answer is VEK_OK whatever it is.
  recognizor->SetScoreThreshold(threshold);
  return VEK_OK;
}
