// The remote entry of face beauty (business type 2): in the child process it runs an ordinary
// local face-beauty engine on the shared frame, for the client VEKFaceBeautyRemoteEngineImpl.
#pragma once

#include <string>

#include "vek/vekbiz_remotecalc_entry.h"

namespace vek {

class VEK_API VEKFaceBeautyRemoteCalcEntry : public VEKBizRemoteCalcEntry {
 public:
  VEKFaceBeautyRemoteCalcEntry() = default;
  ~VEKFaceBeautyRemoteCalcEntry() override = default;

  // The context from "init_param", then the engine from "fb_param".
  VEKErrorCode_ Init(const Json::Value& ctx) override;
  VEKErrorCode_ Uninit() override;
  // custom_param: the pixel format of the frame at in[0], processed in place.
  VEKErrorCode_ DoProcess(unsigned custom_param, void** in, void** out) override;
  // "whiten_level", "beauty_level", "width" and "height"; a new size re-creates the engine.
  VEKErrorCode_ UpdateRuntimeParam(const char* json) override;

  static VEKBizRemoteCalcEntry* Create() { return new VEKFaceBeautyRemoteCalcEntry(); }

 private:
  VEKHANDLE engine_ = nullptr;
  int width_ = 0, height_ = 0, beauty_level_ = 0, whiten_level_ = 0, running_mode_ = 0;
  bool is_async_ = false;
  std::string lut_file_;
};

}  // namespace vek
