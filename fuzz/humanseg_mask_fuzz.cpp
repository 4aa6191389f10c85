// libFuzzer target: encoded person masks, the bare planes of levels a peer sends. The first five
// bytes choose the plane's width and height (1..64), the size to decode to (1..128 each) and the
// level count; the rest is the plane (cut or padded with its own bytes to width x height). Each
// input is decoded, encoded back as bytes and as floats, and joined with a frame of each format.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vek/vekhumansegment_api.h"

namespace {

// The header and plane of a w x h mask of an ellipse at `levels`, as the encoder writes it.
vekfuzz::Bytes Seed(int w, int h, int out_w, int out_h, unsigned char levels) {
  std::vector<unsigned char> mask(static_cast<size_t>(w) * 4 * h * 4);
  for (int y = 0; y < h * 4; ++y)
    for (int x = 0; x < w * 4; ++x) {
      const double dx = (x - w * 2.0) / (w * 1.4), dy = (y - h * 2.4) / (h * 1.8);
      mask[static_cast<size_t>(y) * w * 4 + x] = dx * dx + dy * dy < 1.0 ? 255 : 0;
    }
  vekfuzz::Bytes out = {static_cast<unsigned char>(w - 1), static_cast<unsigned char>(h - 1),
                        static_cast<unsigned char>(out_w - 1), static_cast<unsigned char>(out_h - 1), levels};
  std::vector<unsigned char> plane(static_cast<size_t>(w) * h);
  VEKHANDLE p = nullptr;
  VEKHumanSegmentCreateMaskProcessor(&p);
  VEKHumanSegmentEncodeMaskU8(p, mask.data(), w * 4, h * 4, plane.data(), w, h, levels);
  VEKHumanSegmentDestroyMaskProcessor(p);
  vekfuzz::Append(out, plane);
  return out;
}

void Seeds(const vekfuzz::SeedWriter& write) {
  write("person_32x18_4_levels", Seed(32, 18, 128, 72, 4));
  write("person_16x16_2_levels_same_size", Seed(16, 16, 16, 16, 2));
  write("person_64x36_255_levels_shrunk", Seed(64, 36, 20, 11, 255));
  write("one_pixel", Seed(1, 1, 7, 3, 1));
  write("zero_levels", Seed(8, 8, 8, 8, 0));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int w = (data[0] & 63) + 1, h = (data[1] & 63) + 1;
  const int out_w = (data[2] & 127) + 1, out_h = (data[3] & 127) + 1;
  const unsigned char levels = data[4];
  const uint8_t* body = data + 5;
  const size_t body_size = size - 5;
  std::vector<unsigned char> plane(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = body[i % body_size];

  static VEKHANDLE processor = [] {
    VEKHANDLE p = nullptr;
    VEKHumanSegmentCreateMaskProcessor(&p);
    return p;
  }();
  std::vector<unsigned char> mask(static_cast<size_t>(out_w) * out_h);
  if (VEKHumanSegmentDecodeMask(processor, plane.data(), w, h, levels, mask.data(), out_w, out_h) != VEK_OK) return 0;

  // Back to levels, as bytes and as floats read from the plane's bytes.
  std::vector<unsigned char> again(plane.size());
  VEKHumanSegmentEncodeMaskU8(processor, mask.data(), out_w, out_h, again.data(), w, h, levels);
  std::vector<float> floats(plane.size());
  for (size_t i = 0; i < floats.size(); ++i) {
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits = bits << 8 | body[(i * 4 + k) % body_size];
    std::memcpy(&floats[i], &bits, sizeof(bits));  // any float: NaN, infinities, huge values
  }
  VEKHumanSegmentEncodeMask(processor, floats.data(), w, h, again.data(), w, h, levels);

  // The decoded mask joined with a frame of every format, at the mask's size and at the plane's.
  std::vector<unsigned char> frame(static_cast<size_t>(out_w) * out_h * 4, 0x80), bgra(frame.size());
  std::vector<unsigned char> small(static_cast<size_t>(w) * h * 4);
  for (int fmt = 0; fmt <= 8; ++fmt) {
    const _VEKImgFmt f = static_cast<_VEKImgFmt>(fmt);
    VEKHumanSegmentMaskCohere(processor, frame.data(), f, out_w, out_h, mask.data(), bgra.data(), out_w, out_h);
    VEKHumanSegmentMaskCohere(processor, frame.data(), f, out_w, out_h, mask.data(), small.data(), w, h);
  }
  std::vector<float> fmask(mask.size());
  for (size_t i = 0; i < fmask.size(); ++i) fmask[i] = floats[i % floats.size()];
  VEKHumanSegmentFloatMaskCohere(processor, frame.data(), VEKIMGFMT_BGR, out_w, out_h, fmask.data(), small.data(), w,
                                 h);
  return 0;
}
