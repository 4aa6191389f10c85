// Shape recognition from strokes: the fitting steps the classes select. Polygons are read off the
// cleaned convex hull of the prepared stroke and regularised by their vertex count (triangles,
// quadrilaterals, pentagons, hexagons, the five-point star); round strokes are fitted along the
// principal axes of their points. Everything here works in the normalised frame; Process maps the
// result back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "vek/vekautodraw.h"
#include "vek/vekfunc.h"
#include "vek/veksystematic.h"

namespace vek {

namespace {

constexpr float kPi = 3.1415927f;

inline _VEKPointF Sub(_VEKPointF a, _VEKPointF b) { return _VEKPointF{a.x - b.x, a.y - b.y}; }
inline _VEKPointF Add(_VEKPointF a, _VEKPointF b) { return _VEKPointF{a.x + b.x, a.y + b.y}; }
inline _VEKPointF Half(_VEKPointF a, _VEKPointF b) { return _VEKPointF{(a.x + b.x) / 2.f, (a.y + b.y) / 2.f}; }
inline float Dot(_VEKPointF a, _VEKPointF b) { return a.x * b.x + a.y * b.y; }
// Positive when b lies counter-clockwise of a in a frame whose y axis points up.
inline float CrossZ(_VEKPointF a, _VEKPointF b) { return a.x * b.y - a.y * b.x; }

// The cosine of two vectors from their dot product and the product of their lengths, held in
// [-1, 1]: rounding can carry the quotient of parallel vectors just past 1, and the arccos of that
// is no number. Vectors without length give the angle 0.
inline float ClampedCosine(float dot, float lengths) {
  if (lengths == 0.f) return 1.f;
  float c = dot / lengths;
  if (c > 1.f) c = 1.f;
  if (c < -1.f) c = -1.f;
  return c;
}

inline _VEKPointF Mean(const std::vector<_VEKPointF>& v) {
  float sx = 0.f, sy = 0.f;
  for (const _VEKPointF& p : v) {
    sx += p.x;
    sy += p.y;
  }
  const float k = static_cast<float>(v.size());
  return _VEKPointF{sx / k, sy / k};
}

// (x, y) turned by the angle whose cosine and sine are given, then moved by c.
inline _VEKPointF Turn(_VEKPointF p, float cos_a, float sin_a, _VEKPointF c) {
  return _VEKPointF{p.x * cos_a - p.y * sin_a + c.x, p.x * sin_a + p.y * cos_a + c.y};
}

// A shape vertex and the stroke point that came nearest it first.
struct StrokeMatch {
  uint32_t stroke_index;
  float distance;
  uint32_t vertex_index;
};

inline bool StrokeOrderLess(const StrokeMatch& a, const StrokeMatch& b) { return a.stroke_index < b.stroke_index; }

}  // namespace

// ---- polygon fitting ----

void VEKAutoDraw::GetPolygonKeypoint(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& out) {
  ConvexHull(pts, n, out);
  RemoveDuplicatedPoints(out, process_polygon_remove_duplicated_points_font, true);
  RemoveDuplicatedPoints(out, process_polygon_remove_duplicated_points_alpha, true);
  PointsDeduplicationBySlope(out, process_polygon_points_deduplication_by_slope);
  RemoveDuplicatedPoints(out, process_polygon_remove_duplicated_points_beta, true);
}

void VEKAutoDraw::GetPolygonSides(const std::vector<_VEKPointF>& poly, std::vector<float>& sides) {
  const size_t k = poly.size();
  sides.clear();
  if (k == 0) return;
  for (size_t i = 0; i + 1 < k; ++i) sides.push_back(GetEuclideanDistance(poly[i], poly[i + 1]));
  sides.push_back(GetEuclideanDistance(poly[0], poly[k - 1]));
}

VEKErrorCode_ VEKAutoDraw::ProcessPolygon(_VEKPointF* pts, unsigned n, int corner_count, _VEKAutoDrawData* result) {
  std::vector<_VEKPointF> hull;
  std::vector<float> sides;
  GetPolygonKeypoint(pts, n, hull);
  GetPolygonSides(hull, sides);
  switch (hull.size()) {
    case 3:
      return ProcessTriangle(std::move(hull), std::move(sides), result);
    case 4:
      return ProcessQuadrilateral(std::move(hull), std::move(sides), result);
    case 5:
      return ProcessPentagon(pts, n, std::move(hull), std::move(sides), result);
    case 6:
      return ProcessHexagon(std::move(hull), std::move(sides), result);
    default:
      return SetPointResult(result, VEKAUTODRAW_POLYGON, hull.data(), static_cast<unsigned>(hull.size()));
  }
}

VEKErrorCode_ VEKAutoDraw::ProcessTriangle(std::vector<_VEKPointF> hull, std::vector<float> sides,
                                           _VEKAutoDrawData* result) {
  std::vector<unsigned> right;
  Find90DegPoints(hull, right_deg_tolerance, right);
  if (right.size() == 1) return NormToRightTriangle(hull, right, result);
  if (NeedToNorm(sides, process_triangle_norm_thresh)) {
    std::vector<_VEKPointF> shape;
    GetNormalizedShape(hull, sides, shape);
    return SetPointResult(result, VEKAUTODRAW_EQUILATERALTRIANGLE, shape.data(), static_cast<unsigned>(shape.size()));
  }
  return SetPointResult(result, VEKAUTODRAW_POLYGON, hull.data(), static_cast<unsigned>(hull.size()));
}

VEKErrorCode_ VEKAutoDraw::ProcessPentagon(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF> hull,
                                           std::vector<float> sides, _VEKAutoDrawData* result) {
  if (NeedToNorm(sides, process_pentagon_norm_thresh)) {
    std::vector<_VEKPointF> shape;
    GetNormalizedShape(hull, sides, shape);
    return SetPointResult(result, VEKAUTODRAW_PENTAGON, shape.data(), static_cast<unsigned>(shape.size()));
  }
  return SetPointResult(result, VEKAUTODRAW_POLYGON, hull.data(), static_cast<unsigned>(hull.size()));
}

VEKErrorCode_ VEKAutoDraw::ProcessHexagon(std::vector<_VEKPointF> hull, std::vector<float> sides,
                                          _VEKAutoDrawData* result) {
  if (NeedToNorm(sides, process_hexagon_norm_thresh)) {
    std::vector<_VEKPointF> shape;
    GetNormalizedShape(hull, sides, shape);
    return SetPointResult(result, VEKAUTODRAW_HEXAGON, shape.data(), static_cast<unsigned>(shape.size()));
  }
  return SetPointResult(result, VEKAUTODRAW_POLYGON, hull.data(), static_cast<unsigned>(hull.size()));
}

void VEKAutoDraw::Find90DegPoints(std::vector<_VEKPointF> poly, float tolerance_deg, std::vector<unsigned>& idx) {
  const size_t k = poly.size();
  if (k == 0) return;
  const float limit = std::fabs(std::cos((90.f - tolerance_deg) / 180.f * kPi));
  for (size_t step = 1; step <= k; ++step) {
    const size_t i = step % k;  // 1, 2, ..., k - 1, then 0
    const _VEKPointF u = Sub(poly[(i + k - 1) % k], poly[i]);
    const _VEKPointF w = Sub(poly[(i + 1) % k], poly[i]);
    // A side without length gives no number, and no right angle.
    if (std::fabs(Dot(u, w)) / (FrobeniusNorm(u) * FrobeniusNorm(w)) < limit) idx.push_back(static_cast<unsigned>(i));
  }
}

VEKErrorCode_ VEKAutoDraw::NormToRightTriangle(std::vector<_VEKPointF> tri, std::vector<unsigned>& right_idx,
                                               _VEKAutoDrawData* result) {
  const size_t k = tri.size();
  if (k == 0 || right_idx.empty() || right_idx[0] >= k) return VEK_ERR_INVALID_PARAM;
  const size_t c = right_idx[0];
  const _VEKPointF prev = tri[(c + k - 1) % k], cur = tri[c], next = tri[(c + 1) % k];
  const _VEKPointF u = Sub(prev, cur), w = Sub(next, cur);
  const float r = FrobeniusNorm(w) / FrobeniusNorm(u);
  // The old prev's distance, at a right angle to w, on the old prev's side.
  const _VEKPointF moved = CrossZ(u, w) > 0.f ? _VEKPointF{cur.x + w.y / r, cur.y - w.x / r}
                                               : _VEKPointF{cur.x - w.y / r, cur.y + w.x / r};
  const _VEKPointF out[3] = {moved, cur, next};
  return SetPointResult(result, VEKAUTODRAW_RIGHTTRIANGLE, out, 3);
}

void VEKAutoDraw::GetStandardShape(unsigned k, float side, std::vector<_VEKPointF>& out) {
  const float r3 = std::sqrt(3.f);
  switch (k) {
    case 3:
      out = {{0.f, 0.f}, {0.5f, r3 / 2.f}, {1.f, 0.f}};
      break;
    case 4:
      out = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
      break;
    case 5:
      // Three decimals, as the regular pentagon has always been drawn here.
      out = {{0.f, 0.f}, {1.f, 0.f}, {1.308f, 0.95f}, {0.5f, 1.538f}, {-0.308f, 0.95f}};
      break;
    case 6:
      out = {{0.f, 0.f}, {1.f, 0.f}, {1.5f, r3 / 2.f}, {1.f, r3}, {0.f, r3}, {-0.5f, r3 / 2.f}};
      break;
    default:
      out.clear();
      return;
  }
  const _VEKPointF m = Mean(out);
  for (_VEKPointF& p : out) p = _VEKPointF{(p.x - m.x) * side, (p.y - m.y) * side};
}

void VEKAutoDraw::GetNormalizedShape(std::vector<_VEKPointF> poly, std::vector<float> sides,
                                     std::vector<_VEKPointF>& out) {
  float sum = 0.f;
  for (float s : sides) sum += s;
  const float side = sides.empty() ? 0.f : sum / static_cast<float>(sides.size());
  GetStandardShape(static_cast<unsigned>(poly.size()), side, out);
  if (out.empty()) return;
  const _VEKPointF c = Mean(poly);
  const _VEKPointF q = Sub(poly[0], c);
  const _VEKPointF t = out[0];
  float a = std::acos(ClampedCosine(Dot(q, t), FrobeniusNorm(q) * FrobeniusNorm(t)));
  if (CrossZ(t, q) <= 0.f) a = -a;
  const float cos_a = std::cos(a), sin_a = std::sin(a);
  for (_VEKPointF& p : out) p = Turn(p, cos_a, sin_a, c);
}

VEKErrorCode_ VEKAutoDraw::ProcessPentagram(_VEKPointF* pts, unsigned n, int corner_count,
                                            _VEKAutoDrawData* result) {
  std::vector<_VEKPointF> hull;
  std::vector<float> sides;
  GetPolygonKeypoint(pts, n, hull);
  GetPolygonSides(hull, sides);
  if (hull.size() != 5) {
    // No five tips: the stroke without its points.
    result->type = VEKAUTODRAW_SPINLINE;
    return VEK_OK;
  }
  std::vector<_VEKPointF> shape;
  GetNormalizedShape(hull, sides, shape);
  ReorderPoints(pts, n, shape);
  return SetPointResult(result, VEKAUTODRAW_FIVEPOINTSTAR, shape.data(), static_cast<unsigned>(shape.size()));
}

bool VEKAutoDraw::ReorderPoints(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& shape) {
  if (n == 0 || pts == nullptr) return true;
  std::vector<StrokeMatch> matches;
  matches.reserve(shape.size());
  for (size_t j = 0; j < shape.size(); ++j) {
    matches.push_back(StrokeMatch{0u, GetEuclideanDistance(shape[j], pts[0]), static_cast<uint32_t>(j)});
  }
  for (unsigned i = 1; i < n; ++i) {
    for (size_t j = 0; j < shape.size(); ++j) {
      const float d = GetEuclideanDistance(pts[i], shape[j]);
      if (matches[j].distance > d) matches[j] = StrokeMatch{i, d, static_cast<uint32_t>(j)};
    }
  }
  // Vertices first met by the same stroke point keep their order.
  std::stable_sort(matches.begin(), matches.end(), StrokeOrderLess);
  std::vector<_VEKPointF> ordered;
  ordered.reserve(shape.size());
  for (const StrokeMatch& m : matches) ordered.push_back(shape[m.vertex_index]);
  shape.swap(ordered);
  return true;
}

// ---- quadrilateral fitting ----

VEKErrorCode_ VEKAutoDraw::ProcessQuadrilateral(std::vector<_VEKPointF> quad, std::vector<float> sides,
                                                _VEKAutoDrawData* result) {
  if (quad.size() == 4 && NeedToNorm(sides, process_quadrilateral_norm_thresh)) {
    std::vector<unsigned> right;
    Find90DegPoints(quad, right_deg_tolerance, right);
    std::vector<VEKPairParallelData> pairs;
    if (NeedToNorm(sides, square_ratio)) {
      if (!right.empty()) {
        std::vector<_VEKPointF> shape;
        GetNormalizedShape(quad, sides, shape);
        return SetPointResult(result, VEKAUTODRAW_SQUARE, shape.data(), static_cast<unsigned>(shape.size()));
      }
      GetPairedParallel(quad, pairs);
      if (pairs.size() == 2) return NormToParallelepiped(pairs, true, result);
    } else {
      GetPairedParallel(quad, pairs);
      if (pairs.size() == 2) {
        return right.empty() ? NormToParallelepiped(pairs, false, result) : NormToRectangle(quad, pairs, result);
      }
      if (pairs.size() == 1) return NormToTrapezoid(pairs, result);
    }
  }
  return SetPointResult(result, VEKAUTODRAW_POLYGON, quad.data(), static_cast<unsigned>(quad.size()));
}

void VEKAutoDraw::GetPairedParallel(std::vector<_VEKPointF> quad, std::vector<VEKPairParallelData>& pairs) {
  if (quad.size() != 4) return;
  const float limit = std::cos(parallel_deg / 180.f * kPi);
  const unsigned order[2][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}};
  for (const auto& o : order) {
    const _VEKPointF v0 = quad[o[0]], v1 = quad[o[1]], v2 = quad[o[2]], v3 = quad[o[3]];
    const _VEKPointF a = Sub(v0, v1), b = Sub(v3, v2);
    const float la = FrobeniusNorm(a), lb = FrobeniusNorm(b);
    VEKPairParallelData pair;
    pair.side_a_tip = v0;
    pair.side_a_base = v1;
    pair.side_a_length = la;
    pair.side_a_turned = _VEKPointF{v1.x + b.x / lb * la, v1.y + b.y / lb * la};
    pair.side_a_pivot = v1;
    pair.side_b_tip = v3;
    pair.side_b_base = v2;
    pair.side_b_length = lb;
    pair.side_b_turned = _VEKPointF{v2.x + a.x / la * lb, v2.y + a.y / la * lb};
    pair.side_b_pivot = v2;
    pair.cos_ab = Dot(a, b) / (la * lb);  // a side without length is no number, and never parallel
    pair.cross_sign = CrossZ(a, b) > 0.f ? 1.f : -1.f;
    if (pair.cos_ab > limit) pairs.push_back(pair);
  }
}

VEKErrorCode_ VEKAutoDraw::NormToRectangle(std::vector<_VEKPointF> quad, std::vector<VEKPairParallelData>& pairs,
                                           _VEKAutoDrawData* result) {
  if (pairs.size() < 2 || quad.size() != 4) return VEK_ERR_INVALID_PARAM;
  const float h = (pairs[0].side_a_length + pairs[0].side_b_length) / 2.f;
  const float w = (pairs[1].side_a_length + pairs[1].side_b_length) / 2.f;
  _VEKPointF t[4] = {{w / 2.f, h / 2.f}, {-w / 2.f, h / 2.f}, {-w / 2.f, -h / 2.f}, {w / 2.f, -h / 2.f}};
  const _VEKPointF d = Sub(pairs[0].side_a_tip, pairs[0].side_a_base);
  _VEKPointF e = Sub(t[1], t[2]);
  float cosine = ClampedCosine(Dot(e, d), FrobeniusNorm(e) * FrobeniusNorm(d));
  if (cosine < 0.f) {
    e = _VEKPointF{-e.x, -e.y};
    cosine = -cosine;
  }
  const float beta = std::acos(cosine);
  const float deg = beta * 180.f / kPi;
  const _VEKPointF c = Mean(quad);
  if (parallel_deg > std::fabs(deg)) {
    for (_VEKPointF& p : t) p = Add(p, c);
  } else {
    float r = CrossZ(e, d) > 0.f ? beta : -beta;
    if (parallel_deg > std::fabs(deg - 90.f)) r = 1.5707964f;
    const float cos_r = std::cos(r), sin_r = std::sin(r);
    for (_VEKPointF& p : t) p = Turn(p, cos_r, sin_r, c);
  }
  return SetPointResult(result, VEKAUTODRAW_RECTANGLE, t, 4);
}

VEKErrorCode_ VEKAutoDraw::NormToParallelepiped(std::vector<VEKPairParallelData>& pairs, bool diamond,
                                                _VEKAutoDrawData* result) {
  if (pairs.size() < 2) return VEK_ERR_INVALID_PARAM;
  const VEKPairParallelData& p = pairs[0].side_a_length + pairs[0].side_b_length >
                                         pairs[1].side_a_length + pairs[1].side_b_length
                                     ? pairs[0]
                                     : pairs[1];
  const _VEKPointF m0 = Half(p.side_a_turned, p.side_a_tip);
  const _VEKPointF m1 = Half(p.side_a_pivot, p.side_a_base);
  const _VEKPointF m2 = Half(p.side_b_pivot, p.side_b_base);
  const _VEKPointF m3 = Half(p.side_b_turned, p.side_b_tip);
  const float length = (p.side_a_length + p.side_b_length) / 2.f;
  const _VEKPointF d1 = Sub(m1, m0), d3 = Sub(m3, m2);
  const float l1 = FrobeniusNorm(d1), l3 = FrobeniusNorm(d3);
  const _VEKPointF q1{m0.x + d1.x / l1 * length, m0.y + d1.y / l1 * length};
  const _VEKPointF q3{m2.x + d3.x / l3 * length, m2.y + d3.y / l3 * length};
  const _VEKPointF out[4] = {m0, q1, m2, q3};
  return SetPointResult(result, diamond ? VEKAUTODRAW_DIAMOND : VEKAUTODRAW_PARALLELEPIPED, out, 4);
}

VEKErrorCode_ VEKAutoDraw::NormToTrapezoid(std::vector<VEKPairParallelData>& pairs, _VEKAutoDrawData* result) {
  if (pairs.empty()) return VEK_ERR_INVALID_PARAM;
  const VEKPairParallelData& p = pairs[0];
  const _VEKPointF out[4] = {Half(p.side_a_turned, p.side_a_tip), Half(p.side_a_pivot, p.side_a_base),
                             Half(p.side_b_pivot, p.side_b_base), Half(p.side_b_turned, p.side_b_tip)};
  return SetPointResult(result, VEKAUTODRAW_TRAPEZOID, out, 4);
}

// ---- circle and ellipse fitting ----

VEKErrorCode_ VEKAutoDraw::ProcessCircle(_VEKPointF* pts, unsigned n, _VEKAutoDrawData* result) {
  if (n == 0 || pts == nullptr) return SetFreeStroke(result, pts, 0);
  float* cov = static_cast<float*>(VEKMalloc(4 * static_cast<int>(sizeof(float)), &pool_));
  float* values = static_cast<float*>(VEKMalloc(2 * static_cast<int>(sizeof(float)), &pool_));
  float* vectors = static_cast<float*>(VEKMalloc(4 * static_cast<int>(sizeof(float)), &pool_));
  auto release = [&] {
    VEKFreeT(cov, &pool_);
    VEKFreeT(values, &pool_);
    VEKFreeT(vectors, &pool_);
  };
  if (cov == nullptr || values == nullptr || vectors == nullptr) {
    release();
    std::memset(result, 0, sizeof(*result));
    return VEK_ERR_NO_MEMORY;
  }

  const _VEKPointF lo = GetMinCoordinates(pts, n);
  const _VEKPointF hi = GetMaxCoordinates(pts, n);
  const _VEKPointF c{lo.x + (hi.x - lo.x) / 2.f, lo.y + (hi.y - lo.y) / 2.f};
  float sx = 0.f, sy = 0.f;
  for (unsigned i = 0; i < n; ++i) {
    sx += pts[i].x;
    sy += pts[i].y;
  }
  const float count = static_cast<float>(n);
  const _VEKPointF mean{sx / count, sy / count};
  std::vector<_VEKPointF> q(n);
  float xx = 0.f, xy = 0.f, yy = 0.f;
  for (unsigned i = 0; i < n; ++i) {
    q[i] = Sub(pts[i], mean);
    xx += q[i].x * q[i].x;
    xy += q[i].x * q[i].y;
    yy += q[i].y * q[i].y;
  }
  cov[0] = xx / count;
  cov[1] = xy / count;
  cov[2] = xy / count;
  cov[3] = yy / count;
  JacobiEigenvalue(cov, 2, 1e-6f, 120, values, vectors, &pool_);
  const _VEKPointF v = values[1] <= values[0] ? _VEKPointF{vectors[0], vectors[1]} : _VEKPointF{vectors[2], vectors[3]};
  release();

  const float cx = ClampedCosine(v.x, FrobeniusNorm(v));
  float theta = std::acos(cx);  // turns v onto the positive x axis
  if (v.y > 0.f) theta = -theta;
  float ux = cx, uy = v.y;  // the axis as a line: the half pointing to positive x
  if (cx < 0.f) {
    ux = -ux;
    uy = -uy;
  }
  float alpha = std::acos(ux);
  if (uy > 0.f) alpha = -alpha;
  if (alpha > 0.f) alpha -= kPi;

  const float cos_t = std::cos(theta), sin_t = std::sin(theta);
  std::vector<_VEKPointF> r(n);
  for (unsigned i = 0; i < n; ++i) r[i] = Turn(q[i], cos_t, sin_t, c);
  const _VEKPointF rlo = GetMinCoordinates(r.data(), n);
  const _VEKPointF rhi = GetMaxCoordinates(r.data(), n);
  const float a = (rhi.x - rlo.x) / 2.f;
  const float b = (rhi.y - rlo.y) / 2.f;
  const float ratio = std::max(a / b, b / a);
  if (ratio <= oval_thresh) {
    result->type = VEKAUTODRAW_CIRCLE;
    result->centre = c;
    result->radius.x = (a + b) / 2.f;
    return VEK_OK;
  }
  const float e = OvalFittingCriteria(a, b, std::move(r));
  if (e >= process_ellipse_oval_fitting_criteria_thresh) {
    result->type = VEKAUTODRAW_ELLIPSE;
    result->centre = c;
    result->radius = _VEKPointF{a, b};
    result->theta = -theta * 180.f / kPi;
    result->orientation = -alpha * 180.f / kPi;
    return VEK_OK;
  }
  return SetFreeStroke(result, pts, n);
}

float VEKAutoDraw::OvalFittingCriteria(float a, float b, std::vector<_VEKPointF> pts) {
  if (pts.empty()) return 0.f;
  const _VEKPointF m = Mean(pts);
  const double focal = std::sqrt(std::fabs(static_cast<double>(a) * a - static_cast<double>(b) * b));
  // The root of the smallest square is the smallest distance: one root for the whole stroke.
  double nearest = HUGE_VAL;
  for (const _VEKPointF& p : pts) {
    const double dx = static_cast<double>(p.x) - m.x, dy = static_cast<double>(p.y) - m.y;
    nearest = std::min(nearest, dx * dx + dy * dy);
  }
  const float d = static_cast<float>(std::sqrt(nearest));
  return static_cast<float>(d / focal);
}

}  // namespace vek
