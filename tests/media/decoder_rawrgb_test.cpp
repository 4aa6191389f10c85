// The raw RGB decoder: its crop to the target's aspect, the stored frames, and what it refuses.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "media/media_test_util.h"
#include "support/tempdir.h"
#include "vek/vekfunc.h"
#include "vek/vekmediadecoder_rawrgb.h"

namespace vek {
namespace test {
namespace {

// Pixel (x, y) of the source carries x and y, so a crop shows where it was taken.
std::vector<unsigned char> CoordinatePicture(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(x % 256);
      p[1] = static_cast<unsigned char>(y % 256);
      // The third byte holds the parts of x and y above 255, which makes positions unique up to
      // 4096 each way. Pixel (700, 300) becomes 188, 44 and 2 * 16 + 1 = 33.
      p[2] = static_cast<unsigned char>(x / 256 * 16 + y / 256);
    }
  }
  return rgb;
}

// w and h are the size asked for; the rest is the window the decoder must cut from the source
// before resizing.
struct CropCase {
  int w, h;
  int x0, y0, cw, ch;  // window of the 1000 x 500 source
};

TEST(RawRgbDecoder, CropsToTheTargetAspectAndResizes) {
  const std::vector<unsigned char> source = CoordinatePicture(1000, 500);
  VEKMediaDecoderRawRGB decoder;
  ASSERT_EQ(decoder.Init(source.data(), 1000, 500, VEKIMGFMT_RGB, false), VEK_OK);
  VEKBusinessMemPool pool;
  // The window is the largest centred one with the target's aspect, its cut side rounded down to
  // even. For 500 x 500 the width is cut to 500, so x0 is (1000 - 500) / 2 = 250. For 301 x 77 the
  // height is 1000 * 77 / 301 = 255.8, evened to 254, and y0 is (500 - 254) / 2 = 123.
  for (CropCase c : {CropCase{500, 500, 250, 0, 500, 500}, CropCase{400, 100, 0, 125, 1000, 250},
                     CropCase{800, 200, 0, 125, 1000, 250}, CropCase{1000, 500, 0, 0, 1000, 500},
                     CropCase{301, 77, 0, 123, 1000, 254}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    VEKMediaFrame out;
    ASSERT_EQ(decoder.GetNextFrame(c.w, c.h, VEKIMGFMT_RGB, out), VEK_OK);
    ASSERT_EQ(out->size(), static_cast<size_t>(c.w) * c.h * 3);
    std::vector<unsigned char> window(static_cast<size_t>(c.cw) * c.ch * 3), expected(out->size());
    // CropImg takes a non-const pointer, hence the cast.
    ASSERT_TRUE(CropImg(const_cast<unsigned char*>(source.data()), 1000, 500, 3, c.x0, c.y0, c.cw, c.ch,
                        window.data()));
    // The expected bytes come from the same crop and resize functions, so the result can be
    // compared exactly, without a tolerance.
    Resize(window.data(), c.cw, c.ch, expected.data(), c.w, c.h, 3, &pool, VEKDATATYPE_U8);
    EXPECT_EQ(*out, expected);
  }
}

// Converted frames are kept per size and format: a repeated request gets the same buffer back,
// while a change in either gets another one.
TEST(RawRgbDecoder, KeepsEachConvertedFrame) {
  const std::vector<unsigned char> source = CoordinatePicture(640, 360);
  VEKMediaDecoderRawRGB decoder;
  ASSERT_EQ(decoder.Init(source.data(), 640, 360, VEKIMGFMT_RGB, true), VEK_OK);
  VEKMediaFrame first, again, other_size, nv12, position;
  ASSERT_EQ(decoder.GetNextFrame(320, 180, VEKIMGFMT_RGB, first), VEK_OK);
  // A copy taken now. Comparing it later catches a buffer that was overwritten in place, which
  // comparing the pointers would miss.
  const std::vector<unsigned char> bytes = *first;
  ASSERT_EQ(decoder.GetNextFrame(160, 90, VEKIMGFMT_RGB, other_size), VEK_OK);
  ASSERT_EQ(decoder.GetNextFrame(320, 180, VEKIMGFMT_NV12, nv12), VEK_OK);
  ASSERT_EQ(decoder.GetNextFrame(320, 180, VEKIMGFMT_RGB, again), VEK_OK);
  // The position plays no part with a single picture, so this must find the kept 320 x 180 RGB
  // frame too.
  ASSERT_EQ(decoder.GetFrameAt(0.7f, 320, 180, VEKIMGFMT_RGB, position), VEK_OK);
  EXPECT_EQ(again, first);  // the very buffer, untouched by the requests in between
  EXPECT_EQ(position, first);
  EXPECT_EQ(*again, bytes);
  EXPECT_NE(other_size, first);
  EXPECT_NE(nv12, first);
  // NV12 takes one and a half bytes per pixel, 86400 here.
  ASSERT_EQ(nv12->size(), 320u * 180 * 3 / 2);
  // The NV12 frame shows the same picture.
  const std::vector<unsigned char> rgb = AsRgb(*nv12, 320, 180, VEKIMGFMT_NV12);
  EXPECT_GT(vekfixtures::Psnr(rgb.data(), bytes.data(), bytes.size()), 25.0);
  // A new picture replaces the kept frames.
  const std::vector<unsigned char> gray(64 * 36 * 3, 100);
  // Init runs again without Uninit in between. The next request repeats a size and format already
  // kept, so a stale frame would show the coordinate picture instead of plain gray.
  ASSERT_EQ(decoder.Init(gray.data(), 64, 36, VEKIMGFMT_RGB, false), VEK_OK);
  ASSERT_EQ(decoder.GetNextFrame(320, 180, VEKIMGFMT_RGB, again), VEK_OK);
  EXPECT_EQ(*again, std::vector<unsigned char>(320 * 180 * 3, 100));
}

TEST(RawRgbDecoder, ReadsRawFilesAndAnswersItsFacts) {
  TempDir dir;
  const std::vector<unsigned char> source = CoordinatePicture(120, 80);
  const std::string path = dir.File("background.bin");
  ASSERT_TRUE(vekfixtures::WriteRawRGB(path, source.data(), 120, 80));
  VEKMediaDecoderRawRGB decoder;
  ASSERT_EQ(decoder.Init(path, true), VEK_OK);
  // The variables start at values other than those expected, so a fact that was not written would
  // show.
  int w = 0, h = 0, frames = -1, rotation = -1, type = 0;
  float duration = -1;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &frames, &rotation, &duration), VEK_OK);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(rotation, 0);
  EXPECT_EQ(duration, 0.0f);
  ASSERT_EQ(decoder.GetMediaType(&type), VEK_OK);
  EXPECT_EQ(type, VEK_MEDIA_TYPE_RAW_RGB);
  VEKMediaFrame out;
  ASSERT_EQ(decoder.GetNextFrame(120, 80, VEKIMGFMT_RGB, out), VEK_OK);
  EXPECT_EQ(*out, source);
  // Uninit does not drop the picture: the width and the bytes read at the end of this test still
  // come from it.
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
  // Fetches by duration, looping and finishing mean nothing for one raw picture and are refused,
  // whatever the decoder holds.
  EXPECT_EQ(decoder.GetNextFrameWithDuration(120, 80, VEKIMGFMT_RGB, 10, out), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(decoder.GetNextDurFrame(120, 80, VEKIMGFMT_RGB, 1, out), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(decoder.EnableLoopMode(false), VEK_ERR_NOT_SUPPORTED);
  bool finished = false;
  EXPECT_EQ(decoder.IsDecodeFinished(&finished), VEK_ERR_NOT_SUPPORTED);

  // A file that does not parse leaves the decoder as it was.
  LogCapture log;
  const std::string bad = dir.Write("short.bin", std::string(40, '\x7f'));
  EXPECT_EQ(decoder.Init(bad, false), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderRawRGB", 3, "parse the file:" + bad + " failed"));
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, nullptr, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(w, 120);
  ASSERT_EQ(decoder.GetNextFrame(120, 80, VEKIMGFMT_RGB, out), VEK_OK);
  EXPECT_EQ(*out, source);
}

// Pictures are checked at Init and requests at each fetch, so the two groups run separately, with
// one good Init between them.
TEST(RawRgbDecoder, RefusesBadPicturesAndRequests) {
  const std::vector<unsigned char> source(64 * 64 * 3, 9);
  VEKMediaDecoderRawRGB decoder;
  VEKMediaFrame out;
  EXPECT_EQ(decoder.GetNextFrame(32, 32, VEKIMGFMT_RGB, out), VEK_ERR_NOT_INIT);  // nothing held yet
  struct Picture {
    const unsigned char* data;
    int w, h;
    _VEKImgFmt fmt;
    VEKErrorCode_ code;
  };
  // source holds only 64 x 64 pixels, so the 40000 x 40000 row, 4.8 billion bytes, has to be
  // refused before a pixel is read.
  for (Picture p : {Picture{source.data(), 64, 64, VEKIMGFMT_BGR, VEK_ERR_NOT_SUPPORTED},
                    Picture{nullptr, 64, 64, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
                    Picture{source.data(), 0, 64, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
                    Picture{source.data(), 64, -1, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
                    Picture{source.data(), 40000, 40000, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM}}) {
    EXPECT_EQ(decoder.Init(p.data, p.w, p.h, p.fmt, false), p.code) << p.w << "x" << p.h;
  }
  ASSERT_EQ(decoder.Init(source.data(), 64, 64, VEKIMGFMT_RGB, false), VEK_OK);
  LogCapture log;
  EXPECT_EQ(decoder.GetNextFrame(32, 32, VEKIMGFMT_BGR, out), VEK_ERR_NOT_SUPPORTED);
  // The log gives the refused format by its enum number.
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderRawRGB", 3, "the img fmt is 4"));
  EXPECT_EQ(decoder.GetNextFrame(0, 32, VEKIMGFMT_RGB, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(decoder.GetNextFrame(32, -32, VEKIMGFMT_NV12, out), VEK_ERR_INVALID_PARAM);
  // As NV12 this is 1.35 billion bytes and would fit an int, but three bytes per pixel make 2.7
  // billion, which does not. It is refused although NV12 was asked for.
  EXPECT_EQ(decoder.GetNextFrame(30000, 30000, VEKIMGFMT_NV12, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(out, nullptr);
  // Odd NV12 sizes are handed on: the conversion refuses them and the frame stays unconverted.
  ASSERT_EQ(decoder.GetNextFrame(5, 5, VEKIMGFMT_NV12, out), VEK_OK);
  // Integer arithmetic: 75 / 2 gives 37 bytes.
  ASSERT_EQ(out->size(), 5u * 5 * 3 / 2);
  // A source too thin to crop (its crop side evens out to 0) is resized whole.
  const std::vector<unsigned char> column(1 * 50 * 3, 200);
  // A square target leaves a 1 x 1 window of this 1 x 50 column, and 1 rounded down to even is 0.
  // As the source has one value throughout, the resized picture must hold that value everywhere.
  ASSERT_EQ(decoder.Init(column.data(), 1, 50, VEKIMGFMT_RGB, false), VEK_OK);
  ASSERT_EQ(decoder.GetNextFrame(8, 8, VEKIMGFMT_RGB, out), VEK_OK);
  EXPECT_EQ(*out, std::vector<unsigned char>(8 * 8 * 3, 200));
  ASSERT_EQ(decoder.GetNextFrame(8, 8, VEKIMGFMT_NV12, out), VEK_OK);
  EXPECT_EQ(out->size(), 8u * 8 * 3 / 2);
}

}  // namespace
}  // namespace test
}  // namespace vek
