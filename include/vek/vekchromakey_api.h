// Chroma-key flat API: a handle is a vek::VEKChromaKey (vek/vekchromakey.h); every call answers a
// VEKErrorCode_ (ConfirmIsSupport a VEKUnsupportedCode_), and every call on a null handle answers 2.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

VEK_API VEKUnsupportedCode_ VEKChromaKeyConfirmIsSupport(VEKRunningMode_ mode);
// A keyer for frames of w x h with the networks of model_dir; *out is null on failure.
VEK_API VEKErrorCode_ VEKChromaKeyCreate(void* ctx, const char* model_dir, unsigned int w, unsigned int h,
                                         VEKRunningMode_ mode, VEKHANDLE* out);
// Uninit, then deletes the keyer; Uninit's code.
VEK_API VEKErrorCode_ VEKChromaKeyDestroy(VEKHANDLE handle);
// Keys a frame of the created size: *out_alpha (when given) the w x h alpha bytes, out_blend (when
// given) the frame composited over the background, in fmt (2, 4, 5 or 6).
VEK_API VEKErrorCode_ VEKChromaKeyProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                          unsigned char* out_blend, const unsigned char** out_alpha);
// Composites an NV12 or NV21 frame with the alpha of the last VEKChromaKeyProcess.
VEK_API VEKErrorCode_ VEKChromaKeyProcessByLastFrame(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                     _VEKImgFmt fmt, unsigned char* out);
// A picture or video file as background ("": the blurred frame); 28 when a fall-back is shown.
VEK_API VEKErrorCode_ VEKChromaKeySetBackground(VEKHANDLE handle, const char* path);
VEK_API VEKErrorCode_ VEKChromaKeySetFrameRate(VEKHANDLE handle, int fps);
// The keyer's own background store, which stays empty (0 x 0); the blender's background is reached
// through VEKChromaKeyGetBlender.
VEK_API VEKErrorCode_ VEKChromaKeyGetCurBackground(VEKHANDLE handle, int* w, int* h, _VEKImgFmt* fmt,
                                                   unsigned char* dst);
// The keyer's blender (a vek::VEKHumanSegmentBlenderInterface, owned by the keyer); 1 without one.
VEK_API VEKErrorCode_ VEKChromaKeyGetBlender(VEKHANDLE handle, void** blender);
VEK_API VEKErrorCode_ VEKChromaKeyGetKeyRGB(VEKHANDLE handle, unsigned char& r, unsigned char& g, unsigned char& b);
// The key colour, or a point of the frame to take it from, estimated around on the next frame.
VEK_API VEKErrorCode_ VEKChromaKeySetKeyRGB(VEKHANDLE handle, unsigned char r, unsigned char g, unsigned char b);
VEK_API VEKErrorCode_ VEKChromaKeySetKeyRGBByPosition(VEKHANDLE handle, unsigned int x, unsigned int y);
// Forgets the key: the next frame estimates it again.
VEK_API VEKErrorCode_ VEKChromaKeyReset(VEKHANDLE handle);
// The main network's similarity, smoothness and spill, from the next frame on.
VEK_API VEKErrorCode_ VEKChromaKeySetSimilarity(VEKHANDLE handle, float similarity);
VEK_API VEKErrorCode_ VEKChromaKeySetSmoothness(VEKHANDLE handle, float smoothness);
VEK_API VEKErrorCode_ VEKChromaKeySetSpill(VEKHANDLE handle, float spill);

}
