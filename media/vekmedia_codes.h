// The media library's format code of each pixel format it takes (RGB 3, BGR 2, NV21 0, NV12 1).
#pragma once

#include "vek/vekimgdef.h"
#include "vekmedia/vekmedia.h"

namespace vek {

// False for the formats the media library has no code for.
inline bool MediaFormatCode(_VEKImgFmt fmt, int* code) {
  switch (fmt) {
    case VEKIMGFMT_RGB: *code = VEKMEDIA_FMT_RGB; return true;
    case VEKIMGFMT_BGR: *code = VEKMEDIA_FMT_BGR; return true;
    case VEKIMGFMT_NV21: *code = VEKMEDIA_FMT_NV21; return true;
    case VEKIMGFMT_NV12: *code = VEKMEDIA_FMT_NV12; return true;
    default: return false;
  }
}

}  // namespace vek
