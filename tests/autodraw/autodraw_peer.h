// Reaches the private steps and state of the shape recogniser, for the tests and the benchmark.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vek/vekautodraw.h"

namespace vek {

// Forwards calls from test code to the recogniser object passed as the first argument, keeping no
// state of its own beyond two fallback variables. Wrappers that take points by value hand the step
// a private, writable copy, split into pointer and unsigned count, and return its output in a
// fresh vector. Wrappers that take a reference let the caller see what the step changes in place.
// Settings and stored state reached here belong to the object, so a value set by one call stays in
// force for later calls on it.
struct VEKAutoDrawPeer {
  using D = VEKAutoDraw;
  using Points = std::vector<_VEKPointF>;

  // ---- state ----
  static int State(D& d) { return d.state_; }
  static VEKHANDLE Engine(D& d) { return d.engine_; }
  // Points into the object's own first input buffer, not at a copy, so the next DrawRaster or
  // Classify rewrites what the pointer shows. The tests read it as 64 rows of 64 cells, at row *
  // 64 + column.
  static const float* Raster(D& d) { return d.input_bufs_[0]; }
  // Borrowed from the object like the raster and indexed by class; read it after Classify, whose
  // inference supplies the scores.
  static const float* Scores(D& d) { return d.scores_; }
  static int ClassCount(D& d) { return d.class_count_; }
  static float ForwardFactor(D& d) { return d.forward_factor_; }
  static float InverseFactor(D& d) { return d.inverse_factor_; }
  static _VEKPointF Centre(D& d) { return d.centre_; }
  // Stores the factors and the centre as given, deriving none from another, so DeNorm can be tried
  // with a known mapping and no Preprocess before it. The caller has to keep inverse matched to
  // forward.
  static void SetNormalisation(D& d, float forward, float inverse, _VEKPointF centre) {
    d.forward_factor_ = forward;
    d.inverse_factor_ = inverse;
    d.centre_ = centre;
  }
  // The caller's stroke ends that the straight-line test measures.
  static void SetEnds(D& d, _VEKPointF first, _VEKPointF last) {
    d.first_point_ = first;
    d.last_point_ = last;
  }
  static _VEKPointF FirstPoint(D& d) { return d.first_point_; }
  static _VEKPointF LastPoint(D& d) { return d.last_point_; }

  // ---- configuration, by key ----
  static float& Float(D& d, const std::string& key) {
    // Keys are the members' own names, spelled exactly as declared. The result aliases the member,
    // so one function serves reading and writing: Float(d, "close_rate") = 0.6f changes the
    // setting for the calls that follow.
    if (key == "fixscale") return d.fixscale;
    if (key == "close_rate") return d.close_rate;
    if (key == "sagitta_ratio") return d.sagitta_ratio;
    if (key == "too_closed_distance") return d.too_closed_distance;
    if (key == "straight_line_ratio") return d.straight_line_ratio;
    if (key == "straight_line_ratio_in_polygon") return d.straight_line_ratio_in_polygon;
    if (key == "circle_polgon_line_ratio") return d.circle_polgon_line_ratio;
    if (key == "right_deg_tolerance") return d.right_deg_tolerance;
    if (key == "square_ratio") return d.square_ratio;
    if (key == "parallel_deg") return d.parallel_deg;
    if (key == "oval_thresh") return d.oval_thresh;
    if (key == "process_polygon_remove_duplicated_points_font") return d.process_polygon_remove_duplicated_points_font;
    if (key == "process_polygon_remove_duplicated_points_alpha") return d.process_polygon_remove_duplicated_points_alpha;
    if (key == "process_polygon_points_deduplication_by_slope") return d.process_polygon_points_deduplication_by_slope;
    if (key == "process_polygon_remove_duplicated_points_beta") return d.process_polygon_remove_duplicated_points_beta;
    // Unclosed strokes have their own three settings; changing the process_polygon member with the
    // same ending leaves these as they were.
    if (key == "process_unclosed_polygon_remove_duplicated_points_alpha")
      return d.process_unclosed_polygon_remove_duplicated_points_alpha;
    if (key == "process_unclosed_polygon_points_deduplication_by_slope")
      return d.process_unclosed_polygon_points_deduplication_by_slope;
    if (key == "process_unclosed_polygon_remove_duplicated_points_beta")
      return d.process_unclosed_polygon_remove_duplicated_points_beta;
    if (key == "process_triangle_norm_thresh") return d.process_triangle_norm_thresh;
    if (key == "process_quadrilateral_norm_thresh") return d.process_quadrilateral_norm_thresh;
    if (key == "process_pentagon_norm_thresh") return d.process_pentagon_norm_thresh;
    if (key == "process_hexagon_norm_thresh") return d.process_hexagon_norm_thresh;
    if (key == "wavy_line_thresh") return d.wavy_line_thresh;
    if (key == "process_ellipse_oval_fitting_criteria_thresh") return d.process_ellipse_oval_fitting_criteria_thresh;
    if (key == "pixel_thresh") return d.pixel_thresh;
    // A key that matches nothing still needs an object to refer to. Being static, this one
    // outlives the call and is shared by all recognisers: a value written to it changes no setting
    // and is read back by the next unmatched key.
    static float unknown = 0.f;
    return unknown;
  }
  static uint32_t& Unsigned(D& d, const std::string& key) {
    // Same contract as Float for the unsigned members. The two key sets are disjoint, so a float
    // key given here falls through to the fallback at the end.
    if (key == "max_num_feature_points") return d.max_num_feature_points;
    if (key == "max_num_feature_points_in_polygon") return d.max_num_feature_points_in_polygon;
    if (key == "min_tip_point_distance") return d.min_tip_point_distance;
    if (key == "is_polygon_feature_point_interval") return d.is_polygon_feature_point_interval;
    if (key == "process_polygon_max_convex") return d.process_polygon_max_convex;
    if (key == "process_unclosed_polygon_max_convex") return d.process_unclosed_polygon_max_convex;
    if (key == "points_deduplication_by_slope_process_count") return d.points_deduplication_by_slope_process_count;
    if (key == "remove_duplicated_points_process_count") return d.remove_duplicated_points_process_count;
    if (key == "sample_num") return d.sample_num;
    if (key == "resample_min_len") return d.resample_min_len;
    if (key == "straightline_threshold") return d.straightline_threshold;
    // Separate from the fallback in Float because the reference type differs; it persists between
    // calls in the same way.
    static uint32_t unknown = 0;
    return unknown;
  }

  // ---- preparation and filters ----
  static _VEKPointF Max(D& d, Points p) { return d.GetMaxCoordinates(p.data(), static_cast<unsigned>(p.size())); }
  static _VEKPointF Min(D& d, Points p) { return d.GetMinCoordinates(p.data(), static_cast<unsigned>(p.size())); }
  // The step works on the copy p and fills out, so the caller can compare its untouched input with
  // the points that were kept.
  static Points Dedup(D& d, Points p, float thresh) {
    Points out;
    d.SeqDedupAbsPixel(p.data(), static_cast<unsigned>(p.size()), thresh, out);
    return out;
  }
  static Points Resample(D& d, const Points& p, unsigned num) {
    Points out;
    d.Resampling(p, num, out);
    return out;
  }
  // Three results come back through references: the points themselves, the inverse factor and the
  // centre. Pass a copy of p if the original coordinates are still needed afterwards.
  static void SeqNorm(D& d, Points& p, float scale, bool apply, float& inverse, _VEKPointF& centre) {
    d.SeqNorm(p, scale, apply, inverse, centre);
  }
  static Points Preprocess(D& d, Points p) {
    Points out;
    d.Preprocess(p.data(), static_cast<unsigned>(p.size()), out);
    return out;
  }
  // Converts the record in place, so a second call on the same record would apply the mapping
  // twice.
  static void DeNorm(D& d, _VEKAutoDrawData& r) { d.DeNormResult(r); }
  // Works on the caller's vector, whose size may differ afterwards; take the size again before
  // indexing.
  static void RemoveDuplicated(D& d, Points& p, float ratio, bool closed) { d.RemoveDuplicatedPoints(p, ratio, closed); }
  static void DedupBySlope(D& d, Points& p, float cos_thresh) { d.PointsDeduplicationBySlope(p, cos_thresh); }
  static bool NeedToNorm(D& d, std::vector<float> v, float thresh) { return d.NeedToNorm(std::move(v), thresh); }

  // ---- decision ----
  static bool IsClosed(D& d, Points p) { return d.IsClosedShape(p.data(), static_cast<unsigned>(p.size())); }
  // Draws into the buffer that Raster exposes. Each call starts from a blank raster, so marks of
  // an earlier stroke do not remain.
  static void DrawRaster(D& d, const Points& p) { d.DrawRaster(p); }
  // The return value tells whether inference worked and cls carries the class. Give cls an
  // impossible value such as -1 first, so that a call that leaves it unset shows.
  static VEKErrorCode_ Classify(D& d, const Points& p, int& cls) { return d.ClassifyStroke(p, cls); }
  // The points are only read here, hence the const reference without a copy. Release the record
  // with ClearVEKAutoDrawData once its points have been checked.
  static VEKErrorCode_ SetPointResult(D& d, _VEKAutoDrawData* r, int type, const Points& p) {
    return d.SetPointResult(r, type, p.data(), static_cast<unsigned>(p.size()));
  }

  // ---- open strokes ----
  static bool IsStraightLine(D& d, Points p, float ratio) {
    // The ratio is an argument rather than a setting, so a test can probe a limit without touching
    // straight_line_ratio. Since the stored ends are measured, call SetEnds first when the object
    // has not processed this stroke.
    return d.IsStraightLine(p.data(), static_cast<unsigned>(p.size()), ratio);
  }
  // Not const and not copied: whatever the step does to the distances remains visible in the
  // caller's vector.
  static bool IsWavyLine(D& d, std::vector<float>& dists) { return d.IsWavyLine(dists); }
  static bool ApplyFFT(D& d, std::vector<float>& seq, float& sum) { return d.ApplyFFT(seq, sum); }
  static VEKErrorCode_ UnclosedPolygon(D& d, Points p, _VEKAutoDrawData* r) {
    return d.ProcessUnclosedPolygon(p.data(), static_cast<unsigned>(p.size()), r);
  }

  // ---- hull, corners, geometry ----
  static Points Hull(D& d, Points p) {
    Points hull;
    d.ConvexHull(p.data(), static_cast<unsigned>(p.size()), hull);
    return hull;
  }
  // Hands over the caller's array itself, so a reordering of p by the step can be observed, which
  // the copying overload hides. It also lets a test choose n independently of a container.
  static void Hull(D& d, _VEKPointF* p, unsigned n, Points& hull) { d.ConvexHull(p, n, hull); }
  // The switch stays as set for later hulls on this object; restore it when a test goes on with
  // other cases.
  static void SetHullDropsInterior(D& d, bool drop) { d.hull_drops_interior_ = drop; }
  static std::vector<float> Distances(D& d, Points p, _VEKPointF a, _VEKPointF b) {
    // Unlike the other outputs this one is sized before the call, with one slot per input point,
    // so that the distances line up with p.
    std::vector<float> out(p.size(), 0.f);
    d.DistancePoint2Cord(p.data(), static_cast<unsigned>(p.size()), a, b, out);
    return out;
  }
  static std::vector<unsigned> Corners(D& d, Points p) {
    std::vector<unsigned> corners;
    d.GetFeaturePoint(p.data(), static_cast<unsigned>(p.size()), corners);
    return corners;
  }
  static bool IsPolygon(D& d, Points p, int& count) {
    return d.IsPolygon(p.data(), static_cast<unsigned>(p.size()), count);
  }
  static float Orientation(D& d, _VEKPointF p, _VEKPointF q, _VEKPointF r) { return d.Orientation(p, q, r); }
  static _VEKPointF Rotate(D& d, _VEKPointF p, float angle) { return d.RotationByAngle(p, angle); }

  // ---- polygon fitting ----
  using Pair = D::VEKPairParallelData;
  using Pairs = std::vector<Pair>;
  static Points Keypoints(D& d, Points p) {
    Points out;
    d.GetPolygonKeypoint(p.data(), static_cast<unsigned>(p.size()), out);
    return out;
  }
  // The fitting steps take vertices and side lengths as separate arguments. Use this to get
  // lengths that belong to poly, or pass made-up ones to drive the choice by length alone.
  static std::vector<float> Sides(D& d, const Points& poly) {
    std::vector<float> sides;
    d.GetPolygonSides(poly, sides);
    return sides;
  }
  static VEKErrorCode_ Polygon(D& d, Points p, _VEKAutoDrawData* r) {
    return d.ProcessPolygon(p.data(), static_cast<unsigned>(p.size()), 0, r);
  }
  static VEKErrorCode_ Pentagram(D& d, Points p, _VEKAutoDrawData* r) {
    return d.ProcessPentagram(p.data(), static_cast<unsigned>(p.size()), 0, r);
  }
  static VEKErrorCode_ Triangle(D& d, Points hull, std::vector<float> sides, _VEKAutoDrawData* r) {
    return d.ProcessTriangle(std::move(hull), std::move(sides), r);
  }
  // No stroke is handed over, only a null pointer with count 0, so the outcome here rests on the
  // hull and its sides.
  static VEKErrorCode_ Pentagon(D& d, Points hull, std::vector<float> sides, _VEKAutoDrawData* r) {
    return d.ProcessPentagon(nullptr, 0, std::move(hull), std::move(sides), r);
  }
  static VEKErrorCode_ Hexagon(D& d, Points hull, std::vector<float> sides, _VEKAutoDrawData* r) {
    return d.ProcessHexagon(std::move(hull), std::move(sides), r);
  }
  // Returns vertex positions in the order the step finds them, which need not be ascending: the
  // unit square gives 1, 2, 3, 0.
  static std::vector<unsigned> RightAngles(D& d, Points poly, float tolerance_deg) {
    std::vector<unsigned> idx;
    d.Find90DegPoints(std::move(poly), tolerance_deg, idx);
    return idx;
  }
  static VEKErrorCode_ RightTriangle(D& d, Points tri, std::vector<unsigned> right, _VEKAutoDrawData* r) {
    return d.NormToRightTriangle(std::move(tri), right, r);
  }
  // The template is centred on the origin with sides of the given length. The tests expect shapes
  // for k from 3 to 6 and an empty result for 2 and 7.
  static Points StandardShape(D& d, unsigned k, float side) {
    Points out;
    d.GetStandardShape(k, side, out);
    return out;
  }
  static Points NormalizedShape(D& d, Points poly, std::vector<float> sides) {
    Points out;
    d.GetNormalizedShape(std::move(poly), std::move(sides), out);
    return out;
  }
  // The stroke serves only for comparison; the returned vertices are those of shape, in the order
  // in which the stroke comes nearest to them.
  static Points Reorder(D& d, Points stroke, Points shape) {
    d.ReorderPoints(stroke.data(), static_cast<unsigned>(stroke.size()), shape);
    return shape;
  }

  // ---- quadrilateral fitting ----
  static VEKErrorCode_ Quadrilateral(D& d, Points quad, std::vector<float> sides, _VEKAutoDrawData* r) {
    return d.ProcessQuadrilateral(std::move(quad), std::move(sides), r);
  }
  static Pairs PairedParallel(D& d, Points quad) {
    Pairs pairs;
    d.GetPairedParallel(std::move(quad), pairs);
    return pairs;
  }
  // The pairs must come from PairedParallel on this same quad, because nothing here ties the two
  // arguments together.
  static VEKErrorCode_ Rectangle(D& d, Points quad, Pairs pairs, _VEKAutoDrawData* r) {
    return d.NormToRectangle(std::move(quad), pairs, r);
  }
  // Needs no quad, since each pair already holds the end points of both its sides.
  static VEKErrorCode_ Parallelepiped(D& d, Pairs pairs, bool diamond, _VEKAutoDrawData* r) {
    return d.NormToParallelepiped(pairs, diamond, r);
  }
  static VEKErrorCode_ Trapezoid(D& d, Pairs pairs, _VEKAutoDrawData* r) { return d.NormToTrapezoid(pairs, r); }

  // ---- circle and ellipse fitting ----
  static VEKErrorCode_ Circle(D& d, Points p, _VEKAutoDrawData* r) {
    return d.ProcessCircle(p.data(), static_cast<unsigned>(p.size()), r);
  }
  static VEKErrorCode_ Circle(D& d, _VEKPointF* p, unsigned n, _VEKAutoDrawData* r) { return d.ProcessCircle(p, n, r); }
  // The points must already be relative to their centre; a and b are the half-extents along x and
  // y.
  static float OvalCriterion(D& d, float a, float b, Points p) { return d.OvalFittingCriteria(a, b, std::move(p)); }
  static VEKBusinessMemPool& Pool(D& d) { return d.pool_; }
};

}  // namespace vek
