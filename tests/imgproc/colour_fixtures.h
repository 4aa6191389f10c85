// Frames for the colour and byte-order tests: random bytes that favour the extremes, where the
// fixed-point arithmetic saturates and rounds.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace vek {
namespace test {

inline std::vector<unsigned char> RandomFrame(size_t bytes, uint32_t seed) {
  static const unsigned char kEdges[] = {0, 1, 2, 15, 16, 17, 127, 128, 129, 235, 240, 253, 254, 255};
  std::mt19937 rng(seed);
  std::vector<unsigned char> frame(bytes);
  for (auto& b : frame) {
    const uint32_t r = rng();
    b = (r & 3) == 0 ? kEdges[(r >> 8) % sizeof(kEdges)] : static_cast<unsigned char>(r >> 16);
  }
  return frame;
}

// Bytes of a w x h semi-planar frame.
inline size_t SemiPlanarBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

}  // namespace test
}  // namespace vek
