// Hand-segmentation flat API. Create picks version 2 of the segmenter when the model directory
// holds "v2.md" (its content is not read), else version 1; both read "fcn.config" and the network
// "handsegment_fcn" from the directory. Every call answers a VEKErrorCode_; a null handle, frame
// or out-pointer answers 2 and is logged.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// *out is set to null first and to the segmenter when its Init succeeded; otherwise the Init code
// (2 configuration, 8 model files, 1 memory, or the engine's code) is answered.
VEK_API VEKErrorCode_ VEKHandSegmentCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
// One frame (fmt: _VEKImgFmt; rotation: clockwise angle of the picture from upright). A frame
// without a hand still answers 0.
VEK_API VEKErrorCode_ VEKHandSegmentProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                            int rotation);
// The hand rectangle of the last frame: rect[0..3] = top, left, width, height.
VEK_API VEKErrorCode_ VEKHandSegmentGetRect(VEKHANDLE handle, int rect[4]);
// "barycenter", "finger" or "qheart" of the last frame; (-1, -1) when there is none.
VEK_API VEKErrorCode_ VEKHandSegmentGetKeyPointsByName(VEKHANDLE handle, const char* name, _VEKPointF* out);
// Uninit and delete; answers Uninit's code (5 when the segmenter was not ready).
VEK_API VEKErrorCode_ VEKHandSegmentDestroy(VEKHANDLE handle);

}
