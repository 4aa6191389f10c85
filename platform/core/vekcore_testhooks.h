// Hooks for the project's own tests, benchmarks and demo: exported by vek_core, but not part of the
// installed headers. A host narrows the SIMD paths with the VEK_SIMD setting instead.
#pragma once

#include <cstdint>
#include <string>

#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_file.h"

namespace vek {

// Sets the SIMD limit (VEK_SIMD_SCALAR .. VEK_SIMD_AVX2); VEK_SIMD_DEFAULT returns to VEK_SIMD /
// the hardware. Narrows IsSupportAVX2 / IsSupportSSE42 for the whole process.
VEKCORE_API void SetSimdLimit(int level);

// Which kernels the dispatch ran: while recording, every choice a function makes sets bit
// (1 << VEK_SIMD_*) of the path whose kernel it runs, on any thread. Recording starts with
// StartKernelRecord (clearing the bits) and TakeKernelRecord ends it, answering the bits.
VEKCORE_API void StartKernelRecord();
VEKCORE_API unsigned TakeKernelRecord();
// Called by the dispatch (imgproc/vekdispatch.h) for each kernel it picks.
VEKCORE_API void NoteKernelChoice(int level);

// Replaces the clock behind the tick counts (microseconds); null restores the steady clock.
typedef uint64_t (*TickSourceUS)();
VEKCORE_API void SetTickSourceUS(TickSourceUS source);

// Sees every checked engine request before a network is loaded. Answering true takes the request
// over: *code is the create call's answer and *engine (made with new) the engine when *code is 0.
// Answering false lets the core load the network. Null removes the hook.
using ModelEngineInterceptor =
    std::function<bool(const ModelEngineRequest& request, VEKErrorCode_* code, VEKEngine** engine)>;
VEKCORE_API void SetModelEngineInterceptor(ModelEngineInterceptor interceptor);

// Lets "opencv:<type>" reach a layer type a test registered with OpenCV itself (one input, one
// output, no parameters or weights).
VEKCORE_API void AllowOpenCVLayerForTests(const std::string& type);

}  // namespace vek
