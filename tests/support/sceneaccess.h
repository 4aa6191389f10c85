// The private state of scene classification and saliency maps, for tests and benchmarks.
#pragma once

#include "vek/veksaliencydetection.h"
#include "vek/veksceneclassify.h"
#include "vekcore/vekcore_engine.h"

namespace vek {

struct SceneTestAccess {
  static int Interval(const VEKSceneClassify& s) { return s.interval_; }
  static VEKRunningMode_ RecurrentMode(const VEKSceneClassify& s) { return s.lstm_mode_; }
  // One run of each network on the buffers of cache slot 0, as Process runs them.
  static VEKErrorCode_ RunEngines(VEKSceneClassify& s) {
    VEKErrorCode_ code = VEKModelEngineDoProcess(s.engine_, &s.inputs_[0], &s.base_outputs_[0]);
    if (code == VEK_OK && s.lstm_engine_ != nullptr) {
      code = VEKModelEngineDoProcess(s.lstm_engine_, &s.base_outputs_[0], &s.lstm_output_);
    }
    return code;
  }
};

struct SaliencyTestAccess {
  static void* Engine(VEKSaliencyDetection& s) { return s.engine_; }
  static VEKErrorCode_ ParseOutput(VEKSaliencyDetection& s, float* src, float* out, int upright_w, int upright_h,
                                   int rotation) {
    return s.ParseOutput(src, out, upright_w, upright_h, rotation);
  }
};

}  // namespace vek
