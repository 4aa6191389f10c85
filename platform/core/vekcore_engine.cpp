// The engine front door: checks the record, keeps the live engines so that a stale or foreign handle
// is refused rather than dereferenced, lets a test hook answer for the network, and keeps every
// exception inside.
#include "vekcore/vekcore_engine.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore_engine_internal.h"
#include "vekcore_engine_quant.h"
#include "vekcore_engine_remote.h"
#include "vekcore_testhooks.h"

using vek::core::kEngineSource;
using vek::core::kEngineTag;

namespace {

// The limit applies to the input list and the output list separately, so a record may name 64 of
// each.
constexpr int kMaxBlobs = 64;
constexpr size_t kMaxNameLength = 255;

// Never destroyed: hosts may release engines from their own static destructors.
std::mutex g_engines_lock;
// The set is built on first use, and a pointer's presence in it is the sole test of whether a
// handle is live. Hold g_engines_lock for as long as the returned reference is in use.
std::unordered_set<vek::VEKEngine*>& Engines() {
  static auto* engines = new std::unordered_set<vek::VEKEngine*>;
  return *engines;
}

std::mutex g_interceptor_lock;
// Starts as an empty function, which Create reads as "no hook set". Guarded by g_interceptor_lock.
vek::ModelEngineInterceptor& Interceptor() {
  static auto* interceptor = new vek::ModelEngineInterceptor;
  return *interceptor;
}

// Hands the code straight back, so a caller can log and leave in one return statement.
VEKErrorCode_ Refuse(const char* call, VEKErrorCode_ code, const std::string& reason) {
  VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "%s: %s", call, reason.c_str());
  return code;
}

// Appends copies of the names to out, so the request does not depend on the caller's arrays
// afterwards. When a later name is refused, the earlier ones stay in out; the caller must then
// drop the whole request.
bool ReadNames(const char** names, int count, const char* what, std::vector<std::string>& out, std::string* error) {
  if (count < 1 || count > kMaxBlobs) {
    *error = std::string("the record's ") + what + " count " + std::to_string(count) + " is outside 1 to " +
             std::to_string(kMaxBlobs);
    return false;
  }
  if (names == nullptr) {
    *error = std::string("the record has no ") + what + " names";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr || names[i][0] == '\0') {
      *error = std::string("the record's ") + what + " name " + std::to_string(i) + " is empty";
      return false;
    }
    std::string name(names[i]);
    if (name.size() > kMaxNameLength) {
      *error = std::string("the record's ") + what + " name " + std::to_string(i) + " is too long";
      return false;
    }
    out.push_back(name);
  }
  return true;
}

// Writes *ret and *error only on refusal, so the caller's VEK_OK survives an accepted code.
bool DataCode(int code, const char* what, VEKErrorCode_* ret, std::string* error) {
  switch (code) {
    case VEK_DATA_FLOAT_NCHW:
    case VEK_DATA_U8_RGB:
      return true;
    case VEK_DATA_FB_TABLE:     // frames through the face-beauty table layers
    case VEK_DATA_FB_TABLE_U8:
      return true;
    // Both comparisons must agree. The IN code on "input" gives true == true and the OUT code on
    // "output" gives false == false; either code on the wrong side gives unequal values and falls
    // through to the refusal.
    case VEK_DATA_SR_U8_IN:
    case VEK_DATA_SR_U8_OUT:
      // 34 converts what goes in, 35 what comes out.
      if ((code == VEK_DATA_SR_U8_IN) == (std::strcmp(what, "input") == 0)) return true;
      *ret = VEK_ERR_INVALID_PARAM;
      *error = std::string(what) + " data code " + std::to_string(code) + " belongs to the other side";
      return false;
    default:
      *ret = VEK_ERR_INVALID_PARAM;
      *error = std::string("unknown ") + what + " data code " + std::to_string(code);
      return false;
  }
}

// Checks the record and copies what it points to.
VEKErrorCode_ ReadRecord(VEKHANDLE ctx, const VEKModelEngineParam_* param, vek::ModelEngineRequest& req,
                         std::string* error) {
  VEKInitParam_ context;
  if (vek::GetContextInitParam(ctx, &context) != VEK_OK) {
    *error = "not an inference context";
    return VEK_ERR_INVALID_PARAM;
  }
  // A thread count of zero or less in the context means one thread per physical core.
  req.threads = context.threads > 0 ? context.threads : vek::VEKDevInfo::GetPhysicalCpuCount();
  if (param == nullptr) {
    *error = "no engine record";
    return VEK_ERR_INVALID_PARAM;
  }
  // Checked before the other fields, because a wrong value here suggests that the rest of the
  // record was never initialised either.
  if (param->fixed_word != 1) {
    *error = "the record's fixed word is " + std::to_string(param->fixed_word) + ", not 1 (record not zero-filled?)";
    return VEK_ERR_INVALID_PARAM;
  }
  if (!ReadNames(param->input_names, param->input_count, "input", req.input_names, error) ||
      !ReadNames(param->output_names, param->output_count, "output", req.output_names, error)) {
    return VEK_ERR_INVALID_PARAM;
  }
  // The dimensions lie in one flat array, four to an input, so those of input 1 start at index 4.
  // A null pointer is allowed and leaves req.input_dims empty.
  if (param->input_dims != nullptr) {
    for (int i = 0; i < param->input_count; ++i) {
      std::array<int, 4> dims;
      int64_t count = 1;
      for (int k = 0; k < 4; ++k) {
        dims[k] = param->input_dims[i * 4 + k];
        if (dims[k] <= 0) {
          *error = "input " + req.input_names[i] + " has the dimension " + std::to_string(dims[k]) + " in the record";
          return VEK_ERR_INVALID_PARAM;
        }
        // The product is tested after each factor, not just at the end. For 1x3x224x224 it goes 1,
        // 3, 672, 150528, and the last value stands for 602112 bytes of floats.
        count *= dims[k];  // four factors below 2^31: no overflow before the check
        if (!vek::CheckedSize({static_cast<uint64_t>(count), sizeof(float)}, vek::GetMaxBlobBytes(), nullptr)) {
          *error = "input " + req.input_names[i] + " is too large: past the blob cap of " +
                   std::to_string(vek::GetMaxBlobBytes()) + " bytes";
          return VEK_ERR_INVALID_PARAM;
        }
      }
      req.input_dims.push_back(dims);
    }
  }
  bool supported = false;
  VEKUnsupportedCode_ why = 0;
  VEKIsSupportModelRunningModeDetails(param->running_mode, &supported, &why);
  if (!supported) {
    *error = "running mode " + std::to_string(param->running_mode) + " does not run here (code " + std::to_string(why) + ")";
    return VEK_ERR_NOT_SUPPORTED;
  }
  req.running_mode = param->running_mode;
  VEKErrorCode_ ret = VEK_OK;
  if (!DataCode(param->input_data_code, "input", &ret, error) || !DataCode(param->output_data_code, "output", &ret, error)) {
    return ret;
  }
  req.input_data_code = param->input_data_code;
  req.output_data_code = param->output_data_code;
  // The flag and the path are separate fields. A flag without a path is refused here, while a path
  // without the flag is copied below but leaves has_extra_file false.
  if (param->has_extra_file && param->extra_file == nullptr) {
    *error = "the record flags an extra file but names none";
    return VEK_ERR_INVALID_PARAM;
  }
  req.has_extra_file = param->has_extra_file != 0;
  if (param->extra_file) req.extra_file = param->extra_file;
  // Needs both the flag and a non-empty path, so an empty string that passed the null check above
  // is still refused for quantised codes.
  if (vek::core::UsesQuantCodes(req) && (!req.has_extra_file || req.extra_file.empty())) {
    *error = "8-bit quantised data codes need the quantisation table as the record's extra file";
    return VEK_ERR_INVALID_PARAM;
  }
  if (param->model_desc != nullptr) {
    req.from_description = true;
    // Copies the graph but leaves the description registered; Create takes ownership later through
    // release. A stale handle therefore fails here, before an engine is built.
    if (!vek::core::PeekModelDesc(param->model_desc, &req.description)) {
      *error = "the record's model description is not a live description";
      return VEK_ERR_INVALID_PARAM;
    }
  } else if (param->model_file == nullptr || param->model_file[0] == '\0') {
    *error = "the record names no model file and no model description";
    return VEK_ERR_INVALID_PARAM;
  }
  // A record may carry a model file beside a description. The file name is still copied and Label
  // then reports it, but from_description stays set.
  if (param->model_file) req.model_file = param->model_file;
  if (param->weight_file) req.weight_file = param->weight_file;
  if (param->model_name) req.model_name = param->model_name;
  req.remote = param->remote != 0;
  req.remote_timeout_ms = param->remote_timeout_ms;
  if (param->container_key) req.container_key = param->container_key;
  return VEK_OK;
}

VEKErrorCode_ Create(const char* call, VEKHANDLE ctx, const VEKModelEngineParam_* param,
                     const VEKModelEngineParam_* second, vek::VEKEngine** engine) {
  // This return comes before the description is claimed, so a call without a place for the handle
  // leaves the description with the caller.
  if (engine == nullptr) return Refuse(call, VEK_ERR_INVALID_PARAM, "no place for the engine handle");
  *engine = nullptr;
  // The description is the call's from here on, whatever the outcome.
  std::unique_ptr<vek::core::ModelDesc> desc;
  // Claims the first record's description into desc, and takes and frees the second's at once
  // unless both records share one handle. The !desc test matters when a catch block runs this
  // again: without it, the description already held would be replaced.
  auto release = [&] {
    if (param != nullptr && param->model_desc != nullptr && !desc) desc = vek::core::TakeModelDesc(param->model_desc);
    if (second != nullptr && second->model_desc != nullptr && (param == nullptr || second->model_desc != param->model_desc)) {
      vek::core::TakeModelDesc(second->model_desc);
    }
  };
  try {
    vek::ModelEngineRequest req;
    std::string error;
    VEKErrorCode_ ret = ReadRecord(ctx, param, req, &error);
    // The second record is checked in full, but only its running mode is kept. A bad second record
    // costs a warning and does not fail the call.
    if (ret == VEK_OK && second != nullptr) {
      vek::ModelEngineRequest second_req;
      std::string second_error;
      if (ReadRecord(ctx, second, second_req, &second_error) == VEK_OK) {
        req.second_running_mode = second_req.running_mode;
        VEKLOG(VEK_LOG_INFO, kEngineTag, kEngineSource,
               "model %s: the second running mode %d runs as the first (%d) in this core", req.Label().c_str(),
               second_req.running_mode, req.running_mode);
      } else {
        VEKLOG(VEK_LOG_WARN, kEngineTag, kEngineSource, "model %s: second record ignored: %s", req.Label().c_str(),
               second_error.c_str());
      }
    }
    // Must follow ReadRecord, which looks the description up by its handle, and must precede the
    // returns below, so that a refused call consumes the description too.
    release();
    if (ret != VEK_OK) return Refuse(call, ret, error);
    if (req.remote && req.from_description) {
      return Refuse(call, VEK_ERR_NOT_SUPPORTED, "an in-memory model description cannot run in a remote process");
    }

    vek::VEKEngine* made = nullptr;
    bool intercepted = false;
    vek::ModelEngineInterceptor interceptor;
    {
      // The hook is copied under the lock and called after it is released. It can then call
      // SetModelEngineInterceptor without deadlock, and replacing it during a call does not
      // destroy the copy that is running.
      std::lock_guard<std::mutex> guard(g_interceptor_lock);
      interceptor = Interceptor();
    }
    // A hook that returns false declines, and creation goes on as usual. One that returns true
    // decides the outcome through ret and made.
    if (interceptor) intercepted = interceptor(req, &ret, &made);
    if (intercepted) {
      if (ret != VEK_OK) {
        // Ownership of made passes here even when the hook reports failure, so a half-made engine
        // is freed.
        delete made;
        return ret;
      }
      if (made == nullptr) return Refuse(call, VEK_ERR_NO_MEMORY, "the substitute engine made nothing");
    } else if (req.remote) {
      ret = vek::core::CreateRemoteEngine(req, &made);
      if (ret != VEK_OK) return ret;
    } else {
      // desc is null when the model comes from files. On the other paths it is not handed on and
      // is freed when this function returns.
      ret = vek::core::CreateNetworkEngine(req, std::move(desc), &made);
      if (ret != VEK_OK) return ret;
    }
    // The request is stored before the engine enters the set, so an engine that can be found by
    // handle already has its request.
    made->SetRequest(req);
    {
      std::lock_guard<std::mutex> guard(g_engines_lock);
      Engines().insert(made);
    }
    *engine = made;
    return VEK_OK;
  } catch (const std::bad_alloc&) {
    // Covers a throw from ReadRecord or the second-record step, which happen before the normal
    // release call.
    release();
    return Refuse(call, VEK_ERR_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    release();
    return Refuse(call, VEK_CORE_BAD_MODEL, e.what());
  } catch (...) {
    release();
    return Refuse(call, VEK_CORE_BAD_MODEL, "an exception of unknown type");
  }
}

// Runs fn on the live engine behind handle; refuses other handles and keeps exceptions inside.
template <class Fn>
VEKErrorCode_ OnEngine(const char* call, VEKHANDLE handle, Fn fn) {
  // The registry lock is held for the lookup only, so a long run in fn does not block calls that
  // create, find or destroy other engines.
  vek::VEKEngine* engine = vek::FindModelEngine(handle);
  if (engine == nullptr) return Refuse(call, VEK_ERR_INVALID_PARAM, "not a live engine");
  try {
    return fn(engine);
  } catch (const std::bad_alloc&) {
    return Refuse(call, VEK_ERR_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Refuse(call, VEK_CORE_RUN_FAILED, e.what());
  } catch (...) {
    return Refuse(call, VEK_CORE_RUN_FAILED, "an exception of unknown type");
  }
}

}  // namespace

namespace vek {

// Gives the model file if there is one, otherwise "in-memory " plus the model name, or "in-memory
// model" when that is empty too.
std::string ModelEngineRequest::Label() const {
  if (!model_file.empty()) return model_file;
  return "in-memory " + (model_name.empty() ? std::string("model") : model_name);
}

VEKEngine::~VEKEngine() = default;

VEKErrorCode_ CreateVEKModelEngine(VEKHANDLE ctx, const VEKModelEngineParam_* param, VEKEngine** engine) {
  return Create("CreateVEKModelEngine", ctx, param, nullptr, engine);
}

VEKErrorCode_ DestroyVEKEngine(VEKEngine* engine) { return VEKModelEngineDestroy(engine); }

// The cast reads nothing through the pointer; the handle is only compared with the addresses in
// the set. Unknown handles give null.
VEKEngine* FindModelEngine(VEKHANDLE handle) {
  auto* engine = static_cast<VEKEngine*>(handle);
  std::lock_guard<std::mutex> guard(g_engines_lock);
  return Engines().count(engine) ? engine : nullptr;
}

// An empty function removes the hook. Engines that already exist are not affected.
void SetModelEngineInterceptor(ModelEngineInterceptor interceptor) {
  std::lock_guard<std::mutex> guard(g_interceptor_lock);
  Interceptor() = std::move(interceptor);
}

}  // namespace vek

VEKErrorCode_ VEKModelEngineCreate(VEKHANDLE ctx, const VEKModelEngineParam_* param, VEKHANDLE* engine) {
  vek::VEKEngine* made = nullptr;
  // The null is passed on so that Create logs the refusal under this call's name. Otherwise made
  // stays null on failure, and the caller's handle is set to null with it.
  if (engine == nullptr) return Create("VEKModelEngineCreate", ctx, param, nullptr, nullptr);
  VEKErrorCode_ ret = Create("VEKModelEngineCreate", ctx, param, nullptr, &made);
  *engine = made;
  return ret;
}

VEKErrorCode_ VEKModelEngineComplexCreate(VEKHANDLE ctx, const VEKModelEngineParam_* param,
                                         const VEKModelEngineParam_* second, int flags, VEKHANDLE* engine) {
  vek::VEKEngine* made = nullptr;
  if (engine == nullptr) return Create("VEKModelEngineComplexCreate", ctx, param, second, nullptr);
  VEKErrorCode_ ret = Create("VEKModelEngineComplexCreate", ctx, param, second, &made);
  *engine = made;
  return ret;
}

// The buffer arrays go to the engine unchanged; nothing is checked at this level except the
// handle.
VEKErrorCode_ VEKModelEngineDoProcess(VEKHANDLE engine, float** inputs, float** outputs) {
  return OnEngine("VEKModelEngineDoProcess", engine, [&](vek::VEKEngine* e) { return e->DoProcess(inputs, outputs); });
}

VEKErrorCode_ VEKModelEngineGetBlobDimension(VEKHANDLE engine, const char* name, int dims[4]) {
  return OnEngine("VEKModelEngineGetBlobDimension", engine,
                  [&](vek::VEKEngine* e) { return e->GetBlobDimension(name, dims); });
}

VEKErrorCode_ VEKModelEngineConfig(VEKHANDLE engine, const char* layer, const char* json) {
  return OnEngine("VEKModelEngineConfig", engine, [&](vek::VEKEngine* e) { return e->Config(layer, json); });
}

VEKErrorCode_ VEKModelEngineClearCalcCache(VEKHANDLE engine) {
  return OnEngine("VEKModelEngineClearCalcCache", engine, [&](vek::VEKEngine* e) { return e->ClearCalcCache(); });
}

VEKErrorCode_ VEKModelEngineDestroy(VEKHANDLE engine) {
  auto* e = static_cast<vek::VEKEngine*>(engine);
  {
    std::lock_guard<std::mutex> guard(g_engines_lock);
    // The erase is both the check and the claim. If two threads destroy the same handle, one erase
    // returns 1 and goes on to delete, and the other returns 0 and is refused.
    if (e == nullptr || Engines().erase(e) == 0) {
      return Refuse("VEKModelEngineDestroy", VEK_ERR_INVALID_PARAM, "not a live engine");
    }
  }
  // Done after the lock is released, so a slow engine destructor does not hold up other calls.
  delete e;
  return VEK_OK;
}
