// Hue, colour distances, heat-map colours, initial centres and the three-cluster k-means.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vek/vekfunc.h"

namespace {

TEST(ColourDistance, HueOfPrimariesAndGray) {
  struct Case {
    unsigned char r, g, b;
    float hue;
  } cases[] = {{255, 0, 0, 0}, {0, 255, 0, 120}, {0, 0, 255, 240}, {255, 0, 255, 300},
               {128, 128, 128, 0}, {0, 0, 0, 0}, {255, 255, 0, 60}, {255, 0, 1, 359.76f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(vek::GetHFromRGB(c.r, c.g, c.b), c.hue, 0.01f) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_LT(vek::GetHFromRGB(c.r, c.g, c.b), 360.0f);
  }
}

TEST(ColourDistance, DistancesOfKnownPairs) {
  EXPECT_NEAR(vek::GetHDistance(0, 180), 1.0f, 1e-6f);
  EXPECT_EQ(vek::GetHDistance(10, 10), 0.0f);
  EXPECT_NEAR(vek::GetHDistance(0, 90), 0.5f, 1e-6f);

  EXPECT_EQ(vek::GetRGBDistance(0, 0, 0, 3, 4, 0), 5.0f);
  EXPECT_EQ(vek::GetRGBDistance(10, 20, 30, 10, 20, 30), 0.0f);

  // Red against cyan: opposite hues and the full RGB diagonal in two channels.
  const float red_cyan_rgb = std::sqrt(3.0f * 255 * 255);
  EXPECT_NEAR(vek::GetRGBH001Distance(255, 0, 0, 0, 255, 255), 1.0f + red_cyan_rgb * 0.000392156f, 1e-5f);

  EXPECT_EQ(vek::GetRGBHSVDistance(90, 140, 30, 90, 140, 30), 0.0f);
  // Black and white: value term 0.1 * 0.99999779 plus RGB term 0.000117647 * 441.67.
  EXPECT_NEAR(vek::GetRGBHSVDistance(0, 0, 0, 255, 255, 255), 0.1519614f, 1e-6f);
  // Pure red against pure green: hue 120 degrees apart, same saturation and value.
  EXPECT_NEAR(vek::GetRGBHSVDistance(255, 0, 0, 0, 255, 0), 0.75f * 0.3f + 360.62f * 0.000117647f, 1e-5f);
}

TEST(ColourDistance, HeatMapColours) {
  struct Case {
    float value;
    unsigned char r, g, b;
  } cases[] = {{1.0f, 255, 0, 0}, {0.5f, 0, 255, 0}, {0.0f, 0, 0, 255}, // Halfway hues land a hair below 1.0 before truncation.
               {0.75f, 254, 255, 0}, {0.25f, 0, 254, 255}};
  for (const Case& c : cases) {
    const vek::VEKColor_ col = vek::GetHeatMapColor(c.value);
    EXPECT_EQ(col.r, c.r) << c.value;
    EXPECT_EQ(col.g, c.g) << c.value;
    EXPECT_EQ(col.b, c.b) << c.value;
    EXPECT_EQ(col.a, 80) << c.value;
  }
  EXPECT_DOUBLE_EQ(vek::Hue2RGB(0.2, 0.8, 0.1), (0.8 - 0.2) * 6 * 0.1 + 0.2);
  EXPECT_DOUBLE_EQ(vek::Hue2RGB(0.2, 0.8, -0.6), 0.8);  // wraps to 0.4
  EXPECT_DOUBLE_EQ(vek::Hue2RGB(0.2, 0.8, 0.55), (0.8 - 0.2) * (0.6666666666666666 - 0.55) * 6 + 0.2);
  EXPECT_DOUBLE_EQ(vek::Hue2RGB(0.2, 0.8, 1.9), 0.2);
}

std::vector<unsigned char> Solid(int n, unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> img;
  for (int i = 0; i < n; ++i) img.insert(img.end(), {r, g, b});
  return img;
}

TEST(KMeansInitCentres, FullestBinThenFarthestCorners) {
  // One colour: its bin corner, as often as asked; k 0 still answers the one centre.
  std::vector<unsigned char> one = Solid(12, 100, 150, 200);
  for (unsigned k : {0u, 1u, 3u}) {
    auto centres = vek::GetRGBKMeansInitCentres(one.data(), 4, 3, k);
    ASSERT_EQ(centres.size(), std::max(1u, k)) << k;
    for (const auto& c : centres) {
      EXPECT_EQ(c.c0, 96);
      EXPECT_EQ(c.c1, 128);
      EXPECT_EQ(c.c2, 192);
    }
  }

  // Mostly red with some green and a little blue: red's corner first, then the two others.
  std::vector<unsigned char> img = Solid(10, 250, 10, 10);
  auto green = Solid(5, 10, 250, 10), blue = Solid(2, 10, 10, 250);
  img.insert(img.end(), green.begin(), green.end());
  img.insert(img.end(), blue.begin(), blue.end());
  auto centres = vek::GetRGBKMeansInitCentres(img.data(), 17, 1, 3);
  ASSERT_EQ(centres.size(), 3u);
  EXPECT_EQ(centres[0].c0, 224);
  EXPECT_EQ(centres[0].c1, 0);
  EXPECT_EQ(centres[0].c2, 0);
  // Green and blue corners are equally far from red in hue and RGB; the first in bin order wins.
  EXPECT_EQ(centres[1].c0, 0);
  EXPECT_EQ(centres[1].c1, 0);
  EXPECT_EQ(centres[1].c2, 224);
  EXPECT_EQ(centres[2].c0, 0);
  EXPECT_EQ(centres[2].c1, 224);
  EXPECT_EQ(centres[2].c2, 0);

  auto empty = vek::GetRGBKMeansInitCentres(nullptr, 0, 0, 2);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].c0 + empty[0].c1 + empty[0].c2, 0);
}

TEST(RGBKMeans, ThreeKnownClusters) {
  // Left third green, middle blue (both with a little noise), right a flat dark gray: noise on a
  // dark gray would give it random hues and saturations.
  const int w = 30, h = 10;
  std::mt19937 rng(5);
  std::vector<unsigned char> img(w * h * 3);
  const unsigned char base[3][3] = {{40, 190, 50}, {40, 60, 210}, {15, 15, 15}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* c = base[x / 10];
      const int noise = x / 10 < 2 ? 7 : 1;
      for (int k = 0; k < 3; ++k) img[(y * w + x) * 3 + k] = static_cast<unsigned char>(c[k] + rng() % noise);
    }
  }
  auto result = vek::RGBKMeans(img.data(), w, h, 0.0f, 20, 1, 2, 3);
  ASSERT_EQ(result.size(), 4u);
  ASSERT_EQ(result[3].size(), 3u);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(result[k].size(), 100u) << "cluster " << k;
    for (const auto& px : result[k]) {
      ASSERT_EQ(px.x / 10, k) << "cluster " << k << " holds a pixel of region " << px.x / 10;
      const unsigned char* src = &img[(px.y * w + px.x) * 3];
      ASSERT_EQ(px.c0, src[0]);
      ASSERT_EQ(px.c1, src[1]);
      ASSERT_EQ(px.c2, src[2]);
    }
  }
  // Noise 0..6 averages about 3 above the base; the flat gray's mean, over 100.00001, truncates to 14.
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(result[3][k].c0, base[k][0] + 3, 2) << k;
    EXPECT_NEAR(result[3][k].c1, base[k][1] + 3, 2) << k;
    EXPECT_NEAR(result[3][k].c2, base[k][2] + 3, 2) << k;
  }
  EXPECT_EQ(result[3][2].c0, 14);
  EXPECT_EQ(result[3][2].c1, 14);
  EXPECT_EQ(result[3][2].c2, 14);
}

TEST(RGBKMeans, NoIterationAnswersTheStartingPixels) {
  // The pixels nearest to green, blue and black, with their positions.
  std::vector<unsigned char> img = {200, 10, 10, 20, 220, 30, 10, 20, 240, 5, 5, 5, 20, 220, 30};
  auto result = vek::RGBKMeans(img.data(), 5, 1, 0.5f, 0, 0, 0, 0);
  ASSERT_EQ(result.size(), 4u);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(result[k].empty());
  const int expected_x[] = {1, 2, 3};  // ties keep the first pixel: green's twin at x 4 loses
  for (int k = 0; k < 3; ++k) {
    const auto& c = result[3][k];
    EXPECT_EQ(c.x, expected_x[k]);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.c0, img[3 * c.x]);
    EXPECT_EQ(c.c1, img[3 * c.x + 1]);
    EXPECT_EQ(c.c2, img[3 * c.x + 2]);
  }
}

TEST(RGBKMeans, OneColourAndEmptyClustersStayFinite) {
  // One colour: cluster 0 takes everything; the empty clusters move to black rather than NaN; the
  // mean of 100 pixels of 200 is divided by 100.00001 and truncated to 199.
  std::vector<unsigned char> img = Solid(100, 200, 200, 200);
  auto one_round = vek::RGBKMeans(img.data(), 10, 10, -1.0f, 1, 0, 0, 0);
  EXPECT_EQ(one_round[0].size(), 100u);
  EXPECT_TRUE(one_round[1].empty());
  EXPECT_TRUE(one_round[2].empty());
  EXPECT_EQ(one_round[3][0].c0, 199);
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(one_round[3][k].c0 + one_round[3][k].c1 + one_round[3][k].c2, 0) << k;
  }

  // With eps 0 it stops once nothing moves; more rounds change nothing.
  auto settled = vek::RGBKMeans(img.data(), 10, 10, 0.0f, 50, 0, 0, 0);
  auto longer = vek::RGBKMeans(img.data(), 10, 10, 0.0f, 500, 0, 0, 0);
  EXPECT_EQ(settled[0].size(), 100u);
  EXPECT_EQ(settled[3][0].c0, longer[3][0].c0);

  auto empty = vek::RGBKMeans(nullptr, 0, 0, 0.0f, 5, 0, 0, 0);
  ASSERT_EQ(empty.size(), 4u);
  ASSERT_EQ(empty[3].size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(empty[k].empty());
    EXPECT_EQ(empty[3][k].c0 + empty[3][k].c1 + empty[3][k].c2 + empty[3][k].x + empty[3][k].y, 0);
  }
}

}  // namespace
