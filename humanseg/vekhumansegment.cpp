// The person segmenter's pixel operations that its blender and light fusion share: mirroring a
// semi-planar frame with its mask, and cropping a rectangle out of a plane.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "humanseg/vekhumansegment_ops.h"

namespace vek {

namespace {

// Grows a container to at least n bytes; it never shrinks, so a steady frame size allocates once.
unsigned char* AtLeast(std::vector<unsigned char>* v, size_t n) {
  if (v->size() < n) v->resize(n);
  return v->data();
}

void ReverseRows(const unsigned char* src, unsigned char* dst, size_t row_bytes, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + (rows - 1 - y) * row_bytes, src + y * row_bytes, row_bytes);
}

// Elements of `size` bytes in every row, in reverse order within the row.
template <int size>
void ReverseColumns(const unsigned char* src, unsigned char* dst, int elems, int rows) {
  const size_t row = static_cast<size_t>(elems) * size;
  for (int y = 0; y < rows; ++y) {
    const unsigned char* s = src + y * row;
    unsigned char* d = dst + y * row;
    for (int x = 0; x < elems; ++x) std::memcpy(d + (elems - 1 - x) * size, s + x * size, size);
  }
}

bool FrameArgsOk(const unsigned char* frame, int w, int h, const std::vector<unsigned char>* frame_out) {
  return frame != nullptr && frame_out != nullptr && w > 0 && h > 0 &&
         static_cast<int64_t>(w) * h * 3 / 2 <= INT32_MAX;
}

}  // namespace

void FlipNv12Vertical(const unsigned char* frame, int w, int h, const unsigned char* mask,
                      std::vector<unsigned char>* frame_out, std::vector<unsigned char>* mask_out) {
  if (!FrameArgsOk(frame, w, h, frame_out)) return;
  const size_t luma = static_cast<size_t>(w) * h;
  unsigned char* out = AtLeast(frame_out, luma * 3 / 2);
  ReverseRows(frame, out, w, h);
  ReverseRows(frame + luma, out + luma, w, h / 2);
  if (mask != nullptr && mask_out != nullptr) ReverseRows(mask, AtLeast(mask_out, luma), w, h);
}

void MirrorNv12Horizontal(const unsigned char* frame, int w, int h, const unsigned char* mask,
                          std::vector<unsigned char>* frame_out, std::vector<unsigned char>* mask_out) {
  if (!FrameArgsOk(frame, w, h, frame_out)) return;
  const size_t luma = static_cast<size_t>(w) * h;
  unsigned char* out = AtLeast(frame_out, luma * 3 / 2);
  ReverseColumns<1>(frame, out, w, h);
  ReverseColumns<2>(frame + luma, out + luma, w / 2, h / 2);
  if (mask != nullptr && mask_out != nullptr) ReverseColumns<1>(mask, AtLeast(mask_out, luma), w, h);
}

bool ClipToPlane(int src_w, int src_h, const _VEKRect& rect, _VEKRect* clipped) {
  // 64-bit edges: a host's rectangle may sit anywhere in the int range.
  const int64_t x0 = std::max<int64_t>(rect.left, 0);
  const int64_t y0 = std::max<int64_t>(rect.top, 0);
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(rect.left) + rect.width, src_w);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(rect.top) + rect.height, src_h);
  if (x1 - x0 < 1 || y1 - y0 < 1) return false;
  *clipped = {static_cast<int>(y0), static_cast<int>(x0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
  return true;
}

bool CropPlane(const unsigned char* src, int src_w, int src_h, unsigned char* dst, const _VEKRect* rect) {
  _VEKRect r;
  if (src == nullptr || dst == nullptr || rect == nullptr || !ClipToPlane(src_w, src_h, *rect, &r)) return false;
  for (int y = 0; y < r.height; ++y) {
    std::memcpy(dst + static_cast<size_t>(y) * r.width, src + static_cast<size_t>(r.top + y) * src_w + r.left,
                r.width);
  }
  return true;
}

}  // namespace vek
