// The flat API of face beauty: local engines and remote clients behind one handle.
#include <exception>
#include <new>
#include <string>

#include "vek/vekbizcfg.h"
#include "vek/vekfacebeauty.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.VEKFaceBeautyWrapper";
constexpr char kSource[] = "vekfacebeauty_wrapper";

#define WRAPPER_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

using vek::VEKFaceBeautyEngineInterface;

// Nothing thrown below (allocation) crosses the flat API.
template <class Fn>
VEKErrorCode_ Guarded(Fn fn) {
  // bad_alloc derives from std::exception, so its handler has to stand first or the out-of-memory
  // code would be lost.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    WRAPPER_LOG(VEK_LOG_ERROR, "out of memory");
    return VEK_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    WRAPPER_LOG(VEK_LOG_ERROR, "failed: %s", e.what());
    return VEK_ERR_WRONG_STATE;
  }
}

// Logs a null handle but still returns it; the callers test the result and answer
// VEK_ERR_NOT_INIT.
VEKFaceBeautyEngineInterface* Engine(VEKHANDLE h) {
  if (h == nullptr) WRAPPER_LOG(VEK_LOG_ERROR, "the engine is nil");
  return static_cast<VEKFaceBeautyEngineInterface*>(h);
}

// Runs init on a new engine; *out gets it only on success.
template <class Impl, class InitFn>
VEKErrorCode_ Create(VEKHANDLE* out, InitFn init) {
  if (out == nullptr) {
    WRAPPER_LOG(VEK_LOG_ERROR, "the out handle is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // The nothrow form reports a failed allocation as null, which becomes an error code.
  Impl* engine = new (std::nothrow) Impl();
  if (engine == nullptr) return VEK_ERR_NO_MEMORY;
  VEKErrorCode_ ret = Guarded([&] { return init(engine); });
  if (ret != VEK_OK) {
    WRAPPER_LOG(VEK_LOG_ERROR, "VEKModelEngineCreate:%d", ret);
    // Uninit runs even after a failed init. Its result is dropped so that the caller sees the code
    // of init, the first failure.
    engine->Uninit();
    delete engine;
    return ret;
  }
  *out = engine;
  return VEK_OK;
}

bool RemoteByConfig() {
  std::string value;
  // The result of the lookup is ignored and the text alone decides: "true" or "01" means local
  // just as "0" does.
  VEKBizConfig::GetInstance()->GetBizKVConfig("enable_fb_d3d_remote_calc", value);
  if (value != "1") return false;
  WRAPPER_LOG(VEK_LOG_INFO, "use remote calc");
  return true;
}

}  // namespace

// Takes the lookup table from memory and builds a local engine whatever the mode. The lambda may
// capture the arguments by reference because Create runs it before returning.
VEKErrorCode_ VEKFaceBeautyCreate(void* ctx, int width, int height, int beauty_level, int whiten_level, int lut_len,
                                 const void* lut, VEKRunningMode_ mode, VEKHANDLE* out, bool async) {
  return Create<vek::VEKFaceBeautyEngineImp>(out, [&](VEKFaceBeautyEngineInterface* e) {
    return e->Init(ctx, width, height, beauty_level, whiten_level, lut_len, lut, mode, async);
  });
}

// Goes to the remote client directly, without looking at the mode or the configuration.
VEKErrorCode_ VEKFaceBeautyRemoteCreateWithLutFile(void* ctx, int width, int height, int beauty_level,
                                                  int whiten_level, const char* lut_path, VEKRunningMode_ mode,
                                                  VEKHANDLE* out, bool async) {
  return Create<vek::VEKFaceBeautyRemoteEngineImpl>(out, [&](VEKFaceBeautyEngineInterface* e) {
    return e->InitWithLutFile(ctx, width, height, beauty_level, whiten_level, lut_path, mode, async);
  });
}

VEKErrorCode_ VEKFaceBeautyCreateWithLutFile(void* ctx, int width, int height, int beauty_level, int whiten_level,
                                            const char* lut_path, VEKRunningMode_ mode, VEKHANDLE* out, bool async,
                                            int remote_ctrl) {
  bool remote = false;
  // In other modes remote_ctrl is not read at all: mode 5 with remote_ctrl 1 still gives a local
  // engine.
  if (mode == 12 || mode == 13) {
    switch (remote_ctrl) {
      case 0:
        WRAPPER_LOG(VEK_LOG_INFO, "disable facebeauty remote calc by function parameter");
        break;
      case 1:
        WRAPPER_LOG(VEK_LOG_INFO, "enable facebeauty remote calc by function parameter");
        remote = true;
        break;
      case 2:
        WRAPPER_LOG(VEK_LOG_INFO, "by config");
        remote = RemoteByConfig();
        break;
      default:
        // An unknown value is logged but is no failure; remote stays false and a local engine is
        // created.
        WRAPPER_LOG(VEK_LOG_ERROR, "unknown remote_ctrl:%d", remote_ctrl);
        break;
    }
  }
  if (remote) {
    return VEKFaceBeautyRemoteCreateWithLutFile(ctx, width, height, beauty_level, whiten_level, lut_path, mode, out,
                                                async);
  }
  return Create<vek::VEKFaceBeautyEngineImp>(out, [&](VEKFaceBeautyEngineInterface* e) {
    return e->InitWithLutFile(ctx, width, height, beauty_level, whiten_level, lut_path, mode, async);
  });
}

// The handle is tested before the frame, so a call with both null answers VEK_ERR_NOT_INIT. No
// size is passed with the frame; the engine has to know it from creation or from
// VEKFaceBeautyUpdateImgSize.
VEKErrorCode_ VEKFaceBeautyProcess(VEKHANDLE h, unsigned char* frame, _VEKImgFmt fmt) {
  VEKFaceBeautyEngineInterface* engine = Engine(h);
  if (engine == nullptr) return VEK_ERR_NOT_INIT;
  if (frame == nullptr) {
    WRAPPER_LOG(VEK_LOG_ERROR, "the frame is null");
    return VEK_ERR_INVALID_PARAM;
  }
  return Guarded([&] { return engine->Process(frame, fmt); });
}

// The conditional runs the lambda just for a non-null engine. The level goes on as given, without
// a range check at this layer.
VEKErrorCode_ VEKFaceBeautySetBeautyLevel(VEKHANDLE h, int level) {
  VEKFaceBeautyEngineInterface* engine = Engine(h);
  return engine == nullptr ? VEK_ERR_NOT_INIT : Guarded([&] { return engine->SetBeautyLevel(level); });
}

VEKErrorCode_ VEKFaceBeautySetWhiteningLevel(VEKHANDLE h, int level) {
  VEKFaceBeautyEngineInterface* engine = Engine(h);
  return engine == nullptr ? VEK_ERR_NOT_INIT : Guarded([&] { return engine->SetWhiteningLevel(level); });
}

// Changes the size on the living engine, so the handle stays the same, unlike the destroy and
// create in the remote calc entry.
VEKErrorCode_ VEKFaceBeautyUpdateImgSize(VEKHANDLE h, int width, int height) {
  VEKFaceBeautyEngineInterface* engine = Engine(h);
  return engine == nullptr ? VEK_ERR_NOT_INIT : Guarded([&] { return engine->UpdateImgSize(width, height); });
}

// The text goes to the engine unchanged, and the engine's own code comes back.
VEKErrorCode_ VEKFaceWhiteningSetLut(VEKHANDLE h, const char* lut) {
  VEKFaceBeautyEngineInterface* engine = Engine(h);
  return engine == nullptr ? VEK_ERR_NOT_INIT : Guarded([&] { return engine->SetLut(lut); });
}

VEKErrorCode_ VEKFaceBeautyDestroy(VEKHANDLE h) {
  VEKFaceBeautyEngineInterface* engine = Engine(h);
  if (engine == nullptr) return VEK_ERR_NOT_INIT;
  // The result is kept in a variable because the engine is deleted before the return. Deletion
  // does not depend on it: even when an error comes back the handle is gone and must not be used
  // or destroyed again.
  VEKErrorCode_ ret = Guarded([&] { return engine->Uninit(); });
  delete engine;
  return ret;
}
