// The key-information-extraction flat API. Nothing thrown inside crosses it.
#include <memory>

#include "framework/vekfeature_common.h"
#include "vek/vekkeyinfoextraction.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "VEKKeyInfoExtraction";
constexpr char kSource[] = "vekkeyinfoextraction_wrapper";

#define WRAP_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

}  // namespace

VEKUnsupportedCode_ VEKKeyInfoExtractionConfirmIsSupport() { return VEK_SUPPORTED; }

// On success the caller owns the object behind *out and gives it back through
// VEKKeyInfoExtractionDestroy. *out is cleared before the remaining checks, so a later failure
// leaves null there, which Destroy accepts.
VEKErrorCode_ VEKKeyInfoExtractionCreate(void* ctx, const char* model_dir, unsigned long long value,
                                         const char* text2, unsigned int max_len, VEKRunningMode_ mode,
                                         VEKHANDLE* out) {
  if (out == nullptr) {
    WRAP_LOG("the handle pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  if (model_dir == nullptr) {
    WRAP_LOG("model_dir is null");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // The unique_ptr deletes the object when Init fails or throws; ownership passes to the caller
    // after Init has returned VEK_OK.
    std::unique_ptr<vek::VEKKeyInfoExtraction> object(new vek::VEKKeyInfoExtraction);
    // A null text2 is allowed and goes on as an empty string, while a null model_dir is refused
    // above.
    const VEKErrorCode_ ret = object->Init(ctx, model_dir, value, text2 != nullptr ? text2 : "", max_len, mode);
    if (ret != VEK_OK) return ret;
    *out = object.release();
    return VEK_OK;
  });
}

VEKErrorCode_ VEKKeyInfoExtractionProcess(VEKHANDLE handle, const char* text, char** json) {
  if (handle == nullptr || text == nullptr || json == nullptr) {
    WRAP_LOG("handle, text or json is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // The cast is unchecked: handle must come from VEKKeyInfoExtractionCreate and must not have been
  // destroyed.
  return vek::GuardedFlatCall(kTag, kSource,
                              [&] { return static_cast<vek::VEKKeyInfoExtraction*>(handle)->Process(text, json); });
}

VEKErrorCode_ VEKKeyInfoExtractionDestroy(VEKHANDLE handle) {
  if (handle == nullptr) return VEK_OK;
  auto* object = static_cast<vek::VEKKeyInfoExtraction*>(handle);
  // The code is kept because the object is deleted whatever Uninit answers; the handle is dead
  // even when an error is returned.
  const VEKErrorCode_ ret = object->Uninit();
  delete object;
  return ret;
}
