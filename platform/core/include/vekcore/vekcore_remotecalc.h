// Remote calculation: a feature runs its work in a child process that the core starts. The child
// is the core's own host program (vek_remote_host, installed next to libvek_core), which loads the
// business library from the same directory, looks up the five entry points named in the start-up
// record and calls them. Frames travel through shared memory, commands and answers through a
// socket pair. See docs/remote-calculation.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vekcore/vekcore_defs.h"

// Start-up record, 34,144 bytes, zero-filled by the client before any field is written. Text
// fields are zero-terminated and zero-padded; a text that fills its field has no terminator, so
// every reader bounds it by the field's size.
struct _VEKRCParam {
  char host_path[255];       // ignored by this core: the host program is always its own
  char module_name[255];     // "vek.dll" (or "libvek.so"): the business library
  char log_entry[50];        // "VEKBiz_VEKRemoteCalcEntrySetLogCallback"
  char init_entry[50];       // "VEKBiz_VEKRemoteCalcEntryInit"
  char uninit_entry[50];     // "VEKBiz_VEKRemoteCalcEntryUninit"
  char process_entry[50];    // "VEKBiz_VEKRemoteCalcEntryDoProcess"
  char runtime_entry[50];    // "VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam"
  int32_t init_timeout_ms;   // 0 or negative: VEK_RC_DEFAULT_TIMEOUT_MS
  char startup_json[32768];  // JSON object handed to the initialisation entry
  char container_key[50];    // container process key, or empty
  // Report entry, or empty: called with (callback, user) before the initialisation entry; the
  // child's reports then travel to this process's VEKDoKeyValueReport. Only the hardware-decode
  // check names one ("VEKHWDecodeCheckEntrySetReport").
  char report_entry[50];
  uint8_t reserved[512];
};

// Shared-memory sizes. The input area starts the shared memory; the output area follows it.
struct _VEKRCMemInfo {
  uint8_t reserved0[256];
  uint64_t input_size;     // byte 256
  uint64_t output_size;    // byte 264
  int32_t input_count;     // byte 272, 1
  int32_t output_count;    // byte 276, 1
  uint64_t reserved_word;  // byte 280, 0
  uint8_t reserved1[56];
  uint64_t input_size_again;  // byte 344: some clients repeat the input size here
  uint8_t reserved2[56];
};

// Runtime parameter: a zero-terminated JSON text handed to the runtime-parameter entry.
struct _VEKRCRuntimeParam {
  char json[8192];
};

static_assert(sizeof(_VEKRCParam) == 34144, "start-up record size");
static_assert(offsetof(_VEKRCParam, module_name) == 255, "module_name");
static_assert(offsetof(_VEKRCParam, log_entry) == 510, "log_entry");
static_assert(offsetof(_VEKRCParam, init_entry) == 560, "init_entry");
static_assert(offsetof(_VEKRCParam, uninit_entry) == 610, "uninit_entry");
static_assert(offsetof(_VEKRCParam, process_entry) == 660, "process_entry");
static_assert(offsetof(_VEKRCParam, runtime_entry) == 710, "runtime_entry");
static_assert(offsetof(_VEKRCParam, init_timeout_ms) == 760, "init_timeout_ms");
static_assert(offsetof(_VEKRCParam, startup_json) == 764, "startup_json");
static_assert(offsetof(_VEKRCParam, container_key) == 33532, "container_key");
static_assert(offsetof(_VEKRCParam, report_entry) == 33582, "report_entry");
static_assert(offsetof(_VEKRCParam, reserved) == 33632, "reserved");
static_assert(sizeof(_VEKRCMemInfo) == 408, "memory record size");
static_assert(offsetof(_VEKRCMemInfo, input_size) == 256, "input_size");
static_assert(offsetof(_VEKRCMemInfo, output_size) == 264, "output_size");
static_assert(offsetof(_VEKRCMemInfo, input_count) == 272, "input_count");
static_assert(offsetof(_VEKRCMemInfo, output_count) == 276, "output_count");
static_assert(offsetof(_VEKRCMemInfo, reserved_word) == 280, "reserved_word");
static_assert(offsetof(_VEKRCMemInfo, input_size_again) == 344, "input_size_again");
static_assert(sizeof(_VEKRCRuntimeParam) == 8192, "runtime record size");

// Initialisation state of a remote calculation.
typedef int _VEKRCInitState;
enum : int {
  VEK_RC_INIT_NONE = 0,      // no such calculation
  VEK_RC_INIT_STARTING = 1,  // the child runs, its entry is initialising
  VEK_RC_INIT_DONE = 2,      // the entry is initialised; commands run
  VEK_RC_INIT_FAILED = 3,    // initialisation failed, or the child died, hung or was ended
};

enum : int {
  VEK_RC_DEFAULT_TIMEOUT_MS = 10000,  // initialisation time-out when the record gives none
  VEK_RC_DEFAULT_COMMAND_TIMEOUT_MS = 10000,
};
// Largest shared memory (input + output) a calculation may ask for.
constexpr uint64_t VEK_RC_MAX_SHARED_BYTES = 1ull << 30;

namespace vek {

// Starts the child and waits for its entry's initialisation, at most the record's time-out.
// 0 with *handle set; otherwise *handle stays null and the child is gone: 2 for a bad record (a
// library other than this one's, an empty entry name), the entry's own code when its
// initialisation fails, 25 when it does not finish in time, 10004 when the child cannot be
// started or dies.
VEKCORE_API VEKErrorCode_ VEKRemoteCalcStartup(const _VEKRCParam* record, VEKHANDLE* handle);
// Starts the child without waiting: 0 with *handle set. Until the entry has initialised, the
// calls below answer 10012; when it fails, the first call that finds out answers the entry's code
// (25 after the time-out) and later calls 10004.
VEKCORE_API VEKErrorCode_ VEKRemoteCalcStartupAsync(const _VEKRCParam* record, VEKHANDLE* handle);
// *state = a VEK_RC_INIT_* value; 0, or 2 for an unknown handle (state VEK_RC_INIT_NONE).
VEKCORE_API VEKErrorCode_ VEKRemoteCalcIsInited(VEKHANDLE handle, _VEKRCInitState* state);
// Gives the shared memory input_size + output_size bytes (at most VEK_RC_MAX_SHARED_BYTES). The
// memory only grows; its contents are kept; its address may change, so fetch it again after.
VEKCORE_API VEKErrorCode_ VEKRemoteCalcUpdateMemInfo(VEKHANDLE handle, const _VEKRCMemInfo* info);
// The current address of the shared memory in this process (a page before the first resize).
VEKCORE_API VEKErrorCode_ VEKRemoteCalcGetSharedMem(VEKHANDLE handle, void** memory);
// Runs the entry's command on the shared memory (in = its start, out = right after the input
// area) and answers the entry's code once it has finished.
VEKCORE_API VEKErrorCode_ VEKRemoteCalcDoProcess(VEKHANDLE handle, int command);
// Hands the record's text (at most 8,191 bytes are read) to the runtime-parameter entry.
VEKCORE_API VEKErrorCode_ VEKRemoteCalcUpdateRuntimeParam(VEKHANDLE handle, const _VEKRCRuntimeParam* param);
// Releases the entry, ends and reaps the child, unmaps the memory: 0, or 2 for an unknown handle.
VEKCORE_API VEKErrorCode_ VEKRemoteCalcDestroy(VEKHANDLE handle);

// Longest wait for one command, resize or runtime parameter (default
// VEK_RC_DEFAULT_COMMAND_TIMEOUT_MS). A child that does not answer in time is ended: the call
// answers 25 and later calls 10004. 0, or 2 for an unknown handle or a time-out below 1.
VEKCORE_API VEKErrorCode_ VEKRemoteCalcSetCommandTimeout(VEKHANDLE handle, int timeout_ms);
// The child's process id, or -1 for an unknown handle or a child already reaped.
VEKCORE_API int VEKRemoteCalcGetProcessId(VEKHANDLE handle);

// Tests: a stand-in for the child. While one is installed, both start-up calls hand it the
// checked record first; when it takes the start over, every later call on the handle it answered
// goes to it (also after it is removed), until VEKRemoteCalcDestroy. Null removes the hook.
class VEKCORE_API RemoteCalcInterceptor {
 public:
  // Inline: the vtable belongs to the substitutes, not to each copy of the core built into a fuzz target.
  virtual ~RemoteCalcInterceptor() = default;
  // True takes the start over: *code is the start's answer and *handle (a unique, non-null value
  // when *code is 0) the calculation's handle. False lets the core start the child.
  virtual bool Startup(const _VEKRCParam& record, bool async, VEKErrorCode_* code, VEKHANDLE* handle) = 0;
  virtual VEKErrorCode_ IsInited(VEKHANDLE handle, _VEKRCInitState* state) = 0;
  virtual VEKErrorCode_ UpdateMemInfo(VEKHANDLE handle, const _VEKRCMemInfo& info) = 0;
  virtual VEKErrorCode_ GetSharedMem(VEKHANDLE handle, void** memory) = 0;
  virtual VEKErrorCode_ DoProcess(VEKHANDLE handle, int command) = 0;
  virtual VEKErrorCode_ UpdateRuntimeParam(VEKHANDLE handle, const _VEKRCRuntimeParam& param) = 0;
  virtual VEKErrorCode_ Destroy(VEKHANDLE handle) = 0;
  virtual VEKErrorCode_ SetCommandTimeout(VEKHANDLE, int) { return VEK_OK; }
  virtual int ProcessId(VEKHANDLE) { return -1; }
};
VEKCORE_API void SetRemoteCalcInterceptor(std::shared_ptr<RemoteCalcInterceptor> interceptor);

}  // namespace vek
