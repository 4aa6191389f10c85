// The support answer of the features whose modes are checked only with the core's per-mode answer
// and, for the multi-threaded processor modes, the processor count.
#pragma once

#include "vekcore/vekcore_devinfo.h"

namespace vek {

// The core's answer for mode: 0 when it runs here, else its code; with needs_two_cpus, 1 on a
// machine with fewer than two processors.
inline VEKUnsupportedCode_ CoreModeSupport(VEKRunningMode_ mode, bool needs_two_cpus) {
  bool supported = false;
  VEKUnsupportedCode_ code = VEK_SUPPORTED;
  VEKIsSupportModelRunningModeDetails(mode, &supported, &code);
  if (!supported) return code;
  if (needs_two_cpus && VEKGetCPUCount() < 2) return VEK_UNSUPPORTED_CPU_COUNT;
  return VEK_SUPPORTED;
}

}  // namespace vek
