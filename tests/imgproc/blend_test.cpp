// Blending, gamma, colour adjustment and mask dequantisation: worked values, SIMD kernels against
// the scalar loops with the rounding difference they are allowed, and the refused format.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imgproc/vekimgproc.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

using vek::test::LogCapture;
using vek::test::SimdPathTest;

std::vector<unsigned char> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng() & 0xFF);
  return v;
}

// Alphas that hit exact halves (0.5 with an odd difference) as well as arbitrary values.
std::vector<float> MixedAlphas(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  const float fixed[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  std::vector<float> v(n);
  for (auto& a : v) a = rng() % 3 == 0 ? fixed[rng() % 5] : dist(rng);
  return v;
}

// A SIMD byte may be one below the plain loop's where the blended value is exactly an even
// integer plus one half (round half to even against half up).
::testing::AssertionResult BlendByteOk(unsigned char simd, unsigned char scalar, float fg, float bg, float a) {
  if (simd == scalar) return ::testing::AssertionSuccess();
  const float v = bg * (1.0f - a) + fg * a;
  const float f = std::floor(v);
  if (v - f == 0.5f && std::fmod(f, 2.0f) == 0.0f && simd + 1 == scalar) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "simd " << int(simd) << " scalar " << int(scalar) << " fg " << fg << " bg "
                                       << bg << " a " << a << " v " << v;
}

// The alpha a byte of the frame is blended with.
float AlphaOfByte(const std::vector<float>& alpha, int w, int h, _VEKImgFmt fmt, int k) {
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) return alpha[k / 3];
  if (k < w * h) return alpha[k];
  const int r = (k - w * h) / w, j = ((k - w * h) % w) / 2;
  return alpha[2 * r * w + 2 * j];
}

size_t FrameBytes(int w, int h, _VEKImgFmt fmt) {
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) return static_cast<size_t>(w) * h * 3;
  return static_cast<size_t>(w) * h + static_cast<size_t>(h / 2) * w;
}

TEST(AlphaBlending, WorkedValuesOfThePlainLoop) {
  vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);
  unsigned char fg[] = {200, 200, 200, 1, 1, 1};
  unsigned char bg[] = {100, 100, 100, 0, 0, 0};
  unsigned char dst[6] = {};
  float alpha[] = {0.25f, 0.5f};
  vek::AlphaBlending(fg, bg, dst, 2, 1, VEKIMGFMT_RGB, alpha);
  const unsigned char expected[] = {125, 125, 125, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], expected[i]) << i;
}

TEST(AlphaBlending, ChromaPairTakesTheTopLeftAlphaOfItsBlock) {
  // NV12 4x2: pair 0 (bytes 8, 9) follows alpha[0], pair 1 (bytes 10, 11) alpha[2]; the other alphas
  // of the blocks do not reach chroma.
  vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);
  std::vector<unsigned char> fg(12, 200), bg(12, 100), dst(12, 0);
  float alpha[] = {1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  vek::AlphaBlending(fg.data(), bg.data(), dst.data(), 4, 2, VEKIMGFMT_NV12, alpha);
  EXPECT_EQ(dst[8], 200);
  EXPECT_EQ(dst[9], 200);
  EXPECT_EQ(dst[10], 150);
  EXPECT_EQ(dst[11], 150);
  EXPECT_EQ(dst[0], 200);
  EXPECT_EQ(dst[1], 100);
}

class BlendPaths : public SimdPathTest {};

TEST_P(BlendPaths, UnsupportedFormatIsLoggedByTheKernelThatRuns) {
  struct Expect {
    const char* tag;
    const char* source;
  } by_path[] = {{"VEKFUNC", "vekfunc"}, {"VEKImgProc_SSE", "vekimgproc_sse"}, {"VEKFUNC", "vekfunc_avx"}};
  for (_VEKImgFmt fmt : {VEKIMGFMT_RGBA, VEKIMGFMT_GRAY, VEKIMGFMT_NV12_VIDEORANGE}) {
    std::vector<unsigned char> fg(64, 9), bg(64, 9), dst(64, 77);
    std::vector<float> alpha(16, 0.5f);
    LogCapture log;
    vek::AlphaBlending(fg.data(), bg.data(), dst.data(), 4, 4, fmt, alpha.data());
    vek::test::LogLine line;
    const std::string text = "AlphaBlending not support imgfmt: " + std::to_string(fmt);
    ASSERT_TRUE(log.Find(text, &line)) << log.Dump();
    EXPECT_EQ(line.tag, by_path[GetParam()].tag);
    EXPECT_EQ(line.source, by_path[GetParam()].source);
    EXPECT_EQ(line.level, 3);
    EXPECT_EQ(dst, std::vector<unsigned char>(64, 77));
  }
}

TEST_P(BlendPaths, MatchScalarUpToHalfEvenRounding) {
  const int sizes[][2] = {{2, 2}, {4, 2}, {7, 3}, {16, 2}, {18, 4}, {33, 9}, {34, 6}, {66, 31}, {129, 3}};
  for (_VEKImgFmt fmt : {VEKIMGFMT_RGB, VEKIMGFMT_BGR, VEKIMGFMT_NV21, VEKIMGFMT_NV12}) {
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      const size_t bytes = FrameBytes(w, h, fmt);
      std::vector<unsigned char> fg = RandomBytes(bytes, w * 7 + h), bg = RandomBytes(bytes, w + h * 5);
      std::vector<float> alpha = MixedAlphas(static_cast<size_t>(w) * h, w * h);
      // Bytes a frame leaves unwritten (the last of each chroma row when w is odd) keep fg's value,
      // as they do in place; one guard byte follows.
      std::vector<unsigned char> out = fg, ref = fg;
      out.push_back(0xEE);
      ref.push_back(0xEE);
      vek::AlphaBlending(fg.data(), bg.data(), out.data(), w, h, fmt, alpha.data());
      WithScalar([&] { vek::AlphaBlending(fg.data(), bg.data(), ref.data(), w, h, fmt, alpha.data()); });
      const bool exact = GetParam() == VEK_SIMD_SCALAR ||
                         (GetParam() == VEK_SIMD_SSE42 && (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR));
      for (size_t k = 0; k < bytes; ++k) {
        if (exact) {
          ASSERT_EQ(out[k], ref[k]) << "fmt " << fmt << " " << w << "x" << h << " byte " << k;
        } else {
          ASSERT_TRUE(BlendByteOk(out[k], ref[k], fg[k], bg[k], AlphaOfByte(alpha, w, h, fmt, static_cast<int>(k))))
              << "fmt " << fmt << " " << w << "x" << h << " byte " << k;
        }
      }
      EXPECT_EQ(out[bytes], 0xEE) << "wrote past the frame";

      // In place over fg gives the same bytes.
      std::vector<unsigned char> inplace = fg;
      vek::AlphaBlending(inplace.data(), bg.data(), inplace.data(), w, h, fmt, alpha.data());
      ASSERT_TRUE(std::equal(inplace.begin(), inplace.end(), out.begin())) << "fmt " << fmt << " " << w << "x" << h;
    }
  }
}

TEST_P(BlendPaths, ImgFusionKeepsImgUnderFullMaskAndCopiesBgUnderNone) {
  for (int n : {5, 31, 32, 33, 100}) {
    std::vector<unsigned char> img = RandomBytes(n * 3, n), bg = RandomBytes(n * 3, n + 1);
    std::vector<unsigned char> kept = img, copied = img;
    std::vector<float> full(n, 255.0f), none(n, 0.0f);
    vek::ImgFusion(kept.data(), bg.data(), full.data(), n, 1);
    vek::ImgFusion(copied.data(), bg.data(), none.data(), n, 1);
    EXPECT_EQ(kept, img) << n;
    EXPECT_EQ(copied, bg) << n;
  }
}

TEST_P(BlendPaths, ImgFusionMatchesScalarUpToHalfEvenRounding) {
  for (int n : {1, 31, 32, 47, 48, 49, 1001}) {
    std::vector<unsigned char> img = RandomBytes(n * 3, n + 2), bg = RandomBytes(n * 3, n + 3);
    std::vector<float> mask = MixedAlphas(n, n);
    for (float& m : mask) m *= 255.0f;
    std::vector<unsigned char> out = img, ref = img;
    vek::ImgFusion(out.data(), bg.data(), mask.data(), n, 1);
    WithScalar([&] { vek::ImgFusion(ref.data(), bg.data(), mask.data(), n, 1); });
    for (int k = 0; k < n * 3; ++k) {
      ASSERT_TRUE(BlendByteOk(out[k], ref[k], img[k], bg[k], mask[k / 3] * 0.00392156f)) << "n " << n << " byte " << k;
    }
  }
}

TEST_P(BlendPaths, GammaTableValuesAndIdenticalKernels) {
  struct Case {
    float gamma;
    unsigned char in, out;
  } cases[] = {{1.0f, 0, 0}, {1.0f, 77, 77}, {1.0f, 255, 255}, {0.5f, 64, 128}, {0.5f, 1, 16}, {2.0f, 128, 64}};
  for (const Case& c : cases) {
    std::vector<unsigned char> src(37, c.in), dst(37, 0);
    vek::GammaLut(src.data(), dst.data(), c.gamma, 37, 1);
    EXPECT_EQ(dst, std::vector<unsigned char>(37, c.out)) << "gamma " << c.gamma << " in " << int(c.in);
  }

  // Every byte value, in place, against the scalar table; lengths that leave tails.
  for (float gamma : {0.45f, 1.0f, 2.2f, 0.0f}) {
    for (int n : {256, 257, 300}) {
      std::vector<unsigned char> src(n);
      for (int i = 0; i < n; ++i) src[i] = static_cast<unsigned char>((i * 151) & 0xFF);
      std::vector<unsigned char> out = src, ref(n);
      vek::GammaLut(out.data(), out.data(), gamma, n, 1);
      WithScalar([&] { vek::GammaLut(src.data(), ref.data(), gamma, n, 1); });
      EXPECT_EQ(out, ref) << "gamma " << gamma << " n " << n;
    }
  }

  unsigned char untouched[4] = {1, 2, 3, 4};
  unsigned char src0[4] = {9, 9, 9, 9};
  vek::GammaLut(src0, untouched, 0.5f, 0, 0);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(untouched[3], 4);
}

TEST_P(BlendPaths, AdjustColorWorkedValues) {
  // Wide enough (40 pixels) for the AVX2 kernel's 32-pixel steps.
  const int w = 40;
  struct Case {
    unsigned char in[3];
    float mask, alpha;
    unsigned char out[3];
  } cases[] = {
      {{100, 50, 200}, 1.0f, 0.1f, {72, 72, 72}},     // alpha at or below low: luminance + 1
      {{100, 50, 200}, 1.0f, 0.9f, {100, 50, 200}},   // at or above low + range: unchanged
      {{255, 255, 255}, 1.0f, 0.0f, {255, 255, 255}},  // white saturates rather than wrapping to black
      {{100, 50, 200}, 0.0f, 0.0f, {100, 50, 200}},   // mask 0: left alone
      {{100, 50, 200}, -1.0f, 0.0f, {100, 50, 200}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> rgb(w * 3);
    for (int x = 0; x < w; ++x) std::copy(c.in, c.in + 3, rgb.begin() + 3 * x);
    std::vector<float> mask(w, c.mask), alpha(w, c.alpha);
    vek::AdjustColor(w, 1, rgb.data(), 0.5f, 0.2f, mask.data(), alpha.data());
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(rgb[3 * x + k], c.out[k]) << "pixel " << x << " channel " << k;
    }
  }
}

TEST_P(BlendPaths, AdjustColorWithinOneOfScalarAndOnlyWhereMasked) {
  const int w = 101, h = 5;
  std::vector<unsigned char> rgb = RandomBytes(w * h * 3, 11);
  std::vector<float> alpha = MixedAlphas(w * h, 12), mask(w * h);
  for (int i = 0; i < w * h; ++i) mask[i] = (i % 7 == 3 || (i / 50) % 3 == 2) ? 0.0f : 1.0f;
  std::vector<unsigned char> out = rgb, ref = rgb;
  vek::AdjustColor(w, h, out.data(), 0.6f, 0.2f, mask.data(), alpha.data());
  WithScalar([&] { vek::AdjustColor(w, h, ref.data(), 0.6f, 0.2f, mask.data(), alpha.data()); });
  for (int i = 0; i < w * h * 3; ++i) {
    ASSERT_LE(std::abs(out[i] - ref[i]), 1) << "byte " << i;
    if (!(mask[i / 3] > 0.0f)) {
      ASSERT_EQ(out[i], rgb[i]) << "unmasked byte " << i << " changed";
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(BlendPaths);

TEST(DequantizeMask, LevelsToBytes) {
  // 4 levels: 1 -> 63 by truncation; the AVX2 groups of four round half to even and give 64.
  {
    vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);
    std::vector<unsigned char> plain = {0, 1, 2, 3, 4, 9, 1};
    vek::DequantizeMask(4, plain.data(), 7, 1);
    EXPECT_EQ(plain, (std::vector<unsigned char>{0, 63, 127, 191, 255, 255, 63}));
  }
  if (vek::VEKDevInfo::GetSimdLevel() >= VEK_SIMD_AVX2) {
    std::vector<unsigned char> avx = {0, 1, 2, 3, 4, 9, 1};
    vek::DequantizeMask(4, avx.data(), 7, 1);
    // Bytes 0-3 form one group of four; 4-6 are the plain loop's tail.
    EXPECT_EQ(avx, (std::vector<unsigned char>{0, 64, 128, 191, 255, 255, 63}));
  }

  // No levels: no division by zero; 0 stays 0 and the rest is full, on either kernel.
  for (int limit : {VEK_SIMD_SCALAR, VEK_SIMD_AVX2}) {
    vek::test::ScopedSimdLimit path(limit);
    std::vector<unsigned char> zero = {0, 3, 0, 200, 1};
    vek::DequantizeMask(0, zero.data(), 5, 1);
    EXPECT_EQ(zero, (std::vector<unsigned char>{0, 255, 0, 255, 255})) << "limit " << limit;
  }
}

TEST(DequantizeMask, AvxMatchesTheGroupsOfFourOnLongPlanes) {
  if (vek::VEKDevInfo::GetSimdLevel() < VEK_SIMD_AVX2) GTEST_SKIP() << "no AVX2";
  // Every byte value, 1,003 bytes (a tail of 3); levels below 16 take the table, the rest floats.
  for (int levels : {0, 1, 2, 3, 4, 7, 15, 16, 17, 100, 255}) {
    std::vector<unsigned char> plane(1003);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<unsigned char>((i * 7) & 0xFF);
    std::vector<unsigned char> expect = plane;
    const float rcp = 1.0f / static_cast<float>(levels);
    const size_t groups = plane.size() / 4 * 4;
    for (size_t i = 0; i < plane.size(); ++i) {
      if (i >= groups) {
        float v = levels == 0 ? (expect[i] > 0 ? 1.0f : 0.0f) : expect[i] / static_cast<float>(levels);
        expect[i] = static_cast<unsigned char>(static_cast<int>(std::min(v, 1.0f) * 255.0f));
        continue;
      }
      float v = expect[i] * rcp;
      v = std::isnan(v) ? 0.0f : std::min(std::max(v, 0.0f), 1.0f);
      expect[i] = static_cast<unsigned char>(std::nearbyint(v * 255.0f));  // half to even
    }
    vek::DequantizeMask(static_cast<unsigned char>(levels), plane.data(), 1003, 1);
    EXPECT_EQ(plane, expect) << "levels " << levels;
  }
}

}  // namespace
