// The gesture classifier: "cnn.config", set-up failures, the threshold and the labels, the average
// over frames with stability, outputs that are not numbers, the network input at every rotation,
// steady frames, and the flat API. The classifier network averages the planes and weighs them, so
// a picture of one colour has exact raw scores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gesture_peers.h"
#include "handsegment_peers.h"
#include "support/alloccount.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekgestureclassify.h"

namespace {

using vek::VEKGestureClassify;
using vek::VEKGestureClassifyPeer;
using vek::test::GestureClassifyModel;
using vek::test::LogCapture;
using vek::test::PlainFrame;
using vek::test::TempDir;

constexpr char kTag[] = "VEKGestureClassify";
// The triples are in R, G, B order. PlainFrame gets true when the frame goes to the classifier as
// BGR and false when it goes as RGB, so the same triple serves both formats.
constexpr unsigned char kRed[3] = {255, 0, 0};
constexpr unsigned char kGreen[3] = {0, 192, 0};
constexpr unsigned char kBlue[3] = {0, 64, 255};
constexpr unsigned char kGrey[3] = {128, 128, 128};

// Turns a raw score into the probability the classifier reports. It stays in float because the
// tests compare with EXPECT_EQ, which allows no rounding slack: Logistic(0) is 0.5 and Logistic(3)
// about 0.953.
float Logistic(float s) { return 1.f / (1.f + std::exp(-s)); }

// The probabilities of the mean of raw score vectors, summed newest first, then oldest to newest.
std::vector<float> MeanProbabilities(const std::vector<std::vector<float>>& newest_then_history) {
  // Needs at least one raw vector, since the first one gives the class count. The order of the
  // vectors matters: float addition can round differently in another order, and the results are
  // compared exactly.
  std::vector<float> p;
  for (size_t k = 0; k < newest_then_history[0].size(); ++k) {
    float sum = 0.f;
    for (const std::vector<float>& raw : newest_then_history) sum += raw[k];
    // The raw scores are averaged before the logistic, not after it. Raw scores 3 and 0 give
    // Logistic(1.5), about 0.82, while the mean of the two probabilities would be about 0.73.
    p.push_back(Logistic(sum / static_cast<float>(newest_then_history.size())));
  }
  return p;
}

// Index of the largest probability. The strict comparison keeps the first of equal values, so
// {0.5, 0.5, 0.2} gives 0, the same tie rule the classifier is tested for below.
size_t Best(const std::vector<float>& p) {
  size_t best = 0;
  for (size_t k = 1; k < p.size(); ++k) {
    if (p[k] > p[best]) best = k;
  }
  return best;
}

// Holds one classifier with the context and model directory it was set up from. Members are
// destroyed in reverse order, so the classifier goes before the context, and the directory goes
// last.
class GestureClassifyTest : public testing::Test {
 protected:
  // Writes the model, then initialises from it. A failed ASSERT here leaves only Start and not the
  // calling test, which is why TearDown looks at the state instead of assuming a ready classifier.
  void Start(bool stability, const GestureClassifyModel& model = GestureClassifyModel()) {
    // The copy stays in the fixture so that tests can ask RawFor and labels of the very model on
    // disk, including one they changed themselves.
    model_ = model;
    ASSERT_TRUE(model_.Write(dir_.path()));
    ASSERT_EQ(classifier_.Init(ctx_.get(), dir_.path(), stability, 0), VEK_OK);
  }
  void TearDown() override {
    // Uninit answers VEK_OK only for a ready classifier, state 2. After a failed or missing Init
    // it would answer VEK_ERR_NOT_INIT and add a second, misleading failure.
    if (VEKGestureClassifyPeer::State(classifier_) == 2) {
      EXPECT_EQ(classifier_.Uninit(), VEK_OK);
    }
  }
  // A 16 x 16 picture of one colour, BGR, upright.
  VEKErrorCode_ Show(const unsigned char rgb[3]) {
    frame_ = PlainFrame(16, 16, rgb, true);
    return classifier_.Process(frame_.data(), 16, 16, VEKIMGFMT_BGR, 0);
  }

  TempDir dir_;
  vek::test::ScopedContext ctx_;
  GestureClassifyModel model_;
  VEKGestureClassify classifier_;
  std::vector<unsigned char> frame_;
};

// ---- "cnn.config" and set-up ----

TEST(GestureClassifyConfig, TokensInOrderAndLabelsToTheEnd) {
  TempDir dir;
  const std::string path =
      dir.Write("cnn.config", "prob_out 48 32\n1.5 2.5 3.5 0.25\nfinger1 point\npalm\n\n  fist   ok\n");
  VEKGestureClassify classifier;
  // Parse is called through the peer without Init, so no model files or context are needed.
  ASSERT_TRUE(VEKGestureClassifyPeer::Parse(classifier, path));
  EXPECT_EQ(VEKGestureClassifyPeer::Blob(classifier), "prob_out");
  // The list is width, height, three means and three scales. The file carries a single scale,
  // 0.25, which is expected once for each of the three channels.
  EXPECT_EQ(VEKGestureClassifyPeer::Normalisation(classifier),
            std::vector<float>({48, 32, 1.5f, 2.5f, 3.5f, 0.25f, 0.25f, 0.25f}));
  // Any run of blanks or line breaks separates labels, so the empty line adds no class and
  // "finger1 point" on one line counts as classes 0 and 1.
  EXPECT_EQ(VEKGestureClassifyPeer::Labels(classifier),
            std::vector<std::string>({"finger1", "point", "palm", "fist", "ok"}));
  // Nothing in the file sets the threshold: 0.8 is what the classifier holds until
  // SetScoreThreshold changes it.
  EXPECT_EQ(VEKGestureClassifyPeer::Threshold(classifier), 0.8f);
}

TEST(GestureClassifyInit, FailuresAnswerTheirCodesAndLeaveTheStateAtOne) {
  // One way for Init to fail, with the code it must answer and the error lines it must log. An
  // empty config stands for the model's default one.
  struct Case {
    const char* name;
    std::string config;     // "-": no "cnn.config"
    bool model_files;
    VEKErrorCode_ create;   // what engine creation answers
    VEKErrorCode_ code;
    std::vector<std::string> lines;
  };
  const std::string label63(63, 'a'), label64(64, 'b');
  // The cases follow the order of set-up: reading the config, finding the model files, creating
  // the engine. Each spoils one step and leaves the earlier ones valid, so the code answered can
  // be traced to that step.
  const Case cases[] = {
      {"noConfig", "-", true, VEK_OK, VEK_ERR_INVALID_PARAM, {"the config is not exist", "parse cnn.config fail"}},
      {"zeroWidth", "out 0 16 0 0 0 1 a\n", true, VEK_OK, VEK_ERR_INVALID_PARAM, {"parse cnn.config fail"}},
      {"notANumber", "out sixteen 16 0 0 0 1 a\n", true, VEK_OK, VEK_ERR_INVALID_PARAM, {"parse cnn.config fail"}},
      {"label64", "out 16 16 0 0 0 1 a " + label64 + " c\n", true, VEK_OK, VEK_ERR_INVALID_PARAM,
       {"parse cnn.config fail"}},
      {"noModel", "", false, VEK_OK, VEK_ERR_MODEL_MISSING, {"found no model file"}},
      {"engineRefused", "", true, VEK_CORE_ENGINE_LOST, VEK_CORE_ENGINE_LOST,
       {"CreateVEKModelEngine fail"}},
  };
  vek::test::ScopedContext ctx;
  for (const Case& c : cases) {
    TempDir dir;
    GestureClassifyModel model;
    // The "-" mark must not reach the file as text, so the default config is written first and
    // removed below, which leaves the model files in place.
    model.config = c.config == "-" ? "" : c.config;
    if (c.model_files) {
      ASSERT_TRUE(model.Write(dir.path())) << c.name;
    }
    if (c.config == "-") std::remove(dir.File("cnn.config").c_str());
    // Write was skipped, so the config has to be put there by hand. Without it Init would stop at
    // the parse with VEK_ERR_INVALID_PARAM and never get to look for the model.
    if (!c.model_files) dir.Write("cnn.config", model.DefaultConfig());
    // Must exist before Init, since it stands in for the engine that Init creates under this model
    // name.
    vek::test::EngineSubstitute engine("gestureclassify_cnn");
    engine.CreateCode(c.create);
    LogCapture log;
    VEKGestureClassify classifier;
    EXPECT_EQ(classifier.Init(ctx.get(), dir.path(), false, 0), c.code) << c.name;
    for (const std::string& line : c.lines) EXPECT_TRUE(log.Has(kTag, 3, line)) << c.name << ": " << line;
    EXPECT_EQ(VEKGestureClassifyPeer::State(classifier), 1) << c.name;
    // A failed Init may not leave an engine behind.
    EXPECT_EQ(engine.LiveEngines(), 0) << c.name;
    // A failed Init cannot be repeated on the same object, even if the directory were mended: the
    // state stays 1, which refuses both a second Init and an Uninit. A caller needs a new object.
    EXPECT_EQ(classifier.Init(ctx.get(), dir.path(), false, 0), VEK_ERR_WRONG_STATE) << c.name;
    EXPECT_TRUE(log.Has(kTag, 3, "it is already init")) << c.name;
    EXPECT_EQ(classifier.Uninit(), VEK_ERR_NOT_INIT) << c.name;
  }
}

TEST_F(GestureClassifyTest, ALabelOf63BytesIsReadWhole) {
  GestureClassifyModel model;
  // The long label belongs to class 0, the class that red wins. With the refused 64-byte label in
  // the table above, this pins the limit at 63 bytes.
  model.labels = {std::string(63, 'x'), "point", "palm"};
  Start(false, model);
  ASSERT_EQ(Show(kRed), VEK_OK);
  EXPECT_EQ(classifier_.GetGestureLabel(), std::string(63, 'x'));
}

// ---- threshold, labels, stability ----

TEST_F(GestureClassifyTest, AScoreAtTheThresholdNamesItsClassJustBelowIsNothing) {
  Start(false);
  const float p = Logistic(model_.RawFor(kRed)[0]);
  // The threshold is set to exactly the score that red will get, so this passes only if the
  // comparison accepts equality.
  classifier_.SetScoreThreshold(p);
  ASSERT_EQ(Show(kRed), VEK_OK);
  EXPECT_EQ(classifier_.GetGestureLabel(), "finger1");
  EXPECT_EQ(classifier_.GetGestureScore(), p);

  // nextafter gives the smallest float above p, which puts the score a single step under the
  // threshold. The label turns to "nothing", yet the score is still reported.
  classifier_.SetScoreThreshold(std::nextafter(p, 1.f));
  ASSERT_EQ(Show(kRed), VEK_OK);
  EXPECT_EQ(classifier_.GetGestureLabel(), "nothing");
  EXPECT_EQ(classifier_.GetGestureScore(), p);
  EXPECT_TRUE(VEKGestureClassifyPeer::History(classifier_).empty());
}

TEST_F(GestureClassifyTest, ClassesBeyondTheLabelsAndEqualMaxima) {
  GestureClassifyModel model;
  model.labels = {"finger1", "point"};  // class 2 has no label
  // Classes 0 and 1 tie on grey; class 2 wins on blue.
  model.weights = {0.f, 0.f, 1.f / 64, 0.f, 0.f, 1.f / 64, 1.f / 32, 0.f, 0.f};
  // Each row of weights is a class over the planes B, G, R. Rows 0 and 1 and their biases are
  // identical, so those two tie on every picture; class 2 looks at blue alone.
  model.bias = {0.f, 0.f, -2.f};
  Start(false, model);
  // No probability lies below 0, so with this threshold a "nothing" can come only from the missing
  // label.
  classifier_.SetScoreThreshold(0.f);
  ASSERT_EQ(Show(kBlue), VEK_OK);
  EXPECT_EQ(classifier_.GetGestureLabel(), "nothing");
  EXPECT_EQ(classifier_.GetGestureScore(), Logistic(model_.RawFor(kBlue)[2]));
  ASSERT_EQ(Show(kGrey), VEK_OK);
  EXPECT_EQ(classifier_.GetGestureLabel(), "finger1");  // the first of equal maxima
}

TEST_F(GestureClassifyTest, StabilityAveragesOverOneTwoThenThreeFrames) {
  Start(true);
  classifier_.SetScoreThreshold(0.f);
  const std::vector<float> red = model_.RawFor(kRed), green = model_.RawFor(kGreen), blue = model_.RawFor(kBlue),
                           grey = model_.RawFor(kGrey);
  // One frame of the sequence: the colour shown, the raw vectors expected in its average, and the
  // history expected once it is done.
  struct Step {
    const unsigned char* colour;
    std::vector<std::vector<float>> averaged;  // this frame's raw scores, then the history
    std::vector<std::vector<float>> history_after;
  };
  // The history holds at most two earlier frames. Blue is averaged as (blue + red + green) / 3,
  // then red, the oldest, drops out, so grey is averaged with green and blue only.
  const Step steps[] = {
      {kRed, {red}, {red}},
      {kGreen, {green, red}, {red, green}},
      {kBlue, {blue, red, green}, {green, blue}},
      {kGrey, {grey, green, blue}, {blue, grey}},
  };
  int frame = 0;
  for (const Step& s : steps) {
    ++frame;
    ASSERT_EQ(Show(s.colour), VEK_OK);
    // The averaged lists put the current frame first and the history after it from oldest to
    // newest, so the float sum rounds as the classifier's does.
    const std::vector<float> p = MeanProbabilities(s.averaged);
    const size_t best = Best(p);
    EXPECT_EQ(classifier_.GetGestureScore(), p[best]) << "frame " << frame;
    EXPECT_EQ(classifier_.GetGestureLabel(), model_.labels[best]) << "frame " << frame;
    EXPECT_EQ(VEKGestureClassifyPeer::History(classifier_), s.history_after) << "frame " << frame;
    EXPECT_EQ(VEKGestureClassifyPeer::HistoryCount(classifier_), s.history_after.size()) << "frame " << frame;
  }
}

TEST_F(GestureClassifyTest, SetStabilityKeepsTheHistoryInTheAverage) {
  Start(true);
  classifier_.SetScoreThreshold(0.f);
  const std::vector<float> red = model_.RawFor(kRed), green = model_.RawFor(kGreen), blue = model_.RawFor(kBlue);
  ASSERT_EQ(Show(kRed), VEK_OK);
  ASSERT_EQ(Show(kGreen), VEK_OK);
  // Switching stability off stops new frames from entering the history but does not clear what is
  // there.
  classifier_.SetStability(false);
  // The second run shows that the first stored nothing: had blue been kept, the average would now
  // be over blue, green and blue.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Show(kBlue), VEK_OK);
    const std::vector<float> p = MeanProbabilities({blue, red, green});
    EXPECT_EQ(classifier_.GetGestureScore(), p[Best(p)]) << run;
    EXPECT_EQ(VEKGestureClassifyPeer::History(classifier_), std::vector<std::vector<float>>({red, green})) << run;
  }
  // Recording resumes with the old entries in place: red is pushed out as the oldest and blue
  // joins green.
  classifier_.SetStability(true);
  ASSERT_EQ(Show(kBlue), VEK_OK);
  EXPECT_EQ(VEKGestureClassifyPeer::History(classifier_), std::vector<std::vector<float>>({green, blue}));
}

TEST_F(GestureClassifyTest, WithoutStabilityEachFrameStandsAlone) {
  Start(false);
  classifier_.SetScoreThreshold(0.f);
  ASSERT_EQ(Show(kRed), VEK_OK);
  ASSERT_EQ(Show(kBlue), VEK_OK);
  const std::vector<float> raw = model_.RawFor(kBlue);
  // Only the blue frame counts. An average with the red frame before it would give another score.
  EXPECT_EQ(classifier_.GetGestureScore(), Logistic(raw[2]));
  EXPECT_EQ(classifier_.GetGestureLabel(), "palm");
  EXPECT_TRUE(VEKGestureClassifyPeer::History(classifier_).empty());
}

TEST_F(GestureClassifyTest, SetScoreThresholdClamps) {
  Start(false);
  LogCapture log;
  // The order of the cases matters: NaN has no place in the range from 0 to 1 and is ignored, so
  // the value kept is the 0.35 of the case before.
  const struct {
    float given, kept;
  } cases[] = {{1.7f, 1.f}, {-0.2f, 0.f}, {0.35f, 0.35f}, {std::numeric_limits<float>::quiet_NaN(), 0.35f}};
  for (const auto& c : cases) {
    classifier_.SetScoreThreshold(c.given);
    EXPECT_EQ(VEKGestureClassifyPeer::Threshold(classifier_), c.kept) << c.given;
  }
  // The log shows the value as given, before clamping.
  EXPECT_TRUE(log.Has(kTag, 0, "SetScoreThreshold: 1.700000"));
  EXPECT_TRUE(log.Has(kTag, 0, "SetScoreThreshold: -0.200000"));
}

// ---- empty labels, failing and odd outputs, the point entry ----

TEST(GestureClassifyResults, TheScoreIsZeroWheneverTheLabelIsEmpty) {
  TempDir dir;
  GestureClassifyModel model;
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::EngineSubstitute engine("gestureclassify_cnn");
  engine.Blob("gesture_raw", {1, 3, 1, 1});
  // The answers are used up in order: the first Process gets the three raw scores, the second a
  // failing run.
  engine.Run(VEK_OK, {{3.f, 0.f, 0.f}}).Run(VEK_CORE_ENGINE_LOST);
  vek::test::ScopedContext ctx;
  VEKGestureClassify classifier;
  LogCapture log;
  // Not ready: nothing held.
  EXPECT_EQ(classifier.GetGestureLabel(), "");
  EXPECT_EQ(classifier.GetGestureScore(), 0.f);
  classifier.SetScoreThreshold(0.1f);
  // One line each from the label, the score and the threshold call; Process comes after this
  // count.
  EXPECT_EQ(log.Count("it is not init"), 3);
  std::vector<unsigned char> frame = PlainFrame(16, 16, kRed, true);
  EXPECT_EQ(classifier.Process(frame.data(), 16, 16, VEKIMGFMT_BGR, 0), VEK_ERR_NOT_INIT);

  ASSERT_EQ(classifier.Init(ctx.get(), dir.path(), false, 0), VEK_OK);
  // Ready but without a frame yet, which is reported as a notice and a score of 0.
  EXPECT_EQ(classifier.GetGestureScore(), 0.f);
  EXPECT_TRUE(log.Has(kTag, 0, "no gesture score "));
  ASSERT_EQ(classifier.Process(frame.data(), 16, 16, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_EQ(classifier.GetGestureLabel(), "finger1");
  // Logistic(3) is about 0.953, above the default threshold of 0.8, so the class is named.
  EXPECT_EQ(classifier.GetGestureScore(), Logistic(3.f));
  // A failing run empties label and score.
  log.Clear();
  EXPECT_EQ(classifier.Process(frame.data(), 16, 16, VEKIMGFMT_BGR, 0), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "DoProcess fail"));
  EXPECT_EQ(classifier.GetGestureLabel(), "");
  EXPECT_TRUE(log.Has(kTag, 0, "no gesture label "));
  EXPECT_EQ(classifier.GetGestureScore(), 0.f);
  // GetGestureScore answers 0 for an empty label whatever is stored, so the stored score is read
  // directly to show that the 0.953 is really gone.
  EXPECT_EQ(VEKGestureClassifyPeer::Score(classifier), 0.f);
  EXPECT_EQ(classifier.Uninit(), VEK_OK);
  EXPECT_EQ(classifier.Uninit(), VEK_ERR_NOT_INIT);
}

TEST(GestureClassifyResults, OutputsThatAreNotNumbersNeverNameAClass) {
  TempDir dir;
  GestureClassifyModel model;
  ASSERT_TRUE(model.Write(dir.path()));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  vek::test::EngineSubstitute engine("gestureclassify_cnn");
  engine.Blob("gesture_raw", {1, 3, 1, 1});
  // The second answer puts NaN at class 0 on purpose. A search that starts there and asks whether
  // a later value is greater would never leave it, because comparisons with NaN are false.
  engine.Run(VEK_OK, {{nan, nan, nan}}).Run(VEK_OK, {{nan, -inf, inf}});
  vek::test::ScopedContext ctx;
  VEKGestureClassify classifier;
  ASSERT_EQ(classifier.Init(ctx.get(), dir.path(), false, 0), VEK_OK);
  // With a threshold of 0, the "nothing" below must come from the NaN handling and not from a low
  // score.
  classifier.SetScoreThreshold(0.f);
  std::vector<unsigned char> frame = PlainFrame(16, 16, kRed, true);
  ASSERT_EQ(classifier.Process(frame.data(), 16, 16, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_EQ(classifier.GetGestureLabel(), "nothing");
  EXPECT_EQ(classifier.GetGestureScore(), 0.f);
  ASSERT_EQ(classifier.Process(frame.data(), 16, 16, VEKIMGFMT_BGR, 0), VEK_OK);
  EXPECT_EQ(classifier.GetGestureLabel(), "palm");
  // exp(-inf) is 0, so the logistic of infinity is exactly 1.
  EXPECT_EQ(classifier.GetGestureScore(), 1.f);
  EXPECT_EQ(classifier.Uninit(), VEK_OK);
}

TEST_F(GestureClassifyTest, ThePointEntryIsNotOffered) {
  std::vector<vek::VEKPointF_> points = {{1.f, 2.f}};
  LogCapture log;
  // Readiness is checked first: the same call answers VEK_ERR_NOT_INIT here and
  // VEK_ERR_NOT_SUPPORTED once Init has run.
  EXPECT_EQ(classifier_.Process(points), VEK_ERR_NOT_INIT);
  Start(false);
  EXPECT_EQ(classifier_.Process(points), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has(kTag, 3, "Process BySkeletonPoints not support"));
}

// ---- the network input ----

TEST(GestureClassifyInput, EveryRotationAndFormatFeedsTheUprightPictureNormalised) {
  TempDir dir;
  GestureClassifyModel model;
  model.input_w = 8;
  model.input_h = 4;
  // The size must agree with input_w and input_h. The means 10, 20, 30 differ so that a swapped
  // channel order would change the numbers checked below.
  model.config = "gesture_raw 8 4\n10 20 30 0.5\nfinger1 point palm\n";
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::EngineSubstitute engine("gestureclassify_cnn");
  engine.Blob("gesture_raw", {1, 3, 1, 1});
  vek::test::ScopedContext ctx;
  VEKGestureClassify classifier;
  ASSERT_EQ(classifier.Init(ctx.get(), dir.path(), false, 0), VEK_OK);
  // An upright 16 x 8 picture: skin with a blue right half, a twice-as-wide letterbox fit.
  vek::test::HandDrawing picture;
  // 16 x 8 shrinks by exactly two to 8 x 4, so no padding enters the input.
  picture.width = 16;
  picture.height = 8;
  picture.palm = {0, 0, 8, 8};
  // The finger lies inside the palm and so adds nothing to the picture.
  picture.finger = {0, 0, 1, 1};
  struct Case {
    int rotation;
    _VEKImgFmt fmt;
  };
  // -90 and 450 must act as 270 and 90. Formats vary along with the rotations, so channel order is
  // covered in the same pass.
  const Case cases[] = {{0, VEKIMGFMT_BGR}, {90, VEKIMGFMT_BGR}, {180, VEKIMGFMT_RGB}, {270, VEKIMGFMT_BGRA},
                        {-90, VEKIMGFMT_RGBA}, {450, VEKIMGFMT_BGR}};
  std::vector<float> upright;
  for (const Case& c : cases) {
    int w = 0, h = 0;
    std::vector<unsigned char> frame = picture.Frame(c.rotation, c.fmt, &w, &h);
    ASSERT_EQ(classifier.Process(frame.data(), w, h, c.fmt, c.rotation), VEK_OK) << c.rotation;
    const std::vector<float> input = engine.Calls().back().Floats(0);
    ASSERT_EQ(input.size(), 8u * 4 * 3);
    // The first case, unrotated BGR, becomes the reference and is itself checked against computed
    // numbers; later cases must match it value for value.
    if (upright.empty()) {
      upright = input;
      // Planes B, G, R of the left (skin) pixel: (byte - mean) * 0.5.
      EXPECT_EQ(input[0], (vek::test::kSkinRGB[2] - 10) * 0.5f);
      // A plane has 8 x 4 = 32 values, so 32 and 64 start the second and third plane. Index 7 ends
      // the first row, in the blue right half.
      EXPECT_EQ(input[32], (vek::test::kSkinRGB[1] - 20) * 0.5f);
      EXPECT_EQ(input[64], (vek::test::kSkinRGB[0] - 30) * 0.5f);
      EXPECT_EQ(input[7], (vek::test::kBackgroundRGB[2] - 10) * 0.5f);
    }
    EXPECT_EQ(input, upright) << c.rotation;
  }
  // Frames the hand rules refuse.
  std::vector<unsigned char> frame(16 * 8 * 3, 0);
  EXPECT_EQ(classifier.Process(nullptr, 16, 8, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(classifier.Process(frame.data(), 0, 8, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  // NV12 shares one colour pair among 2 x 2 pixels, so an odd width is refused.
  EXPECT_EQ(classifier.Process(frame.data(), 15, 8, VEKIMGFMT_NV12, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(classifier.Process(frame.data(), 16, 8, VEKIMGFMT_ARGB, 0), VEK_ERR_IMGFMT_NOT_ALLOWED);
  EXPECT_EQ(classifier.GetGestureScore(), 0.f);
  EXPECT_EQ(classifier.Uninit(), VEK_OK);
}

TEST(GestureClassifySteadyState, AStabilisedFrameAllocatesNothing) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  TempDir dir;
  ASSERT_TRUE(GestureClassifyModel().Write(dir.path()));
  // Replaces the network with fixed outputs, so that the count below measures the classifier's own
  // work.
  vek::test::ScopedFixedMapEngine engine({1, 3, 1, 1}, {1.f, 2.f, 0.5f});
  vek::test::ScopedContext ctx;
  VEKGestureClassify classifier;
  ASSERT_EQ(classifier.Init(ctx.get(), dir.path(), true, 0), VEK_OK);
  int w = 0, h = 0;
  std::vector<unsigned char> frame = vek::test::HandDrawing().Frame(90, VEKIMGFMT_NV12, &w, &h);
  // Warm-up: buffers reach their size and the history fills its two places before counting starts.
  for (int run = 0; run < 3; ++run) ASSERT_EQ(classifier.Process(frame.data(), w, h, VEKIMGFMT_NV12, 90), VEK_OK);
  for (int run = 0; run < 3; ++run) {
    vek::test::AllocationCounter count;
    count.Start();
    const VEKErrorCode_ ret = classifier.Process(frame.data(), w, h, VEKIMGFMT_NV12, 90);
    count.Stop();
    ASSERT_EQ(ret, VEK_OK);
    EXPECT_EQ(count.count(), 0u) << "run " << run;
  }
  EXPECT_EQ(VEKGestureClassifyPeer::HistoryCount(classifier), 2u);
  EXPECT_EQ(classifier.Uninit(), VEK_OK);
}

// ---- flat API ----

TEST(GestureClassifyFlat, CreateProcessLabelAndTheArgumentRules) {
  TempDir dir;
  GestureClassifyModel model;
  model.labels = {std::string(63, 'r'), "point", "palm"};
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::ScopedContext ctx;
  int sentinel = 0;
  // Starts as a non-null address so that the checks for nullptr prove that a failed Create cleared
  // it.
  VEKHANDLE handle = &sentinel;
  EXPECT_EQ(VEKGestureClassifyCreate(ctx.get(), dir.File("missing").c_str(), 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  handle = &sentinel;
  EXPECT_EQ(VEKGestureClassifyCreate(ctx.get(), nullptr, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(VEKGestureClassifyCreate(ctx.get(), dir.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);

  ASSERT_EQ(VEKGestureClassifyCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  // Eight bytes longer than the documented buffer. The '#' fill in that tail shows whether a label
  // is written past the size a caller is told to provide.
  char label[VEK_GESTURE_LABEL_BUFFER_SIZE + 8];
  std::memset(label, '#', sizeof(label));
  ASSERT_EQ(VEKGestureClassifyGetGestureLabel(handle, label), VEK_OK);
  // Asking before the first frame is no error: the call succeeds and writes an empty string.
  EXPECT_STREQ(label, "");
  std::vector<unsigned char> frame = PlainFrame(32, 32, kRed, false);
  ASSERT_EQ(VEKGestureClassifyProcess(handle, frame.data(), 32, 32, VEKIMGFMT_RGB, 0), VEK_OK);
  ASSERT_EQ(VEKGestureClassifyGetGestureLabel(handle, label), VEK_OK);
  EXPECT_EQ(std::string(label), std::string(63, 'r'));
  for (size_t i = VEK_GESTURE_LABEL_BUFFER_SIZE; i < sizeof(label); ++i) EXPECT_EQ(label[i], '#') << i;
  EXPECT_EQ(VEKGestureClassifyGetGestureLabel(handle, nullptr), VEK_ERR_INVALID_PARAM);

  EXPECT_EQ(VEKGestureClassifyProcess(nullptr, frame.data(), 32, 32, VEKIMGFMT_RGB, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureClassifyGetGestureLabel(nullptr, label), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureClassifyDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGestureClassifyDestroy(handle), VEK_OK);
}

}  // namespace
