// Device queries: processor features (real CPUID), core counts, running modes.
#pragma once

#include "vekcore/vekcore_defs.h"

// How far the SIMD answers may go. The hardware sets the ceiling; the environment setting
// VEK_SIMD=scalar|sse42|avx2 narrows it, so every kernel path can run on one machine.
enum : int { VEK_SIMD_SCALAR = 0, VEK_SIMD_SSE42 = 1, VEK_SIMD_AVX2 = 2, VEK_SIMD_DEFAULT = -1 };

namespace vek {

class VEKCORE_API VEKDevInfo {
 public:
  // True when the processor and the operating system run AVX2 code and the limit allows it.
  static bool IsSupportAVX2(VEKUnsupportedCode_* code = nullptr);
  static bool IsSupportSSE42(VEKUnsupportedCode_* code = nullptr);
  // No OpenVINO back end exists in this core: false, code 5, unless the device answers say
  // otherwise (openvino=1).
  static bool IsSupportOpenVINO(VEKUnsupportedCode_* code = nullptr);
  static int GetPhysicalCpuCount();

  // Highest level the hardware offers (VEK_SIMD_*), before any limit.
  static int GetHardwareSimdLevel();
  // The level the SIMD answers currently allow.
  static int GetSimdLevel();
  static const char* SimdLevelName(int level);
};

// Mode families. The core runs every mode on the processor (see docs/platform-core.md); these
// answer which family a number belongs to, so that features take the same branches they would
// take on a machine with those devices.
VEKCORE_API bool IsGpuRunningMode(VEKRunningMode_ mode);
VEKCORE_API bool IsUint8RunningMode(VEKRunningMode_ mode);
VEKCORE_API bool IsNPURunningMode(VEKRunningMode_ mode);
// Whether features may build the complex two-mode engine by default: VEK_ENABLE_COMPLEX_MODE=1,
// or SetEnableDefaultComplexMode.
VEKCORE_API bool GetEnableDefaultComplexMode();
VEKCORE_API void SetEnableDefaultComplexMode(bool enable);
// Lets GPU-family modes report supported, for exercising those branches without the device
// (also VEK_EMULATE_GPU=1).
VEKCORE_API void SetEmulateGpuModes(bool enable);
// False (nothing to load here) unless the device answers say openvinolib=1.
VEKCORE_API bool LoadOpenVINOLib();

// Device answers: replaces what the device queries answer, so that every row of a feature's
// support check runs on any machine. The text is a list of key=value items separated by ';':
//   cpus=N          VEKGetCPUCount
//   physical=N      VEKDevInfo::GetPhysicalCpuCount
//   platform=N      VEKGetRunningPlatform
//   gpu=TEXT        VEKGetGpuInfoString (for example "vendor:ARM,model:Mali-G76 MC4,name:x,")
//   cpu=TEXT        VEKGetCpuInfoString
//   modeM=S,C       VEKIsSupportModelRunningModeDetails for mode M: supported S (0 or 1), code C
//   hwdecode=0|1    VEKIsSupportDecoderHwaccels (vekcore_media.h)
//   vekex=0|1       IsVEKExExist("enable_vek_ex_ffmpeg_hw_check") (vekcore_media.h)
//   openvino=0|1    VEKDevInfo::IsSupportOpenVINO
//   openvinolib=0|1 LoadOpenVINOLib
// Keys not given keep the real answers. The environment setting VEK_DEVICE_ANSWERS holds the
// same text and is read once, at the first query; a child process inherits it. An empty or null
// text returns to the environment's answers. Answers false, changing nothing, for a text that does
// not parse (an unknown key, a number that is not one).
VEKCORE_API bool SetDeviceAnswers(const char* text);

}  // namespace vek

extern "C" {
// Logical processors this process may run on.
VEKCORE_API int VEKGetCPUCount(void);
// "vendor:<v>,model:<m>,name:<n>," (empty values when no graphics processor is known).
VEKCORE_API const char* VEKGetGpuInfoString(void);
// The processor's brand text, for example "Intel(R) Xeon(R) ...".
VEKCORE_API const char* VEKGetCpuInfoString(void);
// The platform family this core runs on: 2 here (a desktop processor platform; see
// docs/platform-core.md). The device answers may replace it.
VEKCORE_API int VEKGetRunningPlatform(void);
// Whether the core can run the mode here; *code says why not (VEKUnsupportedCode_). Answers 0,
// or 2 for null pointers.
VEKCORE_API VEKErrorCode_ VEKIsSupportModelRunningModeDetails(VEKRunningMode_ mode, bool* supported,
                                                             VEKUnsupportedCode_* code);
// The same answer without the reason.
VEKCORE_API VEKErrorCode_ VEKIsSupportModelRunningMode(VEKRunningMode_ mode, bool* supported);

// Where a back end ("openvino", ...) would load its plug-ins from. Kept per back end and handed
// back on request; this core loads no plug-ins. Answers 0, or 2 for null or oversized texts.
VEKCORE_API VEKErrorCode_ VEKSetPluginDir(const char* dir, const char* backend);
// Copies the directory (possibly empty) with its terminator into buffer; 2 when it does not fit.
VEKCORE_API VEKErrorCode_ VEKGetPluginDir(char* buffer, int size, const char* backend);
}
