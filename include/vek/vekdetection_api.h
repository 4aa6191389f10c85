// Flat API of object detection, body key points and the body detector. Each Create sets *out to
// null first and stores the object's address there on success; a null handle or out-argument
// answers 2 (VEK_ERR_INVALID_PARAM). Arrays handed out are released with the family's Free.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// ---- Object detection ----

// A model directory holding "v2.md" gets the one-model detector, any other the four-model one.
VEK_API VEKErrorCode_ VEKObjDetectCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKObjDetectProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                          int rotation);
// The boxes of the last frame labelled `label`: their number at count and, when it is not 0, a
// heap array of them at rects (left untouched when it is 0).
VEK_API VEKErrorCode_ VEKObjDetectGetRects(VEKHANDLE handle, const char* label, unsigned* count, _VEKRect** rects);
VEK_API VEKErrorCode_ VEKObjDetectFreeRects(void* rects);
// Uninit, then delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKObjDetectDestroy(VEKHANDLE handle);

// ---- Body key points ----

VEK_API VEKErrorCode_ VEKBodySkeletonCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKBodySkeletonProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                             int rotation);
// The key points of the last frame: their number at count and, when it is not 0, a heap array at
// points (left untouched when it is 0).
VEK_API VEKErrorCode_ VEKBodySkeletonGetSkeletonPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points);
VEK_API VEKErrorCode_ VEKBodySkeletonFreePoints(void* points);
VEK_API VEKErrorCode_ VEKBodySkeletonDestroy(VEKHANDLE handle);

// ---- Body detector ----

VEK_API VEKErrorCode_ VEKBodySkeletonDetectorCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                    VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKBodySkeletonDetectorProcess(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                     _VEKImgFmt fmt, int rotation);
// top, left, width, height of the body found in the last frame (all 0 when there was none).
VEK_API VEKErrorCode_ VEKBodySkeletonDetectorGetRect(VEKHANDLE handle, int rect[4]);
VEK_API VEKErrorCode_ VEKBodySkeletonDetectorGetSkeletonPoints(VEKHANDLE handle, unsigned* count,
                                                               _VEKPointF** points);
VEK_API VEKErrorCode_ VEKBodySkeletonDetectorFreePoints(void* points);
VEK_API VEKErrorCode_ VEKBodySkeletonDetectorDestroy(VEKHANDLE handle);
}
