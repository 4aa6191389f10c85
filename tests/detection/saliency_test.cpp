// Saliency maps: the network input, the copy and the top-left anchored enlargement of the map, the
// turn back to the caller's orientation, refusals, the flat API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/alloccount.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/sceneaccess.h"
#include "support/simdpaths.h"
#include "support/scenemodels.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekdetection_api.h"
#include "vek/vekfunc.h"
#include "vek/veksaliencydetection.h"

namespace {

using vek::SaliencyTestAccess;
using vek::VEKSaliencyDetection;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::SaliencyModelOptions;
using vek::test::ScopedContext;
using vek::test::TempDir;

// The class and its flat wrapper log under separate tags, so a test can tell which of the two
// layers wrote a message.
constexpr char kTag[] = "VEKSaliencyDetection";
constexpr char kWrapperTag[] = "veksaliencydetection_wrapper";

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Packed RGB whose red byte at (x, y) is red(x, y); green and blue fixed.
template <class Red>
std::vector<unsigned char> RedFrame(int w, int h, Red red) {
  // The cast comes first so that the product is computed in size_t and not in int.
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(red(x, y));
      p[1] = 90;
      p[2] = 40;
    }
  }
  return rgb;
}

// The top-left anchored bilinear enlargement, written out from its definition.
float Anchored(const std::vector<float>& src, int sw, int sh, int dw, int dh, int x, int y) {
  // There is no half-pixel shift: output 0 lands exactly on source 0. With sw = 160 and dw = 320,
  // x = 3 gives fx = 1.5, so columns 1 and 2 are mixed half and half.
  const float fx = static_cast<float>(sw) * static_cast<float>(x) / static_cast<float>(dw);
  const float fy = static_cast<float>(sh) * static_cast<float>(y) / static_cast<float>(dh);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  // The right and lower neighbours are clamped to the last column and row. With sw = 160 and dw =
  // 320, x = 319 gives fx = 159.5: x0 and x1 are both 159 and the edge value is held.
  const int x1 = std::min(sw - 1, x0 + 1), y1 = std::min(sh - 1, y0 + 1);
  const float ax = fx - x0, ay = fy - y0;
  auto at = [&](int xx, int yy) { return src[static_cast<size_t>(yy) * sw + xx]; };
  return (1 - ax) * (1 - ay) * at(x0, y0) + ax * (1 - ay) * at(x1, y0) + (1 - ax) * ay * at(x0, y1) +
         ax * ay * at(x1, y1);
}

// Keeps the options next to the directory written from them, so that a test computes its expected
// logits from the same gain and size the network was built with. The directory goes away with the
// object, so it has to outlive Init.
struct SaliencyDir {
  explicit SaliencyDir(int side = 320, float gain = 8.0f) {
    options.output_side = side;
    options.gain = gain;
    EXPECT_TRUE(vek::test::WriteSaliencyModelDir(dir.path(), options));
  }
  TempDir dir;
  SaliencyModelOptions options;
};

// Frame, network input and map are all 320 x 320, so no resampling takes part and a map value
// depends on one red byte alone.
TEST(Saliency, AnUprightNetworkSizedFrameIsCopiedThrough) {
  ScopedContext ctx;
  SaliencyDir model;
  VEKSaliencyDetection detector;
  ASSERT_EQ(detector.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
  std::vector<unsigned char> frame = RedFrame(320, 320, [](int x, int y) { return (x * 7 + y * 13) % 256; });
  // -1 lies outside the range of the sigmoid, so a pixel left unwritten fails the comparison.
  std::vector<float> map(320 * 320, -1.0f);
  ASSERT_EQ(detector.Process(frame.data(), 320, 320, VEKIMGFMT_RGB, 0, map.data()), VEK_OK);
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 320; ++x) {
      const float red = frame[(static_cast<size_t>(y) * 320 + x) * 3] / 255.0f;
      ASSERT_NEAR(map[static_cast<size_t>(y) * 320 + x], Sigmoid(vek::test::SaliencyLogit(model.options, red)), 1e-5f)
          << x << ", " << y;
    }
  }
}

// The scripted engine records what it is asked for and what it is fed, so the request and the
// input floats can be checked without a real network.
TEST(Saliency, TheNetworkSeesTheStretchedUprightFrameNormalised) {
  ScopedContext ctx;
  TempDir dir;
  dir.Write("saliencydetection.json", "{}");
  dir.Write("saliencydetection.bin", "x");
  EngineSubstitute engine("saliencydetection");
  engine.Blob("Bilinearupsampling_202", {1, 1, 320, 320});
  VEKSaliencyDetection detector;
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_OK);
  const vek::ModelEngineRequest request = engine.Requests().at(0);
  EXPECT_EQ(request.input_names, std::vector<std::string>{"Input_1"});
  EXPECT_EQ(request.output_names, std::vector<std::string>{"Bilinearupsampling_202"});
  EXPECT_EQ(request.input_dims.at(0), (std::array<int, 4>{1, 3, 320, 320}));

  // A BGR frame at rotation 180: the network sees it upright, as RGB.
  std::vector<unsigned char> bgr(320 * 320 * 3);
  // Three different moduli keep the planes apart, so swapped channels or a wrong turn show up. The
  // last pixel, p = 102399, has blue 242, green 37 and red 255.
  for (size_t p = 0; p < 320 * 320; ++p) {
    bgr[p * 3] = static_cast<unsigned char>(p % 251);       // blue
    bgr[p * 3 + 1] = static_cast<unsigned char>(p % 127);   // green
    bgr[p * 3 + 2] = static_cast<unsigned char>(p % 256);   // red
  }
  std::vector<float> map(320 * 320);
  ASSERT_EQ(detector.Process(bgr.data(), 320, 320, VEKIMGFMT_BGR, 180, map.data()), VEK_OK);
  const std::vector<float> in = engine.Calls().at(0).Floats(0);
  ASSERT_EQ(in.size(), 320u * 320u * 3u);
  const double means[3] = {0.485, 0.456, 0.406}, stds[3] = {0.229, 0.224, 0.225};
  // The first two positions, one in the second row and second column (321 = 320 + 1), and the last
  // one.
  for (size_t p : {size_t(0), size_t(1), size_t(321), size_t(102399)}) {
    const size_t source = 320 * 320 - 1 - p;  // a half turn
    const int bytes[3] = {bgr[source * 3 + 2], bgr[source * 3 + 1], bgr[source * 3]};
    for (int c = 0; c < 3; ++c) {
      // The byte is divided in float and the mean and deviation are applied in double, and the
      // result is narrowed once at the end. The comparison below is exact, so this order of
      // precisions has to match the detector's.
      const float expected = static_cast<float>((static_cast<double>(bytes[c] / 255.0f) - means[c]) / stds[c]);
      // The input is planar: plane c starts at c x 320 x 320.
      EXPECT_EQ(in[c * 320 * 320 + p], expected) << "position " << p << " plane " << c;
    }
  }
}

// One expected map serves the four rotations, because the result has to come back in the caller's
// w x h coordinates whatever turn the network saw. -90 and 450 check that angles outside 0 to 359
// are accepted too.
TEST(Saliency, AQuarterTurnedFrameGivesAMapInTheCallersOrientation) {
  ScopedContext ctx;
  SaliencyDir model;
  VEKSaliencyDetection detector;
  ASSERT_EQ(detector.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
  const int w = 640, h = 480;
  // Red inside a rectangle of the caller's frame, none outside.
  auto inside = [](int x, int y) { return x >= 400 && x < 560 && y >= 80 && y < 240; };
  std::vector<unsigned char> frame = RedFrame(w, h, [&](int x, int y) { return inside(x, y) ? 250 : 5; });
  for (int rotation : {90, 270, -90, 450}) {
    SCOPED_TRACE(rotation);
    // Sixteen extra floats behind the map act as a guard zone. -7 cannot come out of a sigmoid, so
    // a write past the end is noticed below.
    std::vector<float> map(static_cast<size_t>(w) * h + 16, -7.0f);
    ASSERT_EQ(detector.Process(frame.data(), w, h, VEKIMGFMT_RGB, rotation, map.data()), VEK_OK);
    const float high = Sigmoid(vek::test::SaliencyLogit(model.options, 250 / 255.0f));
    const float low = Sigmoid(vek::test::SaliencyLogit(model.options, 5 / 255.0f));
    for (int y = 0; y < h; y += 7) {
      for (int x = 0; x < w; x += 7) {
        // Away from the rectangle's edges, where resampling mixes the two.
        bool near_edge = false;
        // Compares the pixel with points 6 to each side, diagonals included, and skips it when one
        // of them lies on the other side of the border. At (399, 105) the point (405, 105) is
        // inside while the pixel is not, so it is skipped.
        for (int dy = -6; dy <= 6 && !near_edge; dy += 6) {
          for (int dx = -6; dx <= 6 && !near_edge; dx += 6) near_edge = inside(x + dx, y + dy) != inside(x, y);
        }
        if (near_edge) continue;
        ASSERT_NEAR(map[static_cast<size_t>(y) * w + x], inside(x, y) ? high : low, 1e-4f) << x << ", " << y;
      }
    }
    for (int k = 0; k < 16; ++k) EXPECT_EQ(map[static_cast<size_t>(w) * h + k], -7.0f);  // nothing past w x h
  }
}

// The expected map is rebuilt in two stages, first the 160 x 160 map of the network and then its
// enlargement, so a mismatch points at the enlargement.
TEST(Saliency, ASmallerMapIsEnlargedAnchoredAtTheTopLeft) {
  ScopedContext ctx;
  SaliencyDir model(160);
  VEKSaliencyDetection detector;
  ASSERT_EQ(detector.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
  // Red changing along columns only; each 2 x 2 cell of the network input averages two columns.
  for (int w : {320, 500}) {
    SCOPED_TRACE(w);
    const int h = 320;
    // A ramp from 0 at the left edge to 255 at x = w - 1. A shifted sampling position changes the
    // values along it, which a flat picture would hide.
    std::vector<unsigned char> frame = RedFrame(w, h, [&](int x, int) { return (x * 255) / (w - 1); });
    std::vector<float> map(static_cast<size_t>(w) * h);
    ASSERT_EQ(detector.Process(frame.data(), w, h, VEKIMGFMT_RGB, 0, map.data()), VEK_OK);
    // The 160 x 160 map the network gives, from the 320 x 320 picture the network sees.
    std::vector<unsigned char> network(320 * 320 * 3);
    // The library's own resize stands in for the detector's input stage, so its rounding is part
    // of the expectation and does not count as an error of the map.
    vek::Resize(frame.data(), w, h, network.data(), 320, 320, 3, nullptr, VEKDATATYPE_U8);
    std::vector<float> small(160 * 160);
    for (int y = 0; y < 160; ++y) {
      for (int x = 0; x < 160; ++x) {
        float sum = 0;
        // k / 2 picks the row and k % 2 the column of the cell, so k = 0 to 3 visits its four
        // pixels. The sum is divided by 4 before the logit is taken.
        for (int k = 0; k < 4; ++k) sum += network[((2 * y + k / 2) * 320 + 2 * x + k % 2) * 3] / 255.0f;
        small[static_cast<size_t>(y) * 160 + x] = Sigmoid(vek::test::SaliencyLogit(model.options, sum / 4));
      }
    }
    for (int y = 0; y < h; y += 3) {
      for (int x = 0; x < w; ++x) {
        ASSERT_NEAR(map[static_cast<size_t>(y) * w + x], Anchored(small, 160, 160, w, h, x, y), 2e-5f) << x << ", " << y;
      }
    }
  }
}

TEST(Saliency, OnlyAMapOfTheUprightSizeIsCopied) {
  // The copy and the enlargement on the same source: the copy takes the map as it is, every other
  // size is resampled into exactly the upright size (a 640 x 640 map never overruns a 320 x 320 frame).
  ScopedContext ctx;
  TempDir dir;
  dir.Write("saliencydetection.json", "{}");
  dir.Write("saliencydetection.bin", "x");
  // Two cases are copies, one of them not 320 x 320, which shows that the choice depends on the
  // upright size and not on the network's. The others shrink, double, and stretch by uneven
  // factors.
  struct Case {
    int ow, oh, upright_w, upright_h;
  } cases[] = {{320, 320, 320, 320}, {640, 640, 320, 320}, {160, 160, 320, 320}, {100, 60, 100, 60}, {7, 5, 33, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ow) + "x" + std::to_string(c.oh) + " -> " + std::to_string(c.upright_w) + "x" +
                 std::to_string(c.upright_h));
    EngineSubstitute engine("saliencydetection");
    // Blob dimensions run height before width, the reverse of the Case fields.
    engine.Blob("Bilinearupsampling_202", {1, 1, c.oh, c.ow});
    VEKSaliencyDetection detector;
    ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_OK);
    std::vector<float> src(static_cast<size_t>(c.ow) * c.oh), sig(src.size());
    // The sine gives logits of both signs between -4 and 4 that differ from neighbour to
    // neighbour, so a wrong source index changes the result.
    for (size_t i = 0; i < src.size(); ++i) {
      src[i] = std::sin(0.37f * static_cast<float>(i)) * 4;
      sig[i] = Sigmoid(src[i]);
    }
    std::vector<float> out(static_cast<size_t>(c.upright_w) * c.upright_h);
    // Calls the output stage directly with raw logits, so the map can have a size and content of
    // the test's choosing without a frame or an engine run.
    ASSERT_EQ(SaliencyTestAccess::ParseOutput(detector, src.data(), out.data(), c.upright_w, c.upright_h, 0), VEK_OK);
    for (int y = 0; y < c.upright_h; ++y) {
      for (int x = 0; x < c.upright_w; ++x) {
        // The sigmoid is applied before the interpolation, not after it: the enlargement mixes
        // values of sig. Interpolating logits first would give other numbers, since the sigmoid is
        // not linear.
        const float expected = c.ow == c.upright_w && c.oh == c.upright_h
                                   ? sig[static_cast<size_t>(y) * c.ow + x]
                                   : Anchored(sig, c.ow, c.oh, c.upright_w, c.upright_h, x, y);
        ASSERT_NEAR(out[static_cast<size_t>(y) * c.upright_w + x], expected, 1e-6f) << x << ", " << y;
      }
    }
  }
}

// The enlargement's AVX2 rows give the scalar rows' floats, on odd sizes, on maps narrower than a
// vector, when shrinking (gathers) and when enlarging (permutes).
class SaliencyEnlargePaths : public vek::test::SimdPathTest {};

// Runs the same logits through the scalar path and through the path under test, and compares the
// two maps. Unlike the tests above it uses no reference formula, so it proves agreement between
// the paths and not the values themselves.
TEST_P(SaliencyEnlargePaths, GiveTheScalarFloats) {
  ScopedContext ctx;
  TempDir dir;
  dir.Write("saliencydetection.json", "{}");
  dir.Write("saliencydetection.bin", "x");
  // Widths such as 33, 101, 639 and 1001 are not multiples of the eight floats in an AVX2 vector:
  // 33 leaves one pixel over and 639 leaves seven. The maps 3 and 7 wide are narrower than a
  // vector, and 9 x 9 to 9 x 40 changes the rows alone.
  struct Case {
    int ow, oh, upright_w, upright_h;
  } cases[] = {{320, 320, 1280, 720}, {7, 5, 33, 17}, {640, 480, 320, 300}, {100, 60, 101, 61}, {3, 2, 1001, 3},
               {160, 160, 639, 479}, {9, 9, 9, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ow) + "x" + std::to_string(c.oh) + " -> " + std::to_string(c.upright_w) + "x" +
                 std::to_string(c.upright_h));
    EngineSubstitute engine("saliencydetection");
    engine.Blob("Bilinearupsampling_202", {1, 1, c.oh, c.ow});
    VEKSaliencyDetection detector;
    ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_OK);
    std::vector<float> src(static_cast<size_t>(c.ow) * c.oh);
    for (size_t i = 0; i < src.size(); ++i) src[i] = std::sin(0.61f * static_cast<float>(i)) * 6;
    std::vector<float> ref(static_cast<size_t>(c.upright_w) * c.upright_h), out(ref.size());
    // ParseOutput receives a writable pointer, so both runs get a fresh copy of the logits and the
    // second does not depend on what the first left behind.
    std::vector<float> copy = src;
    // A failed ASSERT inside the lambda leaves the lambda and not the test; the comparison below
    // would still run, on a ref full of zeros.
    WithScalar([&] {
      ASSERT_EQ(SaliencyTestAccess::ParseOutput(detector, copy.data(), ref.data(), c.upright_w, c.upright_h, 0), VEK_OK);
    });
    copy = src;
    ASSERT_EQ(SaliencyTestAccess::ParseOutput(detector, copy.data(), out.data(), c.upright_w, c.upright_h, 0), VEK_OK);
    for (size_t i = 0; i < out.size(); ++i) {
      // The sigmoid's vector exponential may differ from the library's by an ulp or two.
      ASSERT_NEAR(out[i], ref[i], 1e-6f) << i;
    }
  }
}

// A TEST_P body runs for instantiated parameters only, so the test above depends on this line.
VEK_INSTANTIATE_SIMD_PATHS(SaliencyEnlargePaths);

// Checks the bounds without tolerance. Side 320 needs no enlargement before the network and side
// 160 adds a smaller map, so the range is checked over different amounts of interpolation.
TEST(Saliency, EveryValueLiesBetween0And1) {
  ScopedContext ctx;
  for (int side : {320, 160}) {
    SCOPED_TRACE(side);
    SaliencyDir model(side, 60.0f);  // a steep network: the sigmoid reaches 0 and 1 exactly
    VEKSaliencyDetection detector;
    ASSERT_EQ(detector.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
    const int w = 1280, h = 720;
    // A chequerboard of 40 x 30 pixel cells in full red and no red, which drives the network to
    // both ends of its range.
    std::vector<unsigned char> frame = RedFrame(w, h, [](int x, int y) { return ((x / 40 + y / 30) % 2) ? 255 : 0; });
    std::vector<float> map(static_cast<size_t>(w) * h);
    ASSERT_EQ(detector.Process(frame.data(), w, h, VEKIMGFMT_RGB, 90, map.data()), VEK_OK);
    const auto range = std::minmax_element(map.begin(), map.end());
    EXPECT_GE(*range.first, 0.0f);
    EXPECT_LE(*range.second, 1.0f);
    // The bounds above would also hold for a flat map, so the map must come close to both ends as
    // well.
    EXPECT_LT(*range.first, 0.01f);
    EXPECT_GT(*range.second, 0.99f);
  }
}

// Walks one detector through its states in order: before Init, after Init, a second Init, refused
// frames, a failed run and Uninit. The steps build on each other, so their order matters.
TEST(Saliency, RefusalsAndFailures) {
  ScopedContext ctx;
  TempDir dir;
  dir.Write("saliencydetection.json", "{}");
  dir.Write("saliencydetection.bin", "x");
  EngineSubstitute engine("saliencydetection");
  engine.Blob("Bilinearupsampling_202", {1, 1, 320, 320});
  VEKSaliencyDetection detector;
  std::vector<unsigned char> frame(64 * 48 * 3, 7);
  std::vector<float> map(64 * 48);
  LogCapture log;
  EXPECT_EQ(detector.Process(frame.data(), 64, 48, VEKIMGFMT_RGB, 0, map.data()), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
  EXPECT_EQ(detector.Uninit(), VEK_ERR_NOT_INIT);
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_OK);
  EXPECT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));

  // The frame buffer holds just 64 x 48 RGB pixels, so larger sizes have to be refused before a
  // pixel is read. 50000 x 50000 grey bytes are 2,500,000,000, above the int limit of
  // 2,147,483,647. NV12 shares its chroma between pairs of columns, hence the odd width.
  struct Case {
    const char* label;
    bool null_img, null_out;
    int w, h, fmt;
    VEKErrorCode_ code;
  } cases[] = {
      {"null frame", true, false, 64, 48, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
      {"null map", false, true, 64, 48, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
      {"height 0", false, false, 64, 0, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
      {"bytes beyond int", false, false, 50000, 50000, VEKIMGFMT_GRAY, VEK_ERR_INVALID_PARAM},
      {"odd NV12", false, false, 63, 48, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM},
      {"ARGB", false, false, 64, 48, 8, VEK_ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(detector.Process(c.null_img ? nullptr : frame.data(), c.w, c.h, static_cast<_VEKImgFmt>(c.fmt), 0,
                               c.null_out ? nullptr : map.data()),
              c.code);
  }
  EXPECT_TRUE(engine.Calls().empty());  // refused before any work

  // Scripts a failing run: the engine's code 21 must reach the caller unchanged, although it is
  // not one of the named codes used here.
  engine.Run(21);
  EXPECT_EQ(detector.Process(frame.data(), 64, 48, VEKIMGFMT_RGB, 0, map.data()), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "DoProcess fail"));
  EXPECT_EQ(detector.Uninit(), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
}

// Each case breaks one thing and expects one message from the class and one from the wrapper. The
// engine's own code 10001 must pass through both layers unchanged.
TEST(Saliency, InitFailures) {
  struct Case {
    const char* label;
    bool files;
    std::array<int, 4> dims;
    VEKErrorCode_ create_code;
    VEKErrorCode_ code;
    const char* log;
  } cases[] = {
      {"no model", false, {1, 1, 320, 320}, VEK_OK, VEK_ERR_MODEL_MISSING, "found no model file"},
      {"engine refused", true, {1, 1, 320, 320}, static_cast<VEKErrorCode_>(10001), static_cast<VEKErrorCode_>(10001),
       "CreateVEKModelEngine fail"},
      {"output without a plane", true, {1, 0, 320, 320}, VEK_OK, VEK_ERR_INVALID_PARAM,
       "output Bilinearupsampling_202 has unusable dimensions {1, 0, 320, 320}"},
      {"output of no width", true, {1, 1, 320, 0}, VEK_OK, VEK_ERR_INVALID_PARAM,
       "output Bilinearupsampling_202 has unusable dimensions {1, 1, 320, 0}"},
  };
  ScopedContext ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.files) {
      dir.Write("saliencydetection.json", "{}");
      dir.Write("saliencydetection.bin", "x");
    }
    EngineSubstitute engine("saliencydetection");
    engine.Blob("Bilinearupsampling_202", c.dims).CreateCode(c.create_code);
    LogCapture log;
    // Starts from a non-null value so that the check below proves that a failed create sets the
    // handle to null, and does not merely leave it alone.
    VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x99);
    EXPECT_EQ(VEKSaliencyDetectionCreate(ctx.get(), dir.path().c_str(), 0, &handle), c.code);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.Has(kTag, 3, c.log)) << log.Dump();
    EXPECT_TRUE(log.Has(kWrapperTag, 3, "init failed, ret:" + std::to_string(c.code))) << log.Dump();
    // The cases with bad output dimensions fail after an engine was scripted to be created
    // successfully, so this also covers the release of a half-built detector.
    EXPECT_EQ(engine.LiveEngines(), 0);
  }
}

TEST(Saliency, FlatApi) {
  int w = 0, h = 0, c = 0;
  EXPECT_EQ(VEKSaliencyDetectionModelInputSize(&w, &h, &c), VEK_OK);  // no handle needed
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 320);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(VEKSaliencyDetectionModelInputSize(nullptr, &h, &c), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSaliencyDetection::model_input_width(), 320);
  EXPECT_EQ(VEKSaliencyDetection::model_input_height(), 320);
  EXPECT_EQ(VEKSaliencyDetection::model_input_channel(), 3);

  ScopedContext ctx;
  SaliencyDir model;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKSaliencyDetectionCreate(ctx.get(), model.dir.path().c_str(), 0, &handle), VEK_OK);
  // NV21 takes one and a half bytes per pixel: 64 x 48 x 3 / 2 = 4608 bytes.
  std::vector<unsigned char> nv21(64 * 48 * 3 / 2, 128);
  std::vector<float> map(64 * 48);
  EXPECT_EQ(VEKSaliencyDetectionDoProcess(handle, nv21.data(), 64, 48, VEKIMGFMT_NV21, 0, map.data()), VEK_OK);
  LogCapture log;
  EXPECT_EQ(VEKSaliencyDetectionDoProcess(handle, nv21.data(), 64, 48, VEKIMGFMT_NV21, 0, nullptr),
            VEK_ERR_INVALID_PARAM);
  // The wrapper prints the code as a number: the invalid parameter returned above appears as 2.
  EXPECT_TRUE(log.Has(kWrapperTag, 3, "do process failed, ret:2")) << log.Dump();
  EXPECT_EQ(VEKSaliencyDetectionDoProcess(nullptr, nv21.data(), 64, 48, VEKIMGFMT_NV21, 0, map.data()),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSaliencyDetectionDestroy(handle), VEK_OK);
  EXPECT_EQ(VEKSaliencyDetectionDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSaliencyDetectionCreate(ctx.get(), model.dir.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);
}

// Compares the allocations of one whole frame with those of a bare engine run. The engine may
// allocate inside its run, so the limit is its count and not zero.
TEST(Saliency, SteadyFramesAllocateNoMoreThanTheEngineRun) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  ScopedContext ctx;
  for (int side : {320, 160}) {
    SCOPED_TRACE(side);
    SaliencyDir model(side);
    VEKSaliencyDetection detector;
    ASSERT_EQ(detector.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
    const int w = 640, h = 360;
    std::vector<unsigned char> nv12(w * h * 3 / 2, 100);
    std::vector<float> map(static_cast<size_t>(w) * h);
    // Two frames go first so that buffers sized on first use are in place before counting starts.
    ASSERT_EQ(detector.Process(nv12.data(), w, h, VEKIMGFMT_NV12, 90, map.data()), VEK_OK);
    ASSERT_EQ(detector.Process(nv12.data(), w, h, VEKIMGFMT_NV12, 90, map.data()), VEK_OK);
    vek::test::AllocationCounter frame_count, engine_count;
    frame_count.Start();
    // The code is kept in a variable and checked after Stop, so the assertion stays out of the
    // count.
    const VEKErrorCode_ code = detector.Process(nv12.data(), w, h, VEKIMGFMT_NV12, 90, map.data());
    frame_count.Stop();
    ASSERT_EQ(code, VEK_OK);
    // These buffers are allocated before the engine count starts; counting them would raise the
    // limit and hide allocations of the frame.
    std::vector<float> in(320 * 320 * 3), out(static_cast<size_t>(side) * side);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    engine_count.Start();
    const VEKErrorCode_ run = VEKModelEngineDoProcess(SaliencyTestAccess::Engine(detector), ins, outs);
    engine_count.Stop();
    ASSERT_EQ(run, VEK_OK);
    EXPECT_LE(frame_count.count(), engine_count.count());
  }
}

}  // namespace
