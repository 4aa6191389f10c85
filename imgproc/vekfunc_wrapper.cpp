// The image flat API: colour conversion and resize for hosts that use plain functions.
#include "vek/vekimage_api.h"

#include "vek/vekfunc.h"

// ---- VEKCvtColor ----

// ---- VEKResizeU8, VEKResizeF32 ----
