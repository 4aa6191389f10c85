// Grid sampler: normalised positions into a padded planar image.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "resize_reference.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

// A padded image: c planes of (w + 2) x (h + 2) with the pad set to pad_value.
std::vector<float> Padded(const std::vector<float>& planes, int w, int h, int c, float pad_value) {
  std::vector<float> out(static_cast<size_t>(w + 2) * (h + 2) * c, pad_value);
  for (int k = 0; k < c; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[(k * (h + 2) + y + 1) * (w + 2) + x + 1] = planes[(k * h + y) * w + x];
  return out;
}

std::vector<float> ConstantGrid(int w, int h, float gx, float gy) {
  std::vector<float> g(2 * w * h, gx);
  std::fill(g.begin() + w * h, g.end(), gy);
  return g;
}

class GridSamplerPaths : public vek::test::SimdPathTest {};

TEST_P(GridSamplerPaths, IdentityGridReproducesTheSource) {
  const int w = 16, h = 8, c = 3;
  auto planes = vek::test::RandomFloats(w * h * c, 1);
  auto src = Padded(planes, w, h, c, 0.0f);
  std::vector<float> grid(2 * w * h), out(w * h * c);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      grid[y * w + x] = (2.0f * x + 1) / w - 1;
      grid[w * h + y * w + x] = (2.0f * y + 1) / h - 1;
    }
  vek::GridSampler(src.data(), c, w, h, grid.data(), 2, out.data(), c);
  EXPECT_EQ(out, planes);
}

TEST_P(GridSamplerPaths, EdgesBlendWithThePad) {
  const int w = 9, h = 5;  // odd: vector blocks and a plain tail in every row
  std::vector<float> planes(w * h, 4.0f);
  auto src = Padded(planes, w, h, 1, 0.0f);
  struct Case {
    float gx, gy, expected;
  } cases[] = {
      {-1, -1, 1.0f},  // padded (0.5, 0.5): a quarter of the corner pixel
      {1, 0, 2.0f},    // halfway between the last column and the pad
      {3, 0, 2.0f},    // clamped to 1
      {-5, 7, 1.0f},   // clamped to a corner
      {0, 0, 4.0f},
  };
  for (const Case& t : cases) {
    auto grid = ConstantGrid(w, h, t.gx, t.gy);
    std::vector<float> out(w * h, -1.0f);
    vek::GridSampler(src.data(), 1, w, h, grid.data(), 2, out.data(), 1);
    for (float v : out) ASSERT_NEAR(v, t.expected, 1e-6) << t.gx << "," << t.gy;
  }
  // A grid value that is not a number reads inside the padded image, like the lower bound.
  auto grid = ConstantGrid(w, h, std::numeric_limits<float>::quiet_NaN(), -1.0f);
  std::vector<float> out(w * h, -1.0f);
  vek::GridSampler(src.data(), 1, w, h, grid.data(), 2, out.data(), 1);
  for (float v : out) ASSERT_NEAR(v, 1.0f, 1e-6);
}

// The vector kernel forms positions and sums corners in another order: close, not bit-equal.
TEST_P(GridSamplerPaths, RandomGridMatchesThePlainForm) {
  const int w = 21, h = 6, c = 3;
  auto src = vek::test::RandomFloats((w + 2) * (h + 2) * c, 5);
  auto grid = vek::test::RandomFloats(2 * w * h, 6);
  for (auto& g : grid) g *= 1.2f;  // some past the edges
  std::vector<float> ref(w * h * c), out(ref.size());
  WithScalar([&] { vek::GridSampler(src.data(), c, w, h, grid.data(), 2, ref.data(), c); });
  vek::GridSampler(src.data(), c, w, h, grid.data(), 2, out.data(), c);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], ref[i], 1e-5) << i;
}

VEK_INSTANTIATE_SIMD_PATHS(GridSamplerPaths);

TEST(GridSampler, NoPlanesWritesNothing) {
  std::vector<float> src(9 * 4, 1.0f), grid(2 * 7 * 2, 0.0f), out(7 * 2, -3.0f);
  vek::GridSampler(src.data(), 0, 7, 2, grid.data(), 2, out.data(), 0);
  EXPECT_EQ(out, std::vector<float>(out.size(), -3.0f));
}

}  // namespace
