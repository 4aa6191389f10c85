// Rotation by quarter turns in the caller's buffer.
#include <gtest/gtest.h>

#include <vector>

#include "imgproc/vekimgproc.h"
#include "support/logcapture.h"
#include "vek/vekfunc.h"

namespace {

struct Turned {
  std::vector<float> data;
  int w, h;
};

// The 3 x 2 one-channel image with rows (1, 2, 3) and (4, 5, 6), rotated, in either type.
template <class T>
Turned RotateSmall(int degree, VEKDataType_ type, vek::VEKBusinessMemPool* pool = nullptr) {
  std::vector<T> image = {1, 2, 3, 4, 5, 6};
  Turned out{{}, -1, -1};
  vek::Rotate(image.data(), 3, 2, 1, degree, &out.w, &out.h, pool, type);
  out.data.assign(image.begin(), image.end());
  return out;
}

TEST(Rotate, QuarterTurnsOfBothTypes) {
  struct Case {
    int degree;
    std::vector<float> rows;
    int w, h;
  } cases[] = {
      {90, {4, 1, 5, 2, 6, 3}, 2, 3},   {180, {6, 5, 4, 3, 2, 1}, 3, 2},  {270, {3, 6, 2, 5, 1, 4}, 2, 3},
      {0, {1, 2, 3, 4, 5, 6}, 3, 2},    {450, {4, 1, 5, 2, 6, 3}, 2, 3},  {-90, {3, 6, 2, 5, 1, 4}, 2, 3},
      {720, {1, 2, 3, 4, 5, 6}, 3, 2},  {-360, {1, 2, 3, 4, 5, 6}, 3, 2}, {-450, {3, 6, 2, 5, 1, 4}, 2, 3},
      {-180, {6, 5, 4, 3, 2, 1}, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degree);
    for (const Turned& t :
         {RotateSmall<unsigned char>(c.degree, VEKDATATYPE_U8), RotateSmall<float>(c.degree, VEKDATATYPE_F32)}) {
      EXPECT_EQ(t.data, c.rows);
      EXPECT_EQ(t.w, c.w);
      EXPECT_EQ(t.h, c.h);
    }
  }
}

// Whole pixels move together, and four quarter turns (or 90 then 270) give the image back.
TEST(Rotate, MultiChannelPixelsMoveTogether) {
  constexpr int kW = 7, kH = 5, kC = 3;
  std::vector<float> image(kW * kH * kC);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i) * 0.5f;
  std::vector<float> turned = image;
  int w = kW, h = kH;
  vek::Rotate(turned.data(), w, h, kC, 90, &w, &h, nullptr, VEKDATATYPE_F32);
  ASSERT_EQ(w, kH);
  ASSERT_EQ(h, kW);
  // Destination (x', y') holds source (y', h - 1 - x').
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < kC; ++k) {
        ASSERT_EQ(turned[(y * kH + x) * kC + k], image[((kH - 1 - x) * kW + y) * kC + k]) << x << "," << y;
      }
    }
  }
  for (int i = 0; i < 3; ++i) vek::Rotate(turned.data(), w, h, kC, 90, &w, &h, nullptr, VEKDATATYPE_F32);
  EXPECT_EQ(turned, image);
  vek::Rotate(turned.data(), w, h, kC, 90, &w, &h, nullptr, VEKDATATYPE_F32);
  vek::Rotate(turned.data(), w, h, kC, 270, &w, &h, nullptr, VEKDATATYPE_F32);
  EXPECT_EQ(turned, image);
  EXPECT_EQ(w, kW);
}

// Bytes of every channel count land where a pixel-by-pixel turn puts them, on sizes that cross the
// tiles the turn walks in (and end inside one), at every quarter turn, in place and into another buffer.
TEST(Rotate, BytePixelsOfEveryWidthMatchAPixelByPixelTurn) {
  for (int c : {1, 2, 3, 4, 5}) {
    for (auto size : {std::pair<int, int>{70, 37}, {33, 64}, {1, 9}, {9, 1}}) {
      const int w0 = size.first, h0 = size.second;
      std::vector<unsigned char> image(static_cast<size_t>(w0) * h0 * c);
      for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + i / 3);
      for (int degree : {90, 180, 270}) {
        SCOPED_TRACE(testing::Message() << "c " << c << " " << w0 << "x" << h0 << " degree " << degree);
        std::vector<unsigned char> turned = image;
        int w = 0, h = 0;
        vek::Rotate(turned.data(), w0, h0, c, degree, &w, &h, nullptr, VEKDATATYPE_U8);
        // The turn into a separate buffer gives the same bytes; one of a window writes those of the
        // window and nothing else.
        std::vector<unsigned char> into(image.size(), 0);
        vek::TurnBytesInto(into.data(), image.data(), w0, h0, c, degree / 90);
        EXPECT_EQ(into, turned);
        const int wx = w / 3, wy = h / 4, ww = w - w / 3 - w / 5, wh = h - h / 4 - h / 6;
        std::vector<unsigned char> window(image.size(), 0xEE), expected(image.size(), 0xEE);
        for (int y = wy; y < wy + wh; ++y) {
          for (size_t e = 0; e < static_cast<size_t>(ww) * c; ++e) {
            const size_t at = (static_cast<size_t>(y) * w + wx) * c + e;
            expected[at] = turned[at];
          }
        }
        vek::TurnBytesInto(window.data(), image.data(), w0, h0, c, degree / 90, wx, wy, ww, wh);
        EXPECT_EQ(window, expected) << "window " << wx << "," << wy << " " << ww << "x" << wh;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            // The source pixel of destination (x, y) for a clockwise turn.
            const int sx = degree == 90 ? y : degree == 180 ? w0 - 1 - x : w0 - 1 - y;
            const int sy = degree == 90 ? h0 - 1 - x : degree == 180 ? h0 - 1 - y : x;
            for (int k = 0; k < c; ++k) {
              ASSERT_EQ(turned[(static_cast<size_t>(y) * w + x) * c + k], image[(static_cast<size_t>(sy) * w0 + sx) * c + k])
                  << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// The copy comes from the caller's pool, exactly the image's size, and goes back to it.
TEST(Rotate, OnePoolBlockOfTheImagesSize) {
  vek::VEKBusinessMemPool pool;
  EXPECT_EQ(RotateSmall<float>(90, VEKDATATYPE_F32, &pool).w, 2);
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.BlocksInUse(), 0u);
  void* block = VEKMalloc(6 * 4, &pool);  // the same size reuses that block
  EXPECT_EQ(pool.BlockCount(), 1u);
  VEKFree(&block, &pool);
}

// Refusals leave the image alone and report the size unchanged.
TEST(Rotate, RefusedTypeAndAngle) {
  struct Case {
    int degree;
    VEKDataType_ type;
    const char* message;
  } cases[] = {{45, VEKDATATYPE_U8, "Rotate not support [45] degree"},
               {-45, VEKDATATYPE_F32, "Rotate not support [-45] degree"},
               {90, VEKDATATYPE_S8, "Rotate not support [4] data_type"},
               {45, VEKDATATYPE_S8, "Rotate not support [4] data_type"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    vek::test::LogCapture log;
    const Turned t = RotateSmall<unsigned char>(c.degree, c.type);
    EXPECT_EQ(t.data, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t.w, 3);
    EXPECT_EQ(t.h, 2);
    vek::test::LogLine line;
    ASSERT_TRUE(log.Find(c.message, &line)) << log.Dump();
    EXPECT_EQ(line.tag, "VEKFUNC");
    EXPECT_EQ(line.source, "vekfunc");
    EXPECT_EQ(line.level, 3);
    EXPECT_EQ(log.Lines().size(), 1u);
  }
}

// An image whose copy would not fit a 32-bit size is not turned (and the buffer is not touched),
// so the size reported stays the image's own.
TEST(Rotate, ImageTooLargeForTheCopyIsLeftAlone) {
  std::vector<unsigned char> small(16, 7);
  int w = 0, h = 0;
  vek::Rotate(small.data(), 40000, 20000, 3, 90, &w, &h, nullptr, VEKDATATYPE_U8);
  EXPECT_EQ(w, 40000);
  EXPECT_EQ(h, 20000);
  EXPECT_EQ(small, std::vector<unsigned char>(16, 7));
  EXPECT_EQ(vek::RotationRightUchar270(small.data(), 40000, 20000, 3, nullptr), 0);
  EXPECT_EQ(small, std::vector<unsigned char>(16, 7));
}

}  // namespace
