// vek_media: opens, inspects and decodes image and video files into frames of any size, tells
// what a media file holds, decodes a whole video to raw I420 and writes JPEG files. FFmpeg
// (libavformat, libavcodec, libswscale) decodes, TurboJPEG encodes. docs/platform-media.md
// describes every call, the codes and the settings.
//
// Every call answers an int, 0 meaning success, unless said otherwise; the codes are below.
// Handles are opaque; one handle serves one thread at a time.
#pragma once

#include <cstdint>

#define VEKMEDIA_API __attribute__((visibility("default")))

enum : int {
  VEKMEDIA_OK = 0,
  VEKMEDIA_ERR_NO_MEMORY = 1,
  VEKMEDIA_ERR_INVALID_ARG = 2,   // null pointer, size not positive, odd where even is needed, bytes beyond int
  VEKMEDIA_ERR_UNSUPPORTED = 3,   // file type, format code or stream the library does not handle
  VEKMEDIA_ERR_OPEN = 4,          // the file cannot be opened or holds no picture
  VEKMEDIA_ERR_DECODE = 5,        // no frame could be decoded
  VEKMEDIA_ERR_WRITE = 6,         // the output file could not be written
  VEKMEDIA_ERR_NO_HWACCEL = 7,    // hardware decoding asked for and no device opens for the file
  VEKMEDIA_ERR_TOO_SMALL = 8,     // the caller's buffer is too small (the needed length is given)
};

// Format codes of the frame calls.
enum : int {
  VEKMEDIA_FMT_NV21 = 0,  // w*h luma, then (w/2)*(h/2) pairs V, U; w and h even
  VEKMEDIA_FMT_NV12 = 1,  // the same with pairs U, V
  VEKMEDIA_FMT_BGR = 2,
  VEKMEDIA_FMT_RGB = 3,
};

// Hardware-decoding test setting (VEKMediaSetHardwareTest, VEK_MEDIA_HW_TEST).
enum : int {
  VEKMEDIA_HW_REAL = 0,     // hardware decoding is asked of the devices libavcodec knows
  VEKMEDIA_HW_EMULATE = 1,  // a hardware open decodes in software and reports hardware in use
  VEKMEDIA_HW_CRASH = 2,    // a hardware open aborts the process
  VEKMEDIA_HW_HANG = 3,     // a hardware open never returns
};

extern "C" {

// ---- decoding ----

// Opens an image (jpg, jpeg, png, bmp) or video (mp4, mov) file; the extension chooses which, and
// the content must match a media format of that kind. hw 1 asks for hardware decoding: 7 when no
// device opens for the file. reserved: -1. *handle is set on success and null on failure.
VEKMEDIA_API int InitDecoder(const char* path, void** handle, int hw, int reserved);
VEKMEDIA_API int UnInitDecoder(void* handle);
// Stored size (before rotation); rotation in degrees (0, 90, 180, 270) is the clockwise turn that
// makes the picture upright; frames the exact count; duration in ms. A still: 1 frame, 0 ms.
VEKMEDIA_API int GetFrameRawInfo(void* handle, int* width, int* height, int* rotation, int* frames,
                                 float* duration_ms);
// Decodes one frame, scaled bilinearly to width x height in format code into dst, which receives
// exactly width*height*3 bytes (RGB, BGR) or width*height*3/2 (NV21, NV12) and nothing more.
// seek 1: frame index in presentation order (an index at or past the count gives the last frame).
// seek 0: index frames are passed over, then the next is handed out. Sequential reads loop unless
// looping is switched off; a still hands out its picture on every call.
VEKMEDIA_API int GetDecoderFrame(void* handle, int width, int height, int code, int seek, int index,
                                 unsigned char* dst);
// GetDecoderFrame of the window (x, y, w, h) of the width x height picture only: dst receives
// w*h*3 or w*h*3/2 bytes, the window's rows packed. The window lies inside the picture, with even
// x and y (and w, h) for NV12 / NV21; anything else answers VEKMEDIA_ERR_INVALID_ARG.
VEKMEDIA_API int GetDecoderFrameWindow(void* handle, int width, int height, int code, int seek, int index, int x,
                                       int y, int w, int h, unsigned char* dst);
// 1 for a still image, 0 for a video (and for a null handle).
VEKMEDIA_API int IsDecodeImg(void* handle);
// 1 when hardware decoding is in use.
VEKMEDIA_API int IsHwaccel(void* handle);
// True once the last frame of the stream has been handed out (until a later read moves on).
VEKMEDIA_API bool IsMediaDecodeFinished(void* handle);
// Looping of sequential reads, on by default. Off: a read past the end hands out the last frame
// again. Answers 0.
VEKMEDIA_API int EnableLoopMode(void* handle, bool enable);

// ---- logging ----

// Receives the library's lines and libavcodec's / libavformat's, whole lines without the newline.
// Levels: 0 debug (libav verbose and debug), 1 information, 2 warning, 3 error (libav error and
// worse), 4 trace. Null removes the callback. Answers 0.
typedef void (*VEKMediaLogFunc)(int level, const char* text);
VEKMEDIA_API int VEKMediaSetLogFuncSimple(VEKMediaLogFunc callback);

// ---- whole files ----

// Writes a terminated JSON text describing path into json when capacity allows, and always sets
// *length to the bytes needed (terminator included): {"container", "duration_ms", "streams": [{
// "type", "codec", and per type "width", "height", "rotation", "frames", "rate" (video) or
// "sample_rate", "channels" (audio)}]}. 8 when it does not fit (json untouched).
VEKMEDIA_API int InquireMediaInfo(const char* path, char* json, int capacity, int* length);
// Decodes every frame of the video in_path as planar I420 (w*h luma, then U, then V) at w x h
// into out_path, created anew; 0 x 0 takes the stored size. Sizes must be even. On failure the
// output file does not exist.
VEKMEDIA_API int DecodeVideoFileToRawYUV420P(const char* in_path, const char* out_path, int width, int height);

// ---- encoding ----

// Writes data (width x height, format code) as a JPEG of out_width x out_height to path, scaled
// bilinearly first when the sizes differ. The file is written whole: on failure no file (and no
// partial file) is left at path.
VEKMEDIA_API int EncoderImage(const unsigned char* data, int width, int height, int code, int out_width,
                              int out_height, const char* path);

// ---- settings (each also read once from the environment) ----

// Decoder threads of handles opened afterwards; 0 returns to the default, one per physical core.
// Environment: VEK_MEDIA_THREADS.
VEKMEDIA_API void VEKMediaSetDecoderThreads(int threads);
VEKMEDIA_API int VEKMediaGetDecoderThreads(void);
// JPEG quality 1..100 (default 90); 0 returns to the default. Environment: VEK_MEDIA_JPEG_QUALITY.
VEKMEDIA_API void VEKMediaSetJpegQuality(int quality);
VEKMEDIA_API int VEKMediaGetJpegQuality(void);
// VEKMEDIA_HW_*. Environment: VEK_MEDIA_HW_TEST=emulate|crash|hang.
VEKMEDIA_API void VEKMediaSetHardwareTest(int mode);
VEKMEDIA_API int VEKMediaGetHardwareTest(void);

}
