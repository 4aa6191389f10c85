// Video scene classification: configuration, sampling, input normalisation, the two strategies'
// scores, recurrent state across videos, the flat API.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/alloccount.h"
#include "support/deviceanswers.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/sceneaccess.h"
#include "support/scenemodels.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekdetection_api.h"
#include "vek/veksceneclassify.h"

namespace {

using vek::SceneTestAccess;
using vek::VEKSceneClassify;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::SceneModelOptions;
using vek::test::ScopedContext;
using vek::test::TempDir;

constexpr char kTag[] = "VEKSceneClassify";
constexpr int kFrameSide = 8;

// With one colour over the whole frame, resizing to the network's input leaves the values as they
// are, so a test can predict input floats from r, g and b alone.
std::vector<unsigned char> Uniform(int r, int g, int b, int w = kFrameSide, int h = kFrameSide) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = static_cast<unsigned char>(r);
    rgb[i + 1] = static_cast<unsigned char>(g);
    rgb[i + 2] = static_cast<unsigned char>(b);
  }
  return rgb;
}

// A frame that carries its index in red (low byte) and green (high byte).
std::vector<unsigned char> IndexFrame(int index) { return Uniform(index & 255, (index >> 8) & 255, 0); }

// The byte a normalised input value came from.
int InputByte(float v, bool long_video, int plane) {
  // Undoes the normalisation of the strategy in use. The long form works per plane; the short form
  // uses one scale and offset for the three planes, so an input of -2 gives -2 x 57.375 + 114.75 =
  // 0.
  static const double means[3] = {0.485, 0.456, 0.406}, stds[3] = {0.229, 0.224, 0.225};
  const double x = long_video ? (v * stds[plane] + means[plane]) * 255.0 : v * 57.375 + 114.75;
  // Rounding to the nearest whole number removes the small error left by the float input.
  return static_cast<int>(std::lround(x));
}

// A model directory with scripted networks: the frame network answers {1, 1, 1, 3} and the recurrent
// one {1, 1, 1, 3} (three labels), unless told otherwise.
struct ScriptedScene {
  // Both engines are scripted for either strategy, so a test of the short strategy can also prove
  // that the recurrent network was not asked for. A strategy other than 0 gets the short
  // strategy's output name.
  explicit ScriptedScene(int strategy, std::string type = "") : base("base"), lstm("lstm") {
    SceneModelOptions o;
    o.strategy = strategy;
    o.model_type = type;
    dir.Write("scenedetection.config", vek::test::SceneConfigText(o));
    for (const char* model : {"base", "lstm"}) {
      dir.Write(std::string(model) + ".json", "{}");
      dir.Write(std::string(model) + ".bin", "x");
    }
    base.Blob(strategy == 0 ? "Reshape_228" : "Linear_229", {1, 1, 1, 3});
    lstm.Blob("Linear_4", {1, 1, 1, 3});
  }
  // The frame indices the frame network saw, in order.
  std::vector<int> SampledFrames(bool long_video) const {
    // Reads the index back from the first value of the red and green planes, as IndexFrame stored
    // it. Frame 9000 is red 40 and green 35, and 40 + 256 x 35 = 9000. Indices up to 65535 fit.
    std::vector<int> seen;
    for (const EngineSubstitute::Call& call : base.Calls()) {
      const std::vector<float> in = call.Floats(0);
      const size_t plane = in.size() / 3;
      seen.push_back(InputByte(in[0], long_video, 0) + 256 * InputByte(in[plane], long_video, 1));
    }
    return seen;
  }
  TempDir dir;
  EngineSubstitute base, lstm;
};

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Feeds numbered frames and compares the indices that reached the frame network with those the
// interval predicts. The interval is checked on its own first, so a wrong interval and a wrong
// choice of frame can be told apart.
TEST(SceneClassify, SamplingIntervalsFollowTheVideoLength) {
  struct Case {
    int strategy;
    int total;      // -1000: no Reset
    int fed;        // frames fed, the last one marked
    int interval;   // expected sampling interval
  } cases[] = {
      {0, 149, 149, 3},     {0, 150, 150, 30},     {0, 9000, 9000, 30}, {0, 9001, 9001, 30},
      {0, 18000, 18000, 60}, {0, -5, 10, 3},        {0, -1000, 7, 1},    {1, 10, 10, 2},
      {1, 3, 3, 1},         {1, -5, 4, 1},          {1, -1000, 5, 1},
  };
  ScopedContext ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE("strategy " + std::to_string(c.strategy) + ", total " + std::to_string(c.total));
    ScriptedScene scene(c.strategy);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), c.strategy, 0), VEK_OK);
    // The real Reset with -5 and the skipped one differ for the long strategy: interval 3 against
    // 1.
    if (c.total != -1000) classifier.Reset(c.total);
    EXPECT_EQ(SceneTestAccess::Interval(classifier), c.interval);
    for (int i = 0; i < c.fed; ++i) {
      std::vector<unsigned char> frame = IndexFrame(i);
      // The last frame is marked by its position in fed and not in total, so a video of unknown
      // length can end too.
      ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, i == c.fed - 1), VEK_OK);
    }
    std::vector<int> expected;
    for (int i = 0; i < c.fed; ++i) {
      // The long strategy takes the first frame of an interval and the short one the last. With
      // 149 frames and interval 3 the long one runs 0, 3 and so on to 147, 50 frames; with 10
      // frames and interval 2 the short one runs 1, 3, 5, 7 and 9.
      const int k = i % c.interval;
      if (c.strategy == 0 ? k == 0 : (k == c.interval - 1)) expected.push_back(i);
    }
    EXPECT_EQ(scene.SampledFrames(c.strategy == 0), expected);
    if (c.strategy == 0) {
      // The recurrent network runs once for each sampled frame, straight through the video and not
      // just at its end.
      EXPECT_EQ(scene.lstm.Calls().size(), expected.size());
    }
    std::string label;
    float score = 0;
    // The last frame need not be a sampled one: with 149 frames the last index is 148, which is
    // skipped, and a result is still due.
    EXPECT_EQ(classifier.GetFinalResultLabel(label, score), VEK_OK);
  }
}

// The expected values are compared exactly, so the test pins the order of float and double steps
// and not just the formula.
TEST(SceneClassify, EachStrategyNormalisesThePixelInItsOwnPrecision) {
  ScopedContext ctx;
  for (int strategy : {0, 1}) {
    SCOPED_TRACE(strategy);
    ScriptedScene scene(strategy);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), strategy, 0), VEK_OK);
    // A 1 x 1 frame enlarged to 32 x 32 repeats its pixel, so the first and last values of a plane
    // must be equal. Three different bytes expose swapped planes.
    std::vector<unsigned char> frame = Uniform(200, 100, 37, 1, 1);
    // Without a Reset the interval is 1, so this single frame is sampled under both strategies.
    ASSERT_EQ(classifier.Process(frame.data(), 1, 1, VEKIMGFMT_RGB, true), VEK_OK);
    ASSERT_EQ(scene.base.Calls().size(), 1u);
    const std::vector<float> in = scene.base.Calls()[0].Floats(0);
    ASSERT_EQ(in.size(), 32u * 32u * 3u);
    const int bytes[3] = {200, 100, 37};
    const double means[3] = {0.485, 0.456, 0.406}, stds[3] = {0.229, 0.224, 0.225};
    for (int c = 0; c < 3; ++c) {
      // The long strategy divides the byte by 255 in float and goes on in double. The short one
      // stays in double from the byte onwards. Both are narrowed to float once, at the end.
      const float expected =
          strategy == 0 ? static_cast<float>((static_cast<double>(bytes[c] / 255.0f) - means[c]) / stds[c])
                        : static_cast<float>((bytes[c] - 114.75) / 57.375);
      // A plane holds 32 x 32 = 1024 values, so these are the first and the last of plane c.
      EXPECT_EQ(in[c * 1024], expected) << "plane " << c;
      EXPECT_EQ(in[c * 1024 + 1023], expected) << "plane " << c;
    }
  }
}

// Runs small real networks and recomputes the score by hand, which ties the sampling, the network
// output and the way frames are combined into one number.
TEST(SceneClassify, TheDominantColourWinsWithItsScore) {
  ScopedContext ctx;
  TempDir dir;
  for (int strategy : {0, 1}) {
    SCOPED_TRACE(strategy);
    SceneModelOptions o;
    o.strategy = strategy;
    // Each strategy gets its own subdirectory, since the two model files differ.
    const std::string model = dir.File("s" + std::to_string(strategy));
    ASSERT_TRUE(vek::test::WriteSceneModelDir(model, o));
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), model, strategy, 0), VEK_OK);
    classifier.Reset(12);
    // Green frames whose shade varies: the short video averages the sampled frames' scores, the
    // long video blends their colours in its memory.
    std::vector<float> sampled_scores;
    std::vector<std::array<float, 3>> sampled_colours;
    // The interval is read from the classifier, so the expectation follows whatever sampling it
    // really uses; the values themselves are covered by the interval test.
    const int interval = SceneTestAccess::Interval(classifier);
    for (int i = 0; i < 12; ++i) {
      // Green climbs from 150 to 238 while red and blue stay low. The label is thus clear, but the
      // score depends on exactly which frames were sampled.
      const int g = 150 + 8 * i;
      std::vector<unsigned char> frame = Uniform(40, g, 60);
      ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, i == 11), VEK_OK);
      const int k = i % interval;
      // The same choice as in the interval test: the first frame of an interval for the long
      // strategy, the last for the short one.
      if (strategy == 0 ? k == 0 : k == interval - 1) {
        const std::array<float, 3> u = {40 / 255.f, g / 255.f, 60 / 255.f};
        sampled_colours.push_back(u);
        // The 1 is the position of "green" among the labels.
        sampled_scores.push_back(Sigmoid(vek::test::SceneLogit(o, u, 1)));
      }
    }
    float expected = 0;
    if (strategy == 0) {
      // Order matters here: a sampled colour gets the weight o.blend when it arrives and loses a
      // factor of 1 - o.blend with each later one, so the last frames weigh differently from the
      // first.
      std::array<float, 3> memory = sampled_colours[0];  // the first run after a clear passes through
      for (size_t s = 1; s < sampled_colours.size(); ++s) {
        for (int c = 0; c < 3; ++c) memory[c] = o.blend * sampled_colours[s][c] + (1 - o.blend) * memory[c];
      }
      // The long score is the sigmoid of the final memory's logit; scores of earlier frames are
      // not averaged in.
      expected = Sigmoid(vek::test::SceneLogit(o, memory, 1));
    } else {
      // The short score averages the sigmoids, which is not the same as the sigmoid of the
      // averaged logits.
      for (float s : sampled_scores) expected += s;
      expected /= static_cast<float>(sampled_scores.size());
    }
    std::string label;
    float score = 0;
    ASSERT_EQ(classifier.GetFinalResultLabel(label, score), VEK_OK);
    EXPECT_EQ(label, "green");
    EXPECT_NEAR(score, expected, 2e-5f);
  }
}

// Asks for the result after a frame that was not marked as last. The refusal must leave both
// outputs as they were, which the starting values "kept" and -7 make visible.
TEST(SceneClassify, TheResultWaitsForTheLastFrame) {
  ScopedContext ctx;
  ScriptedScene scene(1);
  VEKSceneClassify classifier;
  ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 1, 0), VEK_OK);
  classifier.Reset(4);
  std::vector<unsigned char> frame = Uniform(1, 2, 3);
  ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), VEK_OK);
  LogCapture log;
  std::string label = "kept";
  float score = -7;
  EXPECT_EQ(classifier.GetFinalResultLabel(label, score), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "call get final resultLabel when the _isFinished is false")) << log.Dump();
  EXPECT_EQ(label, "kept");
  EXPECT_EQ(score, -7);
}

// A finished video without one completed run is a different error from an unfinished one: the last
// frame was seen, but there are no scores to report. Each strategy reaches that state in its own
// way.
TEST(SceneClassify, ANoFrameRunVideoAnswers18) {
  ScopedContext ctx;
  for (int strategy : {0, 1}) {
    SCOPED_TRACE(strategy);
    ScriptedScene scene(strategy);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), strategy, 0), VEK_OK);
    std::vector<unsigned char> frame = Uniform(1, 2, 3);
    if (strategy == 1) {
      // Interval 2 samples frame 1: a video that ends on frame 0 ran nothing.
      classifier.Reset(8);
      ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, true), VEK_OK);
    } else {
      // The recurrent network fails on the only sampled frame.
      scene.lstm.Run(21);
      classifier.Reset(2);
      EXPECT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), 21);
      ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, true), VEK_OK);
    }
    LogCapture log;
    std::string label;
    float score = 0;
    EXPECT_EQ(classifier.GetFinalResultLabel(label, score), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has(kTag, 3, "no frame of this video has been run, no result")) << log.Dump();
  }
}

// A later label has to beat the best so far, not merely equal it: {1, 3, 3} stays with index 1. In
// the last case a lead of 0.0001 in the logit, about 0.00001 after the sigmoid, is still enough to
// win.
TEST(SceneClassify, TiesGoToTheFirstLabel) {
  struct Case {
    std::vector<float> logits;
    const char* label;
  } cases[] = {
      {{1, 3, 3}, "green"}, {{3, 3, 3}, "red"}, {{-1, -2, -1}, "red"}, {{0, 2, 2.0001f}, "blue"},
  };
  ScopedContext ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedScene scene(1);
    // Every run gives the same logits, so averaging over the frames keeps a tie exact.
    scene.base.Always({c.logits});
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 1, 0), VEK_OK);
    std::vector<unsigned char> frame = Uniform(1, 2, 3);
    ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), VEK_OK);
    ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, true), VEK_OK);
    std::string label;
    float score = 0;
    ASSERT_EQ(classifier.GetFinalResultLabel(label, score), VEK_OK);
    EXPECT_EQ(label, c.label);
    // The starting value lies far below the logits used, so the case with negative logits alone
    // works as well.
    float best = -1e30f;
    for (float l : c.logits) best = std::max(best, l);
    EXPECT_FLOAT_EQ(score, Sigmoid(best));  // two frames of the same scores: their average
  }
}

// A second video after Reset starts from nothing: no summed scores (short), a cleared recurrent
// memory (long); an accumulating network shows the difference.
TEST(SceneClassify, ASecondVideoStartsFromAClearedState) {
  // Compares a blue video shown to a new classifier with the same video shown after a red one. The
  // scores must be equal to the last bit.
  ScopedContext ctx;
  TempDir dir;
  struct Case {
    int strategy;
    bool state_pair;
  } cases[] = {{0, false}, {0, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.strategy) + (c.state_pair ? " state pair" : ""));
    SceneModelOptions o;
    o.strategy = c.strategy;
    o.state_pair = c.state_pair;
    const std::string model = dir.File("m" + std::to_string(c.strategy) + (c.state_pair ? "p" : ""));
    ASSERT_TRUE(vek::test::WriteSceneModelDir(model, o));
    // A failed ASSERT in here returns from the lambda only; the caller goes on with the label and
    // score it had before and fails at its own checks.
    auto run_video = [&](VEKSceneClassify& classifier, const std::vector<std::vector<unsigned char>>& frames,
                         std::string* label, float* score) {
      // Reset comes first, so each call is a video of its own, with the interval derived from its
      // number of frames.
      classifier.Reset(static_cast<int>(frames.size()));
      for (size_t i = 0; i < frames.size(); ++i) {
        // Process takes a writable buffer, so it is given a copy and the shared frames stay
        // constant.
        std::vector<unsigned char> f = frames[i];
        ASSERT_EQ(classifier.Process(f.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, i + 1 == frames.size()), VEK_OK);
      }
      ASSERT_EQ(classifier.GetFinalResultLabel(*label, *score), VEK_OK);
    };
    const std::vector<std::vector<unsigned char>> red(9, Uniform(230, 20, 20));
    const std::vector<std::vector<unsigned char>> blue(6, Uniform(30, 60, 200));
    std::string fresh_label, first_label, second_label;
    float fresh = 0, first = 0, second = 0;
    {
      // The reference classifier lives in its own scope and is gone before the one under test is
      // created.
      VEKSceneClassify classifier;
      ASSERT_EQ(classifier.Init(ctx.get(), model, c.strategy, 0), VEK_OK);
      run_video(classifier, blue, &fresh_label, &fresh);
    }
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), model, c.strategy, 0), VEK_OK);
    run_video(classifier, red, &first_label, &first);
    run_video(classifier, blue, &second_label, &second);
    EXPECT_EQ(first_label, "red");
    EXPECT_EQ(second_label, "blue");
    // Equality without tolerance: red frames left in the sums or in the memory would move the
    // score.
    EXPECT_EQ(second, fresh);

    // Without the clear (frames of both in one video) the memory and the sums mix the colours.
    std::vector<std::vector<unsigned char>> mixed = red;
    mixed.insert(mixed.end(), blue.begin(), blue.end());
    std::string mixed_label;
    float mixed_score = 0;
    // This guards the test itself. If the network did not carry anything from frame to frame, the
    // equality above would hold even with a Reset that clears nothing.
    run_video(classifier, mixed, &mixed_label, &mixed_score);
    EXPECT_NE(mixed_score, fresh);
  }
}

// The long strategy keeps its memory in the recurrent engine, so that engine is cleared once per
// Reset. The frame network carries nothing over and is left alone.
TEST(SceneClassify, ResetClearsTheRecurrentEngineOnly) {
  ScopedContext ctx;
  for (int strategy : {0, 1}) {
    ScriptedScene scene(strategy);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), strategy, 0), VEK_OK);
    classifier.Reset(10);
    classifier.Reset(300);
    // Two Resets give two clears, which also shows that Init adds none of its own.
    EXPECT_EQ(scene.lstm.ClearCacheCount(), strategy == 0 ? 2 : 0);
    EXPECT_EQ(scene.base.ClearCacheCount(), 0);
    // The short strategy creates no recurrent engine at all, so there is nothing to clear.
    EXPECT_EQ(scene.lstm.LiveEngines(), strategy == 0 ? 1 : 0);
  }
}

// The three cases walk down from mode 2 through 1 to 0 as the device answers change. The choice
// concerns the recurrent network; the frame network is requested with mode 0 in each case.
TEST(SceneClassify, TheRecurrentNetworkRunsOnTheBestSupportedMode) {
  struct Case {
    const char* answers;
    int mode;
  } cases[] = {
      {"mode2=1,0;mode1=1,0", 2},
      {"mode2=0,5;mode1=1,0", 1},
      {"mode2=0,5;mode1=0,5", 0},
  };
  ScopedContext ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    // The answers must be in place before Init, where the engines are requested; they last until
    // the end of this loop pass.
    vek::test::ScopedDeviceAnswers answers(c.answers);
    ScriptedScene scene(0);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 0, 0), VEK_OK);
    ASSERT_EQ(scene.lstm.Requests().size(), 1u);
    EXPECT_EQ(scene.lstm.Requests()[0].running_mode, c.mode);
    EXPECT_EQ(scene.base.Requests()[0].running_mode, 0);
    EXPECT_EQ(SceneTestAccess::RecurrentMode(classifier), c.mode);
  }
}

// Checks what the engines are asked for and not what they return. A name that does not match the
// model's own would show here, before a frame is run.
TEST(SceneClassify, TheRecordsNameTheBlobsOfTheStrategy) {
  ScopedContext ctx;
  for (int strategy : {0, 1}) {
    SCOPED_TRACE(strategy);
    ScriptedScene scene(strategy);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), strategy, 0), VEK_OK);
    const vek::ModelEngineRequest base = scene.base.Requests().at(0);
    EXPECT_EQ(base.input_names, std::vector<std::string>{"Input_1"});
    EXPECT_EQ(base.output_names, std::vector<std::string>{strategy == 0 ? "Reshape_228" : "Linear_229"});
    EXPECT_EQ(base.input_dims.at(0), (std::array<int, 4>{1, 3, 32, 32}));
    if (strategy == 0) {
      const vek::ModelEngineRequest lstm = scene.lstm.Requests().at(0);
      EXPECT_EQ(lstm.input_names, std::vector<std::string>{"Input_1"});
      EXPECT_EQ(lstm.output_names, std::vector<std::string>{"Linear_4"});
      // The recurrent input is as wide as the frame network's output, 3 values here, because the
      // one feeds the other.
      EXPECT_EQ(lstm.input_dims.at(0), (std::array<int, 4>{1, 1, 1, 3}));
    } else {
      EXPECT_TRUE(scene.lstm.Requests().empty());
    }
  }
}

// Each case spoils one part of an otherwise usable setup, so the code and the message belong to
// that part. The configuration is read as type, width, height, label count and then the labels.
TEST(SceneClassify, BadDirectoriesAndConfigurationsAreRefused) {
  struct Case {
    const char* label;
    int strategy;
    std::string config;  // "": none
    const char* drop;    // a model file removed
    std::vector<int> base_dims;
    VEKErrorCode_ code;
    const char* log;
  } cases[] = {
      {"no configuration", 0, "", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "the config is not exist"},
      {"labels cut short", 0, "long 32 32 3 red green", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "parse config fail"},
      {"no label count", 0, "long 32 32", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "parse config fail"},
      {"width 0", 0, "long 0 32 3 a b c", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "parse config fail"},
      {"height 4097", 0, "long 32 4097 3 a b c", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "parse config fail"},
      {"width not whole", 0, "long 32.5 32 3 a b c", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "parse config fail"},
      {"1025 labels", 0, "long 32 32 1025 a b c", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "parse config fail"},
      {"negative count", 0, "long 32 32 -1", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM, "parse config fail"},
      {"long strategy, short model", 0, "short 32 32 3 a b c", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM,
       "modeltype is not equal scene strategy"},
      {"short strategy, long model", 1, "long 32 32 3 a b c", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM,
       "modeltype is not equal scene strategy"},
      {"four labels, three scores", 1, "short 32 32 4 a b c d", nullptr, {1, 1, 1, 3}, VEK_ERR_INVALID_PARAM,
       "output length is not equal label size"},
      {"no frame network", 0, "long 32 32 3 a b c", "base.bin", {1, 1, 1, 3}, VEK_ERR_MODEL_MISSING,
       "found no model file"},
      {"no recurrent network", 0, "long 32 32 3 a b c", "lstm.json", {1, 1, 1, 3}, VEK_ERR_MODEL_MISSING,
       "found no model file"},
      {"frame output without a plane", 1, "short 32 32 3 a b c", nullptr, {1, 0, 1, 3}, VEK_ERR_INVALID_PARAM,
       "output Linear_229 has unusable dimensions {1, 0, 1, 3}"},
  };
  ScopedContext ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedScene scene(c.strategy);
    // ScriptedScene has already written a usable configuration, so it is removed first; the case
    // with an empty text then really has no file.
    std::filesystem::remove(scene.dir.File("scenedetection.config"));
    if (!c.config.empty()) scene.dir.Write("scenedetection.config", c.config);
    if (c.drop != nullptr) std::filesystem::remove(scene.dir.File(c.drop));
    // Replaces the output scripted by the constructor, so that a case can choose dimensions
    // without a usable plane.
    scene.base.Blob(c.strategy == 0 ? "Reshape_228" : "Linear_229",
                    {c.base_dims[0], c.base_dims[1], c.base_dims[2], c.base_dims[3]});
    LogCapture log;
    VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1234);
    EXPECT_EQ(VEKSceneClassifyCreate(ctx.get(), scene.dir.path().c_str(), c.strategy, 0, &handle), c.code);
    // A failed create leaves the caller's handle as it was. This differs from
    // VEKSaliencyDetectionCreate, which sets it to null.
    EXPECT_EQ(handle, reinterpret_cast<VEKHANDLE>(0x1234));  // untouched
    EXPECT_TRUE(log.Has(kTag, 3, c.log)) << log.Dump();
    // A missing file is reported twice, once as missing and once as a configuration that could not
    // be parsed.
    if (c.code == VEK_ERR_INVALID_PARAM && std::string(c.log) == "the config is not exist") {
      EXPECT_TRUE(log.Has(kTag, 3, "parse config fail"));
    }
    // The two counts are added so that a failure on the recurrent network also proves the release
    // of a frame network created before it.
    EXPECT_EQ(scene.base.LiveEngines() + scene.lstm.LiveEngines(), 0);
  }
}

// Strategy 7 takes the path of strategy 1: the same output name, the same interval of 2 for 10
// frames and no recurrent engine. The model type "anything" passes, so the type is not compared
// for such a strategy.
TEST(SceneClassify, OtherStrategiesBehaveAsTheShortOne) {
  ScopedContext ctx;
  ScriptedScene scene(1, "anything");
  VEKSceneClassify classifier;
  ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 7, 0), VEK_OK);
  EXPECT_EQ(scene.base.Requests().at(0).output_names, std::vector<std::string>{"Linear_229"});
  classifier.Reset(10);
  EXPECT_EQ(SceneTestAccess::Interval(classifier), 2);
  EXPECT_TRUE(scene.lstm.Requests().empty());
}

// Goes through the life of one classifier in order: unused, initialised, refused a second Init,
// released and initialised again.
TEST(SceneClassify, StatesAndASecondInit) {
  ScopedContext ctx;
  ScriptedScene scene(0);
  VEKSceneClassify classifier;
  std::vector<unsigned char> frame = Uniform(1, 2, 3);
  LogCapture log;
  EXPECT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, true), VEK_ERR_NOT_INIT);
  classifier.Reset(10);  // logs and goes on
  // The two messages come from Process and Reset. The count is taken before Uninit, whose own
  // refusal is not part of it.
  EXPECT_EQ(log.Count("it is not init"), 2);
  EXPECT_EQ(classifier.Uninit(), VEK_ERR_NOT_INIT);
  ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 0, 0), VEK_OK);
  EXPECT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 0, 0), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
  // Labels kept across Uninit would make six names on the next Init against an output of three
  // scores, and that Init would refuse the model.
  EXPECT_EQ(classifier.Uninit(), VEK_OK);
  EXPECT_EQ(scene.base.LiveEngines() + scene.lstm.LiveEngines(), 0);
  // The labels are read afresh: a second Init still matches the output.
  ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 0, 0), VEK_OK) << log.Dump();
  ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, true), VEK_OK);
  std::string label;
  float score = 0;
  EXPECT_EQ(classifier.GetFinalResultLabel(label, score), VEK_OK);
}

// A refused frame must change nothing: no network run, no step of the frame counter and no end of
// the video, although each call below is marked as the last.
TEST(SceneClassify, RefusedFramesDoNoWork) {
  struct Case {
    const char* label;
    bool null_img;
    int w, h;
    int fmt;
    VEKErrorCode_ code;
  } cases[] = {
      {"null buffer", true, 8, 8, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
      {"width 0", false, 0, 8, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
      {"negative height", false, 8, -2, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},
      {"bytes beyond int", false, 40000, 20000, VEKIMGFMT_GRAY, VEK_ERR_INVALID_PARAM},
      {"ARGB", false, 8, 8, 8, VEK_ERR_NOT_SUPPORTED},
      {"format 12", false, 8, 8, 12, VEK_ERR_NOT_SUPPORTED},
  };
  ScopedContext ctx;
  std::vector<unsigned char> frame = IndexFrame(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedScene scene(0);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 0, 0), VEK_OK);
    // A total of 100 gives an interval above 1. Had the refused frame been counted, the next one
    // would be frame 1 and would not be sampled.
    classifier.Reset(100);
    EXPECT_EQ(classifier.Process(c.null_img ? nullptr : frame.data(), c.w, c.h, static_cast<_VEKImgFmt>(c.fmt), true),
              c.code);
    EXPECT_TRUE(scene.base.Calls().empty());
    std::string label;
    float score = 0;
    EXPECT_EQ(classifier.GetFinalResultLabel(label, score), VEK_ERR_INVALID_PARAM);  // not finished
    // The refused frame was not counted: the next one is frame 0, sampled.
    ASSERT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), VEK_OK);
    EXPECT_EQ(scene.base.Calls().size(), 1u);
  }
}

// No Reset is called, so the interval is 1 and each frame reaches the networks; the scripted codes
// are then used up one per frame.
TEST(SceneClassify, FailedRunsAnswerTheirCodes) {
  ScopedContext ctx;
  {
    ScriptedScene scene(0);
    // The first run fails with 21 and the second succeeds, so that the second frame gets as far as
    // the recurrent network.
    scene.base.Run(21).Run(VEK_OK);
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 0, 0), VEK_OK);
    std::vector<unsigned char> frame = Uniform(1, 2, 3);
    LogCapture log;
    EXPECT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), 21);
    EXPECT_TRUE(log.Has(kTag, 3, "base[0] DoProcess fail")) << log.Dump();
    // A failed frame network ends the frame: the recurrent network is not run on an output that
    // was not produced, so its memory is not touched.
    EXPECT_TRUE(scene.lstm.Calls().empty());
    scene.lstm.Run(29);
    EXPECT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), 29);
    EXPECT_TRUE(log.Has(kTag, 3, "lstm DoProcess fail"));
  }
  {
    // Short video: a frame whose run failed does not count toward the average.
    ScriptedScene scene(1);
    // Runs one and three give the logits {4, 0, 0}; run two fails between them.
    scene.base.Run(0, {{4, 0, 0}}).Run(21).Run(0, {{4, 0, 0}});
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), scene.dir.path(), 1, 0), VEK_OK);
    std::vector<unsigned char> frame = Uniform(1, 2, 3);
    EXPECT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), VEK_OK);
    EXPECT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, false), 21);
    EXPECT_EQ(classifier.Process(frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, true), VEK_OK);
    std::string label;
    float score = 0;
    ASSERT_EQ(classifier.GetFinalResultLabel(label, score), VEK_OK);
    EXPECT_EQ(label, "red");
    // The sum is divided by the two successful runs: (0.982 + 0.982) / 2 = 0.982. Counting the
    // failed run as well would give about 0.655.
    EXPECT_FLOAT_EQ(score, Sigmoid(4));
  }
}

// Follows one handle through the C functions, with attention to what they add to the class: the
// reading of is_last, the copy of the label into a caller's buffer and the checks of pointers and
// length.
TEST(SceneClassify, FlatApi) {
  ScopedContext ctx;
  TempDir dir;
  SceneModelOptions o;
  o.strategy = 1;
  o.labels = {"red", "green", "blue"};
  ASSERT_TRUE(vek::test::WriteSceneModelDir(dir.path(), o));
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKSceneClassifyCreate(ctx.get(), dir.path().c_str(), 1, 0, &handle), VEK_OK);
  ASSERT_NE(handle, nullptr);
  // Three frames give the short strategy an interval of 1, so both frames below are run.
  EXPECT_EQ(VEKSceneClassifyReset(handle, 3), VEK_OK);
  std::vector<unsigned char> frame = Uniform(20, 220, 20);
  // is_last is the value 1 only.
  EXPECT_EQ(VEKSceneClassifyProcess(handle, frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, 2), VEK_OK);
  char label[8];
  float score = 0;
  // The frame passed with 2 was accepted and run but did not finish the video, so the result is
  // still refused.
  EXPECT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, label, 8, &score), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyProcess(handle, frame.data(), kFrameSide, kFrameSide, VEKIMGFMT_RGB, 1), VEK_OK);

  // The video is finished now, so these refusals come from the arguments and not from the state.
  EXPECT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, nullptr, 8, &score), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, label, 8, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, label, 0, &score), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, label, -1, &score), VEK_ERR_INVALID_PARAM);

  // The buffer is filled with '#' before each copy, so that bytes the function did not write can
  // be told from zeros it did write.
  std::memset(label, '#', sizeof(label));
  ASSERT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, label, 8, &score), VEK_OK);
  EXPECT_STREQ(label, "green");
  // Both strings are built with an explicit length, because a plain C string would stop at the
  // first zero and hide the padding.
  EXPECT_EQ(std::string(label, 8), std::string("green\0\0\0", 8));  // padded as strncpy pads
  EXPECT_GT(score, 0.5f);
  // A label of len bytes or more is copied unterminated.
  std::memset(label, '#', sizeof(label));
  ASSERT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, label, 5, &score), VEK_OK);
  // With length 5 the five letters fill the space and no zero follows. A caller that wants a
  // terminated string must pass at least the label's length plus one, here 6.
  EXPECT_EQ(std::string(label, 8), "green###");
  std::memset(label, '#', sizeof(label));
  ASSERT_EQ(VEKSceneClassifyGetFinalResultLabel(handle, label, 3, &score), VEK_OK);
  EXPECT_EQ(std::string(label, 8), "gre#####");

  EXPECT_EQ(VEKSceneClassifyReset(nullptr, 3), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyProcess(nullptr, frame.data(), 8, 8, VEKIMGFMT_RGB, 1), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyGetFinalResultLabel(nullptr, label, 8, &score), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyDestroy(handle), VEK_OK);
  EXPECT_EQ(VEKSceneClassifyDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyCreate(ctx.get(), nullptr, 1, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSceneClassifyCreate(ctx.get(), dir.path().c_str(), 1, 0, nullptr), VEK_ERR_INVALID_PARAM);
}

// The limit is the engines' own count, as they may allocate in a run. Whatever the classifier does
// around them, such as conversion, resizing and adding scores, must get by with buffers it already
// has.
TEST(SceneClassify, SteadyFramesAllocateNoMoreThanTheEngineRuns) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  ScopedContext ctx;
  TempDir dir;
  for (int strategy : {0, 1}) {
    SCOPED_TRACE(strategy);
    SceneModelOptions o;
    o.strategy = strategy;
    const std::string model = dir.File("a" + std::to_string(strategy));
    ASSERT_TRUE(vek::test::WriteSceneModelDir(model, o));
    VEKSceneClassify classifier;
    ASSERT_EQ(classifier.Init(ctx.get(), model, strategy, 0), VEK_OK);
    // The warm-up covers RGB and NV12, and the last NV12 frame is marked as last, so the counted
    // frame repeats a path already taken.
    std::vector<unsigned char> frame = Uniform(90, 30, 200, 640, 360);
    std::vector<unsigned char> nv12(640 * 360 * 3 / 2, 128);
    // No Reset: every frame is sampled and runs.
    ASSERT_EQ(classifier.Process(frame.data(), 640, 360, VEKIMGFMT_RGB, false), VEK_OK);
    ASSERT_EQ(classifier.Process(nv12.data(), 640, 360, VEKIMGFMT_NV12, false), VEK_OK);
    ASSERT_EQ(classifier.Process(nv12.data(), 640, 360, VEKIMGFMT_NV12, true), VEK_OK);
    vek::test::AllocationCounter frame_count, engine_count;
    frame_count.Start();
    // The code is stored and checked after Stop, which keeps the assertion out of the count.
    const VEKErrorCode_ code = classifier.Process(nv12.data(), 640, 360, VEKIMGFMT_NV12, true);
    frame_count.Stop();
    ASSERT_EQ(code, VEK_OK);
    std::string label;
    float score = 0;
    vek::test::AllocationCounter getter_count;
    getter_count.Start();
    ASSERT_EQ(classifier.GetFinalResultLabel(label, score), VEK_OK);
    getter_count.Stop();
    // The getter must not allocate at all. This relies on label names short enough for the
    // string's inline storage, as "red", "green" and "blue" are in the common standard libraries;
    // a long name could need the heap.
    EXPECT_EQ(getter_count.count(), 0u);
    engine_count.Start();
    // Runs the classifier's engines without the steps around them, which gives the number the
    // whole frame is measured against.
    const VEKErrorCode_ run = SceneTestAccess::RunEngines(classifier);
    engine_count.Stop();
    ASSERT_EQ(run, VEK_OK);
    EXPECT_LE(frame_count.count(), engine_count.count());
  }
}

}  // namespace
