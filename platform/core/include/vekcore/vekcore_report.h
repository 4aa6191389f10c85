// Key/value reports: events with a map of texts, handed to a callback the host installs.
#pragma once

#include <map>
#include <string>

#include "vekcore/vekcore_defs.h"

extern "C" {
// user is the pointer given to VEKSetKeyValueReport; data is the map as a JSON object text.
typedef int (*VEKKeyValueReportFunc)(void* user, int level, const char* event, const char* data);
// Installs the report callback (null removes it); answers 0.
VEKCORE_API int VEKSetKeyValueReport(VEKKeyValueReportFunc func, void* user);
}

// Sends one report; answers 0, or 3 when no callback is installed.
VEKCORE_API int VEKDoKeyValueReport(const char* event, const std::map<std::string, std::string>& data,
                                    int level);

namespace vek {
// VEKDoKeyValueReport at level 1.
VEKCORE_API int ReportKeyValueData(const std::string& event, const std::map<std::string, std::string>& data);
}  // namespace vek
