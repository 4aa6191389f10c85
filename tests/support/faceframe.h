// A frame for the face-beauty tests, made in code: an NV12 picture (chroma constant per 2 x 2
// block, so the RGB and BGR forms carry the same picture) with a noisy skin patch, a textured
// non-skin patch and a sharp black-and-white edge, plus the same picture in the other formats.
//   vek::test::FaceFrame frame(640, 360);
//   frame.In(6)        // the NV12 bytes (5 NV21, 2 RGB, 4 BGR)
//   frame.skin         // where the skin patch is (its inner part, away from its border)
#pragma once

#include <cstdint>
#include <vector>

namespace vek {
namespace test {

struct Region {
  int x, y, w, h;
};

class FaceFrame {
 public:
  // w and h even. seed varies the noise.
  FaceFrame(int w, int h, unsigned seed = 1);

  int w, h;
  Region skin, texture, edge;  // skin: noisy skin tone; texture: grey noise; edge: a vertical step
  std::vector<uint8_t> nv12;

  // The picture in format fmt (2 RGB, 4 BGR, 5 NV21, 6 NV12).
  std::vector<uint8_t> In(int fmt) const;
  // A frame of format fmt as RGB, for comparing the formats' results.
  std::vector<uint8_t> AsRgb(const std::vector<uint8_t>& frame, int fmt) const;

  // Mean and variance of the luma (Y of NV12 or NV21; the image library's luma of RGB / BGR) of a
  // frame of format fmt over a region.
  void LumaStats(const std::vector<uint8_t>& frame, int fmt, Region r, double* mean, double* var) const;
  // Largest byte difference of two frames of format fmt over a region (all channels, chroma of the
  // region's blocks included).
  int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int fmt, Region r) const;
};

// Largest difference of two byte vectors of one size.
int MaxByteDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace test
}  // namespace vek
