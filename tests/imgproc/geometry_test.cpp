// Points, lines, Bezier points and rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <vector>

#include "vek/vekfunc.h"

namespace {

using vek::VEKPointF_;
using vek::VEKRectF_;

TEST(Distances, NormsAndBiasedDistance) {
  EXPECT_FLOAT_EQ(vek::FrobeniusNorm({3, 4}), 5.0f);
  EXPECT_FLOAT_EQ(vek::GetEuclideanDistance({1, 1}, {4, 5}), 5.0f);
  // 1e-5 under the root: two equal points are about 0.00316 apart, never 0.
  EXPECT_FLOAT_EQ(vek::GetDis({2, 3}, {2, 3}), std::sqrt(1e-5f));
  EXPECT_FLOAT_EQ(vek::GetDis({0, 0}, {3, 4}), std::sqrt(25.00001f));
  // The midpoint is the mean of each coordinate: (1 + 4) / 2 = 2.5 and (2 - 6) / 2 = -2.
  const VEKPointF_ mid = vek::GetMid({1, 2}, {4, -6});
  EXPECT_FLOAT_EQ(mid.x, 2.5f);
  EXPECT_FLOAT_EQ(mid.y, -2.0f);
}

TEST(Lines, ThroughTwoPointsAndPerpendicular) {
  float k = -1, b = -1;
  // The expected slopes follow dy / (dx + 1e-5), so a vertical pair one unit apart gives 1 / 1e-5
  // = 100000 instead of a division by zero.
  EXPECT_TRUE(vek::GetLineExpression({0, 0}, {0, 1}, k, b));
  EXPECT_FLOAT_EQ(k, 100000.0f);  // vertical: a large finite slope
  EXPECT_FLOAT_EQ(b, 0.0f);
  // Equal points define no line: the call answers false and resets both outputs, which still held
  // the previous slope and intercept.
  EXPECT_FALSE(vek::GetLineExpression({2, 3}, {2, 3}, k, b));
  EXPECT_EQ(k, 0.0f);
  EXPECT_EQ(b, 0.0f);
  EXPECT_TRUE(vek::GetLineExpression({0, 1}, {2, 5}, k, b));
  EXPECT_FLOAT_EQ(k, static_cast<float>(4 / (2 + 1e-5)));
  EXPECT_FLOAT_EQ(b, 1.0f);

  float k_out = 0, b_out = 0;
  // The perpendicular has slope -1 / 2 and passes through (1, 1), so its intercept is 1 + 0.5 =
  // 1.5. The 123 has no influence on either output.
  vek::GetVerticalLineExpression({1, 1}, 2.0f, 123.0f, k_out, b_out);
  EXPECT_FLOAT_EQ(k_out, -0.5f);
  EXPECT_FLOAT_EQ(b_out, 1.5f);
}

TEST(Bezier, PointsFromStartTowardsEnd) {
  const VEKPointF_ start{0, 0}, end{4, 8}, ctrl{2, 0};
  std::list<VEKPointF_> points = {{-1, -1}};  // appended behind what is there
  // A count of 2 samples t = 0 and t = 0.5, so the step is 1 / count and the curve stops one step
  // short of its end.
  vek::GetBezierPoint(start, end, ctrl, points, 2);
  ASSERT_EQ(points.size(), 3u);
  auto it = std::next(points.begin());
  EXPECT_FLOAT_EQ(it->x, 0.0f);
  EXPECT_FLOAT_EQ(it->y, 0.0f);
  ++it;  // t = 0.5: a quarter of start and end, half of the control point
  EXPECT_FLOAT_EQ(it->x, 0.25f * 0 + 0.5f * 2 + 0.25f * 4);
  EXPECT_FLOAT_EQ(it->y, 0.25f * 0 + 0.5f * 0 + 0.25f * 8);

  // A count of zero or less appends nothing and leaves the list as it was.
  vek::GetBezierPoint(start, end, ctrl, points, 0);
  vek::GetBezierPoint(start, end, ctrl, points, -3);
  EXPECT_EQ(points.size(), 3u);
  std::list<VEKPointF_> many;
  vek::GetBezierPoint(start, end, ctrl, many, 10);
  EXPECT_EQ(many.size(), 10u);
  EXPECT_LT(many.back().x, end.x);  // end itself is not produced
}

TEST(Rectangles, IntersectionOverUnion) {
  // Rectangles are given as top, left, width, height. The partial overlap shares 5 * 5 = 25 out of
  // a union of 100 + 100 - 25 = 175. Rectangles that merely touch still get an intersection
  // written, with width 0, while separated ones leave the output alone.
  struct Case {
    VEKRectF_ a, b;
    float iou;
    bool written;
    VEKRectF_ inter;
  } cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f, true, {0, 0, 10, 10}},
      {{0, 0, 10, 10}, {0, 10, 10, 10}, 0.0f, true, {0, 10, 0, 10}},  // shared edge
      {{0, 0, 10, 10}, {0, 11, 5, 5}, 0.0f, false, {}},
      {{0, 0, 10, 10}, {5, 5, 10, 10}, 25.0f / 175.0f, true, {5, 5, 5, 5}},
      {{2, 2, 4, 4}, {0, 0, 10, 10}, 16.0f / 100.0f, true, {2, 2, 4, 4}},
  };
  for (const Case& c : cases) {
    // The -7 values reveal whether the call wrote its output.
    VEKRectF_ inter{-7, -7, -7, -7};
    EXPECT_FLOAT_EQ(vek::IntersectRect(c.a, c.b, inter), c.iou);
    const VEKRectF_ expected = c.written ? c.inter : VEKRectF_{-7, -7, -7, -7};
    EXPECT_EQ(inter.top, expected.top);
    EXPECT_EQ(inter.left, expected.left);
    EXPECT_EQ(inter.width, expected.width);
    EXPECT_EQ(inter.height, expected.height);
  }
}

TEST(Rectangles, Containment) {
  const VEKRectF_ outer{0, 0, 10, 10};
  // Shared edges count as inside, so a rectangle contains itself. The third check fails because
  // left 3 plus width 8 reaches 11, past the right edge at 10.
  EXPECT_TRUE(vek::IsInRect(outer, outer));
  EXPECT_TRUE(vek::IsInRect(outer, VEKRectF_{2, 3, 4, 5}));
  EXPECT_FALSE(vek::IsInRect(outer, VEKRectF_{2, 3, 8, 5}));
  EXPECT_FALSE(vek::IsInRect(outer, VEKRectF_{-1, 3, 4, 5}));

  // Row a and column b, half-open.
  const vek::VEKRect_ r{5, 0, 10, 10};
  // The rectangle spans rows 5 to 14 and columns 0 to 9, so row 14 is inside and row 15, which is
  // 5 + 10, is not.
  struct Case {
    int a, b;
    bool inside;
  } cases[] = {{5, 9, true}, {15, 9, false}, {14, 0, true}, {4, 9, false}, {5, 10, false}, {5, -1, false}};
  for (const Case& c : cases) EXPECT_EQ(vek::IsInRect(c.a, c.b, r), c.inside) << c.a << "," << c.b;
}

}  // namespace
