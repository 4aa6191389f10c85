// What the low-light and video-denoise engines share around their picture work: the set of live
// engines (a stale or foreign handle is refused, not dereferenced), the refusal line, the context
// and running-mode checks, and the creation that keeps allocation failures inside.
#pragma once

#include <mutex>
#include <new>
#include <unordered_set>

#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"

namespace vek {
namespace core {

// Largest width or height either engine takes.
constexpr int kMaxEngineSide = 16384;

struct EngineLog {
  const char* tag;
  const char* source;

  VEKErrorCode_ Refuse(const char* call, VEKErrorCode_ code, const char* reason) const {
    VEKLOG(VEK_LOG_ERROR, tag, source, "%s: %s", call, reason);
    return code;
  }
  // The model engines' rule: a mode the core does not run answers 3.
  bool ModeRuns(const char* call, int mode) const {
    bool supported = false;
    VEKUnsupportedCode_ why = VEK_SUPPORTED;
    VEKIsSupportModelRunningModeDetails(mode, &supported, &why);
    if (!supported)
      VEKLOG(VEK_LOG_ERROR, tag, source, "%s: running mode %d does not run here (code %d)", call, mode, why);
    return supported;
  }
  bool IsContext(const char* call, VEKHANDLE ctx) const {
    VEKInitParam_ param;
    if (GetContextInitParam(ctx, &param) == VEK_OK) return true;
    Refuse(call, VEK_ERR_INVALID_PARAM, "not an inference context");
    return false;
  }
};

// The live engines of one kind. Made once and never destroyed: hosts may release engines from
// their own static destructors.
template <class Engine>
class LiveEngines {
 public:
  // Makes an engine and registers it; *out stays null when the memory cannot be had.
  template <class Make>
  VEKErrorCode_ Create(const EngineLog& log, const char* call, Make make, VEKHANDLE* out) {
    try {
      Engine* made = make();
      std::lock_guard<std::mutex> guard(lock_);
      engines_.insert(made);
      *out = made;
      return VEK_OK;
    } catch (const std::bad_alloc&) {
      return log.Refuse(call, VEK_ERR_NO_MEMORY, "out of memory");
    }
  }
  // The engine behind a handle, or null for one that is not alive.
  Engine* Find(VEKHANDLE handle) {
    auto* e = static_cast<Engine*>(handle);
    std::lock_guard<std::mutex> guard(lock_);
    return e != nullptr && engines_.count(e) != 0 ? e : nullptr;
  }
  // Unregisters and deletes; 2 for a handle that is not alive.
  VEKErrorCode_ Destroy(const EngineLog& log, const char* call, VEKHANDLE handle) {
    auto* e = static_cast<Engine*>(handle);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (e == nullptr || engines_.erase(e) == 0) return log.Refuse(call, VEK_ERR_INVALID_PARAM, "not a live engine");
    }
    delete e;
    return VEK_OK;
  }

  static LiveEngines& Instance() {
    static auto* live = new LiveEngines;
    return *live;
  }

 private:
  std::mutex lock_;
  std::unordered_set<Engine*> engines_;
};

}  // namespace core
}  // namespace vek
