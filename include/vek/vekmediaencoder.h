// Writes one picture to a file chosen by its extension: PPM (P6) written by the library itself,
// or JPEG through vek_media, optionally scaled on the way.
#pragma once

#include <string>

#include "vek/vekimgdef.h"

namespace vek {

// "ppm" (RGB only, else 3; 18 when the file cannot be written) or "jpg" / "jpeg" (RGB, BGR, NV21,
// NV12; 3 for another format or an encoding failure); any other extension 3. 2 for null data, a
// negative size or bytes beyond an int, and no file is made.
VEK_API VEKErrorCode_ VEKMediaEncodeImage(const unsigned char* data, int width, int height, _VEKImgFmt fmt,
                                          const std::string& path);
// JPEG of out_width x out_height; every other extension, "ppm" included, answers 3.
VEK_API VEKErrorCode_ VEKMediaEncodeImage(const unsigned char* data, int width, int height, _VEKImgFmt fmt,
                                          int out_width, int out_height, const std::string& path);

}  // namespace vek

extern "C" {
// The two forms above for hosts; 2 for a null path.
VEK_API VEKErrorCode_ VEKMediaEncoder(const unsigned char* data, int width, int height, _VEKImgFmt fmt,
                                      const char* path);
VEK_API VEKErrorCode_ VEKMediaReshapeEncoder(const unsigned char* data, int width, int height, _VEKImgFmt fmt,
                                             int out_width, int out_height, const char* path);
}
