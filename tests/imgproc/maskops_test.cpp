// Element-wise mask helpers: worked values on every kernel path, SIMD against scalar on sizes
// that leave tails, and the degenerate inputs that must not give NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::SimdPathTest;

// A fixed seed gives the same values on each call, so a kernel and its scalar rerun see identical
// input. A size of 0 gives an empty vector.
std::vector<float> RandomFloats(int n, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Sizes below, at and around the 4- and 8-wide blocks, and a long odd run.
const int kSizes[] = {0, 1, 3, 4, 7, 8, 9, 17, 31, 1003};

class MaskOps : public SimdPathTest {};

// Exact equality is a fair demand because each result comes from a single multiplication or
// subtraction, which rounds the same at any vector width.
TEST_P(MaskOps, MulAndInverseMatchScalarExactly) {
  for (int n : kSizes) {
    std::vector<float> a = RandomFloats(n * 3, 1), b = RandomFloats(n * 3, 2);
    // The extra last element stays at -7, which no product of values in 0..1 can give, so a block
    // store running past n * 3 shows up.
    std::vector<float> out(n * 3 + 1, -7.0f), ref(n * 3 + 1, -7.0f);
    vek::MulFloat(a.data(), b.data(), out.data(), n, 1, 3);
    WithScalar([&] { vek::MulFloat(a.data(), b.data(), ref.data(), n, 1, 3); });
    EXPECT_EQ(out, ref) << "MulFloat n=" << n;
    EXPECT_EQ(out.back(), -7.0f) << "wrote past w*h*c";

    std::vector<float> inv(n + 1, -7.0f), inv_ref(n + 1, -7.0f);
    vek::InverseFloat(a.data(), n, inv.data());
    WithScalar([&] { vek::InverseFloat(a.data(), n, inv_ref.data()); });
    EXPECT_EQ(inv, inv_ref) << "InverseFloat n=" << n;
    // Only the first n of the 3n values in a are inverted.
    for (int i = 0; i < n; ++i) ASSERT_EQ(inv[i], 1.0f - a[i]);
  }
}

// Between the limits the value is (src - low) / (high - low): 0.4 on the ramp 0.2..0.6 gives 0.2 /
// 0.4 = 0.5.
TEST_P(MaskOps, AlphaMapRampValues) {
  struct Case {
    float low, high, src, expected;
  } cases[] = {
      {0.2f, 0.6f, 0.1f, 0.0f}, {0.2f, 0.6f, 0.2f, 0.0f}, {0.2f, 0.6f, 0.6f, 1.0f},
      {0.2f, 0.6f, 0.7f, 1.0f}, {0.2f, 0.6f, 0.4f, 0.5f},
      {0.6f, 0.2f, 0.4f, 0.0f},  // below low wins even when low > high
      {0.6f, 0.2f, 0.7f, 1.0f},
      {0.5f, 0.5f, 0.5f, 1.0f},  // a ramp of width zero: a step, not 0/0
      {0.5f, 0.5f, 0.4f, 0.0f},
  };
  for (const Case& c : cases) {
    // Sixteen copies, so the value goes through the SIMD blocks and the scalar tail alike.
    std::vector<float> src(19, c.src), dst(19, -1.0f);
    // 19 elements make two blocks of 8 or four blocks of 4, with a tail of three in both cases.
    vek::AlphaMap(src.data(), dst.data(), 19, 1, c.low, c.high);
    for (int i = 0; i < 19; ++i) {
      EXPECT_NEAR(dst[i], c.expected, 1e-6f) << "low=" << c.low << " high=" << c.high << " src=" << c.src << " i=" << i;
    }
  }
}

// The inputs run from -0.2 to 1.2, so both clamps and the ramp are hit. The tolerance is the gap
// to the next float above the scalar result, about 6e-8 at 0.5 and practically nothing at 0.
TEST_P(MaskOps, AlphaMapWithinOneUlpOfScalar) {
  for (int n : kSizes) {
    std::vector<float> src = RandomFloats(n, 3, -0.2f, 1.2f), out(n), ref(n);
    vek::AlphaMap(src.data(), out.data(), n, 1, 0.15f, 0.85f);
    WithScalar([&] { vek::AlphaMap(src.data(), ref.data(), n, 1, 0.15f, 0.85f); });
    for (int i = 0; i < n; ++i) {
      ASSERT_LE(std::fabs(out[i] - ref[i]), std::nextafter(ref[i], 2.0f) - ref[i]) << "n=" << n << " i=" << i;
    }
  }
}

// The mask is smoothed in place: it enters as the current frame and is overwritten, so each run
// needs its own copy of cur. With 3 frames the history holds 2 pointers.
TEST_P(MaskOps, HistorySmoothWeighsFramesInOrder) {
  // frames 3: cur*w[2] + h0*w[0] + h1*w[1].
  const int n = 21;
  std::vector<float> cur = RandomFloats(n, 4), h0 = RandomFloats(n, 5), h1 = RandomFloats(n, 6);
  float* history[] = {h0.data(), h1.data()};
  float weights[] = {0.2f, 0.3f, 0.5f};
  std::vector<float> ref = cur, out = cur;
  vek::history_frame_smooth(out.data(), history, weights, 3, n);
  WithScalar([&] { vek::history_frame_smooth(ref.data(), history, weights, 3, n); });
  EXPECT_EQ(out, ref);
  for (int i = 0; i < n; ++i) {
    // Float addition is not associative, so the exact comparison needs this order of terms:
    // current frame, then h0, then h1.
    float expected = weights[2] * cur[i];
    expected = expected + h0[i] * weights[0];
    expected = expected + h1[i] * weights[1];
    ASSERT_EQ(out[i], expected) << i;
  }

  // frames 1 scales by weights[0]; frames 0 leaves the mask alone.
  std::vector<float> one = cur;
  float w1[] = {0.25f};
  // A single frame has no history to read, so the pointer may be null; with 0 frames the weights
  // may be null too.
  vek::history_frame_smooth(one.data(), nullptr, w1, 1, n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(one[i], 0.25f * cur[i]);
  std::vector<float> none = cur;
  vek::history_frame_smooth(none.data(), nullptr, nullptr, 0, n);
  EXPECT_EQ(none, cur);
}

VEK_INSTANTIATE_SIMD_PATHS(MaskOps);

TEST(MaskLuminance, WeightedMeanAndEmptyMask) {
  unsigned char img[] = {10, 20};
  unsigned char mask[] = {1, 3};
  // (10 * 1 + 20 * 3) / (1 + 3) = 70 / 4 = 17.5.
  EXPECT_FLOAT_EQ(vek::img_calc_luminance(img, mask, 2, 1), 17.5f);

  // A mask summing to 0 would divide 0 by 0; the answer must be 0, as it is for an image of size
  // 0.
  unsigned char empty[] = {0, 0};
  float empty_mean = vek::img_calc_luminance(img, empty, 2, 1);
  EXPECT_FALSE(std::isnan(empty_mean));
  EXPECT_EQ(empty_mean, 0.0f);
  EXPECT_EQ(vek::img_calc_luminance(img, mask, 0, 0), 0.0f);
}

TEST(MaskLuminance, LargeMaskSumDoesNotOverflow) {
  // 255 * 255 * 40,000 exceeds 2^31.
  const int w = 200, h = 200;
  std::vector<unsigned char> img(w * h, 255), mask(w * h, 255);
  EXPECT_FLOAT_EQ(vek::img_calc_luminance(img.data(), mask.data(), w, h), 255.0f);
}

// The result is the lowest bit of the inverted byte: 2 becomes 253, which is odd, so 1; 255
// becomes 0, so 0.
TEST(BitWiseNotNormlize, EvenBytesGiveOneInPlace) {
  unsigned char v[] = {0, 255, 1, 2, 254, 128};
  vek::BitWiseNotNormlize(v, v, 3, 2);
  const unsigned char expected[] = {1, 0, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], expected[i]) << i;
}

}  // namespace
