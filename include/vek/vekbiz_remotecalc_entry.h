// Both ends of remote calculation in the business library: the start-up record's entry names
// that every client fills in, the base of the entry objects that run a business type in the
// remote process, and the five entry points that process calls. The records themselves
// (_VEKRCParam, _VEKRCMemInfo, _VEKRCRuntimeParam) belong to the core: vekcore_remotecalc.h.
#pragma once

#include <json/json.h>

#include "vek/vekdefs.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_remotecalc.h"

namespace vek {

// Writes "vek.dll" and the five entry names into a start-up record at their offsets (bounded by
// each field, the rest of the field zero); touches no other byte; answers 0.
VEK_API int FillBizRemoteCalcEntryNames(char* record);

class VEK_API VEKBizRemoteCalcEntry {
 public:
  VEKBizRemoteCalcEntry() = default;
  virtual ~VEKBizRemoteCalcEntry() = default;
  VEKBizRemoteCalcEntry(const VEKBizRemoteCalcEntry&) = delete;
  VEKBizRemoteCalcEntry& operator=(const VEKBizRemoteCalcEntry&) = delete;

  // ctx is the whole start-up object; builds the remote process's inference context from its
  // "init_param": 0; 18 when "init_param" is not an object; the core's code otherwise.
  virtual VEKErrorCode_ Init(const Json::Value& ctx);
  // Releases the context; 0.
  virtual VEKErrorCode_ Uninit();
  // in[0], out[0]: the shared input and output areas; custom_param: the client's command.
  virtual VEKErrorCode_ DoProcess(unsigned custom_param, void** in, void** out) = 0;
  virtual VEKErrorCode_ UpdateRuntimeParam(const char* json) = 0;

 protected:
  void* context_ = nullptr;
};

// Entry classes by business type. The library's own classes (types 2, 3, 8, 11) are listed in
// vekbiz_remotecalc_entry.cpp. Others are registered here: by an entry plug-in (a library named
// libvek_rcentry_<name>.so installed next to libvek.so, which the remote host loads and whose
// static initialiser registers its classes) or by a test. 0; 2 for a type outside -1..11; 18
// when the type already has an entry class. A null factory removes a registered class.
typedef VEKBizRemoteCalcEntry* (*VEKBizRemoteCalcEntryFactory)();
VEK_API VEKErrorCode_ RegisterBizRemoteCalcEntry(int biz_type, VEKBizRemoteCalcEntryFactory factory);

}  // namespace vek

extern "C" {
// Hands its arguments to VEKSetLogFuncSimple; 0.
VEK_API int VEKBiz_VEKRemoteCalcEntrySetLogCallback(VEKLogFuncSimple func, void* user);
// Creates the entry of the record's business type and initialises it from the start-up text:
// 0; -1 for a text that does not parse or a "biz_type" that is no int in -1..11; 3 for a type
// without entry class; else the entry's Init code (*out then holds the entry all the same).
VEK_API int VEKBiz_VEKRemoteCalcEntryInit(const unsigned char* record, VEKHANDLE* out);
VEK_API int VEKBiz_VEKRemoteCalcEntryDoProcess(VEKHANDLE entry, unsigned custom_param, void** in, void** out);
VEK_API int VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(VEKHANDLE entry, const char* json);
// Uninit and destroys the entry; 0 (-1 for a null handle).
VEK_API int VEKBiz_VEKRemoteCalcEntryUninit(VEKHANDLE entry);
}
