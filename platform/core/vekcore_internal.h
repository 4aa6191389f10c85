// What the core's sources share among themselves and never export.
#pragma once

#include <cstddef>
#include <string>

#include "vekcore/vekcore_defs.h"

namespace vek {
namespace core {

// The directory libvek_core.so was loaded from (empty when it cannot be told): the programs and
// libraries the core starts or loads are taken from there and from nowhere else.
std::string CoreDirectory();

// Replacements of the media answers set through the device answers ("hwdecode", "vekex"):
// 0 or 1, or -1 when the real answer stands.
int ReplacedDecoderHwaccels();
int ReplacedVekExExist();

// VEKRemoteCalcDestroy, with the goodbye and the wait for the child's end bounded by limit_ms in
// all: a child still there then is killed. 0, or 2 for an unknown handle.
VEKErrorCode_ DestroyRemoteCalcWithin(VEKHANDLE handle, int limit_ms);

// The hardware-decode check's answer, read within the capacity bytes of the output area: 0 with
// *supported for a JSON object whose integer "support_code" is (or is not) 1, else 10004 (logged);
// 2 for null pointers.
// Exported for the tests of the answers a child cannot be made to give.
VEKCORE_API VEKErrorCode_ ReadHWDecodeCheckAnswer(const char* area, size_t capacity, bool* supported);

}  // namespace core
}  // namespace vek
