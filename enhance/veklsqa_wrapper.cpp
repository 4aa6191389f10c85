// The windowed-scoring flat API.
#include <cstdlib>
#include <list>
#include <memory>

#include "framework/vekfeature_common.h"
#include "vek/veklsqa.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.veklsqa";
constexpr char kSource[] = "veklsqa_wrapper";

#define WRAP_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

// Nothing thrown inside crosses the flat API.
template <typename Call>
VEKErrorCode_ Guarded(Call call) {
  return vek::GuardedFlatCall(kTag, kSource, call);
}

}  // namespace

VEKUnsupportedCode_ VEKLSQAConfirmIsSupport(VEKRunningMode_ mode) { return vek::VEKLsqa::ConfirmIsSupport(mode); }

// extra_file must not be null but may be empty, which Init takes as none. *out is written only on
// success.
VEKErrorCode_ VEKLSQACreate(void* ctx, VEKRunningMode_ mode, const char* model_file, const char* weight_file,
                            const char* extra_file, int frame_len, int frame_count, VEKHANDLE* out) {
  if (model_file == nullptr || weight_file == nullptr || extra_file == nullptr || out == nullptr) {
    WRAP_LOG("init failed, ret:%d", VEK_ERR_INVALID_PARAM);
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded([&]() -> VEKErrorCode_ {
    // The unique_ptr owns the scorer until release, so a failed Init or an exception destroys it.
    std::unique_ptr<vek::VEKLsqa> lsqa(new vek::VEKLsqa);
    VEKErrorCode_ ret = lsqa->Init(ctx, mode, model_file, weight_file, frame_len, frame_count, extra_file);
    if (ret != VEK_OK) {
      WRAP_LOG("init failed, ret:%d", ret);
      return ret;
    }
    *out = lsqa.release();
    return VEK_OK;
  });
}

// The scores come back in an allocated array that the caller owns and hands to
// VEKLSQAFreeResultBuff. When no window was completed, *scores is left as it was and *score_count
// is 0, so the count tells whether there is anything to read.
VEKErrorCode_ VEKLSQADoProcess(VEKHANDLE h, float* samples, int n, bool* has_result, float** scores,
                               unsigned int* score_count) {
  // samples is left to DoProcess, which refuses a null pointer only when n is above 0.
  if (h == nullptr || has_result == nullptr || scores == nullptr || score_count == nullptr) {
    WRAP_LOG("do process failed, ret");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded([&]() -> VEKErrorCode_ {
    std::list<float> results;
    VEKErrorCode_ ret = static_cast<vek::VEKLsqa*>(h)->DoProcess(samples, n, has_result, results);
    if (ret != VEK_OK) {
      WRAP_LOG("do process failed, ret");
      return ret;
    }
    if (!results.empty()) {
      auto* array = static_cast<float*>(std::malloc(results.size() * sizeof(float)));
      if (array == nullptr) {
        WRAP_LOG("the result buffer of %zu scores could not be allocated", results.size());
        return VEK_ERR_NO_MEMORY;
      }
      size_t i = 0;
      for (float s : results) array[i++] = s;
      *scores = array;
    }
    *score_count = static_cast<unsigned int>(results.size());
    return VEK_OK;
  });
}

VEKErrorCode_ VEKLSQADestroy(VEKHANDLE h) {
  if (h == nullptr) return VEK_OK;
  auto* lsqa = static_cast<vek::VEKLsqa*>(h);
  // Called ahead of the destructor, which would drop the result. The delete follows whatever the
  // answer is, so the handle is gone even after an error.
  VEKErrorCode_ ret = lsqa->Uninit();
  if (ret != VEK_OK) WRAP_LOG("uninit failed, ret:%d", ret);
  delete lsqa;
  return ret;
}

VEKErrorCode_ VEKLSQAFreeResultBuff(float* p) {
  // Must match the std::malloc in VEKLSQADoProcess; a null pointer does nothing.
  std::free(p);
  return VEK_OK;
}
