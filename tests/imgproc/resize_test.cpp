// Bilinear resize: the sampling grid against an independent double-precision reference, the
// fixed-point rounding, every kernel path against the scalar one, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "resize_reference.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::DeviationFromReference;
using vek::test::kResizeSizes;
using vek::test::LogCapture;
using vek::test::RandomBytes;
using vek::test::RandomFloats;
using vek::test::ResizeSize;

// Tests built on this fixture run once per kernel path and demand exact agreement with the scalar
// kernel, so one correct path vouches for the rest. The plain tests further down run on whichever
// path is active and check values: against the double-precision reference, or against small
// results worked by hand. The last ones look at scratch memory, log lines and untouched
// destinations instead of pixels.
class BilinearResizePaths : public vek::test::SimdPathTest {};

// Every size of the table and every channel count each element type takes, on this path and on the
// scalar one: the same bytes and floats.
TEST_P(BilinearResizePaths, MatchesScalarKernel) {
  for (const ResizeSize& s : kResizeSizes) {
    for (int c = 1; c <= 4; ++c) {
      // The seed changes with width and channel count, so a failing case can be reproduced alone.
      auto src = RandomBytes(static_cast<size_t>(s.sw) * s.sh * c, s.sw * 7 + c);
      std::vector<uint8_t> ref(static_cast<size_t>(s.dw) * s.dh * c), out(ref.size());
      // Only the call inside WithScalar is held to the scalar kernel; the same call after it runs
      // on the path under test.
      WithScalar([&] { vek::ResizeBilinearU8(src.data(), s.sw, s.sh, ref.data(), s.dw, s.dh, c, nullptr); });
      vek::ResizeBilinearU8(src.data(), s.sw, s.sh, out.data(), s.dw, s.dh, c, nullptr);
      EXPECT_EQ(out, ref) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " bytes c=" << c;
      if (c == 2) continue;  // floats take 1, 3 or 4 channels
      auto fsrc = RandomFloats(src.size(), s.sh * 11 + c);
      std::vector<float> fref(ref.size()), fout(ref.size());
      WithScalar([&] { vek::ResizeBilinearF32(fsrc.data(), s.sw, s.sh, fref.data(), s.dw, s.dh, c, nullptr); });
      vek::ResizeBilinearF32(fsrc.data(), s.sw, s.sh, fout.data(), s.dw, s.dh, c, nullptr);
      // Vector equality on floats has no tolerance, so a vector kernel must round exactly as the
      // scalar one does; a fused multiply-add on one side alone could fail here.
      EXPECT_EQ(fout, fref) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " floats c=" << c;
    }
  }
}

// Halving sums a 2x2 block with weight 1024 each and rounds down.
TEST_P(BilinearResizePaths, HalvingRoundsDown) {
  struct Case {
    uint8_t block[4];
    // For 10, 20, 30, 41 the sum is 101 and a quarter of it 25.25, giving 25. The 254.75 of the
    // second case tells flooring from rounding to nearest, which would give 255.
    uint8_t expected;
  } cases[] = {{{0, 1, 0, 0}, 0}, {{255, 255, 255, 254}, 254}, {{10, 20, 30, 41}, 25}, {{255, 255, 255, 255}, 255}};
  for (const Case& t : cases) {
    // 99 is none of the expected values, so a call that writes nothing fails.
    uint8_t out = 99;
    vek::ResizeBilinearU8(t.block, 2, 2, &out, 1, 1, 1, nullptr);
    EXPECT_EQ(out, t.expected);
  }
}

VEK_INSTANTIATE_SIMD_PATHS(BilinearResizePaths);

TEST(BilinearResize, FollowsTheHalfPixelGrid) {
  for (const ResizeSize& s : kResizeSizes) {
    const int c = 3;
    auto fsrc = RandomFloats(static_cast<size_t>(s.sw) * s.sh * c, 5);
    std::vector<float> fout(static_cast<size_t>(s.dw) * s.dh * c);
    vek::ResizeBilinearF32(fsrc.data(), s.sw, s.sh, fout.data(), s.dw, s.dh, c, nullptr);
    auto fdev = DeviationFromReference(fsrc, s.sw, s.sh, fout, s.dw, s.dh, c);
    // Inputs lie in [-1, 1], so an absolute bound is enough; the larger of the two deviations is
    // the greatest absolute error.
    EXPECT_LT(std::max(fdev.below, fdev.above), 1e-4) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;

    // Truncated 1/2048 weights and the final floor keep bytes within [ref - 1.25, ref + 0.25].
    auto src = RandomBytes(static_cast<size_t>(s.sw) * s.sh * c, 9);
    std::vector<uint8_t> out(static_cast<size_t>(s.dw) * s.dh * c);
    vek::ResizeBilinearU8(src.data(), s.sw, s.sh, out.data(), s.dw, s.dh, c, nullptr);
    auto dev = DeviationFromReference(src, s.sw, s.sh, out, s.dw, s.dh, c);
    // A weight off by less than 1/2048 moves a byte by at most 255/2048, about 0.125, per axis, so
    // 0.25 over both. The floor takes off less than 1 more, which only widens the lower side.
    EXPECT_LE(dev.below, 1.25) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    EXPECT_LE(dev.above, 0.25) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
  }
}

TEST(BilinearResize, DoublingKeepsEdgeColumnsAndHalvingAveragesPairs) {
  const float row[4] = {1, 3, 7, 15};
  float doubled[8];
  vek::ResizeBilinearF32(row, 4, 1, doubled, 8, 1, 1, nullptr);
  EXPECT_EQ(doubled[0], 1.0f);  // position -0.25 reads column 0 alone
  EXPECT_EQ(doubled[1], 1.5f);  // 0.25 of the way to column 1
  // Position 7.5 * 4 / 8 - 0.5 = 3.25 is clamped to column 3.
  EXPECT_EQ(doubled[7], 15.0f);
  float halved[2];
  vek::ResizeBilinearF32(row, 4, 1, halved, 2, 1, 1, nullptr);
  // Position 0.5 * 4 / 2 - 0.5 = 0.5 lies midway between 1 and 3; the next, 2.5, lies midway
  // between 7 and 15. These values are exact in binary, so equality is fair.
  EXPECT_EQ(halved[0], 2.0f);
  EXPECT_EQ(halved[1], 11.0f);
}

TEST(BilinearResize, SinglePixelFillsDestination) {
  const uint8_t px[3] = {9, 200, 31};
  std::vector<uint8_t> out(5 * 4 * 3);
  vek::ResizeBilinearU8(px, 1, 1, out.data(), 5, 4, 3, nullptr);
  // Both neighbours on each axis are the same pixel, so the fixed-point weights must add up to
  // exactly one or 200 would come out lower.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], px[i % 3]);
  const float v = 0.25f;
  std::vector<float> fout(7 * 3);
  vek::ResizeBilinearF32(&v, 1, 1, fout.data(), 7, 3, 1, nullptr);
  for (float f : fout) EXPECT_EQ(f, v);
}

TEST(BilinearResize, EqualSizesCopy) {
  auto src = RandomBytes(6 * 5 * 5, 1);
  std::vector<uint8_t> out(src.size());
  // Five byte channels are refused when the sizes differ, so this passes only if equal sizes are
  // handled before that check. Floats get no such exemption: the refusal table has five channels
  // at equal sizes.
  vek::ResizeBilinearU8(src.data(), 6, 5, out.data(), 6, 5, 5, nullptr);  // any channel count
  EXPECT_EQ(out, src);
  auto fsrc = RandomFloats(6 * 5 * 3, 2);
  std::vector<float> fout(fsrc.size());
  vek::Resize(fsrc.data(), 6, 5, fout.data(), 6, 5, 3, nullptr, VEKDATATYPE_F32);
  EXPECT_EQ(fout, fsrc);
}

TEST(BilinearResize, ScratchComesFromThePoolAndGoesBack) {
  vek::VEKBusinessMemPool pool;
  auto src = RandomBytes(40 * 30 * 3, 4);
  std::vector<uint8_t> a(17 * 13 * 3), b(a.size());
  vek::ResizeBilinearU8(src.data(), 40, 30, a.data(), 17, 13, 3, &pool);
  EXPECT_EQ(pool.BlockCount(), 2u);  // table and row buffers
  EXPECT_EQ(pool.BlocksInUse(), 0u);
  vek::ResizeBilinearU8(src.data(), 40, 30, b.data(), 17, 13, 3, &pool);
  // The second call finds both blocks free and reuses them, and the equal outputs show that
  // leftover scratch contents do not reach the result.
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(a, b);
}

// Refused calls log and leave the destination as it was.
TEST(BilinearResize, RefusalsLogAndWriteNothing) {
  std::vector<uint8_t> src(70000, 7);
  std::vector<float> fsrc(70000, 1.0f);
  struct Case {
    const char* what;
    // Type 0 is bytes and 1 is floats; 4 is neither, and is there to be refused.
    int type, sw, sh, dw, dh, c;
    const char* log;  // null: refused without a log line
  } cases[] = {
      {"type", 4, 4, 4, 2, 2, 1, "Resize only support u8/fp32"},
      {"float channels", 1, 4, 4, 2, 2, 2, "Resize only support 1,3,4 channels[2]"},
      {"float channels, equal sizes", 1, 4, 4, 4, 4, 5, "Resize only support 1,3,4 channels[5]"},
      {"byte channels", 0, 4, 4, 2, 2, 5, "not support channel: 5"},
      {"columns past 16 bits", 0, 70000, 1, 10, 1, 1, "Resize wrong size src[70000,1] dst[10,1] channels[1]"},
      {"rows past 16 bits", 1, 1, 70000, 1, 10, 1, "Resize wrong size src[1,70000] dst[1,10] channels[1]"},
      {"empty source", 0, 0, 4, 2, 2, 1, "Resize wrong size src[0,4] dst[2,2] channels[1]"},
      {"destination bytes past 32 bits", 0, 4, 4, 50000, 50000, 1,
       "Resize wrong size src[4,4] dst[50000,50000] channels[1]"},
      {"float bytes past 32 bits", 1, 4, 4, 30000, 30000, 1, "Resize wrong size src[4,4] dst[30000,30000] channels[1]"},
      {"empty destination", 0, 4, 4, 0, 3, 1, nullptr},
  };
  for (const Case& t : cases) {
    // A fresh capture for each case keeps earlier messages from satisfying Has or spoiling Empty.
    LogCapture log;
    // Far smaller than some of the sizes claimed, so the refusal has to come before any write.
    // 50000 x 50000 bytes is 2,500,000,000 and 30000 x 30000 floats take 3,600,000,000 bytes, both
    // above the signed 32-bit maximum of 2,147,483,647.
    std::vector<uint8_t> dst(64, 0xAB);
    void* s = t.type == 1 ? static_cast<void*>(fsrc.data()) : static_cast<void*>(src.data());
    vek::Resize(s, t.sw, t.sh, dst.data(), t.dw, t.dh, t.c, nullptr, static_cast<VEKDataType_>(t.type));
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xAB)) << t.what;
    if (t.log != nullptr) {
      EXPECT_TRUE(log.Has(t.log)) << t.what << "\n" << log.Dump();
    } else {
      EXPECT_TRUE(log.Empty()) << t.what << "\n" << log.Dump();
    }
  }
  LogCapture log;
  uint8_t px = 0;
  vek::Resize(nullptr, 4, 4, &px, 1, 1, 1, nullptr, VEKDATATYPE_U8);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "Resize src or dst pointer is NULL!!!"));
}

TEST(BilinearResize, LogsCarryTheKernelSource) {
  LogCapture log;
  const uint8_t px[4] = {};
  uint8_t out[4];
  // Six channels would need 24 source bytes where px has 4, so the channel check must come before
  // any pixel is read.
  vek::ResizeBilinearU8(px, 2, 2, out, 1, 1, 6, nullptr);
  vek::test::LogLine line;
  // ASSERT stops the test here, since line holds nothing worth checking unless the message was
  // found.
  ASSERT_TRUE(log.Find("not support channel: 6", &line));
  EXPECT_EQ(line.tag, "VEKImgProc");
  EXPECT_EQ(line.level, 3);
  EXPECT_EQ(line.source, "vekimgproc");
}

}  // namespace
