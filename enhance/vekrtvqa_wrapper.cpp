// The video-quality flat API.
#include <memory>

#include "framework/vekfeature_common.h"
#include "vek/vekrtvqa.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.vekrtvqa_wrapper";
constexpr char kSource[] = "vekrtvqa_wrapper";

#define WRAP_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

// Nothing thrown inside crosses the flat API.
template <typename Call>
VEKErrorCode_ Guarded(Call call) {
  return vek::GuardedFlatCall(kTag, kSource, call);
}

}  // namespace

// The null checks come first because model_dir is turned into a string inside the guarded call.
// The handle is written only on success, so after a failure *out still holds what the caller put
// there.
VEKErrorCode_ VEKRtvqaCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, int clip_seconds,
                             int frames_per_clip, VEKHANDLE* out) {
  if (model_dir == nullptr || out == nullptr) {
    WRAP_LOG(VEK_LOG_ERROR, "create rtvqa failed, ret:%d", VEK_ERR_INVALID_PARAM);
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded([&]() -> VEKErrorCode_ {
    // Owned here until Init has succeeded, so an error return or an exception frees the scorer.
    std::unique_ptr<vek::VEKRtvqa> scorer(new vek::VEKRtvqa);
    VEKErrorCode_ ret = scorer->Init(ctx, model_dir, mode, clip_seconds, frames_per_clip);
    if (ret != VEK_OK) {
      WRAP_LOG(VEK_LOG_ERROR, "create rtvqa failed, ret:%d", ret);
      return ret;
    }
    *out = scorer.release();
    return VEK_OK;
  });
}

// A null handle counts as already destroyed. Otherwise the scorer is deleted whatever Uninit
// answers, so the handle is dead even when an error code comes back.
VEKErrorCode_ VEKRtvqaDestoy(VEKHANDLE h) {
  if (h == nullptr) return VEK_OK;
  auto* scorer = static_cast<vek::VEKRtvqa*>(h);
  VEKErrorCode_ ret = scorer->Uninit();
  delete scorer;
  return ret;
}

VEKErrorCode_ VEKRtvqaDoProcess(VEKHANDLE h, unsigned char* img, int width, int height, _VEKImgFmt fmt,
                                unsigned char* has_score, float* score) {
  if (h == nullptr) {
    WRAP_LOG(VEK_LOG_ERROR, "null handle");
    return VEK_ERR_INVALID_PARAM;
  }
  // Only the handle is checked at this level; the image, size, format and result pointers go on to
  // the scorer unchanged.
  return Guarded([&]() -> VEKErrorCode_ { return static_cast<vek::VEKRtvqa*>(h)->DoProcess(img, width, height, fmt, has_score, score); });
}

VEKUnsupportedCode_ VEKRtvqaConfirmIsSupport(VEKRunningMode_ mode) { return vek::VEKRtvqa::ConfirmIsSupport(mode); }
