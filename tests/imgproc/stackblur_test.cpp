// Stack blur against a direct tent filter (replicated ends, the same multiply-shift division), on
// random images of odd sizes, plus the refused arguments and one-pixel-wide images.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vek/vekfunc.h"

namespace {

// The division the blur uses: (r + 1)^2 as a multiply and shift, multiplier rounded up.
void Division(int r, uint32_t& mul, uint32_t& shr) {
  const uint32_t weight = (r + 1) * (r + 1);
  shr = 9;
  while ((weight >> (shr - 8)) != 0) ++shr;
  mul = ((1u << shr) + weight - 1) / weight;
}

// One pass of a tent of radius r along rows (pass 1) or columns (pass 2), summed directly.
std::vector<unsigned char> TentPass(const std::vector<unsigned char>& img, int w, int h, int r, bool rows) {
  uint32_t mul, shr;
  Division(r, mul, shr);
  std::vector<unsigned char> out(img.size());
  const int length = rows ? w : h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        uint32_t sum = 0;
        for (int i = -r; i <= r; ++i) {
          int pos = (rows ? x : y) + i;
          pos = std::max(0, std::min(length - 1, pos));
          const int sx = rows ? pos : x, sy = rows ? y : pos;
          sum += (r + 1 - std::abs(i)) * img[(sy * w + sx) * 3 + c];
        }
        out[(y * w + x) * 3 + c] = static_cast<unsigned char>((sum * mul) >> shr);
      }
    }
  }
  return out;
}

std::vector<unsigned char> RandomImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> img(static_cast<size_t>(w) * h * 3);
  for (auto& b : img) b = static_cast<unsigned char>(rng() & 0xFF);
  return img;
}

TEST(StackBlur, DivisionMatchesThePublishedPairs) {
  uint32_t mul, shr;
  Division(2, mul, shr);
  EXPECT_EQ(mul, 456u);
  EXPECT_EQ(shr, 12u);
  Division(254, mul, shr);
  EXPECT_EQ(mul, 259u);
  EXPECT_EQ(shr, 24u);
}

TEST(StackBlur, EqualsRowsThenColumnsOfADirectTent) {
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {17, 11}, {40, 7}};
  for (const auto& s : sizes) {
    for (int r : {2, 3, 7, 30, 254}) {
      const int w = s[0], h = s[1];
      std::vector<unsigned char> img = RandomImage(w, h, w * 31 + h + r);
      const std::vector<unsigned char> expected = TentPass(TentPass(img, w, h, r, true), w, h, r, false);
      vek::stackblur(img.data(), w, h, r, 3);
      ASSERT_EQ(img, expected) << w << "x" << h << " radius " << r;
    }
  }
}

TEST(StackBlur, ConstantImageStaysForEveryRadius) {
  for (int r : {2, 9, 100, 254}) {
    for (unsigned char v : {0, 1, 128, 255}) {
      std::vector<unsigned char> img(13 * 5 * 3, v);
      vek::stackblur(img.data(), 13, 5, r, 3);
      EXPECT_EQ(img, std::vector<unsigned char>(13 * 5 * 3, v)) << "radius " << r << " value " << int(v);
    }
  }
}

TEST(StackBlur, OneRowBlursAlongTheRowOnly) {
  // A bright pixel in a dark row spreads into a symmetric tent; the column pass of length 1 keeps it.
  std::vector<unsigned char> row(11 * 3, 0);
  for (int c = 0; c < 3; ++c) row[5 * 3 + c] = 255;
  const std::vector<unsigned char> expected = TentPass(row, 11, 1, 3, true);
  vek::stackblur(row.data(), 11, 1, 3, 3);
  EXPECT_EQ(row, expected);
  // Radius 3: weights 4, 3, 2, 1 of 16 at distances 0 to 3, nothing beyond.
  const unsigned char tent[] = {0, 0, 15, 31, 47, 63, 47, 31, 15, 0, 0};
  for (int x = 0; x < 11; ++x) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(row[x * 3 + c], tent[x]) << "x " << x;
  }
}

TEST(StackBlur, RefusedArgumentsLeaveTheImage) {
  const std::vector<unsigned char> original = RandomImage(8, 6, 3);
  struct Case {
    int radius, c;
  } cases[] = {{1, 3}, {255, 3}, {0, 3}, {-4, 3}, {5, 4}, {5, 1}};
  for (const Case& k : cases) {
    std::vector<unsigned char> img = original;
    vek::stackblur(img.data(), 8, 6, k.radius, k.c);
    EXPECT_EQ(img, original) << "radius " << k.radius << " c " << k.c;
  }
  std::vector<unsigned char> img = original;
  vek::stackblur(img.data(), 0, 6, 5, 3);
  vek::stackblur(img.data(), 8, -1, 5, 3);
  EXPECT_EQ(img, original);
}

}  // namespace
