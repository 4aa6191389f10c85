/*
 * Paints one test picture in the constructor as NV12 bytes, then derives the other formats from
 * those bytes on request and measures frames of the same size. In converts outwards, AsRgb brings
 * a frame back to RGB, and LumaStats and MaxDiff walk the pixels of a region. The measuring
 * methods take the row length from w and h and check no bounds, so frames must be full size and
 * regions must lie inside the picture.
 */
#include "support/faceframe.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "vek/vekfunc.h"

namespace vek {
namespace test {

namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

bool Inside(Region r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// Widen a region by m pixels on every side.
Region Grow(Region r, int m) { return {r.x - m, r.y - m, r.w + 2 * m, r.h + 2 * m}; }

}  // namespace

FaceFrame::FaceFrame(int width, int height, unsigned seed) : w(width), h(height) {
  // Three columns: textured grey, skin, a step edge; each well inside its column.
  const int col = w / 3, mx = col / 6, my = h / 6;
  // At 640 x 360, col is 213, mx 35 and my 60, so texture is {35, 60, 143, 240} and skin starts at
  // x = 248.
  texture = {mx, my, col - 2 * mx, h - 2 * my};
  skin = {col + mx, my, col - 2 * mx, h - 2 * my};
  edge = {2 * col + mx, my, col - 2 * mx, h - 2 * my};
  nv12.assign(static_cast<size_t>(w) * h * 3 / 2, 128);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 8.0);
  std::uniform_int_distribution<int> grain(-40, 40);
  // Growing by half the smaller margin (17 pixels at 640 x 360) keeps the painted tone inside its
  // column, so no pixel belongs to two patches.
  const Region skin_area = Grow(skin, std::min(mx, my) / 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = 60 + (100 * y) / h;  // a calm grey backdrop
      if (Inside(texture, x, y)) v = 120 + grain(rng);
      if (Inside(skin_area, x, y)) v = 165 + static_cast<int>(noise(rng));
      if (Inside(edge, x, y)) v = x < edge.x + edge.w / 2 ? 30 : 225;
      nv12[static_cast<size_t>(y) * w + x] = Clamp(v);
    }
  }
  uint8_t* uv = nv12.data() + static_cast<size_t>(w) * h;
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      // The top-left pixel decides for its whole 2 x 2 block. x is even, so it is also the offset
      // of U in the row of interleaved pairs.
      if (Inside(skin_area, x, y)) {
        uv[(y / 2) * w + x] = 106;      // U
        uv[(y / 2) * w + x + 1] = 156;  // V
      }
    }
  }
}

std::vector<uint8_t> FaceFrame::In(int fmt) const {
  std::vector<uint8_t> out;
  std::vector<uint8_t> src = nv12;
  switch (fmt) {
    case 6:
      return nv12;
    case 5:
      out = nv12;
      for (size_t i = static_cast<size_t>(w) * h; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
      return out;
    case 2:
      out.resize(static_cast<size_t>(w) * h * 3);
      vek::nv122rgb(src.data(), out.data(), w, h);
      return out;
    default: {
      out.resize(static_cast<size_t>(w) * h * 3);
      vek::nv122bgr(src.data(), out.data(), w, h);
      return out;
    }
  }
}

std::vector<uint8_t> FaceFrame::AsRgb(const std::vector<uint8_t>& frame, int fmt) const {
  std::vector<uint8_t> src = frame, rgb(static_cast<size_t>(w) * h * 3);
  if (fmt == 6) vek::nv122rgb(src.data(), rgb.data(), w, h);
  if (fmt == 5) vek::nv212rgb(src.data(), rgb.data(), w, h);
  if (fmt == 2) rgb = frame;
  if (fmt == 4) vek::rgb2bgr(frame.data(), w, h, rgb.data());  // the swap is its own inverse
  return rgb;
}

void FaceFrame::LumaStats(const std::vector<uint8_t>& frame, int fmt, Region r, double* mean, double* var) const {
  double sum = 0, sq = 0;
  const int r_at = fmt == 4 ? 2 : 0;
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) {
      double v;
      if (fmt == 5 || fmt == 6) {
        v = frame[static_cast<size_t>(y) * w + x];
      } else {
        const uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 3];
        // The weights sum to 16384, which the shift divides out, and 8192 rounds to nearest: white
        // (255, 255, 255) gives 255. Index 2 - r_at is blue in either byte order.
        v = (4899 * p[r_at] + 9617 * p[1] + 1868 * p[2 - r_at] + 8192) >> 14;
      }
      sum += v;
      sq += v * v;
    }
  }
  // The region must not be empty, because n is the divisor.
  const double n = static_cast<double>(r.w) * r.h;
  *mean = sum / n;
  *var = sq / n - *mean * *mean;
}

int FaceFrame::MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int fmt, Region r) const {
  int worst = 0;
  const bool planar = fmt == 5 || fmt == 6;
  const int bpp = planar ? 1 : 3;
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) {
      for (int c = 0; c < bpp; ++c) {
        const size_t i = (static_cast<size_t>(y) * w + x) * bpp + c;
        worst = std::max(worst, std::abs(a[i] - b[i]));
      }
      if (planar) {
        // Clearing the low bit of x finds the first byte of the pair: pixel (7, 3) reads bytes 6
        // and 7 of chroma row 1.
        const size_t i = static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + (x & ~1);
        worst = std::max({worst, std::abs(a[i] - b[i]), std::abs(a[i + 1] - b[i + 1])});
      }
    }
  }
  return worst;
}

int MaxByteDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 256 is more than two bytes can differ, so unequal sizes fail any tolerance up to 255.
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace test
}  // namespace vek
