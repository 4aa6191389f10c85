/*
 * Exposes the low-light engine through flat C functions, with an optional network that supplies
 * its alpha. Creation builds the engine, which is required, and then tries the model; without a
 * model the handle still works, with alpha fixed at 1.0. Processing checks the frame size, asks
 * the model for alpha and passes both to the engine, which gets the frame as input and output
 * alike. The handle owns engine and model until it is destroyed.
 */
#include <new>

#include "framework/vekfeature_common.h"
#include "vek/veklowlight_api.h"
#include "vek/veklowlight_model.h"
#include "vek/vekvideodenoise.h"
#include "vekcore/vekcore_enhance.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.VEKLowLightWrapper";
constexpr char kSource[] = "veklowlightopt_wrapper";

// The handle. The size is kept because the engine reads and writes the creation's width x height
// bytes whatever frame it is handed.
struct LowLightOpt {
  void* engine = nullptr;
  vek::VEKLowlight_Model* model = nullptr;
  int width = 0;
  int height = 0;
};

VEKErrorCode_ Create(void* ctx, int width, int height, int option_a, int option_b, VEKRunningMode_ mode,
                     const char* model_dir, VEKHANDLE* out) {
  if (model_dir == nullptr || out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "invalid param, model_dir:%p, out:%p", static_cast<const void*>(model_dir),
           static_cast<void*>(out));
    return VEK_ERR_INVALID_PARAM;
  }
  auto* record = new (std::nothrow) LowLightOpt;
  if (record == nullptr) return VEK_ERR_NO_MEMORY;
  record->width = width;
  record->height = height;
  VEKErrorCode_ ret = VEKLowlightEngineCreate(ctx, width, height, option_a, option_b, mode, &record->engine);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create lowlight engine failed, ret:%d", ret);
    // A create that fails may still have stored an engine, so it is destroyed before record, which
    // holds the pointer, is deleted.
    if (record->engine != nullptr) VEKLowlightEngineDestroy(record->engine);
    delete record;
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "VEKLowLightOptCreate failed, ret:%d", ret);
    return ret;
  }
  // Mode 0 and an empty model_dir go without a model. A model that fails to initialise is logged
  // and dropped, and ret is not returned, so creation still answers VEK_OK.
  if (mode != 0 && model_dir[0] != '\0') {
    auto* model = new (std::nothrow) vek::VEKLowlight_Model;
    ret = model == nullptr ? VEK_ERR_NO_MEMORY : model->Init(ctx, model_dir, width, height, mode);
    if (ret != VEK_OK) {
      delete model;
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create lowlight model engine failed, use fixed ema_alpha, ret:%d", ret);
    } else {
      record->model = model;
    }
  }
  *out = record;
  return VEK_OK;
}

VEKErrorCode_ Process(LowLightOpt* record, unsigned char* frame, int width, int height, void* result) {
  if (record == nullptr || frame == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "invalid param, handle:%p, frame:%p", static_cast<void*>(record),
           static_cast<void*>(frame));
    return VEK_ERR_INVALID_PARAM;
  }
  // Both sides must match: a 480x640 frame is refused on a 640x480 handle although the pixel count
  // is equal.
  if (width != record->width || height != record->height) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "frame size %dx%d is not the engine's %dx%d", width, height, record->width,
           record->height);
    return VEK_ERR_INVALID_PARAM;
  }
  float alpha = 1.0f;
  if (record->model != nullptr) {
    // The model has to read the frame before the engine writes to it. Unlike a failure at
    // creation, one here ends the call, and the engine does not run.
    const VEKErrorCode_ ret = record->model->DoProcess(frame, width, height, alpha);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "lowlight_model DoProcess failed, ret:%d", ret);
      return ret;
    }
  }
  void* inputs[] = {frame, &alpha};
  void* outputs[] = {frame, result};
  return VEKLowlightEngineDoProcess(record->engine, inputs, outputs);
}

}  // namespace

extern "C" {

VEKUnsupportedCode_ VEKLowLightOptConfirmIsSupport(VEKRunningMode_ mode) {
  return vek::VEKVideoDenoise::ConfirmIsSupport(mode);
}

VEKErrorCode_ VEKLowLightOptCreate(void* ctx, int width, int height, int option_a, int option_b, VEKRunningMode_ mode,
                                   const char* model_dir, VEKHANDLE* out) {
  // Create turns model_dir into a std::string, which can throw, so it runs inside the guard.
  return vek::GuardedFlatCall(kTag, kSource,
                              [&] { return Create(ctx, width, height, option_a, option_b, mode, model_dir, out); });
}

VEKErrorCode_ VEKLowLightOptProcess(VEKHANDLE h, unsigned char* frame, int width, int height, void* result) {
  return Process(static_cast<LowLightOpt*>(h), frame, width, height, result);
}

VEKErrorCode_ VEKLowLightOptDestroy(VEKHANDLE h) {
  auto* record = static_cast<LowLightOpt*>(h);
  if (record == nullptr) return VEK_OK;
  if (record->engine != nullptr) {
    VEKLowlightEngineDestroy(record->engine);
    record->engine = nullptr;
  }
  if (record->model != nullptr) {
    // The model's destructor is defaulted and does not call Uninit, so the engine and buffers are
    // released here before the delete.
    record->model->Uninit();
    delete record->model;
    record->model = nullptr;
  }
  delete record;
  return VEK_OK;
}

}  // extern "C"
