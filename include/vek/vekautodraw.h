// Shape recognition from pen strokes: a stroke (points in the caller's coordinates) becomes one
// shape record. The stroke is de-duplicated, resampled and scaled into a square of side fixscale;
// an open stroke may be a straight line, a closed one is drawn into a 64 x 64 raster and classified
// by a small network, whose class picks the fitting step. Results come back in the caller's frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

// The shape kind of a result record; names are also the texts of the result's text form.
enum VEKAutoDrawType : int {
  VEKAUTODRAW_SPINLINE = 0,  // the stroke itself: nothing fitted
  VEKAUTODRAW_POLYGON = 1,   // hull vertices of a polygon that is not regular enough
  VEKAUTODRAW_RIGHTTRIANGLE = 2,
  VEKAUTODRAW_EQUILATERALTRIANGLE = 3,
  VEKAUTODRAW_SQUARE = 4,
  VEKAUTODRAW_DIAMOND = 5,
  VEKAUTODRAW_RECTANGLE = 6,
  VEKAUTODRAW_PARALLELEPIPED = 7,  // a parallelogram
  VEKAUTODRAW_TRAPEZOID = 8,
  VEKAUTODRAW_FIVEPOINTSTAR = 9,
  VEKAUTODRAW_PENTAGON = 10,
  VEKAUTODRAW_HEXAGON = 11,
  VEKAUTODRAW_CIRCLE = 12,    // centre and radius.x
  VEKAUTODRAW_ELLIPSE = 13,   // centre, radius, theta, orientation
  VEKAUTODRAW_STRAIGHTLINE = 14,
  VEKAUTODRAW_ANGLE = 15,     // start, apex, end of an open stroke
};

// One recognised shape. The host owns the record; a point array placed in it is allocated with
// malloc and released through VEKAutoDrawClearResult. Circles and ellipses carry no points: their
// radius shares the storage of the point pointer.
struct _VEKAutoDrawData {
  int32_t type;  // a VEKAutoDrawType
  union {
    struct {
      uint32_t count;
      _VEKPointF* points;
    };
    struct {
      _VEKPointF centre;
      _VEKPointF radius;  // x along the principal axis (a circle's radius), y across it
      float theta;        // degrees
      float orientation;  // degrees, 0 to 180
    };
  };
};
static_assert(sizeof(void*) == 8, "the result record is laid out for 64-bit pointers");
static_assert(offsetof(_VEKAutoDrawData, type) == 0, "type");
static_assert(offsetof(_VEKAutoDrawData, count) == 8, "count");
static_assert(offsetof(_VEKAutoDrawData, points) == 16, "points");
static_assert(offsetof(_VEKAutoDrawData, centre) == 8, "centre");
static_assert(offsetof(_VEKAutoDrawData, radius) == 16, "radius x shares the pointer's storage");
static_assert(offsetof(_VEKAutoDrawData, radius) + sizeof(float) == 20, "radius y");
static_assert(offsetof(_VEKAutoDrawData, theta) == 24, "theta");
static_assert(offsetof(_VEKAutoDrawData, orientation) == 28, "orientation");
static_assert(sizeof(_VEKAutoDrawData) == 32, "result record size");

namespace vek {

// The name of a type value, "VEKAUTODRAW_NOTKNOWN" for any other value.
VEK_API const char* VEKAutoDrawTypeName(int type);

// Forward transform of n = 2^levels complex values (re, im pairs), scaled by 1/n.
VEK_API void ComputeFFT(const float* in, float* out, unsigned levels);
// floor(log2(v)) for v >= 1; 0 below 1.
VEK_API unsigned IntLog2(int v);

class VEK_API VEKAutoDraw : public VEKBusiness {
 public:
  VEKAutoDraw();
  ~VEKAutoDraw() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  VEKErrorCode_ Uninit();
  // Recognises one stroke of count points into result, whose points must be null.
  VEKErrorCode_ Process(_VEKPointF* points, unsigned count, _VEKAutoDrawData* result);
  // Frees the point array of a point result and zeroes the record.
  VEKErrorCode_ ClearVEKAutoDrawData(_VEKAutoDrawData* result);
  static VEKUnsupportedCode_ ConfirmIsSupport(VEKRunningMode_ mode);
  // The result's text form, as Process logs it.
  std::string VEKAutoDrawDateToString(_VEKAutoDrawData result);

 private:
  friend struct VEKAutoDrawPeer;  // tests and benchmarks reach the steps one by one

  VEKErrorCode_ ParseConfig(const std::string& model_dir);

  // ---- stroke preparation and point-sequence filters ----
  _VEKPointF GetMaxCoordinates(_VEKPointF* pts, unsigned n);
  _VEKPointF GetMinCoordinates(_VEKPointF* pts, unsigned n);
  void SeqDedupAbsPixel(_VEKPointF* pts, unsigned n, float thresh, std::vector<_VEKPointF>& out);
  void Resampling(std::vector<_VEKPointF> pts, unsigned num, std::vector<_VEKPointF>& out);
  void SeqNorm(std::vector<_VEKPointF>& pts, float scale, bool apply, float& inverse, _VEKPointF& centre);
  void Preprocess(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& out);
  void DeNormResult(_VEKAutoDrawData& result);
  void RemoveDuplicatedPoints(std::vector<_VEKPointF>& poly, float ratio, bool closed);
  void PointsDeduplicationBySlope(std::vector<_VEKPointF>& poly, float cos_thresh);
  bool NeedToNorm(std::vector<float> values, float thresh);

  // ---- classification and the decision ----
  bool IsClosedShape(_VEKPointF* pts, unsigned n);
  // Fills the input buffer with the raster of the prepared points.
  void DrawRaster(const std::vector<_VEKPointF>& pts);
  // Raster, inference and the winning class; the engine's code on failure.
  VEKErrorCode_ ClassifyStroke(const std::vector<_VEKPointF>& pts, int& cls);
  // Result records: every point array is malloc'ed here. On a failed allocation the record is
  // zeroed and 1 answered; the fitting steps pass that code up through Process.
  VEKErrorCode_ SetPointResult(_VEKAutoDrawData* result, int type, const _VEKPointF* pts, unsigned count);
  VEKErrorCode_ SetFreeStroke(_VEKAutoDrawData* result, const _VEKPointF* pts, unsigned count);

  // ---- fitting steps of the classes ----
  // Each writes into the record Process zeroed; a failed allocation zeroes it and answers 1.
  VEKErrorCode_ ProcessCircle(_VEKPointF* pts, unsigned n, _VEKAutoDrawData* result);
  VEKErrorCode_ ProcessPolygon(_VEKPointF* pts, unsigned n, int corner_count, _VEKAutoDrawData* result);
  VEKErrorCode_ ProcessPentagram(_VEKPointF* pts, unsigned n, int corner_count, _VEKAutoDrawData* result);

  // ---- polygon fitting ----
  // The hull of the points with its near vertices merged and its straight-run vertices dropped.
  void GetPolygonKeypoint(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& out);
  // Side i joins vertex i and i + 1; the last joins vertex 0 and the last vertex.
  void GetPolygonSides(const std::vector<_VEKPointF>& poly, std::vector<float>& sides);
  VEKErrorCode_ ProcessTriangle(std::vector<_VEKPointF> hull, std::vector<float> sides, _VEKAutoDrawData* result);
  // pts and n are not used: a pentagon is judged by its hull alone.
  VEKErrorCode_ ProcessPentagon(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF> hull, std::vector<float> sides,
                                _VEKAutoDrawData* result);
  VEKErrorCode_ ProcessHexagon(std::vector<_VEKPointF> hull, std::vector<float> sides, _VEKAutoDrawData* result);
  // Appends the indices of the vertices within tolerance_deg of a right angle, visiting 1 ... k - 1, 0.
  void Find90DegPoints(std::vector<_VEKPointF> poly, float tolerance_deg, std::vector<unsigned>& idx);
  VEKErrorCode_ NormToRightTriangle(std::vector<_VEKPointF> tri, std::vector<unsigned>& right_idx,
                                    _VEKAutoDrawData* result);
  // The regular k-gon (k 3 to 6) of side `side`, centred on the origin; empty for other k.
  void GetStandardShape(unsigned k, float side, std::vector<_VEKPointF>& out);
  // The regular polygon of the mean side, at the centroid, its vertex 0 towards the polygon's.
  void GetNormalizedShape(std::vector<_VEKPointF> poly, std::vector<float> sides, std::vector<_VEKPointF>& out);
  // Orders the shape's vertices by the stroke point that first comes nearest each.
  bool ReorderPoints(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& shape);

  // ---- quadrilateral fitting ----
  // A pair of nearly parallel opposite sides a = v[i0] - v[i1] and b = v[i3] - v[i2].
  struct VEKPairParallelData {
    _VEKPointF side_a_tip;     // v[i0]
    _VEKPointF side_a_base;    // v[i1]
    float side_a_length;
    _VEKPointF side_a_turned;  // side a's length laid along b from its base
    _VEKPointF side_a_pivot;   // v[i1]
    _VEKPointF side_b_tip;     // v[i3]
    _VEKPointF side_b_base;    // v[i2]
    float side_b_length;
    _VEKPointF side_b_turned;  // side b's length laid along a from its base
    _VEKPointF side_b_pivot;   // v[i2]
    float cos_ab;
    float cross_sign;          // 1 when a turns counter-clockwise into b (y up), else -1
  };
  static_assert(sizeof(VEKPairParallelData) == 80, "20 floats");
  VEKErrorCode_ ProcessQuadrilateral(std::vector<_VEKPointF> quad, std::vector<float> sides, _VEKAutoDrawData* result);
  // Appends the first and then the second pair of opposite sides when they are nearly parallel.
  void GetPairedParallel(std::vector<_VEKPointF> quad, std::vector<VEKPairParallelData>& pairs);
  VEKErrorCode_ NormToRectangle(std::vector<_VEKPointF> quad, std::vector<VEKPairParallelData>& pairs,
                                _VEKAutoDrawData* result);
  VEKErrorCode_ NormToParallelepiped(std::vector<VEKPairParallelData>& pairs, bool diamond, _VEKAutoDrawData* result);
  VEKErrorCode_ NormToTrapezoid(std::vector<VEKPairParallelData>& pairs, _VEKAutoDrawData* result);

  // ---- circle and ellipse fitting ----
  // The smallest distance from the points' mean to a point, over the focal distance of half-axes a, b.
  float OvalFittingCriteria(float a, float b, std::vector<_VEKPointF> pts);

  // ---- open strokes ----
  bool IsStraightLine(_VEKPointF* pts, unsigned n, float ratio);
  bool IsWavyLine(std::vector<float>& dists);
  bool ApplyFFT(std::vector<float>& seq, float& freq_sum);
  VEKErrorCode_ ProcessUnclosedPolygon(_VEKPointF* pts, unsigned n, _VEKAutoDrawData* result);

  // ---- convex hull, corners and geometry ----
  void ConvexHull(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& hull);
  void DistancePoint2Cord(_VEKPointF* pts, unsigned n, _VEKPointF a, _VEKPointF b, std::vector<float>& out);
  void GetFeaturePoint(_VEKPointF* pts, unsigned n, std::vector<unsigned>& corners);
  bool IsPolygon(_VEKPointF* pts, unsigned n, int& corner_count);
  float Orientation(_VEKPointF p, _VEKPointF q, _VEKPointF r);
  _VEKPointF RotationByAngle(_VEKPointF p, float angle);

  // Configuration, one field per key of "config.json"'s "Params".
  float fixscale = 256.f;
  float close_rate = 0.55f;
  uint32_t max_num_feature_points = 6;
  uint32_t max_num_feature_points_in_polygon = 6;
  float sagitta_ratio = 0.125f;
  uint32_t min_tip_point_distance = 10;
  uint32_t is_polygon_feature_point_interval = 3;
  float too_closed_distance = 10.f;
  float straight_line_ratio = 0.06f;
  float straight_line_ratio_in_polygon = 0.1f;
  float circle_polgon_line_ratio = 0.16666667f;
  float right_deg_tolerance = 10.f;
  float square_ratio = 0.0035f;
  float parallel_deg = 15.f;
  float oval_thresh = 1.38f;
  uint32_t process_polygon_max_convex = 25;
  float process_polygon_remove_duplicated_points_font = 0.030303031f;
  float process_polygon_remove_duplicated_points_alpha = 0.07692308f;
  float process_polygon_points_deduplication_by_slope = -0.93f;
  float process_polygon_remove_duplicated_points_beta = 0.2f;
  uint32_t process_unclosed_polygon_max_convex = 15;
  float process_unclosed_polygon_remove_duplicated_points_alpha = 0.07692308f;
  float process_unclosed_polygon_points_deduplication_by_slope = -0.93f;
  float process_unclosed_polygon_remove_duplicated_points_beta = 0.14285715f;
  float process_triangle_norm_thresh = 0.0065f;
  float process_quadrilateral_norm_thresh = 1.f;
  float process_pentagon_norm_thresh = 0.07f;
  float process_hexagon_norm_thresh = 0.07f;
  float wavy_line_thresh = 3.5f;
  float forward_factor_ = 1.f;  // fixscale / extent of the current stroke
  float process_ellipse_oval_fitting_criteria_thresh = 0.1f;
  uint32_t points_deduplication_by_slope_process_count = 3;
  uint32_t remove_duplicated_points_process_count = 3;
  uint32_t sample_num = 128;
  uint32_t resample_min_len = 20;
  uint32_t straightline_threshold = 500;
  float pixel_thresh = 1.f;

  // Normalisation of the current stroke: extent / fixscale and the centre of its box.
  float inverse_factor_ = 1.f;
  _VEKPointF centre_ = {0.f, 0.f};
  // The caller's first and last point of the current stroke.
  _VEKPointF first_point_ = {0.f, 0.f};
  _VEKPointF last_point_ = {0.f, 0.f};
  float* scores_ = nullptr;  // one score per class, from the pool
  int class_count_ = 32;
  // The hull drops the points inside the quadrilateral of its four extreme points before the sort;
  // false runs the plain scan over every point (the tests compare both).
  bool hull_drops_interior_ = true;
};

}  // namespace vek

extern "C" {
// *out = null; the object, initialised; a failed Init deletes it and is answered.
VEK_API VEKErrorCode_ VEKAutoDrawCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
// result must arrive with null points (a zeroed record, or one passed through ClearResult).
VEK_API VEKErrorCode_ VEKAutoDrawProcess(VEKHANDLE h, _VEKPointF* points, unsigned count, _VEKAutoDrawData* result);
VEK_API VEKErrorCode_ VEKAutoDrawClearResult(VEKHANDLE h, _VEKAutoDrawData* result);
// 5 for every mode.
VEK_API VEKUnsupportedCode_ VEKAutoDrawConfirmIsSupport(VEKRunningMode_ mode);
// Uninit's code; the object is deleted.
VEK_API VEKErrorCode_ VEKAutoDrawDestroy(VEKHANDLE h);
}
