/*
 * Exposes the denoiser as C functions around an opaque handle, which is a pointer to a heap
 * object. Creation allocates and initialises that object and hands it out only when both steps
 * worked; the caller then passes it to the denoise call and ends with exactly one destroy, which
 * frees it.
 */
#include <new>

#include "framework/vekfeature_common.h"
#include "vek/vekvideodenoise.h"
#include "vek/vekvideodenoise_api.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.VEKVideoDenoiseWrapper";
constexpr char kSource[] = "vekvideodenoisewrapper";

VEKErrorCode_ Create(void* ctx, int width, int height, int engine_option, VEKRunningMode_ mode, bool engine_flag,
                     VEKHANDLE* out) {
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the out handle is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  // The nothrow form covers only this allocation; anything Initialize throws is left to
  // GuardedFlatCall in the exported function.
  auto* denoiser = new (std::nothrow) vek::VEKVideoDenoise;
  if (denoiser == nullptr) return VEK_ERR_NO_MEMORY;
  const VEKErrorCode_ ret = denoiser->Initialize(ctx, width, height, engine_option, mode, engine_flag);
  if (ret != VEK_OK) {
    // The object never became ready, so Uninitialize would refuse it and a plain delete ends it.
    // The caller's out is left unwritten.
    delete denoiser;
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create denoiser failed, ret:%d", ret);
    return ret;
  }
  *out = denoiser;
  return VEK_OK;
}

}  // namespace

extern "C" {

VEKUnsupportedCode_ VEKVideoDenoiseConfirmIsSupport(VEKRunningMode_ mode) {
  return vek::VEKVideoDenoise::ConfirmIsSupport(mode);
}

VEKErrorCode_ VEKVideoDenoiseCreate(void* ctx, int width, int height, int engine_option, VEKRunningMode_ mode,
                                    bool engine_flag, VEKHANDLE* out) {
  return vek::GuardedFlatCall(kTag, kSource,
                              [&] { return Create(ctx, width, height, engine_option, mode, engine_flag, out); });
}

VEKErrorCode_ VEKVideoDenoiseDoDenoise(VEKHANDLE h, unsigned char* frame, _VEKImgFmt fmt) {
  if (h == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the handle is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  return static_cast<vek::VEKVideoDenoise*>(h)->DoDenoise(frame, fmt);
}

VEKErrorCode_ VEKVideoDenoiseDestroy(VEKHANDLE h) {
  // Destroying null counts as success, whereas the denoise call reports a null handle as an error.
  if (h == nullptr) return VEK_OK;
  auto* denoiser = static_cast<vek::VEKVideoDenoise*>(h);
  const VEKErrorCode_ ret = denoiser->Uninitialize();
  if (ret != VEK_OK) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "destroy denoiser failed, ret:%d", ret);
  // Deleted even when Uninitialize fails, so the handle is dead whatever code comes back.
  delete denoiser;
  return ret;
}

}  // extern "C"
