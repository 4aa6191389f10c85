// The low-light strength model: its worked values through a scripted engine, the record it fills,
// a real strength network in both orientations, its configuration refusals and its guards.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/strengthnet.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/veklowlight_model.h"

namespace {

using vek::VEKLowlight_Model;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::StrengthModelSpec;
using vek::test::TempDir;

// Checks how the strength model turns a network answer into a strength: Init reads config.json and
// requests an engine, DoProcess feeds it a thumbnail of the frame, then clips the answer and
// smooths it with the last strength. Scripted engines give exact answers for the arithmetic and
// expose the request and the fed values, while one test runs the real network. Init must come
// before DoProcess, and Uninit before another Init. The frames are a single plane of w * h equal
// bytes, so scaling them down cannot change their value.
std::vector<unsigned char> Uniform(int w, int h, unsigned char v) { return std::vector<unsigned char>(w * h, v); }

// A model directory written with the test strength network.
struct ModelDir {
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
  // used in a constructor.
  explicit ModelDir(const StrengthModelSpec& spec = StrengthModelSpec()) {
    EXPECT_TRUE(vek::test::WriteStrengthModel(dir.path(), spec));
  }
  std::string path() const { return dir.path(); }
  TempDir dir;
};

TEST(LowlightModel, ClipsAndSmoothsAsWorkedOut) {
  struct Case {
    const char* name;
    Json::Value config;                               // written over the defaults (clip 0..1)
    std::function<void(VEKLowlight_Model&)> before;   // setters run after Init
    // Queued as one engine run each, so the number of entries is also the number of DoProcess
    // calls.
    std::vector<float> outputs;                       // what the network answers, call by call
    std::vector<float> expected;
  };
  Json::Value no_clip_max(Json::objectValue);
  // The row's config is written over the defaults, so leaving the key out would keep the upper
  // bound of 1; a null value takes it away. The bound then acts as 0, and 0.7 and 0.9 both come
  // out as 0.
  no_clip_max["clip_max"] = Json::nullValue;
  const Json::Value defaults(Json::objectValue);
  auto none = [](VEKLowlight_Model&) {};
  // The result is weight * last + (1 - weight) * clipped, with weight 0.5 unless overridden. So
  // 1.7 is clipped to 1 and gives 0.5 * 0.4 + 0.5 * 1 = 0.7, and 0.6 followed by 0.2 gives 0.3 +
  // 0.1 = 0.4. A last strength of 0 counts as none: -0.5 is clipped to 0, and the following 0.8
  // stays 0.8 instead of becoming 0.4.
  const Case cases[] = {
      {"the first call is not smoothed", defaults, none, {0.6f}, {0.6f}},
      {"clipped to 1, then half of the last 0.4", defaults, [](VEKLowlight_Model& m) { m.SyncAlpha(0.4f); }, {1.7f},
       {0.7f}},
      {"synchronised 0.3, weight 0.9",
       defaults,
       [](VEKLowlight_Model& m) {
         m.SyncAlpha(0.3f);
         // The weight is the share of the last strength, not of the new one: 0.9 * 0.3 + 0.1 * 0.5
         // = 0.32. The other way round would give 0.48.
         m.OverrideWeight(0.9f);
       },
       {0.5f},
       {0.32f}},
      {"smoothing carries from call to call", defaults, none, {0.6f, 0.2f}, {0.6f, 0.4f}},
      {"a result of exactly 0 turns smoothing off", defaults, none, {-0.5f, 0.8f}, {0.f, 0.8f}},
      {"OverrideClip replaces both bounds", defaults, [](VEKLowlight_Model& m) { m.OverrideClip(-0.3f, -0.2f); },
       {0.5f}, {-0.2f}},
      {"raised to the lower bound", defaults, [](VEKLowlight_Model& m) { m.OverrideClip(0.25f, 0.9f); }, {0.1f},
       {0.25f}},
      {"no clip_max clips every strength to at most 0", no_clip_max, none, {0.7f, 0.9f}, {0.f, 0.f}},
  };
  // The content has no bearing on the result, since the engine's answers are scripted.
  const auto frame = Uniform(64, 36, 90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrengthModelSpec spec;
    spec.config = c.config;
    ModelDir dir(spec);
    ScopedContext ctx;
    EngineSubstitute engine("lowlight");
    // The blob must carry the output name the model asks for; its shape holds the single strength
    // value.
    engine.Blob("Tanh_0_0", {1, 1, 1, 1});
    for (float out : c.outputs) engine.Run(VEK_OK, {{out}});
    VEKLowlight_Model model;
    ASSERT_EQ(model.Init(ctx.get(), dir.path(), 64, 36, 1), VEK_OK);
    c.before(model);
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      // Lies outside every expected strength, so a call that leaves alpha unwritten fails the
      // comparison.
      float alpha = -9.f;
      ASSERT_EQ(model.DoProcess(frame.data(), 64, 36, alpha), VEK_OK);
      EXPECT_FLOAT_EQ(alpha, c.expected[i]) << "call " << i;
    }
    EXPECT_EQ(model.Uninit(), VEK_OK);
  }
}

// Orientation, blob name and input range, as the record and the fed thumbnail show them.
TEST(LowlightModel, RecordFollowsOrientationAndOutputKind) {
  struct Case {
    const char* name;
    // The rows use two overloads of Init. One takes width and height and works out the orientation
    // itself; the other takes two flags, portrait and then light output. The argument types alone
    // choose between them, so ints must not stand in for the flags.
    std::function<VEKErrorCode_(VEKLowlight_Model&, void*, const std::string&)> init;
    std::array<int, 4> dims;
    const char* blob;
    // Full range divides by 255. Video range first takes off 16 and divides by 219, so 126 becomes
    // 110 / 219.
    float fed;  // every thumbnail value of a uniform frame of 126
  } cases[] = {
      {"1280 x 720: landscape, output_name, full range",
       [](VEKLowlight_Model& m, void* ctx, const std::string& dir) { return m.Init(ctx, dir, 1280, 720, 2); },
       {1, 1, 54, 96}, "out_full", 126.f / 255.f},
      {"720 x 1280: portrait",
       [](VEKLowlight_Model& m, void* ctx, const std::string& dir) { return m.Init(ctx, dir, 720, 1280, 2); },
       {1, 1, 96, 54}, "out_full", 126.f / 255.f},
      {"light output: light_output_name, video range",
       [](VEKLowlight_Model& m, void* ctx, const std::string& dir) { return m.Init(ctx, dir, false, true, 2); },
       {1, 1, 54, 96}, "out_light", 110.f / 219.f},
      {"light output, portrait",
       [](VEKLowlight_Model& m, void* ctx, const std::string& dir) { return m.Init(ctx, dir, true, true, 2); },
       {1, 1, 96, 54}, "out_light", 110.f / 219.f},
  };
  StrengthModelSpec spec;
  // Both names are set and differ, so the recorded request shows which of the two was chosen.
  spec.config["output_name"] = "out_full";
  spec.config["light_output_name"] = "out_light";
  ModelDir dir(spec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedContext ctx;
    EngineSubstitute engine("lowlight");
    VEKLowlight_Model model;
    ASSERT_EQ(c.init(model, ctx.get(), dir.path()), VEK_OK);
    float alpha = 0;
    // The frame size need not be the one given to Init: the thumbnail keeps its 96 x 54 or 54 x 96
    // values whatever comes in.
    const auto frame = Uniform(320, 180, 126);
    ASSERT_EQ(model.DoProcess(frame.data(), 320, 180, alpha), VEK_OK);
    ASSERT_EQ(engine.Requests().size(), 1u);
    // The request describes the engine: files joined to the directory with a backslash, one input,
    // one output and the running mode passed to Init.
    const vek::ModelEngineRequest r = engine.Requests()[0];
    EXPECT_EQ(r.model_file, dir.path() + "\\lowlight.json");
    EXPECT_EQ(r.weight_file, dir.path() + "\\lowlight.bin");
    EXPECT_EQ(r.input_names, std::vector<std::string>{"Input_0_0"});
    EXPECT_EQ(r.output_names, std::vector<std::string>{c.blob});
    ASSERT_EQ(r.input_dims.size(), 1u);
    EXPECT_EQ(r.input_dims[0], c.dims);
    EXPECT_EQ(r.running_mode, 2);
    EXPECT_EQ(r.input_data_code, 1);
    EXPECT_EQ(r.output_data_code, 1);
    const std::vector<float> fed = engine.Calls()[0].Floats(0);
    ASSERT_EQ(fed.size(), 96u * 54u);
    // Compared exactly, so the conversion must give the same float as the division in the table,
    // and scaling must not disturb it. ASSERT stops at the first difference instead of reporting
    // up to 5184.
    for (float v : fed) ASSERT_EQ(v, c.fed);
    model.Uninit();
  }
}

// The real network: the mean of the thumbnail times the weight plus the bias.
TEST(LowlightModel, RealStrengthNetworkInBothRanges) {
  struct Case {
    const char* name;
    bool light_output;
    bool portrait;
    // When this is empty, the light output falls back to Tanh_0_0.
    const char* light_name;  // "light_output_name" in config.json
    const char* blob;
    unsigned char value;
    // Each is value * 0.5 + 0.1 after range conversion: 235 is the top of video range, (235 - 16)
    // / 219 = 1, giving 0.6; 51 / 255 = 0.2 gives 0.2.
    float expected;
  } cases[] = {
      {"empty light_output_name: Tanh_0_0, video range", true, false, "", "Tanh_0_0", 126, 110.f / 219.f * 0.5f + 0.1f},
      {"configured light blob, portrait", true, true, "light", "light", 235, 0.6f},
      {"output_name, full range", false, false, "", "Tanh_0_0", 51, 0.2f * 0.5f + 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StrengthModelSpec spec;
    spec.weight = 0.5f;
    spec.bias = 0.1f;
    // The network's own output must bear the name that the config leads the model to ask for.
    spec.blob = c.blob;
    spec.config["light_output_name"] = c.light_name;
    ModelDir dir(spec);
    ScopedContext ctx;
    VEKLowlight_Model model;
    ASSERT_EQ(model.Init(ctx.get(), dir.path(), c.portrait, c.light_output, 1), VEK_OK);
    // The frame is turned along with the model, 90 x 160 for portrait and 160 x 90 otherwise.
    const auto frame = Uniform(c.portrait ? 90 : 160, c.portrait ? 160 : 90, c.value);
    float alpha = 0;
    ASSERT_EQ(model.DoProcess(frame.data(), c.portrait ? 90 : 160, c.portrait ? 160 : 90, alpha), VEK_OK);
    // A tolerance is needed because the network averages thousands of floats, and rounding builds
    // up.
    EXPECT_NEAR(alpha, c.expected, 1e-5f);
    EXPECT_EQ(model.Uninit(), VEK_OK);
  }
}

TEST(LowlightModel, MissingConfigAnswers8AndLeavesItInitialising) {
  TempDir dir;
  ScopedContext ctx;
  LogCapture log;
  VEKLowlight_Model model;
  EXPECT_EQ(model.Init(ctx.get(), dir.path(), 1280, 720, 1), VEK_ERR_MODEL_MISSING);
  EXPECT_TRUE(log.Has("VEKLowlight_Model", 3, "found no config file[" + dir.path() + "\\config.json]")) << log.Dump();
  // The failed Init did not go back to the uninitialised state, so a second try is refused for its
  // state before the directory matters again.
  EXPECT_EQ(model.Init(ctx.get(), dir.path(), 1280, 720, 1), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has("VEKLowlight_Model", 3, "it is already init !"));
}

// File names that would lead out of the model directory, and output names that do not fit.
TEST(LowlightModel, RefusesUnsafeNamesAndLongOutputNames) {
  struct Case {
    const char* key;
    std::string value;
    VEKErrorCode_ code;
    // The directory differs for each row, so its path cannot be written into the table.
    std::string log;  // the refusal's line, "@" standing for the config.json path
  } cases[] = {
      {"model_file", "../x.json", VEK_ERR_INVALID_PARAM, "illegal model file name[../x.json] in @"},
      {"weight_file", "../x.bin", VEK_ERR_INVALID_PARAM, "illegal model file name[../x.bin] in @"},
      {"weight_file", "sub/x.bin", VEK_ERR_INVALID_PARAM, "illegal model file name[sub/x.bin] in @"},
      {"model_file", "sub\\x.json", VEK_ERR_INVALID_PARAM, "illegal model file name[sub\\x.json] in @"},
      {"model_file", "", VEK_ERR_INVALID_PARAM, "illegal model file name[] in @"},
      {"output_name", std::string(128, 'n'), VEK_ERR_INVALID_PARAM, "output name of 128 bytes is too long"},
      {"output_name", std::string(127, 'n'), VEK_OK, ""},
  };
  for (const auto& c : cases) {
    // Only 12 characters are shown, so the length is added to tell the rows of 127 and 128 bytes
    // apart.
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.substr(0, 12) + " (" + std::to_string(c.value.size()) + ")");
    StrengthModelSpec spec;
    // Replaces one key of an otherwise valid config, so the refusal can only come from that value.
    spec.config[c.key] = c.value;
    ModelDir dir(spec);
    ScopedContext ctx;
    LogCapture log;
    EngineSubstitute engine("lowlight");
    VEKLowlight_Model model;
    EXPECT_EQ(model.Init(ctx.get(), dir.path(), 1280, 720, 1), c.code);
    if (c.code != VEK_OK) {
      // The names are checked before the engine is requested, so a refused config never reaches
      // it.
      EXPECT_TRUE(engine.Requests().empty());
      std::string text = c.log;
      const size_t at = text.find('@');
      // Needs the check above: the line about the long output name has no "@", and replace at npos
      // would throw.
      if (at != std::string::npos) text.replace(at, 1, dir.path() + "\\config.json");
      EXPECT_TRUE(log.Has("VEKLowlight_Model", 3, text)) << log.Dump();
    } else {
      // 127 bytes is the longest name accepted, and it reaches the engine whole rather than cut
      // short.
      EXPECT_EQ(engine.Requests().at(0).output_names[0], c.value);
      model.Uninit();
    }
  }
}

TEST(LowlightModel, GuardsAndEngineCodes) {
  ModelDir dir;
  ScopedContext ctx;
  LogCapture log;
  const auto frame = Uniform(16, 16, 100);
  // An unusual value, so the refused calls below can be shown to leave alpha alone.
  float alpha = 0.123f;
  {
    VEKLowlight_Model model;
    EXPECT_EQ(model.DoProcess(frame.data(), 16, 16, alpha), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has("VEKLowlight_Model", 3, "it is not init"));
    EXPECT_EQ(model.Uninit(), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has("VEKLowlight_Model", 3, "it is not init !"));
  }
  {
    // A refused engine: its code, the state stays initialising.
    EngineSubstitute engine("lowlight");
    // Makes engine creation itself fail, after the config has been read and accepted.
    engine.CreateCode(VEK_CORE_BAD_MODEL);
    VEKLowlight_Model model;
    EXPECT_EQ(model.Init(ctx.get(), dir.path(), 16, 16, 1), VEK_CORE_BAD_MODEL);
    EXPECT_TRUE(log.Has("VEKLowlight_Model", 3, "CreateVEKModelEngine fail"));
    EXPECT_EQ(model.Init(ctx.get(), dir.path(), 16, 16, 1), VEK_ERR_WRONG_STATE);
  }
  // Made after the block above has ended, so the creation failure set there no longer applies.
  EngineSubstitute engine("lowlight");
  engine.Blob("Tanh_0_0", {1, 1, 1, 1});
  // The runs are used up in order, one for each call that reaches the engine: 0.5, then a failure,
  // then 0.9.
  engine.Run(VEK_OK, {{0.5f}}).Run(VEK_CORE_ENGINE_LOST).Run(VEK_OK, {{0.9f}});
  VEKLowlight_Model model;
  ASSERT_EQ(model.Init(ctx.get(), dir.path(), 16, 16, 1), VEK_OK);
  // These three refusals happen before the engine runs and so use up no scripted answer; the first
  // valid call still gets 0.5.
  EXPECT_EQ(model.DoProcess(nullptr, 16, 16, alpha), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(model.DoProcess(frame.data(), 0, 16, alpha), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(model.DoProcess(frame.data(), 16, -1, alpha), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(alpha, 0.123f);
  ASSERT_EQ(model.DoProcess(frame.data(), 16, 16, alpha), VEK_OK);
  EXPECT_FLOAT_EQ(alpha, 0.5f);
  EXPECT_EQ(model.DoProcess(frame.data(), 16, 16, alpha), VEK_CORE_ENGINE_LOST);
  EXPECT_TRUE(log.Has("VEKLowlight_Model", 3, "DoProcess fail"));
  // A failed run leaves alpha at the strength of the previous call.
  EXPECT_FLOAT_EQ(alpha, 0.5f);
  // Uninit answers the destroy code and forgets the last strength: the next first call is unsmoothed.
  EXPECT_EQ(model.Uninit(), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
  // After Uninit the same object can be initialised again, unlike after a failed Init.
  ASSERT_EQ(model.Init(ctx.get(), dir.path(), 16, 16, 1), VEK_OK);
  ASSERT_EQ(model.DoProcess(frame.data(), 16, 16, alpha), VEK_OK);
  // Had the last 0.5 survived Uninit, smoothing would give 0.25 + 0.45 = 0.7 here.
  EXPECT_FLOAT_EQ(alpha, 0.9f);
  EXPECT_EQ(model.Uninit(), VEK_OK);
  EXPECT_TRUE(log.Has("VEKLowlight_Model", 1, "lowlight model version: test"));
}

}  // namespace
