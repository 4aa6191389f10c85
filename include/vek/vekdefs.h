// Shared definitions of the business library: the export macro, result codes (from the core),
// business-type numbers.
#pragma once

#include "vekcore/vekcore_defs.h"

// Marks the flat API and the exported classes; everything else is hidden.
#define VEK_API __attribute__((visibility("default")))

// The background asked for cannot be opened and a fall-back (the default background file or the
// default colour) is shown instead.
enum : int { VEK_ERR_BACKGROUND_FALLBACK = 28 };

// Business types: how the business configuration and the remote entries name a feature.
// Valid numbers are 0 to 11; those not listed name no feature of this library.
enum VEKBizType_ : int {
  VEK_BIZ_VIDEO_DENOISE = 0,
  VEK_BIZ_FACE_BEAUTY = 2,
  VEK_BIZ_HUMAN_SEGMENT = 3,
  VEK_BIZ_CHROMA_KEY = 6,
  VEK_BIZ_SUPER_RESOLUTION = 8,
  VEK_BIZ_HUMAN_SEGMENT_BLENDER = 11,
  VEK_BIZ_MAX = 11,
};
