// The hardware-decode check entry: what the core's check program loads from this library to find
// out, in a process of its own, whether hardware decoding works for one file, so that a decoder
// that crashes or hangs takes that process down and not the host. The calls follow the remote
// entry convention (start-up record, handle, numbered process call, log and report hooks) without
// business types; see docs/remote-calculation.md.
#pragma once

#include "vek/vekdefs.h"
#include "vekcore/vekcore_log.h"

extern "C" {

// The host's report callback as the check program installs it: user as given to
// VEKHWDecodeCheckEntrySetReport, the event, its data as JSON text, and the report's level.
typedef int (*VEKHWDecodeCheckReportFunc)(void* user, const char* event, const char* data, int level);

// record: a start-up record (vekcore_remotecalc.h) whose text at byte 764 (read within its 32,768
// bytes) is {"file_path": path}. *out: the support code, 1 when the file opened with hardware
// decoding asked for (also when that fell back to software), else VEKIsSupportDecoderHwaccels()
// for an empty text or path. 18 when the text does not parse or the file does not open; 2 for null
// pointers. Sets the process-wide hardware-decoding mode to 1.
VEK_API VEKErrorCode_ VEKHWDecodeCheckEntryInit(const unsigned char* record, VEKHANDLE* out);
// Writes the styled JSON text {"support_code": code} into out[0], followed by zero bytes up to
// 0xFFFFF bytes in all: out[0] must hold that many. 0; 2 for null pointers.
VEK_API VEKErrorCode_ VEKHWDecodeCheckEntryDoProcess(VEKHANDLE handle, unsigned custom_param, void** in, char** out);
// Frees the support code; 0.
VEK_API VEKErrorCode_ VEKHWDecodeCheckEntryUninit(VEKHANDLE handle);
// Does nothing; 0.
VEK_API VEKErrorCode_ VEKHWDecodeCheckEntryUpdateRuntimeParam(VEKHANDLE handle, const char* json);
// Installs the core's log callback, as VEKBiz_VEKRemoteCalcEntrySetLogCallback does; 0.
VEK_API VEKErrorCode_ VEKHWDecodeCheckEntrySetLogCallback(VEKLogFuncSimple func, void* user);
// Stores callback and has the core's reports of this process reach it: the core calls its report
// function with (user, level, event, data) and callback receives (user, event, data, level). A
// null callback drops the reports. 0.
VEK_API VEKErrorCode_ VEKHWDecodeCheckEntrySetReport(VEKHWDecodeCheckReportFunc callback, void* user);
}
