// The fitting steps one by one on exact vertices: right angles, the regular templates, triangles,
// pentagons, hexagons, the star's vertex order, quadrilaterals with their parallel pairs, circles
// and ellipses with their criterion, the clamped arccos arguments, and the hull's sides through
// its pivot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "autodraw/autodraw_fixtures.h"
#include "vek/vekfunc.h"

namespace {

using vek::VEKAutoDraw;
using vek::VEKAutoDrawPeer;
using vek::test::Points;
using vek::test::Shape;
using vek::test::StrokeStyle;
using vek::test::ZeroRecord;
using Pair = VEKAutoDrawPeer::Pair;

// Gives the fitting steps exact vertices through the peer and compares the resulting type and
// vertices with values worked out by hand. The first test walks a table of named lambdas, each run
// on a recogniser of its own. A typical case builds a shape, takes its side lengths, calls one
// step and clears the record. The second test sends irregular point sets through three steps and
// reads each returned point into this volatile variable, so that the reads cannot be optimised
// away. The last checks convexity and containment of hulls from prepared strokes.
volatile float read_sink_ = 0.f;

constexpr double kPi = 3.14159265358979;

// Turns about the origin and then shifts by centre, so p has to be given around the origin.
// Positive degrees turn the x axis towards the y axis. The arithmetic is in double and rounded to
// float once, at the end.
Points Rotated(const Points& p, double degrees, _VEKPointF centre) {
  const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  Points out;
  for (const _VEKPointF& q : p) {
    out.push_back({static_cast<float>(q.x * c - q.y * s + centre.x), static_cast<float>(q.x * s + q.y * c + centre.y)});
  }
  return out;
}

// Vertices are compared index by index, so a correct shape that starts at another vertex fails. A
// failed assertion returns from this helper only; the calling case carries on. A tolerance of 0
// demands that the points came back unchanged.
void ExpectPoints(const _VEKAutoDrawData& r, const Points& want, float tol) {
  ASSERT_EQ(r.count, want.size());
  ASSERT_NE(r.points, nullptr);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(r.points[i].x, want[i].x, tol) << "point " << i;
    EXPECT_NEAR(r.points[i].y, want[i].y, tol) << "point " << i;
  }
}

void ExpectPoints(const Points& got, const Points& want, float tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tol) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tol) << "point " << i;
  }
}

double Length(_VEKPointF a, _VEKPointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

// n points of an axis-aligned ellipse (a figure-eight when eight is set) around centre; the
// extremes fall on points when n is a multiple of 4.
Points Oval(float a, float b, _VEKPointF centre, int n = 128, bool eight = false) {
  Points p;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * kPi * i / n;
    // The eight passes through the centre at a quarter and three quarters of the way, points 32
    // and 96 of 128, while its extents remain a and b. It therefore looks like an ellipse by its
    // box and differs only in how near its points come to the centre.
    const double y = eight ? std::sin(2.0 * t) : std::sin(t);
    p.push_back({static_cast<float>(centre.x + a * std::cos(t)), static_cast<float>(centre.y + b * y)});
  }
  return p;
}

// The triangle with angles alpha at (0, 0) and beta at (base, 0), apex above.
Points Triangle(double alpha, double beta, double base) {
  const double ta = std::tan(alpha * kPi / 180.0), tb = std::tan(beta * kPi / 180.0);
  // Both sides reach the same height at the apex: x * ta = (base - x) * tb. With angles 80 and 60
  // on a base of 100 this gives x of about 23.4 and a height of about 132.7.
  const double x = base * tb / (ta + tb);
  return {{0.f, 0.f}, {static_cast<float>(base), 0.f}, {static_cast<float>(x), static_cast<float>(x * ta)}};
}

struct StepCase {
  const char* name;
  std::function<void(VEKAutoDraw&)> check;
};

TEST(Fitting, EachStepOnExactVertices) {
  // The lambdas below capture this by reference; it is const, so no case can alter it for another.
  const Points unit_square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const StepCase cases[] = {
      {"right angles of the unit square",
       [&](VEKAutoDraw& d) {
         // The order fits a walk over the corner i, i + 1, i + 2 that reports the middle vertex: i
         // = 0 gives 1, and i = 3 wraps round to 0.
         EXPECT_EQ(VEKAutoDrawPeer::RightAngles(d, unit_square, 10.f), (std::vector<unsigned>{1, 2, 3, 0}));
         // 80 degrees is inside a tolerance of 10, outside one of 9.9; a side without length is none.
         const Points kite = Triangle(80.0, 60.0, 100.0);
         // The corner is 10 degrees off a right angle. The limits 10.1 and 9.9 lie on either side
         // of that, so the result does not hang on rounding at exactly 10. The other angles, 60
         // and 40, are far outside.
         EXPECT_EQ(VEKAutoDrawPeer::RightAngles(d, kite, 10.1f), (std::vector<unsigned>{0}));
         EXPECT_TRUE(VEKAutoDrawPeer::RightAngles(d, kite, 9.9f).empty());
         // The repeated vertex makes a side of length 0, which has no direction and hence no angle
         // to measure.
         EXPECT_TRUE(VEKAutoDrawPeer::RightAngles(d, {{0, 0}, {0, 0}, {1, 0}}, 10.f).empty());
       }},
      {"regular templates",
       [&](VEKAutoDraw& d) {
         EXPECT_EQ(VEKAutoDrawPeer::StandardShape(d, 4, 10.f).size(), 4u);
         ExpectPoints(VEKAutoDrawPeer::StandardShape(d, 4, 10.f), {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}, 0.f);
         const float r3 = std::sqrt(3.f);
         const float third = r3 / 6.f;  // the triangle's centroid height
         // For side 2 the height is sqrt(3), about 1.732. The base lies a third of it, 0.577,
         // below the centroid and the apex 1.155 above. The order is left, apex, right, which runs
         // the opposite way round to the square above.
         ExpectPoints(VEKAutoDrawPeer::StandardShape(d, 3, 2.f), {{-1, -2 * third}, {0, 4 * third}, {1, -2 * third}},
                      1e-6f);
         // In a regular hexagon the distance from centre to vertex equals the side, so two
         // vertices lie at x = 1 and x = -1.
         ExpectPoints(VEKAutoDrawPeer::StandardShape(d, 6, 1.f),
                      {{-0.5f, -r3 / 2}, {0.5f, -r3 / 2}, {1, 0}, {0.5f, r3 / 2}, {-0.5f, r3 / 2}, {-1, 0}}, 1e-6f);
         // The pentagon keeps its three decimals: mean (0.5, 0.6876).
         ExpectPoints(VEKAutoDrawPeer::StandardShape(d, 5, 1.f),
                      {{-0.5f, -0.6876f}, {0.5f, -0.6876f}, {0.808f, 0.2624f}, {0.f, 0.8504f}, {-0.808f, 0.2624f}},
                      1e-6f);
         // Counts without a template give an empty result rather than an error, so callers have to
         // expect one.
         EXPECT_TRUE(VEKAutoDrawPeer::StandardShape(d, 7, 1.f).empty());
         EXPECT_TRUE(VEKAutoDrawPeer::StandardShape(d, 2, 1.f).empty());
       }},
      {"an 84 degree triangle becomes exactly right, its side kept",
       [&](VEKAutoDraw& d) {
         // Angles 84 at vertex 1, about 35 at vertex 2, 61 at vertex 0.
         const float rad = static_cast<float>(84.0 * kPi / 180.0);
         // Vertex 0 lies 100 from vertex 1, at 84 degrees to the horizontal side of length 150
         // between vertices 1 and 2.
         const Points tri = {{100.f * std::cos(rad) + 20.f, 100.f * std::sin(rad) + 30.f}, {20, 30}, {170, 30}};
         EXPECT_EQ(VEKAutoDrawPeer::RightAngles(d, tri, 10.f), (std::vector<unsigned>{1}));
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Triangle(d, tri, VEKAutoDrawPeer::Sides(d, tri), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_RIGHTTRIANGLE);
         // Vertex 0 swings from about (30.45, 129.45) to (20, 130): still 100 from vertex 1, now
         // perpendicular to the side towards vertex 2. The other two vertices do not move.
         ExpectPoints(r, {{20, 130}, {20, 30}, {170, 30}}, 1e-4f);
         d.ClearVEKAutoDrawData(&r);
         // The same triangle the other way round: the moved vertex stays on its own side.
         const Points flipped = {{tri[0].x, 60.f - tri[0].y}, tri[1], tri[2]};
         ASSERT_EQ(VEKAutoDrawPeer::Triangle(d, flipped, VEKAutoDrawPeer::Sides(d, flipped), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_RIGHTTRIANGLE);
         // The input is mirrored at y = 30. A perpendicular always has two directions, and the
         // step has to take the one on the side where the vertex was: y = -70 and not 130.
         ExpectPoints(r, {{20, -70}, {20, 30}, {170, 30}}, 1e-4f);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"two angles near a right angle: no right triangle",
       [&](VEKAutoDraw& d) {
         // The angles are 88, 84 and 8 degrees, so two of them lie within the tolerance of 10 and
         // neither can be singled out as the right one.
         const Points tri = Triangle(88.0, 84.0, 20.0);
         EXPECT_EQ(VEKAutoDrawPeer::RightAngles(d, tri, 10.f).size(), 2u);
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Triangle(d, tri, VEKAutoDrawPeer::Sides(d, tri), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_POLYGON);
         // Tolerance 0: the vertices must come back exactly as they went in.
         ExpectPoints(r, tri, 0.f);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"sides 100, 100, 100 against 100, 100, 120",
       [&](VEKAutoDraw& d) {
         const Points tri = {{10, 10}, {110, 10}, {60, 10 + 86.60254f}};
         // The centroid lies a third of the height above the base, and the height of a triangle
         // with side 100 is 86.60254.
         const _VEKPointF c{60.f, 10.f + 86.60254f / 3.f};
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Triangle(d, tri, VEKAutoDrawPeer::Sides(d, tri), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_EQUILATERALTRIANGLE);
         ASSERT_EQ(r.count, 3u);
         for (uint32_t i = 0; i < 3; ++i) {
           EXPECT_NEAR(Length(r.points[i], r.points[(i + 1) % 3]), 100.0, 1e-3);
           // The distance from the centroid to a vertex is side / sqrt(3), about 57.7. Together
           // with the equal sides this fixes the shape and its position, leaving only the turn to
           // be checked.
           EXPECT_NEAR(Length(r.points[i], c), 100.0 / std::sqrt(3.0), 1e-3);
         }
         // Vertex 0 on the ray from the centroid through the hull's vertex 0 (within the resolution
         // of a single-precision arccos near 0).
         const _VEKPointF q{tri[0].x - c.x, tri[0].y - c.y}, t{r.points[0].x - c.x, r.points[0].y - c.y};
         // The cross product divided by both lengths is the sine of the angle between the two
         // rays, 0 when they are in line. It is also 0 for opposite rays, which is why the dot
         // product below has to be positive.
         EXPECT_NEAR((q.x * t.y - q.y * t.x) / (Length({0, 0}, q) * Length({0, 0}, t)), 0.0, 1e-3);
         EXPECT_GT(q.x * t.x + q.y * t.y, 0.f);
         d.ClearVEKAutoDrawData(&r);

         const Points wide = {{0, 0}, {120, 0}, {60, 80}};  // sides 120, 100, 100
         // The longest side exceeds the others by a fifth, too much for the default limit, and no
         // angle is near 90 degrees either. The triangle stays as drawn.
         ASSERT_EQ(VEKAutoDrawPeer::Triangle(d, wide, VEKAutoDrawPeer::Sides(d, wide), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_POLYGON);
         ExpectPoints(r, wide, 0.f);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"pentagons and hexagons by their sides",
       [&](VEKAutoDraw& d) {
         for (unsigned k : {5u, 6u}) {
           SCOPED_TRACE(k);
           // The template turned by 17 degrees and moved to (128, 128), so a result that ignored
           // the turn would miss these vertices.
           const Points regular = Rotated(VEKAutoDrawPeer::StandardShape(d, k, 80.f), 17.0, {128, 128});
           _VEKAutoDrawData r = ZeroRecord();
           const std::vector<float> sides = VEKAutoDrawPeer::Sides(d, regular);
           ASSERT_EQ(k == 5 ? VEKAutoDrawPeer::Pentagon(d, regular, sides, &r)
                            : VEKAutoDrawPeer::Hexagon(d, regular, sides, &r),
                     VEK_OK);
           EXPECT_EQ(r.type, k == 5 ? VEKAUTODRAW_PENTAGON : VEKAUTODRAW_HEXAGON);
           // Turned onto the hull's own vertex 0; the pentagon's sides differ in the third decimal.
           ExpectPoints(r, regular, k == 5 ? 0.1f : 1e-3f);
           d.ClearVEKAutoDrawData(&r);

           Points stretched = regular;
           // Tripling the width about the centre makes the sides unequal without changing the
           // number of vertices, so only the test on the side lengths can reject the shape.
           for (_VEKPointF& p : stretched) p.x = 128.f + (p.x - 128.f) * 3.f;
           const std::vector<float> long_sides = VEKAutoDrawPeer::Sides(d, stretched);
           ASSERT_EQ(k == 5 ? VEKAutoDrawPeer::Pentagon(d, stretched, long_sides, &r)
                            : VEKAutoDrawPeer::Hexagon(d, stretched, long_sides, &r),
                     VEK_OK);
           EXPECT_EQ(r.type, VEKAUTODRAW_POLYGON);
           ExpectPoints(r, stretched, 0.f);
           d.ClearVEKAutoDrawData(&r);
         }
       }},
      {"seven vertices stay a polygon; a star hull of six is no star",
       [&](VEKAutoDraw& d) {
         Points seven;
         for (int i = 0; i < 7; ++i) {
           const double a = 2.0 * kPi * i / 7;
           seven.push_back({static_cast<float>(128 + 100 * std::cos(a)), static_cast<float>(128 + 100 * std::sin(a))});
         }
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Polygon(d, seven, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_POLYGON);
         // The expectation is taken from Keypoints and not from seven, because the vertices may
         // start at another one than the input did.
         ExpectPoints(r, VEKAutoDrawPeer::Keypoints(d, seven), 0.f);
         EXPECT_EQ(r.count, 7u);
         d.ClearVEKAutoDrawData(&r);

         const Points six = Rotated(VEKAutoDrawPeer::StandardShape(d, 6, 100.f), 0.0, {128, 128});
         // Confirms the premise: all six corners survive the search for key points, so the star
         // step really meets a vertex count other than five.
         ASSERT_EQ(VEKAutoDrawPeer::Keypoints(d, six).size(), 6u);
         ASSERT_EQ(VEKAutoDrawPeer::Pentagram(d, six, &r), VEK_OK);
         EXPECT_TRUE(vek::test::IsAllZero(r));  // type 0, count 0, no points
       }},
      {"the star's tips in the order the stroke reaches them",
       [&](VEKAutoDraw& d) {
         // Vertices met first by the same stroke point keep their order; the earliest of equally
         // near stroke points wins.
         // (1, 1) is as near (1, 0) as (0, 0) was, but later: (1, 0) stays with stroke point 1.
         const Points shape = {{1, 0}, {-1, 0}, {0, 10}};
         const Points stroke = {{0, 5}, {0, 0}, {0, 9}, {1, 1}};
         // The first two vertices are both 1 away from stroke point 1 and so tie on index 1,
         // keeping their given order. Vertex (0, 10) is nearest to stroke point 2 and comes last.
         ExpectPoints(VEKAutoDrawPeer::Reorder(d, stroke, shape), {{1, 0}, {-1, 0}, {0, 10}}, 0.f);
         // Vertex (0, 10) is 1 away from stroke points 0 and 2. The earlier one counts, which
         // moves this vertex to the front; the other two meet at index 1.
         ExpectPoints(VEKAutoDrawPeer::Reorder(d, {{0, 9}, {0, 0}, {0, 11}, {0, 0}}, shape), {{0, 10}, {1, 0}, {-1, 0}},
                      0.f);
         // Without stroke points there is nothing to sort by, and the given order stays.
         ExpectPoints(VEKAutoDrawPeer::Reorder(d, {}, shape), shape, 0.f);

         StrokeStyle style;
         style.start = 0.3f;
         style.points = 300;
         for (bool reverse : {false, true}) {
           style.reverse = reverse;
           // Preparation scales the star so that its wider side spans 256, the length compared
           // below.
           const Points star = VEKAutoDrawPeer::Preprocess(d, vek::test::MakeStroke(Shape::kStar, style));
           _VEKAutoDrawData r = ZeroRecord();
           ASSERT_EQ(VEKAutoDrawPeer::Pentagram(d, star, &r), VEK_OK);
           ASSERT_EQ(r.type, VEKAUTODRAW_FIVEPOINTSTAR);
           ASSERT_EQ(r.count, 5u);
           // Each tip is the stroke's nearest approach after the one before: the stroke index of
           // the nearest point rises along the result.
           int last = -1;
           // Starts below 0 so that a first tip at stroke index 0 is accepted.
           for (uint32_t i = 0; i < 5; ++i) {
             int nearest = 0;
             for (size_t k = 1; k < star.size(); ++k) {
               // A strict comparison keeps the earliest of equally near stroke points, the same
               // rule the reordering follows.
               if (Length(star[k], r.points[i]) < Length(star[static_cast<size_t>(nearest)], r.points[i])) {
                 nearest = static_cast<int>(k);
               }
             }
             EXPECT_GT(nearest, last) << "tip " << i;
             last = nearest;
             // Every second pentagon vertex: a tip and the next are a diagonal apart, which spans the
             // star's wider box side.
             EXPECT_NEAR(Length(r.points[i], r.points[(i + 1) % 5]), 256.0, 256.0 * 0.03);
           }
           d.ClearVEKAutoDrawData(&r);
         }
       }},
      {"the unit square's parallel pairs",
       [&](VEKAutoDraw& d) {
         const std::vector<Pair> pairs = VEKAutoDrawPeer::PairedParallel(d, unit_square);
         ASSERT_EQ(pairs.size(), 2u);
         // Both sides of a pair point the same way. Walking round the square, the top side runs
         // from (1, 1) to (0, 1), but it is stored reversed to match the bottom one. The second
         // pair begins with the closing side, from vertex 3 to vertex 0.
         const Pair want[2] = {
             {{0, 0}, {1, 0}, 1.f, {0, 0}, {1, 0}, {0, 1}, {1, 1}, 1.f, {0, 1}, {1, 1}, 1.f, -1.f},
             {{0, 1}, {0, 0}, 1.f, {0, 1}, {0, 0}, {1, 1}, {1, 0}, 1.f, {1, 1}, {1, 0}, 1.f, -1.f},
         };
         // Compares bytes, which works because the record is made of floats alone. It is stricter
         // than comparing values: a -0 in place of a 0 would fail.
         for (int k = 0; k < 2; ++k) EXPECT_EQ(std::memcmp(&pairs[k], &want[k], sizeof(Pair)), 0) << "pair " << k;
         // Directed: a quadrilateral given out of cyclic order has opposite sides pointing apart.
         EXPECT_TRUE(VEKAutoDrawPeer::PairedParallel(d, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}).empty());
         // Strictly within parallel_deg: sides 14.9 and 15.1 degrees apart.
         for (double deg : {14.9, 15.1}) {
           const float rad = static_cast<float>(deg * kPi / 180.0);
           const Points quad = {{0, 0}, {100, 0}, {100 + 50 * std::sin(rad), 50 * std::cos(rad)}, {0, 50}};
           // Only the side from vertex 1 to vertex 2 is tilted by deg against the upright one. The
           // top and bottom sides stay within a degree of each other, so at 15.1 one pair is left.
           EXPECT_EQ(VEKAutoDrawPeer::PairedParallel(d, quad).size(), deg < 15 ? 2u : 1u) << deg;
         }
       }},
      {"the rectangle snaps at 85, turns at 60 and 120, stays upright at 10 degrees",
       [&](VEKAutoDraw& d) {
         struct Snap {
           double side_deg;  // the first pair's side a against the template's y side
           double turn_deg;  // how the 100 wide, 200 tall template is turned
         } snaps[] = {{85.0, 90.0}, {60.0, -60.0}, {120.0, 60.0}, {10.0, 0.0}, {0.0, 0.0}, {-80.0, 90.0}};
         for (const Snap& s : snaps) {
           SCOPED_TRACE(s.side_deg);
           const double a = s.side_deg * kPi / 180.0;
           const _VEKPointF v1{40.f, 60.f};
           // The angle is measured from the y axis, hence sine for x and cosine for y. The vector
           // across is perpendicular to this one and half as long, so the quadrilateral is an
           // exact 100 by 200 rectangle at every angle.
           const _VEKPointF along{static_cast<float>(200 * std::sin(a)), static_cast<float>(200 * std::cos(a))};
           const _VEKPointF across{static_cast<float>(100 * std::cos(a)), static_cast<float>(-100 * std::sin(a))};
           const Points quad = {{v1.x + along.x, v1.y + along.y}, v1, {v1.x + across.x, v1.y + across.y},
                                {v1.x + along.x + across.x, v1.y + along.y + across.y}};
           const std::vector<Pair> pairs = VEKAutoDrawPeer::PairedParallel(d, quad);
           ASSERT_EQ(pairs.size(), 2u);
           _VEKAutoDrawData r = ZeroRecord();
           ASSERT_EQ(VEKAutoDrawPeer::Rectangle(d, quad, pairs, &r), VEK_OK);
           EXPECT_EQ(r.type, VEKAUTODRAW_RECTANGLE);
           _VEKPointF c{0, 0};
           for (const _VEKPointF& p : quad) c = {c.x + p.x / 4, c.y + p.y / 4};
           // Sides near an axis are put onto it: 85 and -80 give the template lying flat, 10 gives
           // it upright. At 60 the side points along (sin 60, cos 60), which is the y axis turned
           // by -60. At 120 the turn is 60, the same line run through in the other direction,
           // which decides the vertex that comes first.
           ExpectPoints(r, Rotated({{50, 100}, {-50, 100}, {-50, -100}, {50, -100}}, s.turn_deg, c), 1e-3f);
           d.ClearVEKAutoDrawData(&r);
         }
       }},
      {"a diamond from the second pair on a tie, a parallelogram from the longer pair",
       [&](VEKAutoDraw& d) {
         const Points rhombus = {{0, 0}, {100, 0}, {160, 80}, {60, 80}};  // sides 100
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Quadrilateral(d, rhombus, VEKAutoDrawPeer::Sides(d, rhombus), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_DIAMOND);
         // The same four corners as the input, listed from vertex 3 on, because the second pair
         // starts with the side from vertex 3 to vertex 0. Had the first pair been chosen, the
         // list would start elsewhere.
         ExpectPoints(r, {{60, 80}, {0, 0}, {100, 0}, {160, 80}}, 1e-4f);
         d.ClearVEKAutoDrawData(&r);

         // Sides 150 and 60, slightly off parallel: the longer pair is made exactly parallel.
         const Points skew = {{0, 0}, {150, 0}, {186, 48}, {34, 50}};
         ASSERT_EQ(VEKAutoDrawPeer::Quadrilateral(d, skew, VEKAutoDrawPeer::Sides(d, skew), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_PARALLELEPIPED);
         ASSERT_EQ(r.count, 4u);
         const _VEKPointF s0{r.points[1].x - r.points[0].x, r.points[1].y - r.points[0].y};
         const _VEKPointF s2{r.points[3].x - r.points[2].x, r.points[3].y - r.points[2].y};
         // The cross product of the two long sides is 0 exactly when they are parallel.
         EXPECT_NEAR(s0.x * s2.y - s0.y * s2.x, 0.f, 1e-2f);
         EXPECT_NEAR(Length(r.points[0], r.points[1]), Length(r.points[2], r.points[3]), 1e-3);
         // The two long sides measure 150 and about 152.01, and both get the mean, about 151.01.
         EXPECT_NEAR(Length(r.points[0], r.points[1]), (150.0 + Length(skew[2], skew[3])) / 2, 1e-3);
         EXPECT_EQ(r.points[2].x, 186.f);  // the base of side b stays
         EXPECT_EQ(r.points[2].y, 48.f);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"one parallel pair is a trapezoid; sides 1, 1, 1, 100 a plain polygon",
       [&](VEKAutoDraw& d) {
         const Points quad = {{0, 0}, {200, 0}, {150, 100}, {50, 107}};  // the top 4 degrees off
         const std::vector<Pair> pairs = VEKAutoDrawPeer::PairedParallel(d, quad);
         // The top falls 7 over a length of 100, about 4 degrees, and still counts as parallel to
         // the bottom. The slanted sides lean towards each other and form no pair.
         ASSERT_EQ(pairs.size(), 1u);
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Quadrilateral(d, quad, VEKAutoDrawPeer::Sides(d, quad), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_TRAPEZOID);
         ASSERT_EQ(r.count, 4u);
         // The bases stay; both sides run along their mean direction.
         EXPECT_NEAR(r.points[1].x, 200.f, 1e-4f);
         EXPECT_NEAR(r.points[2].x, 150.f, 1e-4f);
         EXPECT_NEAR(r.points[2].y, 100.f, 1e-4f);
         const _VEKPointF bottom{r.points[0].x - r.points[1].x, r.points[0].y - r.points[1].y};
         const _VEKPointF top{r.points[3].x - r.points[2].x, r.points[3].y - r.points[2].y};
         // Divided by both lengths, the cross product is the sine of the angle between the two
         // sides, so this tolerance does not depend on how long they are.
         EXPECT_NEAR((bottom.x * top.y - bottom.y * top.x) / (Length({0, 0}, bottom) * Length({0, 0}, top)), 0.0, 1e-5);
         d.ClearVEKAutoDrawData(&r);

         // The vertices are those of a perfect square; only the made-up length of 100 turns the
         // result into a plain polygon. The lengths are taken from the argument, not measured
         // again.
         ASSERT_EQ(VEKAutoDrawPeer::Quadrilateral(d, unit_square, {1, 1, 1, 100}, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_POLYGON);
         ExpectPoints(r, unit_square, 0.f);
         d.ClearVEKAutoDrawData(&r);
         // No pair at all: a plain polygon too.
         const Points kite = {{0, 0}, {100, 0}, {80, 90}, {-30, 40}};
         // Confirms the premise before the whole step runs, so that the polygon below is known to
         // come from the lack of pairs.
         ASSERT_TRUE(VEKAutoDrawPeer::PairedParallel(d, kite).empty());
         ASSERT_EQ(VEKAutoDrawPeer::Quadrilateral(d, kite, VEKAutoDrawPeer::Sides(d, kite), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_POLYGON);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"a square from its template, with one right angle enough",
       [&](VEKAutoDraw& d) {
         const Points square = Rotated({{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}, 25.0, {128, 128});
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Quadrilateral(d, square, VEKAutoDrawPeer::Sides(d, square), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_SQUARE);
         // Returned with the input's turn of 25 degrees and its starting vertex, though the
         // template itself is upright.
         ExpectPoints(r, square, 1e-3f);
         d.ClearVEKAutoDrawData(&r);
         // A rhombus of equal sides with one corner bent to 85 degrees.
         const Points bent = {{0, 0}, {100, 0}, {100 + 100 * std::cos(1.4835f), 100 * std::sin(1.4835f)},
                              {100 * std::cos(1.4835f), 100 * std::sin(1.4835f)}};
         // 1.4835 radians are 85 degrees, so the corners alternate between 85 and 95, all within
         // the tolerance. The sides are all 100; without a right angle such a shape would be a
         // diamond.
         ASSERT_FALSE(VEKAutoDrawPeer::RightAngles(d, bent, 10.f).empty());
         ASSERT_EQ(VEKAutoDrawPeer::Quadrilateral(d, bent, VEKAutoDrawPeer::Sides(d, bent), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_SQUARE);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"half-extents 100 and 80, 100 and 70, and a figure-eight",
       [&](VEKAutoDraw& d) {
         _VEKAutoDrawData r = ZeroRecord();
         // The ratio 100 / 80 = 1.25 is round enough for a circle, whose radius is the mean of the
         // half-extents, 90.
         ASSERT_EQ(VEKAutoDrawPeer::Circle(d, Oval(100, 80, {130, 120}), &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_CIRCLE);
         EXPECT_NEAR(r.centre.x, 130.f, 1e-3f);
         EXPECT_NEAR(r.centre.y, 120.f, 1e-3f);
         EXPECT_NEAR(r.radius.x, 90.f, 1e-3f);

         r = ZeroRecord();
         const Points oval = Oval(100, 70, {130, 120});
         // Here the ratio is 100 / 70, about 1.43, past the limit of 1.38, so the ellipse test
         // decides and both radii are kept.
         ASSERT_EQ(VEKAutoDrawPeer::Circle(d, oval, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_ELLIPSE);
         EXPECT_NEAR(r.centre.x, 130.f, 1e-3f);
         EXPECT_NEAR(r.centre.y, 120.f, 1e-3f);
         EXPECT_NEAR(r.radius.x, 100.f, 1e-3f);
         EXPECT_NEAR(r.radius.y, 70.f, 1e-3f);
         Points centred;
         for (const _VEKPointF& p : oval) centred.push_back({p.x - 130.f, p.y - 120.f});
         // The criterion divides the smallest distance from the centre by the focal distance. That
         // is 70 / sqrt(100 * 100 - 70 * 70), about 0.98.
         EXPECT_NEAR(VEKAutoDrawPeer::OvalCriterion(d, 100, 70, centred), 70.0 / std::sqrt(5100.0), 1e-4);

         const Points eight = Oval(100, 70, {130, 120}, 128, true);
         r = ZeroRecord();
         // The extents are those of the oval above, but the curve runs through its own centre. The
         // smallest distance, and with it the criterion, falls to about 0, and the stroke is
         // returned as it was.
         ASSERT_EQ(VEKAutoDrawPeer::Circle(d, eight, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
         ExpectPoints(r, eight, 0.f);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"the ratio 1.38 and the criterion 0.1 both admit equality",
       [&](VEKAutoDraw& d) {
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Circle(d, {{138, 0}, {0, 100}, {-138, 0}, {0, -100}}, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_CIRCLE);
         // The mean of 138 and 100; the ratio is exactly at the limit and still makes a circle.
         EXPECT_EQ(r.radius.x, 119.f);
         r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Circle(d, {{138.1f, 0}, {0, 100}, {-138.1f, 0}, {0, -100}}, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_ELLIPSE);

         // Half-axes 5 and 3 (focal distance 4), nearest point 0.4 from the mean: exactly 0.1.
         const Points lens = {{5, 0}, {-5, 0}, {0, 3}, {0, -3}, {0.4f, 0}, {-0.4f, 0}};
         // Focal distance sqrt(25 - 9) = 4 and nearest point 0.4, so 0.4 / 4. Exact equality
         // matters, because the next checks sit right on the limit.
         EXPECT_EQ(VEKAutoDrawPeer::OvalCriterion(d, 5, 3, lens), 0.1f);
         r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Circle(d, lens, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_ELLIPSE);
         EXPECT_EQ(r.radius.x, 5.f);
         EXPECT_EQ(r.radius.y, 3.f);
         // Raises the limit by the smallest possible step. The same points now miss it, which
         // shows that equality was what let them pass before.
         VEKAutoDrawPeer::Float(d, "process_ellipse_oval_fitting_criteria_thresh") = std::nextafter(0.1f, 1.f);
         r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Circle(d, lens, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
         ExpectPoints(r, lens, 0.f);
         d.ClearVEKAutoDrawData(&r);
       }},
      {"theta and orientation of the principal axis",
       [&](VEKAutoDraw& d) {
         struct Axis {
           double turn;  // of an ellipse whose principal axis runs along x
           float theta, orientation;
         } axes[] = {{0, 0, 0}, {90, 90, 90}, {30, 30, 30}, {-30, -30, 150}, {120, 120, 120}, {150, -30, 150}};
         // Turns of -30 and 150 describe the same axis and give the same pair of numbers.
         // Orientation is theta brought into the range from 0 up to 180: -30 becomes 150, while
         // 120 stays as it is.
         for (const Axis& axis : axes) {
           SCOPED_TRACE(axis.turn);
           _VEKAutoDrawData r = ZeroRecord();
           ASSERT_EQ(VEKAutoDrawPeer::Circle(d, Rotated(Oval(100, 50, {0, 0}), axis.turn, {128, 128}), &r), VEK_OK);
           ASSERT_EQ(r.type, VEKAUTODRAW_ELLIPSE);
           EXPECT_NEAR(r.theta, axis.theta, 1e-2f);
           EXPECT_NEAR(r.orientation, axis.orientation, 1e-2f);
           EXPECT_NEAR(r.radius.x, 100.f, 0.5f);
           EXPECT_NEAR(r.radius.y, 50.f, 0.5f);
         }
       }},
      {"the scratch blocks come from the pool and go back",
       [&](VEKAutoDraw& d) {
         vek::VEKBusinessMemPool& pool = VEKAutoDrawPeer::Pool(d);
         // The baseline is read after construction, so blocks that the object may already hold do
         // not count against the step.
         const size_t blocks = pool.BlockCount(), in_use = pool.BlocksInUse();
         const Points oval = Oval(100, 50, {128, 128});
         // The block count is compared with the same baseline on each round: the first call adds
         // three blocks, and the second and third must not add more.
         for (int call = 0; call < 3; ++call) {
           _VEKAutoDrawData r = ZeroRecord();
           ASSERT_EQ(VEKAutoDrawPeer::Circle(d, oval, &r), VEK_OK);
           EXPECT_EQ(pool.BlocksInUse(), in_use);
           EXPECT_EQ(pool.BlockCount(), blocks + 3);  // covariance, values, vectors; reused after
         }
       }},
      {"arccos arguments are clamped: parallel sides whose cosine rounds past 1",
       [&](VEKAutoDraw& d) {
         // The regular triangle itself, moved: its vertex 0 lies on the template's own ray, and the
         // cosine of the two rounds to just above 1.
         Points tri = VEKAutoDrawPeer::StandardShape(d, 3, 10.37f);
         for (_VEKPointF& p : tri) p = {p.x + 100.f, p.y + 90.f};
         const std::vector<float> sides = VEKAutoDrawPeer::Sides(d, tri);
         const _VEKPointF c{(tri[0].x + tri[1].x + tri[2].x) / 3.f, (tri[0].y + tri[1].y + tri[2].y) / 3.f};
         const _VEKPointF q{tri[0].x - c.x, tri[0].y - c.y};
         const _VEKPointF t = VEKAutoDrawPeer::StandardShape(d, 3, (sides[0] + sides[1] + sides[2]) / 3.f)[0];
         // Checks that the case really occurs: without a cosine above 1 the clamp would not be
         // exercised. The arccos of such a value is no number, and turning the template by it
         // would spoil every vertex.
         ASSERT_GT((q.x * t.x + q.y * t.y) / (vek::FrobeniusNorm(q) * vek::FrobeniusNorm(t)), 1.f);
         ExpectPoints(VEKAutoDrawPeer::NormalizedShape(d, tri, sides), tri, 1e-4f);
         _VEKAutoDrawData r = ZeroRecord();
         ASSERT_EQ(VEKAutoDrawPeer::Triangle(d, tri, sides, &r), VEK_OK);
         EXPECT_EQ(r.type, VEKAUTODRAW_EQUILATERALTRIANGLE);
         ExpectPoints(r, tri, 1e-4f);
         d.ClearVEKAutoDrawData(&r);

         // A vertex 0 on the centroid has no direction: the template stays unturned.
         const Points flat = {{0, 0}, {-1, 0}, {1, 0}};
         // Vertex 0 is the mean of the three points. The sides are 1, 2 and 1, so the template
         // gets their mean 4 / 3, and with the centroid at the origin it is not shifted either.
         Points want = VEKAutoDrawPeer::StandardShape(d, 3, 4.f / 3.f);
         ExpectPoints(VEKAutoDrawPeer::NormalizedShape(d, flat, VEKAutoDrawPeer::Sides(d, flat)), want, 1e-6f);
       }},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case starts from the default settings, so a limit changed in one case
    // cannot reach the next. No case calls Init: the fitting steps run without a loaded model.
    VEKAutoDraw d;
    c.check(d);
  }
}

// The steps reached directly with points that no prepared stroke holds: repeats, collinear runs,
// values that are no numbers or beyond any stroke. Every answer stays inside its record.
TEST(Fitting, AnyPointsStayInsideTheirRecords) {
  // One object serves all sets and steps, so anything an odd set leaves behind in it is present
  // when the next one runs.
  VEKAutoDraw d;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Points> sets = {
      {},
      {{1, 1}},
      {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
      {{0, 0}, {0, 5}, {0, 10}, {0, 5}},
      {{0, 0}, {10, 0}, {10, 10}, {nan, 3}, {0, 10}},
      {{nan, nan}, {nan, nan}, {nan, nan}},
      {{0, 0}, {inf, 0}, {0, inf}, {-inf, -inf}},
      {{-3e38f, 0}, {3e38f, 0}, {0, 3e38f}, {0, -3e38f}, {1e-30f, 1e-30f}},
  };
  // A fixed seed, so a failure can be repeated.
  std::mt19937 rng(30);
  std::uniform_real_distribution<float> uni(-50.f, 300.f);
  // Small counts around the vertex numbers the steps tell apart, then a longer set, then 128, the
  // length of a prepared stroke.
  for (int n : {3, 4, 5, 6, 9, 40, 128}) {
    Points p;
    for (int i = 0; i < n; ++i) p.push_back({uni(rng), uni(rng)});
    sets.push_back(p);
  }
  for (const Points& p : sets) {
    SCOPED_TRACE(testing::Message() << p.size() << " points");
    for (int step = 0; step < 3; ++step) {
      _VEKAutoDrawData r = ZeroRecord();
      const VEKErrorCode_ ret = step == 0   ? VEKAutoDrawPeer::Polygon(d, p, &r)
                                : step == 1 ? VEKAutoDrawPeer::Pentagram(d, p, &r)
                                            : VEKAutoDrawPeer::Circle(d, p, &r);
      // Points that fit no shape, not even numbers, are not an error at this level; the refusal of
      // such coordinates happens earlier, in Process.
      EXPECT_EQ(ret, VEK_OK) << "step " << step;
      // Circles and ellipses are described by centre and radii, so the checks on the point list do
      // not apply to them.
      if (r.type != VEKAUTODRAW_CIRCLE && r.type != VEKAUTODRAW_ELLIPSE) {
        // A step returns either some of the points it was given or a template, and the largest
        // template has six vertices. For an empty set the bound is therefore 6, not 0.
        EXPECT_LE(r.count, std::max<size_t>(p.size(), 6u)) << "step " << step;
        // The pointer is null exactly when the count is 0, so a caller may test either one.
        EXPECT_EQ(r.points == nullptr, r.count == 0) << "step " << step;
        for (uint32_t i = 0; i < r.count; ++i) read_sink_ += r.points[i].x;  // every point readable
      }
      d.ClearVEKAutoDrawData(&r);
    }
  }
}

// Points along a side through the pivot are collinear only up to rounding; the hull must still be
// convex, hold every point, and keep the side straight.
TEST(Hull, SidesThroughThePivotStayStraight) {
  VEKAutoDraw d;
  int checked = 0;
  for (int s = static_cast<int>(Shape::kCircle); s <= static_cast<int>(Shape::kStar); ++s) {
    for (int pose = 0; pose < 6; ++pose) {
      StrokeStyle style;
      style.size = 120.f + 90.f * pose;
      style.rotation = 0.37f * pose;
      style.start = 0.13f * pose;
      style.reverse = pose % 2 == 1;
      style.points = 80 + 20 * pose;
      // Preparation comes first because the hull is meant for resampled points, where many lie
      // along one side and are collinear only up to rounding.
      const Points p = VEKAutoDrawPeer::Preprocess(d, vek::test::MakeStroke(static_cast<Shape>(s), style));
      SCOPED_TRACE(testing::Message() << vek::test::ShapeName(static_cast<Shape>(s)) << " pose " << pose);
      const Points hull = VEKAutoDrawPeer::Hull(d, p);
      const size_t k = hull.size();
      // Stops this test on a degenerate hull, for which the checks of turns and sides below would
      // say nothing.
      ASSERT_GE(k, 3u);
      for (size_t i = 0; i < k; ++i) {
        const _VEKPointF a = hull[i], b = hull[(i + 1) % k], c = hull[(i + 2) % k];
        // Counter-clockwise with y up: every turn to the left (or straight, within rounding).
        const double turn = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - b.y) -
                            (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - b.x);
        // The turns are computed in double from the float vertices, so the small allowance covers
        // the rounding in the hull's own points and not that of the test.
        EXPECT_GE(turn, -1e-3) << "vertex " << (i + 1) % k;
        for (const _VEKPointF& q : p) {
          const double side = (static_cast<double>(b.x) - a.x) * (static_cast<double>(q.y) - a.y) -
                              (static_cast<double>(b.y) - a.y) * (static_cast<double>(q.x) - a.x);
          // The cross product is the side's length times the point's distance from it. Scaling the
          // allowance by the length therefore lets a point lie at most 0.01 outside, for short and
          // long sides alike.
          ASSERT_GE(side, -1e-2 * Length(a, b)) << "point (" << q.x << ", " << q.y << ") outside side " << i;
        }
      }
      ++checked;
    }
  }
  // The loop relies on the shapes from kCircle to kStar being twelve consecutive values; a change
  // in that list shows up here.
  EXPECT_EQ(checked, 12 * 6);
}

}  // namespace
