// The recognition decision: short strokes, the closed-stroke test, the raster, the class and the
// step it selects, inference failures, outside coordinates, and the generated classifier end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "autodraw/autodraw_fixtures.h"

namespace {

using vek::VEKAutoDraw;
using vek::VEKAutoDrawPeer;
using vek::test::AutoDrawTest;
using vek::test::LogCapture;
using vek::test::OneHot;
using vek::test::Points;
using vek::test::Shape;
using vek::test::StrokeStyle;
using vek::test::ZeroRecord;

using DecisionTest = AutoDrawTest;

// Feeds strokes to Process and to the private decision steps, then checks the class, the record,
// the log and the number of inferences. Most tests get the network's answers from sub_, where
// scores or an error are queued before the call that consumes them. The last two load model
// directories generated for the test instead. Records start from ZeroRecord, and one that received
// points is cleared before it is used again.
bool LoggedAResult(const LogCapture& log) { return log.Count("VEKAutoDrawType : ") > 0; }

// With the default style the square is centred on (500, 400) with sides of 300, the numbers the
// expectations below rely on.
Points Square(int points = 120, float rotation = 0.f) {
  StrokeStyle style;
  style.points = points;
  style.rotation = rotation;
  return vek::test::MakeStroke(Shape::kSquare, style);
}

// Checks that such a stroke bypasses preparation altogether: the bytes are equal, although the
// second point lies far from the first and has a negative coordinate.
TEST_F(DecisionTest, FewerThanThreePointsComeBackAsGiven) {
  VEKAutoDraw d;
  Ready(d);
  _VEKPointF two[2] = {{10.5f, 20.f}, {3000.f, -4.f}};
  _VEKAutoDrawData r = ZeroRecord();
  r.orientation = 5.f;  // beyond the point fields: left as it came
  LogCapture log;
  ASSERT_EQ(d.Process(two, 2, &r), VEK_OK);
  EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
  ASSERT_EQ(r.count, 2u);
  EXPECT_EQ(std::memcmp(r.points, two, sizeof(two)), 0);
  EXPECT_EQ(r.orientation, 5.f);
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "number of coordinates less than 3, will not process!"));
  EXPECT_FALSE(LoggedAResult(log));
  d.ClearVEKAutoDrawData(&r);

  // With count 0 the array is not looked at, yet the type is still overwritten, from 9 to the
  // spline type. No points are attached, so there is nothing to release.
  _VEKAutoDrawData none = ZeroRecord();
  none.type = 9;
  ASSERT_EQ(d.Process(two, 0, &none), VEK_OK);
  EXPECT_EQ(none.type, VEKAUTODRAW_SPINLINE);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.points, nullptr);
  EXPECT_TRUE(sub_.Calls().empty());
}

// Needs no fixture, because the test for closedness uses only the points and the default setting.
// The shorter box side is 100, so the limit is 100 * 0.55 = 55.
TEST(Decision, ClosedMeansEndsNearerThanTheShorterSide) {
  VEKAutoDraw d;
  // Box 100 x 200, close_rate 0.55: ends nearer than 55.
  EXPECT_TRUE(VEKAutoDrawPeer::IsClosed(d, {{0, 0}, {100, 0}, {100, 200}, {54.9f, 0}}));
  // An end distance equal to the limit counts as open: the comparison is strict.
  EXPECT_FALSE(VEKAutoDrawPeer::IsClosed(d, {{0, 0}, {100, 0}, {100, 200}, {55.f, 0}}));
  // The shorter side is 0 and so is the limit. Even ends that coincide are not nearer than that.
  EXPECT_FALSE(VEKAutoDrawPeer::IsClosed(d, {{0, 0}, {100, 0}, {0, 0}}));  // no height: never closed
  EXPECT_FALSE(VEKAutoDrawPeer::IsClosed(d, {{3, 3}}));
}

// The expected cells fit 4 + v * 56 / 256, rounded down and held within 0 to 63, with x giving the
// column and y the row. For example 255.99 gives 59.998, thus 59, and -4.5 gives 3.02, thus 3. A
// coordinate of 300 would give 69 and is held at 63.
TEST_F(DecisionTest, RasterCells) {
  VEKAutoDraw d;
  Ready(d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    _VEKPointF p;
    int row, col;  // -1: no cell
  } cases[] = {
      {{0, 0}, 4, 4},          {{256, 256}, 60, 60}, {{-20, 300}, 63, 0},  {{1e30f, -1e30f}, 0, 63},
      {{255.99f, 0}, 4, 59},   {{-4.5f, 128}, 32, 3}, {{nan, 128}, -1, -1}, {{128, nan}, -1, -1},
      {{300, 400}, 63, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
    VEKAutoDrawPeer::DrawRaster(d, {c.p});
    const float* raster = VEKAutoDrawPeer::Raster(d);
    int marked = 0;
    for (int i = 0; i < 64 * 64; ++i) {
      // The whole raster is scanned, so a mark left over from the previous case would fail here.
      // Each cell is exactly 1 or -1.
      if (raster[i] == 1.f) {
        ++marked;
        EXPECT_EQ(i, c.row * 64 + c.col);
      } else {
        ASSERT_EQ(raster[i], -1.f);
      }
    }
    EXPECT_EQ(marked, c.row < 0 ? 0 : 1);
  }
}

TEST_F(DecisionTest, TheLowestIndexWinsTies) {
  VEKAutoDraw d;
  Ready(d);
  // Classes 2 and 9 share the top score 4, and the lower one is expected. The other cases cover
  // all scores equal, a maximum at the very end, a single score below the rest, and a lead of only
  // 1e-30, which still wins.
  std::vector<float> tie = OneHot(9, 4.f);
  tie[2] = 4.f;
  std::vector<float> rising(32);
  for (int i = 0; i < 32; ++i) rising[i] = static_cast<float>(i);
  struct Case {
    std::vector<float> scores;
    int cls;
  } cases[] = {{tie, 2}, {std::vector<float>(32, 1.f), 0}, {rising, 31}, {OneHot(17, -1.f), 0}, {OneHot(5, 1e-30f), 5}};
  Points pts = VEKAutoDrawPeer::Preprocess(d, Square());
  // All answers are queued up front and consumed in order, one for each Classify call below.
  for (const Case& c : cases) sub_.Run(VEK_OK, {c.scores});
  for (size_t k = 0; k < std::size(cases); ++k) {
    int cls = -1;
    ASSERT_EQ(VEKAutoDrawPeer::Classify(d, pts, cls), VEK_OK);
    EXPECT_EQ(cls, cases[k].cls) << k;
  }
  // What the network saw: the raster of the prepared points.
  ASSERT_FALSE(sub_.Calls().empty());
  // Compares the last recorded input with the object's buffer byte for byte; 64 * 64 cells make
  // 4096 floats.
  std::vector<float> fed = sub_.Calls().back().Floats(0);
  ASSERT_EQ(fed.size(), 4096u);
  EXPECT_EQ(std::memcmp(fed.data(), VEKAutoDrawPeer::Raster(d), 4096 * sizeof(float)), 0);
}

TEST_F(DecisionTest, EachClassSelectsItsStep) {
  VEKAutoDraw d;
  Ready(d);
  Points square = Square(120, 0.1f);
  // Queued in class order, so the loop index below is also the class that the network reports for
  // that stroke.
  for (int cls = 0; cls < 32; ++cls) sub_.Run(VEK_OK, {OneHot(cls)});
  for (int cls = 0; cls < 32; ++cls) {
    SCOPED_TRACE(cls);
    LogCapture log;
    _VEKAutoDrawData r = ZeroRecord();
    ASSERT_EQ(d.Process(square.data(), static_cast<unsigned>(square.size()), &r), VEK_OK);
    // A square is round enough for the circle step, has four vertices for the polygon step and
    // no five tips for the star's.
    const bool polygon = (cls >= 4 && cls <= 8) || cls == 10;
    if (cls == 0) {
      EXPECT_EQ(r.type, VEKAUTODRAW_STRAIGHTLINE);
      ASSERT_EQ(r.count, 2u);
    } else if (cls == 2) {
      EXPECT_EQ(r.type, VEKAUTODRAW_CIRCLE);
      EXPECT_NEAR(r.centre.x, 500.f, 3.f);
      EXPECT_NEAR(r.centre.y, 400.f, 3.f);
    } else if (polygon) {
      EXPECT_EQ(r.type, VEKAUTODRAW_SQUARE);
      ASSERT_EQ(r.count, 4u);
    } else if (cls == 9) {
      EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
      EXPECT_EQ(r.count, 0u);
      EXPECT_EQ(r.points, nullptr);
    } else {
      // Classes 1, 3 and 11 to 31 have no fitting step: the prepared stroke comes back as a spline
      // of 128 points.
      EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
      ASSERT_EQ(r.count, 128u);
    }
    // Back in the caller's frame: the first point is the caller's first.
    if (cls == 0 || r.count == 128u) {
      EXPECT_NEAR(r.points[0].x, square[0].x, 1e-3f);
      EXPECT_NEAR(r.points[0].y, square[0].y, 1e-3f);
      EXPECT_NEAR(r.points[r.count - 1].x, square.back().x, 1e-3f);
      EXPECT_NEAR(r.points[r.count - 1].y, square.back().y, 1e-3f);
    }
    for (uint32_t i = 0; polygon && i < 4; ++i) {  // corners within 3% of the square's side
      const float dx = std::fabs(r.points[i].x - 500.f), dy = std::fabs(r.points[i].y - 400.f);
      // The distance from the centre to a corner is 150 * sqrt(2), about 212.1, however the square
      // is turned, so neither rotation nor the starting vertex matters. The tolerance 9 is 3% of
      // 300.
      EXPECT_NEAR(std::hypot(dx, dy), 150.f * std::sqrt(2.f), 9.f) << i;
    }
    // The logged text must match the record as returned, which means that it is written with the
    // coordinates already back in the caller's frame.
    EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "\n" + d.VEKAutoDrawDateToString(r))) << log.Dump();
    d.ClearVEKAutoDrawData(&r);
  }
  // One inference for each stroke, whichever step follows it.
  EXPECT_EQ(sub_.Calls().size(), 32u);
}

TEST_F(DecisionTest, AStraightLineOf600Units) {
  VEKAutoDraw d;
  Ready(d);
  Points line;
  // Steps of 4 along the unit direction (0.8, 0.6), from (200, 100) to (680, 460).
  for (int i = 0; i <= 150; ++i) line.push_back({200.f + 4.f * i * 0.8f, 100.f + 4.f * i * 0.6f});  // 600 long
  line.push_back({line.back().x + 0.3f, line.back().y});  // a repeat: the last kept point is the one before
  _VEKAutoDrawData r = ZeroRecord();
  ASSERT_EQ(d.Process(line.data(), static_cast<unsigned>(line.size()), &r), VEK_OK);
  EXPECT_EQ(r.type, VEKAUTODRAW_STRAIGHTLINE);
  ASSERT_EQ(r.count, 2u);
  EXPECT_NEAR(r.points[0].x, 200.f, 1e-3f);
  EXPECT_NEAR(r.points[0].y, 100.f, 1e-3f);
  // The end is line[150], not the extra point 0.3 further on, which preparation drops as a repeat.
  EXPECT_NEAR(r.points[1].x, line[150].x, 1e-3f);
  EXPECT_NEAR(r.points[1].y, line[150].y, 1e-3f);
  EXPECT_TRUE(sub_.Calls().empty());  // open strokes are not classified
  d.ClearVEKAutoDrawData(&r);
}

TEST_F(DecisionTest, ShortClosedStrokesAreNeverClassified) {
  VEKAutoDraw d;
  Ready(d, R"({"Params": {"straightline_threshold": 0}})");
  Points sixteen = Square(16);
  _VEKAutoDrawData r = ZeroRecord();
  ASSERT_EQ(d.Process(sixteen.data(), static_cast<unsigned>(sixteen.size()), &r), VEK_OK);
  EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
  EXPECT_EQ(r.count, 16u);
  EXPECT_TRUE(sub_.Calls().empty());
  d.ClearVEKAutoDrawData(&r);

  // Resampled to no more points than the minimum: not classified either.
  VEKAutoDraw small;
  Ready(small, R"({"Params": {"sample_num": 20}})");
  Points square = Square();
  ASSERT_EQ(small.Process(square.data(), static_cast<unsigned>(square.size()), &r), VEK_OK);
  EXPECT_EQ(r.count, 20u);
  EXPECT_TRUE(sub_.Calls().empty());
  small.ClearVEKAutoDrawData(&r);
  // With 20 samples there was no inference, with 21 there is one: the count has to exceed the
  // minimum, not just reach it.
  VEKAutoDrawPeer::Unsigned(small, "sample_num") = 21;
  ASSERT_EQ(small.Process(square.data(), static_cast<unsigned>(square.size()), &r), VEK_OK);
  EXPECT_EQ(sub_.Calls().size(), 1u);
  small.ClearVEKAutoDrawData(&r);
}

TEST_F(DecisionTest, AFailedInferenceLeavesTheRecordZero) {
  VEKAutoDraw d;
  Ready(d);
  sub_.Run(VEK_CORE_ENGINE_LOST);
  Points square = Square();
  _VEKAutoDrawData r = ZeroRecord();
  // A stale value, so that the zero check below proves the record was reset rather than left
  // alone.
  r.type = 3;
  LogCapture log;
  // The engine's own error code reaches the caller unchanged.
  EXPECT_EQ(d.Process(square.data(), static_cast<unsigned>(square.size()), &r), VEK_CORE_ENGINE_LOST);
  EXPECT_TRUE(vek::test::IsAllZero(r));
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 3, "DoProcess fail"));
  EXPECT_FALSE(LoggedAResult(log));
}

TEST_F(DecisionTest, CoordinatesThatAreNoFiniteNumbersAreRefused) {
  VEKAutoDraw d;
  Ready(d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The last two cases hold only finite numbers. Their arithmetic overflows instead: 3e38 -
  // (-3e38) and 3e38 + 3.2e38 both exceed the largest float, about 3.4e38.
  struct Case {
    const char* name;
    Points pts;
  } cases[] = {
      {"NaN", {{0, 0}, {1, nan}, {2, 2}}},
      {"infinity", {{0, 0}, {-inf, 1}, {2, 2}}},
      {"an extent beyond floats", {{-3e38f, 0}, {3e38f, 0}, {0, 5}}},
      {"a centre beyond floats", {{3e38f, 0}, {3.2e38f, 1}, {3.1e38f, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _VEKAutoDrawData r = ZeroRecord();
    r.type = 77;
    r.count = 5;
    _VEKAutoDrawData before = r;
    EXPECT_EQ(d.Process(const_cast<_VEKPointF*>(c.pts.data()), 3, &r), VEK_ERR_INVALID_PARAM);
    // Unlike after a failed inference, the record keeps every byte, because the points are refused
    // before it is touched.
    EXPECT_EQ(std::memcmp(&before, &r, sizeof(r)), 0);
  }
  // Huge but finite strokes are no error.
  Points big = {{-1e18f, 0}, {1e18f, 0}, {0, 1e18f}, {-1e18f, 1}};
  _VEKAutoDrawData r = ZeroRecord();
  // Squared lengths reach about 4e36 here, still within the range of a float.
  EXPECT_EQ(d.Process(big.data(), 4, &r), VEK_OK);
  d.ClearVEKAutoDrawData(&r);
}

TEST_F(DecisionTest, ConstantClassifiersSelectTheirClass) {
  // One model directory per class: zero weights and one large bias.
  Points square = Square();
  for (int cls : {0, 2, 3, 9, 20, 31}) {
    SCOPED_TRACE(cls);
    std::string dir = NetDir(vek::test::ShapeNet::Constant(cls), "class_" + std::to_string(cls));
    VEKHANDLE h = nullptr;
    ASSERT_EQ(VEKAutoDrawCreate(ctx_.get(), dir.c_str(), 0, &h), VEK_OK);
    // The handle is the recogniser object itself, which lets the peer look inside something
    // created through the C interface.
    auto* d = static_cast<VEKAutoDraw*>(h);
    int got = -1;
    ASSERT_EQ(VEKAutoDrawPeer::Classify(*d, VEKAutoDrawPeer::Preprocess(*d, square), got), VEK_OK);
    EXPECT_EQ(got, cls);
    // Zero weights cancel the input, so the score is the bias alone, whatever the stroke.
    EXPECT_EQ(VEKAutoDrawPeer::Scores(*d)[cls], 100.f);
    _VEKAutoDrawData r = ZeroRecord();
    ASSERT_EQ(VEKAutoDrawProcess(h, square.data(), static_cast<unsigned>(square.size()), &r), VEK_OK);
    // A square is round enough for the circle step and has no five tips for the star's.
    EXPECT_EQ(r.type, cls == 0 ? VEKAUTODRAW_STRAIGHTLINE : cls == 2 ? VEKAUTODRAW_CIRCLE : VEKAUTODRAW_SPINLINE);
    if (cls != 2) { EXPECT_EQ(r.count, cls == 0 ? 2u : cls == 9 ? 0u : 128u); }
    // Clearing takes the handle, so it has to come before the handle is destroyed.
    EXPECT_EQ(VEKAutoDrawClearResult(h, &r), VEK_OK);
    EXPECT_EQ(VEKAutoDrawDestroy(h), VEK_OK);
  }
}

TEST_F(DecisionTest, TemplateNetworkTellsACircleFromASquare) {
  std::string dir = NetDir(vek::test::ShapeNet::Templates(), "templates");
  VEKAutoDraw d;
  ASSERT_EQ(d.Init(ctx_.get(), dir, 0), VEK_OK);
  int checked = 0;
  for (Shape shape : {Shape::kCircle, Shape::kSquare}) {
    for (int pose = 0; pose < 6; ++pose) {
      StrokeStyle style;
      style.size = 150.f + 90.f * pose;
      // Squares are turned by only -0.01 to 0.015, since their template has a fixed orientation; a
      // circle can be turned freely without changing its shape.
      style.rotation = shape == Shape::kSquare ? 0.005f * (pose - 2) : 0.5f * pose;
      style.start = 0.17f * pose;
      style.reverse = pose % 2 == 1;
      style.points = 60 + 40 * pose;
      style.jitter = 0.004f * style.size;
      style.seed = 100u + pose;
      style.overlap = pose % 3 == 0 ? 0.03f : 0.f;
      style.origin = {300.f + 40.f * pose, 500.f - 30.f * pose};
      Points stroke = vek::test::MakeStroke(shape, style);
      SCOPED_TRACE(testing::Message() << vek::test::ShapeName(shape) << " pose " << pose);
      int cls = -1;
      ASSERT_EQ(VEKAutoDrawPeer::Classify(d, VEKAutoDrawPeer::Preprocess(d, stroke), cls), VEK_OK);
      EXPECT_EQ(cls, shape == Shape::kCircle ? 2 : 4);
      // End to end: each through its own fitting step.
      _VEKAutoDrawData r = ZeroRecord();
      ASSERT_EQ(d.Process(stroke.data(), static_cast<unsigned>(stroke.size()), &r), VEK_OK);
      EXPECT_EQ(r.type, shape == Shape::kCircle ? VEKAUTODRAW_CIRCLE : VEKAUTODRAW_SQUARE);
      if (shape == Shape::kCircle) {
        // Tolerances grow with the stroke: 2% is 3 units at size 150 and 12 at size 600. The size
        // is the diameter, hence half of it for the radius.
        EXPECT_NEAR(r.centre.x, style.origin.x, 0.02f * style.size);
        EXPECT_NEAR(r.centre.y, style.origin.y, 0.02f * style.size);
        EXPECT_NEAR(r.radius.x, style.size / 2, 0.02f * style.size);
      } else {
        EXPECT_EQ(r.count, 4u);
      }
      d.ClearVEKAutoDrawData(&r);
      ++checked;
    }
  }
  // Two shapes in six poses; guards against a loop that silently checks less.
  EXPECT_EQ(checked, 12);
  EXPECT_EQ(d.Uninit(), VEK_OK);
}

}  // namespace
