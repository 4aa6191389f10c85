// Image flat API.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// ---- VEKCvtColor ----

// ---- VEKResizeU8, VEKResizeF32 ----

}
