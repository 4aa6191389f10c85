// The segmenter's pixel operations: vertical flip and horizontal mirror of a semi-planar frame with
// its mask, the plane crop with its clipping, and the masked blend (worked values and every kernel
// path against the scalar one).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "humanseg/vekhumansegment_ops.h"
#include "support/simdpaths.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vek::test::SimdPathTest;

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng() & 0xFF);
  return v;
}

TEST(FrameFlips, VerticalFlipOfATwoByTwoFrame) {
  // Luma rows {1, 2} and {3, 4}; one chroma row with one pair (U 5, V 6).
  const Bytes frame = {1, 2, 3, 4, 5, 6};
  const Bytes mask = {10, 20, 30, 40};
  Bytes out, mask_out;
  vek::FlipNv12Vertical(frame.data(), 2, 2, mask.data(), &out, &mask_out);
  EXPECT_EQ(out, (Bytes{3, 4, 1, 2, 5, 6}));
  EXPECT_EQ(mask_out, (Bytes{30, 40, 10, 20}));
}

TEST(FrameFlips, HorizontalMirrorOfAFourByTwoFrame) {
  // Pairs (U 9, V 10) and (U 11, V 12) change places; U stays before V.
  const Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes mask = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes out, mask_out;
  vek::MirrorNv12Horizontal(frame.data(), 4, 2, mask.data(), &out, &mask_out);
  EXPECT_EQ(out, (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 11, 12, 9, 10}));
  EXPECT_EQ(mask_out, (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
}

TEST(FrameFlips, ANullMaskLeavesTheMaskContainerAloneAndContainersNeverShrink) {
  const Bytes frame = RandomBytes(6 * 4 * 3 / 2, 3);
  for (auto flip : {vek::FlipNv12Vertical, vek::MirrorNv12Horizontal}) {
    Bytes out(100, 7), mask_out = {42};
    flip(frame.data(), 6, 4, nullptr, &out, &mask_out);
    EXPECT_EQ(mask_out, Bytes{42});
    ASSERT_EQ(out.size(), 100u);  // large enough already: kept, not shrunk
    EXPECT_EQ(out[36], 7);        // bytes past the frame untouched
    Bytes twice;
    flip(out.data(), 6, 4, nullptr, &twice, nullptr);
    EXPECT_EQ(Bytes(twice.begin(), twice.begin() + 36), frame) << "flipping twice gives the frame back";
  }
}

// A 6 x 4 plane whose byte at (x, y) is 10·y + x.
Bytes Plane() {
  Bytes p(24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) p[y * 6 + x] = static_cast<unsigned char>(10 * y + x);
  return p;
}

TEST(PlaneCrop, ClipsAtEveryEdgeAndPacksAtTheClippedWidth) {
  struct Case {
    const char* name;
    _VEKRect rect;  // top, left, width, height
    bool ok;
    Bytes expect;
  } cases[] = {
      {"inside", {1, 2, 2, 2}, true, {12, 13, 22, 23}},
      {"beyond the right edge", {2, 4, 5, 1}, true, {24, 25}},
      {"beyond the bottom", {3, 0, 2, 4}, true, {30, 31}},
      {"left of the plane", {0, -2, 3, 1}, true, {0}},
      {"above the plane", {-3, 5, 1, 4}, true, {5}},
      {"covering it all", {-1, -1, 8, 6}, true, Plane()},
      {"starting at the right edge", {0, 6, 2, 2}, false, {}},
      {"starting at the last row's end", {4, 0, 2, 1}, false, {}},
      {"wholly left", {0, -4, 4, 2}, false, {}},
      {"empty", {0, 0, 0, 3}, false, {}},
      {"no height", {0, 0, 2, 0}, false, {}},
  };
  const Bytes plane = Plane();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes dst(32, 0xEE);
    EXPECT_EQ(vek::CropPlane(plane.data(), 6, 4, dst.data(), &c.rect), c.ok);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + c.expect.size()), c.expect);
    EXPECT_EQ(dst[c.expect.size()], 0xEE) << "nothing written past the crop";
  }
}

TEST(MaskedBlend, WorkedSamplesOfBothPlanes) {
  struct Sample {
    unsigned char f, b, m, o;
  } samples[] = {
      {200, 100, 0, 100},    // background only: (256·100 + 128) >> 8
      {200, 100, 255, 200},  // (255·200 + 100 + 128) >> 8 = 200
      {0, 255, 255, 1},      // one 256th of the background stays
      {255, 0, 255, 254},    // (255·255 + 128) >> 8
      {255, 255, 128, 255},  // the sum reaches 255·256 + 128 without overflow
      {10, 30, 64, 25},      // (640 + 5760 + 128) >> 8
      {17, 201, 1, 200},     // (17 + 255·201 + 128) >> 8
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(testing::Message() << "F " << int(s.f) << " B " << int(s.b) << " M " << int(s.m));
    EXPECT_EQ(vek::BlendByte(s.f, s.b, s.m), s.o);
    // The same sample in the luma and in both bytes of the frame's one chroma pair (2 x 2 frame):
    // the pair takes the mask at column 0 of row 0, the others are 0.
    Bytes frame(6, s.f), bg(6, s.b), mask = {s.m, 0, 0, 0}, out(6);
    vek::BlendSemiPlanar(frame.data(), bg.data(), mask.data(), out.data(), 2, 2, false);
    EXPECT_EQ(out, (Bytes{s.o, vek::BlendByte(s.f, s.b, 0), vek::BlendByte(s.f, s.b, 0), vek::BlendByte(s.f, s.b, 0),
                          s.o, s.o}));
  }
}

TEST(MaskedBlend, ChromaTakesTheMaskAtColumnTwoIOfRowTwoJ) {
  // 4 x 4: pair (i, j) reads mask (2i, 2j); the other mask bytes of each block do not reach chroma.
  const int w = 4, h = 4;
  Bytes frame(w * h * 3 / 2, 255), bg(w * h * 3 / 2, 0), out(w * h * 3 / 2);
  Bytes mask(w * h, 77);
  mask[0] = 255, mask[2] = 0, mask[2 * w + 0] = 128, mask[2 * w + 2] = 64;
  vek::BlendSemiPlanar(frame.data(), bg.data(), mask.data(), out.data(), w, h, false);
  const int uv = w * h;
  const Bytes chroma(out.begin() + uv, out.end());
  auto o = [](unsigned m) { return vek::BlendByte(255, 0, m); };
  EXPECT_EQ(chroma, (Bytes{o(255), o(255), o(0), o(0), o(128), o(128), o(64), o(64)}));
}

TEST(MaskedBlend, SwappedBackgroundPairsAreReadInTheOtherOrder) {
  // Mask 0: out is the background, its pairs read V, U for an NV21 frame.
  Bytes frame(12, 9), bg = {1, 2, 3, 4, 5, 6, 7, 8, 50, 60, 70, 80}, mask(8, 0), out(12);
  vek::BlendSemiPlanar(frame.data(), bg.data(), mask.data(), out.data(), 4, 2, true);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 60, 50, 80, 70}));
}

class MaskedBlendPaths : public SimdPathTest {};

TEST_P(MaskedBlendPaths, EveryPathGivesTheScalarBytes) {
  for (int w : {2, 26, 74, 1282}) {
    for (int h : {2, 6}) {
      for (bool swap : {false, true}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << (swap ? " swapped" : ""));
        const size_t n = static_cast<size_t>(w) * h * 3 / 2;
        const Bytes frame = RandomBytes(n, w + h), bg = RandomBytes(n, 7 * w + h);
        Bytes mask = RandomBytes(static_cast<size_t>(w) * h, 3 * w + h);
        mask[0] = 0, mask[1] = 255;  // both extremes somewhere
        Bytes got(n + 1, 0xAB), want(n + 1, 0xAB);
        vek::BlendSemiPlanar(frame.data(), bg.data(), mask.data(), got.data(), w, h, swap);
        WithScalar([&] { vek::BlendSemiPlanar(frame.data(), bg.data(), mask.data(), want.data(), w, h, swap); });
        EXPECT_EQ(got, want);
        // And the scalar bytes are the formula.
        for (size_t k = 0; k < n; k += 97) {
          const size_t luma = static_cast<size_t>(w) * h;
          unsigned m, b;
          if (k < luma) {
            m = mask[k], b = bg[k];
          } else {
            const size_t r = (k - luma) / w, c = (k - luma) % w;
            m = mask[2 * r * w + (c & ~size_t{1})];
            b = bg[swap ? (luma + r * w + (c ^ 1)) : k];
          }
          ASSERT_EQ(want[k], vek::BlendByte(frame[k], b, m)) << "byte " << k;
        }
      }
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(MaskedBlendPaths);

}  // namespace
