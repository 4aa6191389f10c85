// Drawn shapes end to end: strokes from the generator go through VEKAutoDrawProcess with a network
// that selects the shape's class, and come back with the exact type and their geometry in the
// caller's frame. Ellipses are checked against cv::fitEllipse as well.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "autodraw/autodraw_fixtures.h"

namespace {

using vek::test::AutoDrawTest;
using vek::test::Points;
using vek::test::Shape;
using vek::test::ShapeNet;
using vek::test::StrokeStyle;
using vek::test::ZeroRecord;

constexpr double kPi = 3.14159265358979;
// Centres and radii of round shapes may be off by this fraction of the shape's size.
constexpr double kRoundTolerance = 0.02;
// Polygon corners may be off by these fractions of the size: the resampled stroke cuts each corner,
// the hull's clean-up replaces the vertices near a corner by their mean, and a regular shape takes
// its size from the mean side and its turn from one vertex. A jittered stroke leaves more hull
// vertices near each corner, whose mean lies further along the sides.
constexpr double kCornerTolerance = 0.03;
constexpr double kJitteredCornerTolerance = 0.06;

double Distance(_VEKPointF a, _VEKPointF b) { return std::hypot(a.x - b.x, a.y - b.y); }
double Cross(_VEKPointF a, _VEKPointF b) { return static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x; }
double Dot(_VEKPointF a, _VEKPointF b) { return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y; }
_VEKPointF Sub(_VEKPointF a, _VEKPointF b) { return {a.x - b.x, a.y - b.y}; }

// The outline's vertices where the generator puts them, without jitter.
Points Corners(Shape shape, const StrokeStyle& style) {
  Points out;
  const double c = std::cos(style.rotation), s = std::sin(style.rotation);
  for (const _VEKPointF& p : vek::test::stroke_detail::Outline(shape)) {
    const double x = p.x * style.size, y = p.y * style.size;
    out.push_back({static_cast<float>(style.origin.x + x * c - y * s), static_cast<float>(style.origin.y + x * s + y * c)});
  }
  return out;
}

// The difference of two undirected axis angles in degrees, 0 to 90.
double AxisDifference(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 180.0);
  return std::min(d, 180.0 - d);
}

// Every expected corner has its own result vertex within tol.
void ExpectSameCorners(const Points& expected, const _VEKAutoDrawData& r, double tol) {
  ASSERT_EQ(r.count, expected.size());
  std::vector<bool> used(r.count, false);
  for (const _VEKPointF& e : expected) {
    int best = -1;
    for (uint32_t i = 0; i < r.count; ++i) {
      if (!used[i] && (best < 0 || Distance(r.points[i], e) < Distance(r.points[best], e))) best = static_cast<int>(i);
    }
    ASSERT_GE(best, 0);
    EXPECT_LE(Distance(r.points[best], e), tol) << "corner (" << e.x << ", " << e.y << ")";
    used[static_cast<size_t>(best)] = true;
  }
}

void ExpectEqualSides(const _VEKAutoDrawData& r, double rel) {
  std::vector<double> sides;
  for (uint32_t i = 0; i < r.count; ++i) sides.push_back(Distance(r.points[i], r.points[(i + 1) % r.count]));
  const double lo = *std::min_element(sides.begin(), sides.end());
  const double hi = *std::max_element(sides.begin(), sides.end());
  EXPECT_LE(hi - lo, rel * hi) << "sides " << lo << " to " << hi;
}

// The cosine of the angle at vertex i.
double CornerCosine(const _VEKAutoDrawData& r, uint32_t i) {
  const _VEKPointF u = Sub(r.points[(i + r.count - 1) % r.count], r.points[i]);
  const _VEKPointF w = Sub(r.points[(i + 1) % r.count], r.points[i]);
  return Dot(u, w) / (std::hypot(u.x, u.y) * std::hypot(w.x, w.y));
}

// Sides i -> i + 1 and j -> j + 1 are parallel (either way round).
double SideSine(const _VEKAutoDrawData& r, uint32_t i, uint32_t j) {
  const _VEKPointF a = Sub(r.points[(i + 1) % r.count], r.points[i]);
  const _VEKPointF b = Sub(r.points[(j + 1) % r.count], r.points[j]);
  return std::fabs(Cross(a, b)) / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y));
}

// The outline vertices in the order a stroke drawn with this style first reaches them.
std::vector<size_t> VisitOrder(size_t k, const StrokeStyle& style) {
  const double at = style.start * k;  // the start, in outline vertices
  size_t first = style.reverse ? static_cast<size_t>(std::floor(at)) % k : static_cast<size_t>(std::ceil(at)) % k;
  std::vector<size_t> order;
  for (size_t m = 0; m < k; ++m) order.push_back(style.reverse ? (first + k - m) % k : (first + m) % k);
  return order;
}

struct ShapeCase {
  Shape shape;
  int cls;   // what the network answers for it
  int type;  // what must come back
  std::vector<float> rotations;
};

class ShapesTest : public AutoDrawTest {
 protected:
  // One recogniser per selected class, each over its own generated network.
  vek::VEKAutoDraw& Recogniser(int cls) {
    auto it = recognisers_.find(cls);
    if (it != recognisers_.end()) return *it->second;
    auto d = std::make_unique<vek::VEKAutoDraw>();
    EXPECT_EQ(d->Init(ctx_.get(), NetDir(ShapeNet::Constant(cls), "class_" + std::to_string(cls)), 0), VEK_OK);
    return *(recognisers_[cls] = std::move(d));
  }
  std::map<int, std::unique_ptr<vek::VEKAutoDraw>> recognisers_;
};

TEST_F(ShapesTest, DrawnShapesComeBackWithTheirTypeAndGeometry) {
  const ShapeCase cases[] = {
      {Shape::kCircle, 2, VEKAUTODRAW_CIRCLE, {0.f, 1.f}},
      {Shape::kEllipse, 2, VEKAUTODRAW_ELLIPSE, {0.f, 0.4f, 1.1f, 1.5708f, 1.9f, 2.8f}},
      {Shape::kSquare, 4, VEKAUTODRAW_SQUARE, {0.f, 0.5f, -0.3f}},
      {Shape::kRectangle, 5, VEKAUTODRAW_RECTANGLE, {0.f, 0.6f, 1.5708f}},
      {Shape::kDiamond, 6, VEKAUTODRAW_DIAMOND, {0.f, 0.7f}},
      {Shape::kParallelogram, 7, VEKAUTODRAW_PARALLELEPIPED, {0.f, 0.4f}},
      {Shape::kTrapezoid, 8, VEKAUTODRAW_TRAPEZOID, {0.f, 2.f}},
      {Shape::kRightTriangle, 10, VEKAUTODRAW_RIGHTTRIANGLE, {0.f, 0.8f}},
      {Shape::kTriangle, 4, VEKAUTODRAW_EQUILATERALTRIANGLE, {0.f, 0.9f}},
      {Shape::kPentagon, 10, VEKAUTODRAW_PENTAGON, {0.f, 0.3f}},
      {Shape::kHexagon, 5, VEKAUTODRAW_HEXAGON, {0.f, 0.25f}},
      {Shape::kStar, 9, VEKAUTODRAW_FIVEPOINTSTAR, {0.f, 0.6f}},
  };
  struct Pose {
    float size, start;
    int points;
    _VEKPointF origin;
  } poses[] = {
      {160.f, 0.07f, 160, {300.f, 240.f}},
      {420.f, 0.38f, 240, {640.f, 360.f}},
      {900.f, 0.71f, 400, {1000.f, 800.f}},
  };
  int checked = 0, expected = 0;
  for (const ShapeCase& sc : cases) {
    expected += static_cast<int>(sc.rotations.size() * std::size(poses)) * 4;
    vek::VEKAutoDraw& d = Recogniser(sc.cls);
    for (float rotation : sc.rotations) {
      for (const Pose& pose : poses) {
        for (bool reverse : {false, true}) {
          for (float jitter : {0.f, 0.003f}) {
            StrokeStyle style;
            style.size = pose.size;
            style.rotation = rotation;
            style.start = pose.start;
            style.reverse = reverse;
            style.points = pose.points;
            style.jitter = jitter * pose.size;
            style.seed = static_cast<unsigned>(17 * checked + 3);
            style.origin = pose.origin;
            const Points stroke = vek::test::MakeStroke(sc.shape, style);
            SCOPED_TRACE(testing::Message() << vek::test::ShapeName(sc.shape) << " rotation " << rotation << " size "
                                            << pose.size << " start " << pose.start << (reverse ? " reversed" : "")
                                            << " jitter " << style.jitter);
            _VEKAutoDrawData r = ZeroRecord();
            ASSERT_EQ(VEKAutoDrawProcess(&d, const_cast<_VEKPointF*>(stroke.data()),
                                         static_cast<unsigned>(stroke.size()), &r),
                      VEK_OK);
            ++checked;
            if (r.type != sc.type) {
              ADD_FAILURE() << "type " << vek::VEKAutoDrawTypeName(r.type) << " count " << r.count;
              VEKAutoDrawClearResult(&d, &r);
              continue;
            }
            const double round_tol = kRoundTolerance * pose.size;
            const double tol = (jitter > 0.f ? kJitteredCornerTolerance : kCornerTolerance) * pose.size;
            const double degrees = rotation * 180.0 / kPi;
            switch (sc.type) {
              case VEKAUTODRAW_CIRCLE:
                EXPECT_LE(Distance(r.centre, pose.origin), round_tol);
                EXPECT_NEAR(r.radius.x, pose.size / 2, round_tol);
                break;
              case VEKAUTODRAW_ELLIPSE:
                EXPECT_LE(Distance(r.centre, pose.origin), round_tol);
                EXPECT_NEAR(r.radius.x, pose.size / 2, round_tol);
                EXPECT_NEAR(r.radius.y, pose.size / 4, round_tol);
                EXPECT_LE(AxisDifference(r.orientation, degrees), 1.0);
                EXPECT_LE(AxisDifference(r.theta, r.orientation), 1e-3);
                EXPECT_GE(r.orientation, 0.f);
                EXPECT_LT(r.orientation, 180.f);
                EXPECT_GE(r.theta, -45.f);
                EXPECT_LE(r.theta, 135.f);
                break;
              case VEKAUTODRAW_FIVEPOINTSTAR: {
                const Points tips = Corners(sc.shape, style);  // in drawing order
                const std::vector<size_t> order = VisitOrder(tips.size(), style);
                ASSERT_EQ(r.count, 5u);
                for (size_t i = 0; i < 5; ++i) EXPECT_LE(Distance(r.points[i], tips[order[i]]), tol) << "tip " << i;
                ExpectEqualSides(r, 0.005);
                break;
              }
              default:
                ExpectSameCorners(Corners(sc.shape, style), r, tol);
                break;
            }
            if (sc.type == VEKAUTODRAW_SQUARE || sc.type == VEKAUTODRAW_RECTANGLE) {
              for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(CornerCosine(r, i), 0.0, 1e-5) << "corner " << i;
            }
            if (sc.type == VEKAUTODRAW_SQUARE || sc.type == VEKAUTODRAW_EQUILATERALTRIANGLE ||
                sc.type == VEKAUTODRAW_HEXAGON) {
              ExpectEqualSides(r, 1e-4);
            }
            if (sc.type == VEKAUTODRAW_PENTAGON) ExpectEqualSides(r, 0.005);  // the template's three decimals
            if (sc.type == VEKAUTODRAW_RIGHTTRIANGLE) { EXPECT_NEAR(CornerCosine(r, 1), 0.0, 1e-5); }
            if (sc.type == VEKAUTODRAW_PARALLELEPIPED || sc.type == VEKAUTODRAW_DIAMOND) {
              EXPECT_LE(SideSine(r, 0, 2), 1e-5);
              EXPECT_NEAR(Distance(r.points[0], r.points[1]), Distance(r.points[2], r.points[3]),
                          1e-5 * pose.size);
            }
            if (sc.type == VEKAUTODRAW_TRAPEZOID) {
              EXPECT_LE(std::min(SideSine(r, 0, 2), SideSine(r, 1, 3)), 1e-5);
            }
            VEKAutoDrawClearResult(&d, &r);
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, expected);
}

TEST_F(ShapesTest, EllipsesAgreeWithOpenCV) {
  vek::VEKAutoDraw& d = Recogniser(2);
  int checked = 0;
  for (float rotation : {0.f, 0.35f, 1.2f, 2.4f, 3.0f}) {
    for (float size : {200.f, 700.f}) {
      StrokeStyle style;
      style.size = size;
      style.rotation = rotation;
      style.start = 0.2f;
      style.points = 150;
      style.origin = {size, 0.8f * size};
      const Points stroke = vek::test::MakeStroke(Shape::kEllipse, style);
      SCOPED_TRACE(testing::Message() << "rotation " << rotation << " size " << size);
      std::vector<cv::Point2f> cv_points;
      for (const _VEKPointF& p : stroke) cv_points.emplace_back(p.x, p.y);
      const cv::RotatedRect fit = cv::fitEllipse(cv_points);
      // OpenCV's angle turns the box's width side from the x axis (y down, as here); the longer
      // side is the principal axis.
      const bool wide = fit.size.width >= fit.size.height;
      const double cv_axis = wide ? fit.angle : fit.angle + 90.0;
      const double cv_a = std::max(fit.size.width, fit.size.height) / 2.0;
      const double cv_b = std::min(fit.size.width, fit.size.height) / 2.0;

      _VEKAutoDrawData r = ZeroRecord();
      ASSERT_EQ(VEKAutoDrawProcess(&d, const_cast<_VEKPointF*>(stroke.data()), static_cast<unsigned>(stroke.size()),
                                   &r),
                VEK_OK);
      ASSERT_EQ(r.type, VEKAUTODRAW_ELLIPSE);
      EXPECT_NEAR(r.centre.x, fit.center.x, 0.005 * size);
      EXPECT_NEAR(r.centre.y, fit.center.y, 0.005 * size);
      EXPECT_NEAR(r.radius.x, cv_a, 0.005 * size);
      EXPECT_NEAR(r.radius.y, cv_b, 0.005 * size);
      EXPECT_LE(AxisDifference(r.orientation, cv_axis), 0.5);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 10);
}

}  // namespace
