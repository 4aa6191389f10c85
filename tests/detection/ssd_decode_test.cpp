// Priors, box decoding, suppression with the final filter, labels and the mapping back into the
// caller's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "detection/detection_fixtures.h"
#include "support/detectionaccess.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekobjectdetection.h"
#include "vek/vekobjectdetection_v2.h"

namespace {

using vek::DetectionTestAccess;
using vek::VEKRectF_;
using vek::test::LogCapture;

// The decoder hands out boxes as lists, while these tests address them by position, so the list is
// copied in its own order.
std::vector<VEKRectF_> AsVector(const std::list<VEKRectF_>& l) { return std::vector<VEKRectF_>(l.begin(), l.end()); }

// The arguments follow the member order of the brace initialisers used in these tests: top, left,
// width, height. For a prior the first two hold the centre (cy, cx), and after decoding they hold
// the corner. EXPECT_FLOAT_EQ accepts a difference of 4 ULPs, so these comparisons leave no room
// for a different formula with visible rounding.
void ExpectRect(const VEKRectF_& r, float top, float left, float width, float height, const std::string& what) {
  EXPECT_FLOAT_EQ(r.top, top) << what;
  EXPECT_FLOAT_EQ(r.left, left) << what;
  EXPECT_FLOAT_EQ(r.width, width) << what;
  EXPECT_FLOAT_EQ(r.height, height) << what;
}

TEST(SsdPriors, FourModelPriorsTakeRowsFromTheOuterIndexOverTheMapWidth) {
  vek::VEKObjectDetection d;
  // No model is loaded here. The reference aliases the decoder inside d, so what is written
  // through it is what PriorBoxLogic works with.
  vek::VEKSSDDecoder& c = DetectionTestAccess::Decoder(d);
  // Nine {width, height} factors, three in a row for each layer, multiplied by that layer's scale.
  // With 0.2 for layer 0 they give 0.2 x 0.4, then 0.4 x 0.2, then 1.2 x 0.1 before clamping.
  c.aspects = {{1, 2}, {2, 1}, {6, 0.5f}, {1, 1}, {1, 1}, {1, 1}, {0.5f, 0.5f}, {1, 1}, {1, 1}};
  DetectionTestAccess::SetScales(d, 0.2f, 0.6f);
  // Layer 0 is 2 high (third value) and 3 wide (fourth value).
  DetectionTestAccess::SetExtraOutputDims(d, 0, 1, 1, 2, 3);
  DetectionTestAccess::SetExtraOutputDims(d, 1, 1, 1, 1, 1);
  DetectionTestAccess::SetExtraOutputDims(d, 2, 1, 1, 1, 1);
  std::list<VEKRectF_> priors;
  DetectionTestAccess::PriorBoxLogic(d, priors);
  // Three priors per cell: 2 x 3 cells make 18 for layer 0, and the single cells of layers 1 and 2
  // add 3 each.
  ASSERT_EQ(priors.size(), 24u);
  const std::vector<VEKRectF_> p = AsVector(priors);
  // The outer index runs over the width (3 values, steps of 1/3) and gives cy; the inner one over
  // the height (2 values, steps of 1/2) gives cx.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      // The three shapes of one cell are neighbours in the list, so a cell starts at its running
      // number times 3, and layer 1 starts at 18.
      const VEKRectF_& a0 = p[(i * 2 + j) * 3];
      EXPECT_NEAR(a0.top, i / 3.0 + 1 / 6.0, 1e-6) << i << "," << j;
      EXPECT_NEAR(a0.left, j / 2.0 + 0.25, 1e-6) << i << "," << j;
      EXPECT_FLOAT_EQ(a0.width, 0.2f);
      EXPECT_FLOAT_EQ(a0.height, 0.4f);
      EXPECT_FLOAT_EQ(p[(i * 2 + j) * 3 + 1].width, 0.4f);
      // 0.2 x 6 is clamped to 1.
      EXPECT_FLOAT_EQ(p[(i * 2 + j) * 3 + 2].width, 1.0f);
      EXPECT_FLOAT_EQ(p[(i * 2 + j) * 3 + 2].height, 0.1f);
    }
  }
  // Layer scales: scale_min, the middle, scale_max.
  ExpectRect(p[18], 0.5f, 0.5f, 0.4f, 0.4f, "layer 1");
  // Layer 2 starts at 18 + 3 = 21. Its scale of 0.6 times the factors {0.5, 0.5} gives 0.3, while
  // layer 1 shows its scale of 0.4 unchanged.
  ExpectRect(p[21], 0.5f, 0.5f, 0.3f, 0.3f, "layer 2");

  // The next frame writes over the same list, whatever its length was.
  DetectionTestAccess::SetExtraOutputDims(d, 0, 1, 1, 1, 1);
  DetectionTestAccess::PriorBoxLogic(d, priors);
  // The list held 24 entries before this call. Nine means that the 15 surplus ones were removed
  // and nothing was appended after old entries.
  ASSERT_EQ(priors.size(), 9u);
  ExpectRect(priors.front(), 0.5f, 0.5f, 0.2f, 0.4f, "one cell");
}

TEST(SsdPriors, OneModelGridOfTwoAndAHalfGivesThreeIndices) {
  vek::test::V2Config config;
  // Every index below 2.5 counts, so rows 0, 1 and 2 exist. The centres still divide by 2.5: (i +
  // 0.5) / 2.5 gives 0.2, 0.6 and 1.0, which puts the last row's centre on the bottom edge.
  config.grids[0] = 2.5f;  // rows
  config.grids[1] = 2;     // columns
  config.grids[2] = config.grids[3] = 1;
  // A grid of 0 x 0 adds no priors, so the expected total is 18 for layer 0 plus 3 for layer 1.
  config.grids[4] = config.grids[5] = 0;
  config.sizes[0] = 16;  // A / W_in = 0.25
  config.sizes[1] = 32;  // B / H_in = 0.5: the smaller one counts
  // These factors apply to the side of 0.25 chosen from the two sizes above: 0.25 x 3 = 0.75 for
  // the width, and 0.25 x 5 = 1.25 for the height.
  config.tail.aspects[1] = {3, 5};
  vek::test::TempDir dir;
  vek::VEKObjectDetection_V2 d;
  ASSERT_TRUE(DetectionTestAccess::ParseConifg(d, dir.Write("ssd.config", config.Text())));
  const std::vector<VEKRectF_> p = AsVector(DetectionTestAccess::Priors(d));
  ASSERT_EQ(p.size(), 3u * 2 * 3 + 3);
  const float cy[3] = {0.2f, 0.6f, 1.0f}, cx[2] = {0.25f, 0.75f};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      const size_t at = static_cast<size_t>((i * 2 + j) * 3);
      EXPECT_NEAR(p[at].top, cy[i], 1e-6);
      EXPECT_NEAR(p[at].left, cx[j], 1e-6);
      EXPECT_FLOAT_EQ(p[at].width, 0.25f);
      EXPECT_FLOAT_EQ(p[at + 1].width, 0.75f);
      EXPECT_FLOAT_EQ(p[at + 1].height, 1.0f);  // 1.25, clamped
    }
  }
  ExpectRect(p[18], 0.5f, 0.5f, 0.25f, 0.25f, "layer 1");
}

TEST(SsdDecode, ZeroOffsetsGiveThePriorBackAndBoxesStayInside) {
  vek::VEKObjectDetection d;
  vek::VEKSSDDecoder& c = DetectionTestAccess::Decoder(d);
  c.variance_centre = 0.1f;
  c.variance_size = 0.2f;
  const std::list<VEKRectF_> priors = {
      {0.5f, 0.5f, 0.2f, 0.4f},     // inside
      {0.5f, 0.95f, 0.2f, 0.2f},    // crosses the right edge
      {0.05f, 0.05f, 0.2f, 0.2f},   // crosses the top and left edges
      {0.5f, 0.5f, 0.2f, 0.2f},     // moved and grown by its offsets
  };
  // Each prior owns four consecutive offsets in the order dx, dy, dw, dh, so the fourth prior's
  // begin at index 12.
  std::vector<float> loc(16, 0.0f);
  loc[12] = 1.0f;                                  // dx: 0.1 * 1 * pw to the right
  // The size offset is multiplied by the variance and put through exp: exp(0.2 x ln 2 / 0.2) = 2.
  loc[14] = static_cast<float>(std::log(2.0) / 0.2);  // dw: twice the width
  std::vector<VEKRectF_> boxes;
  DetectionTestAccess::PriorBoxDecode(d, priors, loc.data(), boxes);
  ASSERT_EQ(boxes.size(), 4u);
  // Decoding turns the centre into a corner: top = 0.5 - 0.4 / 2 = 0.3 and left = 0.5 - 0.2 / 2 =
  // 0.4.
  ExpectRect(boxes[0], 0.3f, 0.4f, 0.2f, 0.4f, "the prior itself");
  // The box would span 0.85 to 1.05, so its width shrinks to 1 - 0.85 = 0.15.
  ExpectRect(boxes[1], 0.4f, 0.85f, 0.15f, 0.2f, "cut at the right edge");
  // Here only the corner moves, from -0.05 to 0. The width and height stay 0.2 and are not reduced
  // to the visible 0.15, unlike at the right edge.
  ExpectRect(boxes[2], 0.0f, 0.0f, 0.2f, 0.2f, "clamped to 0");
  // The centre moves to 0.5 + 0.1 x 1 x 0.2 = 0.52, using the prior's width and not the doubled
  // one. Half of the new width then comes off, which leaves 0.32.
  EXPECT_NEAR(boxes[3].left, 0.02f + 0.5f - 0.2f, 1e-6);
  EXPECT_NEAR(boxes[3].width, 0.4f, 1e-6);
}

// The scripted one-model detector on a 64 x 64 input; a 64 x 64 frame keeps network pixels.
// Priors (top, left, width, height in pixels):
//   p0 (24, 8, 16, 16)   p1 (24, 0, 32, 16)   p2 (16, 8, 16, 32)
//   p3 (24, 40, 16, 16)  p4 (24, 32, 32, 16)  p5 (16, 40, 16, 32)     p4 ends at the right edge
//   p6 (24, 24, 16, 16)  p7 (24, 16, 32, 16)  p8 (0, 24, 16, 64)      p8 ends at the bottom edge
const float kPriorBoxes[9][4] = {{24, 8, 16, 16},  {24, 0, 32, 16},  {16, 8, 16, 32},
                                 {24, 40, 16, 16}, {24, 32, 32, 16}, {16, 40, 16, 32},
                                 {24, 24, 16, 16}, {24, 16, 32, 16}, {0, 24, 16, 64}};

// One row and two columns put the layer-0 centres at (32, 16) and (32, 48) in pixels (cy, cx), and
// layer 1 has its one centre at (32, 32). The table above follows from these grids and aspects, so
// a change here needs new rows there. The 0 x 0 third layer leaves exactly nine priors.
vek::test::V2Config NmsConfig() {
  vek::test::V2Config config;
  config.grids[0] = 1;
  config.grids[1] = 2;
  config.grids[2] = config.grids[3] = 1;
  config.grids[4] = config.grids[5] = 0;
  config.tail.aspects = {{1, 1}, {2, 1}, {1, 2}, {1, 1}, {2, 1}, {1, 4}, {1, 1}, {1, 1}, {1, 1}};
  return config;
}

struct Scored {
  int prior, cls;
  float score;
};

struct NmsCase {
  const char* what;
  std::function<void(vek::test::SsdTail&)> tune;
  std::vector<Scored> scores;
  std::vector<Scored> expected;  // in result order
  float fill = 0.0f;              // every other score
};

// Each case builds its own detector from a tuned configuration and runs one frame. For the two IoU
// cases, p0 shares 256 pixels with p1 out of a union of 256 + 512 - 256 = 512, which is exactly
// 0.5, and the same holds for p0 and p2. Boxes p1 and p2 share 256 of 768, about 0.33, so they
// survive each other once the threshold is 0.51.
TEST(SsdNms, CandidatesSuppressionAndTheFinalFilter) {
  const std::vector<NmsCase> cases = {
      {"a score equal to the threshold is dropped", [](vek::test::SsdTail&) {},
       {{3, 1, 0.5f}, {5, 1, 0.5001f}}, {{5, 1, 0.5001f}}},
      {"an IoU equal to the threshold is suppressed", [](vek::test::SsdTail& t) { t.nms_threshold = 0.5f; },
       {{0, 1, 0.9f}, {1, 1, 0.8f}, {2, 1, 0.7f}}, {{0, 1, 0.9f}}},
      {"an IoU below the threshold is kept", [](vek::test::SsdTail& t) { t.nms_threshold = 0.51f; },
       {{0, 1, 0.9f}, {1, 1, 0.8f}, {2, 1, 0.7f}}, {{0, 1, 0.9f}, {1, 1, 0.8f}, {2, 1, 0.7f}}},
      {"boxes reaching the right or bottom edge are never candidates", [](vek::test::SsdTail&) {},
       {{4, 1, 0.9f}, {8, 1, 0.9f}, {7, 1, 0.6f}}, {{7, 1, 0.6f}}},
      {"equal scores keep prior order", [](vek::test::SsdTail&) {},
       {{6, 1, 0.7f}, {3, 1, 0.7f}, {0, 1, 0.7f}}, {{0, 1, 0.7f}, {3, 1, 0.7f}, {6, 1, 0.7f}}},
      {"top_k cuts each class list", [](vek::test::SsdTail& t) { t.top_k = 2; },
       {{0, 1, 0.6f}, {3, 1, 0.9f}, {6, 1, 0.8f}}, {{3, 1, 0.9f}, {6, 1, 0.8f}}},
      {"top_k 0 keeps nothing", [](vek::test::SsdTail& t) { t.top_k = 0; }, {{0, 1, 0.9f}}, {}},
      {"class by class, then by falling score", [](vek::test::SsdTail& t) { t.labels = "cat dog"; },
       {{0, 1, 0.9f}, {3, 0, 0.7f}, {6, 0, 0.8f}}, {{6, 0, 0.8f}, {3, 0, 0.7f}, {0, 1, 0.9f}}},
      {"below min_score is removed, equal to it passes", [](vek::test::SsdTail& t) { t.min_score = 0.6f; },
       {{0, 1, 0.55f}, {3, 1, 0.6f}}, {{3, 1, 0.6f}}},
      {"min_area_ratio before high_score; high_score equal passes; above max_area_ratio removed",
       [](vek::test::SsdTail& t) {
         // Ratios are box area over input area. p0 covers 256 / 4096 = 0.0625 and goes despite its
         // score of 0.95. p7 and p5 both cover 512 / 4096 = 0.125, above the maximum, so only p7,
         // whose score reaches high_score, stays.
         t.min_area_ratio = 0.1f;
         t.max_area_ratio = 0.1f;
         t.high_score = 0.9f;
       },
       {{0, 1, 0.95f}, {7, 1, 0.9f}, {5, 1, 0.89f}}, {{7, 1, 0.9f}}},
      {"at most max_area_ratio passes below high_score",
       [](vek::test::SsdTail& t) {
         t.min_area_ratio = 0.1f;
         // 0.125 is the exact ratio of p7 and p5, so this tests equality: p5 now passes with 0.89,
         // although that is below high_score.
         t.max_area_ratio = 0.125f;
         t.high_score = 0.9f;
       },
       {{7, 1, 0.9f}, {5, 1, 0.89f}}, {{7, 1, 0.9f}, {5, 1, 0.89f}}},
      {"scores are compared as the model gives them",
       [](vek::test::SsdTail& t) {
         // Nothing limits scores to 0..1. The threshold lies between -0.2, which must be kept, and
         // the fill of -1, which must be dropped, and high_score is out of reach for both boxes.
         t.score_threshold = -0.5f;
         t.min_score = -1.0f;
         t.high_score = 5.0f;
       },
       {{0, 1, 1.7f}, {3, 1, -0.2f}}, {{0, 1, 1.7f}, {3, 1, -0.2f}}, -1.0f},
  };
  vek::test::ScopedContext ctx;
  for (const NmsCase& c : cases) {
    vek::test::V2Config config = NmsConfig();
    c.tune(config.tail);
    vek::test::ScriptedV2 model(config);
    ASSERT_EQ(model.priors, 9);
    std::vector<float> scores(9 * 2, c.fill);
    // The scores form one row per prior with one column per class, so prior 3 of class 1 sits at 3
    // x 2 + 1 = 7.
    for (const Scored& s : c.scores) scores[s.prior * 2 + s.cls] = s.score;
    // All offsets are zero, so each decoded box is its prior and the results can be compared with
    // kPriorBoxes directly.
    model.engine.Always({std::vector<float>(9 * 4, 0.0f), scores});
    vek::VEKObjectDetection_V2 d;
    ASSERT_EQ(d.Init(ctx.get(), model.dir.path(), 0), VEK_OK) << c.what;
    std::vector<unsigned char> frame(64 * 64 * 3, 0);
    ASSERT_EQ(d.Process(frame.data(), 64, 64, VEKIMGFMT_BGR, 0), VEK_OK);
    const std::list<vek::VEKSSDBox_>& results = DetectionTestAccess::Decoder(d).results;
    // This has to be an ASSERT: the loop below advances the iterator once per expected entry and
    // would run past the end of a shorter list.
    ASSERT_EQ(results.size(), c.expected.size()) << c.what;
    auto it = results.begin();
    for (const Scored& e : c.expected) {
      const float* b = kPriorBoxes[e.prior];
      ExpectRect(it->box, b[0], b[1], b[2], b[3], std::string(c.what) + ": p" + std::to_string(e.prior));
      EXPECT_EQ(it->idx, e.cls) << c.what;
      EXPECT_FLOAT_EQ(it->prob, e.score) << c.what;
      EXPECT_EQ(it->state, 0);
      ++it;
    }
  }
}

// With W x H as the caller's frame and an upright box (top, left, w, h), 90 degrees gives top' =
// left and left' = W - top - h: 200 - 10 - 40 = 150. 180 degrees gives H - top - h = 50 and W -
// left - w = 150. 270 degrees gives top' = H - left - w = 50 and left' = top. The quarter turns
// also swap width and height. 45 degrees leaves the box as it was.
TEST(SsdMapping, RotationsMapTheUprightBoxIntoTheCallersFrame) {
  struct Case {
    int rotation;
    float top, left, width, height;
  } cases[] = {
      {0, 10, 20, 30, 40}, {90, 20, 150, 40, 30}, {180, 50, 150, 30, 40}, {270, 50, 10, 40, 30}, {45, 10, 20, 30, 40},
  };
  for (const Case& c : cases) {
    vek::VEKObjectDetection d;
    vek::VEKSSDDecoder& dec = DetectionTestAccess::Decoder(d);
    dec.labels = {"background", "human"};
    // The caller's frame is 200 x 100; the upright one is that turned, and wholly the crop.
    const bool quarter = c.rotation == 90 || c.rotation == 270;
    const int uw = quarter ? 100 : 200, uh = quarter ? 200 : 100;
    // Input, crop and upright frame all have the same size, so scale and offset drop out and only
    // the turn can change the box.
    dec.input_w = uw;
    dec.input_h = uh;
    std::list<vek::VEKSSDBox_> boxes = {{{10, 20, 30, 40}, 1, 0.9f, 0}};
    DetectionTestAccess::ProcessOutput(d, boxes, 200, 100, uw, uh, uw, uh, c.rotation);
    ASSERT_EQ(dec.results.size(), 1u);
    ExpectRect(dec.results.front().box, c.top, c.left, c.width, c.height, "rotation " + std::to_string(c.rotation));
  }
}

// A four-model detector on a 64 x 64 input whose one confident box is (8, 24, 16, 16): the first
// cell of a layer-0 map one high and two wide (so cy = 0.25), in front of every frame size.
struct OneBoxV1 {
  // The first pair is layer 0, one high and two wide. The outer prior index runs over the width,
  // so the first cell is centred at cy = 16 and cx = 32 pixels.
  OneBoxV1() : models(Config(), {{{1, 2}}, {{1, 1}}, {{1, 1}}}) {
    std::vector<float> conf0(12, 0.0f), conf(6, 0.0f);
    // The values are logits in (background, human) pairs. Left at zero, a pair would give human a
    // probability of 0.5, so -10 pushes every human entry close to 0 before the line below raises
    // that of the first prior.
    for (int a = 0; a < 6; a += 2) conf0[a + 1] = conf0[6 + a + 1] = conf[a + 1] = -10.0f;
    conf0[1] = 3.0f;
    models.conf.Always({conf0, conf, conf});
    models.loc.Always({std::vector<float>(24, 0.0f), std::vector<float>(12, 0.0f), std::vector<float>(12, 0.0f)});
    EXPECT_EQ(d.Init(ctx.get(), models.dir.path(), 0), VEK_OK);
  }
  static vek::test::V1Config Config() { return vek::test::V1Config(); }
  // Members are destroyed in reverse order, so the detector goes first, while the context and the
  // scripted models still exist.
  vek::test::ScopedContext ctx;
  vek::test::ScriptedV1 models;
  vek::VEKObjectDetection d;
};

// Worked through for 256 x 128 unturned: the centre crop is 128 x 128 and starts at x = 64, one
// network pixel is 2 frame pixels, and the box (8, 24, 16, 16) becomes top 16, left 48 + 64 = 112,
// size 32. With a rotation the same steps run in the upright frame first. For 128 x 256 at 90
// degrees that box then maps to top 112 and left 128 - 16 - 32 = 80.
TEST(SsdMapping, FourModelFramesAreCentreCroppedAndMappedBack) {
  struct Case {
    int w, h, rotation;
    int top, left, width, height;
  } cases[] = {
      {128, 128, 0, 16, 48, 32, 32},     // the network's aspect: resized whole
      {256, 128, 0, 16, 112, 32, 32},    // wider: strips of 64 cut left and right, boxes shifted
      {128, 256, 0, 80, 48, 32, 32},     // taller: strips cut above and below
      {128, 256, 90, 112, 80, 32, 32},   // upright 256 x 128
      {128, 256, 450, 112, 80, 32, 32},  // as 90
      {128, 256, 180, 144, 48, 32, 32},
      {128, 256, 270, 112, 16, 32, 32},
      {128, 256, -90, 112, 16, 32, 32},  // as 270
  };
  // One detector serves every case, so a crop offset or size left over from the previous frame
  // would show up as a wrong box.
  OneBoxV1 one;
  const float expected_prob = std::exp(3.0f) / (1.0f + std::exp(3.0f));
  for (const Case& c : cases) {
    std::vector<unsigned char> frame(static_cast<size_t>(c.w) * c.h * 3, 0);
    ASSERT_EQ(one.d.Process(frame.data(), c.w, c.h, VEKIMGFMT_BGR, c.rotation), VEK_OK);
    const std::vector<vek::VEKRect_> rects = one.d.GetObjRect("human");
    ASSERT_EQ(rects.size(), 1u) << c.rotation;
    EXPECT_EQ(rects[0].top, c.top) << c.w << "x" << c.h << " r" << c.rotation;
    EXPECT_EQ(rects[0].left, c.left) << c.w << "x" << c.h << " r" << c.rotation;
    EXPECT_EQ(rects[0].width, c.width);
    EXPECT_EQ(rects[0].height, c.height);
    EXPECT_NEAR(one.d.GetObjBox("human").front().prob, expected_prob, 1e-6);
  }
  // A rotation that is not a quarter turn leaves the frame unturned and the box unmapped.
  LogCapture log;
  std::vector<unsigned char> frame(128 * 256 * 3, 0);
  ASSERT_EQ(one.d.Process(frame.data(), 128, 256, VEKIMGFMT_BGR, 45), VEK_OK);
  // The frame is turned back by 360 minus the caller's rotation, which is why 45 is logged as 315.
  // The call still returns VEK_OK, and the box equals that of the unturned 128 x 256 case.
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "Rotate not support [315] degree")) << log.Dump();
  const std::vector<vek::VEKRect_> rects = one.d.GetObjRect("human");
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].top, 80);
  EXPECT_EQ(rects[0].left, 48);
}

// Each axis has its own factor and nothing is cropped. In the 83 x 83 case the factor is 83 / 64 =
// 1.296875, and a width of 16 becomes 20.75. The expected 20 tells truncation from rounding, which
// would give 21.
TEST(SsdMapping, OneModelFramesAreStretchedAndTruncatedTowardZero) {
  vek::test::V2Config config = NmsConfig();
  vek::test::ScriptedV2 model(config);
  std::vector<float> scores(18, 0.0f);
  scores[0 * 2 + 1] = 0.9f;  // p0 (24, 8, 16, 16)
  model.engine.Always({std::vector<float>(36, 0.0f), scores});
  vek::test::ScopedContext ctx;
  vek::VEKObjectDetection_V2 d;
  ASSERT_EQ(d.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
  struct Case {
    int w, h;
    int top, left, width, height;
  } cases[] = {
      {256, 128, 48, 32, 64, 32},  // x 4 across, x 2 down, no offsets
      {83, 83, 31, 10, 20, 20},    // x 1.296875: 31.125, 10.375, 20.75
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> frame(static_cast<size_t>(c.w) * c.h * 3, 0);
    ASSERT_EQ(d.Process(frame.data(), c.w, c.h, VEKIMGFMT_BGR, 0), VEK_OK);
    const std::vector<vek::VEKRect_> rects = d.GetObjRect("human");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].top, c.top) << c.w;
    EXPECT_EQ(rects[0].left, c.left) << c.w;
    EXPECT_EQ(rects[0].width, c.width) << c.w;
    EXPECT_EQ(rects[0].height, c.height) << c.w;
  }
}

TEST(SsdLabels, BackgroundIsDroppedAndUnnamedClassesAreNumbered) {
  vek::test::V2Config config = NmsConfig();
  // The third class has no entry in the label list, so its number serves as its name.
  config.classes = 3;
  vek::test::ScriptedV2 model(config);
  std::vector<float> scores(9 * 3, 0.0f);
  scores[0 * 3 + 0] = 0.9f;  // background
  scores[3 * 3 + 1] = 0.8f;  // human
  scores[6 * 3 + 2] = 0.7f;  // class 2
  model.engine.Always({std::vector<float>(36, 0.0f), scores});
  vek::test::ScopedContext ctx;
  vek::VEKObjectDetection_V2 d;
  ASSERT_EQ(d.Init(ctx.get(), model.dir.path(), 0), VEK_OK);
  std::vector<unsigned char> frame(64 * 64 * 3, 0);
  ASSERT_EQ(d.Process(frame.data(), 64, 64, VEKIMGFMT_BGR, 0), VEK_OK);
  // Three scores are above the threshold, but the background box is left out of the results
  // themselves and not just hidden by the lookup by name.
  EXPECT_EQ(DetectionTestAccess::Decoder(d).results.size(), 2u);
  EXPECT_TRUE(d.GetObjRect("background").empty());
  ASSERT_EQ(d.GetObjRect("human").size(), 1u);
  // A left edge of 40 identifies p3, the prior that was given the human score.
  EXPECT_EQ(d.GetObjRect("human")[0].left, 40);
  ASSERT_EQ(d.GetObjBox("2").size(), 1u);
  EXPECT_EQ(d.GetObjBox("2").front().idx, 2);
  EXPECT_TRUE(d.GetObjRect("").empty());
  EXPECT_TRUE(d.GetObjBox("").empty());
  EXPECT_EQ(DetectionTestAccess::GetLabel(d, 0), "background");
  EXPECT_EQ(DetectionTestAccess::GetLabel(d, 1), "human");
  EXPECT_EQ(DetectionTestAccess::GetLabel(d, 2), "2");
  // The number is also the answer for an index beyond the model's three classes.
  EXPECT_EQ(DetectionTestAccess::GetLabel(d, 17), "17");
}

}  // namespace
