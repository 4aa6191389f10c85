// The chroma keyer's frames: the generated networks keying the generated green- and blue-screen
// footage, spill taken toward grey, the composite against the blend written out here, every
// input and output format, the alpha bytes, refused frames, the last frame's alpha reused, and the
// networks run in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chromakey_fixtures.h"
#include "humanseg/vekhumansegment_ops.h"
#include "platform/core/vekcore_testhooks.h"
#include "support/alloccount.h"
#include "support/logcapture.h"
#include "support/screenframe.h"
#include "tools/personframe/personframe.h"
#include "vek/vekchromakey_api.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine_remote.h"

namespace {

using namespace cktest;
using vek::test::LogCapture;
using vek::test::Screen;
constexpr char kTag[] = "VEKChromaKey";
constexpr int kW = 1280, kH = 720;

// Expects packed RGB input. The buffer is three bytes a pixel for BGR and one and a half
// otherwise, so it fits RGB, BGR, NV12 and NV21 only, and the two NV formats need even sizes.
Bytes ToFormat(const Bytes& rgb, int w, int h, _VEKImgFmt fmt) {
  if (fmt == VEKIMGFMT_RGB) return rgb;
  const size_t n = static_cast<size_t>(w) * h;
  Bytes out(fmt == VEKIMGFMT_BGR ? n * 3 : n * 3 / 2);
  if (fmt == VEKIMGFMT_NV21) {
    Bytes nv12(out.size());
    vek::CvtColor(const_cast<unsigned char*>(rgb.data()), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, w, h);
    std::memcpy(out.data(), nv12.data(), n);
    // NV21 is built from the NV12 conversion: the brightness plane is copied and the two bytes of
    // each chroma pair change places. Both formats therefore carry identical samples, with no
    // second rounding.
    for (size_t k = n; k < out.size(); k += 2) out[k] = nv12[k + 1], out[k + 1] = nv12[k];
    return out;
  }
  vek::CvtColor(const_cast<unsigned char*>(rgb.data()), VEKIMGFMT_RGB, out.data(), fmt, w, h);
  return out;
}

// Turns NV12 into NV21 and back, since swapping twice restores the frame. The first w * h bytes,
// the brightness plane, stay as they are, and a lone last byte would be left unswapped.
Bytes SwapPairs(const Bytes& frame, int w, int h) {
  Bytes out = frame;
  for (size_t k = static_cast<size_t>(w) * h; k + 1 < out.size(); k += 2) std::swap(out[k], out[k + 1]);
  return out;
}

// Shares of screen pixels (well away from the figure) keyed 0 and of figure pixels (well inside)
// keyed 255.
struct Score {
  double screen_clear = 0, figure_solid = 0;
};
// Compares the alpha bytes with the known coverage on a grid of every third pixel. Pixels near the
// outline are skipped, because a soft edge there is legitimate and would blur both shares.
Score Judge(const unsigned char* alpha, int w, int h, const Bytes& cover) {
  // Far from the outline: coverage of the pixel and of its neighbours 8 pixels away agree.
  size_t screen = 0, clear = 0, figure = 0, solid = 0;
  // At height 720 the distance is 720 / 60 = 12 pixels; below height 540 the floor of 8 applies.
  // The same value is the margin of both loops, which keeps the four neighbour lookups inside the
  // coverage plane.
  const int r = std::max(8, h / 60);
  for (int y = r; y < h - r; y += 3) {
    for (int x = r; x < w - r; x += 3) {
      auto at = [&](int dx, int dy) { return cover[static_cast<size_t>(y + dy) * w + x + dx]; };
      const unsigned char c = at(0, 0);
      if (c != at(-r, 0) || c != at(r, 0) || c != at(0, -r) || c != at(0, r)) continue;
      const unsigned char a = alpha[static_cast<size_t>(y) * w + x];
      // The comparison adds 1 or 0, so the key must be exact: an alpha of 1 on the screen counts
      // as not cleared, just as 254 in the figure counts as not solid.
      if (c == 0) screen++, clear += a == 0;
      if (c == 255) figure++, solid += a == 255;
    }
  }
  // With no pixel of a kind the divisor becomes 1 and the share 0. An empty sample thus fails the
  // 0.99 thresholds instead of dividing by zero.
  return {static_cast<double>(clear) / std::max<size_t>(screen, 1), static_cast<double>(solid) / std::max<size_t>(figure, 1)};
}

TEST(ChromaKeyFrames, GeneratedNetworksKeyTheGeneratedFootage) {
  ModelDir dir;
  const Bytes cover = vek::test::ScreenFrameCoverage(kW, kH);
  for (Screen screen : {Screen::kGreen, Screen::kBlue}) {
    SCOPED_TRACE(screen == Screen::kGreen ? "green screen" : "blue screen");
    // A new keyer for each screen colour, so the blue screen is not keyed with what was estimated
    // from the green one.
    Keyer k(dir.path(), kW, kH);
    Bytes frame = vek::test::ScreenFrameRgb(kW, kH, screen);
    const unsigned char* alpha = nullptr;
    LogCapture log;
    // No key has been set, so this first frame also makes the keyer estimate its key colour and
    // similarity from the picture before it keys.
    ASSERT_EQ(k->Process(frame.data(), kW, kH, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
    ASSERT_NE(alpha, nullptr);
    unsigned char key[3], screen_rgb[3];
    k->GetKeyRGB(key[0], key[1], key[2]);
    vek::test::ScreenColour(screen, screen_rgb);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(key[c], screen_rgb[c], 24) << "channel " << c << "\n" << log.Dump();
    const float similarity = VEKChromaKeyPeer::Similarity(k.keyer);
    // The similarity sweep runs from 0.035 to 0.200. These limits sit just outside it and so
    // reject 0.3, the value that remains when the sweep finds no usable step.
    EXPECT_GT(similarity, 0.03f);
    EXPECT_LT(similarity, 0.21f);
    Score score = Judge(alpha, kW, kH, cover);
    EXPECT_GT(score.screen_clear, 0.99) << "similarity " << similarity;
    EXPECT_GT(score.figure_solid, 0.99);
    // The next frame (refined key) keys as well.
    ASSERT_EQ(k->Process(frame.data(), kW, kH, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
    score = Judge(alpha, kW, kH, cover);
    EXPECT_GT(score.screen_clear, 0.99);
    EXPECT_GT(score.figure_solid, 0.99);

    // Spill: the band along the outline loses its screen tint (the tint channel's lead over the
    // other two; colours led by another channel count 0).
    const unsigned char* out = VEKChromaKeyPeer::FrameRgb(k.keyer);
    // Index of the screen's channel in RGB order: 1 for green, 2 for blue.
    const int tint = screen == Screen::kGreen ? 1 : 2;
    double before = 0, after = 0;
    size_t band = 0;
    for (int y = 0; y < kH; y += 2) {
      for (int x = 0; x < kW; x += 2) {
        if (!vek::test::InSpillBand(kW, kH, x, y)) continue;
        const size_t i = (static_cast<size_t>(y) * kW + x) * 3;
        // The sum minus the tint channel leaves the other two, whose mean is subtracted. For a
        // green tint (60, 175, 75) gives 175 - 135 / 2 = 107.5, while (222, 170, 138) would be
        // negative and counts 0.
        auto excess = [&](const unsigned char* p) { return std::max(0.0, p[tint] - (p[0] + p[1] + p[2] - p[tint]) / 2.0); };
        before += excess(&frame[i]);
        after += excess(out + i);
        ++band;
      }
    }
    // Must come before the averages, which divide by the band's size. It also keeps a handful of
    // pixels from deciding the result.
    ASSERT_GT(band, 100u);
    // At least 30 percent of the mean tint has to go. An average tint of 40 in the input, for
    // example, must fall below 28.
    EXPECT_LT(after / band, before / band * 0.7) << "tint before " << before / band << ", after " << after / band;
  }
}

TEST(ChromaKeyFrames, CompositeIsTheBlendOfTheSpillFreeFrame) {
  ModelDir dir;
  Keyer k(dir.path(), kW, kH);
  const Bytes landscape = vek::personframe::LandscapeRgb(kW, kH);
  ASSERT_EQ(k->GetBlender()->SetBackground(landscape.data(), kW, kH), VEK_OK);
  const Bytes frame = vek::test::ScreenFrameRgb(kW, kH);
  const size_t n = static_cast<size_t>(kW) * kH;

  // The RGB frame composited, handed back in RGB.
  Bytes out(n * 3, 0x5A);
  const unsigned char* alpha = nullptr;
  // Process takes a non-const pointer, hence the cast. The alpha pointer is requested too, because
  // the expected blend below has to use the very bytes this frame was composited with.
  ASSERT_EQ(k->Process(const_cast<unsigned char*>(frame.data()), kW, kH, VEKIMGFMT_RGB, out.data(), &alpha), VEK_OK);
  // The blend of the spill-free frame (as NV12) over the blender's background, under the alpha bytes.
  Bytes nv12(n * 3 / 2), background(n * 3 / 2), blended(n * 3 / 2), expect(n * 3);
  // The foreground is the keyer's own RGB frame after spill removal, not the input. Blending the
  // input instead would bring the screen tint back along the outline and miss the output.
  vek::CvtColor(VEKChromaKeyPeer::FrameRgb(k.keyer), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, kW, kH);
  int bw = 0, bh = 0;
  _VEKImgFmt bfmt = VEKIMGFMT_GRAY;
  ASSERT_EQ(k->GetBlender()->GetCurBackground(&bw, &bh, &bfmt, background.data()), VEK_OK);
  ASSERT_EQ(bw, kW);
  ASSERT_EQ(bh, kH);
  for (size_t i = 0; i < n; ++i) {
    const int m = alpha[i];
    // Alpha weighs against 256, with 128 added for rounding. Alpha 0 returns the background
    // exactly. Alpha 255 leaves it 1/256: frame 200 over background 100 gives (51000 + 100 + 128)
    // >> 8 = 200, but frame 0 over 255 gives 1.
    blended[i] = static_cast<unsigned char>((m * nv12[i] + (256 - m) * background[i] + 128) >> 8);
  }
  for (int j = 0; j < kH / 2; ++j) {
    for (int k2 = 0; k2 < kW; ++k2) {
      const size_t at = n + static_cast<size_t>(j) * kW + k2;
      // Each chroma pair covers two by two pixels and takes the alpha of the top left one. For j =
      // 3, k2 = 4 and k2 = 5 both read row 6, column 4, so the two bytes of a pair share one
      // weight.
      const int m = alpha[static_cast<size_t>(2 * j) * kW + (k2 & ~1)];
      blended[at] = static_cast<unsigned char>((m * nv12[at] + (256 - m) * background[at] + 128) >> 8);
    }
  }
  vek::CvtColor(blended.data(), VEKIMGFMT_NV12, expect.data(), VEKIMGFMT_RGB, kW, kH);
  // Byte for byte, with no tolerance: the keyer has to blend in NV12 with the same rounding and
  // convert back to RGB just once, at the end.
  EXPECT_EQ(out, expect);
  // The background shows on the screen, the frame inside the figure.
  const Bytes cover = vek::test::ScreenFrameCoverage(kW, kH);
  size_t shown = 0, kept = 0, screen = 0, figure = 0;
  for (size_t i = 0; i < n; i += 7) {
    // Alpha 0 reproduces the background exactly, so equality is demanded here. The figure below is
    // allowed a difference of 1, the most that the 1/256 share of background at alpha 255 can add.
    if (cover[i] == 0 && alpha[i] == 0) screen++, shown += blended[i] == background[i];
    if (cover[i] == 255 && alpha[i] == 255) figure++, kept += std::abs(blended[i] - nv12[i]) <= 1;
  }
  EXPECT_EQ(shown, screen);
  EXPECT_EQ(kept, figure);
  // Without these floors the two equalities above would also hold for 0 of 0 pixels. Of the
  // roughly 131,600 pixels sampled, more than 46,080 must be screen and more than 18,432 figure.
  EXPECT_GT(screen, n / 20);
  EXPECT_GT(figure, n / 50);
}

TEST(ChromaKeyFrames, EveryFormatKeysTheSameFrame) {
  ModelDir dir;
  Keyer k(dir.path(), kW, kH);
  const Bytes landscape = vek::personframe::LandscapeRgb(kW, kH);
  ASSERT_EQ(k->GetBlender()->SetBackground(landscape.data(), kW, kH), VEK_OK);
  const Bytes rgb = vek::test::ScreenFrameRgb(kW, kH);
  // The NV12 frame's own RGB, so that every format below carries the same picture.
  const Bytes nv12 = ToFormat(rgb, kW, kH, VEKIMGFMT_NV12);
  Bytes same_rgb(rgb.size());
  vek::CvtColor(const_cast<unsigned char*>(nv12.data()), VEKIMGFMT_NV12, same_rgb.data(), VEKIMGFMT_RGB, kW, kH);
  const size_t n = static_cast<size_t>(kW) * kH;

  // Two frames first, so that the refined key has settled.
  Bytes out12(n * 3 / 2);
  const unsigned char* alpha = nullptr;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(k->Process(const_cast<unsigned char*>(nv12.data()), kW, kH, VEKIMGFMT_NV12, out12.data(), &alpha),
              VEK_OK);
  }
  // Copied out, because each later call stores its own result through the same pointer variable
  // and is then compared with this one.
  const Bytes alpha12(alpha, alpha + n);
  struct Case {
    _VEKImgFmt fmt;
    const char* what;
  } cases[] = {{VEKIMGFMT_NV21, "NV21: composited as NV12, pairs swapped"},
               {VEKIMGFMT_BGR, "BGR: composited, converted back"},
               {VEKIMGFMT_RGB, "RGB"},
               {VEKIMGFMT_NV12, "NV12 straight into out_blend"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // NV21 is made by swapping the NV12 bytes rather than by converting from RGB, which would
    // round again and could change the picture. For the same reason the NV12 case gets the
    // original NV12 bytes on the next line.
    Bytes in = c.fmt == VEKIMGFMT_NV21 ? SwapPairs(nv12, kW, kH) : ToFormat(same_rgb, kW, kH, c.fmt);
    if (c.fmt == VEKIMGFMT_NV12) in = nv12;
    Bytes out(in.size(), 0x5A);
    ASSERT_EQ(k->Process(in.data(), kW, kH, c.fmt, out.data(), &alpha), VEK_OK);
    EXPECT_EQ(Bytes(alpha, alpha + n), alpha12);
    Bytes expect;
    if (c.fmt == VEKIMGFMT_NV21) {
      expect = SwapPairs(out12, kW, kH);
    } else if (c.fmt == VEKIMGFMT_NV12) {
      expect = out12;
    } else {
      expect.assign(n * 3, 0);
      // The RGB and BGR expectation is the settled NV12 composite converted. It matches only if
      // the keyer blends in NV12 and converts the finished picture.
      vek::CvtColor(out12.data(), VEKIMGFMT_NV12, expect.data(), c.fmt, kW, kH);
    }
    EXPECT_EQ(out, expect);
  }
}

TEST(ChromaKeyFrames, WithoutOutBlendNothingIsComposited) {
  ModelDir dir;
  Keyer k(dir.path(), kMainW, kMainH);
  const Bytes frame = vek::test::ScreenFrameRgb(kMainW, kMainH);
  // The keyer gets a copy through its non-const parameter, and the original stays behind as the
  // reference for the check that nothing was written into it.
  Bytes copy = frame;
  const unsigned char* alpha = nullptr;
  ASSERT_EQ(k->Process(copy.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
  EXPECT_TRUE(VEKChromaKeyPeer::BlendFrame(k.keyer).empty()) << "no NV12 conversion, no blender call";
  EXPECT_EQ(copy, frame) << "the caller's frame is not touched";
  // A frame of the network's own size is copied, not resized.
  EXPECT_EQ(Bytes(VEKChromaKeyPeer::MainInput(k.keyer), VEKChromaKeyPeer::MainInput(k.keyer) + frame.size()), frame);
  EXPECT_NE(alpha, nullptr);
}

TEST(ChromaKeyFrames, GreyAndRedKeysLeaveTheColoursAlone) {
  struct Case {
    const char* what;
    unsigned char r, g, b;
  } cases[] = {{"grey", 128, 128, 128}, {"red", 200, 40, 40}};
  ModelDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keyer k(dir.path(), kMainW, kMainH);
    // A screen of the key colour with a greenish and a skin-coloured block on it.
    Bytes frame = Uniform(kMainW, kMainH, c.r, c.g, c.b);
    for (int y = 100; y < 260; ++y)
      for (int x = 100; x < 300; ++x) {
        unsigned char* p = &frame[(static_cast<size_t>(y) * kMainW + x) * 3];
        // The left half of the block is (60, 175, 75), clearly tinted green. Spill removal, if it
        // ran, would change it, so the unchanged frame below has something to show.
        p[0] = x < 200 ? 60 : 222, p[1] = x < 200 ? 175 : 170, p[2] = x < 200 ? 75 : 138;
      }
    // Both output pointers are null: a caller may want neither the composite nor the alpha bytes,
    // and the frame is keyed all the same.
    ASSERT_EQ(k->Process(frame.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
    // Neither colour has green or blue standing out, so the keyer goes by brightness. There is no
    // screen tint to remove in that mode.
    EXPECT_TRUE(VEKChromaKeyPeer::LumaKey(k.keyer));
    EXPECT_EQ(Bytes(VEKChromaKeyPeer::FrameRgb(k.keyer), VEKChromaKeyPeer::FrameRgb(k.keyer) + frame.size()), frame);
  }
}

TEST(ChromaKeyFrames, AlphaBytes) {
  struct Case {
    // What the network answers for every pixel, on a scale of 0 to 255. The fraction is cut off,
    // not rounded, so 0.99 becomes 0, and values outside the range stop at its ends: 300 becomes
    // 255 and -5 becomes 0.
    float alpha;
    int expect;
  } cases[] = {{255.0f, 255}, {128.0f, 128}, {0.0f, 0}, {1.0f, 1}, {0.99f, 0}, {300.0f, 255}, {-5.0f, 0}};
  ModelDir dir;
  for (const Case& c : cases) {
    Substitutes s;
    s.main.Always({std::vector<float>(kMainPixels, c.alpha), std::vector<float>(kMainPixels, 0.0f)});
    // The keyer's size differs from the network's, so the alpha plane has to be scaled on its way
    // to the caller. It is uniform, which is why the first and last byte are enough to check.
    Keyer k(dir.path(), 320, 180);
    Bytes frame = Uniform(320, 180, 0, 177, 64);
    const unsigned char* alpha = nullptr;
    ASSERT_EQ(k->Process(frame.data(), 320, 180, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
    EXPECT_EQ(alpha[0], c.expect) << c.alpha;
    EXPECT_EQ(alpha[320 * 180 - 1], c.expect) << c.alpha;
  }
}

TEST(ChromaKeyFrames, RefusedFrames) {
  ModelDir dir;
  Substitutes s;
  Keyer k(dir.path(), 64, 36);
  Keyer odd(dir.path(), 63, 35);
  // Four bytes a pixel is the most that the listed formats need, so one buffer serves them all.
  // The fill of out shows whether a refused call wrote anything.
  Bytes frame(64 * 36 * 4, 90), out(64 * 36 * 4, 0x5A);
  const unsigned char* alpha = nullptr;
  struct Case {
    const char* what;
    // Rows choose between the two keyers, because a frame must match the size given at Init. The
    // odd sizes could not be tested on the 64 by 36 one.
    VEKChromaKey* keyer;
    unsigned char* img;
    int w, h;
    // An int rather than the enum, so that a row can hold an unknown format. It is cast at the
    // call.
    int fmt;
    unsigned char* out_blend;
    VEKErrorCode_ expect;
  } cases[] = {
      {"a null frame", &k.keyer, nullptr, 64, 36, 2, nullptr, 2},
      {"another size than Init's", &k.keyer, frame.data(), 32, 18, 2, nullptr, 2},
      {"ARGB cannot be converted", &k.keyer, frame.data(), 64, 36, 8, nullptr, 11},
      {"an unknown format", &k.keyer, frame.data(), 64, 36, 9, nullptr, 11},
      {"grey with out_blend", &k.keyer, frame.data(), 64, 36, 0, out.data(), 11},
      {"RGBA with out_blend", &k.keyer, frame.data(), 64, 36, 1, out.data(), 11},
      {"BGRA with out_blend", &k.keyer, frame.data(), 64, 36, 3, out.data(), 11},
      {"video-range NV12 with out_blend", &k.keyer, frame.data(), 64, 36, 7, out.data(), 11},
      {"odd sizes with out_blend", &odd.keyer, frame.data(), 63, 35, 2, out.data(), 2},
      {"an odd NV12 frame", &odd.keyer, frame.data(), 63, 35, 6, nullptr, 2},
  };
  for (const Case& c : cases) {
    std::fill(out.begin(), out.end(), 0x5A);
    EXPECT_EQ(c.keyer->Process(c.img, c.w, c.h, static_cast<_VEKImgFmt>(c.fmt), c.out_blend, &alpha), c.expect)
        << c.what;
    EXPECT_EQ(out, Bytes(out.size(), 0x5A)) << c.what;
  }
  // Has to stand before the accepted frames below, which do run the network. Both keyers report to
  // this one substitute, so an empty list speaks for all the refusals above.
  EXPECT_TRUE(s.main.Calls().empty()) << "refused before any work";
  // Formats without out_blend are keyed: grey, RGBA, BGRA, video-range NV12 and odd RGB frames.
  for (int fmt : {0, 1, 3, 7}) EXPECT_EQ(k->Process(frame.data(), 64, 36, static_cast<_VEKImgFmt>(fmt), nullptr, &alpha), VEK_OK) << fmt;
  // Odd sizes are a problem for NV12 chroma, which covers two by two pixels. RGB and BGR frames
  // that are only keyed do not pass through it.
  EXPECT_EQ(odd->Process(frame.data(), 63, 35, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
  EXPECT_EQ(odd->Process(frame.data(), 63, 35, VEKIMGFMT_BGR, nullptr, &alpha), VEK_OK);
  // Without a blender out_blend cannot be served.
  VEKChromaKeyPeer::DropBlender(k.keyer);
  LogCapture log;
  EXPECT_EQ(k->Process(frame.data(), 64, 36, VEKIMGFMT_NV12, out.data(), &alpha), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "blender is null"));
  EXPECT_EQ(k->SetBackground(""), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(k->SetCurFrameRate(30), VEK_ERR_WRONG_STATE);
  // A non-null start value that points to nothing usable. It is passed by address and never
  // followed here; the return code alone is checked.
  void* blender = reinterpret_cast<void*>(1);
  EXPECT_EQ(k->GetBlender(&blender), VEK_ERR_NO_MEMORY);
}

TEST(ChromaKeyFrames, AFailedRunStopsTheFrame) {
  ModelDir dir;
  Substitutes s;
  Keyer k(dir.path(), 64, 36);
  s.main.Always({std::vector<float>(kMainPixels, 255.0f), std::vector<float>(kMainPixels, 0.0f)});
  Bytes frame = Uniform(64, 36, 0, 177, 64), out(64 * 36 * 3 / 2, 0x5A);
  const unsigned char* alpha = nullptr;
  ASSERT_EQ(k->Process(frame.data(), 64, 36, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
  EXPECT_EQ(alpha[0], 255);
  // Scripts one failing run ahead of the standing answer given to Always, so the frame before it
  // succeeds and the next one fails.
  s.main.Run(VEK_CORE_ENGINE_LOST);
  // A separate null pointer, so the test can tell that a failed call leaves it unset while the
  // pointer from the good frame still reads the old alpha.
  const unsigned char* again = nullptr;
  EXPECT_EQ(k->Process(frame.data(), 64, 36, VEKIMGFMT_NV12, out.data(), &again), VEK_CORE_ENGINE_LOST);
  EXPECT_EQ(out, Bytes(out.size(), 0x5A)) << "out_blend keeps what it held";
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(alpha[0], 255) << "the alpha bytes keep the last frame's";
}

TEST(ChromaKeyFrames, LastFrameAlphaReused) {
  ModelDir dir;
  const int w = 320, h = 180;
  Keyer k(dir.path(), w, h);
  const Bytes landscape = vek::personframe::LandscapeRgb(w, h);
  ASSERT_EQ(k->GetBlender()->SetBackground(landscape.data(), w, h), VEK_OK);
  Bytes nv12 = ToFormat(vek::test::ScreenFrameRgb(w, h), w, h, VEKIMGFMT_NV12), out(nv12.size(), 0x5A);
  EXPECT_EQ(k->ProcessByLastFrame(nv12.data(), w, h, VEKIMGFMT_NV12, nullptr), VEK_OK) << "no out: nothing to do";
  // Before any Process: the background without a mask.
  ASSERT_EQ(k->ProcessByLastFrame(nv12.data(), w, h, VEKIMGFMT_NV12, out.data()), VEK_OK);
  Bytes background(nv12.size());
  int bw = 0, bh = 0;
  _VEKImgFmt fmt;
  k->GetBlender()->GetCurBackground(&bw, &bh, &fmt, background.data());
  EXPECT_EQ(out, background);

  const unsigned char* alpha = nullptr;
  ASSERT_EQ(k->Process(nv12.data(), w, h, VEKIMGFMT_NV12, nullptr, &alpha), VEK_OK);
  // A different picture from the one that was keyed. The composite then matches only if the
  // colours come from this frame and the alpha from the earlier one.
  Bytes other = ToFormat(vek::personframe::PersonRgb(w, h), w, h, VEKIMGFMT_NV12);
  for (int f : {VEKIMGFMT_NV12, VEKIMGFMT_NV21}) {
    Bytes frame = f == VEKIMGFMT_NV12 ? other : SwapPairs(other, w, h);
    Bytes expect(nv12.size());
    // The background was read as NV12, so the last argument states whether the frame's chroma
    // pairs are in the other order. The result is expected in the caller's order in both cases.
    vek::BlendSemiPlanar(frame.data(), background.data(), alpha, expect.data(), w, h, f == VEKIMGFMT_NV21);
    std::fill(out.begin(), out.end(), 0x5A);
    ASSERT_EQ(k->ProcessByLastFrame(frame.data(), w, h, static_cast<_VEKImgFmt>(f), out.data()), VEK_OK);
    EXPECT_EQ(out, expect) << "the caller's format " << f;
  }
  // RGB is refused here although Process accepts it together with out_blend. This call serves the
  // NV formats and expects the frame size given at Init.
  EXPECT_EQ(k->ProcessByLastFrame(other.data(), w, h, VEKIMGFMT_RGB, out.data()), VEK_ERR_IMGFMT_NOT_ALLOWED);
  EXPECT_EQ(k->ProcessByLastFrame(other.data(), w / 2, h / 2, VEKIMGFMT_NV12, out.data()), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(k->ProcessByLastFrame(nullptr, w, h, VEKIMGFMT_NV12, out.data()), VEK_ERR_INVALID_PARAM);
}

// Engines that answer at once and keep nothing, so that only the keyer's own work is counted.
class QuietEngine : public vek::VEKEngine {
 public:
  explicit QuietEngine(bool search) : search_(search) {}
  // Writes nothing to the outputs. What the alpha holds is irrelevant to this test, which counts
  // allocations and never looks at the pictures.
  VEKErrorCode_ DoProcess(float**, float**) override { return VEK_OK; }
  // Gives the same answer for any blob name: 1, 1, height, width, in the size of the network this
  // engine stands for. The keyer's buffers thus get realistic sizes.
  VEKErrorCode_ GetBlobDimension(const char*, int dims[4]) override {
    const int d[4] = {1, 1, search_ ? kSearchH : kMainH, search_ ? kSearchW : kMainW};
    std::memcpy(dims, d, sizeof(d));
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }

 private:
  bool search_;
};

TEST(ChromaKeyFrames, SteadyFramesAllocateNothing) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  // Answers every model request with a new QuietEngine and tells the two networks apart by the
  // word search in the file name. The engine is handed over through the pointer; nothing in this
  // test deletes it.
  vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest& r, VEKErrorCode_* code, vek::VEKEngine** engine) {
    *code = VEK_OK;
    *engine = new QuietEngine(r.model_file.find("search") != std::string::npos);
    return true;
  });
  {
    ModelDir dir;
    Keyer k(dir.path(), kW, kH);
    const Bytes landscape = vek::personframe::LandscapeRgb(kW, kH);
    ASSERT_EQ(k->GetBlender()->SetBackground(landscape.data(), kW, kH), VEK_OK);
    Bytes nv12 = ToFormat(vek::test::ScreenFrameRgb(kW, kH), kW, kH, VEKIMGFMT_NV12), out(nv12.size());
    Bytes rgb = vek::test::ScreenFrameRgb(kW, kH), rgb_out(rgb.size());
    const unsigned char* alpha = nullptr;
    // One round covers the three paths: NV12 composited directly, RGB with its conversions there
    // and back, and the last alpha reused.
    auto frame = [&] {
      ASSERT_EQ(k->Process(nv12.data(), kW, kH, VEKIMGFMT_NV12, out.data(), &alpha), VEK_OK);
      ASSERT_EQ(k->Process(rgb.data(), kW, kH, VEKIMGFMT_RGB, rgb_out.data(), &alpha), VEK_OK);
      ASSERT_EQ(k->ProcessByLastFrame(nv12.data(), kW, kH, VEKIMGFMT_NV12, out.data()), VEK_OK);
    };
    frame();  // estimates
    // A second unmeasured round, so that buffers which are first needed after the estimate also
    // reach their size before counting starts.
    frame();
    vek::test::AllocationCounter counter;
    counter.Start();
    // Three rounds of three calls, nine in all. A single allocation in one of them makes the count
    // nonzero.
    for (int i = 0; i < 3; ++i) frame();
    counter.Stop();
    EXPECT_EQ(counter.count(), 0u);
  }
  // Removed after the inner block has closed, so the keyer is gone first and later tests get the
  // normal engines again.
  vek::SetModelEngineInterceptor(nullptr);
}

TEST(ChromaKeyRemote, TheNetworksRunInAChild) {
  ScopedEmptyBizConfig config;
  vek::SetEmulateGpuModes(true);
  // The call above switches this process only. The environment variable is inherited by the child,
  // so it must be set before the keyer starts one.
  setenv("VEK_EMULATE_GPU", "1", 1);
  VEKBizConfig::GetInstance()->SetBizKVConfig("enable_chromakey_d3d_remote_calc", "1");
  VEKBizConfig::GetInstance()->SetBizKVConfig("chromakey_remote_calc_init_timeout", "20000");
  VEKBizConfig::GetInstance()->SetBizKVConfig("vek_chroma_container_proc_key", "chromakey_test");
  ModelDir dir;
  const int w = 640, h = 360;
  const Bytes frame = vek::test::ScreenFrameRgb(w, h);
  Bytes remote_alpha, local_alpha;
  {
    Keyer k(dir.path(), w, h, 12);
    const int child = vek::GetRemoteEngineProcessId(VEKChromaKeyPeer::MainEngine(k.keyer));
    EXPECT_GT(child, 0);
    EXPECT_EQ(vek::GetRemoteEngineProcessId(VEKChromaKeyPeer::SearchEngine(k.keyer)), child) << "one container";
    const unsigned char* alpha = nullptr;
    Bytes copy = frame;
    // Two frames, so that the pass with the refined key is compared as well, not just the one that
    // estimates.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(k->Process(copy.data(), w, h, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
    // Copied while the keyer still exists, because the pointer leads into memory that it owns.
    remote_alpha.assign(alpha, alpha + static_cast<size_t>(w) * h);
  }
  // Set between the two keyers: the first has already chosen its engines and is gone, and the
  // second reads the new value while it is built.
  VEKBizConfig::GetInstance()->SetBizKVConfig("enable_chromakey_d3d_remote_calc", "0");
  {
    Keyer k(dir.path(), w, h, 12);
    // -1 marks an engine that runs in this process, which shows that the second result did not
    // come from a child too.
    EXPECT_EQ(vek::GetRemoteEngineProcessId(VEKChromaKeyPeer::MainEngine(k.keyer)), -1);
    const unsigned char* alpha = nullptr;
    Bytes copy = frame;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(k->Process(copy.data(), w, h, VEKIMGFMT_RGB, nullptr, &alpha), VEK_OK);
    local_alpha.assign(alpha, alpha + static_cast<size_t>(w) * h);
  }
  // Exact equality: moving the frames and results between processes must not change a single alpha
  // byte.
  EXPECT_EQ(remote_alpha, local_alpha);
  // Process-wide state, so it is undone here; children started by later tests would otherwise
  // inherit it.
  unsetenv("VEK_EMULATE_GPU");
  vek::SetEmulateGpuModes(false);
}

}  // namespace
