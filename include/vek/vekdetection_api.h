// Flat API of object detection, body key points, the body detector, video scene classification,
// saliency maps and smart cropping. Each Create stores the object's address at *out on success (most
// set *out to null first; the scene classifier's and smart cropping's leave it untouched when they
// fail); a null handle or out-argument answers 2 (VEK_ERR_INVALID_PARAM). Arrays handed out are
// released with the family's Free.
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

// ---- Video scene classification ----

// strategy 0: long video (frame and recurrent networks), 1 (or any other value): short video.
VEK_API VEKErrorCode_ VEKSceneClassifyCreate(void* ctx, const char* model_dir, int strategy, VEKRunningMode_ mode,
                                             VEKHANDLE* out);
// Starts a video of total_frames frames; the sampling interval follows from it. 0.
VEK_API VEKErrorCode_ VEKSceneClassifyReset(VEKHANDLE handle, int total_frames);
// The next frame; is_last 1 marks the video's last frame (any other value: not the last).
VEK_API VEKErrorCode_ VEKSceneClassifyProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                              int is_last);
// After the last frame: the best label copied into label as strncpy does (at most len bytes, NOT
// terminated when the label has len bytes or more) and its score. 2 for a null label or score or a
// len below 1; 2 before the last frame; 18 when no frame of the video could be run.
VEK_API VEKErrorCode_ VEKSceneClassifyGetFinalResultLabel(VEKHANDLE handle, char* label, int len, float* score);
VEK_API VEKErrorCode_ VEKSceneClassifyDestroy(VEKHANDLE handle);

// ---- Saliency maps ----

VEK_API VEKErrorCode_ VEKSaliencyDetectionCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                 VEKHANDLE* out);
// out receives w x h floats in 0..1 in the caller's orientation. The call cannot see the size of
// out: a buffer of fewer than w x h floats is the caller's error. 2 for a null out.
VEK_API VEKErrorCode_ VEKSaliencyDetectionDoProcess(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                    _VEKImgFmt fmt, int rotation, float* out);
VEK_API VEKErrorCode_ VEKSaliencyDetectionDestroy(VEKHANDLE handle);
// The network's input size, without a handle: 320, 320, 3.
VEK_API VEKErrorCode_ VEKSaliencyDetectionModelInputSize(int* w, int* h, int* c);

// ---- Smart cropping ----

// obj_color: the border colour (byte 0 = color & 255 compares with channel 0 of a pixel, byte 1
// with channel 1, byte 2 with channel 2) and border_tolerance the largest channel difference still
// counted as border; ratio: the output's height / width, above 0 and finite (else 2); key_color
// (same byte order, -1: none), key_tolerance and key_proportion: pictures whose share of
// key-coloured pixels reaches key_proportion are cut around their centre. On failure *out is left
// as it was.
VEK_API VEKErrorCode_ VEKSmartCutCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, int obj_color,
                                        int border_tolerance, float ratio, int key_color, int key_tolerance,
                                        float key_proportion, VEKHANDLE* out);
// Debug JPEGs dir + "/" + prefix + "_cropborder.jpg", "_hummask.jpg", "_crop_rect.jpg" of each
// picture, written only when both are non-empty.
VEK_API VEKErrorCode_ VEKSmartCutSetDbgMode(VEKHANDLE handle, const char* dir, const char* prefix);
// Cuts the w x h RGB picture (never written); *out receives a new array of *out_w x *out_h x 3
// RGB bytes for VEKSmartCutFreeOutputBuff. On failure nothing is written.
VEK_API VEKErrorCode_ VEKSmartCutDoProcess(VEKHANDLE handle, const unsigned char* rgb, int w, int h,
                                           unsigned char** out, int* out_w, int* out_h);
VEK_API VEKErrorCode_ VEKSmartCutFreeOutputBuff(VEKHANDLE handle, unsigned char* buf);
// A null handle answers 0.
VEK_API VEKErrorCode_ VEKSmartCutDestroy(VEKHANDLE handle);
}
