// The hand detector: configuration, set-up failures, priors, decoding and suppression, the canvas
// geometry and the mapping back into the frame, on scripted outputs and through the fixture
// network.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hand_logtexts.h"
#include "handpose_peers.h"
#include "handsegment_peers.h"
#include "support/alloccount.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhanddetect.h"

namespace {

using vek::BboxF_;
using vek::NmsBoxes;
using vek::VEKHandDetect;
using vek::VEKHandDetectPeer;
using vek::test::HandDetectModel;
using vek::test::HandDrawing;
using vek::test::HandPriorIndex;
using vek::test::LogCapture;
using vek::test::TempDir;

constexpr char kTag[] = "VEKHandDetect";
// The feature maps of a 160 pixel canvas are 20, 10, 5 and 3 cells wide for steps 8, 16, 32 and
// 64, with 3, 2, 2 and 3 box sizes per cell: 1200 + 200 + 50 + 27 = 1477. The blob sizes below
// follow from it, four offsets and two scores for each prior.
constexpr int kPriors = 1477;

// Top comes before left, so the expected lists in the tests read {top, left, width, height}, not x
// before y.
std::vector<int> Rect(const vek::VEKRect_& r) { return {r.top, r.left, r.width, r.height}; }

std::vector<std::vector<int>> Boxes(VEKHandDetect& d) {
  std::vector<std::vector<int>> boxes;
  for (const vek::VEKRect_& r : d.GetBoxes()) boxes.push_back(Rect(r));
  return boxes;
}

// The prior of layer 2 at row 2, column 2, side 96: canvas box (32, 32) - (128, 128) with offsets 0.
const int kCentrePrior = HandPriorIndex(2, 2, 2, 1);

// Outputs in which a single prior is given a score and offsets. The index counts through all four
// layers, as HandPriorIndex computes it; zero offsets leave the decoded box equal to the prior
// itself.
HandDetectModel OnePrior(int index, float score, std::array<float, 4> offsets = {0, 0, 0, 0}) {
  HandDetectModel model;
  model.priors.push_back({index, {offsets[0], offsets[1], offsets[2], offsets[3]}, score});
  return model;
}

// The drawing must be given the exact size that the test later passes to Process, as the buffer
// carries no size of its own. The size that comes back through fw and fh is not needed.
std::vector<unsigned char> Frame(int w, int h, _VEKImgFmt fmt) {
  HandDrawing drawing;
  drawing.width = w;
  drawing.height = h;
  int fw = 0, fh = 0;
  return drawing.Frame(0, fmt, &fw, &fh);
}

// ---- configuration and set-up ----

TEST(HandDetectConfig, ScoreThresholdIsClampedIntoTheUnitRange) {
  struct Case {
    const char* text;
    float threshold;
  };
  // Values outside 0 to 1 move to the nearer end, so 1.7 gives 1 and -0.2 gives 0. Text without a
  // number leaves the default of 0.6, and only the first number counts: "1 0.2" gives 1. An empty
  // file still parses successfully; only a missing one fails.
  const Case cases[] = {{"1.7", 1.f}, {"-0.2", 0.f}, {"0.45\n", 0.45f}, {"", 0.6f}, {"high", 0.6f}, {"1 0.2", 1.f}};
  TempDir dir;
  for (const Case& c : cases) {
    VEKHandDetect detector;
    ASSERT_TRUE(VEKHandDetectPeer::Parse(detector, dir.Write("ssd.config", c.text))) << c.text;
    EXPECT_FLOAT_EQ(VEKHandDetectPeer::ScoreThreshold(detector), c.threshold) << c.text;
  }
  VEKHandDetect detector;
  LogCapture log;
  EXPECT_FALSE(VEKHandDetectPeer::Parse(detector, dir.File("missing.config")));
  EXPECT_TRUE(log.Has(kTag, 3, "The config file is not exist!!!!"));
}

TEST(HandDetectInit, FailuresAnswerTheirCodeWithTheirTextsAndStayInState1) {
  vek::test::ScopedContext ctx;
  // Each case breaks one step of Init and leaves the others intact, so the code and the error
  // lines can come from that step alone. The lines are compared as a whole list, in order: a
  // missing config must log both the parser's line and the caller's.
  struct Case {
    const char* name;
    bool config, model;
    VEKErrorCode_ create;
    bool score_blob;
    VEKErrorCode_ code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"noConfig", false, true, VEK_OK, true, VEK_ERR_INVALID_PARAM,
       {"The config file is not exist!!!!", "parse config fail !!!"}},
      {"noModel", true, false, VEK_OK, true, VEK_ERR_MODEL_MISSING, {"found no model file !!!"}},
      {"engineRefused", true, true, 10021, true, 10021, {"CreateVEKModelEngine fail !!!"}},
      {"scoreBlobUnknown", true, true, VEK_OK, false, 10002, {"GetBlobDimension fail !!!"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The directory starts complete and then loses the one file the case names.
    ASSERT_TRUE(HandDetectModel().Write(dir.path()));
    if (!c.config) std::remove(dir.File("ssd.config").c_str());
    if (!c.model) std::remove(dir.File("handdetect.bin").c_str());
    vek::test::EngineSubstitute engine("handdetect");
    engine.CreateCode(c.create).Blob("Concat_0_0", {1, 1, 1, 4 * kPriors});
    // Leaving this blob undeclared makes the dimension query fail after the engine has been
    // created. That is the case in which Init has something to release, which the live engine
    // count below checks.
    if (c.score_blob) engine.Blob("Permute_9_0", {1, 1, 1, 2 * kPriors});
    VEKHandDetect detector;
    LogCapture log;
    EXPECT_EQ(detector.Init(ctx.get(), dir.path(), 0), c.code) << c.name;
    // The texts are collected before the second Init and the Uninit, because both of those log
    // error lines of their own under the same tag.
    const std::vector<std::string> errors = vek::test::ErrorTexts(log, kTag);
    EXPECT_EQ(errors, c.lines) << c.name;
    EXPECT_EQ(engine.LiveEngines(), 0) << c.name;
    // State 1 is a dead end for these two calls: Init refuses because it has already run, and
    // Uninit refuses because it never succeeded. State 2 follows a successful Init, and a
    // successful Uninit leads back to 0.
    EXPECT_EQ(VEKHandDetectPeer::State(detector), 1) << c.name;
    EXPECT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has(kTag, 3, "it is already init !"));
    EXPECT_EQ(detector.Uninit(), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has(kTag, 3, "it is not init !"));
  }
}

TEST(HandDetectInit, FillsTheRecordOfTheTwoOutputs) {
  TempDir dir;
  ASSERT_TRUE(HandDetectModel().Write(dir.path()));
  vek::test::EngineSubstitute engine("handdetect");
  engine.Blob("Concat_0_0", {1, 1, 1, 4 * kPriors}).Blob("Permute_9_0", {1, 1, 1, 2 * kPriors});
  vek::test::ScopedContext ctx;
  VEKHandDetect detector;
  // The running mode 7 has to arrive unchanged in the engine request, where it is checked below.
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 7), VEK_OK);
  const vek::ModelEngineRequest r = engine.Requests().at(0);
  EXPECT_EQ(r.model_file, vek::ModelDirFile(dir.path(), "handdetect.json"));
  EXPECT_EQ(r.input_names, std::vector<std::string>({"Input_0_0"}));
  // The order of the names matters: boxes first, scores second. The scripted runs further down
  // hand over their outputs in the same order.
  EXPECT_EQ(r.output_names, std::vector<std::string>({"Concat_0_0", "Permute_9_0"}));
  EXPECT_EQ(r.input_dims.at(0), (std::array<int, 4>{1, 3, 160, 160}));
  EXPECT_EQ(r.running_mode, 7);
  EXPECT_EQ(r.input_data_code, 1);
  EXPECT_EQ(r.output_data_code, 1);
  // Before a frame: no boxes, the default threshold.
  EXPECT_TRUE(detector.GetBoxes().empty());
  EXPECT_FLOAT_EQ(VEKHandDetectPeer::ScoreThreshold(detector), 0.6f);
  EXPECT_EQ(detector.Uninit(), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
  EXPECT_EQ(VEKHandDetectPeer::State(detector), 0);
}

// ---- priors, decoding, suppression ----

TEST(HandDetectPriors, FourLayersGive1477PriorsInLayerRowColumnSizeOrder) {
  VEKHandDetect detector;
  const std::vector<BboxF_> priors = VEKHandDetectPeer::Priors(detector);
  ASSERT_EQ(priors.size(), static_cast<size_t>(kPriors));
  const vek::PriorBoxes& d = VEKHandDetectPeer::Description(detector);
  EXPECT_EQ(d.min_sizes[3], std::vector<int>({128, 196, 256}));
  EXPECT_EQ(d.steps, std::vector<int>({8, 16, 32, 64}));
  EXPECT_EQ(d.flip, 0);
  EXPECT_EQ(d.clip, 0);
  EXPECT_TRUE(d.aspect_ratios.empty());
  struct Case {
    int index;
    float cx, cy, w, h;
  };
  // A centre is (cell + 0.5) * step / 160. Row 1, column 3 of layer 0 gives x = 3.5 * 8 = 28 and y
  // = 1.5 * 8 = 12, which would show swapped axes. In the last layer cell 2 gives 2.5 * 64 = 160,
  // so the centre lies on the canvas edge and the prior reaches past it, as nothing is clipped.
  const Case cases[] = {
      {0, 4 / 160.f, 4 / 160.f, 10 / 160.f, 10 / 160.f},
      {2, 4 / 160.f, 4 / 160.f, 24 / 160.f, 24 / 160.f},
      {HandPriorIndex(0, 1, 3, 1), 28 / 160.f, 12 / 160.f, 16 / 160.f, 16 / 160.f},  // column is x
      {HandPriorIndex(1, 0, 0, 0), 8 / 160.f, 8 / 160.f, 32 / 160.f, 32 / 160.f},
      {HandPriorIndex(3, 2, 2, 1), 1.f, 1.f, 196 / 160.f, 196 / 160.f},
      {kPriors - 1, 1.f, 1.f, 1.6f, 1.6f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(priors[c.index].v0, c.cx) << c.index;
    EXPECT_FLOAT_EQ(priors[c.index].v1, c.cy) << c.index;
    EXPECT_FLOAT_EQ(priors[c.index].v2, c.w) << c.index;
    EXPECT_FLOAT_EQ(priors[c.index].v3, c.h) << c.index;
  }
}

TEST(HandDetectPriors, DecodingUsesBothVariancesAndTheScale) {
  VEKHandDetect detector;
  // Centre offsets are scaled by 0.1 and the prior's side, size offsets by 0.2 inside an
  // exponential. The width offset log(2) / 0.2 therefore gives exp(log 2) = 2 times the prior's
  // width. The results are corners in canvas pixels: for the first prior (0.5 - 0.1) * 160 = 64
  // and (0.5 + 0.1) * 160 = 96.
  const std::vector<BboxF_> priors = {{0.5f, 0.5f, 0.2f, 0.2f}, {0.25f, 0.75f, 0.1f, 0.3f}, {0.5f, 0.5f, 1.f, 1.f}};
  // Offsets of the second prior: centre +1, -1 variances, width doubled, height kept. The third
  // prior has three offsets only: it is not decoded.
  const std::vector<float> loc = {0, 0, 0, 0, 1, -1, std::log(2.f) / 0.2f, 0, 5, 5, 5};
  const std::vector<BboxF_> out = VEKHandDetectPeer::Decode(detector, priors, loc);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0].v0, 64.f, 1e-3);
  EXPECT_NEAR(out[0].v1, 64.f, 1e-3);
  EXPECT_NEAR(out[0].v2, 96.f, 1e-3);
  EXPECT_NEAR(out[0].v3, 96.f, 1e-3);
  // w = 0.2, x1 = 0.1 * 0.1 + 0.25 - 0.1; y1 = -0.1 * 0.3 + 0.75 - 0.15.
  EXPECT_NEAR(out[1].v0, 0.16f * 160, 1e-3);
  EXPECT_NEAR(out[1].v1, 0.57f * 160, 1e-3);
  EXPECT_NEAR(out[1].v2, 0.36f * 160, 1e-3);
  EXPECT_NEAR(out[1].v3, 0.87f * 160, 1e-3);
  // Given the scores, the first prior (0.02: no candidate) keeps an empty box; the second is the same.
  const std::vector<BboxF_> scored = VEKHandDetectPeer::Decode(detector, priors, loc, {0.f, 0.02f, 0.f, 0.5f});
  // The skipped prior still takes its place in the result, so a box keeps the index of its prior
  // and of its score pair. The second value of each pair is the one compared, and 0.02 itself does
  // not pass.
  ASSERT_EQ(scored.size(), 2u);
  EXPECT_EQ(scored[0].v2, 0.f);
  EXPECT_EQ(scored[1].v0, out[1].v0);
  EXPECT_EQ(scored[1].v3, out[1].v3);
  // A prior past the scores is no candidate either.
  EXPECT_EQ(VEKHandDetectPeer::Decode(detector, priors, loc, {0.f, 0.9f})[1].v2, 0.f);
}

TEST(HandDetectNms, OverlapsAboveTheThresholdAreSuppressedAndTheRestKeptBestFirst) {
  VEKHandDetect detector;
  // 10 x 7 boxes (with the +1 areas): rows 3..9 overlap rows 0..6 by 40 of a union of 100.
  const NmsBoxes a = {0, 0, 9, 6, 0.9f};
  // The ratio is 40 / 100, exactly the threshold of 0.4, and only a greater overlap suppresses.
  const NmsBoxes exactly = {0, 3, 9, 9, 0.8f};
  // It also overlaps the box called exactly, by 60 of 80, which matters in the chain case.
  const NmsBoxes above = {0, 2, 9, 8, 0.85f};  // 50 of 90
  const NmsBoxes apart = {20, 20, 29, 26, 0.7f};
  const NmsBoxes touching = {10, 0, 19, 6, 0.95f};  // starts one column after a ends: no overlap
  struct Case {
    const char* name;
    std::vector<NmsBoxes> in;
    std::vector<float> kept;  // scores, in order
  };
  // In the chain case the 0.9 box removes the 0.85 one first. A removed box suppresses nothing, so
  // the 0.8 box survives although it overlaps the removed one by 0.75. Several inputs are given
  // out of score order, so the expected lists also prove the sorting.
  const Case cases[] = {
      {"exactly0.4Kept", {exactly, a}, {0.9f, 0.8f}},
      {"above0.4Suppressed", {a, above}, {0.9f}},
      {"lowerScoreGoes", {above, a}, {0.9f}},
      {"apartAndTouching", {apart, a, touching}, {0.95f, 0.9f, 0.7f}},
      {"chain", {a, above, exactly, apart}, {0.9f, 0.8f, 0.7f}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> kept;
    // The scores differ from box to box, so the score alone identifies which boxes were kept and
    // in what order.
    for (const NmsBoxes& b : VEKHandDetectPeer::Nms(detector, c.in, 0.4f)) kept.push_back(b.score);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

// ---- frames on scripted outputs ----

class ScriptedDetector : public testing::Test {
 protected:
  // Brings the detector to state 2 on a substitute engine and has to come before Run. A smaller
  // box_values declares a box output that covers only the first priors, while the score output
  // keeps its full size.
  void Start(const std::string& config = "0.6\n", int box_values = 4 * kPriors) {
    HandDetectModel model;
    model.config = config;
    ASSERT_TRUE(model.Write(dir_.path()));
    engine_.Blob("Concat_0_0", {1, 1, 1, box_values}).Blob("Permute_9_0", {1, 1, 1, 2 * kPriors});
    ASSERT_EQ(detector_.Init(ctx_.get(), dir_.path(), 0), VEK_OK);
  }
  void TearDown() override {
    // Uninit succeeds only in state 2. After a failed Init it would answer an error and add a
    // second failure to the test.
    if (VEKHandDetectPeer::State(detector_) == 2) {
      EXPECT_EQ(detector_.Uninit(), VEK_OK);
    }
  }
  // Scripts the engine's next outputs, draws a frame and processes it. The frame stays in a member
  // so that a test can pass the same pixels to Process again after Run has returned.
  VEKErrorCode_ Run(const HandDetectModel& outputs, int w = 160, int h = 160, _VEKImgFmt fmt = VEKIMGFMT_BGR) {
    std::vector<float> boxes = outputs.BoxValues();
    // Cuts the box values to the number of priors the script claims to cover, four offsets each,
    // to match the declared size of the blob.
    boxes.resize(static_cast<size_t>(outputs.box_priors) * 4);
    engine_.Run(VEK_OK, {boxes, outputs.ScoreValues()});
    frame_ = Frame(w, h, fmt);
    return detector_.Process(frame_.data(), w, h, fmt);
  }

  // Members are destroyed in reverse order, so the detector goes before the engine substitute, the
  // context and the model directory it was started with. Keep it declared after them.
  TempDir dir_;
  vek::test::ScopedContext ctx_;
  vek::test::EngineSubstitute engine_{"handdetect"};
  VEKHandDetect detector_;
  std::vector<unsigned char> frame_;
};

TEST_F(ScriptedDetector, CandidateAndScoreThresholds) {
  Start("0\n");  // every candidate is reported
  struct Case {
    float score;
    bool reported;
  };
  // With a reporting threshold of 0, only the fixed candidate limit of 0.02 can reject a box, and
  // it must be exceeded: 0.02 fails and 0.0201 passes. A score of 0 is not reported even though it
  // reaches the configured threshold.
  for (const Case& c : {Case{0.02f, false}, Case{0.0201f, true}, Case{0.f, false}, Case{0.5f, true}}) {
    ASSERT_EQ(Run(OnePrior(kCentrePrior, c.score)), VEK_OK);
    EXPECT_EQ(detector_.GetBoxes().size(), c.reported ? 1u : 0u) << c.score;
  }
}

TEST_F(ScriptedDetector, TheDefaultThresholdReports0_6Exactly) {
  Start("");  // no value: 0.6 stays
  // The reporting threshold is inclusive, unlike the candidate limit: a score equal to 0.6 is
  // reported and 0.5999 is not.
  ASSERT_EQ(Run(OnePrior(kCentrePrior, 0.6f)), VEK_OK);
  EXPECT_EQ(Boxes(detector_), std::vector<std::vector<int>>({{32, 32, 96, 96}}));
  ASSERT_EQ(Run(OnePrior(kCentrePrior, 0.5999f)), VEK_OK);
  EXPECT_TRUE(detector_.GetBoxes().empty());
}

TEST_F(ScriptedDetector, AtMost200BoxesTheFirstPriorsOnEqualScores) {
  Start();
  // 400 small boxes, 8 pixels apart and 4 wide: none overlaps another.
  HandDetectModel outputs;
  // A size offset is multiplied by 0.2 before the exponential, so this one scales the 10 pixel
  // prior by 0.4 to 4 pixels. The gap between neighbours keeps suppression out of the test, so
  // only the limit of 200 can drop boxes.
  const float shrink = std::log(0.4f) / 0.2f;
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 20; ++c) outputs.priors.push_back({HandPriorIndex(0, r, c, 0), {0, 0, shrink, shrink}, 0.9f});
  }
  ASSERT_EQ(Run(outputs), VEK_OK);
  const std::vector<vek::VEKRect_> boxes = detector_.GetBoxes();
  ASSERT_EQ(boxes.size(), 200u);
  // Prior order: the first ten rows of the feature map, each box 4 pixels wide about its centre.
  EXPECT_EQ(Rect(boxes[0]), std::vector<int>({2, 2, 4, 4}));
  // Index 199 is row 9, column 19, with its centre at (156, 76), so top is 74 and left is 154. All
  // scores are equal, which means ties must keep the order of the priors.
  EXPECT_EQ(Rect(boxes[199]), std::vector<int>({74, 154, 4, 4}));
}

TEST_F(ScriptedDetector, BoxesAreNotClippedSoTopAndLeftMayBeNegative) {
  Start();
  // The 24-pixel prior at (4, 4): x1 = -8 becomes (int)(-7.5) = -7, then (int)(-7 + 0.5) = -6.
  ASSERT_EQ(Run(OnePrior(2, 0.9f)), VEK_OK);
  // The cast truncates towards zero, which moves negative corners up at each rounding. The right
  // edge 16 stays 16, and the width 23 is 16 - (-7), measured before the second rounding; from the
  // final left edge it would be 22.
  EXPECT_EQ(Boxes(detector_), std::vector<std::vector<int>>({{-6, -6, 23, 23}}));
}

TEST_F(ScriptedDetector, BoxOffsetsThatAreMissingOrUnusableMakeNoCandidate) {
  Start("0.6\n", 4 * 10);  // offsets for the first ten priors only
  // Prior 20 has a good score but lies past the ten priors with offsets, so it must be passed over
  // without reading beyond the box output. Prior 2 below lies inside them and shows that the short
  // output is still used.
  HandDetectModel outputs = OnePrior(20, 0.9f);
  outputs.box_priors = 10;
  ASSERT_EQ(Run(outputs), VEK_OK);
  EXPECT_TRUE(detector_.GetBoxes().empty());
  outputs = OnePrior(2, 0.9f);
  outputs.box_priors = 10;
  ASSERT_EQ(Run(outputs), VEK_OK);
  EXPECT_EQ(detector_.GetBoxes().size(), 1u);
}

TEST_F(ScriptedDetector, BoxesOutsideTheIntRangeAreDropped) {
  Start();
  // Converting a float outside the int range, or a NaN, to int is undefined in C++, so such boxes
  // have to go before the conversion. The size offsets give exp(200), which no float can hold, and
  // exp(60), about 1e26. All three bad boxes score higher than the good one, so they would come
  // first if they were let through.
  HandDetectModel outputs = OnePrior(kCentrePrior, 0.9f);
  outputs.priors.push_back({HandPriorIndex(2, 1, 1, 0), {0, 0, 1000, 0}, 0.95f});  // exp overflows: infinite
  outputs.priors.push_back({HandPriorIndex(2, 3, 3, 0), {0, 0, 0, 300}, 0.97f});   // finite, beyond an int
  outputs.priors.push_back({HandPriorIndex(2, 0, 4, 0), {NAN, 0, 0, 0}, 0.99f});
  ASSERT_EQ(Run(outputs), VEK_OK);
  EXPECT_EQ(Boxes(detector_), std::vector<std::vector<int>>({{32, 32, 96, 96}}));
}

struct GeometryCase {
  const char* name;
  int w, h;
  // The offsets are in frame pixels and the padding below is in canvas pixels. A 320 x 240 frame
  // is centred in a square of 320, so y_offset is (320 - 240) / 2 = 40, inverse is 320 / 160 = 2
  // and pad_rows is 40 / 2 = 20.
  float x_offset, y_offset, inverse;
  int pad_rows, pad_columns;  // empty canvas rows above and columns left of the picture
  bool resized;
  // A canvas coordinate is multiplied by inverse and then reduced by the offset. For 320 x 240 the
  // top is 32 * 2 - 40 = 24, the left is 32 * 2 = 64 and the sides are 96 * 2 = 192.
  std::vector<int> box;       // the centre prior's box in the frame
};

class HandDetectGeometry : public ScriptedDetector, public testing::WithParamInterface<GeometryCase> {};

TEST_P(HandDetectGeometry, CanvasOffsetsAndInverseScale) {
  const GeometryCase& c = GetParam();
  Start();
  ASSERT_EQ(Run(OnePrior(kCentrePrior, 0.9f), c.w, c.h), VEK_OK);
  const std::vector<float> mapping = VEKHandDetectPeer::Mapping(detector_);
  EXPECT_FLOAT_EQ(mapping[0], c.x_offset);
  EXPECT_FLOAT_EQ(mapping[1], c.y_offset);
  EXPECT_FLOAT_EQ(mapping[2], c.inverse);
  // The second buffer is used only when the picture has to be scaled; a frame whose longer side is
  // already 160 leaves it without capacity.
  EXPECT_EQ(VEKHandDetectPeer::Capacities(detector_)[1] > 0, c.resized);
  // The canvas: black padding, the background colour (BGR) where the picture starts.
  const std::vector<unsigned char> canvas = VEKHandDetectPeer::Canvas(detector_);
  auto pixel = [&](int row, int column) { return &canvas[(static_cast<size_t>(row) * 160 + column) * 3]; };
  const int first_row = c.pad_rows, first_column = c.pad_columns;
  // The row above the first picture row exists only when there is padding; without the check the
  // index would be negative.
  if (first_row > 0) {
    EXPECT_EQ(pixel(first_row - 1, 80)[0], 0);
  }
  if (first_column > 0) {
    EXPECT_EQ(pixel(80, first_column - 1)[0], 0);
  }
  EXPECT_EQ(pixel(first_row, first_column)[0], vek::test::kBackgroundRGB[2]);
  if (first_row > 0) {
    // The padding is the same on both sides: with 20 rows above, the picture fills rows 20 to 139
    // and row 140 is black again.
    EXPECT_EQ(pixel(160 - first_row, 80)[0], 0);
  }
  // What the network was fed: byte - mean per plane, B G R.
  const std::vector<float> input = engine_.Calls().back().Floats(0);
  ASSERT_EQ(input.size(), 3u * 160 * 160);
  // The input is planar, 160 * 160 = 25600 values for each colour. Value 0 is the blue of the top
  // left pixel: 0 - 104 where the canvas is padded there, otherwise the background's blue minus
  // 104.
  EXPECT_FLOAT_EQ(input[0 * 25600], c.pad_rows + c.pad_columns > 0 ? -104.f : vek::test::kBackgroundRGB[2] - 104.f);
  // Plane 2 is red, with a mean of 123, taken at the pixel where the picture starts.
  EXPECT_FLOAT_EQ(input[2 * 25600 + first_row * 160 + first_column], vek::test::kBackgroundRGB[0] - 123.f);
  EXPECT_EQ(Boxes(detector_), std::vector<std::vector<int>>({c.box}));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HandDetectGeometry,
    testing::Values(GeometryCase{"w320h240", 320, 240, 0.f, 40.f, 2.f, 20, 0, true, {24, 64, 192, 192}},
                    GeometryCase{"w160h120", 160, 120, 0.f, 20.f, 1.f, 20, 0, false, {12, 32, 96, 96}},
                    GeometryCase{"w200h200", 200, 200, 0.f, 0.f, 1.25f, 0, 0, true, {40, 40, 120, 120}},
                    GeometryCase{"portrait240x320", 240, 320, 40.f, 0.f, 2.f, 0, 20, true, {64, 24, 192, 192}},
                    GeometryCase{"w160h160", 160, 160, 0.f, 0.f, 1.f, 0, 0, false, {32, 32, 96, 96}}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptedDetector, FramesItCannotUse) {
  Start();
  LogCapture log;
  // The long side of 1000 shrinks to 160, which leaves 1 * 0.16 columns, less than one pixel to
  // draw.
  std::vector<unsigned char> thin(1000 * 3, 100);
  EXPECT_EQ(detector_.Process(thin.data(), 1, 1000, VEKIMGFMT_BGR), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "the frame is too thin for the network, w:1, h:1000")) << log.Dump();
  EXPECT_EQ(detector_.Process(nullptr, 160, 160, VEKIMGFMT_BGR), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(detector_.Process(thin.data(), 0, 160, VEKIMGFMT_BGR), VEK_ERR_INVALID_PARAM);
  // The buffer has the full four bytes per pixel, so the format is the only reason for the
  // refusal.
  std::vector<unsigned char> argb(160 * 160 * 4, 9);
  EXPECT_EQ(detector_.Process(argb.data(), 160, 160, VEKIMGFMT_ARGB), VEK_ERR_IMGFMT_NOT_ALLOWED);
  EXPECT_TRUE(log.Has(kTag, 3, "the image format 8 is not allowed"));
  // Each of these frames is refused before inference, so the engine has seen no call.
  EXPECT_TRUE(engine_.Calls().empty());
}

TEST_F(ScriptedDetector, InferenceFailureEmptiesTheBoxes) {
  Start();
  ASSERT_EQ(Run(OnePrior(kCentrePrior, 0.9f)), VEK_OK);
  ASSERT_EQ(detector_.GetBoxes().size(), 1u);
  // The engine's code 21 must reach the caller unchanged, and the box of the frame before must not
  // remain as if it belonged to this one.
  engine_.Run(21);
  LogCapture log;
  EXPECT_EQ(detector_.Process(frame_.data(), 160, 160, VEKIMGFMT_BGR), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "_base do process fail !!!"));
  EXPECT_TRUE(detector_.GetBoxes().empty());
  VEKHandDetect idle;
  EXPECT_EQ(idle.Process(frame_.data(), 160, 160, VEKIMGFMT_BGR), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init !"));
}

// ---- through the fixture network ----

TEST(HandDetectNetwork, ExactBoxesForEveryFormatAndFramesThatChangeSize) {
  TempDir dir;
  HandDetectModel model = OnePrior(kCentrePrior, 0.9f, {1.f, -0.5f, 0.f, 0.f});  // (41.6, 27.2) - (137.6, 123.2)
  // This box reaches past the canvas and, in the smaller frames, past the frame's edge. It is
  // reported in full, since nothing is clipped.
  model.priors.push_back({HandPriorIndex(0, 19, 19, 2), {0, 0, 0, 0}, 0.7f});      // (144, 144) - (168, 168)
  model.priors.push_back({kCentrePrior + 1, {0, 0, 0, 0}, 0.5f});                  // below the threshold
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHandDetect detector;
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_OK);
  // Canvas corners are rounded to whole pixels before they are mapped, and the mapping then
  // truncates. For 200 x 200 the top is 27 * 1.25 = 33.75, giving 33, and the left is 42 * 1.25 =
  // 52.5, giving 52. For 640 x 480 the top is 27 * 4 - 80 = 28.
  struct Case {
    int w, h;
    _VEKImgFmt fmt;
    std::vector<std::vector<int>> boxes;
  };
  // Canvas boxes (42, 27) - (138, 123) and (144, 144) - (168, 168), then the frame's mapping.
  const Case cases[] = {
      {160, 160, VEKIMGFMT_BGR, {{27, 42, 96, 96}, {144, 144, 24, 24}}},
      {160, 120, VEKIMGFMT_RGB, {{7, 42, 96, 96}, {124, 144, 24, 24}}},
      {320, 240, VEKIMGFMT_NV12, {{14, 84, 192, 192}, {248, 288, 48, 48}}},
      {640, 480, VEKIMGFMT_RGBA, {{28, 168, 384, 384}, {496, 576, 96, 96}}},
      {200, 200, VEKIMGFMT_NV21, {{33, 52, 120, 120}, {180, 180, 30, 30}}},
      {320, 240, VEKIMGFMT_BGR, {{14, 84, 192, 192}, {248, 288, 48, 48}}},
      {1280, 960, VEKIMGFMT_GRAY, {{56, 336, 768, 768}, {992, 1152, 192, 192}}},
  };
  // One detector takes all the frames, growing and shrinking, so a scale, an offset or pixels left
  // over from the previous size would show up in the boxes.
  for (const Case& c : cases) {
    std::vector<unsigned char> frame = Frame(c.w, c.h, c.fmt);
    ASSERT_EQ(detector.Process(frame.data(), c.w, c.h, c.fmt), VEK_OK) << c.w << "x" << c.h;
    EXPECT_EQ(Boxes(detector), c.boxes) << c.w << "x" << c.h << " fmt " << c.fmt;
    // The colour frame holds the largest converted frame so far.
    if (c.fmt != VEKIMGFMT_BGR) {
      // BGR frames are left out because they already have the canvas's byte order and need no
      // conversion.
      EXPECT_GE(VEKHandDetectPeer::Capacities(detector)[0], c.w * c.h * 3);
    }
  }
  EXPECT_EQ(detector.Uninit(), VEK_OK);
}

TEST(HandDetectSteadyState, AFrameAllocatesNothing) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  TempDir dir;
  ASSERT_TRUE(HandDetectModel().Write(dir.path()));
  HandDetectModel outputs;
  // Every fourth prior up to 1196, all in the first layer, with rising scores, so that decoding,
  // sorting and suppression have real work in the counted frames.
  for (int k = 0; k < 300; ++k) outputs.priors.push_back({k * 4, {0, 0, 0, 0}, 0.5f + k / 1000.f});
  vek::test::ScopedFixedMapEngine engine({{"Concat_0_0", {1, 1, 1, 4 * kPriors}}, {"Permute_9_0", {1, 1, 1, 2 * kPriors}}},
                                         {outputs.BoxValues(), outputs.ScoreValues()});
  vek::test::ScopedContext ctx;
  VEKHandDetect detector;
  ASSERT_EQ(detector.Init(ctx.get(), dir.path(), 0), VEK_OK);
  std::vector<unsigned char> frame = Frame(640, 480, VEKIMGFMT_NV12);
  // The first frame may allocate, as the buffers grow to this frame size. Only the repeats after
  // it are counted.
  ASSERT_EQ(detector.Process(frame.data(), 640, 480, VEKIMGFMT_NV12), VEK_OK);
  // Without any boxes the counted frames could pass while skipping the later steps.
  ASSERT_FALSE(detector.GetBoxes().empty());
  for (int run = 0; run < 3; ++run) {
    vek::test::AllocationCounter count;
    count.Start();
    const VEKErrorCode_ ret = detector.Process(frame.data(), 640, 480, VEKIMGFMT_NV12);
    // Counting stops before the assertions, so that nothing they allocate is charged to Process.
    count.Stop();
    ASSERT_EQ(ret, VEK_OK);
    EXPECT_EQ(count.count(), 0u) << "run " << run;
  }
  EXPECT_EQ(detector.Uninit(), VEK_OK);
}

// ---- flat API ----

TEST(HandDetectFlat, CreateProcessDestroyAndTheArgumentRules) {
  TempDir dir;
  ASSERT_TRUE(OnePrior(kCentrePrior, 0.9f).Write(dir.path()));
  vek::test::ScopedContext ctx;
  LogCapture log;
  int sentinel = 0;
  // The handle starts out non-null, so finding it null afterwards proves that a failed Create
  // cleared it. It is set again before the next failing call for the same reason.
  VEKHANDLE handle = &sentinel;
  EXPECT_EQ(VEKHandDetectCreate(ctx.get(), dir.File("missing").c_str(), 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  handle = &sentinel;
  EXPECT_EQ(VEKHandDetectCreate(ctx.get(), nullptr, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(VEKHandDetectCreate(ctx.get(), dir.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);
  std::vector<unsigned char> frame = Frame(320, 240, VEKIMGFMT_BGR);
  EXPECT_EQ(VEKHandDetectProcess(nullptr, frame.data(), 320, 240, VEKIMGFMT_BGR), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "VEKHandDetectProcess: the handle is null"));
  EXPECT_EQ(VEKHandDetectDestroy(nullptr), VEK_ERR_INVALID_PARAM);

  ASSERT_EQ(VEKHandDetectCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(VEKHandDetectProcess(handle, frame.data(), 320, 240, VEKIMGFMT_BGR), VEK_OK);
  // The flat handle is the address of the detector object itself, which is what makes this cast
  // valid. The box equals that of the 320 x 240 geometry case.
  EXPECT_EQ(Boxes(*static_cast<VEKHandDetect*>(handle)), std::vector<std::vector<int>>({{24, 64, 192, 192}}));
  EXPECT_EQ(VEKHandDetectDestroy(handle), VEK_OK);
}

}  // namespace
