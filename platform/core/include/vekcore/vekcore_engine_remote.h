// Remote engines: an engine whose record carries the remote flag runs in a child process of the
// core (see docs/remote-calculation.md). These calls tune and observe that child; engines that
// run in this process answer them as described.
#pragma once

#include "vekcore/vekcore_defs.h"

namespace vek {

// The process id of the child that runs the engine, or -1 for an engine of this process, a child
// already gone, or a handle that is not a live engine. For tests and diagnostics.
VEKCORE_API int GetRemoteEngineProcessId(VEKHANDLE engine);
// Longest wait for one run, configuration or cache clear of the engine's child (default
// VEK_RC_DEFAULT_COMMAND_TIMEOUT_MS); the child is shared by the engines of one container key,
// and so is this setting. 0; 2 for a time-out below 1 or a handle that is not a live engine; 3
// for an engine of this process.
VEKCORE_API VEKErrorCode_ SetRemoteEngineCommandTimeout(VEKHANDLE engine, int timeout_ms);

}  // namespace vek
