// Human-segmentation flat API: person segmenters, the free-standing background blenders and the
// mask processors. A segmenter handle is a vek::VEKHumanSegmentInterface (vek/vekhumansegment.h), a
// blender handle a vek::VEKHumanSegmentBlenderInterface (vek/vekhumansegment_blender.h). Every call
// answers a VEKErrorCode_; a blender call on a null handle logs "blender is null" and answers 18,
// a segmenter call on a null handle answers 2.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {

// ---- Segmenters ----
// Creation: *out is set to null first, then to the segmenter once its Init has answered 0; a
// failing Init's code comes back with *out null and nothing left alive. VEKHumanSegmentCreate
// picks the creation; VEKHumanSegmentCreateLocal makes the local segmenter,
// VEKHumanSegmentMobileNetCreate the same with the mobile network's outlier rule.
VEK_API VEKErrorCode_ VEKHumanSegmentCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKHumanSegmentCreateLocal(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                 VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKHumanSegmentMobileNetCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                     VEKHANDLE* out);
// The segmenter in a child process (vek/vekhumansegmentremote.h); VEKHumanSegmentCreate picks it
// for the modes 12, 13, 39, 40, 45, 46 and 52 when "enable_humseg_d3d_remote_calc" is "1" (or "2"
// without a second running mode for business type 3). VEKHumanSegmentCreateLocal makes the looper
// variant (vek/vekhumansegment_complex.h) for mode 48 while the core's complex mode is on.
VEK_API VEKErrorCode_ VEKHumanSegmentCreateRemote(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                  VEKHANDLE* out);
// The child's segmenter first and a local one on the second running mode while the child starts
// or after it failed; VEKHumanSegmentCreate picks it for "2" with a second running mode.
VEK_API VEKErrorCode_ VEKHumanSegmentCreateRemoteWithCpu(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                         VEKHANDLE* out);
// Uninit, then deletion; Uninit's code.
VEK_API VEKErrorCode_ VEKHumanSegmentDestroy(VEKHANDLE handle);
// The person mask of a frame: *mask (when mask is given) points to the w x h 8-bit alpha in the
// caller's orientation until the next call; *has_person (when given) 1 or 0. Without a person
// *mask is not written.
VEK_API VEKErrorCode_ VEKHumanSegmentProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                             int rotation, const unsigned char** mask, int* has_person);
// The frame composited over the blurred or replaced background into out (NV21 or NV12 frames).
VEK_API VEKErrorCode_ VEKHumanSegmentBlur(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                          int rotation, unsigned char* out, const _VEKRect* face);
// The same with the relighting table and level.
VEK_API VEKErrorCode_ VEKHumanSegmentBlurWithLut(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                                 int rotation, unsigned char* out, const char* lut, int level,
                                                 bool flag, const _VEKRect* face);
// A frame composited with the last frame's mask, without inference (a frame of that size).
VEK_API VEKErrorCode_ VEKHumanSegmentBlurByLastFrame(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                     _VEKImgFmt fmt, unsigned char* out, const _VEKRect* face);
// The low-light model directory of the segmenter's light fusion.
VEK_API VEKErrorCode_ VEKHumanSegmentBlurUpdateLut(VEKHANDLE handle, const char* lowlight_model_path,
                                                   VEKRunningMode_ mode, unsigned int w, unsigned int h);
VEK_API VEKErrorCode_ VEKHumanSegmentClearHistoryFrame(VEKHANDLE handle);
// The segmenter's own blender into *blender (it stays the segmenter's: never destroy it); none:
// "blender is null", 18 and *blender as it was.
VEK_API VEKErrorCode_ VEKHumanSegmentGetBlender(VEKHANDLE handle, VEKHANDLE* blender);
// A packed RGB background for the segmenter's blender.
VEK_API VEKErrorCode_ VEKHumanSegmentSetBackground(VEKHANDLE handle, const unsigned char* rgb, int w, int h);

// ---- Background blenders ----

// A blender that blurs backgrounds at w x h (has_hv: the caller's segmenter has a second model for
// turned frames). 0 with *out set; 1 with *out null when it cannot be made; 2 for a null out.
VEK_API VEKErrorCode_ VEKHumanSegmentCreateBlender(void* ctx, int w, int h, int has_hv, VEKHANDLE* out);
// The same blender in a child process: 0 with *out set; the start's code with *out untouched when
// the child cannot be started; 1 without memory; 2 for a null out.
VEK_API VEKErrorCode_ VEKHumanSegmentCreateBlenderRemote(void* ctx, int w, int h, int has_hv, VEKHANDLE* out);
// Deletes a blender of either creation; a null handle does nothing. 0.
VEK_API VEKErrorCode_ VEKHumanSegmentDestroyBlender(VEKHANDLE blender);
// The blender's Process without a small frame; the mask is used when it is not null.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderProcess(VEKHANDLE blender, unsigned char* img, int w, int h,
                                                    _VEKImgFmt fmt, int rotation, unsigned char* out,
                                                    const unsigned char* mask, int need_rotate, const char* lut,
                                                    int level, const _VEKRect* face);
// A packed RGB picture as background; null or a zero size returns to blur mode.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetBackground(VEKHANDLE blender, const unsigned char* rgb, int w, int h);
// A picture or video file as background ("": blur mode; a null path answers 2); 28 when a
// fall-back is shown.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetBackgroundWithFile(VEKHANDLE blender, const char* path);
// The fall-back file (null: none) and colour (0xAARRGGBB) for backgrounds that cannot be opened.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetDefaultBackground(VEKHANDLE blender, const char* path,
                                                                 unsigned int argb);
// The host's frame rate, which paces video backgrounds (0: one video frame per call).
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetFrameRate(VEKHANDLE blender, int fps);
// The last prepared background: its size, format 6, and its bytes into dst when dst is not null.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderGetCurBackground(VEKHANDLE blender, int* w, int* h, _VEKImgFmt* fmt,
                                                            unsigned char* dst);
// Pre-decode settings of video backgrounds; this blender stores them.
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetEnableVideoBkgPreDecode(VEKHANDLE blender, bool enable);
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetEnableVideoBkgPreDecodeLoadingMode(VEKHANDLE blender, bool wait);
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetMaxBkgDecodeFrameRate(VEKHANDLE blender, int fps);
VEK_API VEKErrorCode_ VEKHumanSegmentBlenderSetMaxDecodeVbgSize(VEKHANDLE blender, int size);


// ---- Mask processors ----
// A mask processor encodes person masks as a bare plane of levels (out_w x out_h bytes, one level
// 0..levels per pixel, no header), decodes such planes, and joins a frame with a mask into B, G,
// R, A pixels. Null handles and pointers, sizes below 1 or beyond an int's bytes answer 2.

// A new processor with its own scratch pool; 2 for a null out.
VEK_API VEKErrorCode_ VEKHumanSegmentCreateMaskProcessor(VEKHANDLE* out);
// Deletes the processor and its buffers; a null handle does nothing. 0.
VEK_API VEKErrorCode_ VEKHumanSegmentDestroyMaskProcessor(VEKHANDLE processor);
// A w x h mask of 0..1 floats, resized to out_w x out_h: each byte the low byte of
// trunc(levels * value).
VEK_API VEKErrorCode_ VEKHumanSegmentEncodeMask(VEKHANDLE processor, const float* mask, int w, int h,
                                                unsigned char* out, int out_w, int out_h, unsigned char levels);
// A w x h mask of 0..255 bytes, resized: each byte trunc(value * levels / 255).
VEK_API VEKErrorCode_ VEKHumanSegmentEncodeMaskU8(VEKHANDLE processor, const unsigned char* mask, int w, int h,
                                                  unsigned char* out, int out_w, int out_h, unsigned char levels);
// A w x h plane of levels, resized to out_w x out_h, then clamp(v / levels, 0, 1) * 255 (truncated;
// on processors with AVX2 rounded, so one higher at most). levels 0 answers 2.
VEK_API VEKErrorCode_ VEKHumanSegmentDecodeMask(VEKHANDLE processor, const unsigned char* encoded, int w, int h,
                                                unsigned char levels, unsigned char* out, int out_w, int out_h);
// The w x h frame (8 ARGB, 3 BGRA, 4 BGR, 5 NV21, 6 NV12; other formats answer 3) and its w x h
// mask as out_w x out_h pixels of B, G, R and the mask (the low byte of trunc(value * 255) for a
// float mask). Semi-planar frames need even sizes on both sides.
VEK_API VEKErrorCode_ VEKHumanSegmentFloatMaskCohere(VEKHANDLE processor, unsigned char* img, _VEKImgFmt fmt, int w,
                                                     int h, const float* mask, unsigned char* out, int out_w,
                                                     int out_h);
VEK_API VEKErrorCode_ VEKHumanSegmentMaskCohere(VEKHANDLE processor, unsigned char* img, _VEKImgFmt fmt, int w, int h,
                                                const unsigned char* mask, unsigned char* out, int out_w, int out_h);

}
