// The segmenter interface and the hand-segmentation flat API.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/vekhandsegment.h"
#include "vek/vekhandsegment_api.h"
#include "vekcore/vekcore_log.h"

namespace vek {

// Lets callers drive either segmenter through an opaque handle. Create picks the implementation
// from the model directory, initialises it and hands out the interface pointer; the other calls
// turn the handle back into that pointer and forward to it, whichever version runs. The expected
// order is Create, Process, the getters for the results of that run, then Destroy. A null handle
// gets VEK_ERR_INVALID_PARAM from each call that takes one.
VEKHandsegment_interface::VEKHandsegment_interface() = default;
VEKHandsegment_interface::VEKHandsegment_interface(const VEKHandsegment_interface&) = default;
VEKHandsegment_interface& VEKHandsegment_interface::operator=(const VEKHandsegment_interface&) = default;
VEKHandsegment_interface::~VEKHandsegment_interface() = default;

}  // namespace vek

namespace {

constexpr char kTag[] = "vek.vekHandSegment_wrapper";
constexpr char kSource[] = "vekhandsegment_wrapper";

// Only null is detected. The cast is right only for the interface pointer that Create stored, so a
// handle of another feature must not be passed.
vek::VEKHandsegment_interface* Segmenter(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: the handle is null", call);
  return static_cast<vek::VEKHandsegment_interface*>(handle);
}

}  // namespace

VEKErrorCode_ VEKHandSegmentCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSegmentCreate: null %s", out == nullptr ? "out pointer" : "model dir");
    if (out != nullptr) *out = nullptr;
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    const std::string dir(model_dir);
    // A v2.md marker in the model directory selects version 2; without it version 1 is built.
    const bool v2 = vek::HasModelDirMarker(dir, "v2.md");
    // Built on zero-filled memory: members a constructor leaves alone start at 0.
    std::unique_ptr<vek::VEKHandsegment_interface> segmenter(
        v2 ? static_cast<vek::VEKHandsegment_interface*>(vek::NewZeroFilled<vek::VEKHandSegment_V2>())
           : vek::NewZeroFilled<vek::VEKHandSegment>());
    if (segmenter == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSegmentCreate: alloc memery fail");
      return VEK_ERR_NO_MEMORY;
    }
    // The empty config path makes Init read fcn.config from the model directory. The handle is
    // stored only after success, so a failure leaves *out null.
    const VEKErrorCode_ ret = segmenter->Init(ctx, dir, std::string(), mode);
    if (ret != VEK_OK) return ret;  // the segmenter is deleted
    *out = segmenter.release();
    return VEK_OK;
  });
}

VEKErrorCode_ VEKHandSegmentProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                    int rotation) {
  vek::VEKHandsegment_interface* segmenter = Segmenter(handle, "VEKHandSegmentProcess");
  if (segmenter == nullptr) return VEK_ERR_INVALID_PARAM;
  // No mask is requested; results are fetched through the getters.
  return segmenter->Process(img, w, h, fmt, rotation, nullptr);
}

VEKErrorCode_ VEKHandSegmentGetRect(VEKHANDLE handle, int rect[4]) {
  vek::VEKHandsegment_interface* segmenter = Segmenter(handle, "VEKHandSegmentGetRect");
  if (segmenter == nullptr) return VEK_ERR_INVALID_PARAM;
  if (rect == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSegmentGetRect: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  const vek::VEKRect_ r = segmenter->GetHandRect();
  // The array order is top, left, width, height. VEK_OK does not mean that a hand was found: the
  // width is 0 when there is none.
  rect[0] = r.top;
  rect[1] = r.left;
  rect[2] = r.width;
  rect[3] = r.height;
  return VEK_OK;
}

VEKErrorCode_ VEKHandSegmentGetKeyPointsByName(VEKHANDLE handle, const char* name, _VEKPointF* out) {
  vek::VEKHandsegment_interface* segmenter = Segmenter(handle, "VEKHandSegmentGetKeyPointsByName");
  if (segmenter == nullptr) return VEK_ERR_INVALID_PARAM;
  if (name == nullptr || out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKHandSegmentGetKeyPointsByName: null %s",
           name == nullptr ? "name" : "out pointer");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // An unknown name still returns VEK_OK, with -1 in both coordinates.
    const vek::VEKPointF_ p = segmenter->GetKeyPointsByName(std::string(name));
    out->x = p.x;
    out->y = p.y;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKHandSegmentDestroy(VEKHANDLE handle) {
  vek::VEKHandsegment_interface* segmenter = Segmenter(handle, "VEKHandSegmentDestroy");
  if (segmenter == nullptr) return VEK_ERR_INVALID_PARAM;
  const VEKErrorCode_ ret = segmenter->Uninit();
  // Deleted whatever Uninit returned, so the handle must not be used again even after an error
  // code.
  delete segmenter;
  return ret;
}
