// Checks and steps that every hand, gesture and touch feature shares: frame and size checks, the
// upright copy of a frame, the version marker probe, saturating conversions and token reading of
// configuration files. Library-internal.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <json/json.h>

#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

// The rotation argument reduced into 0..359 (negative angles gain multiples of 360).
int ReduceHandRotation(int rotation);

// A caller's frame: not null, positive sizes, w * h * 3 (and the frame's own bytes) within an int,
// even sizes for the semi-planar formats. 0, or 2 with a line under tag and source.
VEKErrorCode_ CheckHandFrame(const char* tag, const char* source, const unsigned char* img, int w, int h, int fmt);

// w * h * c elements of elem bytes each: every factor positive and the byte count within an int.
bool HandBufferFits(int64_t w, int64_t h, int64_t c, int64_t elem);
// An engine blob {n, c, h, w} whose c * h * w elements of elem bytes fit a buffer (HandBufferFits).
bool HandBlobFits(const int dims[4], int64_t elem);

// The frame as an upright packed 3-byte image in want_fmt (BGR or RGB). A frame already in
// want_fmt at rotation 0 is used in place; otherwise it is converted into a block of pool and
// turned upright by 360 - rotation (width and height swap for 90 and 270). A format that cannot
// be converted answers 11, any other refusal 2 (both logged under tag and source).
struct HandFrame {
  unsigned char* data = nullptr;
  int w = 0;
  int h = 0;
  bool owned = false;  // data is a block of the pool
};
VEKErrorCode_ MakeUprightHandFrame(const char* tag, const char* source, unsigned char* img, int w, int h, int fmt,
                                   int rotation, int want_fmt, VEKBusinessMemPool* pool, HandFrame* out);
void ReleaseHandFrame(HandFrame* frame, VEKBusinessMemPool* pool);
// The front of every frame call: CheckHandFrame, then MakeUprightHandFrame; the first refusal is
// answered.
VEKErrorCode_ PrepareHandFrame(const char* tag, const char* source, unsigned char* img, int w, int h, int fmt,
                               int rotation, int want_fmt, VEKBusinessMemPool* pool, HandFrame* out);

// The part of an out_w x out_h network map that covers the picture of inner_w x inner_h inside an
// in_w x in_h letterbox: x = (out_w - out_w * inner_w / in_w) / 2 cells each side, in integers;
// likewise y. Empty (w or h below 1) when the picture is thinner than a map cell.
struct MapCrop {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};
MapCrop LetterboxMapCrop(int out_w, int out_h, int in_w, int in_h, int inner_w, int inner_h);

// The engine of a single-input network with planar float input {1, 3, input_h, input_w} and one
// output, from model_base + ".bin" and its structure file. Answers 8 ("found no model file"), the
// core's code of creation ("CreateVEKModelEngine fail") or of the blob query ("GetBlobDimension
// fail"), 3 for output dimensions no buffer can hold (the blob is named), each logged under tag
// and source; on every failure no engine is left. dims receives {n, c, h, w} of the output.
VEKErrorCode_ CreateHandEngine(const char* tag, const char* source, void* ctx, const std::string& model_base,
                               const std::string& input_blob, const std::string& output_blob, int input_w,
                               int input_h, VEKRunningMode_ mode, VEKHANDLE* engine, int dims[4]);
// The same for a network with output_count outputs (dims[k] receives output k's dimensions); each
// failure text ends with text_end (for example " !!!").
VEKErrorCode_ CreateHandEngine(const char* tag, const char* source, void* ctx, const std::string& model_base,
                               const std::string& input_blob, const std::string* output_blobs, int output_count,
                               int input_w, int input_h, VEKRunningMode_ mode, const char* text_end,
                               VEKHANDLE* engine, int (*dims)[4]);

// The network input of a segmentation frame: the upright frame letterboxed into letterbox
// (input_w x input_h x 3 bytes), then planar floats (v - mean) * scale into input. The picture's
// size inside the letterbox goes to inner_w, inner_h. Answers 2 (logged) when the picture, or its
// crop of the out_w x out_h map, is empty; nothing is converted then.
VEKErrorCode_ LetterboxHandInput(const char* tag, const char* source, const HandFrame& frame, unsigned char* letterbox,
                                 float* input, int input_w, int input_h, const float mean[3], const float scale[3],
                                 int out_w, int out_h, VEKBusinessMemPool* pool, int* inner_w, int* inner_h);

// A JSON configuration file. False when it does not open; a text that does not parse, or is not
// an object, reads as an object without keys.
bool ReadHandJsonFile(const std::string& path, Json::Value* root);
// root[key] as a text or an int. An absent key leaves value alone; a value of another type is
// logged under tag and source ("config key %s has the wrong type") and answers false.
bool ReadHandJsonText(const char* tag, const char* source, const Json::Value& root, const char* key,
                      std::string* value);
bool ReadHandJsonInt(const char* tag, const char* source, const Json::Value& root, const char* key, int* value);

// Whether model_dir holds the marker file (for example "v2.md"); only its opening is tried.
bool HasModelDirMarker(const std::string& model_dir, const std::string& marker);

// (int)v for the scaled coordinates of rectangles and points, saturated at the int range; NaN is 0.
int TruncateToInt(double v);

// The hand rectangle squared about its centre (side = the longer side, offsets by integer
// division), grown by margin (half of it each side, in single precision), its top-left corner
// kept at 0 or more and its sides cut to the w x h frame.
void SquareHandRect(VEKRect_& rect, int w, int h, float margin);
// Whether rect lies inside a w x h frame (a caller's rectangle, checked before anything is cut).
bool IsRectInFrame(const VEKRect_& rect, int w, int h);
// A rectangle of the upright picture in the caller's w x h frame at rotation 90, 180 or 270 (other
// rotations leave it as it is).
void MapHandRectFromUpright(VEKRect_& rect, int w, int h, int rotation);

// A label copied into a caller's buffer of size bytes with "%s", cut to fit, always terminated.
void CopyLabelOut(const std::string& label, char* dst, size_t size);

// One whitespace-separated token of a configuration file: value changes only when the token
// reads as a T, so a refused or missing token leaves the previous value.
template <class T>
bool ReadConfigToken(std::istream& in, T& value) {
  T read{};
  if (!(in >> read)) return false;
  value = read;
  return true;
}

}  // namespace vek
