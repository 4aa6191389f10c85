// The remote side of super resolution (business type 8): in the child process it builds a local
// super-resolution object and runs each frame the client placed in shared memory.
#pragma once

#include "vek/vekbiz_remotecalc_entry.h"

namespace vek {

class VEKSuperResolutionRemoteCalcEntry : public VEKBizRemoteCalcEntry {
 public:
  // The factory the remote initialisation entry point uses.
  static VEKBizRemoteCalcEntry* Create();

  // Reads "input_width", "input_height", "running_mode" and "model_dir" of the start-up object.
  VEKErrorCode_ Init(const Json::Value& ctx) override;
  VEKErrorCode_ Uninit() override;
  // custom_param is the pixel format; in[0] holds the frame, out[0] receives the enlarged one.
  VEKErrorCode_ DoProcess(unsigned custom_param, void** in, void** out) override;
  // No runtime parameters: 0.
  VEKErrorCode_ UpdateRuntimeParam(const char* json) override;

 private:
  VEKHANDLE sr_ = nullptr;
};

}  // namespace vek
