// Network output decoding: logistic functions, softmaxes, threshold and pixel shuffle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "resize_reference.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

TEST(Sigmoid, ExactAndRoughValues) {
  struct Case {
    float v, exact, rough;
  } cases[] = {
      {0.0f, 0.5f, 0.5f},
      {1.0f, 0.7310586f, 0.72958356f},
      {-1.0f, 0.26894142f, 0.27041644f},
      {4.0f, 0.98201376f, 0.98057795f},
  };
  vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);
  for (const Case& t : cases) {
    float a = t.v, b = t.v;
    vek::Sigmoid(&a, 1, 1, 1);
    vek::RoughSigmoid(&b, 1, 1, 1);
    EXPECT_FLOAT_EQ(a, t.exact) << t.v;
    EXPECT_FLOAT_EQ(b, t.rough) << t.v;
  }
  float zero[2] = {0.0f, -0.0f};
  vek::Sigmoid(zero, 2, 1, 1);
  EXPECT_EQ(zero[0], 0.5f);
  EXPECT_EQ(zero[1], 0.5f);
}

class SigmoidPaths : public vek::test::SimdPathTest {};

// The vector exponential stays within 1e-6 relative of the library's (values below 1e-37 may differ
// by less than that); NaN, the infinities and the ends of the float range behave as in the plain
// loop, in a block of eight and past the last one; the values past the last block of eight come from
// the plain loop itself. Sizes below, at and around one block, and planes of odd sizes.
TEST_P(SigmoidPaths, StaysCloseToThePlainLoop) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f,  -0.0f,  1e-30f, -1e-30f, 87.0f,  -87.0f, 88.3f, -88.3f,
                            88.38f, -88.38f, 88.5f, -88.5f,  88.72f, -88.72f, 88.73f, -88.73f,
                            89.0f, -89.0f, 104.0f, -104.0f, 1e30f,  -1e30f, inf,   -inf,
                            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
  const size_t kSpecials = sizeof(specials) / sizeof(specials[0]);
  struct Size {
    int w, h, c;
  } sizes[] = {{1, 1, 1}, {7, 1, 1}, {8, 1, 1}, {9, 1, 1}, {5, 3, 1}, {7, 3, 3}, {13, 11, 1}};
  for (const Size& z : sizes) {
    const size_t n = static_cast<size_t>(z.w) * z.h * z.c;
    auto data = vek::test::RandomFloats(n, 5);
    for (auto& v : data) v *= 40;
    // Specials from the start (the vector body when there is one) and from the end (the tail).
    for (size_t k = 0; k < kSpecials && k < n; ++k) data[k] = specials[k];
    for (size_t k = 0; k < kSpecials && k < n / 2; ++k) data[n - 1 - k] = specials[k];
    auto ref = data, out = data;
    WithScalar([&] { vek::Sigmoid(ref.data(), z.w, z.h, z.c); });
    vek::Sigmoid(out.data(), z.w, z.h, z.c);
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << "x" << z.c << " [" << i << "] = " << data[i]);
      if (std::isnan(ref[i])) {
        EXPECT_TRUE(std::isnan(out[i]));
        continue;
      }
      EXPECT_NEAR(out[i], ref[i], std::max(1e-6f * ref[i], 1e-37f));
      EXPECT_GE(out[i], 0.0f);
      EXPECT_LE(out[i], 1.0f);
      if (i >= n / 8 * 8) {
        EXPECT_EQ(out[i], ref[i]);
      }
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(SigmoidPaths);

class RoughSigmoidPaths : public vek::test::SimdPathTest {};

// The vector kernel's approximate reciprocals keep it within 4e-4 relative of the plain loop; values
// past the last block of four in each plane come from the plain loop itself.
TEST_P(RoughSigmoidPaths, StaysCloseToThePlainLoop) {
  const int w = 7, h = 3, c = 3;  // planes of 21: five blocks and one plain value each
  auto data = vek::test::RandomFloats(w * h * c, 3);
  for (auto& v : data) v *= 8;
  auto ref = data, out = data;
  WithScalar([&] { vek::RoughSigmoid(ref.data(), w, h, c); });
  vek::RoughSigmoid(out.data(), w, h, c);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i], ref[i], 4e-4 * ref[i]) << i;
    if (i % (w * h) == w * h - 1) {
      EXPECT_EQ(out[i], ref[i]) << i;
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(RoughSigmoidPaths);

TEST(Softmax, AcrossPlanesAndWithinGroups) {
  // Two positions, three planes.
  std::vector<float> planes = {0, 1, 0, 2, 0, 3};
  vek::SoftmaxDim1(planes.data(), 2, 1, 3);
  const double e1 = std::exp(1.0), e2 = std::exp(2.0), e3 = std::exp(3.0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(planes[k * 2], 1.0 / 3, 1e-6);
  EXPECT_NEAR(planes[1], e1 / (e1 + e2 + e3), 1e-6);
  EXPECT_NEAR(planes[3], e2 / (e1 + e2 + e3), 1e-6);
  EXPECT_NEAR(planes[5], e3 / (e1 + e2 + e3), 1e-6);

  // Groups of three (one box's class scores each).
  std::vector<float> groups = {0, 0, 0, 1, 2, 3};
  vek::TorchSoftmax(groups.data(), 3, 1, 2);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(groups[i], 1.0f / 3);
  EXPECT_NEAR(groups[5], e3 / (e1 + e2 + e3), 1e-6);

  std::vector<float> single = {5, -7, 12};
  vek::SoftmaxDim1(single.data(), 3, 1, 1);
  EXPECT_EQ(single, std::vector<float>(3, 1.0f));
  single = {5, -7, 12};
  vek::TorchSoftmax(single.data(), 1, 1, 3);
  EXPECT_EQ(single, std::vector<float>(3, 1.0f));
}

// Logits large enough to overflow the exponential still give probabilities.
TEST(Softmax, LargeLogitsDoNotOverflow) {
  std::vector<float> groups = {1000, 1000, 90, 100};
  vek::TorchSoftmax(groups.data(), 2, 1, 2);
  EXPECT_FLOAT_EQ(groups[0], 0.5f);
  EXPECT_FLOAT_EQ(groups[1], 0.5f);
  EXPECT_NEAR(groups[2], 1 / (1 + std::exp(10.0)), 1e-9);
  EXPECT_NEAR(groups[3], 1 / (1 + std::exp(-10.0)), 1e-6);
  std::vector<float> planes = {800, -800, 801, -799};  // positions 0 and 1 over two planes
  vek::SoftmaxDim1(planes.data(), 2, 1, 2);
  EXPECT_NEAR(planes[0], 1 / (1 + std::exp(1.0)), 1e-6);
  EXPECT_NEAR(planes[2], 1 / (1 + std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(planes[1] + planes[3], 1.0, 1e-6);
  for (float v : planes) EXPECT_TRUE(std::isfinite(v));
}

class NetOutputPaths : public vek::test::SimdPathTest {};

TEST_P(NetOutputPaths, ThresholdIsStrictOnEveryPath) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> src(75);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (i % 3 == 0) ? 0.5f : (i % 3 == 1 ? 0.50001f : 0.2f);
  src[40] = nan;
  src[70] = nan;
  std::vector<uint8_t> out(src.size(), 0xEE);
  vek::binaryThreshold(src.data(), out.data(), 0.5f, static_cast<int>(src.size()));
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(out[i], (i % 3 == 1 && i != 40 && i != 70) ? 1 : 0) << i;
}

// Every width of a 2 x 2 depth-to-space, with a source stride wider than its pixels.
TEST_P(NetOutputPaths, PixelShuffleFillsEveryColumn) {
  for (int w : {1, 7, 8, 9, 16, 25, 40}) {
    const int h = 3, step = 4 * w + 5;
    auto src = vek::test::RandomBytes(static_cast<size_t>(step) * h, w);
    std::vector<uint8_t> out(4 * w * h, 0xEE);
    vek::pixelShuffleC4G2(src.data(), out.data(), w, h, step);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < 4; ++b) {
          const int oy = 2 * y + b / 2, ox = 2 * x + b % 2;
          ASSERT_EQ(out[oy * 2 * w + ox], src[y * step + 4 * x + b]) << "w " << w << " at " << x << "," << y;
        }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(NetOutputPaths);

TEST(PixelShuffle, OnePixel) {
  uint8_t px[4] = {1, 2, 3, 4}, out[4];
  vek::pixelShuffleC4G2(px, out, 1, 1, 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
