// The recogniser object: configuration, Init and its engine record, state, the result record and
// its text form, the flat interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "autodraw/autodraw_fixtures.h"

namespace {

using vek::VEKAutoDraw;
using vek::VEKAutoDrawPeer;
using vek::test::AutoDrawTest;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::ZeroRecord;

// The order in which Init reads and logs the keys.
const char* const kReadOrder[] = {
    "close_rate", "fixscale", "max_num_feature_points", "sagitta_ratio", "min_tip_point_distance",
    "is_polygon_feature_point_interval", "too_closed_distance", "straight_line_ratio", "straight_line_ratio_in_polygon",
    "circle_polgon_line_ratio", "right_deg_tolerance", "square_ratio", "parallel_deg", "oval_thresh",
    "process_polygon_max_convex", "max_num_feature_points_in_polygon", "process_polygon_remove_duplicated_points_font",
    "process_polygon_remove_duplicated_points_alpha", "process_polygon_points_deduplication_by_slope",
    "process_polygon_remove_duplicated_points_beta", "process_unclosed_polygon_max_convex",
    "process_unclosed_polygon_remove_duplicated_points_alpha", "process_unclosed_polygon_points_deduplication_by_slope",
    "process_unclosed_polygon_remove_duplicated_points_beta", "process_triangle_norm_thresh",
    "process_quadrilateral_norm_thresh", "process_pentagon_norm_thresh", "process_hexagon_norm_thresh",
    "process_ellipse_oval_fitting_criteria_thresh", "points_deduplication_by_slope_process_count",
    "remove_duplicated_points_process_count", "pixel_thresh", "sample_num", "resample_min_len",
    "straightline_threshold", "wavy_line_thresh",
};

// The key lines of a run, in order.
std::vector<std::string> KeyLines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const vek::test::LogLine& l : log.Lines()) {
    // The leading underscore separates the key lines from other messages under the same tag, such
    // as "open file failed, use default value". The order of the log is kept, so callers can
    // compare it with kReadOrder.
    if (l.tag == "VEKAUTODRAW" && !l.text.empty() && l.text[0] == '_') lines.push_back(l.text);
  }
  return lines;
}

using ObjectTest = AutoDrawTest;

TEST_F(ObjectTest, WithoutConfigEveryDefaultStands) {
  VEKAutoDraw d;
  // The capture is created before Ready, because the lines under test are logged while Init runs.
  LogCapture log;
  Ready(d);
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "open file failed, use default value"));
  EXPECT_TRUE(KeyLines(log).empty()) << log.Dump();
  // The state numbers used in these tests: 0 after Uninit, 1 after an Init that was refused for
  // its configuration, 2 once the object is ready to process.
  EXPECT_EQ(VEKAutoDrawPeer::State(d), 2);
  // This is the number of scores expected from the network, and it matches the 32 values that the
  // output size check in Init demands.
  EXPECT_EQ(VEKAutoDrawPeer::ClassCount(d), 32);
  struct F {
    const char* key;
    float value;
  } floats[] = {{"fixscale", 256.f}, {"close_rate", 0.55f}, {"sagitta_ratio", 0.125f}, {"too_closed_distance", 10.f},
                {"straight_line_ratio", 0.06f}, {"circle_polgon_line_ratio", 0.16666667f}, {"oval_thresh", 1.38f},
                {"process_polygon_remove_duplicated_points_font", 0.030303031f},
                {"process_unclosed_polygon_remove_duplicated_points_beta", 0.14285715f},
                {"process_polygon_points_deduplication_by_slope", -0.93f}, {"wavy_line_thresh", 3.5f},
                {"process_ellipse_oval_fitting_criteria_thresh", 0.1f}, {"pixel_thresh", 1.f}};
  // The comparison is exact, with no tolerance: a default has to round to the very same float as
  // the literal here.
  for (const F& f : floats) EXPECT_EQ(VEKAutoDrawPeer::Float(d, f.key), f.value) << f.key;
  struct U {
    const char* key;
    uint32_t value;
  } unsigneds[] = {{"max_num_feature_points", 6}, {"min_tip_point_distance", 10}, {"process_polygon_max_convex", 25},
                   {"process_unclosed_polygon_max_convex", 15}, {"sample_num", 128}, {"resample_min_len", 20},
                   {"straightline_threshold", 500}, {"remove_duplicated_points_process_count", 3}};
  for (const U& u : unsigneds) EXPECT_EQ(VEKAutoDrawPeer::Unsigned(d, u.key), u.value) << u.key;
  // No stroke has been processed yet, so both factors still have their neutral value.
  EXPECT_EQ(VEKAutoDrawPeer::ForwardFactor(d), 1.f);
  EXPECT_EQ(VEKAutoDrawPeer::InverseFactor(d), 1.f);
}

TEST_F(ObjectTest, OneKeyTakesEffectAndEveryKeyIsLoggedInReadOrder) {
  VEKAutoDraw d;
  LogCapture log;
  // One key is given, yet 36 lines are expected below: a key missing from the JSON is logged too,
  // with the default that stays in force.
  Ready(d, R"({"Params": {"close_rate": 0.6}})");
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "close_rate"), 0.6f);
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "fixscale"), 256.f);
  std::vector<std::string> lines = KeyLines(log);
  // This has to be an ASSERT: kReadOrder holds 36 names, and the loop below would index past its
  // end if more lines had been logged.
  ASSERT_EQ(lines.size(), 36u) << log.Dump();
  for (size_t i = 0; i < lines.size(); ++i) {
    // Searching backwards from position 0 makes rfind a prefix test. The colon belongs to the
    // prefix because some keys begin with another key: without it, straight_line_ratio would also
    // accept the line of straight_line_ratio_in_polygon.
    EXPECT_EQ(lines[i].rfind(std::string("_") + kReadOrder[i] + ":", 0), 0u) << lines[i];
  }
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "_close_rate:0.600000"));
  // The log format does not follow the stored type. sample_num is unsigned but is written with six
  // decimals, while straightline_threshold on the next line is written as a plain integer.
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "_sample_num:128.000000"));
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "_straightline_threshold:500"));
  EXPECT_TRUE(log.Has("VEKAUTODRAW", 1, "_fixscale:256.000000"));
  EXPECT_FALSE(log.Has("open file failed, use default value"));
}

TEST_F(ObjectTest, ValuesConvertAsTheirTypes) {
  VEKAutoDraw d;
  LogCapture log;
  // A fractional unsigned value is truncated; booleans convert; the last key read wins its line.
  Ready(d, R"({"Params": {"min_tip_point_distance": 7.9, "sample_num": 64, "oval_thresh": 2,
              "straightline_threshold": 321, "pixel_thresh": true, "fixscale": 100.5}, "Other": 1})");
  // 7.9 loses its fraction and is not rounded up to 8. The log line checked at the end of this
  // test reads 7.000000, so what is logged is the converted value and not the number from the
  // JSON.
  EXPECT_EQ(VEKAutoDrawPeer::Unsigned(d, "min_tip_point_distance"), 7u);
  EXPECT_EQ(VEKAutoDrawPeer::Unsigned(d, "sample_num"), 64u);
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "oval_thresh"), 2.f);
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "pixel_thresh"), 1.f);
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "fixscale"), 100.5f);
  EXPECT_TRUE(log.Has("_straightline_threshold:321"));
  EXPECT_TRUE(log.Has("_min_tip_point_distance:7.000000"));
}

TEST_F(ObjectTest, AConfigThatStopsParsingKeepsWhatWasRead) {
  VEKAutoDraw d;
  // The text breaks off where the value of fixscale would start. close_rate is complete by then
  // and takes effect; fixscale never receives a value and stays at 256.
  Ready(d, R"({"Params": {"close_rate": 0.7, "fixscale": )");
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "close_rate"), 0.7f);
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "fixscale"), 256.f);
}

TEST_F(ObjectTest, RefusedConfigurationsAnswerTwoAndNameTheKey) {
  // Two kinds of refusal are told apart. A value "does not convert" when its JSON type is wrong or
  // an unsigned field cannot hold it: -1, or 5e9 against a maximum of 4294967295. It is "out of
  // range" when it is a number outside the limits of its key: fixscale must be above zero and
  // finite as a float (1e39 exceeds the largest float, about 3.4e38), sample_num must lie in 2 to
  // 4096, and resample_min_len must be at least 2.
  struct Case {
    const char* config;
    const char* line;
  } cases[] = {
      {R"({"Params": {"close_rate": "0.6"}})", "config key close_rate does not convert"},
      {R"({"Params": {"sample_num": -1}})", "config key sample_num does not convert"},
      {R"({"Params": {"min_tip_point_distance": 5e9}})", "config key min_tip_point_distance does not convert"},
      {R"({"Params": {"too_closed_distance": [1]}})", "config key too_closed_distance does not convert"},
      {R"({"Params": 5})", "config Params is not an object"},
      {R"({"Params": {"fixscale": 0}})", "config key fixscale out of range"},
      {R"({"Params": {"fixscale": -2}})", "config key fixscale out of range"},
      {R"({"Params": {"fixscale": 1e39}})", "config key fixscale out of range"},
      {R"({"Params": {"sample_num": 1}})", "config key sample_num out of range"},
      {R"({"Params": {"sample_num": 4097}})", "config key sample_num out of range"},
      {R"({"Params": {"resample_min_len": 1}})", "config key resample_min_len out of range"},
  };
  // With an acceptable output blob in place, the configuration is the one thing left that Init can
  // refuse.
  sub_.Blob("Convolution_5_0", {1, 32, 1, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::string dir = ConfigDir(c.config);
    {
      VEKAutoDraw d;
      LogCapture log;
      EXPECT_EQ(d.Init(ctx_.get(), dir, 0), VEK_ERR_INVALID_PARAM);
      EXPECT_EQ(log.Count(c.line), 1) << log.Dump();
      EXPECT_EQ(VEKAutoDrawPeer::State(d), 1);
      // A refused configuration still uses up the object: the state has moved to 1, so a second
      // Init is turned away as already initialised and does not read the directory again.
      EXPECT_EQ(d.Init(ctx_.get(), dir, 0), VEK_ERR_WRONG_STATE);
      EXPECT_TRUE(log.Has("VEKAUTODRAW", 3, "it is already init"));
    }
    // The handle starts as a non-null dummy, so finding nullptr afterwards proves that the failed
    // create call wrote to it.
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(1);
    EXPECT_EQ(VEKAutoDrawCreate(ctx_.get(), dir.c_str(), 0, &h), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(sub_.LiveEngines(), 0);
  }
  // The limits themselves are accepted.
  for (const char* config : {R"({"Params": {"sample_num": 2, "resample_min_len": 2}})",
                             R"({"Params": {"sample_num": 4096, "fixscale": 1e-3}})"}) {
    // A new object for each configuration, since Init is refused on an object that has already
    // been through it.
    VEKAutoDraw d;
    EXPECT_EQ(d.Init(ctx_.get(), ConfigDir(config), 0), VEK_OK) << config;
  }
}

TEST_F(ObjectTest, InitFillsTheEngineRecord) {
  sub_.Blob("Convolution_5_0", {1, 32, 1, 1});
  std::string dir = ConfigDir(nullptr);
  VEKAutoDraw d;
  // The mode 7 is chosen to differ from the 0 used elsewhere, so that the check on running_mode
  // shows the argument being passed through unchanged.
  ASSERT_EQ(d.Init(ctx_.get(), dir, 7), VEK_OK);
  const std::vector<vek::ModelEngineRequest> requests = sub_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const vek::ModelEngineRequest& r = requests[0];
  EXPECT_EQ(r.model_file, dir + "\\model.json.en2");
  EXPECT_EQ(r.weight_file, dir + "\\model.bin");
  EXPECT_EQ(r.input_names, std::vector<std::string>{"Input_0_0"});
  EXPECT_EQ(r.output_names, std::vector<std::string>{"Convolution_5_0"});
  ASSERT_EQ(r.input_dims.size(), 1u);
  // The extra parentheses are needed: the preprocessor does not treat angle brackets or braces as
  // grouping and would split the array at its commas into further macro arguments.
  EXPECT_EQ(r.input_dims[0], (std::array<int, 4>{1, 1, 64, 64}));
  EXPECT_EQ(r.running_mode, 7);
  EXPECT_EQ(r.input_data_code, VEK_DATA_FLOAT_NCHW);
  EXPECT_EQ(r.output_data_code, VEK_DATA_FLOAT_NCHW);
  EXPECT_FALSE(r.remote);
  // Init also has to leave both work buffers allocated.
  EXPECT_NE(VEKAutoDrawPeer::Raster(d), nullptr);
  EXPECT_NE(VEKAutoDrawPeer::Scores(d), nullptr);
}

TEST_F(ObjectTest, EngineFailuresArePassedUpAndLeaveNoEngine) {
  // The size check multiplies the last three dimensions and wants exactly 32, leaving the batch
  // out: {32, 1, 1, 1} counts as 1 and fails, {1, 1, 4, 8} counts as 32 and passes. The product
  // must not be taken in 32 bits: 513 * 261633 is 2^27 + 1, and times 32 that is 2^32 + 32, which
  // would wrap to 32 and be accepted.
  struct Case {
    const char* name;
    std::vector<int> dims;  // empty: the substitute answers no dimensions
    VEKErrorCode_ create_code;
    VEKErrorCode_ code;
    const char* line;
  } cases[] = {
      {"31 values", {1, 31, 1, 1}, VEK_OK, VEK_ERR_NOT_SUPPORTED, "Output size error"},
      {"33 values", {1, 33, 1, 1}, VEK_OK, VEK_ERR_NOT_SUPPORTED, "Output size error"},
      {"32 values in the batch", {32, 1, 1, 1}, VEK_OK, VEK_ERR_NOT_SUPPORTED, "Output size error"},
      {"sizes whose product wraps to 32", {1, 32, 513, 261633}, VEK_OK, VEK_ERR_NOT_SUPPORTED, "Output size error"},
      {"32 values as a plane", {1, 1, 4, 8}, VEK_OK, VEK_OK, nullptr},
      {"no dimensions", {}, VEK_OK, VEK_CORE_BLOB_MISMATCH, "GetBlobDimension fail"},
      {"refused engine", {1, 32, 1, 1}, VEK_CORE_BAD_MODEL, VEK_CORE_BAD_MODEL, "CreateVEKModelEngine fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own substitute, so the blob, the creation code and the count of live
    // engines belong to that case alone. The case without dimensions depends on no blob having
    // been registered.
    EngineSubstitute sub("autodraw_model");
    if (!c.dims.empty()) sub.Blob("Convolution_5_0", {c.dims[0], c.dims[1], c.dims[2], c.dims[3]});
    // create_code is what the engine's creation answers, code is what the caller must receive.
    // They differ where creation succeeds and a later check fails; the engine already exists by
    // then and has to be released, which the count of live engines confirms.
    sub.CreateCode(c.create_code);
    std::string dir = ConfigDir(nullptr);
    LogCapture log;
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(1);
    EXPECT_EQ(VEKAutoDrawCreate(ctx_.get(), dir.c_str(), 0, &h), c.code);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Has("VEKAUTODRAW", 3, c.line)) << log.Dump();
    }
    // Handle and code must agree: a handle comes back on success and nullptr on failure, so a
    // caller has nothing to destroy after an error.
    EXPECT_EQ(h == nullptr, c.code != VEK_OK);
    EXPECT_EQ(sub.LiveEngines(), c.code == VEK_OK ? 1 : 0);
    if (h != nullptr) {
      EXPECT_EQ(VEKAutoDrawDestroy(h), VEK_OK);
    }
    EXPECT_EQ(sub.LiveEngines(), 0);
  }
}

TEST_F(ObjectTest, SealedModelNeedsItsKey) {
  std::string dir = NetDir(vek::test::ShapeNet::Constant(3), "sealed");
  struct Case {
    const char* name;
    int key;  // 0 none, 1 the test key, 2 another key
    VEKErrorCode_ code;
  } cases[] = {{"test key", 1, VEK_OK}, {"no key", 0, VEK_CORE_KEY_MISSING}, {"other key", 2, VEK_CORE_KEY_REJECTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other key has the same length as the test key, so its refusal is due to its content and
    // not to its size.
    unsigned char other[32];
    std::memset(other, 0x3c, sizeof(other));
    // The model key is set outside any recogniser object and outlasts a single case. This call has
    // to remove the test key left by the first case, or the missing key would not be noticed.
    if (c.key == 0) VEKSetModelKey(nullptr, 0);
    if (c.key == 1) VEKSetModelKey(vek::test::TestModelKey(), 32);
    if (c.key == 2) VEKSetModelKey(other, 32);
    LogCapture log;
    VEKHANDLE h = nullptr;
    EXPECT_EQ(VEKAutoDrawCreate(ctx_.get(), dir.c_str(), 0, &h), c.code);
    // The log line is the same for a missing and a rejected key; the returned code alone tells
    // them apart.
    EXPECT_EQ(log.Has("VEKAUTODRAW", 3, "CreateVEKModelEngine fail"), c.code != VEK_OK);
    if (h != nullptr) {
      EXPECT_EQ(VEKAutoDrawDestroy(h), VEK_OK);
    }
  }
}

TEST_F(ObjectTest, StateOrdersTheCalls) {
  VEKAutoDraw d;
  _VEKPointF pts[3] = {{0, 0}, {1, 1}, {2, 2}};
  _VEKAutoDrawData r = ZeroRecord();
  {
    LogCapture log;
    EXPECT_EQ(d.Process(pts, 3, &r), VEK_ERR_NOT_INIT);
    EXPECT_EQ(d.Uninit(), VEK_ERR_NOT_INIT);
    // One line from Process and one from Uninit: both check the state before doing anything else.
    EXPECT_EQ(log.Count("it is not init"), 2);
  }
  Ready(d);
  EXPECT_EQ(sub_.LiveEngines(), 1);
  {
    LogCapture log;
    EXPECT_EQ(d.Init(ctx_.get(), ConfigDir(nullptr), 0), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has("VEKAUTODRAW", 3, "it is already init"));
  }
  EXPECT_EQ(d.Uninit(), VEK_OK);
  EXPECT_EQ(VEKAutoDrawPeer::State(d), 0);
  // The engine pointer is reset as well as the engine released, so nothing stale is left for the
  // calls that follow.
  EXPECT_EQ(VEKAutoDrawPeer::Engine(d), nullptr);
  EXPECT_EQ(sub_.LiveEngines(), 0);
  // A repeated Uninit is an error and not a silent success, because the first one put the state
  // back to 0.
  EXPECT_EQ(d.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_EQ(d.Process(pts, 3, &r), VEK_ERR_NOT_INIT);
  // Uninit keeps the configuration; a second Init starts again.
  ASSERT_EQ(d.Init(ctx_.get(), ConfigDir(R"({"Params": {"close_rate": 0.3}})"), 0), VEK_OK);
  EXPECT_EQ(VEKAutoDrawPeer::Float(d, "close_rate"), 0.3f);
  // Deleted without Uninit, the object still gives its engine back.
}

TEST_F(ObjectTest, ClearingARecordFreesOnlyPoints) {
  VEKAutoDraw d;
  // Circle and ellipse: radius bits where a pointer would be; nothing may be freed.
  for (int type : {VEKAUTODRAW_CIRCLE, VEKAUTODRAW_ELLIPSE}) {
    _VEKAutoDrawData r = ZeroRecord();
    // The type decides how the shared storage is read, so clearing has to look at it before
    // touching points. Here the bits of 30 and 40 would otherwise be handed to the deallocator as
    // an address.
    r.type = type;
    r.centre = {10.f, 20.f};
    r.radius = {30.f, 40.f};
    r.theta = 5.f;
    r.orientation = 6.f;
    EXPECT_EQ(d.ClearVEKAutoDrawData(&r), VEK_OK);
    EXPECT_TRUE(vek::test::IsAllZero(r));
  }
  // Point results: the array is freed (the leak checker would see it otherwise).
  for (int type : {0, 1, 4, 14, 99}) {
    // The list includes 99, which has no name: a type other than circle and ellipse is treated as
    // owning a point array, so an unknown number does not leak its points.
    _VEKAutoDrawData r = ZeroRecord();
    ASSERT_EQ(VEKAutoDrawPeer::SetPointResult(d, &r, type, {{1, 2}, {3, 4}, {5, 6}}), VEK_OK);
    EXPECT_EQ(r.type, type);
    EXPECT_EQ(r.count, 3u);
    ASSERT_NE(r.points, nullptr);
    EXPECT_EQ(r.points[2].y, 6.f);
    EXPECT_EQ(d.ClearVEKAutoDrawData(&r), VEK_OK);
    EXPECT_TRUE(vek::test::IsAllZero(r));
  }
  _VEKAutoDrawData r = ZeroRecord();
  // A record that was never filled can be cleared too: type 0 with a null array and a count of 0
  // is accepted, while a null record is refused below.
  EXPECT_EQ(d.ClearVEKAutoDrawData(&r), VEK_OK);
  EXPECT_TRUE(vek::test::IsAllZero(r));
  EXPECT_EQ(d.ClearVEKAutoDrawData(nullptr), VEK_ERR_INVALID_PARAM);
}

TEST_F(ObjectTest, TextFormOfEachKind) {
  VEKAutoDraw d;
  const std::string head = "------------------- VEKAutoDrawType -------------------\n";
  const std::string tail = "\n" + std::string(55, '-');
  _VEKAutoDrawData r = ZeroRecord();
  std::vector<_VEKPointF> twelve;
  // Twelve points are enough to show the line break, which comes before the first point and again
  // after ten. The halves show that whole numbers are printed without decimals.
  for (int i = 0; i < 12; ++i) twelve.push_back({static_cast<float>(i), i * 0.5f});
  ASSERT_EQ(VEKAutoDrawPeer::SetPointResult(d, &r, VEKAUTODRAW_SPINLINE, twelve), VEK_OK);
  EXPECT_EQ(d.VEKAutoDrawDateToString(r),
            head + "VEKAutoDrawType : VEKAUTODRAW_SPINLINE\nCoordinate Size : 12\nCoordinate:"
                   "\n[0, 0] [1, 0.5] [2, 1] [3, 1.5] [4, 2] [5, 2.5] [6, 3] [7, 3.5] [8, 4] [9, 4.5] "
                   "\n[10, 5] [11, 5.5] " +
                tail);
  // The record owns the array made by SetPointResult, so it is cleared before r goes out of scope.
  d.ClearVEKAutoDrawData(&r);

  _VEKAutoDrawData circle = ZeroRecord();
  circle.type = VEKAUTODRAW_CIRCLE;
  // Numbers are printed with six significant digits: 1234567 becomes 1.23457e+06 and 3.1415927
  // becomes 3.14159.
  circle.centre = {100.25f, 1234567.f};
  // A circle prints the first radius alone. The 9 is there to show that the second one stays out
  // of the text; the ellipse below prints both.
  circle.radius = {3.1415927f, 9.f};
  EXPECT_EQ(d.VEKAutoDrawDateToString(circle),
            head + "VEKAutoDrawType : VEKAUTODRAW_CIRCLE\ncentre : (100.25, 1.23457e+06)\nradius : 3.14159\n" + tail);
  _VEKAutoDrawData ellipse = circle;
  ellipse.type = VEKAUTODRAW_ELLIPSE;
  ellipse.theta = -30.5f;
  // The orientation is set to a value that could be recognised, yet it does not appear in the
  // expected text; theta is the one angle printed.
  ellipse.orientation = 149.5f;
  EXPECT_EQ(d.VEKAutoDrawDateToString(ellipse),
            head + "VEKAutoDrawType : VEKAUTODRAW_ELLIPSE\ncentre : (100.25, 1.23457e+06)\nradius : (3.14159, 9)\n"
                   "theta :-30.5\n" +
                tail);
  _VEKAutoDrawData unknown = ZeroRecord();
  // 16 is the first number past the named types 0 to 15. It falls back to the point layout, and
  // with no points even the line break before the first one is left out.
  unknown.type = 16;
  EXPECT_EQ(d.VEKAutoDrawDateToString(unknown),
            head + "VEKAutoDrawType : VEKAUTODRAW_NOTKNOWN\nCoordinate Size : 0\nCoordinate:" + tail);

  const char* names[] = {"VEKAUTODRAW_SPINLINE", "VEKAUTODRAW_POLYGON", "VEKAUTODRAW_RIGHTTRIANGLE",
                         "VEKAUTODRAW_EQUILATERALTRIANGLE", "VEKAUTODRAW_SQUARE", "VEKAUTODRAW_DIAMOND",
                         "VEKAUTODRAW_RECTANGLE", "VEKAUTODRAW_PARALLELEPIPED", "VEKAUTODRAW_TRAPEZOID",
                         "VEKAUTODRAW_FIVEPOINTSTAR", "VEKAUTODRAW_PENTAGON", "VEKAUTODRAW_HEXAGON",
                         "VEKAUTODRAW_CIRCLE", "VEKAUTODRAW_ELLIPSE", "VEKAUTODRAW_STRAIGHTLINE", "VEKAUTODRAW_ANGLE"};
  // The position in the array is the type number, so reordering the names breaks the test: index
  // 12, for instance, must give the circle.
  for (int t = 0; t < 16; ++t) EXPECT_STREQ(vek::VEKAutoDrawTypeName(t), names[t]);
  for (int t : {-1, 16, 1000}) EXPECT_STREQ(vek::VEKAutoDrawTypeName(t), "VEKAUTODRAW_NOTKNOWN");
}

TEST_F(ObjectTest, FlatCallsCheckTheirPointers) {
  _VEKPointF pts[3] = {{0, 0}, {1, 1}, {2, 2}};
  _VEKAutoDrawData r = ZeroRecord();
  {
    LogCapture log;
    EXPECT_EQ(VEKAutoDrawProcess(nullptr, pts, 3, &r), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(VEKAutoDrawClearResult(nullptr, &r), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(VEKAutoDrawDestroy(nullptr), VEK_ERR_INVALID_PARAM);
    // The three calls share one message, so the count shows that each of them logged it once.
    EXPECT_EQ(log.Count("VEKHANDLE autodraw is nullptr!!!"), 3);
    vek::test::LogLine line;
    // The flat interface logs under its own tag and source, which tells its pointer checks apart
    // from messages of the object, tagged VEKAUTODRAW.
    ASSERT_TRUE(log.Find("VEKHANDLE autodraw is nullptr!!!", &line));
    EXPECT_EQ(line.tag, "vek.vekAutoDraw_wrapper");
    EXPECT_EQ(line.level, 3);
    EXPECT_EQ(line.source, "vekautodraw_wrapper");
  }
  EXPECT_EQ(VEKAutoDrawCreate(ctx_.get(), "x", 0, nullptr), VEK_ERR_INVALID_PARAM);
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(1);
  EXPECT_EQ(VEKAutoDrawCreate(ctx_.get(), nullptr, 0, &h), VEK_ERR_INVALID_PARAM);
  // The handle is set to nullptr even though the call is refused for its missing path, so the
  // dummy value 1 cannot be mistaken for an object.
  EXPECT_EQ(h, nullptr);

  sub_.Blob("Convolution_5_0", {1, 32, 1, 1});
  std::string dir = ConfigDir(nullptr);
  ASSERT_EQ(VEKAutoDrawCreate(ctx_.get(), dir.c_str(), 0, &h), VEK_OK);
  ASSERT_NE(h, nullptr);
  {
    LogCapture log;
    EXPECT_EQ(VEKAutoDrawProcess(h, nullptr, 3, &r), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(VEKAutoDrawProcess(h, pts, 3, nullptr), VEK_ERR_INVALID_PARAM);
    EXPECT_TRUE(log.Has("vek.vekAutoDraw_wrapper", 3, "coordinates for result ptr is nullptr!!!"));
    // A missing input array and a missing result record give the same message, hence two
    // occurrences.
    EXPECT_EQ(log.Count("coordinates for result ptr is nullptr!!!"), 2);
  }
  // A record still holding points from an earlier call is refused and left as it is.
  ASSERT_EQ(VEKAutoDrawProcess(h, pts, 3, &r), VEK_OK);
  ASSERT_NE(r.points, nullptr);
  // This copies the bytes of the record and not its array: both copies point to the same points,
  // so only r may be cleared.
  _VEKAutoDrawData before = r;
  {
    LogCapture log;
    EXPECT_EQ(VEKAutoDrawProcess(h, pts, 3, &r), VEK_ERR_INVALID_PARAM);
    // The tag shows that this refusal comes from the object and not from the flat interface.
    // Overwriting the pointer would lose the earlier array, so the caller has to clear the record
    // before using it again.
    EXPECT_TRUE(log.Has("VEKAUTODRAW", 3, "coordinates ptr must be nullptr!"));
  }
  EXPECT_EQ(std::memcmp(&before, &r, sizeof(r)), 0);
  // Clearing comes before Destroy because it needs a live handle; with a null handle the call is
  // refused, as checked at the start of this test.
  EXPECT_EQ(VEKAutoDrawClearResult(h, &r), VEK_OK);
  EXPECT_TRUE(vek::test::IsAllZero(r));
  EXPECT_EQ(VEKAutoDrawDestroy(h), VEK_OK);
}

TEST(ObjectSupport, NoModeIsSupported) {
  for (int mode = 0; mode <= 54; ++mode) {
    // The query is static and works without an object or Init. The flat function must give the
    // same answer, including for a negative mode.
    EXPECT_EQ(VEKAutoDraw::ConfirmIsSupport(mode), VEK_UNSUPPORTED_MODE);
    EXPECT_EQ(VEKAutoDrawConfirmIsSupport(mode), VEK_UNSUPPORTED_MODE);
  }
  EXPECT_EQ(VEKAutoDrawConfirmIsSupport(-3), VEK_UNSUPPORTED_MODE);
}

}  // namespace
