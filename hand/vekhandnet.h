// The single-input network that the hand segmenters and the key-point models run: the blocks of
// pool it needs and the letterboxed run of one frame. Library-internal.
#pragma once

#include "hand/vekhandutil.h"
#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

// The owner's network and blocks, as one frame call uses them.
struct HandNetRun {
  VEKHANDLE engine = nullptr;
  float** inputs = nullptr;  // the engine's input array; inputs[0] receives the planar floats
  float** output = nullptr;  // the engine's one-element output array
  unsigned char* letterbox = nullptr;
  int input_w = 0;
  int input_h = 0;
  const float* mean = nullptr;   // 3 values, or null for none
  const float* scale = nullptr;  // 3 values, or null for none
  int map_w = 0;                 // the map whose crop of the picture must not be empty
  int map_h = 0;
  VEKBusinessMemPool* pool = nullptr;
};

// The front of a letterboxed network's frame call: PrepareHandFrame into want_fmt,
// LetterboxHandInput, then the engine (a refusal logged "DoProcess fail"). On success frame holds
// the upright frame, for the caller to release, and inner_w, inner_h the picture's size inside the
// letterbox; on a refusal the frame is already released.
VEKErrorCode_ RunLetterboxedHandNet(const char* tag, const char* source, const HandNetRun& run, unsigned char* img,
                                    int w, int h, int fmt, int rotation, int want_fmt, HandFrame* frame, int* inner_w,
                                    int* inner_h);

// The blocks a network of in_w x in_h x 3 input and out_w x out_h x out_c output runs with, taken
// from pool in this order: the output floats, the planar input floats and the letterbox bytes.
// False when any is missing; what was taken stays for ReleaseHandNet.
bool AllocHandNetBuffers(VEKBusinessMemPool* pool, int in_w, int in_h, int out_w, int out_h, int out_c,
                         float** output, float** input, unsigned char** letterbox);
// Gives the blocks back and destroys the engine; every pointer is left null.
void ReleaseHandNet(VEKBusinessMemPool* pool, void** engine, float** output, float** input,
                    unsigned char** letterbox);

}  // namespace vek
