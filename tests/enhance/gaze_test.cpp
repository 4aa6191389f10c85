// Eye-contact correction: the record, the hysteresis units and rates, set-up, the blending window,
// the per-eye warp and blend, frame and rectangle checks, the flat API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "enhance/gaze_fixtures.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "support/tinynet.h"
#include "vek/vekbizcfg.h"
#include "vek/vekfunc.h"
#include "vek/vekgazecorrection.h"

namespace {

using vek::GazeCorrectionPeer;
using vek::GazeParams;
using vek::VEKGazeCorrection;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::TempDir;

// Floats in one channel of the network's 32 x 64 output. It is also the index of the first fy
// value in a flow history, whose fx channel comes first.
constexpr int kPlane = 64 * 32;

// Lays constant channels one after the other, the NCHW order of the network's outputs: {4, 8}
// gives 2048 fours, then 2048 eights.
std::vector<float> Planes(std::vector<float> values) {
  std::vector<float> out;
  for (float v : values) out.insert(out.end(), kPlane, v);
  return out;
}

// The business configuration is process-wide: every test starts and ends with an empty store.
class Gaze : public testing::Test {
 protected:
  void SetUp() override { VEKBizConfig::GetInstance()->SetCfgFile(""); }
  void TearDown() override { VEKBizConfig::GetInstance()->SetCfgFile(""); }

  // A substitute network answering flow (fx, fy) and weights (s0, s1, s2) on every run.
  EngineSubstitute& Substitute(std::vector<float> flow, std::vector<float> weights) {
    // The dims must be those that Init checks for; any other size makes it refuse the engine.
    sub_.Blob("Slice_0_0", {1, 2, 32, 64}).Blob("Softmax_0", {1, 3, 32, 64});
    sub_.Always({Planes(flow), Planes(weights)});
    return sub_;
  }
  std::string ModelDir(const std::string& config = "{\"version\": \"t1\"}") {
    // The files only have to exist and hold a valid config: their network has zero flow and
    // weights (1, 0, 0), while the flow a test works with comes from Substitute. The directory
    // carries the same name as the one given to sub_.
    return vek::test::GazeModelDir(dir_, "gaze_model", {0, 0}, {1, 0, 0}, config);
  }

  TempDir dir_;
  ScopedContext ctx_;
  EngineSubstitute sub_{"gaze_model"};
};

// Takes top before left, the order of the fields in _VEKRect, so Rect(80, 60, 64, 32) starts at x
// = 60 and y = 80.
_VEKRect Rect(int top, int left, int w, int h) { return _VEKRect{top, left, w, h}; }

// The flat API takes the record as an untyped pointer, so its layout is part of the contract. Two
// rectangles of 16 bytes and four floats end at 48, three angles end at 60, and 22 points of 8
// bytes end at 236. second_eye.left is at 16 + 4 = 20 because top comes first.
TEST(GazeRecord, FieldsSitAtTheirOffsets) {
  GazeParams p;
  const auto* base = reinterpret_cast<const unsigned char*>(&p);
  EXPECT_EQ(sizeof(GazeParams), 236u);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.second_eye.left) - base, 20);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.angles[2]) - base, 56);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.landmarks[17].y) - base, 60 + 17 * 8 + 4);
}

// An input below t0 takes the unit down and one above t3 takes it up; in between the state stays.
// The state after that step picks the ramp that gives the answer: t0 to t1 when up, t2 to t3 when
// down, cut to 0..1.
TEST(GazeHysteresis, RampsAndSwitchesWithItsState) {
  struct Case {
    bool start_up;
    float x;
    float answer;
    bool up_after;
  } cases[] = {
      {true, 0.01f, 0.f, false},     // below t0: down, ramp(t2, t3)
      {false, 0.01f, 0.f, false},
      {true, 0.035f, 1.f, true},     // between: the state stays
      {false, 0.035f, 0.f, false},
      {true, 0.0299f, 0.f, true},    // t0 itself is not below it
      {true, 0.02995f, 0.5f, true},  // up: (x - t0) / (t1 - t0)
      {false, 0.04005f, 0.5f, false},
      {false, 0.05f, 1.f, true},     // above t3: up
      {true, 0.05f, 1.f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    vek::GazeHysteresis unit;
    unit.SetThresholds(0.0299f, 0.03f, 0.04f, 0.0401f);
    // A new unit starts up, so only the cases that begin down need a push; 0 is below t0.
    if (!c.start_up) unit.Evaluate(0.f);
    ASSERT_EQ(unit.IsUp(), c.start_up);
    // The ramps are only 0.0001 wide, so float rounding of the thresholds is magnified about ten
    // thousand times in the quotient; an exact comparison would fail for the 0.5 cases.
    EXPECT_NEAR(unit.Evaluate(c.x), c.answer, 1e-3f);
    EXPECT_EQ(unit.IsUp(), c.up_after);
  }
  // The same input, 0.035, answers 0 when reached from below and 1 when reached from above. The up
  // ramp gives (0.035 - 0.0299) / 0.0001 = 51, cut to 1; the down ramp gives -50, cut to 0.
  vek::GazeHysteresis unit;
  unit.SetThresholds(0.0299f, 0.03f, 0.04f, 0.0401f);
  unit.Evaluate(0.02f);
  EXPECT_EQ(unit.Evaluate(0.035f), 0.f);
  unit.Evaluate(0.05f);
  EXPECT_EQ(unit.Evaluate(0.035f), 1.f);

  // Inputs outside 0..1 and non-finite ones answer -1, which is no valid rate, so a caller has to
  // test for it before it multiplies rates.
  for (float bad : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    LogCapture log;
    EXPECT_EQ(unit.Evaluate(bad), -1.f);
    EXPECT_TRUE(log.Has("VEKGazeCorrection", 3, "wrong input x in Hysteresis"));
    // The unit was left up by the 0.05 above; a refused input must not move it.
    EXPECT_TRUE(unit.IsUp());
  }
  LogCapture log;
  vek::GazeHysteresis odd;
  odd.SetThresholds(0.5f, 0.4f, 0.3f, 0.2f);
  EXPECT_TRUE(log.Has("VEKGazeCorrection", 3, "wrong input in Hysteresis"));
  EXPECT_EQ(odd.Evaluate(0.1f), 0.f);  // kept: below 0.5 it goes down, where 0.1 is below t2
  EXPECT_FALSE(odd.IsUp());
  EXPECT_EQ(odd.Evaluate(0.6f), 1.f);  // above t3 = 0.2: up, and 0.6 is past t1
  EXPECT_TRUE(odd.IsUp());
}

TEST_F(Gaze, InitFindsItsFilesAndChecksItsBlobs) {
  struct Case {
    const char* name;
    bool config, model;
    const char* config_text;
    std::array<int, 4> flow_dims;
    VEKErrorCode_ code;
    const char* line;
  } cases[] = {
      {"no config", false, true, "", {1, 2, 32, 64}, VEK_ERR_MODEL_MISSING, "found no config file["},
      {"no model", true, false, "{}", {1, 2, 32, 64}, VEK_ERR_MODEL_MISSING, "found no model file !!!"},
      {"qo_net text", true, true, "{\"qo_net\": \"yes\"}", {1, 2, 32, 64}, VEK_ERR_INVALID_PARAM,
       "qo_net is neither a bool nor a number"},
      {"flow of another size", true, true, "{}", {1, 2, 16, 32}, VEK_ERR_WRONG_STATE,
       "blob Slice_0_0 is [1,2,16,32], not [1,2,32,64]"},
      {"ready", true, true, "{\"version\": \"v7\", \"qo_net\": 1}", {1, 2, 32, 64}, VEK_OK, "model version v7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Directory and substitute are new for each case, so neither files nor live engines of an
    // earlier case can influence the result.
    TempDir dir;
    std::string model_dir = dir.File("gaze_model");
    if (c.config) dir.Write("gaze_model/config.json", c.config_text);
    if (c.model) vek::test::GazeNet({0, 0}, {1, 0, 0}).Write(model_dir + "/model");
    EngineSubstitute sub("gaze_model");
    sub.Blob("Slice_0_0", c.flow_dims).Blob("Softmax_0", {1, 3, 32, 64});
    LogCapture log;
    // Starts as a non-null dummy, so the check below proves that a failed creation writes null
    // instead of leaving the caller's value.
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(1);
    EXPECT_EQ(VEKGazeCorrectionCreate(ctx_.get(), model_dir.c_str(), 0, &h), c.code);
    EXPECT_EQ(log.Count(c.line), 1) << log.Dump();
    EXPECT_EQ(h == nullptr, c.code != VEK_OK);
    EXPECT_EQ(sub.LiveEngines(), c.code == VEK_OK ? 1 : 0);  // a refused engine is not kept
    // For the refused cases h is null here, and destroying null also answers VEK_OK.
    EXPECT_EQ(VEKGazeCorrectionDestroy(h), VEK_OK);
  }
  // The request: one input {1, 6, 32, 64}, the two outputs, data codes 1.
  std::vector<vek::ModelEngineRequest> requests;
  {
    TempDir dir;
    EngineSubstitute sub("gaze_model");
    sub.Blob("Slice_0_0", {1, 2, 32, 64}).Blob("Softmax_0", {1, 3, 32, 64});
    std::string model_dir = vek::test::GazeModelDir(dir, "gaze_model", {0, 0}, {1, 0, 0}, "{\"qo_net\": true}");
    VEKGazeCorrection g;
    ASSERT_EQ(g.Init(ctx_.get(), model_dir, 0), VEK_OK);
    EXPECT_TRUE(GazeCorrectionPeer::QoNet(g));
    LogCapture log;
    // A second Init is refused and leaves the running engine alone; the object must go through
    // Uninit first.
    EXPECT_EQ(g.Init(ctx_.get(), model_dir, 0), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has("it is already init !"));
    // Copied out, since the substitute ends with this block, and taken after the second Init, so
    // that a request made by the refused call would be counted too.
    requests = sub.Requests();
    EXPECT_EQ(g.Uninit(), VEK_OK);
    // Uninit is not idempotent: the second call reports that there is nothing to release.
    EXPECT_EQ(g.Uninit(), VEK_ERR_NOT_INIT);
  }
  // Exactly one request shows that the refused second Init never got as far as asking for an
  // engine.
  ASSERT_EQ(requests.size(), 1u);
  const vek::ModelEngineRequest& r = requests[0];
  EXPECT_EQ(r.input_names, std::vector<std::string>{"Input_0_0"});
  EXPECT_EQ(r.output_names, (std::vector<std::string>{"Slice_0_0", "Softmax_0"}));
  EXPECT_EQ(r.input_dims[0], (std::array<int, 4>{1, 6, 32, 64}));
  EXPECT_EQ(r.input_data_code, VEK_DATA_FLOAT_NCHW);
  EXPECT_EQ(r.output_data_code, VEK_DATA_FLOAT_NCHW);
  // The store is empty in this test, and without the switch the engine is local.
  EXPECT_FALSE(r.remote);
}

// Follows three configuration keys into the engine request. The time-out and the container key
// count only when the switch is on, and a time-out that is absent, empty, not a number or too
// large for an int falls back to 5000 ms.
TEST_F(Gaze, RemoteSwitchFillsTheRecord) {
  struct Case {
    const char* name;
    const char* remote;  // null: absent
    const char* timeout;
    const char* key;
    bool flag;
    int timeout_ms;
    const char* line;
  } cases[] = {
      {"absent", nullptr, nullptr, nullptr, false, 0, nullptr},
      {"disabled", "0", "100", "k", false, 0, "gaze remote disable"},
      {"digits", "1", "1234", nullptr, true, 1234, "gaze remote enable"},
      {"empty time-out", "1", "", nullptr, true, 5000, "gaze remote enable"},
      {"letters", "1", "abc", nullptr, true, 5000, "the init_time_out_str:abc is not number"},
      {"beyond int", "1", "99999999999", nullptr, true, 5000, "the init_time_out_str:99999999999 is out of range"},
      {"key", "1", nullptr, "container-a", true, 5000, "gaze remote enable"},
  };
  std::string model_dir = ModelDir();
  Substitute({0, 0}, {1, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKBizConfig* cfg = VEKBizConfig::GetInstance();
    // The keys of the case before would otherwise still be set, and "absent" could not be told
    // from a leftover value.
    cfg->SetCfgFile("");
    if (c.remote) cfg->SetBizKVConfig("gaze_remote_calc", c.remote);
    if (c.timeout) cfg->SetBizKVConfig("gaze_remote_calc_init_timeout", c.timeout);
    if (c.key) cfg->SetBizKVConfig("vek_gaze_container_proc_key", c.key);
    // The substitute collects the requests of all cases, so the count before the call is the index
    // of the request this creation makes.
    size_t before = sub_.Requests().size();
    LogCapture log;
    VEKHANDLE h = nullptr;
    ASSERT_EQ(VEKGazeCorrectionCreate(ctx_.get(), model_dir.c_str(), 0, &h), VEK_OK) << log.Dump();
    vek::ModelEngineRequest r = sub_.Requests().at(before);
    EXPECT_EQ(r.remote, c.flag);
    EXPECT_EQ(r.remote_timeout_ms, c.timeout_ms);
    // The "disabled" case sets a key as well, and it must not reach the request while the engine
    // is local.
    EXPECT_EQ(r.container_key, c.key && c.flag ? c.key : "");
    if (c.line) {
      EXPECT_TRUE(log.Has("VEKGazeCorrection", 3, c.line)) << log.Dump();
    } else {
      // An absent switch stays silent, whereas an explicit "0" logs that remote is disabled.
      EXPECT_EQ(log.Count("gaze remote"), 0);
    }
    VEKGazeCorrectionDestroy(h);
  }
}

// Calls the three rate steps directly on one object. Its hysteresis units keep their state from
// call to call, so changing the order of these calls can change the answers.
TEST_F(Gaze, RatesFromTheMeasurements) {
  Substitute({0, 0}, {1, 0, 0});
  VEKGazeCorrection g;
  ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
  GazeParams p = vek::test::LookingAhead(Rect(80, 60, 64, 32), Rect(80, 180, 64, 32));
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::CorrectionRate(g, 0.045f, 0.9f), 1.f);
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::CorrectionRate(g, 0.045f, 0.65f), 0.5f);
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::CorrectionRate(g, 0.045f, 0.4f), 0.f);
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::HeadposeRate(g, 0, 0, 0), 1.f);
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::HeadposeRate(g, 31, 0, 0), 0.f);
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::PupilRate(g, p.landmarks, 0.045f), 1.f);
  GazeParams off = p;
  // The first eye runs from x = 60 to 124, so the centred pupil sits at 92; this moves it to 64, a
  // sixteenth of the way across.
  off.landmarks[16].x = static_cast<float>(p.first_eye.left + 4);  // far from centred
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::PupilRate(g, off.landmarks, 0.045f), 0.f);
  // With an openness this small the pupil's position is not judged and the rate stays 1. Closed
  // eyes are stopped by the correction rate instead.
  EXPECT_FLOAT_EQ(GazeCorrectionPeer::PupilRate(g, off.landmarks, 0.02f), 1.f);  // the gate
  ASSERT_EQ(g.Uninit(), VEK_OK);
}

TEST_F(Gaze, ProcessCorrectsOnlyWhenBothRatesAreLargeEnough) {
  Substitute({4, 0}, {0.5f, 0.3f, 0.2f});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the NaN is handed in as the
    // second argument.
    void (*change)(GazeParams&, float);
    bool corrected;
  } cases[] = {
      {"looking ahead", [](GazeParams&, float) {}, true},
      {"first score 0.65", [](GazeParams& p, float) { p.first_score = 0.65f; }, true},
      {"angle 31", [](GazeParams& p, float) { p.angles[0] = 31; }, false},
      {"eye closed", [](GazeParams& p, float) { p.second_openness = 0.02f; }, false},
      {"openness -0.5", [](GazeParams& p, float) { p.first_openness = -0.5f; }, false},
      {"openness NaN", [](GazeParams& p, float n) { p.second_openness = n; }, false},
      {"angle NaN", [](GazeParams& p, float n) { p.angles[1] = n; }, false},
      {"landmark NaN", [](GazeParams& p, float n) { p.landmarks[16].x = n; }, false},
      // Two units answering -1 would multiply to a full rate.
      {"openness 2 and landmark NaN",
       [](GazeParams& p, float n) { p.first_openness = p.second_openness = 2, p.landmarks[17].y = n; }, false},
      {"score NaN", [](GazeParams& p, float n) { p.second_score = n; }, false},
  };
  const int w = 320, h = 240;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case: units that an earlier case turned down would change the rates of
    // the next.
    VEKGazeCorrection g;
    ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
    GazeParams p = vek::test::LookingAhead(Rect(80, 60, 64, 32), Rect(80, 180, 64, 32));
    // One good frame first, so the counters tell the outcomes apart: 2 after another correction, 0
    // after a frame that was turned down. From a fresh object a turned-down frame would show 0
    // even if nothing reset the counters.
    ASSERT_EQ(g.Process(vek::test::GazeFrame(w, h).data(), w, h, VEKIMGFMT_NV12, p), VEK_OK);  // counters 1
    c.change(p, nan);
    std::vector<unsigned char> frame = vek::test::GazeFrame(w, h), before = frame;
    EXPECT_EQ(g.Process(frame.data(), w, h, VEKIMGFMT_NV12, p), VEK_OK);
    // Several cases spoil the measurements of one eye only, yet neither eye may be corrected: the
    // eyes are handled together or not at all, and so are their counters.
    EXPECT_EQ(frame != before, c.corrected);
    EXPECT_EQ(g.FrameCount(0), c.corrected ? 2 : 0);
    EXPECT_EQ(g.FrameCount(1), c.corrected ? 2 : 0);
    ASSERT_EQ(g.Uninit(), VEK_OK);
  }

  // The call checks need an object that has not been set up yet, so this one goes through Process
  // before Init.
  VEKGazeCorrection g;
  std::vector<unsigned char> frame = vek::test::GazeFrame(w, h);
  GazeParams p = vek::test::LookingAhead(Rect(80, 60, 64, 32), Rect(80, 180, 64, 32));
  LogCapture log;
  EXPECT_EQ(g.Process(frame.data(), w, h, VEKIMGFMT_NV12, p), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has("VEKGazeCorrection", 3, "it is not init !"));
  ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
  EXPECT_EQ(g.Process(frame.data(), w, h, VEKIMGFMT_NV21, p), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has("VEKGazeCorrection", 3, "imgfmt is not support![5]"));
  EXPECT_EQ(g.Process(nullptr, w, h, VEKIMGFMT_NV12, p), VEK_ERR_INVALID_PARAM);
  // A width of 319 is refused because NV12 stores chroma in pairs of columns, which an odd width
  // cannot fill.
  EXPECT_EQ(g.Process(frame.data(), w - 1, h, VEKIMGFMT_NV12, p), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(g.Process(frame.data(), w, 0, VEKIMGFMT_NV12, p), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(g.Process(frame.data(), w, h, VEKIMGFMT_NV12_VIDEORANGE, p), VEK_OK);
  // The count is 1 after the single accepted call, so the refused ones above did not advance it.
  EXPECT_EQ(g.FrameCount(0), 1);
  // Closing the eyes turns the openness unit down; ClearFrame puts every unit back up.
  p.first_openness = 0.01f;
  EXPECT_EQ(g.Process(frame.data(), w, h, VEKIMGFMT_NV12, p), VEK_OK);
  // Unit 0 is the one fed by the openness; 0.01 is low enough to take it down, and it would stay
  // down for later frames in its middle range.
  EXPECT_FALSE(g.Unit(0).IsUp());
  g.ClearFrame();
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(g.Unit(i).State(), "up");
  EXPECT_EQ(g.FrameCount(0), 0);
  ASSERT_EQ(g.Uninit(), VEK_OK);
}

// The counter goes back to 1 and not to 0, because 0 stands for no corrected frame since the last
// reset. Different starting values show that each eye wraps on its own.
TEST_F(Gaze, FrameCountersWrapFrom99999To1) {
  Substitute({0, 0}, {1, 0, 0});
  VEKGazeCorrection g;
  ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
  GazeCorrectionPeer::SetFrameCount(g, 0, 99999);
  GazeCorrectionPeer::SetFrameCount(g, 1, 99998);
  std::vector<unsigned char> frame = vek::test::GazeFrame(320, 240);
  GazeParams p = vek::test::LookingAhead(Rect(80, 60, 64, 32), Rect(80, 180, 64, 32));
  ASSERT_EQ(g.Process(frame.data(), 320, 240, VEKIMGFMT_NV12, p), VEK_OK);
  EXPECT_EQ(g.FrameCount(0), 1);
  EXPECT_EQ(g.FrameCount(1), 99999);
  ASSERT_EQ(g.Uninit(), VEK_OK);
}

// The window: the ellipse mask blurred with 11 taps (sigma 2, reflect-101), in double precision.
TEST_F(Gaze, BlendingWindowIsTheBlurredEllipse) {
  Substitute({0, 0}, {1, 0, 0});
  VEKGazeCorrection g;
  ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
  const float* window = GazeCorrectionPeer::Window(g);
  const int w = 64, h = 32;
  std::vector<double> mask(w * h), rows(w * h), ref(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Dividing by 63 and 31 puts the first and last pixel at -0.5 and 0.5, so the ellipse is
      // centred between the two middle pixels of each axis.
      double fx = x / 63.0 - 0.5, fy = y / 31.0 - 0.5;
      // The semi-axes are 4/9 of the width and 7/18 of the height. In the top row fy = -0.5 alone
      // gives 0.25 / 0.151 = 1.65, more than 1, so that row lies outside.
      mask[y * w + x] = fy * fy / (7.0 / 18 * 7.0 / 18) + fx * fx / (4.0 / 9 * 4.0 / 9) <= 1 ? 1 : 0;
    }
  }
  double taps[11], sum = 0;
  // The assignment inside the sum stores the tap and adds it in one go. With sigma 2 the divisor
  // is 2 * 2 * 2 = 8; the middle tap is 1 and the outermost exp(-25 / 8) = 0.044, before division
  // by the sum.
  for (int i = 0; i < 11; ++i) sum += taps[i] = std::exp(-(i - 5) * (i - 5) / 8.0);
  // Reflects around the border pixel without repeating it: for n = 64, -1 becomes 1 and 64 becomes
  // 62.
  auto reflect = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
  // The Gaussian is separable, so the rows are blurred first and the columns of that result
  // afterwards. The second pass reads up to five rows above and below, so the first has to be
  // complete.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double a = 0, b = 0;
      for (int i = 0; i < 11; ++i) a += taps[i] / sum * mask[y * w + reflect(x + i - 5, w)];
      rows[y * w + x] = a;
      (void)b;
    }
  }
  double worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = 0; i < 11; ++i) a += taps[i] / sum * rows[reflect(y + i - 5, h) * w + x];
      worst = std::max(worst, std::abs(a - window[y * w + x]));
    }
  }
  // The window holds floats and the reference doubles, so a small rounding difference is allowed.
  EXPECT_LT(worst, 1e-5);
  // Five pixels around the centre the mask is 1 throughout, so the blur leaves about 1 there.
  // Around the corner it stays 0 even at (5, 5), where the ellipse sum is about 1.65, so window[0]
  // is about 0.
  EXPECT_GT(window[16 * 64 + 32], 0.99f);
  EXPECT_LT(window[0], 0.01f);
  ASSERT_EQ(g.Uninit(), VEK_OK);
}

// ---- the warp of one eye, against an independent reference ----

float Norm(unsigned char b) { return static_cast<float>(b) * 0.007843138f - 1.f; }
// Maps -1..1 to 0..255 by truncating, so 0 gives 127 and 1 gives 255. Values past the range wrap
// instead of saturating: 1.01 gives 256, which the mask turns into 0.
unsigned char Byte(float v) { return static_cast<unsigned char>(static_cast<int>((static_cast<double>(v) + 1.0) * 127.5) & 0xff); }

// The reference warp of an interleaved RGB crop by a constant flow (already scaled by k) and
// constant weights, at the crop size, with the sampler's zero pad.
std::vector<unsigned char> ReferenceWarp(const std::vector<unsigned char>& rgb, int w, int h, float kfx, float kfy,
                                         float s0, float s1, float s2) {
  std::vector<unsigned char> out(rgb.size());
  auto at = [&](int x, int y, int c) -> float {
    // The pad is 0 in the normalised range, which is mid-grey and not black; black would be -1.
    if (x < 0 || y < 0 || x >= w || y >= h) return 0.f;
    return Norm(rgb[(static_cast<size_t>(y) * w + x) * 3 + c]);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The base grid runs from -1 in the first column to 1 in the last, and the flow is added as
      // a fraction of the network's 64 x 32 size. A flow of 4 adds 0.0625 grid units, which is 2
      // pixels in a crop 64 wide. Clamping keeps samples from going further out than the grid's
      // ends.
      float gx = std::clamp(kfx / 64.f + (2.f * (static_cast<float>(x) / (w - 1)) - 1.f), -1.f, 1.f);
      float gy = std::clamp(kfy / 32.f + (2.f * (static_cast<float>(y) / (h - 1)) - 1.f), -1.f, 1.f);
      // In this mapping -1 and 1 are the outer edges of the border pixels, not their centres. For
      // w = 64, column 0 samples at -0.5 and column 63 at 63.5, so even a zero flow stretches the
      // crop a little and blends the pad into its border.
      double px = ((gx + 1.0) * w - 1) / 2, py = ((gy + 1.0) * h - 1) / 2;  // unpadded
      // floor is needed, not a bare cast: -0.5 has to give -1 with a fraction of 0.5, while
      // truncation would give 0 and a negative fraction.
      int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
      double ax = px - x0, ay = py - y0;
      for (int c = 0; c < 3; ++c) {
        double v = (1 - ax) * (1 - ay) * at(x0, y0, c) + ax * (1 - ay) * at(x0 + 1, y0, c) +
                   (1 - ax) * ay * at(x0, y0 + 1, c) + ax * ay * at(x0 + 1, y0 + 1, c);
        // s0 scales the sample, s1 pulls it towards white (+1) and s2 towards black (-1). A sample
        // of 0 with weights (0.5, 0.5, 0) becomes 0.5, which is byte 191.
        out[(static_cast<size_t>(y) * w + x) * 3 + c] = Byte(static_cast<float>(s0 * v + (s1 - s2)));
      }
    }
  }
  return out;
}

// The seed shifts all values, so the eye and the other eye get different contents and mixing them
// up would show in the result.
std::vector<unsigned char> Pattern(int w, int h, unsigned seed) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 37 + seed * 101 + (i / 7) * 3) % 256);
  return rgb;
}

// Mirroring twice gives the input back, which the tests rely on when they mirror a crop on the way
// in and the result on the way out.
std::vector<unsigned char> Mirror(const std::vector<unsigned char>& rgb, int w, int h) {
  std::vector<unsigned char> out(rgb.size());
  vek::FlipImg(const_cast<unsigned char*>(rgb.data()), w, h, 3, out.data());
  return out;
}

// Largest byte difference, and how many bytes differ at all.
std::pair<int, size_t> Diff(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int worst = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int d = std::abs(a[i] - b[i]);
    worst = std::max(worst, d);
    count += d != 0;
  }
  return {worst, count};
}

// Runs DoCorrection on a crop of exactly the network's size, with a substitute answering constant
// planes, and compares the bytes with ReferenceWarp. Since the planes are constant, flow and
// weights can be worked out by hand for each case.
TEST_F(Gaze, EyeWarpMatchesTheReference) {
  vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);  // the sampler's plain arithmetic
  struct Case {
    const char* name;
    std::vector<float> flow, weights;
    float rate;
    bool mirrored;
    bool qo_net;
  } cases[] = {
      {"zero flow, scaled copy", {0, 0}, {1, 0, 0}, 1.f, false, false},
      {"flow moves the second eye", {4, -2}, {1, 0, 0}, 1.f, false, false},
      {"flow moves the mirrored first eye the other way", {4, -2}, {1, 0, 0}, 1.f, true, false},
      {"qo_net doubles the flow", {2, -1}, {1, 0, 0}, 1.f, false, true},
      {"halfway to white", {0, 0}, {0.5f, 0.5f, 0}, 1.f, false, false},
      {"rate cubed", {3, 1}, {0.2f, 0.5f, 0.3f}, 0.5f, false, false},
  };
  const int w = 64, h = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EngineSubstitute sub("gaze_model");
    sub.Blob("Slice_0_0", {1, 2, 32, 64}).Blob("Softmax_0", {1, 3, 32, 64});
    sub.Always({Planes(c.flow), Planes(c.weights)});
    std::string model_dir = vek::test::GazeModelDir(dir, "gaze_model", {0, 0}, {1, 0, 0},
                                                    c.qo_net ? "{\"qo_net\": true}" : "{}");
    VEKGazeCorrection g;
    ASSERT_EQ(g.Init(ctx_.get(), model_dir, 0), VEK_OK);
    // DoCorrection writes its result into the crop it is given, so the reference needs an
    // untouched copy.
    std::vector<unsigned char> eye = Pattern(w, h, 1), other = Pattern(w, h, 2), original = eye;
    ASSERT_TRUE(GazeCorrectionPeer::DoCorrection(g, eye.data(), other.data(), w, h, c.rate, false));
    // The rate scales the flow linearly, and qo_net doubles it on top.
    float k = c.qo_net ? 2 * c.rate : c.rate;
    // The white and black weights shrink with the cube of the rate and the sample's weight takes
    // up the rest. At rate 0.5 the cube is 0.125, so (0.2, 0.5, 0.3) becomes s1 = 0.0625, s2 =
    // 0.0375 and s0 = 0.9, while the flow (3, 1) becomes (1.5, 0.5).
    float cube = c.rate * c.rate * c.rate;
    float s1 = c.weights[1] * cube, s2 = c.weights[2] * cube;
    std::vector<unsigned char> ref = ReferenceWarp(original, w, h, k * c.flow[0], k * c.flow[1], (1 - s1) - s2, s1, s2);
    if (c.mirrored) {
      // The first eye's crop arrives mirrored, and the result is mirrored back by the caller:
      // against the unmirrored eye its content moves the other way.
      std::vector<unsigned char> m = Mirror(original, w, h), mo = Mirror(other, w, h);
      // A second object, because g has already run a frame and its flow history could reach into
      // this result.
      VEKGazeCorrection g2;
      ASSERT_EQ(g2.Init(ctx_.get(), model_dir, 0), VEK_OK);
      ASSERT_TRUE(GazeCorrectionPeer::DoCorrection(g2, m.data(), mo.data(), w, h, c.rate, true));
      eye = Mirror(m, w, h);
      // The weights are written out as (1, 0, 0), which holds for the one mirrored case; another
      // mirrored case with other weights would need them passed here.
      ref = Mirror(ReferenceWarp(Mirror(original, w, h), w, h, k * c.flow[0], k * c.flow[1], 1, 0, 0), w, h);
      ASSERT_EQ(g2.Uninit(), VEK_OK);
    }
    auto diff = Diff(eye, ref);
    // Constant planes resized by the library may be an ulp off their value: at most one step.
    EXPECT_LE(diff.first, 1);
    // The crop has 64 * 32 * 3 = 6144 bytes, so at most 121 of them may be off by that one step.
    EXPECT_LT(diff.second, eye.size() / 50);
    EXPECT_NE(eye, original);  // the base grid never copies exactly
    ASSERT_EQ(g.Uninit(), VEK_OK);
  }
}

// A bright column at x0 moves by the flow: k / 64 * fx in grid units is fx * w / 128 pixels.
TEST_F(Gaze, ConstantFlowMovesTheEyesOppositeWays) {
  vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);
  Substitute({4, 0}, {1, 0, 0});
  const int w = 64, h = 32, x0 = 30;
  auto peak = [&](bool mirrored) {
    VEKGazeCorrection g;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // lambda that returns int.
    EXPECT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
    std::vector<unsigned char> eye(w * h * 3, 0), other(w * h * 3, 0);
    for (int y = 0; y < h; ++y) std::fill_n(&eye[(y * w + x0) * 3], 3, 255);
    // In the mirrored crop column 30 becomes 63 - 30 = 33. The flow moves it left to 31, and
    // mirroring back puts it at 63 - 31 = 32, which is x0 + 2.
    std::vector<unsigned char> in = mirrored ? Mirror(eye, w, h) : eye;
    GazeCorrectionPeer::DoCorrection(g, in.data(), other.data(), w, h, 1.f, mirrored);
    std::vector<unsigned char> out = mirrored ? Mirror(in, w, h) : in;
    int best = 0;
    // Looks along the middle row only, in the red channel; with the strict comparison the leftmost
    // of equal maxima wins.
    for (int x = 0; x < w; ++x) best = out[(16 * w + x) * 3] > out[(16 * w + best) * 3] ? x : best;
    g.Uninit();
    return best;
  };
  EXPECT_EQ(peak(false), x0 - 2);  // samples 2 pixels to the right: content moves left
  EXPECT_EQ(peak(true), x0 + 2);
}

TEST_F(Gaze, FlowHistoryMixesFromTheSecondCorrectedFrame) {
  sub_.Blob("Slice_0_0", {1, 2, 32, 64}).Blob("Softmax_0", {1, 3, 32, 64});
  // Each frame runs the network once for each eye, so the scripted answers come in pairs: two for
  // the first frame, two for the second, then the failure.
  sub_.Run(VEK_OK, {Planes({4, 8}), Planes({1, 0, 0})});
  sub_.Run(VEK_OK, {Planes({4, 8}), Planes({1, 0, 0})});
  sub_.Run(VEK_OK, {Planes({0, 16}), Planes({1, 0, 0})});
  sub_.Run(VEK_OK, {Planes({0, 16}), Planes({1, 0, 0})});
  sub_.Run(VEK_CORE_REMOTE_FAILED);
  VEKGazeCorrection g;
  ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
  GazeParams p = vek::test::LookingAhead(Rect(80, 60, 64, 32), Rect(80, 180, 64, 32));
  std::vector<unsigned char> frame = vek::test::GazeFrame(320, 240);
  ASSERT_EQ(g.Process(frame.data(), 320, 240, VEKIMGFMT_NV12, p), VEK_OK);
  for (int eye = 0; eye < 2; ++eye) {
    // The first corrected frame has nothing to mix with, so its flow is stored as it came.
    EXPECT_EQ(GazeCorrectionPeer::History(g, eye)[0], 4.f);
    EXPECT_EQ(GazeCorrectionPeer::History(g, eye)[kPlane], 8.f);
  }
  ASSERT_EQ(g.Process(frame.data(), 320, 240, VEKIMGFMT_NV12, p), VEK_OK);
  for (int eye = 0; eye < 2; ++eye) {
    // From the second frame on, a quarter of the new flow is added to three quarters of the
    // history, and the result is the new history.
    EXPECT_EQ(GazeCorrectionPeer::History(g, eye)[0], 3.f);           // 0.25 * 0 + 0.75 * 4
    EXPECT_EQ(GazeCorrectionPeer::History(g, eye)[kPlane], 10.f);     // 0.25 * 16 + 0.75 * 8
  }
  // A failed run leaves the eyes and the histories as they were, and the answer 0.
  std::vector<unsigned char> before = frame;
  LogCapture log;
  ASSERT_EQ(g.Process(frame.data(), 320, 240, VEKIMGFMT_NV12, p), VEK_OK);
  EXPECT_EQ(frame, before);
  // Both eyes are tried, each logging its own failure, although Process still answers VEK_OK.
  EXPECT_EQ(log.Count("gaze model run fail, ret:10004"), 2) << log.Dump();
  EXPECT_EQ(GazeCorrectionPeer::History(g, 0)[0], 3.f);
  // Only the two corrected frames are counted; the failed one neither advances the counter nor
  // resets it.
  EXPECT_EQ(g.FrameCount(0), 2);
  // ClearFrame keeps the histories, and the next corrected frame replaces them.
  g.ClearFrame();
  EXPECT_EQ(GazeCorrectionPeer::History(g, 1)[kPlane], 10.f);
  ASSERT_EQ(g.Uninit(), VEK_OK);
}

// ---- sizes, rectangles and the blend ----

// True when the frames differ only inside the given regions (luma and chroma).
bool ChangedOnlyInside(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w, int h,
                       std::vector<_VEKRect> regions) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool inside = false;
      for (const _VEKRect& r : regions) {
        // Regions count as half-open, so the column at left + width must already be unchanged.
        inside |= x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
      }
      if (!inside && a[y * w + x] != b[y * w + x]) return false;
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w; ++x) {
      bool inside = false;
      for (const _VEKRect& r : regions) {
        // Chroma has half the rows, and its columns hold U and V in turn, so a region starts at
        // the even column at or below left and is as many bytes wide as in luma. Top 41, left 33,
        // 50 x 30 covers chroma rows 20 to 34 and bytes 32 to 81.
        inside |= x >= (r.left & ~1) && x < (r.left & ~1) + r.width && y >= r.top / 2 && y < r.top / 2 + r.height / 2;
      }
      size_t i = static_cast<size_t>(w) * h + y * w + x;
      if (!inside && a[i] != b[i]) return false;
    }
  }
  return true;
}

// The crop size comes from the first eye, rounded down to even numbers, and is used for both eyes,
// each at its own position. A frame is compared with its copy to show that nothing outside these
// two regions is written.
TEST_F(Gaze, CropSizesAndTheRegionsWritten) {
  Substitute({3, 1}, {0.6f, 0.3f, 0.1f});
  struct Case {
    const char* name;
    int w, h;
    _VEKRect first, second;
    int cw, ch;  // the region written for each eye
  } cases[] = {
      {"101 x 61 works at 100 x 60", 640, 360, Rect(101, 81, 101, 61), Rect(101, 341, 101, 61), 100, 60},
      {"200 x 80 on full HD", 1920, 1080, Rect(400, 700, 200, 80), Rect(400, 1000, 200, 80), 200, 80},
      {"odd positions", 320, 240, Rect(41, 33, 50, 30), Rect(43, 151, 50, 30), 50, 30},
      {"second eye smaller: both at the first eye's size", 320, 240, Rect(40, 30, 64, 32), Rect(40, 150, 40, 20), 64,
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKGazeCorrection g;
    ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
    GazeParams p = vek::test::LookingAhead(c.first, c.second);
    std::vector<unsigned char> frame = vek::test::GazeFrame(c.w, c.h), before = frame;
    ASSERT_EQ(g.Process(frame.data(), c.w, c.h, VEKIMGFMT_NV12, p), VEK_OK);
    // The region check alone would also pass for a frame that was not touched.
    EXPECT_NE(frame, before);
    _VEKRect a{c.first.top, c.first.left, c.cw, c.ch}, b{c.second.top, c.second.left, c.cw, c.ch};
    EXPECT_TRUE(ChangedOnlyInside(frame, before, c.w, c.h, {a, b}));
    EXPECT_EQ(g.FrameCount(0), 1);
    ASSERT_EQ(g.Uninit(), VEK_OK);
  }
}

// Each case must be refused as a whole, before either eye is written. Edges count with the size
// really used: in the last case the second eye ends at 270 + 40 = 310, inside the frame, but with
// the first eye's width it would end at 334, past 320. Two cases overshoot by a single pixel: 257
// + 64 = 321 and 209 + 32 = 241.
TEST_F(Gaze, EyeRectanglesOutsideTheFrameChangeNothing) {
  Substitute({3, 1}, {0.6f, 0.3f, 0.1f});
  const int w = 320, h = 240;
  struct Case {
    const char* name;
    _VEKRect first, second;
  } cases[] = {
      {"past the right edge", Rect(40, 270, 64, 32), Rect(40, 150, 64, 32)},
      {"second past the right edge", Rect(40, 30, 64, 32), Rect(40, 257, 64, 32)},
      {"past the bottom", Rect(220, 30, 64, 32), Rect(40, 150, 64, 32)},
      {"second past the bottom", Rect(40, 30, 64, 32), Rect(209, 150, 64, 32)},
      {"negative left", Rect(40, -2, 64, 32), Rect(40, 150, 64, 32)},
      {"negative top", Rect(40, 30, 64, 32), Rect(-1, 150, 64, 32)},
      {"zero width", Rect(40, 30, 0, 32), Rect(40, 150, 64, 32)},
      {"width one", Rect(40, 30, 1, 32), Rect(40, 150, 64, 32)},
      {"second zero height", Rect(40, 30, 64, 32), Rect(40, 150, 64, 0)},
      {"negative size", Rect(40, 30, -64, 32), Rect(40, 150, 64, 32)},
      {"second larger, first's size past the edge", Rect(40, 30, 64, 32), Rect(40, 270, 40, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKGazeCorrection g;
    ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
    GazeParams good = vek::test::LookingAhead(Rect(40, 30, 64, 32), Rect(40, 150, 64, 32));
    std::vector<unsigned char> frame = vek::test::GazeFrame(w, h);
    // Brings both counters to 1, so the zeros expected below prove that a refused frame resets
    // them.
    ASSERT_EQ(g.Process(frame.data(), w, h, VEKIMGFMT_NV12, good), VEK_OK);
    GazeParams p = good;
    p.first_eye = c.first;
    p.second_eye = c.second;
    std::vector<unsigned char> before = frame;
    LogCapture log;
    EXPECT_EQ(g.Process(frame.data(), w, h, VEKIMGFMT_NV12, p), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(frame, before);
    EXPECT_EQ(g.FrameCount(0), 0);
    EXPECT_EQ(g.FrameCount(1), 0);
    // One line for the frame, not one for each eye.
    EXPECT_EQ(log.Count("gaze eye rects out of frame"), 1) << log.Dump();
    ASSERT_EQ(g.Uninit(), VEK_OK);
  }
}

TEST_F(Gaze, BlendFollowsItsFormulas) {
  Substitute({0, 0}, {1, 0, 0});
  VEKGazeCorrection g;
  ASSERT_EQ(g.Init(ctx_.get(), ModelDir(), 0), VEK_OK);
  // Left and top are odd on purpose: luma starts at column 7 and row 5, chroma at column 6 and row
  // 2. The crop is NV12 as well, 60 luma bytes followed by 30 chroma bytes.
  const int w = 40, h = 20, left = 7, top = 5, cw = 10, ch = 6;
  std::vector<unsigned char> frame = vek::test::GazeFrame(w, h), crop(cw * ch * 3 / 2);
  for (size_t i = 0; i < crop.size(); ++i) crop[i] = static_cast<unsigned char>(i * 29 % 256);
  // The half mask has one value for each U/V pair: 5 * 3 = 15.
  std::vector<float> mask(cw * ch), half(cw / 2 * ch / 2);
  // The steps run from 0 to 1 with both ends included, so pixels that keep the frame's value and
  // pixels that take the crop's are covered too.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>(i % 11) / 10.f;
  for (size_t i = 0; i < half.size(); ++i) half[i] = static_cast<float>(i % 7) / 6.f;
  // Starts as a full copy of the frame, so the final comparison also fails if the blend writes
  // outside its window.
  std::vector<unsigned char> ref = frame;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      float m = mask[y * cw + x], c = crop[y * cw + x];
      unsigned char& f = ref[(top + y) * w + left + x];
      // Adding 0.5 before the cast rounds to nearest: crop 101 and frame 100 at mask 0.5 give
      // 100.5, stored as 101.
      f = static_cast<unsigned char>(static_cast<int>(static_cast<double>(c * m + (1 - m) * f) + 0.5));
    }
  }
  for (int y = 0; y < ch / 2; ++y) {
    for (int k = 0; k < cw / 2; ++k) {
      // U and V of a pair share one mask value; separate values would shift the colour along the
      // window's edge.
      float m = half[y * (cw / 2) + k];
      for (int j = 0; j < 2; ++j) {
        float c = crop[cw * ch + y * cw + 2 * k + j];
        unsigned char& f = ref[w * h + (top / 2 + y) * w + (left & ~1) + 2 * k + j];
        f = static_cast<unsigned char>(static_cast<int>(static_cast<double>(c * m + f * (1 - m)) + 0.5));
      }
    }
  }
  GazeCorrectionPeer::Blend(g, crop.data(), left, top, cw, ch, frame.data(), w, h, mask.data(), half.data());
  EXPECT_EQ(frame, ref);
  ASSERT_EQ(g.Uninit(), VEK_OK);
}

// ---- the gain and offset kernel ----

class GazeGainOffset : public vek::test::SimdPathTest {};

TEST_P(GazeGainOffset, EqualsThePlainLoopBitForBit) {
  // Lengths just below, at and just above eight, and 8195 = 8192 + 3, so that both whole blocks
  // and the leftover elements at the end are exercised.
  for (int n : {1, 7, 8, 9, 8195}) {
    SCOPED_TRACE(n);
    std::vector<float> p(3 * n), q(3 * n);
    for (int i = 0; i < 3 * n; ++i) {
      p[i] = std::sin(i * 0.37f) * 1.3f;
      q[i] = std::cos(i * 0.11f) * 0.7f + 0.2f;
    }
    std::vector<float> expected = p;
    // The expected values come from the same function, limited to its scalar path, and start from
    // a copy because the function writes its result over p.
    WithScalar([&] { vek::GazeApplyGainOffset(expected.data(), q.data(), n, 1); });
    vek::GazeApplyGainOffset(p.data(), q.data(), n, 1);
    // Comparing bytes is stricter than comparing floats: a difference in the last bit fails, and
    // so does 0 against -0.
    EXPECT_EQ(std::memcmp(p.data(), expected.data(), p.size() * sizeof(float)), 0);
  }
  // Weights (0.5, 0.5, 0) take 0 halfway to white.
  float p[3] = {0, 0, 0}, q[3] = {0.5f, 0.5f, 0};
  vek::GazeApplyGainOffset(p, q, 1, 1);
  // 0.5 * 0 + (0.5 - 0) is exactly 0.5, so no tolerance is needed.
  EXPECT_EQ(p[0], 0.5f);
}

// A TEST_P body runs only for the parameters instantiated for its suite; without this line the
// kernel would not be tested at all.
VEK_INSTANTIATE_SIMD_PATHS(GazeGainOffset);

// ---- flat API ----

TEST_F(Gaze, FlatCallsHandTheRecordThrough) {
  Substitute({3, 1}, {0.6f, 0.3f, 0.1f});
  std::string model_dir = ModelDir();
  VEKHANDLE h = nullptr;
  ASSERT_EQ(VEKGazeCorrectionCreate(ctx_.get(), model_dir.c_str(), 0, &h), VEK_OK);
  // A second object set up from the same directory and driven through the class itself; it shows
  // what the flat calls should give for the same frame.
  VEKGazeCorrection g;
  ASSERT_EQ(g.Init(ctx_.get(), model_dir, 0), VEK_OK);
  GazeParams p = vek::test::LookingAhead(Rect(40, 30, 64, 32), Rect(40, 150, 64, 32));
  // Plain bytes of exactly the record's size, as a caller without the C++ type would pass them.
  unsigned char record[236];
  std::memcpy(record, &p, sizeof(record));
  std::vector<unsigned char> a = vek::test::GazeFrame(320, 240), b = a;
  EXPECT_EQ(VEKGazeCorrectionProcess(h, a.data(), 320, 240, VEKIMGFMT_NV12, record), VEK_OK);
  EXPECT_EQ(g.Process(b.data(), 320, 240, VEKIMGFMT_NV12, p), VEK_OK);
  EXPECT_EQ(a, b);
  // The handle is the object itself, so the counter can be read through a cast.
  EXPECT_EQ(static_cast<VEKGazeCorrection*>(h)->FrameCount(1), 1);
  EXPECT_EQ(VEKGazeCorrectionClearFrame(h), VEK_OK);
  EXPECT_EQ(static_cast<VEKGazeCorrection*>(h)->FrameCount(1), 0);

  // Null is treated differently by call: Process refuses a null handle or record, while ClearFrame
  // and Destroy accept a null handle and answer VEK_OK.
  EXPECT_EQ(VEKGazeCorrectionProcess(nullptr, a.data(), 320, 240, VEKIMGFMT_NV12, record), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGazeCorrectionProcess(h, a.data(), 320, 240, VEKIMGFMT_NV12, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGazeCorrectionClearFrame(nullptr), VEK_OK);
  EXPECT_EQ(VEKGazeCorrectionDestroy(nullptr), VEK_OK);
  EXPECT_EQ(VEKGazeCorrectionDestroy(h), VEK_OK);
  // Without a place to put the handle the creation has to fail, as the new object could never be
  // destroyed.
  EXPECT_EQ(VEKGazeCorrectionCreate(ctx_.get(), model_dir.c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);
  ASSERT_EQ(g.Uninit(), VEK_OK);
}

}  // namespace
