// The person segmenter's mask refinement: the size floors and the second-component rule of the
// outlier removal, the face history, the region-wise smoothing of a still scene, the three-frame
// fit against a double-precision ridge fit, the luma gamma of the face, and the segmenter's blur.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blender_fixtures.h"
#include "segmenter_fixtures.h"
#include "support/logcapture.h"

namespace {

using segtest::Bytes;
using segtest::FillCount;
using segtest::Floats;
using segtest::ModelDir;
using segtest::NetOutputs;
using vek::VEKHumanSegment;
using vek::VEKHumanSegmentPeer;
using vek::test::EngineSubstitute;
// The square side gives 65,536 pixels, and the pixel limits in these tests are fractions of that
// number. Changing it moves all the limits.
constexpr int kSide = 256;
constexpr int kN = kSide * kSide;

// A segmenter on a 256 x 256 network whose outputs the test scripts.
struct Scripted {
  // The segmenter is declared after the context, the engine substitute and the directory, and is
  // therefore destroyed before them.
  vek::test::ScopedContext ctx;
  EngineSubstitute engine{""};
  ModelDir dir;
  VEKHumanSegment seg;
  // The picture has no influence on the result here, because the planes come from the scripted
  // answers.
  Bytes frame = segtest::GreyFrame(kSide, kSide);
  Scripted(bool face, bool mobile) : dir(segtest::SmallModel(kSide, kSide, face)) {
    engine.Blob("seg_mask", {1, 2, kSide, kSide}).Blob("seg_face", {1, 2, kSide, kSide});
    EXPECT_EQ(seg.Init(ctx.get(), dir.path(), 0, mobile), 0);
  }
  // One frame with these network planes; answers has_person.
  int Run(const Floats& person, const Floats* face = nullptr) {
    // Queues exactly one answer for the one Process call that follows, so frames and answers
    // cannot drift apart over a sequence.
    engine.Run(0, NetOutputs(person, face));
    int has = -1;
    EXPECT_EQ(seg.Process(frame.data(), kSide, kSide, VEKIMGFMT_NV12, 0, nullptr, &has, nullptr, nullptr, nullptr, 0,
                          false, nullptr),
              0);
    return has;
  }
};

TEST(SegmenterRefine, SizeFloorsAndSecondComponents) {
  // Fractions are cut to whole pixels: 65,536 x 0.12 = 7,864.32, and 7,864 is enough. In the same
  // way a tenth of 3,009 is 300.9, and a second component of 300 is kept while 299 is dropped. The
  // limits themselves count as passing.
  struct Row {
    const char* name;
    bool mobile;
    int largest, second;  // pixel counts; second 0: none
    bool person;
    bool second_kept;
  } rows[] = {
      {"largest 2,047: below 65,536 x 0.03125", false, 2047, 0, false, false},
      {"largest 2,048", false, 2048, 0, true, false},
      {"mobile: largest 7,863", true, 7863, 0, false, false},
      {"mobile: largest 7,864 (65,536 x 0.12)", true, 7864, 0, true, false},
      {"second at exactly a tenth", false, 3009, 300, true, true},
      {"second one pixel less", false, 3009, 299, true, false},
      {"a larger second component", false, 3000, 2500, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new segmenter for each row, so that no history of an earlier row takes part.
    Scripted s(false, r.mobile);
    Floats person(kN, 0.f);
    // The first block starts at row 4 in rows of 200 and ends by row 43 even with 7,864 pixels.
    // The second starts at row 200, so the two cannot touch and merge into one component.
    FillCount(person, kSide, 4, 4, 200, r.largest);
    if (r.second > 0) FillCount(person, kSide, 4, 200, 100, r.second);
    EXPECT_EQ(s.Run(person), r.person ? 1 : 0);
    // Without a person the region is not a result to rely on, so it is not looked at.
    if (!r.person) continue;
    const unsigned char* kept = VEKHumanSegmentPeer::KeptRegion(s.seg);
    EXPECT_EQ(kept[4 * kSide + 4], 1);
    if (r.second > 0) EXPECT_EQ(kept[200 * kSide + 4], r.second_kept ? 1 : 0);
    EXPECT_EQ(kept[150 * kSide + 250], 0);
  }
  // No component at all.
  Scripted s(false, false);
  // A plane of 0.4 throughout is below the threshold, so not one pixel joins a component, however
  // large the area is.
  EXPECT_EQ(s.Run(Floats(kN, 0.4f)), 0);
}

TEST(SegmenterRefine, CleanedMaskIsTheDilatedRegionTimesTheProbability) {
  Scripted s(false, false);
  // The output holds two planes, and the person plane is the second, hence the offset. Writing
  // into the buffer directly allows the outlier removal to be called without a network run.
  float* person = VEKHumanSegmentPeer::Output(s.seg, 0) + kN;
  std::fill(person, person + kN, 0.f);
  // The block has 50 x 100 = 5,000 pixels, more than the 2,048 needed. A smaller one would make
  // RemoveOutlier report no person.
  for (int y = 50; y < 100; ++y)
    for (int x = 50; x < 150; ++x) person[y * kSide + x] = 0.8f;
  person[49 * kSide + 60] = 0.45f;    // beside the region, below the threshold: inside the dilation
  person[48 * kSide + 60] = 0.45f;    // two rows off: outside it
  person[10 * kSide + 10] = 0.45f;    // far away
  ASSERT_TRUE(VEKHumanSegmentPeer::RemoveOutlier(s.seg, kSide, kSide));
  const float* cleaned = VEKHumanSegmentPeer::CleanedMask(s.seg);
  EXPECT_FLOAT_EQ(cleaned[70 * kSide + 70], 0.8f);
  EXPECT_FLOAT_EQ(cleaned[49 * kSide + 60], 0.45f);
  EXPECT_FLOAT_EQ(cleaned[48 * kSide + 60], 0.f);
  EXPECT_FLOAT_EQ(cleaned[10 * kSide + 10], 0.f);
  EXPECT_FLOAT_EQ(cleaned[100 * kSide + 150], 0.f);  // inside the dilation, no probability
}

TEST(SegmenterRefine, FaceSeenInEachOfTheLastThreeFrames) {
  Floats person(kN, 0.f);
  // 9,000 pixels keep the person well above its own floor, so in the rows below the face alone
  // decides.
  FillCount(person, kSide, 40, 40, 150, 9000);
  auto face_of = [](int pixels) {
    Floats face(kN, 0.f);
    FillCount(face, kSide, 60, 45, 50, pixels);
    return face;
  };
  // The count of 0 in frame 1 stays among the last three for frames 1, 2 and 3, so the person is
  // refused there, although the last two have a face. Frame 4 looks at frames 2 to 4 and accepts.
  // The minimum is 65,536 x 0.0002 = 13.1, cut to 13.
  struct Row {
    const char* name;
    std::vector<int> faces;
    std::vector<int> persons;
  } rows[] = {
      {"a face missing in one of three frames", {200, 0, 200, 200, 200}, {1, 0, 0, 0, 1}},
      {"right after Init one face frame suffices", {13}, {1}},
      {"below the minimum of 65,536 x 0.0002", {12}, {0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Scripted s(true, false);
    for (size_t i = 0; i < r.faces.size(); ++i) {
      const Floats face = face_of(r.faces[i]);
      EXPECT_EQ(s.Run(person, &face), r.persons[i]) << "frame " << i;
    }
    // The newest count stands at the end of the three, so older ones move towards the front.
    EXPECT_EQ(VEKHumanSegmentPeer::FaceCounts(s.seg)[2], r.faces.back());
  }
}

TEST(SegmenterRefine, StillSceneConvergesByTheSmoothingWeight) {
  vek::test::ScopedContext ctx;
  ModelDir dir(segtest::SmallModel(64, 64));
  VEKHumanSegment seg;
  ASSERT_EQ(seg.Init(ctx.get(), dir.path(), 0, false), 0);
  const int n = 64 * 64;
  Bytes luma(n, 100);
  Floats mask(n, 0.2f);
  // The count is set by hand because MaskRoiEma is called outside the frame pipeline. At 0 it
  // stores the mask and picture as history and returns the mask as it was.
  VEKHumanSegmentPeer::SmoothCount(seg) = 0;
  seg.MaskRoiEma(luma.data(), mask.data(), 0.01f, 64, 64);  // stores the history
  EXPECT_EQ(mask, Floats(n, 0.2f));
  VEKHumanSegmentPeer::SmoothCount(seg) = 1;
  // Follows the smoothing on paper: 0.85 x 0.2 + 0.15 = 0.32 after the first round, then 0.85 x
  // 0.32 + 0.15 = 0.422, moving towards the new mask of 1.
  double expected = 0.2;
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    // The mask is input and output at once, so it is filled with 1 again in each round.
    Floats now(n, 1.f);
    seg.MaskRoiEma(luma.data(), now.data(), 0.01f, 64, 64);
    expected = 0.85 * expected + 0.15;
    for (int i = 0; i < n; i += 97) ASSERT_NEAR(now[i], expected, 1e-5) << i;
  }
  // Where picture and mask both move, the mask is taken as it is; elsewhere the smoothing goes on.
  for (int y = 16; y < 48; ++y)
    for (int x = 16; x < 48; ++x) luma[y * 64 + x] = 200;
  // After five rounds the history is near 0.645, so 0.3 is a clear change of the mask everywhere,
  // while the picture changes only in the middle block. Both are needed to skip the smoothing,
  // which is why the corner is still mixed.
  Floats now(n, 0.3f);
  seg.MaskRoiEma(luma.data(), now.data(), 0.01f, 64, 64);
  EXPECT_NEAR(now[32 * 64 + 32], 0.3f, 1e-6);
  EXPECT_NEAR(now[2 * 64 + 2], 0.85 * expected + 0.15 * 0.3, 1e-5);
}

TEST(SegmenterRefine, ThreeFrameWeightsAreTheRidgeFit) {
  vek::test::ScopedContext ctx;
  ModelDir dir(segtest::SmallModel(64, 36));
  VEKHumanSegment seg;
  ASSERT_EQ(seg.Init(ctx.get(), dir.path(), 0, false), 0);
  const int n = 64 * 36;
  float* thumbs = VEKHumanSegmentPeer::Thumbnails(seg);
  // Three thumbnails of 256 values lie one after another. The shift in phase makes them differ, so
  // the fit has three distinct rows to weigh.
  for (int k = 0; k < 3 * 256; ++k) thumbs[k] = static_cast<float>(0.5 + 0.4 * std::sin(0.37 * k + 0.9 * (k / 256)));
  Floats fresh(256);
  for (int k = 0; k < 256; ++k) fresh[k] = static_cast<float>(0.5 + 0.45 * std::cos(0.21 * k));
  float** history = VEKHumanSegmentPeer::HistoryMasks(seg);
  for (int i = 0; i < n; ++i) {
    history[0][i] = 0.1f + 0.0001f * i;
    history[1][i] = 0.7f - 0.0002f * (i % 1000);
  }
  Floats mask(n);
  for (int i = 0; i < n; ++i) mask[i] = static_cast<float>((i % 17) / 17.0);
  const Floats before = mask;
  std::vector<double> x(3 * 256);  // A, B, C after the shift
  // FrameSmooth first drops the oldest thumbnail and appends the fresh one. The reference must use
  // that shifted order, or its weights would belong to other frames.
  for (int k = 0; k < 256; ++k) {
    x[k] = thumbs[256 + k];
    x[256 + k] = thumbs[512 + k];
    x[512 + k] = fresh[k];
  }
  // Copies of the contents, because the call reuses the history memory. The pointers are saved
  // separately below to show that buffers change places and are not copied.
  const Floats h0(history[0], history[0] + n), h1(history[1], history[1] + n);
  float* const buffers[3] = {history[0], history[1], history[2]};

  VEKHumanSegmentPeer::SmoothCount(seg) = 2;
  VEKHumanSegmentPeer::FrameSmooth(seg, mask.data(), fresh.data(), 64, 36);

  // (X X^T + I) w = X B, solved by Cramer's rule in double precision.
  double g[3][3], rhs[3];
  // The right side is the product with the middle frame B: the weights rebuild B from the frame
  // before it, itself and the one after it.
  for (int i = 0; i < 3; ++i) {
    rhs[i] = 0;
    for (int k = 0; k < 256; ++k) rhs[i] += x[i * 256 + k] * x[256 + k];
    for (int j = 0; j < 3; ++j) {
      // The 1 on the diagonal is the ridge term. It keeps the system solvable even when thumbnails
      // are alike, as in a still scene.
      g[i][j] = i == j ? 1.0 : 0.0;
      for (int k = 0; k < 256; ++k) g[i][j] += x[i * 256 + k] * x[j * 256 + k];
    }
  }
  auto det = [](double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(g);
  double w[3];
  for (int c = 0; c < 3; ++c) {
    double m[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = j == c ? rhs[i] : g[i][j];
    w[c] = det(m) / d;
  }
  const float* weights = VEKHumanSegmentPeer::Weights(seg);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(weights[c], w[c], 1e-4 * (1 + std::fabs(w[c]))) << c;
  for (int i = 0; i < n; i += 31) {
    // The fitted weights are applied to the two older masks and the current one, in the order of
    // the thumbnails.
    EXPECT_NEAR(mask[i], w[0] * h0[i] + w[1] * h1[i] + w[2] * before[i], 1e-4) << i;
  }
  EXPECT_TRUE(VEKHumanSegmentPeer::Smoothed(seg));
  EXPECT_EQ(VEKHumanSegmentPeer::SmoothCount(seg), 2);
  // The buffers turn: H0 is the old H1, H1 the old H2 (now the unsmoothed mask), H2 the old H0.
  EXPECT_EQ(history[0], buffers[1]);
  EXPECT_EQ(history[1], buffers[2]);
  EXPECT_EQ(history[2], buffers[0]);
  EXPECT_EQ(Floats(history[1], history[1] + n), before);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(thumbs[512 + k], fresh[k]);

  // Below two frames the history only fills.
  VEKHumanSegmentPeer::SmoothCount(seg) = 0;
  Floats second = before;
  VEKHumanSegmentPeer::FrameSmooth(seg, second.data(), fresh.data(), 64, 36);
  EXPECT_EQ(second, before);
  EXPECT_EQ(VEKHumanSegmentPeer::SmoothCount(seg), 1);
  EXPECT_FALSE(VEKHumanSegmentPeer::Smoothed(seg));
  EXPECT_EQ(Floats(history[1], history[1] + n), before);
}

TEST(SegmenterRefine, GammaOfTheFaceBrightness) {
  vek::test::ScopedContext ctx;
  ModelDir dir(segtest::SmallModel(kSide, kSide, true));
  VEKHumanSegment seg;
  ASSERT_EQ(seg.Init(ctx.get(), dir.path(), 0, false), 0);
  // Gamma is log(target) / log(mean), so that mean to the power gamma gives the target. For luma
  // 51 the mean is 51 / 255 = 0.20, the target 0.35 and gamma about 0.652. The pixel limit is
  // 65,536 x 0.0005 = 32.8, so 32 is too few and 33 enough.
  struct Row {
    const char* name;
    int pixels;        // face pixels, in the upright top-left corner block
    int low, high;     // their luma alternates between the two
    int rotation;
    bool corrects;
    double gamma;
  } rows[] = {
      {"mean 0.30", 400, 76, 77, 0, true, std::log10(0.44) / std::log10(0.30)},
      {"mean 0.20 is raised by 0.15", 400, 51, 51, 0, true, std::log10(0.35) / std::log10(0.20)},
      {"mean 0.50 is left", 400, 127, 128, 0, false, 0},
      {"mean 0.80 is lowered by 0.12", 400, 204, 204, 0, true, std::log10(0.68) / std::log10(0.80)},
      {"mean above 0.95", 400, 245, 245, 0, false, 0},
      {"mean below 0.05", 400, 12, 12, 0, false, 0},
      {"32 face pixels: below 0.05 %", 32, 51, 51, 0, false, 0},
      {"33 face pixels", 33, 51, 51, 0, true, std::log10(0.35) / std::log10(0.20)},
      {"turned face plane", 400, 51, 51, 90, true, std::log10(0.35) / std::log10(0.20)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    float* face = VEKHumanSegmentPeer::Output(seg, 1) + kN;
    std::fill(face, face + kN, 0.f);
    // The rest of the picture is bright, so a mean taken over pixels outside the face, or over the
    // wrong corner in the turned row, would give another gamma.
    Bytes luma(kN, 230);
    int placed = 0;
    for (int y = 0; y < 40 && placed < r.pixels; ++y) {
      for (int x = 0; x < 20 && placed < r.pixels; ++x, ++placed) {
        face[y * kSide + x] = 0.9f;
        // The luma is in the caller's orientation: a quarter turn takes (x, y) to (255 - y, x).
        const int lx = r.rotation == 90 ? kSide - 1 - y : x, ly = r.rotation == 90 ? x : y;
        // With an even number of pixels the mean lies midway: 76 and 77 give 76.5 / 255 = 0.30. At
        // rotation 90 the face pixel (3, 10) reads its luma at (245, 3).
        luma[ly * kSide + lx] = static_cast<unsigned char>(placed % 2 == 0 ? r.low : r.high);
      }
    }
    VEKHumanSegmentPeer::SetNetSize(seg, kSide, kSide, r.rotation);
    float gamma = -1.f;
    EXPECT_EQ(VEKHumanSegmentPeer::GammaCorrect(seg, luma.data(), gamma), r.corrects);
    if (r.corrects) EXPECT_NEAR(gamma, r.gamma, 2e-5);
  }
}

TEST(SegmenterRefine, SimilarGaussianBlurThroughItsScratch) {
  vek::test::ScopedContext ctx;
  ModelDir dir(segtest::SmallModel(64, 36));
  VEKHumanSegment seg;
  ASSERT_EQ(seg.Init(ctx.get(), dir.path(), 0, false), 0);
  for (int c : {1, 2, 3}) {
    SCOPED_TRACE(c);
    const int w = 21, h = 13;
    Bytes src = blendtest::PatternFrame(w * c, h), dst(static_cast<size_t>(w) * h * c), expected(dst.size());
    // The pattern frame need not have the length of a w x h picture with c channels, so it is
    // brought to that length before the comparison.
    src.resize(dst.size());
    seg.SimilarGaussianBlur(src.data(), dst.data(), w, h, c);
    blendtest::TwoBoxPasses(src.data(), expected.data(), w, h, c);
    EXPECT_EQ(dst, expected);
  }
  // A picture larger than the scratch (64 x 36 bytes) is left alone.
  Bytes src(64 * 36 * 2, 9), dst(src.size(), 5);
  vek::test::LogCapture log;
  seg.SimilarGaussianBlur(src.data(), dst.data(), 64, 36, 2);
  EXPECT_EQ(dst, Bytes(src.size(), 5));
  EXPECT_EQ(log.Count("SimilarGaussianBlur refused"), 1);
}

}  // namespace
