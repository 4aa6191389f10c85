// Pen strokes in caller coordinates (y down, as on a screen), made in code: open lines, waves and
// an L, and every closed outline the shape recogniser knows. Each varies in size, rotation, start
// point, direction and density, with a deterministic jitter.
//
//   vek::test::StrokeStyle style;
//   style.size = 300; style.rotation = 0.3f; style.start = 0.25f; style.jitter = 1.5f;
//   std::vector<_VEKPointF> stroke = vek::test::MakeStroke(vek::test::Shape::kSquare, style);
//
// Header-only: the demo program and the benchmarks use it too.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "vek/vekimgdef.h"

namespace vek {
namespace test {

enum class Shape {
  kLine,           // open: a straight segment
  kWave,           // open: a sine along a segment
  kL,              // open: down from the top, corner at the bottom left, then right
  kCircle,
  kEllipse,        // axes 2 : 1
  kTriangle,       // equilateral
  kRightTriangle,
  kSquare,
  kRectangle,      // sides 2 : 1
  kDiamond,        // equal sides, no right angle
  kParallelogram,
  kTrapezoid,
  kPentagon,
  kHexagon,
  kStar,           // five points, drawn in one line through every second tip
};

inline const char* ShapeName(Shape s) {
  static const char* const names[] = {"line",    "wave",      "L",         "circle",      "ellipse",
                                      "triangle", "right_triangle", "square", "rectangle", "diamond",
                                      "parallelogram", "trapezoid", "pentagon", "hexagon", "star"};
  return names[static_cast<int>(s)];
}

inline bool IsClosedOutline(Shape s) { return s != Shape::kLine && s != Shape::kWave && s != Shape::kL; }

struct StrokeStyle {
  float size = 300.f;             // the longer side of the shape before rotation, caller units
  float rotation = 0.f;           // radians, clockwise on screen
  float start = 0.f;              // where a closed outline starts, as a fraction of its length
  bool reverse = false;           // drawn the other way round (open strokes: from the other end)
  int points = 120;               // points of the stroke
  float jitter = 0.f;             // uniform noise on each coordinate, +-jitter caller units
  unsigned seed = 1;              // of the noise
  float overlap = 0.f;            // a closed outline runs on by this fraction past its start
  float wave_amplitude = 0.05f;   // of size
  float wave_cycles = 4.f;
  _VEKPointF origin = {500.f, 400.f};  // centre of the shape
};

namespace stroke_detail {

inline std::vector<_VEKPointF> RegularPolygon(int k, float radius, float phase) {
  std::vector<_VEKPointF> v;
  for (int i = 0; i < k; ++i) {
    double a = phase + 2.0 * 3.14159265358979 * i / k;
    v.push_back({static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a))});
  }
  return v;
}

// The outline's vertices (unit size, centred on 0), visited in order and closed back to the first.
inline std::vector<_VEKPointF> Outline(Shape s) {
  const double up = -3.14159265358979 / 2;  // first vertex straight up on screen
  switch (s) {
    case Shape::kTriangle: return RegularPolygon(3, 0.577f, up);
    case Shape::kRightTriangle: return {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    case Shape::kSquare: return {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    case Shape::kRectangle: return {{-0.5f, -0.25f}, {0.5f, -0.25f}, {0.5f, 0.25f}, {-0.5f, 0.25f}};
    case Shape::kDiamond: return {{0.f, -0.5f}, {0.3f, 0.f}, {0.f, 0.5f}, {-0.3f, 0.f}};
    case Shape::kParallelogram: return {{-0.5f, -0.25f}, {0.25f, -0.25f}, {0.5f, 0.25f}, {-0.25f, 0.25f}};
    case Shape::kTrapezoid: return {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.5f, 0.25f}, {-0.5f, 0.25f}};
    case Shape::kPentagon: return RegularPolygon(5, 0.5f, up);
    case Shape::kHexagon: return RegularPolygon(6, 0.5f, 0.0);
    case Shape::kStar: {
      std::vector<_VEKPointF> tips = RegularPolygon(5, 0.5f, up);
      return {tips[0], tips[2], tips[4], tips[1], tips[3]};
    }
    default: return {};
  }
}

// A point at fraction t (0..1) along the closed polyline v.
inline _VEKPointF AlongClosed(const std::vector<_VEKPointF>& v, double t) {
  const size_t k = v.size();
  double total = 0;
  for (size_t i = 0; i < k; ++i) total += std::hypot(v[(i + 1) % k].x - v[i].x, v[(i + 1) % k].y - v[i].y);
  t -= std::floor(t);
  double want = t * total;
  for (size_t i = 0; i < k; ++i) {
    const _VEKPointF a = v[i], b = v[(i + 1) % k];
    double len = std::hypot(b.x - a.x, b.y - a.y);
    if (want <= len || i + 1 == k) {
      double u = len > 0 ? want / len : 0;
      return {static_cast<float>(a.x + (b.x - a.x) * u), static_cast<float>(a.y + (b.y - a.y) * u)};
    }
    want -= len;
  }
  return v[0];
}

}  // namespace stroke_detail

inline std::vector<_VEKPointF> MakeStroke(Shape shape, const StrokeStyle& style) {
  using stroke_detail::AlongClosed;
  const int n = style.points < 2 ? 2 : style.points;
  std::vector<_VEKPointF> unit;  // unit-size points, centred on 0
  for (int i = 0; i < n; ++i) {
    double f = static_cast<double>(i) / (n - 1);  // 0 .. 1 along the stroke
    if (style.reverse) f = 1.0 - f;
    _VEKPointF p{0.f, 0.f};
    switch (shape) {
      case Shape::kLine: p = {static_cast<float>(f - 0.5), 0.f}; break;
      case Shape::kWave:
        p = {static_cast<float>(f - 0.5),
             static_cast<float>(style.wave_amplitude * std::sin(2.0 * 3.14159265358979 * style.wave_cycles * f))};
        break;
      case Shape::kL: {
        // Top (0, 0) -> corner (0, 1) -> right end (1, 1), legs of equal length.
        double d = f * 2.0;
        p = d <= 1.0 ? _VEKPointF{-0.5f, static_cast<float>(d - 0.5)}
                     : _VEKPointF{static_cast<float>(d - 1.0 - 0.5), 0.5f};
        break;
      }
      case Shape::kCircle:
      case Shape::kEllipse: {
        double dir = style.reverse ? -1.0 : 1.0;
        double g = static_cast<double>(i) / (n - 1) * (1.0 + style.overlap);
        double a = 2.0 * 3.14159265358979 * (style.start + dir * g);
        float ry = shape == Shape::kCircle ? 0.5f : 0.25f;
        p = {static_cast<float>(0.5 * std::cos(a)), static_cast<float>(ry * std::sin(a))};
        break;
      }
      default: {
        double dir = style.reverse ? -1.0 : 1.0;
        double g = static_cast<double>(i) / (n - 1) * (1.0 + style.overlap);
        p = AlongClosed(stroke_detail::Outline(shape), style.start + dir * g);
        break;
      }
    }
    unit.push_back(p);
  }
  std::vector<_VEKPointF> out;
  out.reserve(unit.size());
  const double c = std::cos(style.rotation), s = std::sin(style.rotation);
  uint32_t state = style.seed * 2654435761u + 12345u;
  auto noise = [&]() {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0) * style.jitter;
  };
  for (const _VEKPointF& p : unit) {
    double x = p.x * style.size, y = p.y * style.size;
    double rx = x * c - y * s, ry = x * s + y * c;
    out.push_back({static_cast<float>(style.origin.x + rx + noise()), static_cast<float>(style.origin.y + ry + noise())});
  }
  return out;
}

}  // namespace test
}  // namespace vek
