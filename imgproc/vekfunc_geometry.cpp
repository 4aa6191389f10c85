// Public image functions: point, line and rectangle geometry.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_log.h"

namespace vek {

// ---- Point, line and rectangle geometry ----

float FrobeniusNorm(_VEKPointF p) { return std::sqrt(p.y * p.y + p.x * p.x); }

float GetEuclideanDistance(_VEKPointF a, _VEKPointF b) {
  const float dy = a.y - b.y, dx = a.x - b.x;
  return std::sqrt(dy * dy + dx * dx);
}

// The 1e-5 under the root keeps the result above zero: two equal points give about 0.00316, where
// GetEuclideanDistance gives 0.
float GetDis(const VEKPointF_& a, const VEKPointF_& b) {
  const float dy = b.y - a.y, dx = b.x - a.x;
  const float s = dy * dy + dx * dx;
  return std::sqrt(static_cast<float>(static_cast<double>(s) + 1e-5));
}

VEKPointF_ GetMid(const VEKPointF_& a, const VEKPointF_& b) {
  return {static_cast<float>(static_cast<double>(a.x + b.x) * 0.5),
          static_cast<float>(static_cast<double>(a.y + b.y) * 0.5)};
}

// Equal points define no line, so they return false with both outputs zeroed.
bool GetLineExpression(const VEKPointF_& a, const VEKPointF_& b, float& k, float& b0) {
  if (a.x == b.x && a.y == b.y) {
    k = 0;
    b0 = 0;
    return false;
  }
  // The small term keeps a vertical line finite: (2,0) to (2,3) gives a slope near 300000 and an
  // intercept near -600000.
  k = static_cast<float>(static_cast<double>(b.y - a.y) / (static_cast<double>(b.x - a.x) + 1e-5));
  b0 = a.y - k * a.x;
  return true;
}

// The slopes of perpendicular lines multiply to -1. With k = 2 and p = (4,1), the result is slope
// -0.5 and intercept 3. The third parameter is ignored.
void GetVerticalLineExpression(const VEKPointF_& p, float k, float /*x*/, float& k_out, float& b_out) {
  k_out = -1 / k;
  b_out = p.y - k_out * p.x;
}

// Appends n points of a quadratic curve to out, keeping what is already there. The parameter runs
// from 0 in steps of 1/n and stops before 1, so n = 4 samples 0, 0.25, 0.5 and 0.75 and the end
// point is not added.
void GetBezierPoint(const VEKPointF_& start, const VEKPointF_& end, const VEKPointF_& ctrl, std::list<VEKPointF_>& out,
                    int n) {
  if (n < 1) return;
  const float step = static_cast<float>(1.0 / n);
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) * step;
    const double u = 1.0 - t;
    const double w_ctrl = 2.0 * t * u;
    const double w_start = u * u;
    const float tt = t * t;
    out.push_back({static_cast<float>(ctrl.x * w_ctrl + start.x * w_start + tt * end.x),
                   static_cast<float>(ctrl.y * w_ctrl + start.y * w_start + tt * end.y)});
  }
}

// Returns the overlap area divided by the area of the union. Two 2 x 2 squares offset by (1,1)
// share 1 of 4 + 4 - 1 = 7, giving about 0.143.
float IntersectRect(const VEKRectF_& a, const VEKRectF_& b, VEKRectF_& inter) {
  const float a_right = a.left + a.width, a_bottom = a.top + a.height;
  const float b_right = b.left + b.width, b_bottom = b.top + b.height;
  // On this return inter keeps its old contents. Rectangles that merely touch pass the strict
  // comparisons and go on with an overlap of 0.
  if (a.left > b_right || a.top > b_bottom || b.left > a_right || b.top > a_bottom) return 0;
  const float left = std::max(a.left, b.left), right = std::min(a_right, b_right);
  const float top = std::max(a.top, b.top), bottom = std::min(a_bottom, b_bottom);
  const float overlap = (bottom - top) * (right - left);
  const float united = b.width * b.height + a.width * a.height - overlap;
  inter = {top, left, right - left, bottom - top};
  return overlap / united;
}

// Shared edges count as inside, so a rectangle contains itself.
bool IsInRect(const VEKRectF_& outer, const VEKRectF_& inner) {
  return inner.left >= outer.left && outer.left + outer.width >= inner.left + inner.width && inner.top >= outer.top &&
         outer.top + outer.height >= inner.top + inner.height;
}

// Here a is the vertical coordinate and b the horizontal one. The far edges are excluded: top 0
// and height 10 accept 0 to 9. The sums are 64-bit so that a rectangle near the int limit can't
// overflow.
bool IsInRect(int a, int b, const VEKRect_& r) {
  return r.top <= a && a < static_cast<long long>(r.top) + r.height && r.left <= b &&
         b < static_cast<long long>(r.left) + r.width;
}

}  // namespace vek
