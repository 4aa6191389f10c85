// What the core tells the media decoders: whether a hardware decoding device opens here, whether
// the out-of-process check can run, and that check itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vekcore/vekcore_defs.h"

extern "C" {
// 1 when a hardware decoding device of a type libavutil knows opens on this machine (probed once
// per process), else 0. The device answer "hwdecode=0|1" replaces it (vek::SetDeviceAnswers).
VEKCORE_API int VEKIsSupportDecoderHwaccels(void);
}

namespace vek {

// Whether an extension of the core is installed. "enable_vek_ex_ffmpeg_hw_check": the core's own
// vek_remote_host lies beside libvek_core.so, so the hardware-decode check can run out of process.
// False for every other name. The device answer "vekex=0|1" replaces the answer for that name.
VEKCORE_API bool IsVEKExExist(const std::string& name);

// Tests whether hardware decoding of one file works, in a separate process, so that a decoder that
// crashes or hangs takes that process down and not the host. The process is the core's own
// vek_remote_host running the business library's check entry (docs/remote-calculation.md); its
// log lines and reports reach this process's log and report callbacks.
class VEKCORE_API VEKHWDecodeRemoteCheck {
 public:
  // Longest wait for the whole check (start, question, end), in ms; 0 counts as 1.
  uint32_t wait_time = 0;

  // supported: the file opened in the child with hardware decoding asked for. 0 when the child
  // answered; otherwise supported is false and the child is gone: 2 for a path too long for the
  // start-up text (nothing is started), the entry's code when its initialisation failed (18 for a
  // file that does not open), 25 when the wait ran out, 10004 when the child died or answered
  // garbage.
  VEKErrorCode_ Check(const std::string& path, bool& supported);
};

// Tests: answers every Check in its place (scripted answers, counted calls): the hook receives the
// check object and the path, sets *supported and answers the code. Null removes the hook.
using HWDecodeRemoteCheckHook =
    std::function<VEKErrorCode_(const VEKHWDecodeRemoteCheck& check, const std::string& path, bool* supported)>;
VEKCORE_API void SetHWDecodeRemoteCheckHook(HWDecodeRemoteCheckHook hook);

}  // namespace vek
