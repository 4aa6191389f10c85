// The core's keying operators in the generated main network: distance, alpha and spill map of
// single pixels against the arithmetic written out here, the spill step they drive, parameters
// changed at run time, and parameters refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/tinynet.h"
#include "tools/chromakeymodel/chromakeymodel.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore.h"

namespace {

using vek::test::EngineRecord;
using vek::test::ScopedContext;
using vek::test::TempDir;
namespace ckm = vek::chromakeymodel;

// Each output map holds one float per pixel of this size, and MainNetwork builds both its engine
// record and its frame buffer from it, so the two must change together.
constexpr int kW = 640, kH = 360;

struct Rgb {
  int r, g, b;
};

// The operators' arithmetic in double precision.
double Distance(Rgb p, Rgb key, double h_weight, double luma_weight) {
  // Luma comes out between 0 and 1. Each chroma row's weights sum to zero, so any grey has chroma
  // 0. The usual offset of 128 is left out, because only differences between two colours are used.
  auto ycc = [](Rgb c, double out[3]) {
    out[0] = (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0;
    out[1] = (-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b) / 255.0;
    out[2] = (0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b) / 255.0;
  };
  double a[3], k[3];
  ycc(p, a);
  ycc(key, k);
  // The chroma part is a straight-line distance and the luma part an absolute difference. Grey
  // {128,128,128} against the key {0,177,64} with weights 1 and 0 gives hypot(0.104, 0.311), about
  // 0.328, and white gives the same.
  return h_weight * std::hypot(a[1] - k[1], a[2] - k[2]) + luma_weight * std::fabs(a[0] - k[0]);
}
// Alpha is 0 up to similarity and 255 from similarity + smoothness on, with a power curve between.
// With 0.1 and 0.08, a distance of 0.1184 gives t = 0.23 and an alpha of about 28. A smoothness of
// 0 has to branch off first, as it would be the divisor.
double Alpha(double d, double similarity, double smoothness) {
  if (smoothness <= 0) return d > similarity ? 255.0 : 0.0;
  const double t = std::clamp((d - similarity) / smoothness, 0.0, 1.0);
  return 255.0 * std::pow(t, 1.5);
}
// Squeezes the distance toward similarity without moving it across: at a spill of 0.25 the excess
// shrinks to a fifth, so 0.328 becomes 0.1 + 0.05 * 0.228 / 0.25 = 0.1456.
double Spill(double d, double similarity, double spill) {
  return spill <= 0 ? d : similarity + 0.05 * (d - similarity) / spill;
}

// The generated main network, run on frames whose first pixels are given.
class MainNetwork {
 public:
  // The checks are EXPECT and not ASSERT because a constructor cannot use the return that a fatal
  // assertion makes.
  explicit MainNetwork(const ckm::Settings& settings = ckm::Settings()) {
    EXPECT_TRUE(ckm::WriteModelDir(dir_.path(), settings));
    EngineRecord record(dir_.File(ckm::kModelFile), dir_.File(ckm::kWeightFile));
    // The order of the Output calls fixes the order of the buffers in Run: alpha first, then the
    // spill map. Swapping one without the other would exchange the two results.
    record.Input("Input_0_0", {1, 3, kH, kW}).Output("CKAlphaMap_1_0").Output("Filter_0_0").Codes(16, 1);
    EXPECT_EQ(VEKModelEngineCreate(ctx_.get(), record.get(), &engine_), VEK_OK);
  }
  // The body runs before the members are destroyed, so the engine goes while its context and the
  // model directory still exist.
  ~MainNetwork() { VEKModelEngineDestroy(engine_); }
  VEKHANDLE engine() const { return engine_; }
  // Runs a frame of the given pixels (the rest black); alpha and spill of each pixel given.
  VEKErrorCode_ Run(const std::vector<Rgb>& pixels, std::vector<float>* alpha, std::vector<float>* spill) {
    // Pixels are interleaved r, g, b bytes in row order, so pixel i starts at byte 3 * i and the
    // given ones fill the top row from the left. There is no check that they fit the frame.
    std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3, 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
      frame[3 * i] = static_cast<unsigned char>(pixels[i].r);
      frame[3 * i + 1] = static_cast<unsigned char>(pixels[i].g);
      frame[3 * i + 2] = static_cast<unsigned char>(pixels[i].b);
    }
    std::vector<float> a(static_cast<size_t>(kW) * kH), s(a.size());
    unsigned char* in[] = {frame.data()};
    float* out[] = {a.data(), s.data()};
    // The call takes byte pointers for its outputs, so the float buffers are cast and the engine
    // writes floats through them.
    const VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, in, reinterpret_cast<unsigned char**>(out));
    // The copies are made whatever the call returned, so a caller has to check the code before it
    // reads the maps.
    alpha->assign(a.begin(), a.begin() + static_cast<long>(pixels.size()));
    spill->assign(s.begin(), s.begin() + static_cast<long>(pixels.size()));
    return ret;
  }

 private:
  TempDir dir_;
  ScopedContext ctx_;
  VEKHANDLE engine_ = nullptr;
};

TEST(ChromaKeyOperators, PixelsAgainstTheArithmetic) {
  const Rgb key{0, 177, 64};
  // The ramp therefore runs from a distance of 0.1 to 0.18. The darker screen lies at about 0.051,
  // below it, and the tinted edge at about 0.118, inside it.
  const double sim = 0.1, smooth = 0.08, spill = 0.25;  // the writer's defaults
  struct Case {
    const char* what;
    Rgb pixel;
    double expect_alpha;  // -1: only the arithmetic decides
  } cases[] = {
      {"the key itself is screen", key, 0.0},
      {"a darker screen is screen", {0, 150, 56}, 0.0},
      {"skin is foreground", {222, 170, 138}, 255.0},
      {"a red shirt is foreground", {205, 38, 44}, 255.0},
      {"grey lies between", {128, 128, 128}, -1},
      {"an edge tinted by the screen lies in the ramp", {60, 175, 75}, -1},
      {"white", {255, 255, 255}, -1},
  };
  MainNetwork net;
  std::vector<Rgb> pixels;
  for (const Case& c : cases) pixels.push_back(c.pixel);
  std::vector<float> alpha, spill_map;
  ASSERT_EQ(net.Run(pixels, &alpha, &spill_map), VEK_OK);
  for (size_t i = 0; i < pixels.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const double d = Distance(cases[i].pixel, key, 1.0, 0.0);
    // The alpha tolerance is wider than the spill's because the ramp magnifies rounding: at its
    // top the slope is 255 * 1.5 / 0.08, about 4800 per unit of distance.
    EXPECT_NEAR(alpha[i], Alpha(d, sim, smooth), 2e-3);
    EXPECT_NEAR(spill_map[i], Spill(d, sim, spill), 1e-5);
    // An exact comparison works here because outside the ramp alpha is clamped to exactly 0 or
    // 255.
    if (cases[i].expect_alpha >= 0) { EXPECT_EQ(alpha[i], cases[i].expect_alpha); }
  }

  // The spill step these maps drive: pixels just past the screen lose their colour toward grey,
  // pixels far from it keep theirs.
  std::vector<unsigned char> rgb;
  for (const Rgb& p : pixels) rgb.insert(rgb.end(), {static_cast<unsigned char>(p.r), static_cast<unsigned char>(p.g),
                                                     static_cast<unsigned char>(p.b)});
  // AdjustColor rewrites the pixels in place, so the comparisons below need this copy.
  const std::vector<unsigned char> before = rgb;
  // The pixels are passed as an image one row high, so entry i of both maps belongs to pixel i.
  vek::AdjustColor(static_cast<unsigned>(pixels.size()), 1, rgb.data(), 0.05f, static_cast<float>(sim), alpha.data(),
                   spill_map.data());
  // Largest channel minus smallest: 0 for a grey, larger for a stronger colour. The tinted pixel
  // {60,175,75} starts at 115, so it must end below 57 (integer half).
  auto spread = [](const unsigned char* p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}); };
  EXPECT_EQ(std::vector<unsigned char>(rgb.begin(), rgb.begin() + 3), std::vector<unsigned char>(before.begin(), before.begin() + 3))
      << "screen pixels (alpha 0) are not touched";
  // Bytes 6 to 11 are pixels 2 and 3 of the table, so reordering the cases would break these
  // offsets and the index 5 below.
  EXPECT_EQ(std::vector<unsigned char>(rgb.begin() + 6, rgb.begin() + 12),
            std::vector<unsigned char>(before.begin() + 6, before.begin() + 12))
      << "skin and shirt keep their colours";
  const unsigned char* tinted = &rgb[3 * 5];
  EXPECT_LT(spread(tinted), spread(&before[3 * 5]) / 2) << "the tinted edge is taken toward grey";
}

TEST(ChromaKeyOperators, BrightnessKeyingAndAHardStep) {
  ckm::Settings settings;
  settings.key_r = 128, settings.key_g = 128, settings.key_b = 140;
  // With no chroma weight only brightness counts. The key's luma is about 0.507, so {20,20,20}
  // gets 0.429 * 0.24 = 0.103 and just passes the threshold of 0.1, while the strong green gets
  // only 0.017 and counts as screen.
  settings.h_weight = 0.0f, settings.luma_weight = 0.24f;
  // A smoothness of 0 selects the hard step and a spill of 0 the plain distance, the two special
  // branches of the arithmetic above.
  settings.smoothness = 0.0f, settings.spill = 0.0f;
  MainNetwork net(settings);
  const Rgb key{128, 128, 140};
  const std::vector<Rgb> pixels = {{128, 128, 140}, {20, 20, 20}, {250, 250, 250}, {0, 177, 64}};
  std::vector<float> alpha, spill_map;
  ASSERT_EQ(net.Run(pixels, &alpha, &spill_map), VEK_OK);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const double d = Distance(pixels[i], key, 0.0, 0.24f);
    EXPECT_EQ(alpha[i], d > 0.1 ? 255.0f : 0.0f) << i;
    EXPECT_NEAR(spill_map[i], d, 1e-5) << "a spill of 0 hands the distance on";
  }
}

TEST(ChromaKeyOperators, RunTimeParametersApplyFromTheNextRun) {
  MainNetwork net;
  const std::vector<Rgb> pixels = {{0, 177, 64}, {200, 40, 40}};
  std::vector<float> alpha, spill_map;
  ASSERT_EQ(net.Run(pixels, &alpha, &spill_map), VEK_OK);
  EXPECT_EQ(alpha[0], 0.0f);
  EXPECT_EQ(alpha[1], 255.0f);

  // Key the red one instead, with a wider ramp.
  EXPECT_EQ(VEKModelEngineConfig(net.engine(), ckm::kKeyAdjustNode, R"({"r": 200, "g": 40, "b": 40})"), VEK_OK);
  // Spill is left out on purpose, so that the check at the end can show it keeps its earlier value
  // of 0.25.
  EXPECT_EQ(VEKModelEngineConfig(net.engine(), ckm::kColorAdjustNode, R"({"similarity": 0.02, "smoothness": 2.0})"),
            VEK_OK);
  ASSERT_EQ(net.Run(pixels, &alpha, &spill_map), VEK_OK);
  // About 0.625, so t = (0.625 - 0.02) / 2 = 0.302 and alpha is about 42: the green that was
  // screen in the first run is now inside the ramp.
  const double d = Distance({0, 177, 64}, {200, 40, 40}, 1.0, 0.0);
  EXPECT_NEAR(alpha[0], Alpha(d, 0.02, 2.0), 2e-3);
  EXPECT_EQ(alpha[1], 0.0f);
  EXPECT_NEAR(spill_map[0], Spill(d, 0.02, 0.25), 1e-5) << "the spill not sent stays";
}

// Each node accepts only its own parameter names, and numbers only; a key channel must also lie
// within 0 to 255. The accepted first row sets the key that the final run relies on.
TEST(ChromaKeyOperators, RefusedParameters) {
  MainNetwork net;
  struct Case {
    const char* layer;
    const char* json;
    VEKErrorCode_ code;
  } cases[] = {
      {ckm::kKeyAdjustNode, R"({"r": 10, "g": 20, "b": 30, "h_weight": 0.5, "luma_weight": 0.5})", VEK_OK},
      {ckm::kKeyAdjustNode, R"({"similarity": 0.1})", VEK_ERR_INVALID_PARAM},
      {ckm::kKeyAdjustNode, R"({"r": "10"})", VEK_ERR_INVALID_PARAM},
      {ckm::kKeyAdjustNode, R"({"g": 256})", VEK_ERR_INVALID_PARAM},
      {ckm::kKeyAdjustNode, R"({"b": -1})", VEK_ERR_INVALID_PARAM},
      {ckm::kKeyAdjustNode, R"({"h_weight": true})", VEK_ERR_INVALID_PARAM},
      {ckm::kColorAdjustNode, R"({"spill": 0.2})", VEK_OK},
      {ckm::kColorAdjustNode, R"({"r": 1})", VEK_ERR_INVALID_PARAM},
      {ckm::kColorAdjustNode, R"({"smoothness": [0.1]})", VEK_ERR_INVALID_PARAM},
      {ckm::kColorAdjustNode, R"({"similarity": null})", VEK_ERR_INVALID_PARAM},
      {ckm::kColorAdjustNode, "[1]", VEK_ERR_INVALID_PARAM},
      {"NoSuchLayer", R"({"spill": 0.2})", VEK_ERR_INVALID_PARAM},
  };
  for (const Case& c : cases) EXPECT_EQ(VEKModelEngineConfig(net.engine(), c.layer, c.json), c.code) << c.json;
  // A refused text changes nothing.
  std::vector<float> alpha, spill_map;
  // The first pixel equals the key set by the accepted row, so its distance is 0. An alpha of 0
  // shows that the refused rows after it did not move the key.
  ASSERT_EQ(net.Run({{10, 20, 30}, {200, 40, 40}}, &alpha, &spill_map), VEK_OK);
  EXPECT_EQ(alpha[0], 0.0f);
}

// The same kinds of bad parameter, now written in the network file, make engine creation fail with
// a model error instead of the parameter error that a run-time change gets.
TEST(ChromaKeyOperators, RefusedParametersInTheGraph) {
  struct Case {
    const char* what;
    const char* layer;
    const char* key;
    Json::Value value;
  } cases[] = {
      {"a key channel beyond a byte", ckm::kKeyAdjustNode, "g", 300},
      {"a text for a weight", ckm::kKeyAdjustNode, "luma_weight", "x"},
      {"an unknown parameter", ckm::kColorAdjustNode, "strength", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A fresh graph for each case keeps one case's bad parameter out of the next.
    Json::Value graph = ckm::MainNetwork();
    for (Json::Value& layer : graph["layers"]) {
      if (layer["name"].asString() == c.layer) layer["params"][c.key] = c.value;
    }
    dir.Write("net.json", Json::FastWriter().write(graph));
    dir.Write("net.bin", "");
    EngineRecord record(dir.File("net.json"), dir.File("net.bin"));
    record.Input("Input_0_0", {1, 3, kH, kW}).Output("CKAlphaMap_1_0").Codes(16, 1);
    ScopedContext ctx;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
    EXPECT_EQ(engine, nullptr);
  }
}

}  // namespace
