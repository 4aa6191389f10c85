/*
 * Paints a figure of five ellipses before a green or blue screen, and gives the matching coverage
 * mask and a test for pixels tinted by the screen. Each function builds its own Figure, so image,
 * mask and band agree only for equal size and phase. The distance to the outline, negative inside,
 * drives edge blending, skin choice and spill. Nothing is random: equal arguments give equal
 * bytes.
 */
#include "support/screenframe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tools/personframe/personframe.h"

namespace vek {
namespace test {

namespace {

using personframe::Ellipse;

// Head, neck, red shirt and two bare arms, scaled by the height; phase sways it sideways.
struct Figure {
  Ellipse head, neck, shirt, left_arm, right_arm;
  // Widths of the soft edge and of the spill zone: 2 and 8 at height 720, with floors of 1.5 and 3
  // for small frames.
  double ramp, band;
  Figure(int w, int h, double phase) {
    // Phase 0 is centred and a whole phase is one full sway; at w = 100, phase 0.25 puts cx at 56.
    const double s = h, cx = w * 0.5 + std::sin(phase * 6.283185307179586) * 0.06 * w;
    head = {cx, 0.30 * s, 0.09 * s, 0.12 * s};
    neck = {cx, 0.47 * s, 0.045 * s, 0.08 * s};
    shirt = {cx, 0.95 * s, 0.25 * s, 0.42 * s};
    left_arm = {cx - 0.29 * s, 0.82 * s, 0.06 * s, 0.26 * s};
    right_arm = {cx + 0.29 * s, 0.82 * s, 0.06 * s, 0.26 * s};
    ramp = std::max(1.5, s / 360.0);
    band = std::max(3.0, s / 90.0);
  }
  double Distance(double x, double y) const {
    // The smallest distance makes the five parts one shape, without inner edges.
    return std::min({head.Distance(x, y), neck.Distance(x, y), shirt.Distance(x, y), left_arm.Distance(x, y),
                     right_arm.Distance(x, y)});
  }
  // Half covered on the outline; with ramp 2, full from 1 inside and none from 1 outside.
  double Coverage(double x, double y) const { return std::clamp(0.5 - Distance(x, y) / ramp, 0.0, 1.0); }
  // The figure's own colour at (x, y): skin on the head, neck and arms, a shaded red shirt.
  void Colour(double x, double y, double rgb[3]) const {
    const Ellipse* skin = nullptr;
    if (head.Distance(x, y) < 0.5) {
      skin = &head;
    } else if (neck.Distance(x, y) < 0.5) {
      skin = &neck;
    } else if (shirt.Distance(x, y) > 0) {
      // Arms show only outside the shirt. A soft-edge point near no skin part stays null and takes
      // the shirt's colour.
      skin = left_arm.Distance(x, y) < 0.5 ? &left_arm : right_arm.Distance(x, y) < 0.5 ? &right_arm : nullptr;
    }
    if (skin != nullptr) {
      // Lit from the left of each part.
      const double light = 1.0 + 0.08 * std::clamp((skin->cx - x) / skin->rx, -1.0, 1.0);
      rgb[0] = 226 * light, rgb[1] = 172 * light, rgb[2] = 140 * light;
      return;
    }
    const double fold = 0.85 + 0.15 * std::cos((x - shirt.cx) / shirt.rx * 3.0);
    rgb[0] = 205 * fold, rgb[1] = 38 * fold, rgb[2] = 44 * fold;
  }
};

// Repeatable noise in -0.5 .. 0.5.
double Noise(int x, int y, int channel) {
  // Unsigned arithmetic, because these products are meant to wrap.
  uint32_t n = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(channel) * 2246822519u;
  n = (n ^ (n >> 13)) * 1274126177u;
  return static_cast<double>((n ^ (n >> 16)) & 0xFF) / 255.0 - 0.5;
}

// Rounds to nearest; clamping first keeps 255.5 as the largest value, which truncates to 255.
unsigned char Byte(double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0) + 0.5); }

}  // namespace

void ScreenColour(Screen screen, unsigned char rgb[3]) {
  const unsigned char green[3] = {32, 168, 76}, blue[3] = {28, 72, 188};
  std::copy_n(screen == Screen::kGreen ? green : blue, 3, rgb);
}

std::vector<unsigned char> ScreenFrameRgb(int w, int h, Screen screen, double phase) {
  // A zero or negative size gives an empty result instead of a huge allocation.
  std::vector<unsigned char> rgb(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0) * 3);
  if (w <= 0 || h <= 0) return rgb;
  const Figure figure(w, h, phase);
  unsigned char base[3];
  ScreenColour(screen, base);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Lit from the right, darker toward the floor, sensor noise of a few levels.
      const double shade = 0.92 + 0.12 * x / w - 0.08 * y / h;
      double screen_rgb[3];
      for (int c = 0; c < 3; ++c) screen_rgb[c] = base[c] * shade + Noise(x, y, c) * 8.0;
      const double cx = x + 0.5, cy = y + 0.5;
      const double cover = figure.Coverage(cx, cy);
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (cover <= 0.0) {
        for (int c = 0; c < 3; ++c) p[c] = Byte(screen_rgb[c]);
        continue;
      }
      double person[3];
      figure.Colour(cx, cy, person);
      // Spill: the screen's light on the figure, strongest at the outline.
      const double depth = -figure.Distance(cx, cy);
      // 0.55 at the outline, 0.275 halfway, 0 at the band's depth. Soft-edge pixels just outside
      // have negative depth and count as 0.
      const double spill = depth < figure.band ? 0.55 * (1.0 - std::max(depth, 0.0) / figure.band) : 0.0;
      for (int c = 0; c < 3; ++c) {
        // Channels 3 to 5 give the figure noise of its own, unlike the screen's at the same pixel.
        const double lit = person[c] + spill * (base[c] - person[c]) + Noise(x, y, c + 3) * 6.0;
        p[c] = Byte(cover * lit + (1.0 - cover) * screen_rgb[c]);
      }
    }
  }
  return rgb;
}

std::vector<unsigned char> ScreenFrameCoverage(int w, int h, double phase) {
  std::vector<unsigned char> cover(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0));
  if (w <= 0 || h <= 0) return cover;
  const Figure figure(w, h, phase);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) cover[static_cast<size_t>(y) * w + x] = Byte(255.0 * figure.Coverage(x + 0.5, y + 0.5));
  }
  return cover;
}

bool InSpillBand(int w, int h, int x, int y, double phase) {
  const Figure figure(w, h, phase);
  const double depth = -figure.Distance(x + 0.5, y + 0.5);
  // Fully covered pixels with spill above 0.275: depths between 2 and 4 at height 720. Up to
  // height 270 both bounds are 1.5, so none qualifies.
  return depth > figure.ramp && depth < figure.band * 0.5;
}

}  // namespace test
}  // namespace vek
