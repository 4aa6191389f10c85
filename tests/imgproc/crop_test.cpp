// Crops, centre crop, letterbox, flips and border padding.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "support/logcapture.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::LogCapture;

// Pixel (x, y) of a w-wide c-channel image holds bytes that name it, so misplaced copies show.
std::vector<uint8_t> Labelled(int w, int h, int c) {
  // Interleaved layout without row padding: channel k of pixel (x, y) is at (y * w + x) * c + k.
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * c);
  // The cast keeps the value modulo 256, so wide images repeat: x = 40 on row 0 gives 280, stored
  // as 24. Neighbouring columns still differ by 7 and neighbouring rows by 31, which exposes an
  // offset of one pixel.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k)
        img[(static_cast<size_t>(y) * w + x) * c + k] = static_cast<uint8_t>(x * 7 + y * 31 + k * 3);
  return img;
}

TEST(CropImg, CopiesTheWindowAndRefusesRectanglesThatDoNotFit) {
  auto img = Labelled(9, 7, 3);
  std::vector<uint8_t> out(4 * 5 * 3);
  // The arguments after the source size and channels are x, y, width and height. The window starts
  // at (3, 2) and ends at row 2 + 5 = 7, exactly the image height, so touching the edge must be
  // accepted.
  ASSERT_TRUE(vek::CropImg(img.data(), 9, 7, 3, 3, 2, 4, 5, out.data()));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out[(y * 4 + x) * 3 + k], img[((y + 2) * 9 + x + 3) * 3 + k]);

  std::vector<uint8_t> whole(img.size());
  // A window equal to the image is the largest one allowed, and it must come out as a plain copy.
  ASSERT_TRUE(vek::CropImg(img.data(), 9, 7, 3, 0, 0, 9, 7, whole.data()));
  EXPECT_EQ(whole, img);

  // Each rectangle breaks one bound of the 9 x 7 image: negative x, zero width, 8 + 2 = 10 > 9, 6
  // + 2 = 8 > 7. In the last, 2147483000 + 2000 exceeds the 32-bit maximum of 2147483647; a sum
  // wrapped to a negative number would pass a simple x + cw <= w test.
  struct Case {
    int x, y, cw, ch;
    const char* log;
  } bad[] = {
      {-1, 0, 2, 2, "CreateCropImg enter wrong size range [-1,0,2,2]"},
      {0, 0, 0, 2, "CreateCropImg enter wrong size range [0,0,0,2]"},
      {8, 0, 2, 2, "CreateCropImg enter wrong size range [8,0,2,2]"},
      {0, 6, 2, 2, "CreateCropImg enter wrong size range [0,6,2,2]"},
      {2147483000, 0, 2000, 1, "CreateCropImg enter wrong size range [2147483000,0,2000,1]"},  // x + cw overflows
  };
  for (const Case& t : bad) {
    // A capture per case keeps a line logged by one rectangle from satisfying the check of
    // another.
    LogCapture log;
    // The filler shows that a refused crop wrote nothing, not even part of a row.
    std::vector<uint8_t> dst(16, 0xEE);
    EXPECT_FALSE(vek::CropImg(img.data(), 9, 7, 3, t.x, t.y, t.cw, t.ch, dst.data()));
    EXPECT_TRUE(log.Has("VEKFUNC", 3, t.log)) << log.Dump();
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
  }
}

TEST(CropImgFloat, CopiesTheWindowOfEachPlane) {
  const int w = 4, h = 3, c = 2;
  std::vector<float> planes(w * h * c);
  std::iota(planes.begin(), planes.end(), 0.0f);
  std::vector<float> out(2 * 2 * c);
  // Planar layout: each plane holds 4 x 3 = 12 floats whose value equals their index. The window
  // at (1, 1) starts at 1 * 4 + 1 = 5 and takes 5, 6, then 9, 10 one row down; the second plane
  // gives the same values plus 12.
  ASSERT_TRUE(vek::CropImgFloat(planes.data(), w, h, c, 1, 1, 2, 2, out.data()));
  EXPECT_EQ(out, (std::vector<float>{5, 6, 9, 10, 17, 18, 21, 22}));
  LogCapture log;
  // Columns 3 and 4 are asked for, but the last column is 3.
  EXPECT_FALSE(vek::CropImgFloat(planes.data(), w, h, c, 3, 0, 2, 1, out.data()));
  EXPECT_TRUE(log.Has("CreateCropImg enter wrong size range [3,0,2,1]"));
  EXPECT_TRUE(vek::CropImgFloat(planes.data(), w, h, 0, 0, 0, 1, 1, out.data()));  // no planes, nothing copied
}

TEST(CropReshape, TakesTheCentredCropOfTheTargetAspect) {
  // The fields are source size, target size, and the crop size that the function must report. The
  // reported size is that of the crop in source pixels, not of the resized output.
  struct Case {
    int w, h, dw, dh, crop_w, crop_h;
  } cases[] = {
      {1920, 1080, 256, 256, 1080, 1080},  // landscape: full height, x = 420
      {1080, 1920, 256, 256, 1080, 1080},  // portrait: full width, y = 420
      {640, 480, 320, 240, 640, 480},      // same aspect: plain resize
      {101, 50, 20, 20, 50, 50},           // odd excess: the extra column stays on the right
  };
  for (const Case& t : cases) {
    const int c = 3;
    auto img = Labelled(t.w, t.h, c);
    std::vector<uint8_t> out(static_cast<size_t>(t.dw) * t.dh * c), expected(out.size());
    // Starting from -1 proves that both sizes were written.
    int ow = -1, oh = -1;
    vek::CropReshape(img.data(), t.w, t.h, out.data(), t.dw, t.dh, c, &ow, &oh, nullptr);
    EXPECT_EQ(ow, t.crop_w);
    EXPECT_EQ(oh, t.crop_h);
    std::vector<uint8_t> crop(static_cast<size_t>(t.crop_w) * t.crop_h * c);
    // The expected image is built in two steps, a centred CropImg and then a resize, and must
    // equal the single call byte for byte. The halved offset rounds down: 101 - 50 = 51 gives x =
    // 25, leaving 25 columns on the left and 26 on the right.
    ASSERT_TRUE(vek::CropImg(img.data(), t.w, t.h, c, (t.w - t.crop_w) / 2, (t.h - t.crop_h) / 2, t.crop_w, t.crop_h,
                             crop.data()));
    vek::ResizeBilinearU8(crop.data(), t.crop_w, t.crop_h, expected.data(), t.dw, t.dh, c, nullptr);
    EXPECT_EQ(out, expected) << t.w << "x" << t.h << " -> " << t.dw << "x" << t.dh;
  }
}

// Source size, target size and channels, then the picture's size and its top-left corner inside
// the target. The picture keeps the source aspect, rounded down: 100 x 60 into 33 x 34 gives 60 *
// 33 / 100 = 19 rows, and (34 - 19) / 2 = 7 rows above it.
struct LetterboxCase {
  int w, h, dw, dh, c;
  int pic_w, pic_h, left, top;
};

// Landscape and portrait sources, odd remainders, and opaque bars with four channels.
TEST(BlankReshape, CentresThePictureBetweenBars) {
  const LetterboxCase cases[] = {
      {1920, 1080, 256, 256, 3, 256, 144, 0, 56}, {1080, 1920, 256, 256, 3, 144, 256, 56, 0},
      {1920, 1080, 256, 256, 4, 256, 144, 0, 56}, {640, 480, 320, 240, 3, 320, 240, 0, 0},
      {100, 60, 33, 34, 1, 33, 19, 0, 7},  // 15 bar rows: 7 above, 8 below
      {61, 100, 32, 32, 3, 19, 32, 6, 0},  // 13 bar columns: 6 left, 7 right
  };
  for (const LetterboxCase& t : cases) {
    auto img = Labelled(t.w, t.h, t.c);
    // The filler 0x5A is neither of the bar values 0 and 255, so a bar byte left unwritten fails
    // the check.
    std::vector<uint8_t> out(static_cast<size_t>(t.dw) * t.dh * t.c, 0x5A);
    int ow = -1, oh = -1;
    vek::BlankReshape(img.data(), t.w, t.h, out.data(), t.dw, t.dh, t.c, &ow, &oh, nullptr);
    // These must hold before going on, since the expected picture is sized and indexed with pic_w
    // and pic_h.
    ASSERT_EQ(ow, t.pic_w);
    ASSERT_EQ(oh, t.pic_h);
    std::vector<uint8_t> picture(static_cast<size_t>(t.pic_w) * t.pic_h * t.c);
    // Inside the bars the output must equal a direct resize of the whole source to the picture
    // size.
    vek::ResizeBilinearU8(img.data(), t.w, t.h, picture.data(), t.pic_w, t.pic_h, t.c, nullptr);
    for (int y = 0; y < t.dh; ++y) {
      for (int x = 0; x < t.dw; ++x) {
        // Half-open ranges: with top = 56 and pic_h = 144 the picture covers rows 56 to 199, and
        // rows 200 to 255 form the lower bar.
        const bool inside = x >= t.left && x < t.left + t.pic_w && y >= t.top && y < t.top + t.pic_h;
        for (int k = 0; k < t.c; ++k) {
          // Bars are black; with four channels the last byte is 255 so that they are opaque.
          uint8_t want =
              inside ? picture[((y - t.top) * t.pic_w + x - t.left) * t.c + k] : (t.c == 4 && k == 3 ? 255 : 0);
          ASSERT_EQ(out[(static_cast<size_t>(y) * t.dw + x) * t.c + k], want)
              << t.w << "x" << t.h << " -> " << t.dw << "x" << t.dh << " at " << x << "," << y << "," << k;
        }
      }
    }
  }
}

TEST(Reshapes, RefusalsLeaveTheDestinationButReportSizes) {
  auto img = Labelled(1920, 1080, 3);
  {
    LogCapture log;
    int ow = 0, oh = 0;
    std::vector<uint8_t> dst(16, 0xEE);
    // The picture size depends only on the dimensions, so it is reported even with a null
    // destination: 1080 * 256 / 1920 = 144.
    vek::BlankReshape(img.data(), 1920, 1080, nullptr, 256, 256, 3, &ow, &oh, nullptr);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, "Resize src or dst pointer is NULL!!!"));
    EXPECT_EQ(ow, 256);
    EXPECT_EQ(oh, 144);
    // The 16-byte destination is far too small for 256 x 256 pixels, so this call relies on the
    // null source being refused before any write.
    vek::CropReshape(nullptr, 1920, 1080, dst.data(), 256, 256, 3, &ow, &oh, nullptr);
    // Both functions log the same text into one capture, hence a count of two.
    EXPECT_EQ(log.Count("Resize src or dst pointer is NULL!!!"), 2);
    EXPECT_EQ(ow, 1080);
    EXPECT_EQ(oh, 1080);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
  }
  {
    // An empty source would divide by zero when fitting the picture.
    LogCapture log;
    int ow = -1, oh = -1;
    std::vector<uint8_t> dst(16, 0xEE);
    // Here the pointers are valid and a source dimension is zero, which has its own message,
    // naming the function and all the sizes.
    vek::BlankReshape(img.data(), 0, 1080, dst.data(), 4, 4, 1, &ow, &oh, nullptr);
    EXPECT_TRUE(log.Has("BlankReshape wrong size src[0,1080] dst[4,4] channels[1]"));
    vek::CropReshape(img.data(), 1920, 0, dst.data(), 4, 4, 1, &ow, &oh, nullptr);
    EXPECT_TRUE(log.Has("CropReshape wrong size src[1920,0] dst[4,4] channels[1]"));
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
    // Both sizes began at -1, so zero here was written by the calls and not merely left over.
    EXPECT_EQ(ow, 0);
    EXPECT_EQ(oh, 0);
  }
  {
    // No destination rows: only the sizes.
    int ow = -1, oh = -1;
    // A null destination comes with zero rows here, and both reported sizes become 0, not only the
    // height.
    vek::BlankReshape(img.data(), 1920, 1080, nullptr, 256, 0, 3, &ow, &oh, nullptr);
    EXPECT_EQ(ow, 0);
    EXPECT_EQ(oh, 0);
  }
}

// A source far thinner than the target keeps a one-pixel picture or crop instead of none.
TEST(Reshapes, ExtremeAspectKeepsOnePixel) {
  auto img = Labelled(300, 1, 1);
  std::vector<uint8_t> out(8 * 8, 0x5A);
  int ow = 0, oh = 0;
  // Fitting 300 x 1 to width 8 gives 1 * 8 / 300 = 0 rows after truncation; the expected height of
  // 1 shows the lower limit at work.
  vek::BlankReshape(img.data(), 300, 1, out.data(), 8, 8, 1, &ow, &oh, nullptr);
  EXPECT_EQ(ow, 8);
  EXPECT_EQ(oh, 1);
  vek::CropReshape(img.data(), 300, 1, out.data(), 8, 8, 1, &ow, &oh, nullptr);
  EXPECT_EQ(ow, 1);
  EXPECT_EQ(oh, 1);
  // The square crop is 1 x 1 at x = (300 - 1) / 2 = 149, so all 64 output pixels come from that
  // one byte. It also replaces everything the letterbox call left in the same buffer.
  EXPECT_EQ(out, std::vector<uint8_t>(64, img[149]));  // the centre pixel, spread
}

TEST(Reshapes, ScratchIsOneBlockReturnedToThePool) {
  vek::VEKBusinessMemPool pool;
  auto img = Labelled(64, 36, 3);
  std::vector<uint8_t> out(32 * 32 * 3);
  int ow, oh;
  // A 64 x 36 source gives a 32 x 18 picture with 7 bar rows on each side, so this is a real
  // letterbox and not a plain resize.
  vek::BlankReshape(img.data(), 64, 36, out.data(), 32, 32, 3, &ow, &oh, &pool);
  EXPECT_EQ(pool.BlocksInUse(), 0u);
  const size_t after_first = pool.BlockCount();
  vek::BlankReshape(img.data(), 64, 36, out.data(), 32, 32, 3, &ow, &oh, &pool);
  // An identical second call must find a free block to reuse; a larger block count would mean the
  // pool grows with each call.
  EXPECT_EQ(pool.BlockCount(), after_first);
}

TEST(Flips, MirrorEachRow) {
  const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2 pixels
  uint8_t out[12];
  // Pixels swap places within a row while the bytes inside a pixel keep their order: 1 2 3 | 4 5 6
  // becomes 4 5 6 | 1 2 3. Rows are not exchanged.
  EXPECT_TRUE(vek::FlipImg(const_cast<uint8_t*>(rgb), 2, 2, 3, out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3, 10, 11, 12, 7, 8, 9}));

  float px[] = {1, 2, 3, 4, 5, 6};
  float fout[6];
  // The float version uses the same interleaved layout, here one row of two 3-channel pixels.
  EXPECT_TRUE(vek::FlipImgFloat(px, 2, 1, 3, fout));
  EXPECT_EQ(std::vector<float>(fout, fout + 6), (std::vector<float>{4, 5, 6, 1, 2, 3}));

  float planes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 planes of 3 x 2
  float pout[12];
  // In the planar version each row of three values is reversed on its own, so 1 2 3 becomes 3 2 1,
  // and planes and rows stay where they are.
  EXPECT_TRUE(vek::FlipImgFloat_chw(planes, 3, 2, 2, pout));
  EXPECT_EQ(std::vector<float>(pout, pout + 12), (std::vector<float>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST(CopyMakeBorder, OneRowExamples) {
  const uint8_t row[] = {'a', 'b', 'c'};
  struct Case {
    int type;
    const char* expected;
  } cases[] = {
      {vek::BORDER_REFLECT_101, "cbabcba"}, {vek::BORDER_REPLICATE, "aaabccc"}, {vek::BORDER_CONSTANT, "vvabcvv"}};
  for (const Case& t : cases) {
    // Two pads on each side of three pixels fill seven bytes; the eighth stays zero and ends the
    // string for the comparison. With reflect-101 the edge pixel is not repeated: position -2
    // reads index 2, 'c', and -1 reads index 1, 'b'.
    char out[8] = {};
    vek::CopyMakeBorderUchar(row, 3, 1, 1, reinterpret_cast<uint8_t*>(out), 0, 0, 2, 2, t.type, 'v');
    EXPECT_STREQ(out, t.expected) << "border " << t.type;
  }
}

// Every padded pixel reads the source pixel the border rule names, for bytes and floats.
TEST(CopyMakeBorder, TwoDimensionalPadsFollowTheBorderRule) {
  // Top equals h - 1 and right equals w - 1, the largest pads that one reflection can serve.
  const int w = 5, h = 4, c = 2, top = 3, bottom = 1, left = 2, right = 4;
  const int dw = w + left + right, dh = h + top + bottom;
  auto img = Labelled(w, h, c);
  // The floats hold the same values as the bytes, so one expected value checks both functions.
  std::vector<float> fimg(img.begin(), img.end());
  // Mirrors around the edge pixel without repeating it: for n = 5, index -1 reads 1 and index 5
  // reads 8 - 5 = 3. One bounce is enough only while the pad is smaller than n.
  auto reflect = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
  auto replicate = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
  for (int type : {0, 1, 2, 5}) {  // constant, replicate, reflect-101, any other code
    std::vector<uint8_t> out(dw * dh * c);
    std::vector<float> fout(out.size());
    vek::CopyMakeBorderUchar(img.data(), w, h, c, out.data(), top, bottom, left, right, type, 77);
    vek::CopyMakeBorderFloat(fimg.data(), w, h, c, fout.data(), top, bottom, left, right, type, 77.0f);
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        const int sx = x - left, sy = y - top;
        const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
        for (int k = 0; k < c; ++k) {
          int want = 77;
          // The fill value applies only outside the image and only for the constant type. For an
          // inside pixel both helpers return the index unchanged, so it reads its own source pixel
          // whatever the type.
          if (inside || type != vek::BORDER_CONSTANT) {
            // Any type other than replicate takes the reflect branch, so the unlisted code 5 is
            // expected to behave like reflect-101.
            const int rx = type == vek::BORDER_REPLICATE ? replicate(sx, w) : reflect(sx, w);
            const int ry = type == vek::BORDER_REPLICATE ? replicate(sy, h) : reflect(sy, h);
            want = img[(ry * w + rx) * c + k];
          }
          ASSERT_EQ(out[(y * dw + x) * c + k], want) << "type " << type << " at " << x << "," << y;
          ASSERT_EQ(fout[(y * dw + x) * c + k], static_cast<float>(want)) << "type " << type << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(CopyMakeBorder, RefusesPadsThatWouldReadOutsideTheImage) {
  const uint8_t img[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  // A left pad of 3 on width 3 would map position -3 to index 3, past the last index 2. Likewise a
  // top pad of 2 on height 2 would read row 2.
  struct Case {
    int top, bottom, left, right, type;
  } cases[] = {
      {0, 0, 3, 0, vek::BORDER_REFLECT_101},  // pad as wide as the image
      {2, 0, 0, 0, vek::BORDER_REFLECT_101},  // pad as tall as the image
      {0, 0, 0, 7, 9},                        // any other code reflects too
      {-1, 0, 0, 0, vek::BORDER_REPLICATE},   // negative pad
  };
  for (const Case& t : cases) {
    LogCapture log;
    std::vector<uint8_t> out(128, 0xEE);
    vek::CopyMakeBorderUchar(img, 3, 2, 1, out.data(), t.top, t.bottom, t.left, t.right, t.type, 0);
    // The size is checked before copying starts, so no pixel may be written, not even the unpadded
    // ones.
    EXPECT_EQ(out, std::vector<uint8_t>(128, 0xEE));
    char text[128];
    // The message lists the pads in parameter order: top, bottom, left, right.
    std::snprintf(text, sizeof(text), "CopyMakeBorder wrong size [3,2] c[1] pad[%d,%d,%d,%d] border_type[%d]", t.top,
                  t.bottom, t.left, t.right, t.type);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, text)) << log.Dump();
  }
  // Replicate has no such limit: a pad wider than the image repeats the edge.
  uint8_t out[3 + 6] = {};
  // Height 1 uses only the first row of img: 1, 2, 3, and then the edge value 3 six more times.
  vek::CopyMakeBorderUchar(img, 3, 1, 1, out, 0, 0, 0, 6, vek::BORDER_REPLICATE, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{1, 2, 3, 3, 3, 3, 3, 3, 3}));
}

}  // namespace
