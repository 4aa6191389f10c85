// Convex hull, corner search, the polygon test and the small geometry operations.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "autodraw/autodraw_fixtures.h"

namespace {

using vek::VEKAutoDraw;
using vek::VEKAutoDrawPeer;
using vek::test::Points;
using vek::test::Shape;
using vek::test::StrokeStyle;

// OpenCV's hull, counter-clockwise with y up, rotated to start at the vertex nearest the origin.
Points CvHull(const Points& pts) {
  std::vector<cv::Point2f> in, out;
  for (const _VEKPointF& p : pts) in.emplace_back(p.x, p.y);
  cv::convexHull(in, out, false, true);
  Points hull;
  for (const cv::Point2f& p : out) hull.push_back({p.x, p.y});
  size_t start = 0;
  for (size_t i = 1; i < hull.size(); ++i) {
    if (std::hypot(hull[i].x, hull[i].y) < std::hypot(hull[start].x, hull[start].y)) start = i;
  }
  std::rotate(hull.begin(), hull.begin() + static_cast<std::ptrdiff_t>(start), hull.end());
  return hull;
}

void ExpectSame(const Points& a, const Points& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
  }
}

Points PlainHull(VEKAutoDraw& d, const Points& p) {
  VEKAutoDrawPeer::SetHullDropsInterior(d, false);
  Points hull = VEKAutoDrawPeer::Hull(d, p);
  VEKAutoDrawPeer::SetHullDropsInterior(d, true);
  return hull;
}

TEST(Hull, SmallCases) {
  VEKAutoDraw d;
  struct Case {
    const char* name;
    Points in;
    Points hull;
  } cases[] = {
      {"seven points", {{1, 1}, {0, 0}, {2, 0}, {1, 0.5f}, {0, 2}, {2, 2}, {0, 0}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {2, 0}}},
      {"collinear, vertical", {{0, 1}, {0, 0}, {0, 2}}, {{0, 0}, {0, 2}}},
      {"on a ray from the pivot", {{3, 3}, {1, 1}, {2, 2}, {4, 0}}, {{1, 1}, {4, 0}, {3, 3}}},
      {"one point, repeated", {{5, 5}, {5, 5}, {5, 5}}, {{5, 5}}},
      {"two points", {{5, 5}, {-1, 2}}, {{-1, 2}, {5, 5}}},
      {"edge points dropped", {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2}, {2, 2}},
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
      {"starts nearest the origin", {{10, 10}, {20, 5}, {30, 30}, {3, 25}}, {{10, 10}, {20, 5}, {30, 30}, {3, 25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSame(VEKAutoDrawPeer::Hull(d, c.in), c.hull);
    ExpectSame(PlainHull(d, c.in), c.hull);
  }
  EXPECT_TRUE(VEKAutoDrawPeer::Hull(d, Points{}).empty());
}

TEST(Hull, VerticalLeftSideStartedInItsMiddle) {
  // Integer coordinates, drawn from the middle of the left side: points straight above and below
  // the first point of smallest x.
  Points stroke;
  for (int y = 60; y <= 110; y += 5) stroke.push_back({10, static_cast<float>(y)});
  for (int x = 15; x <= 110; x += 5) stroke.push_back({static_cast<float>(x), 110});
  for (int y = 105; y >= 10; y -= 5) stroke.push_back({110, static_cast<float>(y)});
  for (int x = 105; x >= 10; x -= 5) stroke.push_back({static_cast<float>(x), 10});
  for (int y = 15; y <= 55; y += 5) stroke.push_back({10, static_cast<float>(y)});
  VEKAutoDraw d;
  Points hull = VEKAutoDrawPeer::Hull(d, stroke);
  ExpectSame(hull, {{10, 10}, {110, 10}, {110, 110}, {10, 110}});
  ExpectSame(hull, CvHull(stroke));
  ExpectSame(PlainHull(d, stroke), hull);
}

TEST(Hull, RandomSetsMatchOpenCV) {
  VEKAutoDraw d;
  std::mt19937 rng(29);
  for (int n : {3, 4, 7, 20, 100, 1000, 10000}) {
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(testing::Message() << n << " points, trial " << trial);
      Points pts;
      std::uniform_real_distribution<float> uni(-500.f, 1500.f);
      std::normal_distribution<float> gauss(300.f, 80.f);
      for (int i = 0; i < n; ++i) {
        pts.push_back(trial % 2 ? _VEKPointF{uni(rng), uni(rng)} : _VEKPointF{gauss(rng), gauss(rng)});
      }
      Points hull = VEKAutoDrawPeer::Hull(d, pts);
      ExpectSame(hull, CvHull(pts));
      ExpectSame(PlainHull(d, pts), hull);
    }
  }
}

TEST(Hull, DroppingInteriorPointsKeepsThePlainHull) {
  VEKAutoDraw d;
  std::mt19937 rng(7);
  // Integer grids: many collinear points and repeats.
  for (int n : {10, 200, 5000}) {
    Points pts;
    std::uniform_int_distribution<int> cell(0, 12);
    for (int i = 0; i < n; ++i) pts.push_back({static_cast<float>(cell(rng)), static_cast<float>(cell(rng))});
    ExpectSame(VEKAutoDrawPeer::Hull(d, pts), PlainHull(d, pts));
  }
  // Prepared strokes of every shape, in several poses: points of an edge through the pivot differ
  // in angle by rounding alone, and the double-precision order still sorts them consistently.
  for (int s = 0; s <= static_cast<int>(Shape::kStar); ++s) {
    for (int pose = 0; pose < 4; ++pose) {
      StrokeStyle style;
      style.rotation = 0.4f * pose;
      style.start = 0.15f * pose;
      style.reverse = pose % 2 == 1;
      style.jitter = pose * 0.7f;
      style.seed = 11u + pose;
      style.points = 100 + 400 * pose;
      // Long strokes, resampled to enough points for the interior to be dropped before the sort.
      VEKAutoDrawPeer::Unsigned(d, "sample_num") = pose % 2 ? 1000 : 128;
      const Points p = VEKAutoDrawPeer::Preprocess(d, vek::test::MakeStroke(static_cast<Shape>(s), style));
      SCOPED_TRACE(testing::Message() << vek::test::ShapeName(static_cast<Shape>(s)) << " pose " << pose);
      Points hull = VEKAutoDrawPeer::Hull(d, p);
      ExpectSame(hull, PlainHull(d, p));
      ExpectSame(hull, CvHull(p));
    }
  }
}

TEST(Hull, PointsThatAreNoNumbersStayInsideTheSequence) {
  VEKAutoDraw d;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uni(0.f, 100.f);
  for (int trial = 0; trial < 20; ++trial) {
    Points pts;
    for (int i = 0; i < 300; ++i) {
      _VEKPointF p{uni(rng), uni(rng)};
      if (i % 7 == trial % 7) p.x = nan;
      if (i % 11 == trial % 11) p.y = nan;
      pts.push_back(p);
    }
    Points hull = VEKAutoDrawPeer::Hull(d, pts);
    EXPECT_LE(hull.size(), pts.size());
  }
  // A first point that is no number becomes the pivot (nothing is smaller) and must not come back
  // a second time from the rest.
  for (const Points& pts : {Points{{nan, nan}, {1, 1}}, Points{{nan, 0}, {nan, 0}, {nan, 0}}, Points{{nan, nan}}}) {
    EXPECT_LE(VEKAutoDrawPeer::Hull(d, pts).size(), pts.size());
    EXPECT_LE(PlainHull(d, pts).size(), pts.size());
  }
}

TEST(Geometry, DistancesToAChord) {
  VEKAutoDraw d;
  std::vector<float> dist = VEKAutoDrawPeer::Distances(d, {{3, 4}, {-7, -2}, {5, 0}}, {0, 0}, {10, 0});
  EXPECT_EQ(dist, (std::vector<float>{4, 2, 0}));
  dist = VEKAutoDrawPeer::Distances(d, {{0, 5}, {4, 4}}, {0, 0}, {3, 3});
  EXPECT_NEAR(dist[0], 5.f / std::sqrt(2.f), 1e-5f);
  EXPECT_NEAR(dist[1], 0.f, 1e-5f);
  for (float v : VEKAutoDrawPeer::Distances(d, {{1, 1}, {2, 3}}, {4, 4}, {4, 4})) EXPECT_TRUE(std::isnan(v));
}

TEST(Geometry, OrientationAndRotation) {
  VEKAutoDraw d;
  EXPECT_EQ(VEKAutoDrawPeer::Orientation(d, {0, 0}, {1, 0}, {1, 1}), -1.f);
  EXPECT_EQ(VEKAutoDrawPeer::Orientation(d, {0, 0}, {1, 1}, {2, 2}), 0.f);
  EXPECT_EQ(VEKAutoDrawPeer::Orientation(d, {0, 0}, {1, 1}, {2, 0}), 2.f);
  _VEKPointF r = VEKAutoDrawPeer::Rotate(d, {1, 0}, 3.1415927f / 2);
  EXPECT_NEAR(r.x, 0.f, 1e-6f);
  EXPECT_NEAR(r.y, 1.f, 1e-6f);
  r = VEKAutoDrawPeer::Rotate(d, {2, 1}, 3.1415927f);
  EXPECT_NEAR(r.x, -2.f, 1e-5f);
  EXPECT_NEAR(r.y, -1.f, 1e-5f);
}

// A square spiral inwards: legs of 16 points, each pair of legs 12 units shorter than the last.
Points Spiral(int legs) {
  Points p;
  _VEKPointF at{0, 0};
  const _VEKPointF dirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  float len = 200.f;
  for (int leg = 0; leg < legs; ++leg) {
    for (int i = 0; i < 16; ++i) {
      p.push_back(at);
      at.x += dirs[leg % 4].x * len / 16.f;
      at.y += dirs[leg % 4].y * len / 16.f;
    }
    if (leg % 2 == 1) len -= 12.f;
  }
  p.push_back(at);
  return p;
}

TEST(Corners, ChordSplitting) {
  VEKAutoDraw d;
  Points line;
  for (int i = 0; i < 128; ++i) line.push_back({2.f * i, 128.f});
  EXPECT_TRUE(VEKAutoDrawPeer::Corners(d, line).empty());

  // An L: one corner, at the bend.
  StrokeStyle style;
  style.points = 129;
  Points l = VEKAutoDrawPeer::Preprocess(d, vek::test::MakeStroke(Shape::kL, style));
  std::vector<unsigned> corners = VEKAutoDrawPeer::Corners(d, l);
  ASSERT_EQ(corners.size(), 1u);
  EXPECT_NEAR(static_cast<int>(corners[0]), 64, 1);

  // Many corners: never more than the limit plus one.
  const Points spiral = Spiral(14);
  VEKAutoDrawPeer::Unsigned(d, "max_num_feature_points") = 1000;
  EXPECT_GT(VEKAutoDrawPeer::Corners(d, spiral).size(), 7u);
  VEKAutoDrawPeer::Unsigned(d, "max_num_feature_points") = 6;
  EXPECT_EQ(VEKAutoDrawPeer::Corners(d, spiral).size(), 7u);
  VEKAutoDrawPeer::Unsigned(d, "max_num_feature_points") = 2;
  EXPECT_EQ(VEKAutoDrawPeer::Corners(d, spiral).size(), 3u);
  VEKAutoDrawPeer::Unsigned(d, "max_num_feature_points") = 6;

  // No distance on either side of a corner: ranges of one point or none are not split, and
  // nothing is read outside the stroke.
  VEKAutoDrawPeer::Unsigned(d, "min_tip_point_distance") = 0;
  VEKAutoDrawPeer::Float(d, "too_closed_distance") = 0.f;
  for (const Points& p : {spiral, Spiral(3), Points{{0, 0}, {5, 9}, {10, 0}}, Points{{1, 1}}, Points{}}) {
    EXPECT_LE(VEKAutoDrawPeer::Corners(d, p).size(), 7u);
  }
}

TEST(Corners, PolygonTestStoresTheCount) {
  VEKAutoDraw d;
  StrokeStyle style;
  Points l = VEKAutoDrawPeer::Preprocess(d, vek::test::MakeStroke(Shape::kL, style));
  int count = -1;
  EXPECT_TRUE(VEKAutoDrawPeer::IsPolygon(d, l, count));
  EXPECT_EQ(count, 1);
  // Seven corners, and the stroke's ends too near for any straight stretch: no polygon.
  Points spiral = Spiral(14);
  VEKAutoDrawPeer::SetEnds(d, spiral.front(), {spiral.front().x + 10.f, spiral.front().y});
  EXPECT_FALSE(VEKAutoDrawPeer::IsPolygon(d, spiral, count));
  EXPECT_EQ(count, 7);
  // Ends far apart: the first straight stretch between two corners decides by its length.
  VEKAutoDrawPeer::SetEnds(d, {0, 0}, {600, 0});
  EXPECT_TRUE(VEKAutoDrawPeer::IsPolygon(d, spiral, count));
}

}  // namespace
