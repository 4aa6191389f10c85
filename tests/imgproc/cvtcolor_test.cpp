// The conversion entry: which pairs run which kernel, the equal-format copy, refusals, and the
// flat API's answers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/logcapture.h"
#include "tests/imgproc/colour_fixtures.h"
#include "vek/vekfunc.h"
#include "vek/vekimage_api.h"

namespace {

using vek::test::RandomFrame;

// Both sides are even because the semi-planar formats share chroma between 2 x 2 pixels. A frame
// takes 8 bytes in gray, 12 semi-planar, 24 with three channels and 32 with four.
constexpr int kW = 4, kH = 2;
constexpr size_t kFrameBytes = kW * kH * 4;  // room for the largest format

// Lets the loops pass plain integers, including values such as -1 and 9 that must be refused.
_VEKImgFmt Fmt(int value) { return static_cast<_VEKImgFmt>(value); }

// What each supported pair must write: the kernel named for it, run on the same frame.
using Expected = std::function<void(unsigned char* src, unsigned char* dst)>;

// The key is (source, destination) as integers, and a pair absent from the map is one that must be
// refused. A new conversion needs an entry here as well as a new refused count in the test below.
std::map<std::pair<int, int>, Expected> SupportedPairs() {
  // Two adapters hide the kernels' argument orders: these take source, width, height, destination,
  // while the semi-planar ones take both pointers first.
  auto packed = [](void (*k)(const unsigned char*, int, int, unsigned char*)) {
    return Expected([k](unsigned char* s, unsigned char* d) { k(s, kW, kH, d); });
  };
  auto semi_planar = [](void (*k)(unsigned char*, unsigned char*, int, int)) {
    return Expected([k](unsigned char* s, unsigned char* d) { k(s, d, kW, kH); });
  };
  auto copy = [](size_t bytes) {
    return Expected([bytes](unsigned char* s, unsigned char* d) { std::copy(s, s + bytes, d); });
  };
  // Some kernels serve several pairs. Dropping the fourth byte and swapping the outer two is the
  // same work for {1, 4} and {3, 2}, and gray spreads to three equal bytes in either order.
  return {
      {{0, 0}, copy(8)},
      {{0, 2}, packed(vek::gray2rgb)},
      {{0, 4}, packed(vek::gray2rgb)},
      {{1, 0}, packed(vek::rgba2gray)},
      {{1, 1}, copy(32)},
      {{1, 2}, packed(vek::rgba2rgb)},
      {{1, 4}, packed(vek::rgba2bgr)},
      {{2, 0}, packed(vek::rgb2gray)},
      {{2, 2}, copy(24)},
      {{2, 4}, packed(vek::rgb2bgr)},
      {{2, 6}, semi_planar(vek::rgb2nv12)},
      {{2, 7}, semi_planar(vek::rgb2nv12_u8)},
      {{3, 2}, packed(vek::rgba2bgr)},
      {{3, 3}, copy(32)},
      {{3, 4}, packed(vek::rgba2rgb)},
      {{4, 0}, packed(vek::bgr2gray)},
      {{4, 2}, packed(vek::rgb2bgr)},
      {{4, 4}, copy(24)},
      {{4, 5}, semi_planar(vek::bgr2nv21)},
      {{4, 6}, semi_planar(vek::bgr2nv12)},
      {{4, 7}, semi_planar(vek::bgr2nv12_u8)},
      {{5, 2}, semi_planar(vek::nv212rgb)},
      {{5, 4}, semi_planar(vek::nv212bgr)},
      {{5, 5}, copy(12)},
      {{6, 2}, semi_planar(vek::nv122rgb)},
      {{6, 4}, semi_planar(vek::nv122bgr)},
      {{6, 6}, copy(12)},
      {{7, 2}, semi_planar(vek::nv122rgb_u8)},
      {{7, 4}, semi_planar(vek::nv122bgr_u8)},
  };
}

// Every pair of the values -1 to 9: a supported pair writes what its kernel writes and answers 0;
// any other is logged and leaves dst alone. Among the 56 pairs of different formats 0 to 7, 34
// are refused.
TEST(CvtColor, EveryFormatPair) {
  const auto supported = SupportedPairs();
  int refused_between_known = 0;
  for (int s = -1; s <= 9; ++s) {
    for (int d = -1; d <= 9; ++d) {
      SCOPED_TRACE(testing::Message() << s << " -> " << d);
      // The seed differs for each pair and starts at 0 for -1, -1. The d values span fewer than 16
      // numbers, so no two pairs share one.
      std::vector<unsigned char> src = RandomFrame(kFrameBytes, s * 16 + d + 17);
      // Both buffers start with the same filler. Bytes past the end of a smaller output format
      // must therefore stay untouched, and a refused pair must leave the whole buffer as it was.
      std::vector<unsigned char> dst(kFrameBytes, 0xA5), expected(kFrameBytes, 0xA5);
      vek::test::LogCapture log;
      const VEKErrorCode_ code = VEKCvtColor(src.data(), Fmt(s), dst.data(), Fmt(d), kW, kH);
      auto it = supported.find({s, d});
      if (it != supported.end()) {
        it->second(src.data(), expected.data());
        EXPECT_EQ(code, VEK_OK);
        // A successful conversion must not log anything.
        EXPECT_TRUE(log.Empty()) << log.Dump();
      } else {
        const std::string message = "CvtColor do not support this format src_fmt[" + std::to_string(s) + "]->dst_fmt[" +
                                    std::to_string(d) + "]";
        EXPECT_EQ(code, VEK_ERR_NOT_SUPPORTED);
        vek::test::LogLine line;
        ASSERT_TRUE(log.Find(message, &line)) << log.Dump();
        EXPECT_EQ(line.tag, "VEKFUNC");
        EXPECT_EQ(line.level, 3);
        EXPECT_EQ(line.source, "vekfunc");
        // 22 pairs of different known formats are in the map, so 56 - 22 = 34 are counted here.
        // The pair {7, 7} is refused too, but equal formats are left out of this count.
        if (s != d && s >= 0 && s <= 7 && d >= 0 && d <= 7) ++refused_between_known;
      }
      EXPECT_EQ(dst, expected);
    }
  }
  EXPECT_EQ(refused_between_known, 34);
}

TEST(CvtColor, ByteOrderExamples) {
  std::vector<unsigned char> four = {10, 20, 30, 40}, three(3);
  // The alpha byte 40 is dropped; BGRA reverses the other three, while RGBA below keeps their
  // order.
  vek::CvtColor(four.data(), VEKIMGFMT_BGRA, three.data(), VEKIMGFMT_RGB, 1, 1);
  EXPECT_EQ(three, (std::vector<unsigned char>{30, 20, 10}));
  vek::CvtColor(four.data(), VEKIMGFMT_RGBA, three.data(), VEKIMGFMT_RGB, 1, 1);
  EXPECT_EQ(three, (std::vector<unsigned char>{10, 20, 30}));

  std::vector<unsigned char> gray = {77};
  for (_VEKImgFmt to : {VEKIMGFMT_RGB, VEKIMGFMT_BGR}) {
    // Cleared for each target, so the result of the first conversion cannot satisfy the second
    // check.
    std::fill(three.begin(), three.end(), 0);
    vek::CvtColor(gray.data(), VEKIMGFMT_GRAY, three.data(), to, 1, 1);
    EXPECT_EQ(three, (std::vector<unsigned char>{77, 77, 77}));
  }

  std::vector<unsigned char> px = {1, 2, 3, 4, 5, 6}, a(6), b(6);
  vek::CvtColor(px.data(), VEKIMGFMT_RGB, a.data(), VEKIMGFMT_BGR, 2, 1);
  vek::CvtColor(px.data(), VEKIMGFMT_BGR, b.data(), VEKIMGFMT_RGB, 2, 1);
  EXPECT_EQ(a, (std::vector<unsigned char>{3, 2, 1, 6, 5, 4}));
  // Exchanging the outer bytes is its own inverse, so RGB to BGR and BGR to RGB give equal bytes
  // for the same input.
  EXPECT_EQ(a, b);
}

// The equal-format copy of NV12 has no size check and copies (w·h·3)/2 bytes; a 3 x 3 conversion
// to BGR is refused by its kernel.
TEST(CvtColor, OddSizedSemiPlanarFrames) {
  // 3 * 3 * 3 / 2 = 27 / 2 rounds down to 13, so the source holds exactly the bytes that may be
  // read, and dst[13] must keep its filler.
  std::vector<unsigned char> src = RandomFrame(13, 1), dst(16, 0xA5);
  EXPECT_EQ(VEKCvtColor(src.data(), VEKIMGFMT_NV12, dst.data(), VEKIMGFMT_NV12, 3, 3), VEK_OK);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
  EXPECT_EQ(dst[13], 0xA5);

  std::vector<unsigned char> bgr(27, 0xA5);
  vek::test::LogCapture log;
  // The refusal is logged under the tag VEKImgProc instead of VEKFUNC, yet it still reaches the
  // caller as an error code.
  EXPECT_EQ(VEKCvtColor(src.data(), VEKIMGFMT_NV12, bgr.data(), VEKIMGFMT_BGR, 3, 3), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("VEKImgProc", 3, "not support widthxheight [3,3]")) << log.Dump();
  EXPECT_EQ(bgr, std::vector<unsigned char>(27, 0xA5));
}

// Refusals that no format table covers: null buffers, sizes below 1 (refused silently, as the
// kernels do), and frames too large for 32-bit offsets. The flat API answers the code; dst stays.
TEST(CvtColor, RefusedArguments) {
  std::vector<unsigned char> src = RandomFrame(64, 2), dst(64, 0xA5);
  // A null message means the refusal must be silent. With -2 x -2 the product is a positive 4, so
  // each side has to be tested by itself. For 32768 x 32768 the gray source takes 2^30 bytes and
  // fits in a signed 32-bit offset, but the RGB result needs three times that and does not.
  struct Case {
    const char* what;
    unsigned char* src;
    unsigned char* dst;
    _VEKImgFmt from, to;
    int w, h;
    const char* message;
  } cases[] = {
      {"null src", nullptr, dst.data(), VEKIMGFMT_RGB, VEKIMGFMT_BGR, 2, 2, "CvtColor src or dst pointer is NULL"},
      {"null dst", src.data(), nullptr, VEKIMGFMT_NV12, VEKIMGFMT_RGB, 2, 2, "CvtColor src or dst pointer is NULL"},
      {"zero width", src.data(), dst.data(), VEKIMGFMT_RGB, VEKIMGFMT_BGR, 0, 2, nullptr},
      {"negative height", src.data(), dst.data(), VEKIMGFMT_NV12, VEKIMGFMT_BGR, 2, -2, nullptr},
      {"negative copy", src.data(), dst.data(), VEKIMGFMT_RGB, VEKIMGFMT_RGB, -2, -2, nullptr},
      {"2^31 bytes", src.data(), dst.data(), VEKIMGFMT_GRAY, VEKIMGFMT_RGB, 32768, 32768,
       "CvtColor frame too large widthxheight [32768,32768]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vek::test::LogCapture log;
    // The buffers hold only 64 bytes, so the oversized frame must be turned down before any pixel
    // is read or written.
    EXPECT_EQ(VEKCvtColor(c.src, c.from, c.dst, c.to, c.w, c.h), VEK_ERR_INVALID_PARAM);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.Has("VEKFUNC", 3, c.message)) << log.Dump();
    } else {
      EXPECT_TRUE(log.Empty()) << log.Dump();
    }
    // All cases share dst, so this check also relies on the earlier ones having left it alone.
    EXPECT_EQ(dst, std::vector<unsigned char>(64, 0xA5));
  }
}

}  // namespace
