// The single-input network that the hand segmenters and the key-point models run: the blocks of
// pool it needs and the letterboxed run of one frame. Library-internal.
#pragma once

#include <istream>
#include <new>
#include <string>

#include "hand/vekhandutil.h"
#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"
#include "vekcore/vekcore_log.h"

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

// The head both segmentation configurations open with: the output blob's name, the input width and
// height, three means and one scale for all three channels. A token that does not read leaves its
// value.
void ReadSegmentConfigHead(std::istream& in, std::string* output_blob, int* input_w, int* input_h, float mean[3],
                           float scale[3]);

// The frame of an Init: 6 ("it is already init") unless state is none, then state busy while body
// runs. Body's refusal is answered with the state left busy; a std::bad_alloc out of body is logged
// (alloc_text), release runs and 1 is answered; on success the state becomes ready.
template <class Body, class Release>
VEKErrorCode_ GuardedHandInit(int& state, const char* tag, const char* source, const char* alloc_text, Body body,
                              Release release) {
  if (state != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state = VEK_STATE_BUSY;
  try {
    const VEKErrorCode_ ret = body();
    if (ret != VEK_OK) return ret;
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "%s", alloc_text);
    release();
    return VEK_ERR_NO_MEMORY;
  }
  state = VEK_STATE_READY;
  return VEK_OK;
}

}  // namespace vek
