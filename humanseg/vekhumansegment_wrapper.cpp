// The human-segmentation flat API: person segmenters, free-standing background blenders and mask
// processors.
#include <memory>
#include <new>
#include <string>

#include "framework/vekfeature_common.h"
#include "humanseg/vekhumansegment_maskprocessor.h"
#include "vek/vekbizcfg.h"
#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekhumansegment_complex.h"
#include "vek/vekhumansegmentremote.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.vekHumanSegment_wrapper";
constexpr char kSource[] = "vekhumansegment_wrapper";

using vek::VEKHumanSegmentBlenderInterface;
using vek::VEKHumanSegmentInterface;

// Runs call on the object of type T behind handle; a null handle is logged with null_text and
// answers null_code.
template <class T, class Call>
VEKErrorCode_ OnHandle(VEKHANDLE handle, VEKErrorCode_ null_code, const char* null_text, Call call) {
  // The null test and its log line come before GuardedFlatCall, so for a null handle neither the
  // cast nor call is reached.
  if (handle == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s", null_text);
    return null_code;
  }
  // The handle carries no type, so the cast takes the caller's word for it: T must be the type the
  // pointer had when it was stored. A blender handle passed to a segmenter call would be used as
  // the wrong class without any error here.
  auto* object = static_cast<T*>(handle);
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ { return call(object); });
}

// A blender's null handle answers 18, a segmenter's 2.
template <class Call>
VEKErrorCode_ OnBlender(VEKHANDLE handle, Call call) {
  return OnHandle<VEKHumanSegmentBlenderInterface>(handle, VEK_ERR_WRONG_STATE, "blender is null", call);
}
template <class Call>
VEKErrorCode_ OnSegmenter(VEKHANDLE handle, Call call) {
  return OnHandle<VEKHumanSegmentInterface>(handle, VEK_ERR_INVALID_PARAM, "humanseg handle is null", call);
}

// A segmenter of class Segmenter: made, initialised, and handed out only when Init answered 0.
template <class Segmenter>
VEKErrorCode_ CreateSegmenter(void* ctx, const char* model_dir, VEKRunningMode_ mode, bool mobile_net,
                              VEKHANDLE* out) {
  // A null out and a null model_dir both answer 2 before anything is made. *out is cleared between
  // the two checks, so after a later failure the caller finds null there and not an old handle.
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the out handle is null");
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  // std::string cannot be built from a null pointer, so this has to be ruled out before Init
  // receives the directory as a string.
  if (model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the model dir is null");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // The pointer is held as the interface and not as Segmenter, so what release() stores in *out
    // has the very type that OnSegmenter casts back to. Until then the unique_ptr owns the object,
    // and a failing Init or an exception destroys it.
    std::unique_ptr<VEKHumanSegmentInterface> segmenter(new Segmenter());
    const VEKErrorCode_ ret = segmenter->Init(ctx, std::string(model_dir), mode, mobile_net);
    if (ret != VEK_OK) return ret;
    *out = segmenter.release();
    return VEK_OK;
  });
}

// Runs call on the mask processor behind handle; a null handle answers 2.
template <class Call>
VEKErrorCode_ OnMaskProcessor(VEKHANDLE handle, Call call) {
  if (handle == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "mask processor is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // As in OnHandle, the cast is unchecked: the pointer must come from
  // VEKHumanSegmentCreateMaskProcessor.
  auto* processor = static_cast<VEKHumanSegmentMaskProcessor*>(handle);
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ { return call(processor); });
}

// The local segmenter, or in the complex mode the looper variant for running mode 48.
VEKErrorCode_ CreateLocalSegmenter(void* ctx, const char* model_dir, VEKRunningMode_ mode, bool mobile_net,
                                   VEKHANDLE* out) {
  // Both conditions are needed for the complex class. Mode 48 with the complex mode switched off,
  // or another mode with it switched on, ends in the plain VEKHumanSegment with the mode passed
  // through unchanged.
  if (mode == 48 && vek::GetEnableDefaultComplexMode()) {
    return CreateSegmenter<vek::VEKHumansegmentComplex>(ctx, model_dir, 48, mobile_net, out);
  }
  return CreateSegmenter<vek::VEKHumanSegment>(ctx, model_dir, mode, mobile_net, out);
}

// Decides whether VEKHumanSegmentCreate reads the remote setting at all. A mode missing from this
// list goes to the local segmenter whatever the setting says.
bool IsRemoteCapableMode(VEKRunningMode_ mode) {
  switch (mode) {
    case 12: case 13: case 39: case 40: case 45: case 46: case 52:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Segmenters ----

VEKErrorCode_ VEKHumanSegmentCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  // Chooses between local, remote, and remote with a local fall-back. The choice is final for the
  // handle: when the chosen remote creation fails, its code goes back to the caller and no local
  // segmenter is tried in its place.
  if (IsRemoteCapableMode(mode)) {
    std::string value;
    // The lookup's own answer is not tested; the text alone decides, by exact comparison. "1" and
    // "2" select a remote client, and any other text, such as "0", falls through to the local
    // segmenter.
    VEKBizConfig::GetInstance()->GetBizKVConfig("enable_humseg_d3d_remote_calc", value);
    if (value == "1") {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "use remote humseg");
      return VEKHumanSegmentCreateRemote(ctx, model_dir, mode, out);
    }
    if (value == "2") {
      int second = 0;
      // The second mode is asked for here just to learn whether there is one, and the value is
      // dropped. VEKHumanSegmentRemoteAsyncWithCpuMode::Init asks again with the same mode and
      // uses the value for its local segmenter. Without a second mode the plain remote client is
      // made, which has no local half.
      if (VEKBizConfig::GetInstance()->GetRecommendSecondRunningMode(VEK_BIZ_HUMAN_SEGMENT, mode, &second) != VEK_OK) {
        VEKLOG(VEK_LOG_INFO, kTag, kSource, "use remote humseg because of no second running mode");
        return VEKHumanSegmentCreateRemote(ctx, model_dir, mode, out);
      }
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "use remote humseg async with cpu");
      return VEKHumanSegmentCreateRemoteWithCpu(ctx, model_dir, mode, out);
    }
  }
  return VEKHumanSegmentCreateLocal(ctx, model_dir, mode, out);
}

VEKErrorCode_ VEKHumanSegmentCreateLocal(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  return CreateLocalSegmenter(ctx, model_dir, mode, false, out);
}

// Differs from VEKHumanSegmentCreateLocal just in the mobile_net flag. It goes straight to the
// local choice, so the remote setting has no effect on it.
VEKErrorCode_ VEKHumanSegmentMobileNetCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  return CreateLocalSegmenter(ctx, model_dir, mode, true, out);
}

// Creates the remote client whatever the setting or the mode; the mode test sits in
// VEKHumanSegmentCreate and is not repeated here. The mobile_net flag is fixed to false.
VEKErrorCode_ VEKHumanSegmentCreateRemote(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  return CreateSegmenter<vek::VEKHumansegmentRemote>(ctx, model_dir, mode, false, out);
}

VEKErrorCode_ VEKHumanSegmentCreateRemoteWithCpu(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                 VEKHANDLE* out) {
  return CreateSegmenter<vek::VEKHumanSegmentRemoteAsyncWithCpuMode>(ctx, model_dir, mode, false, out);
}

// Uninit runs before the delete and its code is the answer, but the object is freed whatever that
// code is, so the handle must not be used again even after a nonzero answer. A blender obtained
// through VEKHumanSegmentGetBlender goes with it.
VEKErrorCode_ VEKHumanSegmentDestroy(VEKHANDLE handle) {
  return OnSegmenter(handle, [&](VEKHumanSegmentInterface* s) {
    const VEKErrorCode_ ret = s->Uninit();
    delete s;
    return ret;
  });
}

// Asks for the mask and the person flag and nothing else: output image, colormap, lut and face go
// in as null. *mask is borrowed, so the caller must not free it. With the remote client it points
// into that client's shared memory and is overwritten by the next frame. The remote client also
// writes the frame back into img.
VEKErrorCode_ VEKHumanSegmentProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                     const unsigned char** mask, int* has_person) {
  return OnSegmenter(handle, [&](VEKHumanSegmentInterface* s) {
    return s->Process(img, w, h, fmt, rotation, nullptr, has_person, mask, nullptr, nullptr, 100, false, nullptr);
  });
}

// The opposite request to VEKHumanSegmentProcess on the same method: an output image and a face
// are passed, while the person flag, mask, colormap and lut are null.
VEKErrorCode_ VEKHumanSegmentBlur(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                  unsigned char* out, const _VEKRect* face) {
  return OnSegmenter(handle, [&](VEKHumanSegmentInterface* s) {
    return s->Process(img, w, h, fmt, rotation, out, nullptr, nullptr, nullptr, nullptr, 0, false, face);
  });
}

VEKErrorCode_ VEKHumanSegmentBlurWithLut(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                         int rotation, unsigned char* out, const char* lut, int level, bool flag,
                                         const _VEKRect* face) {
  return OnSegmenter(handle, [&](VEKHumanSegmentInterface* s) {
    return s->Process(img, w, h, fmt, rotation, out, nullptr, nullptr, nullptr, lut, level, flag, face);
  });
}

// Takes no rotation, unlike the other blur calls, because BlurByLastFrame has no such parameter.
VEKErrorCode_ VEKHumanSegmentBlurByLastFrame(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                             unsigned char* out, const _VEKRect* face) {
  return OnSegmenter(handle,
                     [&](VEKHumanSegmentInterface* s) { return s->BlurByLastFrame(img, w, h, fmt, out, face); });
}

VEKErrorCode_ VEKHumanSegmentBlurUpdateLut(VEKHANDLE handle, const char* lowlight_model_path, VEKRunningMode_ mode,
                                           unsigned int w, unsigned int h) {
  return OnSegmenter(handle,
                     [&](VEKHumanSegmentInterface* s) { return s->UpdateLutParams(lowlight_model_path, mode, w, h); });
}

VEKErrorCode_ VEKHumanSegmentClearHistoryFrame(VEKHANDLE handle) {
  return OnSegmenter(handle, [&](VEKHumanSegmentInterface* s) { return s->ClearHistoryFrame(); });
}

// Lends out the segmenter's own blender. For the remote segmenters it is owned by the client and
// dies with it, so it must not be given to VEKHumanSegmentDestroyBlender or used after
// VEKHumanSegmentDestroy. *blender is written on success; after a failure it keeps its earlier
// value.
VEKErrorCode_ VEKHumanSegmentGetBlender(VEKHANDLE handle, VEKHANDLE* blender) {
  return OnSegmenter(handle, [&](VEKHumanSegmentInterface* s) -> VEKErrorCode_ {
    if (blender == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the out handle is null");
      return VEK_ERR_INVALID_PARAM;
    }
    // The remote clients answer null here until their Init has succeeded, since that is where they
    // make the blender.
    VEKHumanSegmentBlenderInterface* own = s->GetBlender();
    if (own == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "blender is null");
      return VEK_ERR_WRONG_STATE;
    }
    *blender = own;
    return VEK_OK;
  });
}

// Shortcut for fetching the blender and setting its background in one call. A missing blender
// answers 18, the same code as a null blender handle.
VEKErrorCode_ VEKHumanSegmentSetBackground(VEKHANDLE handle, const unsigned char* rgb, int w, int h) {
  return OnSegmenter(handle, [&](VEKHumanSegmentInterface* s) -> VEKErrorCode_ {
    VEKHumanSegmentBlenderInterface* own = s->GetBlender();
    if (own == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "blender is null");
      return VEK_ERR_WRONG_STATE;
    }
    return own->SetBackground(rgb, w, h);
  });
}

// ---- Background blenders ----

VEKErrorCode_ VEKHumanSegmentCreateBlender(void* ctx, int w, int h, int has_hv, VEKHANDLE* out) {
  // The same order as in CreateSegmenter: test out, clear it, then construct. If the constructor
  // throws, the assignment is not reached and *out stays null.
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

VEKErrorCode_ VEKHumanSegmentCreateBlenderRemote(void* ctx, int w, int h, int has_hv, VEKHANDLE* out) {
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the out handle is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // Nothing crosses the flat API: the creation failure answers its code, no memory 1.
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // The remote blender starts its child in the constructor, which has no return value, so a
    // failed start arrives as this exception. Its code() is the code of the step that failed.
    try {
      *out = new vek::VEKHumansegmentRemoteBlender(ctx, w, h, has_hv != 0);
      return VEK_OK;
    } catch (const vek::VEKHumansegmentRemoteBlender::VEKHumansegmentRemoteBlenderCreateException& e) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create blender failed, ret:%d", e.code());
      return e.code();
    }
  });
}

// Deleting a null pointer does nothing, so a null handle answers 0 here, while the other blender
// calls answer 18. This is for blenders made by the two create calls above, not for one lent by
// VEKHumanSegmentGetBlender.
VEKErrorCode_ VEKHumanSegmentDestroyBlender(VEKHANDLE blender) {
  delete static_cast<VEKHumanSegmentBlenderInterface*>(blender);
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegmentBlenderProcess(VEKHANDLE blender, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                            int rotation, unsigned char* out, const unsigned char* mask,
                                            int need_rotate, const char* lut, int level, const _VEKRect* face) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) {
    // The mask flag is derived from the pointer, so the two always agree: a null mask goes in with
    // 0, any other with 1. The small frame is always null, which tells a remote blender to have
    // the frame resized on the other side.
    return b->Process(img, w, h, fmt, rotation, nullptr, out, mask, mask != nullptr ? 1 : 0, need_rotate, lut, level,
                      face);
  });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetBackground(VEKHANDLE blender, const unsigned char* rgb, int w, int h) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetBackground(rgb, w, h); });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetBackgroundWithFile(VEKHANDLE blender, const char* path) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) -> VEKErrorCode_ {
    // Building a std::string from null is undefined, so a null path is refused with 2.
    // VEKHumanSegmentBlenderSetDefaultBackground accepts null instead.
    if (path == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the path is null");
      return VEK_ERR_INVALID_PARAM;
    }
    return b->SetBackground(std::string(path));
  });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetDefaultBackground(VEKHANDLE blender, const char* path, unsigned int argb) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) {
    // A null path is allowed and turned into an empty string, so the colour is still delivered.
    return b->SetDefaultBackground(path != nullptr ? std::string(path) : std::string(), argb);
  });
}

VEKErrorCode_ VEKHumanSegmentBlenderSetFrameRate(VEKHANDLE blender, int fps) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetCurFrameRate(fps); });
}

// With a remote blender a null dst turns the call into a size query: w, h and fmt are filled and
// no pixels are fetched. A caller can size dst from that answer and call again.
VEKErrorCode_ VEKHumanSegmentBlenderGetCurBackground(VEKHANDLE blender, int* w, int* h, _VEKImgFmt* fmt,
                                                    unsigned char* dst) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->GetCurBackground(w, h, fmt, dst); });
}

// A remote blender answers 0 to this call and to the three below without passing anything on to
// its child.
VEKErrorCode_ VEKHumanSegmentBlenderSetEnableVideoBkgPreDecode(VEKHANDLE blender, bool enable) {
  return OnBlender(blender, [&](VEKHumanSegmentBlenderInterface* b) { return b->SetEnableVideoBkgPreDecode(enable); });
}

// Ends in SetWaitForVideoPreDecodeFinish despite the different name; true asks the blender to
// wait.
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

// Accepts null and answers 0, as VEKHumanSegmentDestroyBlender does, while the calls that use a
// processor answer 2 for it.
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

// The twin of VEKHumanSegmentEncodeMask for a mask of bytes; the two differ in the mask's element
// type and in nothing else here.
VEKErrorCode_ VEKHumanSegmentEncodeMaskU8(VEKHANDLE processor, const unsigned char* mask, int w, int h,
                                          unsigned char* out, int out_w, int out_h, unsigned char levels) {
  return OnMaskProcessor(processor, [&](VEKHumanSegmentMaskProcessor* p) {
    return p->EncodeMaskU8(mask, w, h, out, out_w, out_h, levels);
  });
}

// Mind the order: levels comes before the output here but last in the two encode calls. As the
// sizes and levels are all integers, a swap can compile unnoticed.
VEKErrorCode_ VEKHumanSegmentDecodeMask(VEKHANDLE processor, const unsigned char* encoded, int w, int h,
                                        unsigned char levels, unsigned char* out, int out_w, int out_h) {
  return OnMaskProcessor(processor, [&](VEKHumanSegmentMaskProcessor* p) {
    return p->DecodeMask(encoded, w, h, levels, out, out_w, out_h);
  });
}

// Here fmt stands before w and h, the reverse of the segmenter and blender calls. One pair of
// sizes serves both the image and the mask; the output has its own.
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
