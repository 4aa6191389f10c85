// Hand key points, version 2: "skeleton_v2.json", the stretched and scaled network input, and the
// pairs kept from the regressed output.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hand_logtexts.h"
#include "handpose_peers.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandskeleton.h"

namespace {

using vek::VEKHandSkeletonV2;
using vek::VEKHandSkeletonV2Peer;
using vek::VEKPointF_;
using vek::test::PointPairs;
using vek::test::HandSkeletonV2Model;
using vek::test::LogCapture;
using vek::test::TempDir;

// Log checks match tag, level and text together. In these tests level 3 goes with failures, 1 with
// the model version and 0 with the note that there are no points.
constexpr char kTag[] = "VEKHandSkeletonV2";

// The caller passes the members without braces, so the cases below can join fragments before
// wrapping them.
std::string Json(const std::string& body) { return "{" + body + "}"; }

// There is no comma at either end: a fragment that follows must bring its own, as sizes does.
constexpr char kKeys[] =
    R"("model_name": "handskeleton_v2", "nn_inputblob_name": "input", "nn_outputblob_name": "points")";

// Each case gets a fresh directory and a fresh object, because an object whose Init failed can't
// be used for a second try.
TEST(HandSkeletonV2Init, ConfigurationFailures) {
  vek::test::ScopedContext ctx;
  struct Case {
    const char* name;
    std::string json;  // "-": no file
    bool model;
    VEKErrorCode_ code;
    // Compared as a whole list, so an additional error line or another order fails the case too.
    std::vector<std::string> lines;  // error lines after the path check
  };
  // The leading comma and space let this follow other keys. The case noName has nothing before it
  // and cuts those two characters off with substr(2).
  const std::string sizes = R"(, "nn_input_width": 64, "nn_output_width": 48)";
  const Case cases[] = {
      {"doesNotParse", "{\"model_name\": ", true, VEK_ERR_INVALID_PARAM, {"parse config fail"}},
      {"notAnObject", "[1, 2]", true, VEK_ERR_INVALID_PARAM, {"parse config fail"}},
      {"widthIsText", Json(std::string(kKeys) + R"(, "nn_input_width": "64", "nn_output_width": 48)"), true,
       VEK_ERR_INVALID_PARAM, {"config key nn_input_width has the wrong type", "parse config fail"}},
      {"versionIsNumber", Json(std::string(kKeys) + sizes + R"(, "version": 2)"), true, VEK_ERR_INVALID_PARAM,
       {"config key version has the wrong type", "parse config fail"}},
      {"noHeight", Json(std::string(kKeys) + R"(, "nn_input_width": 64)"), true, VEK_ERR_INVALID_PARAM,
       {"parse config fail"}},
      {"tooLarge", Json(std::string(kKeys) + R"(, "nn_input_width": 40000, "nn_output_width": 40000)"), true,
       VEK_ERR_INVALID_PARAM, {"parse config fail"}},
      {"nameWithSlash", Json(R"("model_name": "../handskeleton_v2")" + sizes), true, VEK_ERR_MODEL_MISSING,
       {"found no model file"}},
      {"nameWithBackslash", Json(R"("model_name": "sub\\handskeleton_v2")" + sizes), true, VEK_ERR_MODEL_MISSING,
       {"found no model file"}},
      {"noName", Json(sizes.substr(2)), true, VEK_ERR_MODEL_MISSING, {"found no model file"}},
      {"noModel", "", false, VEK_ERR_MODEL_MISSING, {"found no model file"}},
  };
  // The code tells how far Init got. Bad JSON, a wrong type or unusable sizes end in
  // VEK_ERR_INVALID_PARAM, while a missing or path-like model name passes parsing and ends in
  // VEK_ERR_MODEL_MISSING.
  for (const Case& c : cases) {
    TempDir dir;
    HandSkeletonV2Model model;
    model.json = c.json;
    ASSERT_TRUE(model.Write(dir.path()));
    // Removed after Write, so the configuration stays valid and only the search for the model can
    // fail.
    if (!c.model) std::remove(dir.File("handskeleton_v2.bin").c_str());
    VEKHandSkeletonV2 skeleton;
    LogCapture log;
    EXPECT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), c.code) << c.name;
    const std::vector<std::string> errors = vek::test::ErrorTexts(log, kTag);
    EXPECT_EQ(errors, c.lines) << c.name << "\n" << log.Dump();
    EXPECT_EQ(VEKHandSkeletonV2Peer::State(skeleton), 1) << c.name;
    // A rejected configuration must leave at least one side at 0, even in versionIsNumber, where
    // 64 and 48 are both well formed. The case tooLarge is exempt: its sides are readable numbers,
    // and 40000 x 40000 is not 0.
    if (c.code == VEK_ERR_INVALID_PARAM && std::string(c.name) != "tooLarge") {
      EXPECT_EQ(VEKHandSkeletonV2Peer::InputSize(skeleton)[0] * VEKHandSkeletonV2Peer::InputSize(skeleton)[1], 0)
          << c.name;
    }
    // The two calls disagree on purpose: after a failure Init is refused as already used, yet
    // Uninit finds nothing to release.
    EXPECT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_ERR_WRONG_STATE);
    EXPECT_EQ(skeleton.Uninit(), VEK_ERR_NOT_INIT);
  }
  // No file at all: 8 with the path.
  TempDir empty;
  VEKHandSkeletonV2 skeleton;
  LogCapture log;
  EXPECT_EQ(skeleton.Init(ctx.get(), empty.path(), 0), VEK_ERR_MODEL_MISSING);
  const std::string path = vek::ModelDirFile(empty.path(), "skeleton_v2.json");
  EXPECT_TRUE(log.Has(kTag, 3, "found no config file[" + path + "]")) << log.Dump();
}

// The sides differ from each other and from the 64 x 48 used elsewhere, so swapped keys or a fixed
// size would show.
TEST(HandSkeletonV2Init, TheInputHeightComesFromNnOutputWidth) {
  TempDir dir;
  HandSkeletonV2Model model;
  model.input_w = 224;
  model.input_h = 160;
  ASSERT_TRUE(model.Write(dir.path()));
  vek::test::ScopedContext ctx;
  VEKHandSkeletonV2 skeleton;
  LogCapture log;
  ASSERT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_OK) << log.Dump();
  EXPECT_TRUE(log.Has(kTag, 1, "model version 2.0.test"));
  EXPECT_EQ(VEKHandSkeletonV2Peer::InputSize(skeleton), std::vector<int>({224, 160}));
  // Until SetDetails is called the rectangle is all zeros, which makes every scaled point (0, 0).
  EXPECT_EQ(VEKHandSkeletonV2Peer::Details(skeleton), std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(skeleton.Uninit(), VEK_OK);
  EXPECT_EQ(skeleton.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
}

// ---- frames ----

class SkeletonV2 : public testing::Test {
 protected:
  // Sets the numbers the model file will produce, then loads it. An ASSERT here leaves only this
  // helper, not the test that called it, so a failed start shows up again in the test's own
  // checks.
  void Start(std::vector<float> values) {
    HandSkeletonV2Model model;
    model.values = std::move(values);
    ASSERT_TRUE(model.Write(dir_.path()));
    ASSERT_EQ(skeleton_.Init(ctx_.get(), dir_.path(), 0), VEK_OK);
  }
  // State 2 is the initialised one. If Start failed, Uninit would answer VEK_ERR_NOT_INIT and add
  // a second, misleading failure.
  void TearDown() override {
    if (VEKHandSkeletonV2Peer::State(skeleton_) == 2) {
      EXPECT_EQ(skeleton_.Uninit(), VEK_OK);
    }
  }
  // The frame is plain grey and keeps its 64 x 48 size at every rotation, since these tests look
  // at the output values and not at the picture.
  VEKErrorCode_ Run(int rotation = 0) {
    frame_.assign(64 * 48 * 3, 100);
    return skeleton_.Process(frame_.data(), 64, 48, VEKIMGFMT_BGR, rotation);
  }

  // Members are destroyed in reverse order, so the skeleton goes before the context it was
  // initialised with, and the directory goes last.
  TempDir dir_;
  vek::test::ScopedContext ctx_;
  VEKHandSkeletonV2 skeleton_;
  std::vector<unsigned char> frame_;
};

// With details {10, 20, 200, 80} the first pair gives 0.25 * 200 = 50 and 0.5 * 80 = 40, the
// second 150 and 10. The corner 10, 20 is not added, and the rotation changes nothing: placing and
// turning the points is left to the caller.
TEST_F(SkeletonV2, PairsAreScaledByTheDetailsAndNotTurned) {
  Start({0.25f, 0.5f, 0.75f, 0.125f});
  LogCapture log;
  EXPECT_TRUE(skeleton_.GetSkeletonPoints().empty());
  EXPECT_TRUE(log.Has(kTag, 0, "found no skeleton points "));
  // Without details every kept pair is (0, 0).
  ASSERT_EQ(Run(), VEK_OK);
  EXPECT_EQ(PointPairs(skeleton_.GetSkeletonPoints()), (std::vector<std::array<float, 2>>{{0, 0}, {0, 0}}));
  // Set once for three frames: Process must not reset the details.
  skeleton_.SetDetails(10, 20, 200, 80);
  EXPECT_EQ(VEKHandSkeletonV2Peer::Details(skeleton_), std::vector<int>({10, 20, 200, 80}));
  for (int rotation : {0, 90, 270}) {
    ASSERT_EQ(Run(rotation), VEK_OK);
    EXPECT_EQ(PointPairs(skeleton_.GetSkeletonPoints()), (std::vector<std::array<float, 2>>{{50, 40}, {150, 10}}))
        << rotation;
  }
}

// Of the eight pairs, those with a coordinate of exactly 0 or 1, below 0, above 1 or NAN are
// dropped whole, leaving (0.5, 0.5) and (1e-7, 0.999). NAN fails every ordered comparison, so the
// condition has to ask whether a value is inside; asking whether it is outside would let NAN
// through.
TEST_F(SkeletonV2, OnlyPairsStrictlyInsideTheUnitSquareAreKept) {
  Start({0.f, 0.5f, 0.5f, 1.f, 1.f, 0.5f, 0.5f, 0.5f, 1e-7f, 0.999f, -0.1f, 0.5f, 0.5f, NAN, 0.5f, 2.f});
  skeleton_.SetDetails(0, 0, 100, 10);
  ASSERT_EQ(Run(), VEK_OK);
  const std::vector<VEKPointF_> points = skeleton_.GetSkeletonPoints();
  // Must stop here on a wrong count, as the lines below index both points.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_FLOAT_EQ(points[0].x, 50.f);
  EXPECT_FLOAT_EQ(points[0].y, 5.f);
  // 1e-7 * 100: a tiny but positive coordinate is kept and not rounded to 0.
  EXPECT_FLOAT_EQ(points[1].x, 1e-5f);
  EXPECT_FLOAT_EQ(points[1].y, 9.99f);
}

// Five values make two pairs, (0.5, 0.5) and (0.25, 0.25), scaled by 4. The lone 0.75 must neither
// become a point nor cause a read past the end.
TEST_F(SkeletonV2, AnOddValueCountLeavesItsLastValueUnpaired) {
  Start({0.5f, 0.5f, 0.25f, 0.25f, 0.75f});
  skeleton_.SetDetails(0, 0, 4, 4);
  ASSERT_EQ(Run(), VEK_OK);
  EXPECT_EQ(PointPairs(skeleton_.GetSkeletonPoints()), (std::vector<std::array<float, 2>>{{2, 2}, {1, 1}}));
}

TEST(HandSkeletonV2Input, APlainStretchThenBytesOver127MinusOne) {
  TempDir dir;
  ASSERT_TRUE(HandSkeletonV2Model().Write(dir.path()));  // input 64 x 48
  // The substitute has to exist before Init, whose network request it records. Later it also keeps
  // the input of each run, which is what this test inspects.
  vek::test::EngineSubstitute engine("handskeleton_v2");
  engine.Blob("points", {1, 4, 1, 1});
  vek::test::ScopedContext ctx;
  VEKHandSkeletonV2 skeleton;
  ASSERT_EQ(skeleton.Init(ctx.get(), dir.path(), 0), VEK_OK);
  EXPECT_EQ(engine.Requests().at(0).input_dims.at(0), (std::array<int, 4>{1, 3, 48, 64}));
  struct Case {
    unsigned char byte;
    float value;
  };
  // byte / 127 - 1 gives 0 for 127, 1.0078740 for 255 and -1 for 0, so the range is not symmetric.
  for (const Case& c : {Case{127, 0.f}, Case{255, 1.0078740f}, Case{0, -1.f}}) {
    // A wide frame: a letterbox would leave rows of -1; the stretch fills the input.
    std::vector<unsigned char> frame(256 * 24 * 3, c.byte);
    ASSERT_EQ(skeleton.Process(frame.data(), 256, 24, VEKIMGFMT_BGR, 0), VEK_OK);
    const std::vector<float> input = engine.Calls().back().Floats(0);
    ASSERT_EQ(input.size(), 3u * 64 * 48);
    // Samples the first value, one in the second plane and the very last, where padding or an
    // unfilled plane would show.
    for (size_t i : {size_t{0}, size_t{64 * 48 + 5}, input.size() - 1}) EXPECT_NEAR(input[i], c.value, 1e-6) << i;
  }
  // Left half 0, right half 255, in every plane.
  std::vector<unsigned char> frame(128 * 48 * 3, 0);
  for (int r = 0; r < 48; ++r) {
    for (int x = 64; x < 128; ++x) {
      for (int k = 0; k < 3; ++k) frame[(r * 128 + x) * 3 + k] = 255;
    }
  }
  ASSERT_EQ(skeleton.Process(frame.data(), 128, 48, VEKIMGFMT_RGB, 0), VEK_OK);
  const std::vector<float> input = engine.Calls().back().Floats(0);
  // The input is planar: 2 * 64 * 48 skips two planes and 47 * 64 goes to the last row. Columns 0
  // and 63 lie far from the edge between the halves, so interpolation can't blend them.
  EXPECT_NEAR(input[2 * 64 * 48 + 47 * 64], -1.f, 1e-6);
  EXPECT_NEAR(input[2 * 64 * 48 + 47 * 64 + 63], 1.0078740f, 1e-6);
  // From here the substitute's runs fail with 21, and Process must hand that number on unchanged.
  engine.Run(21);
  LogCapture log;
  EXPECT_EQ(skeleton.Process(frame.data(), 128, 48, VEKIMGFMT_RGB, 0), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "DoProcess fail"));
  EXPECT_EQ(skeleton.Process(nullptr, 128, 48, VEKIMGFMT_RGB, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(skeleton.Uninit(), VEK_OK);
  EXPECT_EQ(skeleton.Process(frame.data(), 128, 48, VEKIMGFMT_RGB, 0), VEK_ERR_NOT_INIT);
}

}  // namespace
