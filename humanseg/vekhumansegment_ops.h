// Pixel operations of the person segmenter and its blender: mirroring a semi-planar frame with
// its mask, cropping a rectangle out of a plane, and the masked blend of a frame over a
// background. Internal to the library; the functions marked VEK_API are exported for the tests
// (this header is not installed).
#pragma once

#include <vector>

#include "vek/vekimgdef.h"
#include "vekcore/vekcore_log.h"

// The segmenter, its blender and light fusion log under one tag and source name.
#define HUMANSEG_LOG(level, ...) VEKLOG(level, "VEKHumanSegment", "vekhumansegment", __VA_ARGS__)

namespace vek {

// Rows reversed: luma row y becomes row h - 1 - y, chroma row r becomes h / 2 - 1 - r (pairs in
// their order), mask row y becomes h - 1 - y. The outputs grow to w x h x 3 / 2 and w x h bytes
// and never shrink; with a null mask, mask_out is not touched.
VEK_API void FlipNv12Vertical(const unsigned char* frame, int w, int h, const unsigned char* mask,
                              std::vector<unsigned char>* frame_out, std::vector<unsigned char>* mask_out);
// Columns reversed: luma and mask byte x becomes w - 1 - x, chroma pair j becomes pair w / 2 - 1 - j
// with its two bytes kept in order. Containers as above.
VEK_API void MirrorNv12Horizontal(const unsigned char* frame, int w, int h, const unsigned char* mask,
                                  std::vector<unsigned char>* frame_out, std::vector<unsigned char>* mask_out);

// The part of rect that lies inside a src_w x src_h plane; false when nothing of it does.
bool ClipToPlane(int src_w, int src_h, const _VEKRect& rect, _VEKRect* clipped);
// Copies the part of rect inside the plane into dst, rows packed at the clipped width; false
// (nothing copied) when that part is empty. dst holds the clipped width x height bytes.
VEK_API bool CropPlane(const unsigned char* src, int src_w, int src_h, unsigned char* dst, const _VEKRect* rect);

// ---- Masked blend ----
// out = (m * f + (256 - m) * b + 128) >> 8 per luma byte; both bytes of chroma pair i of chroma row
// j take the mask byte at column 2i of row 2j. swap_bg_pairs reads the background's pairs in the
// other order (an NV12 background under an NV21 frame). w and h even.
VEK_API void BlendSemiPlanar(const unsigned char* frame, const unsigned char* bg, const unsigned char* mask,
                             unsigned char* out, int w, int h, bool swap_bg_pairs);

// The row kernels behind it: scalar reference first, then its AVX2 twin (chosen per call).
// Luma: n bytes, each with its own mask byte.
void BlendLumaRow_c(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o, int n);
void BlendLumaRow_avx(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o, int n);
// Chroma: n bytes (n / 2 pairs); byte k takes mask byte k & ~1 of the mask row and background byte
// k ^ 1 when swapped.
void BlendChromaRow_c(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o, int n,
                      bool swap_bg_pairs);
void BlendChromaRow_avx(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o,
                        int n, bool swap_bg_pairs);

// The per-byte formula, shared by the scalar kernels and the AVX2 tails. Internal linkage, so the
// copy compiled with -mavx2 never stands in for the scalar one at link time.
namespace {
inline unsigned char BlendByte(unsigned f, unsigned b, unsigned m) {
  return static_cast<unsigned char>((m * f + (256u - m) * b + 128u) >> 8);
}
}  // namespace

}  // namespace vek
