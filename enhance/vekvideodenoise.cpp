/*
 * Denoises video frames in place through an engine handle that one object owns. Initialize creates
 * the engine and moves the state from NONE to READY, DoDenoise works only in READY, and
 * Uninitialize destroys the engine and goes back to NONE, after which the object can be
 * initialised again.
 */
#include "vek/vekvideodenoise.h"

#include "framework/vekfeature_common.h"
#include "vek/vekbizcfg.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_enhance.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "vek.VEKVideoDenoise";
constexpr char kSource[] = "vekvideodenoise";
}  // namespace

VEKVideoDenoise::VEKVideoDenoise() = default;
VEKVideoDenoise::~VEKVideoDenoise() = default;

VEKUnsupportedCode_ VEKVideoDenoise::ConfirmIsSupport(VEKRunningMode_ mode) {
  // Mode 0 is accepted without asking the core, 1 to 6 are left to the core's answer, and other
  // values are refused before reaching it.
  switch (mode) {
    case 0:
      return VEK_SUPPORTED;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      break;
    default:
      return VEK_UNSUPPORTED_MODE;
  }
  return CoreModeSupport(mode, mode == 2);
}

VEKErrorCode_ VEKVideoDenoise::Initialize(void* ctx, int width, int height, int engine_option, VEKRunningMode_ mode,
                                          bool engine_flag) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  engine_option_ = engine_option;
  state_ = VEK_STATE_BUSY;
  context_ = ctx;
  width_ = width;
  height_ = height;

  VEKErrorCode_ ret;
  int second = VEK_RUNNING_MODE_NONE;
  // The two-mode engine needs the default complex mode switched on, a GPU mode, and a recommended
  // second mode other than NONE. The tests short-circuit, so the configuration is asked only for
  // GPU modes; if one test fails, the single-mode engine is created.
  if (GetEnableDefaultComplexMode() && IsGpuRunningMode(mode) &&
      VEKBizConfig::GetInstance()->GetRecommendSecondRunningMode(VEK_BIZ_VIDEO_DENOISE, mode, &second) == VEK_OK &&
      second != VEK_RUNNING_MODE_NONE) {
    ret = VEKVideoDenoiseEngineComplexCreate(ctx, width, height, engine_option, mode, second, engine_flag, false,
                                             &engine_);
  } else {
    ret = VEKVideoDenoiseEngineCreate(ctx, width, height, engine_option, mode, engine_flag, &engine_);
  }
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create videodenoiseengine failed, ret:%d", ret);
    return ret;
  }
  // READY is set only once the engine exists, so after a failed creation DoDenoise and
  // Uninitialize both refuse.
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKVideoDenoise::DoDenoise(unsigned char* frame, _VEKImgFmt fmt) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (engine_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the _engine is nil");
    return VEK_ERR_NOT_INIT;
  }
  // Tested before the frame, so an unsupported format with a null frame gives
  // VEK_ERR_NOT_SUPPORTED.
  if (fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) return VEK_ERR_NOT_SUPPORTED;
  if (frame == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the frame is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  unsigned char* planes[] = {frame};
  return VEKVideoDenoiseDoProcessInplace(engine_, planes, fmt);
}

VEKErrorCode_ VEKVideoDenoise::Uninitialize() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  if (engine_ != nullptr) {
    VEKVideoDenoiseEngineDestroy(engine_);
    engine_ = nullptr;
  }
  state_ = VEK_STATE_NONE;
  return VEK_OK;
}

}  // namespace vek
