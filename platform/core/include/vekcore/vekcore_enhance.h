// Picture engines of the core: the low-light enhancer (local tone mapping of a gray image or the
// luma of a semi-planar frame) and the video denoiser (motion-adaptive temporal filter with an
// edge-preserving spatial fall-back, NV12 / NV21 in place). What they compute and what their
// options mean is in docs/platform-core.md.
#pragma once

#include "vekcore/vekcore_defs.h"

extern "C" {

// ---- Low-light engine ----

// An enhancer for frames of w x h luma bytes (ctx: a context of VEKInitialize). option_a is the
// highest gain in percent (100..400, else 200), option_b the black level at or below which pixels
// are kept (0..64, else 15). Answers 2 for a bad context, size or handle pointer, 3 for a running
// mode this core does not run; *engine is null on failure.
VEKCORE_API VEKErrorCode_ VEKLowlightEngineCreate(VEKHANDLE ctx, int w, int h, int option_a, int option_b,
                                                  VEKRunningMode_ mode, VEKHANDLE* engine);
// inputs = {unsigned char* frame, float* strength}, outputs = {unsigned char* dst, unsigned char*
// result or null}. Reads and writes only the first w x h bytes (dst may be frame). The strength is
// clamped to [-1, 1]; 0 leaves the bytes as they are. *result is 1 when a byte changed, else 0.
VEKCORE_API VEKErrorCode_ VEKLowlightEngineDoProcess(VEKHANDLE engine, void** inputs, void** outputs);
VEKCORE_API VEKErrorCode_ VEKLowlightEngineDestroy(VEKHANDLE engine);

// ---- Video-denoise engine ----

// A denoiser for NV12 / NV21 frames of w x h (both positive and even). engine_option is the
// strength: 1 light, 2 medium, 3 strong (any other value counts as 1); engine_flag true keeps a
// history between frames, false filters each frame alone. Answers 2 for a bad context, size or
// handle pointer, 3 for a running mode this core does not run; *engine is null on failure.
VEKCORE_API VEKErrorCode_ VEKVideoDenoiseEngineCreate(VEKHANDLE ctx, int w, int h, int engine_option,
                                                      VEKRunningMode_ mode, bool engine_flag, VEKHANDLE* engine);
// The two-mode engine: both modes must run here (else 3); it records second_mode and runs as mode.
// reserved: false.
VEKCORE_API VEKErrorCode_ VEKVideoDenoiseEngineComplexCreate(VEKHANDLE ctx, int w, int h, int engine_option,
                                                             VEKRunningMode_ mode, VEKRunningMode_ second_mode,
                                                             bool engine_flag, bool reserved, VEKHANDLE* engine);
// Denoises the frame at planes[0] in place; fmt 5 (NV21) or 6 (NV12), else 3 with the frame
// untouched.
VEKCORE_API VEKErrorCode_ VEKVideoDenoiseDoProcessInplace(VEKHANDLE engine, unsigned char** planes, int fmt);
VEKCORE_API VEKErrorCode_ VEKVideoDenoiseEngineDestroy(VEKHANDLE engine);
}

namespace vek {

// What a denoise engine was made with, for tests and diagnostics.
struct VideoDenoiseEngineInfo {
  int width;
  int height;
  int strength;   // 1..3
  bool temporal;  // engine_flag
  int running_mode;
  int second_running_mode;  // 54 (no mode) unless made by the two-mode create
};
// 2 for a handle that is not a live denoise engine or a null info.
VEKCORE_API VEKErrorCode_ GetVideoDenoiseEngineInfo(VEKHANDLE engine, VideoDenoiseEngineInfo* info);

}  // namespace vek
