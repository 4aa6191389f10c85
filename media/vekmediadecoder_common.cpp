/*
 * Supplies the decoders with reusable frame buffers, looked up by byte count, and with a common
 * way to fill the optional results of a facts query.
 */
#include "media/vekmediadecoder_common.h"

#include <memory>
#include <new>
#include <vector>

#include "vekcore/vekcore_log.h"

namespace vek {

VEKErrorCode_ SizedFrameBuffer(std::map<size_t, VEKMediaFrame>& buffers, size_t bytes, const char* tag,
                               const char* source, VEKMediaFrame& out) {
  // The result shares its memory with the map, so two requests for 24 bytes yield the same buffer,
  // old content included.
  auto it = buffers.find(bytes);
  if (it != buffers.end()) {
    out = it->second;
    return VEK_OK;
  }
  try {
    out = std::make_shared<std::vector<unsigned char>>(bytes);
    // This stays inside the try because adding a map entry allocates too.
    buffers[bytes] = out;
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "try to malloc %llu bytes failed", static_cast<unsigned long long>(bytes));
    return VEK_ERR_NO_MEMORY;
  }
  return VEK_OK;
}

VEKErrorCode_ AnswerFrameInfo(int* w, int* h, int* frames, int* rotation, float* duration_ms, int width, int height,
                              int frame_count, int rotation_value, float duration_value) {
  if (w != nullptr) *w = width;
  if (h != nullptr) *h = height;
  if (frames != nullptr) *frames = frame_count;
  if (rotation != nullptr) *rotation = rotation_value;
  if (duration_ms != nullptr) *duration_ms = duration_value;
  return VEK_OK;
}

}  // namespace vek
