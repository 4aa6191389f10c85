// The body detector pipeline with the generated models: a red figure with dots of the key-point
// colours on it, found, enlarged, cut out and mapped back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/detectionaccess.h"
#include "support/detectionmodels.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekbodyskeletondetector.h"
#include "vek/vekdetection_api.h"
#include "vek/vekfunc.h"

namespace {

using vek::DetectionTestAccess;
using vek::test::LogCapture;
using vek::test::TempDir;

// Position and size of the painted body in frame pixels, with the places of its 18 dots worked out
// from it, so that painting and checking share one source. For kFigure, dot 4 is in column 1 and
// row 1: x = 568 + 216 * 1.5 / 3 = 676 and y = 216 + 360 * 1.5 / 6 = 306.
struct Figure {
  int x, y, w, h;
  // Dot k sits in column k % 3 and row k / 3 of a 3 x 6 grid over the figure.
  float DotX(int k) const { return x + w * (k % 3 + 0.5f) / 3; }
  // k / 3 has to stay an integer division, as it picks the row; only the added 0.5f turns the sum
  // into a float and moves the dot to the middle of its cell.
  float DotY(int k) const { return y + h * (k / 3 + 0.5f) / 6; }
};

// Paints from back to front: texture, red body, then the dots, which the rectangle would cover if
// it came later. The colours are given as RGB and swapped because the frame is BGR.
std::vector<unsigned char> FigureFrame(int w, int h, const Figure& f, float dot_radius) {
  std::vector<unsigned char> bgr = vek::test::TexturedFrame(w, h, 11);
  vek::test::PaintRect(bgr, w, h, f.x, f.y, f.w, f.h, vek::test::kBgrRed);
  for (int k = 0; k < 18; ++k) {
    vek::test::PaintDisc(bgr, w, h, f.DotX(k), f.DotY(k), dot_radius,
                         vek::test::RgbToBgr(vek::test::KeyPointColour(k)));
  }
  return bgr;
}

// The models are written in the constructor body, when dir already exists. The check is an EXPECT
// because a fatal gtest assertion returns from its function and cannot be used in a constructor.
// Tests declare this first, so the directory and the context outlive a detector declared after it.
struct BodyModels {
  BodyModels() { EXPECT_TRUE(vek::test::WriteBodyDetectorModelDir(dir.path())); }
  TempDir dir;
  vek::test::ScopedContext ctx;
};

// The tall anchor of the middle layer is 96 x 160 network pixels: 216 x 360 on a 1280 x 720
// frame, whose centre 720 x 720 the detector sees (x 2.25); placed on a prior's centre.
const Figure kFigure = {568, 216, 216, 360};
// In frame pixels. The dots of a 216 x 360 figure are 72 apart across and 60 apart down, so discs
// 30 wide leave gaps between them.
constexpr float kDotRadius = 15;

// Runs the whole flat API in the order a caller needs: create, process, read the box, read the
// points, free the points, destroy.
TEST(BodyDetector, FindsTheFigureAndItsKeyPoints) {
  BodyModels models;
  VEKHANDLE handle = nullptr;
  LogCapture log;
  ASSERT_EQ(VEKBodySkeletonDetectorCreate(models.ctx.get(), models.dir.path().c_str(), 0, &handle), VEK_OK)
      << log.Dump();
  std::vector<unsigned char> frame = FigureFrame(1280, 720, kFigure, kDotRadius);
  ASSERT_EQ(VEKBodySkeletonDetectorProcess(handle, frame.data(), 1280, 720, VEKIMGFMT_BGR, 0), VEK_OK);
  // The box comes back as top, left, width, height, so the vertical centre is rect[0] + rect[3] /
  // 2 and the horizontal one rect[1] + rect[2] / 2. Here they should be 396 and 676.
  int rect[4] = {0, 0, 0, 0};
  ASSERT_EQ(VEKBodySkeletonDetectorGetRect(handle, rect), VEK_OK);
  // The detected box, grown by a tenth around its centre.
  EXPECT_NEAR(rect[0] + rect[3] / 2.0, kFigure.y + kFigure.h / 2.0, 2);
  EXPECT_NEAR(rect[1] + rect[2] / 2.0, kFigure.x + kFigure.w / 2.0, 2);
  // Growth by a tenth gives 237.6 x 396. The margin of 3 pixels is small enough that a box left at
  // 216 x 360 would fail.
  EXPECT_NEAR(rect[2], 216 * 1.1, 3);
  EXPECT_NEAR(rect[3], 360 * 1.1, 3);
  unsigned count = 0;
  _VEKPointF* points = nullptr;
  ASSERT_EQ(VEKBodySkeletonDetectorGetSkeletonPoints(handle, &count, &points), VEK_OK);
  ASSERT_EQ(count, 18u);
  for (int k = 0; k < 18; ++k) {
    // The margin of 20 pixels is under half the smallest gap between dots (60), so a point found
    // on a neighbouring dot cannot pass.
    EXPECT_NEAR(points[k].x, kFigure.DotX(k), 20) << "point " << k;
    EXPECT_NEAR(points[k].y, kFigure.DotY(k), 20) << "point " << k;
  }
  // The array was handed out by the getter and goes back through the matching free function, after
  // its last use.
  VEKBodySkeletonDetectorFreePoints(points);
  EXPECT_EQ(VEKBodySkeletonDetectorDestroy(handle), VEK_OK);
}

// Processes one scene at four rotations and checks that box and points come back in the
// coordinates of the turned frame. The result for rotation 0 is the reference, so this tests the
// mapping and not the accuracy of detection.
TEST(BodyDetector, QuarterTurnsExchangeWidthAndHeight) {
  BodyModels models;
  vek::VEKBodySkeletonDetector d;
  ASSERT_EQ(d.Init(models.ctx.get(), models.dir.path(), 0), VEK_OK);
  // A square frame keeps its size at every rotation; the figure is 96 x 160 network pixels
  // around the prior centre (112, 176).
  const int n = 720;
  // The centre is (144 + 108, 216 + 180) = (252, 396), which divided by 2.25 gives (112, 176). It
  // lies off the middle of the frame, so a turn the wrong way ends up somewhere else.
  const Figure f = {144, 216, 216, 360};
  const std::vector<unsigned char> upright = FigureFrame(n, n, f, kDotRadius);
  vek::VEKRect_ base{};
  std::vector<vek::VEKPointF_> base_points;
  // Rotation 0 has to come first, because the other passes compare against the base it stores.
  for (int rotation : {0, 90, 180, 270}) {
    // Each pass turns a new copy; turning the same buffer again would add up the angles.
    std::vector<unsigned char> frame = upright;
    int w = 0, h = 0;
    vek::Rotate(frame.data(), n, n, 3, rotation, &w, &h, nullptr, VEKDATATYPE_U8);
    ASSERT_EQ(d.Process(frame.data(), n, n, VEKIMGFMT_BGR, rotation), VEK_OK);
    const vek::VEKRect_ r = d.GetBodyRect();
    const std::vector<vek::VEKPointF_> p = d.GetSkeletonPoints();
    ASSERT_EQ(p.size(), 18u) << rotation;
    if (rotation == 0) {
      base = r;
      base_points = p;
      EXPECT_GT(base.height, base.width);
      continue;
    }
    // The want rectangles below are written as top, left, width, height. A clockwise quarter turn
    // takes (x, y) to (n - y, x), so the old bottom edge becomes the left one: the painted figure
    // itself, at left 144 and top 216, would get left 720 - 360 - 216 = 144, top 144 and size 360
    // x 216.
    const int T = base.top, L = base.left, W = base.width, H = base.height;
    vek::VEKRect_ want = base;
    if (rotation == 90) want = {L, n - H - T, H, W};
    if (rotation == 180) want = {n - H - T, n - W - L, W, H};
    if (rotation == 270) want = {n - W - L, T, H, W};
    EXPECT_EQ(r.top, want.top) << rotation;
    EXPECT_EQ(r.left, want.left) << rotation;
    EXPECT_EQ(r.width, want.width) << rotation;
    EXPECT_EQ(r.height, want.height) << rotation;
    // Point 4 is painted at (252, 306), off the centre on both axes, so each turn sends it to a
    // different place: about (414, 252), (468, 414) and (306, 468).
    const vek::VEKPointF_ q = base_points[4];
    vek::VEKPointF_ turned = q;
    if (rotation == 90) turned = {n - q.y, q.x};
    if (rotation == 180) turned = {n - q.x, n - q.y};
    if (rotation == 270) turned = {q.y, n - q.x};
    EXPECT_NEAR(p[4].x, turned.x, 1.0f) << rotation;
    EXPECT_NEAR(p[4].y, turned.y, 1.0f) << rotation;
  }
}

// Finding nobody is a success with an empty result, not an error. The second half checks which bad
// arguments each call refuses.
TEST(BodyDetector, NoPersonAnswers0WithAnEmptyResult) {
  BodyModels models;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKBodySkeletonDetectorCreate(models.ctx.get(), models.dir.path().c_str(), 0, &handle), VEK_OK);
  std::vector<unsigned char> frame = vek::test::TexturedFrame(640, 360, 2);
  ASSERT_EQ(VEKBodySkeletonDetectorProcess(handle, frame.data(), 640, 360, VEKIMGFMT_BGR, 0), VEK_OK);
  // Capturing starts after Process, so the messages checked below come from the getters.
  LogCapture log;
  // Filled with sevens so that the zeros checked below must have been written by the call.
  int rect[4] = {7, 7, 7, 7};
  ASSERT_EQ(VEKBodySkeletonDetectorGetRect(handle, rect), VEK_OK);
  EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(4, 0));
  EXPECT_TRUE(log.Has("VEKBodySkeletonDetector", 0, "found no body ")) << log.Dump();
  // The count starts at a wrong value and must be set to 0, while the pointer is left alone: with
  // no points there is no array to free.
  unsigned count = 5;
  _VEKPointF* untouched = nullptr;
  ASSERT_EQ(VEKBodySkeletonDetectorGetSkeletonPoints(handle, &count, &untouched), VEK_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_TRUE(log.Has("VEKBodySkeletonDetector", 0, "found no skeleton points"));

  // The handle is still valid for these calls, so each failure comes from the one bad argument. An
  // unsupported pixel format has its own code, apart from the one for invalid parameters.
  EXPECT_EQ(VEKBodySkeletonDetectorProcess(nullptr, frame.data(), 640, 360, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDetectorProcess(handle, frame.data(), 0, 360, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDetectorProcess(handle, frame.data(), 640, 360, VEKIMGFMT_ARGB, 0), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKBodySkeletonDetectorGetRect(nullptr, rect), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDetectorGetRect(handle, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDetectorGetSkeletonPoints(nullptr, &count, &untouched), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDetectorDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBodySkeletonDetectorDestroy(handle), VEK_OK);
}

// Uses the frame in which the first test finds the body, so the class name alone accounts for the
// empty result.
TEST(BodyDetector, BoxesOfOtherLabelsAreIgnored) {
  BodyModels models;
  // The same models, with the figure's class called "cat".
  vek::test::SsdModelOptions shape;
  shape.label1 = "cat";
  // Replaces the detection model already written by BodyModels, and has to do so before Init loads
  // it.
  ASSERT_TRUE(vek::test::WriteSsdModelDir(models.dir.File("bodydetection_model"), shape));
  vek::VEKBodySkeletonDetector d;
  ASSERT_EQ(d.Init(models.ctx.get(), models.dir.path(), 0), VEK_OK);
  std::vector<unsigned char> frame = FigureFrame(1280, 720, kFigure, kDotRadius);
  ASSERT_EQ(d.Process(frame.data(), 1280, 720, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_EQ(d.GetBodyRect().width, 0);
  EXPECT_TRUE(d.GetSkeletonPoints().empty());
}

TEST(BodyDetector, TheMarkerInTheDetectionDirectoryIsIgnored) {
  BodyModels models;
  models.dir.Write("bodydetection_model/v2.md", "");
  vek::VEKBodySkeletonDetector d;
  ASSERT_EQ(d.Init(models.ctx.get(), models.dir.path(), 0), VEK_OK);
  std::vector<unsigned char> frame = FigureFrame(1280, 720, kFigure, kDotRadius);
  ASSERT_EQ(d.Process(frame.data(), 1280, 720, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_GT(d.GetBodyRect().width, 0);
}

// Table of boxes as top, left, width, height. The corner moves out by a twentieth of the size and
// is held at 0, then the size is cut to what fits: left 800 and width 200 give left 790 and width
// 220, cut to 1000 - 790 = 210.
TEST(BodyDetector, ExpandRectGrowsByATenthInsideTheFrame) {
  struct Case {
    const char* what;
    vek::VEKRect_ in;
    int max_w, max_h;
    vek::VEKRect_ out;
  } cases[] = {
      {"inside", {50, 100, 200, 100}, 1000, 1000, {45, 90, 220, 110}},
      {"touching the left and top edges", {0, 0, 200, 100}, 1000, 1000, {0, 0, 220, 110}},
      {"touching the right and bottom edges", {900, 800, 200, 100}, 1000, 1000, {895, 790, 210, 105}},
      {"the whole frame", {0, 0, 640, 360}, 640, 360, {0, 0, 640, 360}},
      // 18.5 and 31.5 round to 19 and 32, one past the frame: the size gives way.
      {"rounding at the edge", {20, 20, 30, 30}, 50, 50, {19, 19, 31, 31}},
  };
  // Needs no Init, since growing a box uses no model.
  vek::VEKBodySkeletonDetector d;
  for (const Case& c : cases) {
    vek::VEKRect_ r = c.in;
    DetectionTestAccess::ExpandRect(d, r, c.max_w, c.max_h);
    EXPECT_EQ(r.top, c.out.top) << c.what;
    EXPECT_EQ(r.left, c.out.left) << c.what;
    EXPECT_EQ(r.width, c.out.width) << c.what;
    EXPECT_EQ(r.height, c.out.height) << c.what;
    // The rule behind the table: a grown box must never reach past the frame, as the picture is
    // cut out along it.
    EXPECT_LE(r.left + r.width, c.max_w) << c.what;
    EXPECT_LE(r.top + r.height, c.max_h) << c.what;
  }
}

// With both models absent the detection error is reported; once that model exists, the skeleton's
// own code comes through unchanged.
TEST(BodyDetector, InitPassesUpTheCodesOfItsParts) {
  vek::test::ScopedContext ctx;
  TempDir dir;
  LogCapture log;
  // Starts as a non-null value to show that a failed create resets it.
  VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKBodySkeletonDetectorCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(log.Has("VEKObjectDetection", 3, "the config is not exist"));
  ASSERT_TRUE(vek::test::WriteSsdModelDir(dir.File("bodydetection_model")));
  dir.Write("bodyskeleton_model/bodyskeleton.config", "16 16 1 nose");
  EXPECT_EQ(VEKBodySkeletonDetectorCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_ERR_MODEL_MISSING);
  EXPECT_TRUE(log.Has("VEKBodySkeleton", 3, "found no model file"));

  vek::VEKBodySkeletonDetector idle;
  log.Clear();
  std::vector<unsigned char> frame(16 * 16 * 3, 0);
  EXPECT_EQ(idle.Process(frame.data(), 16, 16, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);
  EXPECT_EQ(idle.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_EQ(idle.GetBodyRect().width, 0);
  // One message each from Process, Uninit and GetBodyRect; the log was cleared above so that
  // earlier lines do not count.
  EXPECT_EQ(log.Count("it is not init"), 3);
}

}  // namespace
