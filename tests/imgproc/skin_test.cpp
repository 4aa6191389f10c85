// Skin colour rule, skin area and the rectangle outline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vek/vekfunc.h"

namespace {

TEST(SkinColor, DaylightAndBrightRules) {
  struct Case {
    int r, g, b;
    bool skin;
  } cases[] = {
      {200, 120, 90, true},    // daylight
      {90, 120, 90, false},    // R <= 95
      {96, 41, 21, true},      // daylight, one above each threshold
      {220, 215, 210, true},   // bright: |R - B| = 10, R > B, G > B
      {220, 215, 230, false},  // R < B
      {120, 200, 60, true},    // daylight has no R > G test
      {201, 211, 171, false},  // bright needs B > 170 and |R - B| <= 15: 30
      {201, 211, 190, true},   // bright
      {200, 185, 90, false},   // |R - G| = 15 is not above 15
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vek::IsSkinColor(c.r, c.g, c.b), c.skin) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(SkinColor, AreaCountsFourBytePixels) {
  std::vector<unsigned char> img = {200, 120, 90, 0, 0, 0, 0, 255};
  int count = -1;
  vek::CalcSkinArea(img.data(), 2, 1, &count);
  EXPECT_EQ(count, 1);
  vek::CalcSkinArea(img.data(), 0, 1, &count);
  EXPECT_EQ(count, 0);
  vek::CalcSkinArea(img.data(), 2, 1, nullptr);  // returns at once
}

// An image of w x h three-byte pixels drawn as one character per pixel: '#' painted, '.' not.
std::vector<std::string> Draw(int w, int h, const _VEKRect& rect, int thickness, bool* answer) {
  std::vector<unsigned char> img(static_cast<size_t>(w) * h * 3, 0);  // exactly sized
  *answer = vek::DrawRectBorder(img.data(), w, h, rect, thickness, 0x0000FF);
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &img[(static_cast<size_t>(y) * w + x) * 3];
      if (p[0] == 255 && p[1] == 0 && p[2] == 0)
        rows[y][x] = '#';
      else
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << "partly painted pixel " << x << "," << y;
    }
  }
  return rows;
}

TEST(RectBorder, Bands) {
  struct Case {
    _VEKRect rect;
    int thickness;
    bool answer;
    std::vector<std::string> rows;
  } cases[] = {
      {{1, 1, 3, 3}, 1, true, {".....", ".###.", ".#.#.", ".###.", "....."}},
      {{1, 1, 3, 3}, 5, true, {".....", ".###.", ".#.#.", ".###.", "....."}},  // width/2 = 1
      {{0, 0, 5, 5}, 2, true, {"#####", "#####", "##.##", "#####", "#####"}},
      {{1, 1, 1, 3}, 1, false, {".....", ".....", ".....", ".....", "....."}},  // width 1: thickness 0
      {{1, 1, 3, 3}, -1, true, {".....", ".....", ".....", ".....", "....."}},
      // Reaching outside the image: only the parts inside are painted.
      {{-1, 3, 4, 4}, 1, true, {"...#.", "...#.", "...##", ".....", "....."}},
      {{3, -2, 10, 4}, 1, true, {".....", ".....", ".....", "#####", "....."}},
      {{-10, -10, 4, 4}, 1, true, {".....", ".....", ".....", ".....", "....."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rect " << c.rect.top << "," << c.rect.left << "," << c.rect.width << ","
                                    << c.rect.height << " thickness " << c.thickness);
    bool answer = !c.answer;
    EXPECT_EQ(Draw(5, 5, c.rect, c.thickness, &answer), c.rows);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
