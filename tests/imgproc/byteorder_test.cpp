// Alpha mask to a fourth byte, and the byte reorders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/simdpaths.h"
#include "tests/imgproc/colour_fixtures.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::RandomFrame;
using Bytes = std::vector<unsigned char>;

class AlphaMask : public vek::test::SimdPathTest {};

TEST_P(AlphaMask, MaskBecomesTheFourthByte) {
  Bytes bgr = {10, 20, 30}, out(4);
  Bytes byte_mask = {200};
  vek::BGR2BGRAWithAlphaMask(bgr.data(), 1, 1, byte_mask.data(), out.data());
  EXPECT_EQ(out, (Bytes{10, 20, 30, 200}));
  for (auto [mask, alpha] : {std::pair<float, int>{1.0f, 255}, {0.0f, 0}}) {
    std::vector<float> float_mask = {mask};
    vek::BGR2BGRAWithAlphaMask(bgr.data(), 1, 1, float_mask.data(), out.data());
    EXPECT_EQ(out, (Bytes{10, 20, 30, static_cast<unsigned char>(alpha)})) << mask;
  }
}

// The one stated difference between the paths: the AVX2 kernel rounds mask·255 to nearest even in
// whole groups of four pixels, the scalar kernel truncates, and the last w·h mod 4 pixels truncate
// on both.
TEST_P(AlphaMask, FloatMaskRoundingPerPath) {
  const bool rounds = GetParam() == VEK_SIMD_AVX2;
  struct Case {
    float mask;
    int truncated, rounded;
  } cases[] = {{0.5f, 127, 128}, {0.1f, 25, 26}, {0.3f, 76, 76}, {0.0f, 0, 0}, {1.0f, 255, 255}};
  for (const Case& c : cases) {
    for (int n : {5, 13, 21}) {  // the vector steps, then whole groups of four, then the remainder
      SCOPED_TRACE(testing::Message() << "mask " << c.mask << ", " << n << " pixels");
      Bytes bgr = RandomFrame(n * 3, n), out(n * 4);
      std::vector<float> mask(n, c.mask);
      vek::BGR2BGRAWithAlphaMask(bgr.data(), n, 1, mask.data(), out.data());
      for (int i = 0; i < n; ++i) {
        const bool in_group = i < n / 4 * 4;
        EXPECT_EQ(out[4 * i + 3], rounds && in_group ? c.rounded : c.truncated) << "pixel " << i;
      }
    }
  }
}

// Every path against an independent per-pixel reference, on odd widths; buffers are exactly
// sized.
TEST_P(AlphaMask, MatchesReferenceOnOddSizes) {
  const bool rounds = GetParam() == VEK_SIMD_AVX2;
  for (int w : {1, 13, 37, 1283}) {
    for (int h : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      const int n = w * h;
      const Bytes bgr = RandomFrame(n * 3, w + h), byte_mask = RandomFrame(n, w * h);
      std::vector<float> float_mask(n);
      for (int i = 0; i < n; ++i) float_mask[i] = byte_mask[i] / 255.0f + (i % 3) * 0.001f;
      Bytes expected_byte(n * 4), expected_float(n * 4);
      for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) expected_byte[4 * i + k] = expected_float[4 * i + k] = bgr[3 * i + k];
        expected_byte[4 * i + 3] = byte_mask[i];
        const float p = float_mask[i] * 255.0f;
        const int alpha = rounds && i < n / 4 * 4 ? static_cast<int>(std::nearbyint(p)) : static_cast<int>(p);
        expected_float[4 * i + 3] = static_cast<unsigned char>(alpha & 255);
      }
      Bytes out(n * 4);
      vek::BGR2BGRAWithAlphaMask(const_cast<unsigned char*>(bgr.data()), w, h,
                                 const_cast<unsigned char*>(byte_mask.data()), out.data());
      EXPECT_EQ(out, expected_byte);
      vek::BGR2BGRAWithAlphaMask(const_cast<unsigned char*>(bgr.data()), w, h, float_mask.data(), out.data());
      EXPECT_EQ(out, expected_float);
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(AlphaMask);

TEST(ByteReorders, ThreeByteResults) {
  const Bytes px = {1, 2, 3, 4, 5, 6, 7, 8};  // two four-byte pixels, or gray bytes
  Bytes out(6);
  vek::rgba2bgr(px.data(), 2, 1, out.data());
  EXPECT_EQ(out, (Bytes{3, 2, 1, 7, 6, 5}));
  vek::rgba2rgb(px.data(), 2, 1, out.data());
  EXPECT_EQ(out, (Bytes{1, 2, 3, 5, 6, 7}));
  vek::gray2rgb(px.data(), 2, 1, out.data());
  EXPECT_EQ(out, (Bytes{1, 1, 1, 2, 2, 2}));
  vek::rgb2bgr(px.data(), 2, 1, out.data());
  EXPECT_EQ(out, (Bytes{3, 2, 1, 6, 5, 4}));
  vek::rgb2bgr(out.data(), 2, 1, out.data());  // in place, and back
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(ByteReorders, FourByteShufflesInPlace) {
  Bytes px = {1, 2, 3, 4};
  vek::Rgb2Brg(px.data(), 1, 1);
  EXPECT_EQ(px, (Bytes{3, 1, 2, 4}));
  px = {1, 2, 3, 4};
  vek::RevertRgb(px.data(), 1, 1);
  EXPECT_EQ(px, (Bytes{3, 2, 1, 4}));

  const Bytes frame = RandomFrame(7 * 3 * 4, 9);
  Bytes twice = frame, thrice = frame;
  for (int i = 0; i < 2; ++i) vek::RevertRgb(twice.data(), 7, 3);
  for (int i = 0; i < 3; ++i) vek::Rgb2Brg(thrice.data(), 7, 3);
  EXPECT_EQ(twice, frame);
  EXPECT_EQ(thrice, frame);
}

// Sizes that are not positive change nothing; the four-byte shuffles read the low 32 bits of
// their 64-bit sizes as signed ints.
TEST(ByteReorders, SizesThatAreNotPositiveDoNothing) {
  const Bytes src = RandomFrame(64, 4);
  struct Case {
    int w, h;
  } sizes[] = {{0, 5}, {5, 0}, {-2, 3}, {-2, -3}};
  for (const Case& s : sizes) {
    Bytes out(64, 0xA5);
    vek::gray2rgb(src.data(), s.w, s.h, out.data());
    vek::rgb2bgr(src.data(), s.w, s.h, out.data());
    vek::rgba2bgr(src.data(), s.w, s.h, out.data());
    vek::rgba2rgb(src.data(), s.w, s.h, out.data());
    vek::yuva2nv12(src.data(), s.w, s.h, out.data());
    EXPECT_EQ(out, Bytes(64, 0xA5)) << s.w << "x" << s.h;
  }
  Bytes data = src;
  vek::RevertRgb(data.data(), 0xFFFFFFFFull, 2);  // low 32 bits: -1
  vek::Rgb2Brg(data.data(), 2, 1ull << 32);       // low 32 bits: 0
  EXPECT_EQ(data, src);
  vek::RevertRgb(data.data(), (1ull << 32) + 1, 1);  // low 32 bits: 1, one pixel
  EXPECT_EQ(data[0], src[2]);
  EXPECT_EQ(data[4], src[4]);
}

TEST(Yuva2Nv12, TopLeftChromaOfEachBlock) {
  const Bytes yuva = {10, 1, 2, 0, 20, 3, 4, 0, 30, 5, 6, 0, 40, 7, 8, 0};
  Bytes nv12(6);
  vek::yuva2nv12(yuva.data(), 2, 2, nv12.data());
  EXPECT_EQ(nv12, (Bytes{10, 20, 30, 40, 1, 2}));
}

// Odd sizes visit more even pixels than the chroma plane of a (w·h·3)/2-byte buffer holds; the
// pairs stop where the buffer ends (exactly sized here, so a write past it shows).
TEST(Yuva2Nv12, OddSizesStayInsideTheBuffer) {
  struct Case {
    int w, h;
    Bytes chroma;  // pairs of the pixels (0,0), (2,0), ... in row order, as many as fit
  } cases[] = {{3, 3, {1, 2, 9, 10}}, {5, 1, {1, 2}}, {1, 1, {}}, {3, 2, {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const int n = c.w * c.h;
    Bytes yuva(n * 4);
    for (int i = 0; i < n; ++i) {
      yuva[4 * i] = static_cast<unsigned char>(100 + i);
      yuva[4 * i + 1] = static_cast<unsigned char>(4 * i + 1);
      yuva[4 * i + 2] = static_cast<unsigned char>(4 * i + 2);
    }
    Bytes nv12(n * 3 / 2);
    vek::yuva2nv12(yuva.data(), c.w, c.h, nv12.data());
    for (int i = 0; i < n; ++i) EXPECT_EQ(nv12[i], 100 + i);
    EXPECT_EQ(Bytes(nv12.begin() + n, nv12.begin() + n + c.chroma.size()), c.chroma);
  }
}

}  // namespace
