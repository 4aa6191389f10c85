// Pictures for the background blender's tests, demo and benchmarks, made by our own code: a
// person-like figure (head with hair, neck, shoulders and body) in front of a textured wall, the
// figure's soft mask, its face rectangle, and landscape pictures to put behind it.
//   auto frame = vek::personframe::PersonNv12(1280, 720);   // w x h x 3 / 2 bytes
//   auto mask = vek::personframe::PersonMask(1280, 720);    // w x h bytes, 255 on the figure
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "vek/vekimgdef.h"

namespace vek {
namespace personframe {

// An ellipse around (cx, cy) with radii rx, ry: the shape the figures are drawn from (inline, so
// that other pictures may draw with it without this library).
struct Ellipse {
  double cx, cy, rx, ry;
  // Signed distance in pixels, roughly: negative inside.
  double Distance(double x, double y) const {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);
  }
};

// Packed RGB, w x h (any positive size).
std::vector<unsigned char> PersonRgb(int w, int h);
// The same picture as NV12 (w and h even).
std::vector<unsigned char> PersonNv12(int w, int h);
// 255 on the figure, 0 away from it, a ramp of about h / 90 pixels across its outline.
std::vector<unsigned char> PersonMask(int w, int h);
// The figure's face: {top, left, width, height}.
_VEKRect FaceRect(int w, int h);
// Packed RGB landscape: sky, hills and a sun whose place moves with phase (0..1), so consecutive
// phases make a short video.
std::vector<unsigned char> LandscapeRgb(int w, int h, double phase = 0.0);

}  // namespace personframe
}  // namespace vek
