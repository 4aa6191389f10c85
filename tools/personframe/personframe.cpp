/*
 * Draws synthetic test pictures by computing each pixel from formulas, so equal arguments give
 * equal bytes. A figure made of four ellipses, scaled by the picture height, is the shared source
 * of the person picture, its mask and its face rectangle, which is why the three line up. The NV12
 * picture is converted from the RGB one, and the landscape is independent of the figure, sharing
 * only the noise and byte helpers.
 */
#include "tools/personframe/personframe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vek {
namespace personframe {

namespace {

// The figure in a w x h picture, scaled by the height and centred.
struct Figure {
  Ellipse head, hair, neck, body;
  double ramp;
  Figure(int w, int h) {
    const double cx = w * 0.5, s = h;
    // The parts overlap on purpose, so no gap opens between them: the head reaches down to 0.415
    // of the height, the neck spans 0.39 to 0.55 and the body starts at 0.55. The body's ellipse
    // ends at 1.31, so the lower edge of the picture cuts it off.
    head = {cx, 0.30 * s, 0.085 * s, 0.115 * s};
    hair = {cx, 0.25 * s, 0.092 * s, 0.085 * s};
    neck = {cx, 0.47 * s, 0.045 * s, 0.08 * s};
    body = {cx, 0.93 * s, 0.27 * s, 0.38 * s};
    // A height of 720 gives an 8 pixel ramp. Below 90 the floor of one pixel keeps the outline
    // from becoming narrower than a pixel.
    ramp = std::max(1.0, s / 90.0);
  }
  double Distance(double x, double y) const {
    // The smallest distance is that of the union, so a point inside one ellipse counts as inside
    // the figure.
    return std::min({head.Distance(x, y), hair.Distance(x, y), neck.Distance(x, y), body.Distance(x, y)});
  }
  // Coverage 0..1 across the outline.
  double Coverage(double x, double y) const { return std::clamp(0.5 - Distance(x, y) / ramp, 0.0, 1.0); }
};

// Adding 0.5 after the clamp rounds to nearest and cannot overflow: 255.5 is cut to 255.
unsigned char Byte(double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0) + 0.5); }

// A small hash for repeatable texture noise.
double Noise(int x, int y) {
  // Unsigned arithmetic wraps by definition, so the result is the same on every platform. It lies
  // in -0.5..0.5, and callers scale it.
  uint32_t n = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  n = (n ^ (n >> 13)) * 1274126177u;
  return static_cast<double>((n ^ (n >> 16)) & 0xFF) / 255.0 - 0.5;
}

void Wall(int x, int y, int w, int h, double rgb[3]) {
  // Eight vertical panels alternate in brightness; at a width of 1280 each is 160 pixels wide.
  const double panel = ((x * 8 / std::max(w, 1)) % 2 == 0) ? 1.0 : 0.88;
  const double shade = 0.75 + 0.25 * (1.0 - static_cast<double>(y) / h);
  const double n = Noise(x, y) * 18.0;
  rgb[0] = (150 * panel + n) * shade;
  rgb[1] = (140 * panel + n) * shade;
  rgb[2] = (120 * panel + n) * shade;
}

void PersonColour(const Figure& f, double x, double y, double rgb[3]) {
  // Hair is tested first because its ellipse overlaps the head's. The limit lies 0.2 of the head's
  // vertical radius above its centre, so at height 720 skin begins at about y = 199.
  if (f.hair.Distance(x, y) < 0 && y < f.head.cy - 0.02 * f.head.ry * 10) {
    rgb[0] = 52, rgb[1] = 36, rgb[2] = 28;
    return;
  }
  if (f.head.Distance(x, y) < 0 || f.neck.Distance(x, y) < 0) {
    // Skin, lit from the left.
    const double light = 1.0 + 0.25 * (f.head.cx - x) / f.head.rx * 0.5;
    rgb[0] = 222 * light, rgb[1] = 170 * light, rgb[2] = 138 * light;
    return;
  }
  // Points outside the figure get this colour as well, which is harmless because the caller
  // weights it by the coverage. At height 720 a stripe is 16 pixels high.
  const double stripe = (static_cast<int>(y / std::max(1.0, f.ramp * 2)) % 2 == 0) ? 1.0 : 0.8;
  rgb[0] = 40 * stripe, rgb[1] = 92 * stripe, rgb[2] = 165 * stripe;
}

}  // namespace

std::vector<unsigned char> PersonRgb(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  const Figure figure(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double wall[3], person[3];
      Wall(x, y, w, h, wall);
      // Sampling at the pixel's centre, as PersonMask does, keeps the blend here equal to the
      // mask.
      const double a = figure.Coverage(x + 0.5, y + 0.5);
      PersonColour(figure, x + 0.5, y + 0.5, person);
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int k = 0; k < 3; ++k) p[k] = Byte(a * person[k] + (1 - a) * wall[k]);
    }
  }
  return rgb;
}

std::vector<unsigned char> PersonNv12(int w, int h) {
  const std::vector<unsigned char> rgb = PersonRgb(w, h);
  std::vector<unsigned char> nv12(static_cast<size_t>(w) * h * 3 / 2);
  auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = at(x, y);
      nv12[static_cast<size_t>(y) * w + x] = Byte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
  }
  // Full-range BT.601 chroma of each 2 x 2 block's mean colour.
  unsigned char* uv = nv12.data() + static_cast<size_t>(w) * h;
  for (int y = 0; y + 1 < h; y += 2) {
    for (int x = 0; x + 1 < w; x += 2) {
      double c[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) c[k] = (at(x, y)[k] + at(x + 1, y)[k] + at(x, y + 1)[k] + at(x + 1, y + 1)[k]) / 4.0;
      const double luma = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
      // A chroma row is w bytes long and holds U and V in turn, so the even x is the U position
      // and x + 1 the V position. A grey block has c equal to luma and gives 128 for both.
      uv[(y / 2) * w + x] = Byte(128 + (c[2] - luma) * 0.564);
      uv[(y / 2) * w + x + 1] = Byte(128 + (c[0] - luma) * 0.713);
    }
  }
  return nv12;
}

std::vector<unsigned char> PersonMask(int w, int h) {
  std::vector<unsigned char> mask(static_cast<size_t>(w) * h);
  const Figure figure(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask[static_cast<size_t>(y) * w + x] = Byte(255.0 * figure.Coverage(x + 0.5, y + 0.5));
  return mask;
}

_VEKRect FaceRect(int w, int h) {
  const Figure figure(w, h);
  const Ellipse& e = figure.head;
  // The order is top, left, width, height, each cut to an integer: 1280 x 720 gives {133, 578,
  // 122, 165}.
  return {static_cast<int>(e.cy - e.ry), static_cast<int>(e.cx - e.rx), static_cast<int>(2 * e.rx),
          static_cast<int>(2 * e.ry)};
}

std::vector<unsigned char> LandscapeRgb(int w, int h, double phase) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  // The sun's centre goes from 0.15 of the width at phase 0 to 0.85 at phase 1.
  const double sun_x = w * (0.15 + 0.7 * phase), sun_y = h * 0.22, sun_r = h * 0.08;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double t = static_cast<double>(y) / h;
      double c[3] = {90 + 110 * t, 150 + 70 * t, 235 - 20 * t};  // sky
      const double hill = h * (0.62 + 0.08 * std::sin(x * 6.283 / w * 1.5 + 0.7));
      const double far_hill = h * (0.55 + 0.06 * std::sin(x * 6.283 / w * 2.3));
      const double dx = x - sun_x, dy = y - sun_y;
      // Later layers overwrite earlier ones, so the sun sets behind the far hills and those stand
      // behind the near ones. As y grows downwards, y > hill means below the ridge line.
      if (dx * dx + dy * dy < sun_r * sun_r) c[0] = 255, c[1] = 225, c[2] = 120;
      if (y > far_hill) c[0] = 95, c[1] = 130, c[2] = 110;
      if (y > hill) {
        const double n = Noise(x, y) * 24.0;
        c[0] = 60 + n, c[1] = 125 + n + 30 * (1 - t), c[2] = 55 + n;
      }
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int k = 0; k < 3; ++k) p[k] = Byte(c[k]);
    }
  }
  return rgb;
}

}  // namespace personframe
}  // namespace vek
