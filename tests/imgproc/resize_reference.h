// What the resize tests compare against: random fixtures and a half-pixel bilinear sample in
// double precision, written from the definition rather than from the kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vek {
namespace test {

inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() & 0xFF);
  return v;
}

inline std::vector<float> RandomFloats(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& f : v) f = dist(rng);
  return v;
}

struct ResizeSize {
  int sw, sh, dw, dh;
};

// Odd sizes, exact halving and doubling, large factors both ways, single rows and columns.
inline constexpr ResizeSize kResizeSizes[] = {
    {37, 23, 61, 41}, {61, 41, 37, 23}, {74, 46, 37, 23}, {33, 17, 66, 34}, {256, 9, 1280, 45}, {97, 51, 13, 7},
    {1, 19, 5, 33},   {19, 1, 33, 5},   {40, 1, 13, 1},   {1, 40, 1, 13},   {9, 9, 1, 1},       {64, 32, 32, 16},
};

// Sample (x, y, k) of a sw x sh -> dw x dh resize: position (i + 0.5) * src / dst - 0.5, clamped
// into the source (replicated borders).
template <class T>
double ReferenceSample(const std::vector<T>& src, int sw, int sh, int c, int dw, int dh, int x, int y, int k) {
  auto axis = [](int i, int s, int d, int* lo, int* hi, double* t) {
    double f = (i + 0.5) * s / d - 0.5;
    f = std::min(std::max(f, 0.0), static_cast<double>(s - 1));
    *lo = static_cast<int>(std::floor(f));
    *hi = std::min(*lo + 1, s - 1);
    *t = f - *lo;
  };
  int x0, x1, y0, y1;
  double tx, ty;
  axis(x, sw, dw, &x0, &x1, &tx);
  axis(y, sh, dh, &y0, &y1, &ty);
  auto at = [&](int xx, int yy) { return static_cast<double>(src[(static_cast<size_t>(yy) * sw + xx) * c + k]); };
  double top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
  double bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
  return top * (1 - ty) + bottom * ty;
}

// Largest distance below and above the reference over the whole image.
struct Deviation {
  double below = 0, above = 0;
};

template <class T>
Deviation DeviationFromReference(const std::vector<T>& src, int sw, int sh, const std::vector<T>& out, int dw, int dh,
                                 int c) {
  Deviation d;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int k = 0; k < c; ++k) {
        double diff = out[(static_cast<size_t>(y) * dw + x) * c + k] - ReferenceSample(src, sw, sh, c, dw, dh, x, y, k);
        d.below = std::max(d.below, -diff);
        d.above = std::max(d.above, diff);
      }
  return d;
}

}  // namespace test
}  // namespace vek
