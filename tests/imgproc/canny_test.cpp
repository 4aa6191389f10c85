// Canny: the gradient's worked values on a step, thinning to one pixel across an edge, the double
// threshold on hand-made magnitude maps, and whole runs on a synthetic square.
#include <gtest/gtest.h>

#include <vector>

#include "imgproc/vekimgproc.h"
#include "vek/vekfunc.h"
#include "support/logcapture.h"
#include "vek/veksystematic.h"
#include "vekcore/vekcore_file.h"

namespace {

// Columns 0..split-1 dark, the rest bright.
std::vector<unsigned char> VerticalStep(int w, int h, int split, unsigned char dark, unsigned char bright) {
  std::vector<unsigned char> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img[y * w + x] = x < split ? dark : bright;
  }
  return img;
}

TEST(CannyGradient, StepValues) {
  const int w = 8, h = 6;
  std::vector<unsigned char> img = VerticalStep(w, h, 4, 0, 255);
  std::vector<float> mag(w * h), angle(w * h);
  vek::CannyGradient(img.data(), mag.data(), angle.data(), w, h);
  for (int y = 0; y < h; ++y) {
    const float expected = y == 0 || y == h - 1 ? 765.0f : 1020.0f;  // two rows at the ends, three inside
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      EXPECT_EQ(mag[i], x == 3 || x == 4 ? expected : 0.0f) << x << "," << y;
      EXPECT_EQ(angle[i], 90.0f) << x << "," << y;
    }
  }

  // A horizontal step (bright above) points its gradient up: angle just beyond 180.
  std::vector<unsigned char> rows(w * h, 0);
  for (int i = 0; i < 3 * w; ++i) rows[i] = 200;
  vek::CannyGradient(rows.data(), mag.data(), angle.data(), w, h);
  EXPECT_EQ(mag[2 * w + 3], 800.0f);
  EXPECT_GT(angle[2 * w + 3], 180.0f);
  EXPECT_LT(angle[2 * w + 3], 180.01f);
  EXPECT_EQ(mag[3], 0.0f);  // gy is 0 in the first row
}

TEST(CannyNonMaxSuppress, ThinsStepsToOnePixelAndKeepsTheBorder) {
  const int w = 9, h = 7;
  for (bool vertical : {true, false}) {
    std::vector<unsigned char> img(w * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) img[y * w + x] = (vertical ? x >= 4 : y >= 3) ? 180 : 20;
    }
    std::vector<float> mag(w * h), angle(w * h), sup(w * h);
    vek::CannyGradient(img.data(), mag.data(), angle.data(), w, h);
    vek::CannyNonMaxSuppress(mag.data(), angle.data(), sup.data(), w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        if (border) {
          EXPECT_EQ(sup[i], mag[i]) << "border " << x << "," << y;
        } else {
          EXPECT_TRUE(sup[i] == mag[i] || sup[i] == 0.0f) << x << "," << y;
        }
      }
    }
    // Across the edge, in the interior, exactly one of the two equal ridge pixels stays.
    for (int k = 1; k < (vertical ? h : w) - 1; ++k) {
      int kept = 0;
      for (int j = 1; j < (vertical ? w : h) - 1; ++j) kept += sup[vertical ? k * w + j : j * w + k] > 0.0f;
      EXPECT_EQ(kept, 1) << (vertical ? "row " : "column ") << k;
    }
  }
}

TEST(CannyThreshold, WeakPixelsNeedADirectlyStrongNeighbour) {
  // 5 x 5 maps with low 100 and high 200; the interior pixel under test is the centre (2, 2).
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> values;  // index, suppressed magnitude
    unsigned char low, high;
    unsigned char centre;
  } cases[] = {
      {"strong", {{12, 201}}, 100, 200, 255},
      {"weak, strong lower-right diagonal", {{12, 150}, {18, 250}}, 100, 200, 255},
      {"weak among weak only", {{12, 150}, {13, 150}, {7, 199}, {18, 200}}, 100, 200, 0},
      {"weak, strong two away (no chaining)", {{12, 150}, {13, 150}, {14, 255}}, 100, 200, 0},
      {"below low with a strong neighbour", {{12, 99}, {13, 255}}, 100, 200, 0},
      {"low = high: equal is weak and needs help", {{12, 120}}, 120, 120, 0},
      {"low = high: equal next to strong", {{12, 120}, {11, 121}}, 120, 120, 255},
  };
  for (const Case& c : cases) {
    std::vector<float> sup(25, 0.0f);
    for (const auto& v : c.values) sup[v.first] = v.second;
    std::vector<unsigned char> dst(25, 7);
    vek::CannyThreshold(sup.data(), dst.data(), c.low, c.high, 5, 5);
    EXPECT_EQ(dst[12], c.centre) << c.name;
    for (unsigned char b : dst) EXPECT_TRUE(b == 0 || b == 255) << c.name;
  }

  // Border pixels take only the high threshold, whatever their neighbours.
  std::vector<float> sup(25, 0.0f);
  sup[2] = 150;   // top row, weak
  sup[7] = 255;   // strong just below it
  sup[10] = 201;  // left column, strong
  std::vector<unsigned char> dst(25);
  vek::CannyThreshold(sup.data(), dst.data(), 100, 200, 5, 5);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[10], 255);
}

TEST(Canny, SquareHasEdgesOnItsBorderOnly) {
  const int w = 48, h = 40, x0 = 12, y0 = 10, x1 = 33, y1 = 29;  // square columns x0..x1, rows y0..y1
  std::vector<unsigned char> img(w * h, 30);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) img[y * w + x] = 220;
  }
  std::vector<unsigned char> edges(w * h, 9);
  vek::VEKBusinessMemPool pool;
  vek::Canny(img.data(), edges.data(), w, h, 100, 200, &pool);
  EXPECT_EQ(pool.BlocksInUse(), 0u);

  auto near_border = [&](int x, int y) {
    const bool in_outer = x >= x0 - 1 && x <= x1 + 1 && y >= y0 - 1 && y <= y1 + 1;
    const bool in_inner = x >= x0 + 1 && x <= x1 - 1 && y >= y0 + 1 && y <= y1 - 1;
    return in_outer && !in_inner;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char e = edges[y * w + x];
      ASSERT_TRUE(e == 0 || e == 255);
      if (!near_border(x, y)) {
        ASSERT_EQ(e, 0) << "edge away from the square's border at " << x << "," << y;
      }
    }
  }
  // Every side is traced along its whole straight run (corners aside), one pixel thick.
  for (int y = y0 + 2; y <= y1 - 2; ++y) {
    EXPECT_EQ(edges[y * w + x0 - 1] / 255 + edges[y * w + x0] / 255 + edges[y * w + x0 + 1] / 255, 1) << "left, row " << y;
    EXPECT_EQ(edges[y * w + x1 - 1] / 255 + edges[y * w + x1] / 255 + edges[y * w + x1 + 1] / 255, 1) << "right, row " << y;
  }
  for (int x = x0 + 2; x <= x1 - 2; ++x) {
    EXPECT_EQ(edges[(y0 - 1) * w + x] / 255 + edges[y0 * w + x] / 255 + edges[(y0 + 1) * w + x] / 255, 1) << "top, col " << x;
    EXPECT_EQ(edges[(y1 - 1) * w + x] / 255 + edges[y1 * w + x] / 255 + edges[(y1 + 1) * w + x] / 255, 1) << "bottom, col " << x;
  }

  // In place gives the same map.
  std::vector<unsigned char> inplace = img;
  vek::Canny(inplace.data(), inplace.data(), w, h, 100, 200, nullptr);
  EXPECT_EQ(inplace, edges);
}

TEST(Canny, FlatImagesAndStepsAtTheFrameBorder) {
  std::vector<unsigned char> flat(20 * 10, 77), out(20 * 10, 5);
  vek::Canny(flat.data(), out.data(), 20, 10, 100, 200, nullptr);
  EXPECT_EQ(out, std::vector<unsigned char>(20 * 10, 0));

  // A step between columns 0 and 1: column 0 has no gx, so it never becomes an edge; in rows 0
  // and h-1 (border) both ridge columns would pass, and here only column 1 is next to the step.
  const int w = 10, h = 6;
  std::vector<unsigned char> step = VerticalStep(w, h, 1, 0, 255), edges(w * h);
  vek::Canny(step.data(), edges.data(), w, h, 100, 200, nullptr);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(edges[y * w], 0) << y;
    EXPECT_EQ(edges[y * w + 1], 255) << y;
    for (int x = 2; x < w; ++x) EXPECT_EQ(edges[y * w + x], 0) << x << "," << y;
  }

  // Too small for the Sobel sums: left alone.
  unsigned char tiny[] = {1, 2, 3}, tiny_out[] = {4, 4, 4};
  vek::Canny(tiny, tiny_out, 3, 1, 10, 20, nullptr);
  EXPECT_EQ(tiny_out[0], 4);
}

TEST(Canny, DiagonalEdgeIsThin) {
  // A 45-degree step (bright where x + y >= 20) and a shallower one: each interior row crosses the
  // edge once and keeps one or two pixels of it, never a thick band.
  const int w = 30, h = 24;
  for (int slope : {1, 2}) {
    std::vector<unsigned char> img(w * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) img[y * w + x] = slope * x + y >= 20 * slope ? 200 : 40;
    }
    std::vector<unsigned char> edges(w * h);
    vek::Canny(img.data(), edges.data(), w, h, 60, 120, nullptr);
    for (int y = 2; y < h - 2; ++y) {
      const int crossing = (20 * slope - y) / slope;
      if (crossing < 2 || crossing > w - 3) continue;
      int count = 0;
      for (int x = 1; x < w - 1; ++x) count += edges[y * w + x] == 255;
      EXPECT_GE(count, 1) << "slope " << slope << " row " << y;
      EXPECT_LE(count, 2) << "slope " << slope << " row " << y;
    }
  }
}

// The scratch size was an int product: an image whose float planes pass the cap (or the int range)
// is refused with a log, and dst is left alone.
TEST(Canny, ScratchPastTheImageCapIsRefused) {
  std::vector<unsigned char> img = VerticalStep(64, 64, 32, 10, 200), dst(img.size(), 7);
  vek::SetMaxImageBytes(64 * 64 * 4 - 1);
  vek::test::LogCapture log;
  vek::Canny(img.data(), dst.data(), 64, 64, 50, 100, nullptr);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "Canny image of 64 x 64 is too large")) << log.Dump();
  EXPECT_EQ(dst, std::vector<unsigned char>(img.size(), 7));
  vek::SetMaxImageBytes(0);
  // 40000 x 40000 floats pass the int range: refused before anything is touched.
  log.Clear();
  vek::Canny(img.data(), dst.data(), 40000, 40000, 50, 100, nullptr);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "Canny image of 40000 x 40000 is too large")) << log.Dump();
  vek::Canny(img.data(), dst.data(), 64, 64, 50, 100, nullptr);
  EXPECT_NE(dst, std::vector<unsigned char>(img.size(), 7));
}

}  // namespace
