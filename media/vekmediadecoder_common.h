// Steps every decoder shares: the frame buffers kept per byte size and the answer of the facts
// query. Library-internal.
#pragma once

#include <cstddef>
#include <map>

#include "vek/vekmediadecoder.h"

namespace vek {

// The buffer of bytes bytes from buffers, made and kept there on first use, so that a steady size
// allocates once. 1 (logged under tag and source) when it cannot be made.
VEKErrorCode_ SizedFrameBuffer(std::map<size_t, VEKMediaFrame>& buffers, size_t bytes, const char* tag,
                               const char* source, VEKMediaFrame& out);

// The facts query's answer: each value to its out pointer where that is not null. 0.
VEKErrorCode_ AnswerFrameInfo(int* w, int* h, int* frames, int* rotation, float* duration_ms, int width, int height,
                              int frame_count, int rotation_value, float duration_value);

}  // namespace vek
