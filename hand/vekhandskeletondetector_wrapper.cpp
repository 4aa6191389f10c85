// The hand key-point detector's flat API; Create reads "mode.json" to choose the hand finder and
// the key-point version.
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/vekhandskeletondetector.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.vekHandSkeletonDetector_wrapper";
constexpr char kSource[] = "vekhandskeletondetector_wrapper";

// Only null is detected. The cast trusts the handle to be one that Create returned and that has
// not been destroyed; other pointers give undefined behaviour.
vek::VEKHandSkeletonDetector* Detector(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: the handle is null", call);
  return static_cast<vek::VEKHandSkeletonDetector*>(handle);
}

}  // namespace

// Once out is known to be non-null it is set to null and filled only after full success, so a
// caller can test the handle as well as the code. Reading the settings and building the detector
// run inside GuardedFlatCall because strings, JSON and allocation can throw.
VEKErrorCode_ VEKHandSkeletonDetectorCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSkeletonDetectorCreate: null %s",
           out == nullptr ? "out pointer" : "model dir");
    if (out != nullptr) *out = nullptr;
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    const std::string dir(model_dir);
    const std::string path = vek::ModelDirFile(dir, "mode.json");
    Json::Value root;
    if (!vek::ReadHandJsonFile(path, &root)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no config file[%s]", path.c_str());
      return VEK_ERR_MODEL_MISSING;
    }
    std::string version;
    // A missing key leaves its 0, which Init treats like every value except 2. A file holding only
    // "hand_detect": 2 therefore gives the box detector with key points of version 1, and an empty
    // object gives the segmenter with version 1.
    int hand_detect = 0, hand_skeleton = 0;
    if (!vek::ReadHandJsonText(kTag, kSource, root, "version", &version)) return VEK_ERR_INVALID_PARAM;
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "model version %s", version.c_str());
    if (!vek::ReadHandJsonInt(kTag, kSource, root, "hand_detect", &hand_detect) ||
        !vek::ReadHandJsonInt(kTag, kSource, root, "hand_skeleton", &hand_skeleton)) {
      return VEK_ERR_INVALID_PARAM;
    }
    // The smart pointer owns the detector until release() below, so each early return destroys it
    // along with the models it had loaded.
    std::unique_ptr<vek::VEKHandSkeletonDetector> detector(vek::NewZeroFilled<vek::VEKHandSkeletonDetector>());
    if (detector == nullptr) return VEK_ERR_NO_MEMORY;
    const VEKErrorCode_ ret = detector->Init(ctx, dir, mode, hand_detect, hand_skeleton);
    if (ret != VEK_OK) return ret;  // the detector is deleted
    *out = detector.release();
    return VEK_OK;
  });
}

// A null handle is reported as an error, not ignored as free would. The handle must not be used
// again after a successful call.
VEKErrorCode_ VEKHandSkeletonDetectorDestroy(VEKHANDLE handle) {
  if (Detector(handle, "VEKHandSkeletonDetectorDestroy") == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::DestroyFeature<vek::VEKHandSkeletonDetector>(handle, kTag, kSource);
}

// Returns only a status; rectangle and points are fetched with the getters below. VEK_OK does not
// mean that a hand was found.
VEKErrorCode_ VEKHandSkeletonDetectorProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                             int rotation) {
  vek::VEKHandSkeletonDetector* detector = Detector(handle, "VEKHandSkeletonDetectorProcess");
  if (detector == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::GuardedFlatCall(kTag, kSource, [&]() { return detector->Process(img, w, h, fmt, rotation); });
}

// rect holds top, left, width, height in the caller's frame, the same order that GetRect writes,
// so a rectangle from there can be passed back in for the same frame. It needs a detector with key
// points of version 1.
VEKErrorCode_ VEKHandSkeletonDetectorProcessOnlySkeleton(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                         const int rect[4], _VEKImgFmt fmt, int rotation) {
  vek::VEKHandSkeletonDetector* detector = Detector(handle, "VEKHandSkeletonDetectorProcessOnlySkeleton");
  if (detector == nullptr) return VEK_ERR_INVALID_PARAM;
  if (rect == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSkeletonDetectorProcessOnlySkeleton: the rect is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // Filled by position, so this depends on the field order of VEKRect_.
  const vek::VEKRect_ r = {rect[0], rect[1], rect[2], rect[3]};
  return vek::GuardedFlatCall(kTag, kSource, [&]() { return detector->Process(img, w, h, r, fmt, rotation); });
}

// Without a hand this still returns VEK_OK and writes the stored rectangle, four zeros after a run
// that found none. The caller has to test width and height.
VEKErrorCode_ VEKHandSkeletonDetectorGetRect(VEKHANDLE handle, int rect[4]) {
  vek::VEKHandSkeletonDetector* detector = Detector(handle, "VEKHandSkeletonDetectorGetRect");
  if (detector == nullptr) return VEK_ERR_INVALID_PARAM;
  if (rect == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSkeletonDetectorGetRect: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  const vek::VEKRect_ r = detector->GetHandRect();
  // Top comes before left; swapping them would break the match with ProcessOnlySkeleton.
  rect[0] = r.top;
  rect[1] = r.left;
  rect[2] = r.width;
  rect[3] = r.height;
  return VEK_OK;
}

VEKErrorCode_ VEKHandSkeletonDetectorGetSkeletonPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points) {
  vek::VEKHandSkeletonDetector* detector = Detector(handle, "VEKHandSkeletonDetectorGetSkeletonPoints");
  if (detector == nullptr) return VEK_ERR_INVALID_PARAM;
  if (count == nullptr || points == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSkeletonDetectorGetSkeletonPoints: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // The getter returns a temporary vector, so its points must be copied out before this statement
  // ends. The block the caller receives is given back through VEKHandSkeletonDetectorFreePoints.
  return vek::GuardedFlatCall(kTag, kSource,
                              [&]() { return vek::CopyPointsOut(detector->GetSkeletonPoints(), count, points); });
}

// A block has to be freed by the C runtime that allocated it, so callers hand it back here and do
// not call free themselves. Null is accepted, because std::free ignores it.
VEKErrorCode_ VEKHandSkeletonDetectorFreePoints(void* points) {
  std::free(points);
  return VEK_OK;
}
