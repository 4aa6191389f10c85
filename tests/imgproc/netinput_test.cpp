// Network input preparation: type conversion and layout, mean and scale, byte normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "resize_reference.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::LogCapture;

// Checks the steps that turn image bytes into network input by comparing floats and bytes exactly,
// against hand-worked values, the plain formula or the same call run under WithScalar. The plain
// tests pin down formulas, layouts and refusals on tiny arrays, while the two fixtures built on
// SimdPathTest repeat the kernels on the SIMD paths. Because the fixtures compare without a
// tolerance, a vector path that rounds differently from the scalar loop fails. Refused calls are
// recognised by the captured log text and by marker values that must survive in the output.
TEST(Normalize, FullAndVideoRange) {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<float> full(256), video(256);
  ASSERT_TRUE(vek::Normalize(bytes.data(), full.data(), 256, vek::IMG_DATA_RANGE_FULL));
  ASSERT_TRUE(vek::Normalize(bytes.data(), video.data(), 256, vek::IMG_DATA_RANGE_VIDEO));
  for (int i = 0; i < 256; ++i) {
    // A true division: multiplying by the rounded 1/255 differs for some bytes.
    EXPECT_EQ(full[i], static_cast<float>(i) / 255.0f) << i;
  }
  EXPECT_EQ(full[255], 1.0f);
  // Video range maps a byte b to (b - 16) / 219 without clamping: 16 gives 0 and 235 gives 1, but
  // 0 gives -16/219 = -0.073 and 255 gives 239/219 = 1.091.
  EXPECT_EQ(video[16], 0.0f);
  EXPECT_EQ(video[235], 1.0f);
  EXPECT_FLOAT_EQ(video[0], -0.073059358f);
  EXPECT_FLOAT_EQ(video[255], 1.0913242f);
}

class NormalizePaths : public vek::test::SimdPathTest {};

// Every byte value on every path equals the true quotient of the scalar reference (the AVX2 path
// multiplies by a split reciprocal instead of dividing). The counts and starts put each byte both
// in the vector blocks and in the tails.
TEST_P(NormalizePaths, EveryByteIsTheTrueQuotient) {
  std::vector<uint8_t> bytes(256 + 7);
  // 97 is odd, so i * 97 modulo 256 visits all 256 values in the first 256 elements, and the last
  // seven repeat the first seven. Starting at 3 skips the bytes 0, 97 and 194, but elements 256 to
  // 258 bring them back, so both starts still cover every value.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 97);  // every value, scattered
  for (vek::IMG_DATA_RANGE range : {vek::IMG_DATA_RANGE_FULL, vek::IMG_DATA_RANGE_VIDEO}) {
    const bool full = range == vek::IMG_DATA_RANGE_FULL;
    for (int start : {0, 3}) {
      const int count = static_cast<int>(bytes.size()) - start;
      // No quotient comes near -9 (the lowest is -16/219), so an element the kernel skips cannot
      // pass.
      std::vector<float> out(count, -9.0f);
      ASSERT_TRUE(vek::Normalize(bytes.data() + start, out.data(), count, range));
      for (int i = 0; i < count; ++i) {
        const int b = bytes[start + i];
        // The 16 is subtracted as an integer, which is exact, so the division is the only rounding
        // step in the expected value.
        const float expected = full ? static_cast<float>(b) / 255.0f : static_cast<float>(b - 16) / 219.0f;
        ASSERT_EQ(out[i], expected) << "byte " << b << (full ? " full" : " video") << " range, start " << start;
      }
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(NormalizePaths);

TEST(Normalize, RefusesOtherRangesWhateverTheCount) {
  LogCapture log;
  uint8_t b = 7;
  float f = -5.0f;
  // The range is checked even when the count is zero, so an empty call with a bad range still
  // answers false and logs.
  EXPECT_FALSE(vek::Normalize(&b, &f, 0, static_cast<vek::IMG_DATA_RANGE>(2)));
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "error range_type: 2"));
  EXPECT_FALSE(vek::Normalize(&b, &f, 1, static_cast<vek::IMG_DATA_RANGE>(-1)));
  EXPECT_EQ(f, -5.0f);
  EXPECT_TRUE(vek::Normalize(&b, &f, 0, vek::IMG_DATA_RANGE_FULL));  // valid range, nothing to write
  EXPECT_EQ(f, -5.0f);
}

TEST(ConvertTo, BytesToPlanarAndInterleavedFloats) {
  const uint8_t rgb[6] = {10, 20, 30, 11, 21, 31};  // two pixels
  float planar[6], plain[6];
  // Planar output stores channel k of pixel p at k * w * h + p, so the two pixels become the
  // planes 10,11 then 20,21 then 30,31.
  vek::ConvertTo(const_cast<uint8_t*>(rgb), planar, VEKDATATYPE_U8, VEKDATATYPE_F32, 2, 1, 3, true, 1.0f);
  EXPECT_EQ(std::vector<float>(planar, planar + 6), (std::vector<float>{10, 11, 20, 21, 30, 31}));
  // Without the planar flag the order stays as it was and only the scale applies: 11 * 0.5 = 5.5.
  vek::ConvertTo(const_cast<uint8_t*>(rgb), plain, VEKDATATYPE_U8, VEKDATATYPE_F32, 2, 1, 3, false, 0.5f);
  EXPECT_EQ(std::vector<float>(plain, plain + 6), (std::vector<float>{5, 10, 15, 5.5f, 10.5f, 15.5f}));

  // Other channel counts and a scale that is not exact in binary.
  const int w = 3, h = 2, c = 4;
  auto bytes = vek::test::RandomBytes(w * h * c, 1);
  std::vector<float> out(bytes.size());
  // This factor is already rounded, and the expected values multiply by the same float. Dividing
  // by 255 here, as the Normalize tests do, would differ for some bytes.
  const float scale = 1.0f / 255.0f;
  vek::ConvertTo(bytes.data(), out.data(), VEKDATATYPE_U8, VEKDATATYPE_F32, w, h, c, true, scale);
  for (int p = 0; p < w * h; ++p)
    for (int k = 0; k < c; ++k) EXPECT_EQ(out[k * w * h + p], static_cast<float>(bytes[p * c + k]) * scale);
}

TEST(ConvertTo, SignedBytesAreSigned) {
  const uint8_t bytes[3] = {0xFF, 0x80, 0x7F};
  float out[3];
  // As signed bytes these are -1, -128 and 127, and a quarter of each is -0.25, -32 and 31.75.
  // Read as unsigned, 0xFF would give 63.75.
  vek::ConvertTo(const_cast<uint8_t*>(bytes), out, VEKDATATYPE_S8, VEKDATATYPE_F32, 3, 1, 1, false, 0.25f);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{-0.25f, -32.0f, 31.75f}));
}

TEST(ConvertTo, FloatsToBytesRoundHalfUpAndSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // At a scale of 255, 0.5 gives 127.5 and rounds to 128, which rounding half to even would give
  // too. The 0.3 row tells the two apart: its float product is 76.5, expected as 77 where half to
  // even gives 76. Values past either end saturate and NaN becomes 0.
  struct Case {
    float v;
    uint8_t expected;
  } cases[] = {{0.5f, 128}, {0.001f, 0}, {1.0f, 255}, {0.0f, 0}, {0.3f, 77}, {2.0f, 255}, {-1.0f, 0}, {nan, 0}};
  for (const Case& t : cases) {
    float v = t.v;
    uint8_t out = 0xEE;
    vek::ConvertTo(&v, &out, VEKDATATYPE_F32, VEKDATATYPE_U8, 1, 1, 1, false, 255.0f);
    EXPECT_EQ(out, t.expected) << t.v;
  }
  const float px[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};  // two interleaved pixels
  uint8_t planes[6];
  // The same planar rule applies in this direction: 0.1 and 0.4 are the first channel of the two
  // pixels, so plane 0 holds 1 and 4.
  vek::ConvertTo(const_cast<float*>(px), planes, VEKDATATYPE_F32, VEKDATATYPE_U8, 2, 1, 3, true, 10.0f);
  EXPECT_EQ(std::vector<uint8_t>(planes, planes + 6), (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
}

TEST(ConvertTo, RefusesOtherTypePairs) {
  // The types are kept as plain ints so that one number serves both the cast to the enum and the
  // expected log text.
  struct Case {
    int src_type, dst_type;
    bool planar;
  } cases[] = {{0, 0, false}, {1, 1, false}, {4, 1, true}, {0, 4, false}, {2, 1, false}};
  for (const Case& t : cases) {
    LogCapture log;
    uint8_t src[4] = {1, 2, 3, 4};
    float dst[4] = {9, 9, 9, 9};
    vek::ConvertTo(src, dst, static_cast<VEKDataType_>(t.src_type), static_cast<VEKDataType_>(t.dst_type), 2, 2, 1,
                   t.planar, 1.0f);
    char text[80];
    std::snprintf(text, sizeof(text), "ConvertTo only support src_type[%d] -> dst_type[%d]", t.src_type, t.dst_type);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, text)) << log.Dump();
    EXPECT_EQ(std::vector<float>(dst, dst + 4), std::vector<float>(4, 9.0f));
  }
}

// Each value becomes (v - mean) * scale with the constants of its plane: in plane 2, (5 - 3) * 4 =
// 8 and (6 - 3) * 4 = 12. A null mean skips the subtraction, a null scale skips the
// multiplication, and with both null the data stays as it is.
TEST(SubstractMeanNormalize, EachPlaneWithItsOwnMeanAndScale) {
  const std::vector<float> data = {1, 2, 3, 4, 5, 6};  // three planes of two
  const float mean[3] = {1, 2, 3}, scale[3] = {2, 3, 4};
  struct Case {
    const float* mean;
    const float* scale;
    std::vector<float> expected;
  } cases[] = {
      {mean, scale, {0, 2, 3, 6, 8, 12}},
      {mean, nullptr, {0, 1, 1, 2, 2, 3}},
      {nullptr, scale, {2, 4, 9, 12, 20, 24}},
      {nullptr, nullptr, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& t : cases) {
    // The function works in place, so every case starts from a fresh copy.
    auto v = data;
    vek::SubstractMeanNormalize(v.data(), 2, 1, 3, t.mean, t.scale);
    EXPECT_EQ(v, t.expected);
  }
}

class NetInputPaths : public vek::test::SimdPathTest {};

TEST_P(NetInputPaths, KernelsMatchThePlainLoops) {
  const float mean[3] = {123.675f, 116.28f, 103.53f}, scale[3] = {0.0171f, 0.0175f, 0.0174f};
  // The sizes lie below, at and just past multiples of four and eight, so block loops and their
  // tails both run. The three planes are adjacent, so a kernel writing past the end of one would
  // disturb the next.
  for (int plane : {1, 3, 4, 7, 8, 9, 31, 33, 37 * 23}) {
    auto data = vek::test::RandomFloats(plane * 3, plane);
    for (auto& v : data) v = v * 128 + 128;
    // Variant 0 uses mean and scale, 1 only the mean, 2 only the scale.
    for (int variant = 0; variant < 3; ++variant) {
      const float* m = variant == 2 ? nullptr : mean;
      const float* s = variant == 1 ? nullptr : scale;
      auto ref = data, out = data;
      WithScalar([&] { vek::SubstractMeanNormalize(ref.data(), plane, 1, 3, m, s); });
      vek::SubstractMeanNormalize(out.data(), plane, 1, 3, m, s);
      EXPECT_EQ(out, ref) << "plane " << plane << " variant " << variant;
    }
    auto bytes = vek::test::RandomBytes(plane, plane + 1);
    std::vector<float> ref(plane), out(plane);
    WithScalar([&] { vek::linearEquation_u8fp32(ref.data(), bytes.data(), 0.0078125f, -1.0f, plane); });
    vek::linearEquation_u8fp32(out.data(), bytes.data(), 0.0078125f, -1.0f, plane);
    EXPECT_EQ(out, ref) << "count " << plane;
    // 0.0078125 is 1/128, so each result is exact in a float: 0 gives -1, 128 gives 0 and 255
    // gives 0.9921875. This ties the scalar reference itself to the formula.
    for (int i = 0; i < plane; ++i) EXPECT_EQ(out[i], static_cast<float>(bytes[i]) * 0.0078125f - 1.0f);
    for (auto range : {vek::IMG_DATA_RANGE_FULL, vek::IMG_DATA_RANGE_VIDEO}) {
      WithScalar([&] { vek::Normalize(bytes.data(), ref.data(), plane, range); });
      vek::Normalize(bytes.data(), out.data(), plane, range);
      EXPECT_EQ(out, ref) << "count " << plane << " range " << range;
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(NetInputPaths);

}  // namespace
