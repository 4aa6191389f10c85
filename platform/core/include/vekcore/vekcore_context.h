// Inference contexts. A context names the device and the worker-thread budget of the engines
// created in it. Its description round-trips through JSON, which is how a remote process
// rebuilds the host's context.
#pragma once

#include <json/json.h>

#include "vekcore/vekcore_defs.h"

enum : int { VEK_DEVICE_CPU = 0, VEK_DEVICE_OPENGL = 1 };

// The most worker threads a context may ask for; more (or fewer than 0) is refused with 2.
enum : int { VEK_MAX_THREADS = 256 };

struct VEKInitParam_ {
  int device;       // VEK_DEVICE_*
  int threads;      // worker threads of its engines, 0..VEK_MAX_THREADS; 0 = the number of physical cores
  int device_index; // OpenGL: index of the shared context; CPU: unused
  int flags;        // reserved, 0
};

extern "C" {
VEKCORE_API VEKErrorCode_ VEKGetInitParam4CPU(int threads, VEKInitParam_* param);
VEKCORE_API VEKErrorCode_ VEKGetInitParam4OpenGL(int device_index, VEKInitParam_* param);
// Creates a context. An OpenGL context answers 3 here: this core has no graphics device.
VEKCORE_API VEKErrorCode_ VEKInitialize(VEKInitParam_ param, VEKHANDLE* ctx);
VEKCORE_API VEKErrorCode_ VEKUninitialize(VEKHANDLE ctx);
}

namespace vek {
// Reads {"device": "cpu"|"opengl", "threads": n, "device_index": i}. strict: unknown devices
// and wrongly typed fields are errors (2) rather than defaults.
VEKCORE_API VEKErrorCode_ JsonToVEKInitParam(const Json::Value& json, bool strict, VEKInitParam_* param);
// Describes ctx (and the running mode it serves) as JSON that JsonToVEKInitParam reads back.
VEKCORE_API VEKErrorCode_ GenerateInitParamJsonObject(VEKHANDLE ctx, VEKRunningMode_ mode, Json::Value& json);
// The parameters a context was created with; 2 for a null or unknown handle.
VEKCORE_API VEKErrorCode_ GetContextInitParam(VEKHANDLE ctx, VEKInitParam_* param);
}  // namespace vek
