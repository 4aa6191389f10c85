// The still-image encoder: PPM written by the library, JPEG through vek_media, and what is refused.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/media_test_util.h"
#include "support/tempdir.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vek/vekmediaencoder.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace test {
namespace {

// Encodes small in-memory pictures into a temporary folder, then checks the return code, the log
// line and what landed on disk. PPM output is compared byte for byte, because its header and
// pixels are fully predictable. JPEG is lossy, so those files are decoded again and compared with
// a reference picture by signal-to-noise ratio. Refused calls must also leave no file behind, so
// the folder is inspected after them.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Decodes a written JPEG back to RGB at its own size.
std::vector<unsigned char> DecodeBack(const std::string& path, int w, int h) {
  // The EXPECT checks here do not stop the function, so a failed decode still reaches the return.
  // An empty frame then becomes an empty vector instead of being dereferenced.
  VEKMediaDecoderFFMpeg decoder;
  EXPECT_EQ(decoder.Init(path, false), VEK_OK);
  VEKMediaFrame out;
  EXPECT_EQ(decoder.GetNextFrame(w, h, VEKIMGFMT_RGB, out), VEK_OK);
  return out ? *out : std::vector<unsigned char>();
}

TEST(StillEncoder, WritesThePpmItself) {
  TempDir dir;
  const unsigned char pixels[6] = {1, 2, 3, 250, 251, 252};
  // The upper-case extension also checks that the choice of encoder ignores case.
  const std::string path = dir.File("pair.PPM");
  LogCapture log;
  ASSERT_EQ(VEKMediaEncoder(pixels, 2, 1, VEKIMGFMT_RGB, path.c_str()), VEK_OK);
  EXPECT_TRUE(log.Has("vek.VEKMediaEncoderCreate", 1, "encoder ths file[" + path + "]"));
  // Both strings are built with explicit lengths because pixel bytes have no terminator. The
  // header is 3 + 4 + 4 = 11 bytes and two RGB pixels add 6, so the file must be exactly 17 bytes
  // long.
  EXPECT_EQ(ReadAll(path), std::string("P6\n2 1\n255\n", 11) + std::string(reinterpret_cast<const char*>(pixels), 6));
  // A height of 0 writes the header alone.
  const std::string empty = dir.File("empty.ppm");
  ASSERT_EQ(vek::VEKMediaEncodeImage(pixels, 7, 0, VEKIMGFMT_RGB, empty), VEK_OK);
  EXPECT_EQ(ReadAll(empty), "P6\n7 0\n255\n");
}

TEST(StillEncoder, RefusesWithoutMakingAFile) {
  TempDir dir;
  // The buffer holds 64 * 64 * 3 = 12288 bytes, enough for the 8x8 cases. The huge cases claim far
  // more than that, so they have to be refused before any pixel is read.
  const std::vector<unsigned char> pixels(64 * 64 * 3, 77);
  struct Refusal {
    const char* name;
    const unsigned char* data;
    int w, h;
    _VEKImgFmt fmt;
    VEKErrorCode_ code;
    const char* line;  // logged at level 3, or null
  };
  // The two huge sizes do not fit a signed 32-bit byte count: 40000 * 40000 * 3 is 4.8 billion for
  // RGB, and at one and a half bytes per pixel NV12 still needs 2.4 billion, above 2147483647. In
  // the odd and zero JPEG rows the caller gets VEK_ERR_NOT_SUPPORTED, while the underlying code 2
  // appears just in the log line.
  const Refusal refusals[] = {
      {"bgr.ppm", pixels.data(), 8, 8, VEKIMGFMT_BGR, VEK_ERR_NOT_SUPPORTED, "pcm not support this img fmt[4]"},
      {"nv12.ppm", pixels.data(), 8, 8, VEKIMGFMT_NV12, VEK_ERR_NOT_SUPPORTED, "pcm not support this img fmt[6]"},
      {"rgba.jpg", pixels.data(), 8, 8, VEKIMGFMT_RGBA, VEK_ERR_NOT_SUPPORTED, nullptr},
      {"odd.jpg", pixels.data(), 7, 8, VEKIMGFMT_NV12, VEK_ERR_NOT_SUPPORTED, "encoder jpg fail, ErrorCode = 2"},
      {"zero.jpg", pixels.data(), 0, 8, VEKIMGFMT_RGB, VEK_ERR_NOT_SUPPORTED, "encoder jpg fail, ErrorCode = 2"},
      {"null.ppm", nullptr, 8, 8, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM, nullptr},
      {"null.jpg", nullptr, 8, 8, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM, nullptr},
      {"negative.ppm", pixels.data(), -8, 8, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM, nullptr},
      {"huge.ppm", pixels.data(), 40000, 40000, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM, nullptr},
      {"huge.jpg", pixels.data(), 40000, 40000, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM, nullptr},
      {"picture.gif", pixels.data(), 8, 8, VEKIMGFMT_RGB, VEK_ERR_NOT_SUPPORTED, nullptr},
      {"no_extension", pixels.data(), 8, 8, VEKIMGFMT_RGB, VEK_ERR_NOT_SUPPORTED, nullptr},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.File(r.name);
    // A fresh capture per case keeps a line logged by an earlier refusal from satisfying this one.
    LogCapture log;
    EXPECT_EQ(vek::VEKMediaEncodeImage(r.data, r.w, r.h, r.fmt, path), r.code);
    EXPECT_FALSE(Exists(path));
    if (r.line != nullptr) {
      EXPECT_TRUE(log.Has("vek.VEKMediaEncoderCreate", 3, r.line)) << log.Dump();
    }
  }
  EXPECT_EQ(VEKMediaEncoder(pixels.data(), 8, 8, VEKIMGFMT_RGB, nullptr), VEK_ERR_INVALID_PARAM);
  LogCapture log;
  EXPECT_EQ(VEKMediaEncoder(pixels.data(), 8, 8, VEKIMGFMT_RGB, dir.File("x.tiff").c_str()), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has("vek.VEKMediaEncoderCreate", 1, "found no encoder"));
  // A directory that does not exist.
  EXPECT_EQ(VEKMediaEncoder(pixels.data(), 8, 8, VEKIMGFMT_RGB, dir.File("none/x.ppm").c_str()), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has("vek.VEKMediaEncoderCreate", 3, "can not open the file[" + dir.File("none/x.ppm") + "]"));
  // The same missing directory gives different codes by format: PPM reports VEK_ERR_WRONG_STATE,
  // while JPEG reports VEK_ERR_NOT_SUPPORTED and puts the inner code 6 in the log.
  EXPECT_EQ(VEKMediaEncoder(pixels.data(), 8, 8, VEKIMGFMT_RGB, dir.File("none/x.jpg").c_str()), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has("vek.VEKMediaEncoderCreate", 3, "encoder jpg fail, ErrorCode = 6"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing half-written left anywhere
}

TEST(StillEncoder, JpegRoundTripOfASmoothPicture) {
  TempDir dir;
  const std::vector<unsigned char> rgb = vekfixtures::SmoothPicture(320, 240);
  for (const char* name : {"smooth.jpg", "smooth.JPEG"}) {
    const std::string path = dir.File(name);
    ASSERT_EQ(VEKMediaEncoder(rgb.data(), 320, 240, VEKIMGFMT_RGB, path.c_str()), VEK_OK);
    const std::vector<unsigned char> back = DecodeBack(path, 320, 240);
    // This has to stop the test on a mismatch, since the comparison below is given rgb.size() as
    // the length of both buffers and a failed decode returns an empty one.
    ASSERT_EQ(back.size(), rgb.size());
    // With the usual peak of 255, 35 dB allows a root mean square error of about 4.5 levels per
    // byte.
    EXPECT_GE(vekfixtures::Psnr(back.data(), rgb.data(), rgb.size()), 35.0) << name;
  }
  // BGR and the semi-planar formats go through their own planes to the same picture.
  std::vector<unsigned char> bgr(rgb);
  // Exchanges the first and third byte of each pixel, so the BGR input shows the same picture and
  // rgb remains the reference.
  for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  ASSERT_EQ(VEKMediaEncoder(bgr.data(), 320, 240, VEKIMGFMT_BGR, dir.File("bgr.jpg").c_str()), VEK_OK);
  EXPECT_GE(vekfixtures::Psnr(DecodeBack(dir.File("bgr.jpg"), 320, 240).data(), rgb.data(), rgb.size()), 35.0);
}

TEST(StillEncoder, SemiPlanarPicturesKeepTheirChromaOrder) {
  TempDir dir;
  // One saturated colour per quarter; NV21 swaps the pair, so a mix-up turns red into blue.
  const int w = 64, h = 64;
  // Both buffers are 64 * 64 * 3 / 2 = 6144 bytes: 4096 of brightness, then 2048 of interleaved
  // colour pairs.
  std::vector<unsigned char> nv12(w * h * 3 / 2), nv21(nv12.size());
  const unsigned char y_of[4] = {82, 145, 41, 210}, u_of[4] = {90, 54, 240, 16}, v_of[4] = {240, 34, 110, 146};
  for (int y = 0; y < h; ++y) {
    // The index counts quarters row by row. For x = 40, y = 10 it is 0 * 2 + 1 = 1, the top right
    // quarter, with brightness 145.
    for (int x = 0; x < w; ++x) nv12[y * w + x] = nv21[y * w + x] = y_of[(y / 32) * 2 + x / 32];
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      // The colour plane has half the size in both directions, so its quarters are 16 wide. The
      // pair at x = 20, y = 5 gives q = 1 and covers the brightness pixels around x = 40, y = 10.
      const int q = (y / 16) * 2 + x / 16;
      unsigned char* a = &nv12[w * h + (y * (w / 2) + x) * 2];
      unsigned char* b = &nv21[w * h + (y * (w / 2) + x) * 2];
      // NV12 stores U before V and NV21 stores V before U, so the crossed indexes give both
      // buffers the same colours.
      a[0] = b[1] = u_of[q];
      a[1] = b[0] = v_of[q];
    }
  }
  // One reference made from the NV12 data serves both files, so reading either format with the
  // wrong pair order shows up as a large error.
  const std::vector<unsigned char> expected = vekfixtures::SemiPlanarToRgb(nv12.data(), w, h, false);
  LogCapture log;
  ASSERT_EQ(VEKMediaEncoder(nv12.data(), w, h, VEKIMGFMT_NV12, dir.File("nv12.jpeg").c_str()), VEK_OK);
  ASSERT_EQ(VEKMediaEncoder(nv21.data(), w, h, VEKIMGFMT_NV21, dir.File("nv21.jpg").c_str()), VEK_OK);
  for (const char* name : {"nv12.jpeg", "nv21.jpg"}) {
    const std::vector<unsigned char> back = DecodeBack(dir.File(name), w, h);
    EXPECT_GE(vekfixtures::Psnr(back.data(), expected.data(), expected.size()), 30.0) << name;
  }
}

TEST(StillEncoder, TheReshapeFormScalesJpegOnly) {
  TempDir dir;
  const std::vector<unsigned char> rgb = vekfixtures::SmoothPicture(320, 240);
  LogCapture log;
  EXPECT_EQ(VEKMediaReshapeEncoder(rgb.data(), 320, 240, VEKIMGFMT_RGB, 160, 120, dir.File("r.ppm").c_str()),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has("vek.VEKMediaEncoderCreate", 1, "found no encoder"));
  EXPECT_FALSE(Exists(dir.File("r.ppm")));
  EXPECT_EQ(VEKMediaReshapeEncoder(rgb.data(), 320, 240, VEKIMGFMT_RGB, -160, 120, dir.File("r.jpg").c_str()),
            VEK_ERR_INVALID_PARAM);
  ASSERT_EQ(VEKMediaReshapeEncoder(rgb.data(), 320, 240, VEKIMGFMT_RGB, 160, 120, dir.File("r.jpg").c_str()), VEK_OK);
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(dir.File("r.jpg"), false), VEK_OK);
  int w = 0, h = 0;
  // The stored size is read directly because DecodeBack asks for a size of its own, and a decoder
  // that scales to it could hide a file written at 320x240.
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, nullptr, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  // The reference is generated at the target size rather than scaled down from rgb, so it does not
  // depend on the scaler being tested.
  const std::vector<unsigned char> small = vekfixtures::SmoothPicture(160, 120);
  const std::vector<unsigned char> back = DecodeBack(dir.File("r.jpg"), 160, 120);
  EXPECT_GE(vekfixtures::Psnr(back.data(), small.data(), small.size()), 30.0);
}

}  // namespace
}  // namespace test
}  // namespace vek
