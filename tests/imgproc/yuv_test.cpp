// The colour kernels: gray, full-range NV12/NV21 and video-range NV12, on every kernel path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "tests/imgproc/colour_fixtures.h"
#include "vek/vekfunc.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

using vek::test::RandomFrame;
using vek::test::SemiPlanarBytes;
using Kernel = void (*)(unsigned char*, unsigned char*, int, int);

struct Rgb {
  int r, g, b;
};

// A w x h frame of one colour in R, G, B order (or B, G, R with bgr).
std::vector<unsigned char> Solid(Rgb c, int w, int h, bool bgr = false) {
  std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < frame.size(); i += 3) {
    frame[i] = static_cast<unsigned char>(bgr ? c.b : c.r);
    frame[i + 1] = static_cast<unsigned char>(c.g);
    frame[i + 2] = static_cast<unsigned char>(bgr ? c.r : c.b);
  }
  return frame;
}

std::vector<unsigned char> Convert(Kernel kernel, std::vector<unsigned char> src, size_t dst_bytes, int w, int h) {
  std::vector<unsigned char> dst(dst_bytes, 0xA5);
  kernel(src.data(), dst.data(), w, h);
  return dst;
}

// Colour patches through both kernels of a range, on a frame wide enough for the vector steps and
// their scalar tail (66 = 2 x 32 + 2).
struct Patch {
  Rgb rgb;
  int y, u, v;
  Rgb back;
};

void ExpectPatches(const std::vector<Patch>& patches, Kernel forward, Kernel backward) {
  constexpr int kW = 66, kH = 4;
  for (const Patch& p : patches) {
    SCOPED_TRACE(testing::Message() << "rgb " << p.rgb.r << "," << p.rgb.g << "," << p.rgb.b);
    std::vector<unsigned char> yuv = Convert(forward, Solid(p.rgb, kW, kH), SemiPlanarBytes(kW, kH), kW, kH);
    std::vector<unsigned char> luma(yuv.begin(), yuv.begin() + kW * kH), chroma(yuv.begin() + kW * kH, yuv.end());
    EXPECT_EQ(luma, std::vector<unsigned char>(luma.size(), static_cast<unsigned char>(p.y)));
    for (size_t i = 0; i < chroma.size(); i += 2) {
      ASSERT_EQ(chroma[i], p.u) << "pair " << i / 2;
      ASSERT_EQ(chroma[i + 1], p.v) << "pair " << i / 2;
    }
    EXPECT_EQ(Convert(backward, yuv, static_cast<size_t>(kW) * kH * 3, kW, kH), Solid(p.back, kW, kH));
  }
}

class FullRange : public vek::test::SimdPathTest {};

TEST_P(FullRange, ColourPatches) {
  ExpectPatches({{{255, 255, 255}, 255, 128, 128, {255, 255, 255}},
                 {{0, 0, 0}, 0, 128, 128, {0, 0, 0}},
                 {{255, 0, 0}, 76, 85, 255, {254, 0, 0}},  // the V sum 256 clamps
                 {{0, 0, 255}, 29, 255, 107, {0, 0, 254}},
                 {{0, 255, 0}, 150, 43, 21, {0, 255, 0}},
                 {{10, 20, 30}, 18, 135, 122, {10, 20, 30}}},
                vek::rgb2nv12, vek::nv122rgb);
}

// Byte order variants agree with each other: BGR input equals swapped RGB input, NV21 holds the
// NV12 pairs exchanged, the alpha byte is never read, and the BGR outputs are the RGB ones swapped.
TEST_P(FullRange, ByteOrderVariantsAgree) {
  constexpr int kW = 98, kH = 6;
  const size_t n = static_cast<size_t>(kW) * kH;
  std::vector<unsigned char> rgb = RandomFrame(n * 3, 7), bgr(rgb.size()), rgba(n * 4);
  vek::rgb2bgr(rgb.data(), kW, kH, bgr.data());
  for (size_t i = 0; i < n; ++i) {
    std::copy(&rgb[3 * i], &rgb[3 * i + 3], &rgba[4 * i]);
    rgba[4 * i + 3] = static_cast<unsigned char>(i * 37);
  }
  const std::vector<unsigned char> nv12 = Convert(vek::rgb2nv12, rgb, SemiPlanarBytes(kW, kH), kW, kH);
  EXPECT_EQ(Convert(vek::bgr2nv12, bgr, nv12.size(), kW, kH), nv12);
  EXPECT_EQ(Convert(vek::rgba2nv12, rgba, nv12.size(), kW, kH), nv12);
  std::vector<unsigned char> nv21 = nv12;
  for (size_t i = n; i < nv21.size(); i += 2) std::swap(nv21[i], nv21[i + 1]);
  EXPECT_EQ(Convert(vek::bgr2nv21, bgr, nv12.size(), kW, kH), nv21);

  const std::vector<unsigned char> back = Convert(vek::nv122rgb, nv12, n * 3, kW, kH);
  std::vector<unsigned char> back_bgr(back.size());
  vek::rgb2bgr(back.data(), kW, kH, back_bgr.data());
  EXPECT_EQ(Convert(vek::nv122bgr, nv12, n * 3, kW, kH), back_bgr);
  EXPECT_EQ(Convert(vek::nv212rgb, nv21, n * 3, kW, kH), back);
  EXPECT_EQ(Convert(vek::nv212bgr, nv21, n * 3, kW, kH), back_bgr);
}

VEK_INSTANTIATE_SIMD_PATHS(FullRange);

// The layout of a 4 x 2 frame: 8 lumas, then the pair of the block at columns 0-1 and the pair of
// the block at columns 2-3, each from the block's top-left pixel alone.
TEST(FullRangeLayout, FourByTwoFrame) {
  // Block 0: black top-left, three white. Block 1: (10, 20, 30) top-left, red, green, blue.
  std::vector<unsigned char> rgb = {0,   0,   0,   255, 255, 255, 10, 20,  30, 255, 0, 0,
                                    255, 255, 255, 255, 255, 255, 0,  255, 0,  0,   0, 255};
  std::vector<unsigned char> nv12(12), nv21(12);
  vek::rgb2nv12(rgb.data(), nv12.data(), 4, 2);
  EXPECT_EQ(nv12, (std::vector<unsigned char>{0, 255, 18, 76, 255, 255, 150, 29, 128, 128, 135, 122}));
  std::vector<unsigned char> bgr(rgb.size());
  vek::rgb2bgr(rgb.data(), 4, 2, bgr.data());
  vek::bgr2nv21(bgr.data(), nv21.data(), 4, 2);
  EXPECT_EQ(nv21, (std::vector<unsigned char>{0, 255, 18, 76, 255, 255, 150, 29, 128, 128, 122, 135}));
}

TEST(Gray, Weights) {
  struct Case {
    Rgb rgb;
    int gray;
  } cases[] = {{{255, 255, 255}, 255}, {{1, 1, 1}, 1}, {{0, 1, 0}, 0}, {{10, 20, 30}, 18}, {{255, 0, 0}, 76}};
  for (const Case& c : cases) {
    const std::vector<unsigned char> rgb = Solid(c.rgb, 3, 1), bgr = Solid(c.rgb, 3, 1, true);
    std::vector<unsigned char> rgba = {rgb[0], rgb[1], rgb[2], 9,      rgb[3], rgb[4],
                                       rgb[5], 200,    rgb[6], rgb[7], rgb[8], 0};
    std::vector<unsigned char> out(3);
    const std::vector<unsigned char> expected(3, static_cast<unsigned char>(c.gray));
    vek::rgb2gray(rgb.data(), 3, 1, out.data());
    EXPECT_EQ(out, expected) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    vek::bgr2gray(bgr.data(), 3, 1, out.data());
    EXPECT_EQ(out, expected);
    vek::rgba2gray(rgba.data(), 3, 1, out.data());
    EXPECT_EQ(out, expected);
  }
}

class VideoRange : public vek::test::SimdPathTest {};

TEST_P(VideoRange, ColourPatches) {
  ExpectPatches({{{255, 255, 255}, 237, 128, 128, {255, 255, 255}},
                 {{0, 0, 0}, 16, 128, 128, {0, 0, 0}},
                 {{128, 128, 128}, 127, 128, 128, {128, 128, 128}},
                 {{255, 0, 0}, 82, 90, 240, {255, 0, 0}},
                 {{0, 0, 255}, 42, 240, 110, {1, 1, 255}},
                 {{10, 20, 30}, 32, 134, 123, {11, 20, 31}}},
                vek::rgb2nv12_u8, vek::nv122rgb_u8);
}

// Reading back: Y 235 is not quite white, a luma below 16 counts as 16.
TEST_P(VideoRange, LumaLimitsReadBack) {
  constexpr int kW = 64, kH = 2;
  for (auto [y, gray] : {std::pair<int, int>{235, 253}, {10, 0}, {16, 0}, {255, 255}}) {
    std::vector<unsigned char> yuv(SemiPlanarBytes(kW, kH), 128);
    std::fill(yuv.begin(), yuv.begin() + kW * kH, static_cast<unsigned char>(y));
    EXPECT_EQ(Convert(vek::nv122rgb_u8, yuv, kW * kH * 3, kW, kH),
              std::vector<unsigned char>(kW * kH * 3, static_cast<unsigned char>(gray)))
        << "Y " << y;
  }
}

TEST_P(VideoRange, BgrVariantsAreTheRgbOnesSwapped) {
  constexpr int kW = 70, kH = 4;
  const size_t n = static_cast<size_t>(kW) * kH;
  std::vector<unsigned char> rgb = RandomFrame(n * 3, 11), bgr(n * 3);
  vek::rgb2bgr(rgb.data(), kW, kH, bgr.data());
  const std::vector<unsigned char> yuv = Convert(vek::rgb2nv12_u8, rgb, SemiPlanarBytes(kW, kH), kW, kH);
  EXPECT_EQ(Convert(vek::bgr2nv12_u8, bgr, yuv.size(), kW, kH), yuv);
  const std::vector<unsigned char> back = Convert(vek::nv122rgb_u8, yuv, n * 3, kW, kH);
  std::vector<unsigned char> back_bgr(n * 3);
  vek::rgb2bgr(back.data(), kW, kH, back_bgr.data());
  EXPECT_EQ(Convert(vek::nv122bgr_u8, yuv, n * 3, kW, kH), back_bgr);
}

VEK_INSTANTIATE_SIMD_PATHS(VideoRange);

// Every semi-planar kernel, with whether it has an AVX2 kernel and how many bytes per packed pixel.
struct NamedKernel {
  const char* name;
  Kernel kernel;
  bool to_semi_planar;
  int packed_bytes;
  bool has_avx2;
};

const NamedKernel kSemiPlanarKernels[] = {
    {"bgr2nv12", vek::bgr2nv12, true, 3, true},        {"bgr2nv21", vek::bgr2nv21, true, 3, true},
    {"rgb2nv12", vek::rgb2nv12, true, 3, true},        {"rgba2nv12", vek::rgba2nv12, true, 4, false},
    {"nv122bgr", vek::nv122bgr, false, 3, true},       {"nv122rgb", vek::nv122rgb, false, 3, true},
    {"nv212bgr", vek::nv212bgr, false, 3, true},       {"nv212rgb", vek::nv212rgb, false, 3, true},
    {"rgb2nv12_u8", vek::rgb2nv12_u8, true, 3, true},  {"bgr2nv12_u8", vek::bgr2nv12_u8, true, 3, true},
    {"nv122rgb_u8", vek::nv122rgb_u8, false, 3, true}, {"nv122bgr_u8", vek::nv122bgr_u8, false, 3, true},
};

size_t SourceBytes(const NamedKernel& k, int w, int h) {
  return k.to_semi_planar ? static_cast<size_t>(w) * h * k.packed_bytes : SemiPlanarBytes(w, h);
}
size_t DestinationBytes(const NamedKernel& k, int w, int h) {
  return k.to_semi_planar ? SemiPlanarBytes(w, h) : static_cast<size_t>(w) * h * k.packed_bytes;
}

class SemiPlanarKernels : public vek::test::SimdPathTest {};

// Widths around the 32-pixel steps and a 720p-like width that is not a multiple of 32; buffers are
// exactly sized, so any read or write past a plane shows under AddressSanitizer.
TEST_P(SemiPlanarKernels, MatchScalarByteForByte) {
  const int path = GetParam();
  for (const NamedKernel& k : kSemiPlanarKernels) {
    for (int w : {2, 14, 30, 32, 34, 38, 62, 64, 66, 96, 1282, 1284}) {
      for (int h : {2, 4, 6}) {
        SCOPED_TRACE(testing::Message() << k.name << " " << w << "x" << h);
        const std::vector<unsigned char> src = RandomFrame(SourceBytes(k, w, h), w * 31 + h);
        vek::SetSimdLimit(path);
        const std::vector<unsigned char> out = Convert(k.kernel, src, DestinationBytes(k, w, h), w, h);
        std::vector<unsigned char> reference;
        WithScalar([&] { reference = Convert(k.kernel, src, DestinationBytes(k, w, h), w, h); });
        ASSERT_EQ(out, reference);
      }
    }
  }
}

// Odd sizes are refused in whichever kernel runs, under that kernel's source name; sizes below 1
// are refused silently. Nothing is written either way.
TEST_P(SemiPlanarKernels, RefuseOddAndEmptySizes) {
  struct Size {
    int w, h;
    const char* message;
  } sizes[] = {{13, 4, "not support widthxheight [13,4]"},
               {6, 5, "not support widthxheight [6,5]"},
               {37, 2, "not support widthxheight [37,2]"},
               {1283, 3, "not support widthxheight [1283,3]"},
               {-3, 2, "not support widthxheight [-3,2]"},
               {0, 4, nullptr},
               {4, -2, nullptr}};
  for (const NamedKernel& k : kSemiPlanarKernels) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << k.name << " " << s.w << "x" << s.h);
      const int w = std::max(std::abs(s.w), 1), h = std::max(std::abs(s.h), 1);
      std::vector<unsigned char> src = RandomFrame(SourceBytes(k, w, h) + 8, 3),
                                 dst(DestinationBytes(k, w, h) + 8, 0xA5);
      vek::test::LogCapture log;
      k.kernel(src.data(), dst.data(), s.w, s.h);
      EXPECT_EQ(dst, std::vector<unsigned char>(dst.size(), 0xA5));
      if (s.message == nullptr) {
        EXPECT_TRUE(log.Empty()) << log.Dump();
        continue;
      }
      vek::test::LogLine line;
      ASSERT_TRUE(log.Find(s.message, &line)) << log.Dump();
      EXPECT_EQ(line.tag, "VEKImgProc");
      EXPECT_EQ(line.level, 3);
      EXPECT_EQ(line.source, GetParam() == VEK_SIMD_AVX2 && k.has_avx2 ? "vekimgproc_avx" : "vekimgproc");
    }
  }
}

// The conversions back to RGB for every Y, U and V: 64 frames of 1024 x 64 blocks, where block b
// carries U = b mod 256 and V = b / 256, and the four lumas of frame f are 4f .. 4f + 3.
TEST_P(SemiPlanarKernels, EveryLumaAndChromaMatchesScalar) {
  if (GetParam() != VEK_SIMD_AVX2) GTEST_SKIP() << "the other paths are the scalar kernel";
  constexpr int kW = 2048, kH = 128;
  std::vector<unsigned char> frame(SemiPlanarBytes(kW, kH));
  for (int b = 0; b < 65536; ++b) {
    frame[kW * kH + 2 * b] = static_cast<unsigned char>(b & 255);
    frame[kW * kH + 2 * b + 1] = static_cast<unsigned char>(b >> 8);
  }
  for (Kernel kernel : {vek::nv122rgb, vek::nv212bgr, vek::nv122rgb_u8}) {
    for (int f = 0; f < 64; ++f) {
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) frame[y * kW + x] = static_cast<unsigned char>(4 * f + (y % 2) * 2 + x % 2);
      }
      vek::SetSimdLimit(VEK_SIMD_AVX2);
      const std::vector<unsigned char> out = Convert(kernel, frame, kW * kH * 3, kW, kH);
      std::vector<unsigned char> reference;
      WithScalar([&] { reference = Convert(kernel, frame, kW * kH * 3, kW, kH); });
      ASSERT_EQ(out, reference) << "lumas " << 4 * f << ".." << 4 * f + 3;
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(SemiPlanarKernels);

// NV12 -> RGB -> NV12 gives the frame back within the rounding of the two fixed-point steps, for
// frames whose colours stay inside the RGB cube (each 2 x 2 block of one colour, so the block's
// chroma fits all four pixels). Over every RGB colour both ranges come back within 1.
struct RoundTrip {
  const char* name;
  Kernel to_nv12, to_rgb;
  int luma_tolerance, chroma_tolerance;
};

class SemiPlanarRoundTrip : public vek::test::SimdPathTest {};

TEST_P(SemiPlanarRoundTrip, WithinTheArithmeticsRounding) {
  constexpr int kW = 258, kH = 34;
  const RoundTrip trips[] = {{"full range", vek::rgb2nv12, vek::nv122rgb, 1, 1},
                             {"video range", vek::rgb2nv12_u8, vek::nv122rgb_u8, 1, 1}};
  std::vector<unsigned char> blocks = RandomFrame(static_cast<size_t>(kW / 2) * (kH / 2) * 3, 5);
  std::vector<unsigned char> rgb(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      std::copy_n(&blocks[((y / 2) * (kW / 2) + x / 2) * 3], 3, &rgb[(static_cast<size_t>(y) * kW + x) * 3]);
    }
  }
  for (const RoundTrip& t : trips) {
    SCOPED_TRACE(t.name);
    const std::vector<unsigned char> yuv = Convert(t.to_nv12, rgb, SemiPlanarBytes(kW, kH), kW, kH);
    const std::vector<unsigned char> again =
        Convert(t.to_nv12, Convert(t.to_rgb, yuv, rgb.size(), kW, kH), yuv.size(), kW, kH);
    int worst_luma = 0, worst_chroma = 0;
    for (size_t i = 0; i < yuv.size(); ++i) {
      int& worst = i < static_cast<size_t>(kW) * kH ? worst_luma : worst_chroma;
      worst = std::max(worst, std::abs(yuv[i] - again[i]));
    }
    EXPECT_LE(worst_luma, t.luma_tolerance);
    EXPECT_LE(worst_chroma, t.chroma_tolerance);
  }
}

VEK_INSTANTIATE_SIMD_PATHS(SemiPlanarRoundTrip);

}  // namespace
