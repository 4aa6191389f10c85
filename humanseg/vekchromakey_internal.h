// Pieces of the chroma keyer exported for the tests (this header is not installed).
#pragma once

#include <string>

#include "vek/vekdefs.h"

namespace vek {

// The operating-system version in the property-list file at path: the line after the first one
// that names "ProductVersion" is read as "...>major.minor..." into major * 1000 + minor (the minor
// number three characters after the major one's start). 0 when the file does not open, has no
// such line or no number there.
VEK_API int ReadChromaKeySystemVersion(const std::string& path);

}  // namespace vek
