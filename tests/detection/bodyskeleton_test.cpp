// Body key points: heat-map decoding, the letterbox and rotations, configuration and flat API.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/detectionaccess.h"
#include "support/detectionmodels.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekbodyskeleton.h"
#include "vek/vekdetection_api.h"
#include "vek/vekfunc.h"

namespace {

using vek::DetectionTestAccess;
using vek::test::LogCapture;
using vek::test::TempDir;

// A dot's centre in pixels of the upright picture.
struct Dot {
  float x, y;
};

// 18 dots of the key-point colours on a textured picture, three rows of six.
std::vector<Dot> DotPlaces(int w, int h) {
  // Column k % 6 and row k / 6, each dot in the middle of its cell. On 480 x 300, dot 0 is at (40,
  // 50) and dot 7 at (120, 150), with steps of 80 across and 100 down.
  std::vector<Dot> dots;
  for (int k = 0; k < 18; ++k) {
    dots.push_back({w * (k % 6 + 0.5f) / 6.0f, h * (k / 6 + 0.5f) / 3.0f});
  }
  return dots;
}

// The radius is in picture pixels, so a caller that wants a given size at the network must divide
// by the letterbox scale first.
std::vector<unsigned char> DottedPicture(int w, int h, float radius) {
  std::vector<unsigned char> bgr = vek::test::TexturedFrame(w, h, 5);
  const std::vector<Dot> dots = DotPlaces(w, h);
  for (int k = 0; k < 18; ++k) {
    vek::test::PaintDisc(bgr, w, h, dots[k].x, dots[k].y, radius, vek::test::RgbToBgr(vek::test::KeyPointColour(k)));
  }
  return bgr;
}

// Maps an upright dot to the frame turned clockwise. w and h are the size of the turned frame, not
// the upright one: at 90 degrees 480 x 300 becomes 300 x 480 and (40, 50) goes to (300 - 50, 40) =
// (250, 40).
vek::VEKPointF_ Turned(Dot d, int w, int h, int rotation) {
  if (rotation == 90) return {w - d.y, d.x};
  if (rotation == 180) return {w - d.x, h - d.y};
  if (rotation == 270) return {d.y, h - d.x};
  return {d.x, d.y};
}

// One handle serves all four rotations, so this also shows that a result does not depend on the
// frame processed before it.
TEST(BodySkeleton, DotsAreFoundAtTheirPlacesThroughTheLetterboxAndEveryQuarterTurn) {
  TempDir dir;
  ASSERT_TRUE(vek::test::WriteBodySkeletonModelDir(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHANDLE handle = nullptr;
  LogCapture log;
  ASSERT_EQ(VEKBodySkeletonCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK) << log.Dump();
  // 480 x 300 upright: wider than the network's 192 x 256, so padded above and below (x 0.4).
  const int uw = 480, uh = 300;
  // The smaller of 192 / 480 = 0.4 and 256 / 300 = 0.85. The picture fills 192 x 120 network
  // pixels and the other 136 rows are padding, which must be taken off again when points are
  // mapped back.
  const float net_per_frame = 0.4f;
  // 8 / 0.4 gives discs of radius 20 on the picture, which are 8 network pixels or two heat-map
  // cells.
  const std::vector<unsigned char> upright = DottedPicture(uw, uh, 8 / net_per_frame);
  for (int rotation : {0, 90, 180, 270}) {
    // The caller's frame stands turned clockwise by the rotation.
    std::vector<unsigned char> frame = upright;
    int w = 0, h = 0;
    // Rotate reports the new size in w and h, swapped at 90 and 270 degrees. Process must get this
    // size, since it describes the frame as the caller holds it.
    vek::Rotate(frame.data(), uw, uh, 3, rotation, &w, &h, nullptr, VEKDATATYPE_U8);
    ASSERT_EQ(VEKBodySkeletonProcess(handle, frame.data(), w, h, VEKIMGFMT_BGR, rotation), VEK_OK);
    unsigned count = 0;
    _VEKPointF* points = nullptr;
    ASSERT_EQ(VEKBodySkeletonGetSkeletonPoints(handle, &count, &points), VEK_OK);
    ASSERT_EQ(count, 18u);
    const std::vector<Dot> dots = DotPlaces(uw, uh);
    // Within one and a half heat-map cells (4 network pixels each).
    const float tolerance = 1.5f * 4 / net_per_frame;
    // The tolerance comes to 1.5 * 4 / 0.4 = 15 frame pixels, far below the 80 between
    // neighbouring dots, so mixed-up points would fail.
    for (int k = 0; k < 18; ++k) {
      const vek::VEKPointF_ want = Turned(dots[k], w, h, rotation);
      EXPECT_NEAR(points[k].x, want.x, tolerance) << "point " << k << " rotation " << rotation;
      EXPECT_NEAR(points[k].y, want.y, tolerance) << "point " << k << " rotation " << rotation;
    }
    // Each pass receives its own array, so it is freed inside the loop.
    VEKBodySkeletonFreePoints(points);
  }
  EXPECT_EQ(VEKBodySkeletonDestroy(handle), VEK_OK);
}

// A scripted heat map: 16 x 16 input, two channels of 4 x 4.
struct ScriptedSkeleton {
  // The configuration reads as width, height, number of channels and then that many names. The two
  // model files have to be there too, or Init would stop with VEK_ERR_MODEL_MISSING.
  ScriptedSkeleton() : engine("bodyskeleton") {
    dir.Write("bodyskeleton.config", "16 16 2 nose neck\n");
    dir.Write("bodyskeleton.json", "{}");
    dir.Write("bodyskeleton.bin", "x");
    // One picture, two channels, four rows and four columns. With a 16 x 16 input each cell covers
    // 4 x 4 pixels.
    engine.Blob("Convolution_384", {1, 2, 4, 4});
  }
  TempDir dir;
  vek::test::EngineSubstitute engine;
  vek::test::ScopedContext ctx;
};

// Scripts the network output to pin down two decoding rules: a channel without a strong enough
// peak leaves its point at the upright origin, and a tie goes to the cell met first.
TEST(BodySkeleton, WeakPlanesStayAtTheOriginAndEqualMaximaTakeTheFirstInRowOrder) {
  ScriptedSkeleton s;
  // A value's index is channel * 16 + row * 4 + column. The two peaks of 2.0 have a sigmoid of
  // about 0.88.
  std::vector<float> heat(2 * 16, -5.0f);  // channel 0: sigmoid 0.0067 everywhere
  heat[16 + 1 * 4 + 3] = 2.0f;             // channel 1: row 1, column 3 ...
  heat[16 + 2 * 4 + 0] = 2.0f;             // ... and row 2, column 0, equally strong
  // The same heat map answers all four runs below, so the picture's content has no influence and a
  // black frame will do.
  s.engine.Always({heat});
  vek::VEKBodySkeleton skeleton;
  ASSERT_EQ(skeleton.Init(s.ctx.get(), s.dir.path(), 0), VEK_OK);
  std::vector<unsigned char> frame(16 * 16 * 3, 0);
  struct Case {
    int rotation;
    float x0, y0, x1, y1;
  } cases[] = {
      {0, 0, 0, 14, 6},    // cell centres (3.5, 1.5) x 4
      {90, 16, 0, 10, 14},  // (w - y, x)
      {180, 16, 16, 2, 10},
      {270, 0, 16, 6, 2},
  };
  // The weak point is turned like any other: upright (0, 0) becomes (16, 0) at 90 degrees. Had the
  // later of the equal peaks won, rotation 0 would give (2, 10) and not (14, 6).
  for (const Case& c : cases) {
    ASSERT_EQ(skeleton.Process(frame.data(), 16, 16, VEKIMGFMT_RGB, c.rotation), VEK_OK);
    const std::vector<vek::VEKPointF_> p = skeleton.GetSkeletonPoints();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_FLOAT_EQ(p[0].x, c.x0) << c.rotation;
    EXPECT_FLOAT_EQ(p[0].y, c.y0) << c.rotation;
    EXPECT_FLOAT_EQ(p[1].x, c.x1) << c.rotation;
    EXPECT_FLOAT_EQ(p[1].y, c.y1) << c.rotation;
  }
}

// Feeds the same picture once as RGB and once as BGR, then compares what reached the network and
// how many pool blocks each run took.
TEST(BodySkeleton, InputIsNormalisedRgbAndAnRgbFrameIsUsedInPlace) {
  size_t blocks[2];
  std::vector<float> fed[2];
  std::vector<unsigned char> rgb(16 * 16 * 3), bgr(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 100;
    // Blue changes from pixel to pixel (0, 3, 6 and so on, wrapping at 256), so a shifted or
    // reordered pixel shows up; red and green are constant.
    rgb[i + 2] = static_cast<unsigned char>(i);
    bgr[i] = rgb[i + 2];
    bgr[i + 1] = rgb[i + 1];
    bgr[i + 2] = rgb[i];
  }
  for (int run = 0; run < 2; ++run) {
    // New objects in each run, so that the block count and the list of calls start afresh.
    ScriptedSkeleton s;
    vek::VEKBodySkeleton skeleton;
    ASSERT_EQ(skeleton.Init(s.ctx.get(), s.dir.path(), 0), VEK_OK);
    ASSERT_EQ(skeleton.Process(run == 0 ? rgb.data() : bgr.data(), 16, 16, run == 0 ? VEKIMGFMT_RGB : VEKIMGFMT_BGR,
                               0),
              VEK_OK);
    // Has to be read inside the loop, while the skeleton that owns the pool is alive.
    blocks[run] = DetectionTestAccess::Pool(skeleton).BlockCount();
    fed[run] = s.engine.Calls().at(0).Floats(0);
  }
  // The BGR run takes one block more, for the converted picture; the RGB frame needs no such copy.
  EXPECT_EQ(blocks[1], blocks[0] + 1);
  EXPECT_EQ(fed[0], fed[1]);
  EXPECT_FLOAT_EQ(fed[0][0], (200 - 0.48145765f) * 0.0039f);        // red plane
  // The input is planar, with 16 * 16 = 256 values to a colour: green starts at 256 and blue at
  // 512.
  EXPECT_FLOAT_EQ(fed[0][256], (100 - 0.45469216f) * 0.0039f);      // green plane
  EXPECT_FLOAT_EQ(fed[0][512 + 1], (3 - 0.40384352f) * 0.0039f);    // blue plane, pixel 1
}

// Three groups: names that do not match the model's channels, configurations that do not parse,
// and missing files.
TEST(BodySkeleton, ConfigurationAndModelMustAgree) {
  vek::test::ScopedContext ctx;
  {
    TempDir dir;
    vek::test::BodySkeletonModelOptions shape;
    shape.names = 17;  // for 18 channels
    ASSERT_TRUE(vek::test::WriteBodySkeletonModelDir(dir.path(), shape));
    LogCapture log;
    vek::VEKBodySkeleton skeleton;
    EXPECT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_ERR_INVALID_PARAM);
    EXPECT_TRUE(log.Has("VEKBodySkeleton", 3, "_nn_outputchannel is not unique")) << log.Dump();
  }
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"width 0", "0 16 2 nose neck"},
      {"a word for the height", "16 tall 2 nose neck"},
      {"one name short", "16 16 2 nose"},
      {"a negative count", "16 16 -1"},
      {"1025 names", "16 16 1025 nose neck"},
      {"a count of a billion", "16 16 1000000000 nose"},
  };
  // No model files are written here, yet the answer is VEK_ERR_INVALID_PARAM and not
  // VEK_ERR_MODEL_MISSING: the configuration is parsed before the model is looked for.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("bodyskeleton.config", c.text);
    LogCapture log;
    vek::VEKBodySkeleton skeleton;
    EXPECT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_ERR_INVALID_PARAM) << c.what;
    EXPECT_TRUE(log.Has("VEKBodySkeleton", 3, "parse config fail")) << c.what;
  }
  {
    TempDir dir;
    LogCapture log;
    vek::VEKBodySkeleton skeleton;
    // A missing configuration counts as an invalid parameter; with the configuration in place, the
    // missing model gets its own code.
    EXPECT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_ERR_INVALID_PARAM);
    EXPECT_TRUE(log.Has("VEKBodySkeleton", 3, "the config is not exist"));
    dir.Write("bodyskeleton.config", "16 16 2 nose neck");
    vek::VEKBodySkeleton again;
    EXPECT_EQ(again.Init(ctx.get(), dir.path(), 0), VEK_ERR_MODEL_MISSING);
    EXPECT_TRUE(log.Has("VEKBodySkeleton", 3, "found no model file"));
  }
}

// Follows one handle from ready through a failed run to destruction, then tries an object that was
// never initialised.
TEST(BodySkeleton, FailuresStatesAndTheFlatApi) {
  ScriptedSkeleton s;
  // Makes the engine's run fail with this code, which Process must return unchanged.
  s.engine.Run(VEK_CORE_ENGINE_LOST);
  VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1);
  ASSERT_EQ(VEKBodySkeletonCreate(s.ctx.get(), s.dir.path().c_str(), 0, &handle), VEK_OK);
  // The handle is the C++ object itself, so the test can call methods that have no flat form. The
  // handle keeps ownership: this pointer must not be deleted, nor used after Destroy.
  auto* skeleton = static_cast<vek::VEKBodySkeleton*>(handle);
  {
    // Ready, nothing processed yet.
    LogCapture log;
    unsigned count = 7;
    // A marker value that must survive the call: with no points the pointer is not written, so a
    // caller may free it only when count is above 0.
    _VEKPointF* untouched = reinterpret_cast<_VEKPointF*>(0x1);
    EXPECT_EQ(VEKBodySkeletonGetSkeletonPoints(handle, &count, &untouched), VEK_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(untouched, reinterpret_cast<_VEKPointF*>(0x1));
    EXPECT_TRUE(log.Has("VEKBodySkeleton", 0, "found no skeleton points")) << log.Dump();
  }
  std::vector<unsigned char> frame(16 * 16 * 3, 0);
  {
    LogCapture log;
    EXPECT_EQ(VEKBodySkeletonProcess(handle, frame.data(), 16, 16, VEKIMGFMT_RGB, 0), VEK_CORE_ENGINE_LOST);
    EXPECT_TRUE(log.Has("VEKBodySkeleton", 3, "DoProcess fail"));
    // After a failed run there is still one point for each configured name, all at the origin. A
    // caller therefore has to check the code from Process; the number of points does not tell
    // failure from success.
    const std::vector<vek::VEKPointF_> p = skeleton->GetSkeletonPoints();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].x, 0.0f);
    EXPECT_EQ(p[1].y, 0.0f);
  }
  EXPECT_EQ(VEKBodySkeletonProcess(handle, nullptr, 16, 16, VEKIMGFMT_RGB, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonProcess(handle, frame.data(), 16, 16, VEKIMGFMT_ARGB, 0), VEK_ERR_NOT_SUPPORTED);
  // The one call is the failed run above: the null frame and the unsupported format were turned
  // away before reaching the engine.
  EXPECT_EQ(s.engine.Calls().size(), 1u);
  // A second Init on a ready object is refused.
  EXPECT_EQ(skeleton->Init(s.ctx.get(), s.dir.path(), 0), VEK_ERR_WRONG_STATE);

  unsigned count = 0;
  _VEKPointF* points = nullptr;
  EXPECT_EQ(VEKBodySkeletonProcess(nullptr, frame.data(), 16, 16, VEKIMGFMT_RGB, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonGetSkeletonPoints(nullptr, &count, &points), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonGetSkeletonPoints(handle, nullptr, &points), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonGetSkeletonPoints(handle, &count, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonCreate(s.ctx.get(), s.dir.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDestroy(handle), VEK_OK);
  // Destroying the handle must also release the engine it held.
  EXPECT_EQ(s.engine.LiveEngines(), 0);

  vek::VEKBodySkeleton idle;
  LogCapture log;
  EXPECT_EQ(idle.Process(frame.data(), 16, 16, VEKIMGFMT_RGB, 0), VEK_ERR_NOT_INIT);
  EXPECT_EQ(idle.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(idle.GetSkeletonPoints().empty());
  // One message each from Process, Uninit and GetSkeletonPoints, which returns an empty list
  // because it has no code to report.
  EXPECT_EQ(log.Count("it is not init"), 3);
}

}  // namespace
