// The human-segmentation flat API: free-standing background blenders and mask processors.
#include <memory>
#include <new>
#include <string>

#include "framework/vekfeature_common.h"
#include "humanseg/vekhumansegment_maskprocessor.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_blender.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.vekHumanSegment_wrapper";
constexpr char kSource[] = "vekhumansegment_wrapper";

using vek::VEKHumanSegmentBlenderInterface;

// Runs call on the blender behind handle; a null handle is logged and answers 18.
template <class Call>
VEKErrorCode_ OnBlender(VEKHANDLE handle, Call call) {
  if (handle == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "blender is null");
    return VEK_ERR_WRONG_STATE;
  }
  auto* blender = static_cast<VEKHumanSegmentBlenderInterface*>(handle);
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ { return call(blender); });
}

// Runs call on the mask processor behind handle; a null handle answers 2.
template <class Call>
VEKErrorCode_ OnMaskProcessor(VEKHANDLE handle, Call call) {
  if (handle == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "mask processor is null");
    return VEK_ERR_INVALID_PARAM;
  }
  auto* processor = static_cast<VEKHumanSegmentMaskProcessor*>(handle);
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ { return call(processor); });
}

}  // namespace

VEKErrorCode_ VEKHumanSegmentCreateBlender(void* ctx, int w, int h, int has_hv, VEKHANDLE* out) {
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the out handle is null");
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    *out = new vek::VEKHumanSegmentBlender(ctx, w, h, has_hv != 0);
    return VEK_OK;
  });
}

VEKErrorCode_ VEKHumanSegmentDestroyBlender(VEKHANDLE blender) {
  delete static_cast<VEKHumanSegmentBlenderInterface*>(blender);
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegmentBlenderProcess(VEKHANDLE blender, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                            int rotation, unsigned char* out, const unsigned char* mask,
                                            int need_rotate, const char* lut, int level, const _VEKRect* face) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) {
    return b->Process(img, w, h, fmt, rotation, nullptr, out, mask, mask != nullptr ? 1 : 0, need_rotate, lut, level,
                      face);
  });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetBackground(VEKHANDLE blender, const unsigned char* rgb, int w, int h) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetBackground(rgb, w, h); });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetBackgroundWithFile(VEKHANDLE blender, const char* path) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) -> VEKErrorCode_ {
    if (path == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the path is null");
      return VEK_ERR_INVALID_PARAM;
    }
    return b->SetBackground(std::string(path));
  });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetDefaultBackground(VEKHANDLE blender, const char* path, unsigned int argb) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) {
    return b->SetDefaultBackground(path != nullptr ? std::string(path) : std::string(), argb);
  });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetFrameRate(VEKHANDLE blender, int fps) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetCurFrameRate(fps); });
}

VEKErrorCode_ VEKHumanSegmentBlenderGetCurBackground(VEKHANDLE blender, int* w, int* h, _VEKImgFmt* fmt,
                                                    unsigned char* dst) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->GetCurBackground(w, h, fmt, dst); });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetEnableVideoBkgPreDecode(VEKHANDLE blender, bool enable) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetEnableVideoBkgPreDecode(enable); });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetEnableVideoBkgPreDecodeLoadingMode(VEKHANDLE blender, bool wait) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetWaitForVideoPreDecodeFinish(wait); });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetMaxBkgDecodeFrameRate(VEKHANDLE blender, int fps) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetMaxBkgDecodeFrameRate(fps); });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetMaxDecodeVbgSize(VEKHANDLE blender, int size) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetMaxVbgDecodeSize(size); });
}

// ---- Mask processors ----

VEKErrorCode_ VEKHumanSegmentCreateMaskProcessor(VEKHANDLE* out) {
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the out handle is null");
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    *out = new VEKHumanSegmentMaskProcessor();
    return VEK_OK;
  });
}

VEKErrorCode_ VEKHumanSegmentDestroyMaskProcessor(VEKHANDLE processor) {
  delete static_cast<VEKHumanSegmentMaskProcessor*>(processor);
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegmentEncodeMask(VEKHANDLE processor, const float* mask, int w, int h, unsigned char* out,
                                        int out_w, int out_h, unsigned char levels) {
  return OnMaskProcessor(processor, [&](VEKHumanSegmentMaskProcessor* p) {
    return p->EncodeMask(mask, w, h, out, out_w, out_h, levels);
  });
}

VEKErrorCode_ VEKHumanSegmentEncodeMaskU8(VEKHANDLE processor, const unsigned char* mask, int w, int h,
                                          unsigned char* out, int out_w, int out_h, unsigned char levels) {
  return OnMaskProcessor(processor, [&](VEKHumanSegmentMaskProcessor* p) {
    return p->EncodeMaskU8(mask, w, h, out, out_w, out_h, levels);
  });
}

VEKErrorCode_ VEKHumanSegmentDecodeMask(VEKHANDLE processor, const unsigned char* encoded, int w, int h,
                                        unsigned char levels, unsigned char* out, int out_w, int out_h) {
  return OnMaskProcessor(processor, [&](VEKHumanSegmentMaskProcessor* p) {
    return p->DecodeMask(encoded, w, h, levels, out, out_w, out_h);
  });
}

VEKErrorCode_ VEKHumanSegmentFloatMaskCohere(VEKHANDLE processor, unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                             const float* mask, unsigned char* out, int out_w, int out_h) {
  return OnMaskProcessor(processor, [&](VEKHumanSegmentMaskProcessor* p) {
    return p->FloatMaskCohere(img, fmt, w, h, mask, out, out_w, out_h);
  });
}

VEKErrorCode_ VEKHumanSegmentMaskCohere(VEKHANDLE processor, unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                        const unsigned char* mask, unsigned char* out, int out_w, int out_h) {
  return OnMaskProcessor(processor, [&](VEKHumanSegmentMaskProcessor* p) {
    return p->MaskCohere(img, fmt, w, h, mask, out, out_w, out_h);
  });
}
