// The super-resolution flat API.
#include <memory>
#include <string>

#include "framework/vekfeature_common.h"
#include "vek/vekbizcfg.h"
#include "vek/veksuperresolution.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "veksuperresolution_wrapper";
constexpr char kSource[] = "veksuperresolution_wrapper";

#define WRAP_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

// CreateForm picks both the class and the initialiser from this: the two remote forms share one
// class and differ in calling Init or InitAsync.
enum class Form { kLocal, kRemote, kRemoteAsync };

// Nothing thrown inside crosses the flat API.
template <typename Call>
VEKErrorCode_ Guarded(Call call) {
  return vek::GuardedFlatCall(kTag, kSource, call);
}

// Common path of the three explicit creators. The handle is cleared before the other arguments are
// looked at and set again only once initialisation has succeeded, so after a failure with a valid
// out the caller holds null and has nothing to destroy.
VEKErrorCode_ CreateForm(Form form, void* ctx, const char* model_dir, VEKRunningMode_ mode, int width, int height,
                         int* out_width, int* out_height, const char* running_dir, VEKHANDLE* out) {
  if (out == nullptr) {
    WRAP_LOG(VEK_LOG_ERROR, "no place for the handle");
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  // The local creator passes an empty text as running_dir, so for that form only a null model_dir
  // can fail here.
  if (model_dir == nullptr || running_dir == nullptr) {
    WRAP_LOG(VEK_LOG_ERROR, "model_dir and running_dir must be texts");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded([&]() -> VEKErrorCode_ {
    // The unique_ptr owns the object until release, so an error return or an exception from
    // initialisation deletes it. It holds the interface type, and that is the pointer stored in
    // the void handle: DoProcess and Destroy cast back to exactly this type, so a derived pointer
    // must not be stored instead.
    std::unique_ptr<vek::VEKSupserResolutionInterface> sr;
    if (form == Form::kLocal) {
      sr.reset(new vek::VEKSuperResolution);
    } else {
      sr.reset(new vek::VEKSuperResolutionRemote);
    }
    VEKErrorCode_ ret = form == Form::kRemoteAsync
                            ? sr->InitAsync(ctx, model_dir, mode, width, height, running_dir, out_width, out_height)
                            : sr->Init(ctx, model_dir, mode, width, height, running_dir, out_width, out_height);
    if (ret != VEK_OK) {
      WRAP_LOG(VEK_LOG_ERROR, "init failed, ret:%d", ret);
      return ret;
    }
    *out = sr.release();
    return VEK_OK;
  });
}

}  // namespace

// Chooses the form at run time from enable_sr_remote_calc: "1" gives the remote form, "2" the
// asynchronous remote one, and any other text, the empty one included, the local one.
VEKErrorCode_ VEKSuperResolutionCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, int width, int height,
                                       int* out_width, int* out_height, const char* running_dir, VEKHANDLE* out) {
  // Cleared here as well as in CreateForm, because the running_dir check below and an exception
  // while reading the configuration both leave before CreateForm is reached. A null out is let
  // through and reported there.
  if (out != nullptr) *out = nullptr;
  // Required even when the local form ends up being used, and it has to come before dir is built,
  // since constructing a std::string from a null pointer is undefined.
  if (running_dir == nullptr) {
    WRAP_LOG(VEK_LOG_ERROR, "model_dir and running_dir must be texts");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded([&]() -> VEKErrorCode_ {
    VEKBizConfig* cfg = VEKBizConfig::GetInstance();
    std::string remote;
    cfg->GetBizKVConfig("enable_sr_remote_calc", remote);
    if (remote != "1" && remote != "2") {
      WRAP_LOG(VEK_LOG_INFO, "use local calc");
      return VEKSuperResolutionCreateLocal(ctx, model_dir, mode, width, height, out_width, out_height, out);
    }
    if (remote == "1") {
      WRAP_LOG(VEK_LOG_INFO, "use remote calc");
    } else {
      WRAP_LOG(VEK_LOG_INFO, "use remote calc async");
    }
    std::string dir = running_dir;
    std::string configured;
    cfg->GetBizKVConfig("sr_remote_running_dir", configured);
    // A non-empty configured directory replaces the caller's: argument "a" with setting "b" runs
    // in "b", while an empty setting leaves "a".
    if (!configured.empty()) {
      WRAP_LOG(VEK_LOG_INFO, "use running_dir in cfg file");
      dir = configured;
    }
    WRAP_LOG(VEK_LOG_INFO, "the remote running_dir is %s", dir.c_str());
    return remote == "1"
               ? VEKSuperResolutionCreateRemote(ctx, model_dir, mode, width, height, out_width, out_height, dir.c_str(), out)
               : VEKSuperResolutionCreateRemoteAsync(ctx, model_dir, mode, width, height, out_width, out_height,
                                                     dir.c_str(), out);
  });
}

VEKErrorCode_ VEKSuperResolutionCreateLocal(void* ctx, const char* model_dir, VEKRunningMode_ mode, int width,
                                            int height, int* out_width, int* out_height, VEKHANDLE* out) {
  return CreateForm(Form::kLocal, ctx, model_dir, mode, width, height, out_width, out_height, "", out);
}

VEKErrorCode_ VEKSuperResolutionCreateRemote(void* ctx, const char* model_dir, VEKRunningMode_ mode, int width,
                                             int height, int* out_width, int* out_height, const char* running_dir,
                                             VEKHANDLE* out) {
  return CreateForm(Form::kRemote, ctx, model_dir, mode, width, height, out_width, out_height, running_dir, out);
}

VEKErrorCode_ VEKSuperResolutionCreateRemoteAsync(void* ctx, const char* model_dir, VEKRunningMode_ mode, int width,
                                                  int height, int* out_width, int* out_height,
                                                  const char* running_dir, VEKHANDLE* out) {
  return CreateForm(Form::kRemoteAsync, ctx, model_dir, mode, width, height, out_width, out_height, running_dir, out);
}

VEKErrorCode_ VEKSuperResolutionDoProcess(VEKHANDLE h, const unsigned char* in, _VEKImgFmt fmt, unsigned char* out) {
  if (h == nullptr) {
    WRAP_LOG(VEK_LOG_ERROR, "null handle");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded([&]() -> VEKErrorCode_ {
    VEKErrorCode_ ret = static_cast<vek::VEKSupserResolutionInterface*>(h)->DoProcess(in, fmt, out);
    if (ret != VEK_OK) WRAP_LOG(VEK_LOG_ERROR, "do process failed, ret:%d", ret);
    return ret;
  });
}

VEKErrorCode_ VEKSuperResolutionDestroy(VEKHANDLE h) {
  if (h == nullptr) {
    WRAP_LOG(VEK_LOG_ERROR, "null handle");
    return VEK_ERR_INVALID_PARAM;
  }
  auto* sr = static_cast<vek::VEKSupserResolutionInterface*>(h);
  // Uninit runs under the guard so that the delete still follows when it throws. The object is
  // gone whatever code is returned, so the handle must not be used or destroyed again after an
  // error.
  VEKErrorCode_ ret = Guarded([&]() -> VEKErrorCode_ { return sr->Uninit(); });
  if (ret != VEK_OK) WRAP_LOG(VEK_LOG_ERROR, "uninit failed, ret:%d", ret);
  delete sr;
  return ret;
}
