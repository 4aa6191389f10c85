// Fast 8-bit resize, ResizeFast, ResizeNV21 and the resize half of the image flat API.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "resize_reference.h"
#include "imgproc/vekimgproc.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"
#include "vek/vekimage_api.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

using vek::test::DeviationFromReference;
using vek::test::kResizeSizes;
using vek::test::LogCapture;
using vek::test::RandomBytes;
using vek::test::RandomFloats;
using vek::test::ResizeSize;

// Checks the fast byte resize and the functions built on it, mostly by running a second route that
// must give the same bytes. FastResizePaths repeats its tests on the SIMD paths, FastResizeVector
// holds properties that only the vector passes have, and the plain tests cover refusals, type
// dispatch, NV21 frames and the flat API. The SIMD limit is state shared by all these calls, so a
// test that lowers it for a reference must set it again before the call under test.
class FastResizePaths : public vek::test::SimdPathTest {};

// With SSE4.2 or AVX2 the result rounds to nearest and both vector passes give the same bytes;
// without either it is the bilinear resize.
TEST_P(FastResizePaths, MatchesItsReferenceOnEveryPath) {
  for (const ResizeSize& s : kResizeSizes) {
    for (int c : {1, 2, 3, 4, 5}) {
      auto src = RandomBytes(static_cast<size_t>(s.sw) * s.sh * c, s.dw * 13 + c);
      std::vector<uint8_t> expected(static_cast<size_t>(s.dw) * s.dh * c, 0), out(expected.size(), 0);
      if (GetParam() == VEK_SIMD_SCALAR) {
        // The bilinear fallback has no five-channel form, so there is nothing to compare with
        // here. FiveChannelsNeedTheVectorPath checks that refusal.
        if (c > 4) continue;
        vek::ResizeBilinearU8(src.data(), s.sw, s.sh, expected.data(), s.dw, s.dh, c, nullptr);
      } else {
        // The SSE4.2 pass is the reference for both vector paths, so the AVX2 run is checked byte
        // for byte against it. The guard lasts only to the end of this block.
        vek::test::ScopedSimdLimit sse(VEK_SIMD_SSE42);
        vek::ResizeBilinearFastU8(src.data(), s.sw, s.sh, expected.data(), s.dw, s.dh, c, nullptr);
      }
      // Selects the tested path again after the reference ran under a different limit.
      vek::SetSimdLimit(GetParam());
      vek::ResizeBilinearFastU8(src.data(), s.sw, s.sh, out.data(), s.dw, s.dh, c, nullptr);
      EXPECT_EQ(out, expected) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " c=" << c;
    }
  }
}

TEST_P(FastResizePaths, EqualSizesCopy) {
  auto src = RandomBytes(7 * 5 * 3, 3);
  std::vector<uint8_t> out(src.size());
  vek::ResizeBilinearFastU8(src.data(), 7, 5, out.data(), 7, 5, 3, nullptr);
  EXPECT_EQ(out, src);
}

// A kept table gives the bytes of a fresh one, is reused while the sizes stay and rebuilt when they
// change (a thumbnail of 1280 x 720 frames among them: one channel reduced about 13 times).
TEST_P(FastResizePaths, KeptTableGivesTheSameBytes) {
  // The order matters: the second row reuses the first table with new pixels, the next three force
  // a rebuild, and the last returns to the first size after others have replaced it. Rows three
  // and five share the destination 37 x 23 but not the source size, so a table matched by
  // destination alone would give wrong bytes. Row five is also an exact halving.
  struct Case {
    int sw, sh, dw, dh, c;
  } cases[] = {{1280, 720, 96, 54, 1}, {1280, 720, 96, 54, 1}, {61, 41, 37, 23, 3},
               {97, 51, 13, 7, 1},     {74, 46, 37, 23, 2},   {1280, 720, 96, 54, 1}};
  vek::FastResizeTable* table = nullptr;
  int seed = 0;
  for (const Case& k : cases) {
    auto src = RandomBytes(static_cast<size_t>(k.sw) * k.sh * k.c, ++seed);
    // The two buffers start with different values, so a byte that both calls skip still shows up
    // as a difference.
    std::vector<uint8_t> expected(static_cast<size_t>(k.dw) * k.dh * k.c, 0), out(expected.size(), 1);
    vek::ResizeBilinearFastU8(src.data(), k.sw, k.sh, expected.data(), k.dw, k.dh, k.c, nullptr);
    ASSERT_EQ(vek::ResizeBilinearFastU8Kept(src.data(), k.sw, k.sh, out.data(), k.dw, k.dh, k.c, &table, nullptr),
              VEK_OK);
    EXPECT_EQ(out, expected) << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh << " c=" << k.c;
    // Without a vector pass the bilinear resize runs and no table is made.
    EXPECT_EQ(table != nullptr, GetParam() != VEK_SIMD_SCALAR);
  }
  // The refused call comes while a table may still be held. The caller keeps ownership of it and
  // has to free it.
  EXPECT_EQ(vek::ResizeBilinearFastU8Kept(nullptr, 4, 4, nullptr, 2, 2, 1, &table, nullptr), VEK_ERR_INVALID_PARAM);
  // On the scalar path no table was made, hence the check. Freeing takes the address of the
  // pointer and leaves it null.
  if (table != nullptr) vek::FreeFastResizeTable(&table, nullptr);
  EXPECT_EQ(table, nullptr);
}

VEK_INSTANTIATE_SIMD_PATHS(FastResizePaths);

class FastResizeVector : public ::testing::Test {
 protected:
  void SetUp() override {
    // This asks what the hardware supports, not what the current limit allows. Skipping in SetUp
    // keeps the test body from running, where the bilinear fallback would follow other rounding
    // rules.
    if (vek::VEKDevInfo::GetHardwareSimdLevel() < VEK_SIMD_SSE42) GTEST_SKIP() << "no vector path";
  }
};

// Rounded weights and the + 2 before the last shift keep every byte within one of the exact value.
TEST_F(FastResizeVector, FollowsTheHalfPixelGridRoundedToNearest) {
  for (const ResizeSize& s : kResizeSizes) {
    const int c = 3;
    auto src = RandomBytes(static_cast<size_t>(s.sw) * s.sh * c, 21);
    std::vector<uint8_t> out(static_cast<size_t>(s.dw) * s.dh * c);
    vek::ResizeBilinearFastU8(src.data(), s.sw, s.sh, out.data(), s.dw, s.dh, c, nullptr);
    auto dev = DeviationFromReference(src, s.sw, s.sh, out, s.dw, s.dh, c);
    EXPECT_LE(dev.below, 1.0) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    EXPECT_LE(dev.above, 1.0) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
  }
}

TEST_F(FastResizeVector, HalvingRoundsToNearest) {
  // Halving averages a 2 x 2 block and rounds to nearest, with halves going up: 1/4 gives 0,
  // 1019/4 = 254.75 gives 255, 2/4 = 0.5 gives 1 and 101/4 = 25.25 gives 25.
  struct Case {
    uint8_t block[4];
    uint8_t expected;
  } cases[] = {{{0, 1, 0, 0}, 0}, {{255, 255, 255, 254}, 255}, {{0, 1, 1, 0}, 1}, {{10, 20, 30, 41}, 25}};
  for (const Case& t : cases) {
    uint8_t out = 99;
    vek::ResizeBilinearFastU8(t.block, 2, 2, &out, 1, 1, 1, nullptr);
    EXPECT_EQ(out, t.expected);
  }
}

// On the half-pixel grid the outer samples fall outside the source: column 0 maps to 0.5 * 5/13 -
// 0.5 = -0.31 and column 12 to 4.31, past the last column 4. Rows behave alike, at -0.32 and 3.32.
// Such positions take the edge pixel, so the four corners must match exactly.
TEST_F(FastResizeVector, EnlargingKeepsTheEdges) {
  const int sw = 5, sh = 4, dw = 13, dh = 11;
  auto src = RandomBytes(sw * sh, 8);
  std::vector<uint8_t> out(dw * dh);
  vek::ResizeBilinearFastU8(src.data(), sw, sh, out.data(), dw, dh, 1, nullptr);
  EXPECT_EQ(out[0], src[0]);
  EXPECT_EQ(out[dw - 1], src[sw - 1]);
  EXPECT_EQ(out[(dh - 1) * dw], src[(sh - 1) * sw]);
  EXPECT_EQ(out[dh * dw - 1], src[sh * sw - 1]);
}

TEST(FastResize, FiveChannelsNeedTheVectorPath) {
  auto src = RandomBytes(6 * 6 * 5, 2);
  std::vector<uint8_t> out(3 * 3 * 5, 0xEE);
  // With the vector passes off, the call falls back to the bilinear resize, which takes at most
  // four channels. The refusal must leave the output alone.
  vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);
  LogCapture log;
  vek::ResizeBilinearFastU8(src.data(), 6, 6, out.data(), 3, 3, 5, nullptr);
  EXPECT_TRUE(log.Has("VEKImgProc", 3, "not support channel: 5"));
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
}

TEST(FastResize, RefusesEmptyAndOversizedImages) {
  std::vector<uint8_t> src(64, 1);
  // The buffers hold only 64 and 16 bytes, so each refusal has to come before any pixel is
  // touched. 50000 * 50000 is 2.5 billion, more than a 32-bit int can hold. The last row's 600
  // million output bytes would still fit, so that row reaches the limit on the tables instead.
  struct Case {
    int sw, sh, dw, dh, c;
    const char* log;
  } cases[] = {
      {0, 4, 2, 2, 1, "Resize wrong size src[0,4] dst[2,2] channels[1]"},
      {4, 4, 2, 2, 0, "Resize wrong size src[4,4] dst[2,2] channels[0]"},
      {4, 4, 50000, 50000, 1, "Resize wrong size src[4,4] dst[50000,50000] channels[1]"},
      {4, 4, 200000000, 1, 3, "Resize wrong size src[4,4] dst[200000000,1] channels[3]"},  // table bytes
  };
  for (const Case& t : cases) {
    LogCapture log;
    std::vector<uint8_t> dst(16, 0xEE);
    vek::ResizeBilinearFastU8(src.data(), t.sw, t.sh, dst.data(), t.dw, t.dh, t.c, nullptr);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, t.log)) << log.Dump();
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
  }
}

TEST(ResizeFast, DispatchesByElementType) {
  auto src = RandomBytes(9 * 7 * 3, 4);
  std::vector<uint8_t> a(5 * 4 * 3), b(a.size());
  // Bytes go to the fast resize and floats to the bilinear one, so each result must equal a direct
  // call to that function.
  vek::ResizeFast(src.data(), 9, 7, a.data(), 5, 4, 3, nullptr, VEKDATATYPE_U8);
  vek::ResizeBilinearFastU8(src.data(), 9, 7, b.data(), 5, 4, 3, nullptr);
  EXPECT_EQ(a, b);
  auto fsrc = RandomFloats(9 * 7, 4);
  std::vector<float> fa(5 * 4), fb(fa.size());
  vek::ResizeFast(fsrc.data(), 9, 7, fa.data(), 5, 4, 1, nullptr, VEKDATATYPE_F32);
  vek::ResizeBilinearF32(fsrc.data(), 9, 7, fb.data(), 5, 4, 1, nullptr);
  EXPECT_EQ(fa, fb);

  LogCapture log;
  uint8_t px = 0xEE;
  // Signed bytes are as wide as unsigned ones but are refused rather than resized as if they were
  // unsigned.
  vek::ResizeFast(src.data(), 9, 7, &px, 1, 1, 1, nullptr, VEKDATATYPE_S8);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "Resize only support u8/fp32"));
  vek::ResizeFast(nullptr, 9, 7, &px, 1, 1, 1, nullptr, VEKDATATYPE_U8);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "ResizeFast src or dst pointer is NULL!!!"));
  EXPECT_EQ(px, 0xEE);
}

TEST(ResizeNV21, ResizesLumaThenChromaPairs) {
  // 4 x 4 frame: 16 luma bytes, then a 2 x 2 plane of chroma pairs.
  std::vector<uint8_t> frame(24);
  for (int i = 0; i < 16; ++i) frame[i] = static_cast<uint8_t>(i * 10);
  const uint8_t chroma[8] = {100, 200, 110, 210, 120, 220, 131, 230};
  std::copy(chroma, chroma + 8, frame.begin() + 16);
  // A 2 x 2 NV21 frame takes 4 luma bytes and one chroma pair, 6 in all. The four extra bytes are
  // guards that must keep 0xEE.
  std::vector<uint8_t> out(2 * 2 * 3 / 2 + 4, 0xEE);
  vek::ResizeNV21(frame.data(), 4, 4, out.data(), 2, 2, nullptr);

  std::vector<uint8_t> luma(4), pair(2);
  vek::ResizeBilinearFastU8(frame.data(), 4, 4, luma.data(), 2, 2, 1, nullptr);
  // Chroma starts after the 4 * 4 luma bytes and is resized as a half-size image of two channels,
  // so the two components never mix. Here they average 115.25 and 215, far enough apart for the
  // later inequality to catch a blend.
  vek::ResizeBilinearFastU8(frame.data() + 16, 2, 2, pair.data(), 1, 1, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), luma);
  EXPECT_EQ(out[4], pair[0]);  // the pair at byte 4, its bytes kept apart
  EXPECT_EQ(out[5], pair[1]);
  EXPECT_NE(out[4], out[5]);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.end()), std::vector<uint8_t>(4, 0xEE));

  LogCapture log;
  vek::ResizeNV21(nullptr, 4, 4, out.data(), 2, 2, nullptr);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "ResizeNV21 src or dst pointer is NULL!!!"));
}

// The flat API turns the outcome into a status code, and its pixels must equal those of the
// internal function called directly.
TEST(ImageApiResize, AnswersZeroOnlyWhenTheResizeRan) {
  auto src = RandomBytes(9 * 7 * 3, 6);
  std::vector<uint8_t> out(5 * 4 * 3), ref(out.size());
  EXPECT_EQ(VEKResizeU8(src.data(), 9, 7, out.data(), 5, 4, 3), VEK_OK);
  vek::ResizeFast(src.data(), 9, 7, ref.data(), 5, 4, 3, nullptr, VEKDATATYPE_U8);
  EXPECT_EQ(out, ref);
  auto fsrc = RandomFloats(9 * 7 * 4, 6);
  std::vector<float> fout(5 * 4 * 4), fref(fout.size());
  EXPECT_EQ(VEKResizeF32(fsrc.data(), 9, 7, fout.data(), 5, 4, 4), VEK_OK);
  vek::ResizeBilinearF32(fsrc.data(), 9, 7, fref.data(), 5, 4, 4, nullptr);
  EXPECT_EQ(fout, fref);

  LogCapture log;
  EXPECT_EQ(VEKResizeU8(nullptr, 9, 7, out.data(), 5, 4, 3), VEK_ERR_INVALID_PARAM);
  // The message names the internal function, so the null check happens there and the API only
  // passes the failure on.
  EXPECT_TRUE(log.Has("ResizeFast src or dst pointer is NULL!!!"));
  EXPECT_EQ(VEKResizeF32(fsrc.data(), 9, 7, fout.data(), 5, 4, 2), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("Resize only support 1,3,4 channels[2]"));
  EXPECT_EQ(VEKResizeU8(src.data(), 0, 7, out.data(), 5, 4, 3), VEK_ERR_INVALID_PARAM);
  // The source holds 252 floats, far fewer than the 70000 claimed, so the size must be refused
  // before anything is read.
  EXPECT_EQ(VEKResizeF32(fsrc.data(), 70000, 1, fout.data(), 5, 1, 1), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKResizeU8(src.data(), 9, 7, out.data(), 0, 4, 3), VEK_ERR_INVALID_PARAM);
}

}  // namespace
