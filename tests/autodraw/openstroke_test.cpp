// Open strokes: the straight-line test, the wavy-line spectrum and its transform, and the angle
// recogniser.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "autodraw/autodraw_fixtures.h"

namespace {

using vek::VEKAutoDraw;
using vek::VEKAutoDrawPeer;
using vek::test::AutoDrawTest;
using vek::test::LogCapture;
using vek::test::Points;
using vek::test::Shape;
using vek::test::StrokeStyle;
using vek::test::ZeroRecord;

using OpenStrokeTest = AutoDrawTest;

// Formats one value into the text a log line should hold, so format needs exactly one
// floating-point conversion. Anything beyond 127 characters is cut off by snprintf.
std::string Printf(const char* format, double v) {
  char text[128];
  std::snprintf(text, sizeof(text), format, v);
  return text;
}

// The limit of 500 applies to the distance between the stroke's ends in its own units, and exactly
// 500 is long enough. Both lines are perfectly straight, so length alone decides between the two
// result types.
TEST_F(OpenStrokeTest, EndsCloserThanTheThresholdAreNeverStraight) {
  VEKAutoDraw d;
  Ready(d);
  for (float length : {499.f, 500.f}) {
    SCOPED_TRACE(length);
    std::vector<_VEKPointF> line;
    for (int i = 0; i <= 100; ++i) line.push_back({100.f + length * i / 100.f, 300.f});
    LogCapture log;
    _VEKAutoDrawData r = ZeroRecord();
    ASSERT_EQ(d.Process(line.data(), static_cast<unsigned>(line.size()), &r), VEK_OK);
    // Read after Process, which sets the factor for this stroke. The log shows the normalised
    // length, so 499 prints as about 499 * 256 / 499 = 256 although the comparison is made on 499.
    const float forward = VEKAutoDrawPeer::ForwardFactor(d);
    const std::string too_short = Printf("straightline len:%f too short!", length * forward);
    EXPECT_EQ(log.Has("VEKAUTODRAW", 1, too_short), length < 500.f) << log.Dump();
    EXPECT_EQ(r.type, length < 500.f ? VEKAUTODRAW_SPINLINE : VEKAUTODRAW_STRAIGHTLINE);
    d.ClearVEKAutoDrawData(&r);
  }
  // Whatever its shape: a zigzag of ends 499 apart is rejected on the same line.
  VEKAutoDrawPeer::SetEnds(d, {0, 0}, {499, 0});
  // A forward factor of 0.5 makes the logged length 249.5, while the ends stored by SetEnds stay
  // 499 apart. The points passed below are collinear, so only the distance between those stored
  // ends can reject them.
  VEKAutoDrawPeer::SetNormalisation(d, 0.5f, 2.f, {0, 0});
  LogCapture log;
  EXPECT_FALSE(VEKAutoDrawPeer::IsStraightLine(d, {{0, 0}, {100, 0}, {200, 0}}, 0.06f));
  EXPECT_TRUE(log.Has(Printf("straightline len:%f too short!", 499.f * 0.5f)));
}

TEST_F(OpenStrokeTest, DeviationUpToChordTimesRatio) {
  VEKAutoDraw d;
  // Ends 600 apart get past the length limit, so the results below depend on the points alone. The
  // chord is measured between the first and last of the points passed in, not between these ends.
  VEKAutoDrawPeer::SetEnds(d, {0, 0}, {600, 0});
  // Chord 100, ratio 0.25: a deviation of exactly 25 passes, a little more does not.
  EXPECT_TRUE(VEKAutoDrawPeer::IsStraightLine(d, {{0, 0}, {50, 25}, {100, 0}}, 0.25f));
  EXPECT_FALSE(VEKAutoDrawPeer::IsStraightLine(d, {{0, 0}, {50, 25.01f}, {100, 0}}, 0.25f));
  // Ends that coincide give no chord, and a deviation that is no number is not small.
  EXPECT_FALSE(VEKAutoDrawPeer::IsStraightLine(d, {{0, 0}, {50, 1}, {0, 0}}, 0.25f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A comparison with NaN is false, so the check has to be written in a form where a NaN deviation
  // ends in rejection rather than slipping past a "too large" test.
  EXPECT_FALSE(VEKAutoDrawPeer::IsStraightLine(d, {{0, 0}, {50, nan}, {100, 0}}, 0.25f));
  EXPECT_FALSE(VEKAutoDrawPeer::IsStraightLine(d, {}, 0.25f));
}

// ApplyFFT resizes the sequence in place to the next power of two (100 becomes 128, 129 becomes
// 256) and leaves lengths that are already powers of two alone. It returns the weighted sum of bin
// magnitudes through its last argument.
TEST(OpenStroke, SpectrumPadsAndWeighsItsBins) {
  VEKAutoDraw d;
  struct Case {
    size_t n;
    size_t padded;
  } cases[] = {{100, 128}, {12, 16}, {5, 8}, {1, 1}, {2, 2}, {129, 256}};
  for (const Case& c : cases) {
    std::vector<float> seq(c.n, 1.f);
    float sum = -1.f;
    EXPECT_TRUE(VEKAutoDrawPeer::ApplyFFT(d, seq, sum));
    EXPECT_EQ(seq.size(), c.padded);
    // The sum is checked only where nothing was appended, because only then is the whole
    // transformed sequence known to be constant.
    if (c.n == c.padded) {
      EXPECT_NEAR(sum, 0.f, 1e-5f);  // a constant: all in bin 0
    }
  }
  std::vector<float> empty;
  // Starting from -1 shows that a failing call still writes 0 to the sum instead of leaving the
  // caller's value.
  float sum = -1.f;
  EXPECT_FALSE(VEKAutoDrawPeer::ApplyFFT(d, empty, sum));
  EXPECT_EQ(sum, 0.f);

  // A cosine of bin b over P values has |X[b]| = 1/2; the weights are b - 3 up to bin K - 1.
  auto cosine = [](size_t p, int bin) {
    std::vector<float> v(p);
    for (size_t j = 0; j < p; ++j) v[j] = static_cast<float>(std::cos(2 * 3.14159265358979 * bin * j / p));
    return v;
  };
  // For 128 values, bin 9 gives (9 - 3) * 1/2 = 3 and bin 10 gives 0, so the sum ends at bin 9.
  // For 16 values it ends at bin 7, giving (7 - 3) * 1/2 = 2. Bin 3 has weight 0 at every length.
  struct Bin {
    size_t p;
    int bin;
    float sum;
  } bins[] = {{128, 4, 0.5f}, {128, 9, 3.f}, {128, 10, 0.f}, {128, 3, 0.f}, {16, 7, 2.f}, {16, 8, 0.f}, {8, 3, 0.f},
              {32, 9, 3.f}};
  for (const Bin& b : bins) {
    SCOPED_TRACE(testing::Message() << b.p << " values, bin " << b.bin);
    std::vector<float> v = cosine(b.p, b.bin);
    float s = 0.f;
    VEKAutoDrawPeer::ApplyFFT(d, v, s);
    EXPECT_NEAR(s, b.sum, 1e-4f);
  }
}

// The comparison with the threshold is strict. The test takes the sum of a given input, uses it as
// the threshold, then lowers the threshold by one float step and expects the answer to flip.
TEST(OpenStroke, ASumAtTheThresholdIsNotWavy) {
  VEKAutoDraw d;
  std::vector<float> v(128);
  // Amplitude 3 at bin 6 gives a magnitude of 1.5 and a weight of 6 - 3, so the sum is about 4.5,
  // well clear of the rounding noise.
  for (size_t j = 0; j < v.size(); ++j) v[j] = static_cast<float>(3 * std::cos(2 * 3.14159265358979 * 6 * j / 128));
  std::vector<float> copy = v;
  float sum = 0.f;
  VEKAutoDrawPeer::ApplyFFT(d, copy, sum);
  ASSERT_GT(sum, 1.f);
  VEKAutoDrawPeer::Float(d, "wavy_line_thresh") = sum;
  LogCapture log;
  // The copy is refreshed before each call because ApplyFFT works on the sequence in place. The
  // equality being tested holds only if both calls start from identical values.
  copy = v;
  EXPECT_FALSE(VEKAutoDrawPeer::IsWavyLine(d, copy));
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, Printf("====> freq_sum:%f\n", sum)));
  // This is the largest float below the sum, so the sum now exceeds the threshold by the smallest
  // possible amount.
  VEKAutoDrawPeer::Float(d, "wavy_line_thresh") = std::nextafter(sum, 0.f);
  copy = v;
  EXPECT_TRUE(VEKAutoDrawPeer::IsWavyLine(d, copy));
}

// ComputeFFT takes interleaved real and imaginary parts, and its last argument is the base-2
// logarithm of the number of complex values. The output is divided by that number.
TEST(OpenStroke, TransformEqualsTheScaledDft) {
  std::vector<float> impulse(16, 0.f), out(16, -1.f);
  impulse[0] = 1.f;
  vek::ComputeFFT(impulse.data(), out.data(), 3);
  for (int k = 0; k < 8; ++k) {
    // Level 3 means 8 complex values, so a unit impulse at index 0 puts 1/8 in each bin. That is a
    // power of two, which allows an exact comparison.
    EXPECT_EQ(out[2 * k], 0.125f);
    EXPECT_EQ(out[2 * k + 1], 0.f);
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uni(-10.f, 10.f);
  for (unsigned levels : {0u, 1u, 2u, 5u, 7u, 10u}) {
    SCOPED_TRACE(levels);
    const size_t n = size_t{1} << levels;
    std::vector<float> in(2 * n), got(2 * n);
    for (float& v : in) v = uni(rng);
    vek::ComputeFFT(in.data(), got.data(), levels);
    for (size_t k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (size_t j = 0; j < n; ++j) {
        // A direct sum in double precision serves as the reference. The negative exponent fixes
        // the direction of the transform; the opposite sign would return the bins in mirrored
        // order.
        sum += std::complex<double>(in[2 * j], in[2 * j + 1]) * std::polar(1.0, -2 * 3.14159265358979 * j * k / n);
      }
      sum /= static_cast<double>(n);
      // The tolerance grows with the number of levels because each level adds its own rounding
      // error.
      EXPECT_NEAR(got[2 * k], sum.real(), 2e-5 * (1 + levels));
      EXPECT_NEAR(got[2 * k + 1], sum.imag(), 2e-5 * (1 + levels));
    }
  }
}

// The logarithm is rounded down, so 127 gives 6 and 128 gives 7. Zero and negative values have no
// logarithm and give 0, the same as 1 does.
TEST(OpenStroke, IntegerLogarithm) {
  struct Case {
    int v;
    unsigned log;
  } cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {127, 6}, {128, 7}, {1 << 30, 30}, {0, 0}, {-8, 0}};
  for (const Case& c : cases) EXPECT_EQ(vek::IntLog2(c.v), c.log) << c.v;
}

TEST_F(OpenStrokeTest, AWaveIsNoStraightLine) {
  VEKAutoDraw d;
  Ready(d);
  StrokeStyle style;
  style.size = 700.f;
  style.rotation = 0.2f;
  style.wave_amplitude = 0.02f;  // well inside the chord band: the spectrum decides
  style.wave_cycles = 4.f;
  Points wave = vek::test::MakeStroke(Shape::kWave, style);
  LogCapture log;
  _VEKAutoDrawData r = ZeroRecord();
  ASSERT_EQ(d.Process(wave.data(), static_cast<unsigned>(wave.size()), &r), VEK_OK);
  // The result type alone would not show which check rejected the line, since short or strongly
  // bent strokes also end as a spline. The log entry ties the outcome to the spectrum.
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "pred as wavy line")) << log.Dump();
  EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
  EXPECT_EQ(r.count, 128u);
  d.ClearVEKAutoDrawData(&r);
}

// UnclosedPolygon is called directly on the raw stroke, so the expected coordinates are in stroke
// units. The angle is returned as first stroke point, corner, last stroke point, and reversing the
// stroke swaps the outer two.
TEST(OpenStroke, AngleOfAnL) {
  VEKAutoDraw d;
  StrokeStyle style;
  style.points = 121;  // point 60 is the corner
  for (bool reverse : {false, true}) {
    style.reverse = reverse;
    Points l = vek::test::MakeStroke(Shape::kL, style);  // top (350, 250), corner (350, 550), end (650, 550)
    _VEKAutoDrawData r = ZeroRecord();
    ASSERT_EQ(VEKAutoDrawPeer::UnclosedPolygon(d, l, &r), VEK_OK);
    EXPECT_EQ(r.type, VEKAUTODRAW_ANGLE);
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(r.points[0].x, l.front().x);
    EXPECT_EQ(r.points[0].y, l.front().y);
    EXPECT_EQ(r.points[1].x, 350.f);
    EXPECT_EQ(r.points[1].y, 550.f);
    EXPECT_EQ(r.points[2].x, l.back().x);
    EXPECT_EQ(r.points[2].y, l.back().y);
    d.ClearVEKAutoDrawData(&r);
  }
  // A triangle drawn back to its start: both ends nearest one vertex, no angle.
  Points loop = vek::test::MakeStroke(Shape::kTriangle, StrokeStyle());
  _VEKAutoDrawData r = ZeroRecord();
  ASSERT_EQ(VEKAutoDrawPeer::UnclosedPolygon(d, loop, &r), VEK_OK);
  EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
  // The fallback returns every point of the stroke unchanged instead of the reduced vertices.
  EXPECT_EQ(r.count, loop.size());
  EXPECT_EQ(r.points[5].x, loop[5].x);
  d.ClearVEKAutoDrawData(&r);
  // A round stroke keeps too many hull vertices for an angle.
  Points circle = vek::test::MakeStroke(Shape::kCircle, StrokeStyle());
  ASSERT_EQ(VEKAutoDrawPeer::UnclosedPolygon(d, circle, &r), VEK_OK);
  EXPECT_EQ(r.type, VEKAUTODRAW_SPINLINE);
  d.ClearVEKAutoDrawData(&r);
  // An empty stroke counts as success. The record was cleared just before, and it must still be
  // all zero after the call.
  ASSERT_EQ(VEKAutoDrawPeer::UnclosedPolygon(d, {}, &r), VEK_OK);
  EXPECT_TRUE(vek::test::IsAllZero(r));
}

}  // namespace
