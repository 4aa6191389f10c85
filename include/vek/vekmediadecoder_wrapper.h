// The decoder flat API: decoders reached by handle (the decoder's address; the library keeps the
// decoder alive until VEKMediaDecoderDestroy), frames copied whole into the host's buffer, the
// process-wide hardware-decoding mode, and two whole-file calls of the media library.
//
// The host's buffer holds width * height * 3 bytes for RGB and BGR, width * height * 3 / 2 for NV21
// and NV12. The frame and information calls use the handle as the decoder without looking it up:
// a handle must come from a create and not be destroyed meanwhile, and one decoder serves one thread
// at a time. Null pointers answer 2.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// *out is written only on success; answers the factory's code (26 missing file, 3 unknown type).
VEK_API VEKErrorCode_ VEKMediaDecoderCreate(const char* path, bool enable_hwaccel, VEKHANDLE* out);
// A picture-sequence decoder (frame_rate, max_pixels, max_duration_ms -1: no limit). Creation
// waits for the first picture, up to 3000 ms, and holds the registry meanwhile.
VEK_API VEKErrorCode_ VEKMediaDecoderCreateVideo2PicSeq(const char* path, bool enable_hwaccel, int frame_rate,
                                                        bool loading_blur, int max_pixels, int max_duration_ms,
                                                        VEKHANDLE* out);
// Uninit and release; 0, also for a handle that is not (or no longer) registered.
VEK_API VEKErrorCode_ VEKMediaDecoderDestroy(VEKHANDLE decoder);
VEK_API VEKErrorCode_ VEKMediaDecoderGetNextFrame(VEKHANDLE decoder, int width, int height, _VEKImgFmt fmt,
                                                  void* dst);
VEK_API VEKErrorCode_ VEKMediaDecoderGetNextFrameWithDuration(VEKHANDLE decoder, int width, int height,
                                                              _VEKImgFmt fmt, float duration_ms, void* dst);
VEK_API VEKErrorCode_ VEKMediaDecoderGetFrameAt(VEKHANDLE decoder, float position, int width, int height,
                                                _VEKImgFmt fmt, void* dst);
VEK_API VEKErrorCode_ VEKMediaDecoderGetFrameInfo(VEKHANDLE decoder, int* width, int* height, int* frames,
                                                  int* rotation, float* duration_ms);
VEK_API VEKErrorCode_ VEKMediaDecoderIsDecodeFinished(VEKHANDLE decoder, bool* finished);
// -1 automatic, 0 never, 1 always, for decoders initialised afterwards; 2 for any other value.
VEK_API VEKErrorCode_ VEKMediaDecoderSetHWDecode(int mode);
// The media library's description of path as JSON text (see vekmedia.h, InquireMediaInfo); 18
// when the library fails.
VEK_API VEKErrorCode_ VEKMediaInquireInfo(const char* path, char* json, int capacity, int* length);
// Decodes every frame of in_path as planar I420 at width x height (0 x 0: the stored size) into
// out_path; the media library's own code when it fails.
VEK_API VEKErrorCode_ VEKMediaDecodeSingleFile(const char* in_path, const char* out_path, int width, int height);
}
