// Fixtures of the filter tests: seeded images, padded destinations whose gaps must stay
// untouched, and the border rules written out independently of the library's helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vekcore/vekcore_devinfo.h"

namespace vek {
namespace test {

inline std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(0, 255);
  std::vector<unsigned char> v(n);
  for (auto& x : v) x = static_cast<unsigned char>(dist(gen));
  return v;
}

inline std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -4.0f, float hi = 4.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Reflect-101 for one reflection (the edge element is not repeated), replicate, or -1 for a
// constant border; codes as BORDER_TYPE.
inline int BorderRead(int i, int n, int border) {
  if (i >= 0 && i < n) return i;
  if (border == 0) return -1;
  if (border == 1 || n == 1) return i < 0 ? 0 : n - 1;
  return i < 0 ? -i : 2 * n - 2 - i;
}

// A destination of h rows `step` elements apart, filled with a sentinel, so tests can check that
// a call wrote the w*c elements of each row and nothing else.
template <class T>
struct SteppedImage {
  SteppedImage(int w, int h, int c, int step, T sentinel) : w(w), h(h), c(c), step(step), sentinel(sentinel) {
    data.assign(static_cast<size_t>(step) * h + step, sentinel);  // one spare row after the image
  }
  T* ptr() { return data.data(); }
  T at(int x, int y, int k) const { return data[static_cast<size_t>(y) * step + x * c + k]; }
  // Gaps between rows and the spare row still hold the sentinel.
  bool GapsUntouched() const {
    for (int y = 0; y <= h; ++y)
      for (int e = y < h ? w * c : 0; e < step; ++e)
        if (data[static_cast<size_t>(y) * step + e] != sentinel) return false;
    return true;
  }
  // The image as packed rows.
  std::vector<T> Packed() const {
    std::vector<T> out;
    for (int y = 0; y < h; ++y)
      out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(y) * step,
                 data.begin() + static_cast<ptrdiff_t>(y) * step + w * c);
    return out;
  }
  int w, h, c, step;
  T sentinel;
  std::vector<T> data;
};

}  // namespace test
}  // namespace vek
