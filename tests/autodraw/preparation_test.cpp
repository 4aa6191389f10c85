// Stroke preparation: repeat removal, resampling, normalisation and its inverse, and the filters of
// polygon vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "autodraw/autodraw_fixtures.h"

namespace {

using vek::VEKAutoDraw;
using vek::VEKAutoDrawPeer;
using vek::test::AutoDrawTest;
using vek::test::Points;
using vek::test::ZeroRecord;

using PreparationTest = AutoDrawTest;

// With the default tolerance the coordinates must match exactly. The checks do not stop the test,
// so callers need to assert the number of points before they index into a result.
void ExpectPoint(_VEKPointF p, float x, float y, float tol = 0.f) {
  if (tol == 0.f) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
  } else {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
  }
}

// Max and Min work on each coordinate separately: (7, 5) combines the x of one point with the y of
// another. Dedup keeps the first point and then each point farther than the threshold from the
// last one kept.
TEST(Preparation, BoxesAndRepeats) {
  VEKAutoDraw d;
  Points pts = {{3, -1}, {-2, 5}, {7, 0}};
  ExpectPoint(VEKAutoDrawPeer::Max(d, pts), 7, 5);
  ExpectPoint(VEKAutoDrawPeer::Min(d, pts), -2, -1);
  ExpectPoint(VEKAutoDrawPeer::Max(d, {{4, 9}}), 4, 9);

  struct Case {
    Points in;
    size_t kept;
  } cases[] = {
      {{{0, 0}, {0.5f, 0}}, 1},
      {{{0, 0}, {1.f, 0}}, 1},  // exactly the threshold apart: dropped too
      {{{0, 0}, {1.0001f, 0}}, 2},
      {{{0, 0}, {0.5f, 0}, {1.2f, 0}}, 2},  // measured against the last kept point
      {{{0, 0}, {0.6f, 0}, {0.6f, 0.6f}, {1.2f, 0.6f}}, 2},
  };
  // In the last case each step is only 0.6 long. (0.6, 0.6) is 0.85 from the origin and is
  // dropped, while (1.2, 0.6) is 1.34 away and is kept. Comparing neighbours instead would leave a
  // single point.
  for (const Case& c : cases) {
    Points kept = VEKAutoDrawPeer::Dedup(d, c.in, 1.f);
    EXPECT_EQ(kept.size(), c.kept);
    ExpectPoint(kept[0], c.in[0].x, c.in[0].y);
  }
}

// Preprocess scales the longer side of the box to 256 and moves the centre to 128. Here x runs
// from 10 to 88, so the centre is 49, the factor is 256 / 78, and the ends land on 0 and 256.
TEST(Preparation, FortyPointsAtSpacingTwoBecome128) {
  VEKAutoDraw d;
  Points stroke;
  for (int i = 0; i < 40; ++i) stroke.push_back({10.f + 2.f * i, 50.f + 0.5f * (i % 3)});
  Points p = VEKAutoDrawPeer::Preprocess(d, stroke);
  ASSERT_EQ(p.size(), 128u);
  const float forward = VEKAutoDrawPeer::ForwardFactor(d);
  const _VEKPointF c = VEKAutoDrawPeer::Centre(d);
  EXPECT_EQ(c.x, (10.f + 88.f) / 2.f);
  EXPECT_EQ(forward, 256.f / 78.f);
  EXPECT_EQ(VEKAutoDrawPeer::InverseFactor(d), 78.f / 256.f);
  // The first and last points pass through resampling unchanged, so they can be checked against
  // the plain mapping without a tolerance.
  ExpectPoint(p[0], (stroke[0].x - c.x) * forward + 128.f, (stroke[0].y - c.y) * forward + 128.f);
  ExpectPoint(p[127], (stroke[39].x - c.x) * forward + 128.f, (stroke[39].y - c.y) * forward + 128.f);
  // Inner points are computed by interpolation, so they get a small margin for rounding at the
  // edges of the box.
  for (const _VEKPointF& q : p) {
    EXPECT_GE(q.x, -1e-3f);
    EXPECT_LE(q.x, 256.f + 1e-3f);
  }
}

// The limit for resampling counts the points left after repeats are removed. The stroke has 26 raw
// points, but 7 of them lie only about 0.56 from their neighbour and drop out, leaving 19.
TEST(Preparation, NineteenKeptPointsAreNotResampled) {
  VEKAutoDraw d;
  Points stroke;
  for (int i = 0; i < 19; ++i) {
    stroke.push_back({5.f * i, 0.f});
    if (i % 3 == 0) stroke.push_back({5.f * i + 0.5f, 0.25f});  // a repeat
  }
  ASSERT_EQ(stroke.size(), 26u);
  Points p = VEKAutoDrawPeer::Preprocess(d, stroke);
  ASSERT_EQ(p.size(), 19u);
  // The box is measured after repeats are removed: the width is 90, not the 90.5 that the dropped
  // last point would give. Point i maps to (5i - 45) * 256 / 90 + 128, which equals 5i * 256 / 90.
  for (int i = 0; i < 19; ++i) EXPECT_NEAR(p[i].x, 5.f * i * (256.f / 90.f), 1e-3f);
  // One more kept point and the stroke is resampled.
  stroke.push_back({95.f, 0.f});
  // The new point is 5 away from the last kept one, so it survives as the twentieth, and 20 points
  // are enough for resampling.
  EXPECT_EQ(VEKAutoDrawPeer::Preprocess(d, stroke).size(), 128u);
}

// The width of 100 gives 256 / 100 = 2.56 forward and 100 / 256 = 0.390625 back. The stroke has no
// height, so each y sits exactly on the centre line at 128.
TEST(Preparation, AHundredUnitStroke) {
  VEKAutoDraw d;
  Points stroke;
  for (int i = 0; i <= 50; ++i) stroke.push_back({2.f * i, 0.f});
  Points p = VEKAutoDrawPeer::Preprocess(d, stroke);
  ASSERT_EQ(p.size(), 128u);
  EXPECT_EQ(VEKAutoDrawPeer::ForwardFactor(d), 2.56f);
  EXPECT_EQ(VEKAutoDrawPeer::InverseFactor(d), 0.390625f);
  for (const _VEKPointF& q : p) EXPECT_EQ(q.y, 128.f);
  ExpectPoint(p[0], 0.f, 128.f, 1e-4f);
  ExpectPoint(p[127], 256.f, 128.f, 1e-4f);
}

// Resample places n points at multiples of total length / (n - 1). An inner point is placed on the
// segment found for the target after it, which can extend that segment backwards past its start.
TEST(Preparation, ResamplingLooksOneTargetAhead) {
  VEKAutoDraw d;
  // Right angle: (0, 0) -> (10, 0) -> (10, 10), four points, step 20/3. The first inner point is
  // placed on the second segment's line before its start, off the polyline.
  Points corner = VEKAutoDrawPeer::Resample(d, {{0, 0}, {10, 0}, {10, 10}}, 4);
  ASSERT_EQ(corner.size(), 4u);
  const float step = 20.f / 3.f;
  ExpectPoint(corner[0], 0, 0);
  // Target 1 lies at 6.67 along a path whose second segment starts at 10, so the fraction is (6.67
  // - 10) / 10 = -1/3 and y is -3.33. The expression repeats the same float operations, epsilon
  // included, so that an exact match is possible.
  ExpectPoint(corner[1], 10.f, 10.f * ((1.f * step - 10.f) / (10.f + 1e-8f)));
  // Target 2 lies at 13.33, which is inside the second segment, so the same formula gives a point
  // on the stroke, at y = 3.33.
  ExpectPoint(corner[2], 10.f, 10.f * ((2.f * step - 10.f) / (10.f + 1e-8f)));
  ExpectPoint(corner[3], 10, 10);
  EXPECT_LT(corner[1].y, -3.3f);  // (10, -3.33): beyond the corner, not on the stroke

  // A straight polyline: even spacing, whatever its vertices.
  Points straight = VEKAutoDrawPeer::Resample(d, {{0, 0}, {3, 0}, {3.5f, 0}, {10, 0}}, 11);
  ASSERT_EQ(straight.size(), 11u);
  // Length 10 over 10 intervals gives a step of 1. Extending a segment backwards does no harm
  // here, because all segments lie on one line.
  for (int k = 0; k < 11; ++k) ExpectPoint(straight[k], static_cast<float>(k), 0.f, 1e-5f);

  // Two points, two outputs; one input point gives nothing.
  EXPECT_EQ(VEKAutoDrawPeer::Resample(d, {{1, 1}, {2, 2}}, 2).size(), 2u);
  EXPECT_TRUE(VEKAutoDrawPeer::Resample(d, {{1, 1}}, 8).empty());
}

// A single point has no extent to divide 256 by, so both factors become 1. The centre is the point
// itself, and subtracting it leaves (0, 0), without the offset of 128 seen in normalised strokes.
TEST(Preparation, OneDistinctPointKeepsItsCoordinates) {
  VEKAutoDraw d;
  Points one = {{300.f, 200.f}};
  float inverse = 0.f;
  _VEKPointF centre{0, 0};
  VEKAutoDrawPeer::SeqNorm(d, one, 256.f, true, inverse, centre);
  EXPECT_EQ(VEKAutoDrawPeer::ForwardFactor(d), 1.f);
  EXPECT_EQ(inverse, 1.f);
  ExpectPoint(centre, 300.f, 200.f);
  ExpectPoint(one[0], 0.f, 0.f);
}

TEST_F(PreparationTest, OneDistinctPointComesBackAsItIs) {
  VEKAutoDraw d;
  Ready(d);
  // The other points all lie within 1 of the first, at most about 0.54 away, so one point remains
  // after repeats are removed. It has to come back in stroke coordinates, exactly as it was
  // entered.
  _VEKPointF pts[5] = {{300.f, 200.f}, {300.3f, 200.f}, {300.f, 200.4f}, {299.5f, 199.8f}, {300.f, 200.f}};
  _VEKAutoDrawData r = ZeroRecord();
  ASSERT_EQ(d.Process(pts, 5, &r), VEK_OK);
  EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
  ASSERT_EQ(r.count, 1u);
  ExpectPoint(r.points[0], 300.f, 200.f);
  d.ClearVEKAutoDrawData(&r);
}

// Positions map back as (p - 128) * inverse + centre, so x = 138 becomes 10 * 2 + 100 = 120 and y
// = 118 becomes -10 * 2 + 50 = 30. Radii are lengths, so they are only multiplied by the inverse
// factor.
TEST(Preparation, DeNormMapsEveryKind) {
  VEKAutoDraw d;
  VEKAutoDrawPeer::SetNormalisation(d, 0.5f, 2.f, {100.f, 50.f});
  _VEKAutoDrawData circle = ZeroRecord();
  circle.type = VEKAUTODRAW_CIRCLE;
  circle.centre = {138.f, 118.f};
  circle.radius = {10.f, 7.f};
  VEKAutoDrawPeer::DeNorm(d, circle);
  ExpectPoint(circle.centre, 120.f, 30.f);
  ExpectPoint(circle.radius, 20.f, 7.f);  // a circle has no second radius

  _VEKAutoDrawData ellipse = ZeroRecord();
  ellipse.type = VEKAUTODRAW_ELLIPSE;
  ellipse.centre = {128.f, 128.f};
  ellipse.radius = {10.f, 4.f};
  ellipse.theta = 33.f;
  ellipse.orientation = 147.f;
  VEKAutoDrawPeer::DeNorm(d, ellipse);
  ExpectPoint(ellipse.centre, 100.f, 50.f);
  ExpectPoint(ellipse.radius, 20.f, 8.f);
  // The scale is the same in x and y, so angles are unaffected and must stay exactly as they were.
  EXPECT_EQ(ellipse.theta, 33.f);
  EXPECT_EQ(ellipse.orientation, 147.f);

  for (int type : {VEKAUTODRAW_SPINLINE, VEKAUTODRAW_POLYGON, VEKAUTODRAW_STRAIGHTLINE, VEKAUTODRAW_ANGLE}) {
    _VEKAutoDrawData r = ZeroRecord();
    ASSERT_EQ(VEKAutoDrawPeer::SetPointResult(d, &r, type, {{128, 128}, {0, 256}}), VEK_OK);
    VEKAutoDrawPeer::DeNorm(d, r);
    ExpectPoint(r.points[0], 100.f, 50.f);
    // (0, 256) gives -128 * 2 + 100 = -156 and 128 * 2 + 50 = 306. The result may fall outside the
    // normalised box and may be negative.
    ExpectPoint(r.points[1], -156.f, 306.f);
    d.ClearVEKAutoDrawData(&r);
  }
  _VEKAutoDrawData empty = ZeroRecord();
  // A record without a result must not pick up the offset; mapping its zero coordinates would turn
  // x into -156.
  VEKAutoDrawPeer::DeNorm(d, empty);
  EXPECT_TRUE(vek::test::IsAllZero(empty));
}

// Neighbouring vertices closer than the cut distance are replaced by their mean: (100, 100) and
// (95, 100) become (97.5, 100). A whole run merges into one vertex, so (100, 0), (101, 1) and
// (102, 2) become (101, 1).
TEST(Preparation, NearVerticesMerge) {
  VEKAutoDraw d;
  struct Case {
    const char* name;
    Points in;
    // The cut distance is this ratio times the size of the box, so 0.2 on a square of side 100
    // gives 20. A box with no height gives 0, which disables merging.
    float ratio;
    // When set, the last vertex is also compared with the first. If the two are close, the last is
    // dropped and the first keeps its position instead of moving to the mean.
    bool closed;
    Points out;
  } cases[] = {
      {"three vertices", {{0, 0}, {1, 0}, {0.5f, 0.5f}}, 0.2f, true, {{0, 0}, {1, 0}, {0.5f, 0.5f}}},
      {"square corners, cut 20", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 0.2f, true,
       {{0, 0}, {100, 0}, {100, 100}, {0, 100}}},
      {"two corners 5 apart", {{0, 0}, {100, 0}, {100, 100}, {95, 100}}, 0.2f, true,
       {{0, 0}, {100, 0}, {97.5f, 100}}},
      {"a run of three", {{0, 0}, {100, 0}, {101, 1}, {102, 2}, {0, 100}}, 0.1f, false,
       {{0, 0}, {101, 1}, {0, 100}}},
      {"last near the first, closed", {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {3, 0}}, 0.2f, true,
       {{0, 0}, {100, 0}, {100, 100}, {0, 100}}},
      {"last near the first, open", {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {3, 0}}, 0.2f, false,
       {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {3, 0}}},
      // Without a positive cut distance nothing changes.
      {"flat box", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3.5f, 0}}, 0.2f, true, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3.5f, 0}}},
      {"ratio 0", {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {1, 1}}, 0.f, true,
       {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {1, 1}}},
      {"ratio NaN", {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {1, 1}}, std::numeric_limits<float>::quiet_NaN(), true,
       {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points p = c.in;
    VEKAutoDrawPeer::RemoveDuplicated(d, p, c.ratio, c.closed);
    ASSERT_EQ(p.size(), c.out.size());
    for (size_t i = 0; i < p.size(); ++i) ExpectPoint(p[i], c.out[i].x, c.out[i].y, 1e-4f);
  }
}

// DedupBySlope takes the cosine of the angle between the edges to both neighbours and drops a
// vertex below the limit. A midpoint gives -1 and goes, a right angle gives 0 and stays, and the
// bend at (50, 20) gives -2100 / 2900 = -0.72 and stays.
TEST(Preparation, StraightRunVerticesGo) {
  VEKAutoDraw d;
  const _VEKPointF A{0, 0}, M{50, 0}, B{100, 0}, C{100, 100}, D{0, 100};
  struct Case {
    const char* name;
    Points in;
    Points out;
  } cases[] = {
      {"square with a midpoint", {A, M, B, C, D}, {B, C, D, A}},
      {"square", {A, B, C, D}, {B, C, D, A}},  // every corner stays, vertex 0 last
      {"three", {A, M, B}, {A, M, B}},
      {"repeated vertex", {A, B, B, C, D}, {C, D, A}},  // zero-length edges give no cosine
      {"shallow bend stays", {A, {50, 20}, B, C, D}, {{50, 20}, B, C, D, A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points p = c.in;
    // Vertices are visited from index 1 and index 0 comes last, so the output is rotated even when
    // nothing is removed. Three vertices are returned untouched, even if they are collinear.
    VEKAutoDrawPeer::DedupBySlope(d, p, -0.93f);
    ASSERT_EQ(p.size(), c.out.size());
    // The filter selects vertices and computes no new ones, so the comparison is exact.
    for (size_t i = 0; i < p.size(); ++i) ExpectPoint(p[i], c.out[i].x, c.out[i].y);
  }
}

// The values count as nearly equal when their relative spread is strictly below the limit: a
// spread of 1/4 fails at 0.25 and passes at 0.2501. Identical values have no spread and pass even
// a tiny limit, while an empty list gives false whatever the limit.
TEST(Preparation, NearlyEqualValues) {
  VEKAutoDraw d;
  EXPECT_TRUE(VEKAutoDrawPeer::NeedToNorm(d, {10, 10, 10}, 1e-9f));
  EXPECT_FALSE(VEKAutoDrawPeer::NeedToNorm(d, {1, 3}, 0.0065f));
  EXPECT_TRUE(VEKAutoDrawPeer::NeedToNorm(d, {1, 3}, 0.2501f));  // the ratio is 1/4
  EXPECT_FALSE(VEKAutoDrawPeer::NeedToNorm(d, {1, 3}, 0.25f));
  EXPECT_FALSE(VEKAutoDrawPeer::NeedToNorm(d, {}, 1.f));
}

}  // namespace
