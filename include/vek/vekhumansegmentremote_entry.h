// The remote entries of person segmentation (business type 3) and of the background blender
// (business type 11): in the child process each runs one local object on the frames its client
// (vek/vekhumansegmentremote.h) places in the shared memory. Every header value is checked against
// the mapped size (in[1]) before it is used: a value that does not fit answers 2 and nothing
// outside the mapping is read or written.
#pragma once

#include "vek/vekbiz_remotecalc_entry.h"
#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_blender.h"

namespace vek {

class VEK_API VEKHumansegRemoteCalcEntry : public VEKBizRemoteCalcEntry {
 public:
  VEKHumansegRemoteCalcEntry() = default;
  // Frees only the entry: the segmenter goes with Uninit.
  ~VEKHumansegRemoteCalcEntry() override = default;

  static VEKBizRemoteCalcEntry* Create() { return new VEKHumansegRemoteCalcEntry(); }

  // The context from "init_param", then the segmenter from "hum_seg_param" ("model_path",
  // "running_mode", "is_mobile_net"); "vek_core_plugin_dir" sets the core's plug-in directory.
  VEKErrorCode_ Init(const Json::Value& ctx) override;
  VEKErrorCode_ Uninit() override;
  // Commands 1 (Process), 2 (BlurByLastFrame), 3 and 4 (the current background), 5 (clear the
  // history frames) on the shared memory at in[0], whose size is behind in[1].
  VEKErrorCode_ DoProcess(unsigned custom_param, void** in, void** out) override;
  // Runtime types 1 (background file), 2 (frame rate), 3 (default background), 4 (light fusion).
  VEKErrorCode_ UpdateRuntimeParam(const char* json) override;

 private:
  VEKHumanSegment* segmenter_ = nullptr;
};

class VEK_API VEKHumansegBlenderRemoteCalcEntry : public VEKBizRemoteCalcEntry {
 public:
  VEKHumansegBlenderRemoteCalcEntry() = default;
  ~VEKHumansegBlenderRemoteCalcEntry() override = default;

  static VEKBizRemoteCalcEntry* Create() { return new VEKHumansegBlenderRemoteCalcEntry(); }

  // The context, then the blender from "nn_width", "nn_height" (ints) and "need_rotation" (bool).
  VEKErrorCode_ Init(const Json::Value& ctx) override;
  VEKErrorCode_ Uninit() override;
  // Commands 1 (Process), 3 and 4 (the current background).
  VEKErrorCode_ DoProcess(unsigned custom_param, void** in, void** out) override;
  // Runtime types 1 to 3.
  VEKErrorCode_ UpdateRuntimeParam(const char* json) override;

 private:
  VEKHumanSegmentBlender* blender_ = nullptr;
  int work_width_ = 0, work_height_ = 0;
};

}  // namespace vek
