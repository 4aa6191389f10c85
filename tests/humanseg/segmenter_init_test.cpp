// The person segmenter's Init: the configuration file of each mode, the keys and their rules, the
// model files found per running mode, the engine records (plain, three-input, portrait), the checks
// of the network's outputs, refused names, and what a failed Init leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "segmenter_fixtures.h"
#include "support/deviceanswers.h"
#include "support/logcapture.h"

namespace {

using segtest::Bytes;
using segtest::ModelDir;
using vek::ModelEngineRequest;
using vek::VEKHumanSegment;
using vek::VEKHumanSegmentPeer;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using Requests = std::vector<ModelEngineRequest>;
// Every expected log line is looked up under this tag, so text logged under another tag does not
// satisfy a case. Texts that must be absent are counted without a tag.
constexpr char kTag[] = "VEKHumanSegment";
// The sides differ on purpose of the hv cases: with a square network an exchange of width and
// height would not show in the recorded dimensions.
constexpr int kW = 64, kH = 36;

// One expected log line. Level and text must both match; the cases below use level 3 for failures
// and level 1 for notices about the chosen setup.
struct Log {
  int level;
  std::string text;  // "$DIR" stands for the model directory
};

// One row of the Init table. Case c{"..."} sets just the name and leaves the other fields at their
// defaults, which describe a mode 0 model with a face output that sets up successfully, so a row
// states only what differs.
struct Case {
  const char* name;
  Json::Value extra;                  // configuration keys over the generated ones
  int mode = 0;
  const char* answers = "";           // device answers
  bool ch7 = false, hv = false, face = true;
  std::string file_name = "config.json";
  std::vector<std::string> extra_files;  // written into the directory
  // Dimensions run batch, planes, height, width. Height comes before width here, while the refusal
  // messages print w first.
  std::array<int, 4> mask_dims = {1, 2, kH, kW};
  std::array<int, 4> face_dims = {1, 2, kH, kW};
  int expect = 0;
  // 18 is also what Init returns on an object that is already set up, so a failed Init normally
  // blocks the next one. A row overrides this only when the refusal comes before the object's
  // state changes.
  int again = 18;  // a second Init after a failed one
  std::vector<Log> logs;
  std::vector<std::string> absent;    // texts that must not be logged
  // Gets the plain engine's requests first and the hv engine's after them, and runs for failing
  // rows too, so a row can require that no engine was asked for.
  std::function<void(const Requests&, const std::string& dir)> check;
  // Looks at the segmenter after Init and before Uninit, while the flags and the blender are still
  // in place.
  std::function<void(VEKHumanSegment&)> state;
};

// Starts from an explicit object value, so even an empty list gives {} rather than null.
Json::Value Keys(std::initializer_list<std::pair<const char*, Json::Value>> keys) {
  Json::Value v(Json::objectValue);
  for (const auto& k : keys) v[k.first] = k.second;
  return v;
}

Json::Value List(std::initializer_list<Json::Value> items) {
  Json::Value v(Json::arrayValue);
  for (const auto& i : items) v.append(i);
  return v;
}

// The temporary directory is not known when the table is built, so the texts carry a placeholder
// of 4 characters. Only its first occurrence is replaced; a text without it comes back unchanged.
std::string Replace(std::string text, const std::string& dir) {
  const size_t at = text.find("$DIR");
  return at == std::string::npos ? text : text.replace(at, 4, dir);
}

// The size check is an ASSERT because the loop indexes both lists. It ends only this helper: the
// calling check goes on after a mismatch.
void ExpectDims(const ModelEngineRequest& r, std::vector<std::array<int, 4>> dims) {
  ASSERT_EQ(r.input_dims.size(), dims.size());
  for (size_t k = 0; k < dims.size(); ++k) EXPECT_EQ(r.input_dims[k], dims[k]) << "input " << k;
}

// Checks a single-input record in height, width order, here {1, 3, 36, 64}. outputs is 2 with the
// face output and 1 without it.
void ExpectPlainRecord(const ModelEngineRequest& r, const std::string& dir, int outputs) {
  EXPECT_EQ(r.model_file, dir + "\\humanseg.json");
  EXPECT_EQ(r.weight_file, dir + "\\humanseg.bin");
  EXPECT_EQ(r.input_names, (std::vector<std::string>{"Input_0_0"}));
  EXPECT_EQ(r.output_names.size(), static_cast<size_t>(outputs));
  EXPECT_EQ(r.output_names[0], "seg_mask");
  EXPECT_EQ(r.input_data_code, 1);
  EXPECT_EQ(r.output_data_code, 1);
  EXPECT_FALSE(r.has_extra_file);
  ExpectDims(r, {{1, 3, kH, kW}});
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Takes the row by value and moves it into the list. The checks capture nothing that lives in
  // this function, so they stay valid after it returns.
  auto add = [&](Case c) { cases.push_back(std::move(c)); };
  {
    Case c{"no config.json"};
    c.file_name = "other.json";
    c.expect = 8;
    c.logs = {{3, "found no config file[$DIR\\config.json]"}};
    add(c);
  }
  {
    Case c{"mode 50 without OpenVINO"};
    c.mode = 50;
    c.expect = 3;
    c.again = 3;  // refused before the state moved
    c.logs = {{3, "[ERROR] Not support OpenVINO, running_mode: 50"}};
    add(c);
  }
  {
    Case c{"mode 51, OpenVINO library not loadable"};
    c.mode = 51;
    c.answers = "openvino=1;openvinolib=0";
    // The same code as for an object already set up, so the code alone does not tell the two
    // apart; the log text does.
    c.expect = 18;
    c.logs = {{3, "[ERROR] Load OpenVINO lib failed"}};
    add(c);
  }
  {
    Case c{"mode 50 looks for config_openvino_npu.json"};
    c.mode = 50;
    // Both answers are positive to get past the OpenVINO checks. The directory holds only
    // config.json, so result 8 shows that this mode does not fall back to it.
    c.answers = "openvino=1;openvinolib=1";
    c.expect = 8;
    c.logs = {{3, "found no config file[$DIR\\config_openvino_npu.json]"}};
    add(c);
  }
  {
    Case c{"mode 52 with its own file and input name"};
    c.mode = 52;
    c.answers = "openvino=1;openvinolib=1";
    c.file_name = "config_openvino_npu.json";
    // Replaces the default input name Input_0_0, and the request must carry the new one.
    c.extra = Keys({{"input_name", "images"}});
    c.check = [](const Requests& r, const std::string&) {
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].input_names, (std::vector<std::string>{"images"}));
      EXPECT_EQ(r[0].running_mode, 52);
    };
    add(c);
  }
  {
    Case c{"basic_mode_level 3"};
    c.extra = Keys({{"basic_mode_level", 3}});
    c.logs = {{1, "Disable relighting ..."}, {1, "Disable gamma ..."}, {1, "running basic_mode_level:3"}};
    c.state = [](VEKHumanSegment& s) {
      EXPECT_FALSE(VEKHumanSegmentPeer::RelightingEnabled(s));
      EXPECT_FALSE(VEKHumanSegmentPeer::GammaEnabled(s));
    };
    add(c);
  }
  {
    Case c{"basic_mode_level 2 keeps relighting"};
    c.extra = Keys({{"basic_mode_level", 2}});
    c.logs = {{1, "Disable gamma ..."}, {1, "running basic_mode_level:2"}};
    // Level 2 turns off gamma alone, level 3 turns off both, so the missing notice is what
    // separates the two rows.
    c.absent = {"Disable relighting ..."};
    c.state = [](VEKHumanSegment& s) {
      EXPECT_TRUE(VEKHumanSegmentPeer::RelightingEnabled(s));
      EXPECT_FALSE(VEKHumanSegmentPeer::GammaEnabled(s));
    };
    add(c);
  }
  {
    Case c{"plain record, default keys"};
    c.logs = {{1, "model version generated-1"}, {1, "is_ch7_model = false"}, {1, "use_face :1"}};
    // Without the key no level is reported, not even as level 0.
    c.absent = {"running basic_mode_level:0"};
    c.check = [](const Requests& r, const std::string& dir) {
      ASSERT_EQ(r.size(), 1u);
      ExpectPlainRecord(r[0], dir, 2);
      EXPECT_EQ(r[0].output_names[1], "seg_face");
    };
    c.state = [](VEKHumanSegment& s) {
      EXPECT_TRUE(VEKHumanSegmentPeer::RelightingEnabled(s));
      EXPECT_TRUE(VEKHumanSegmentPeer::GammaEnabled(s));
      EXPECT_NE(s.GetBlender(), nullptr);
      // GetModelInfo must return 0 and leave its arguments as they were: 7 * 100 + 8 * 10 + 9 =
      // 789.
      int a = 7, b = 8, d = 9;
      EXPECT_EQ(s.GetModelInfo(a, b, d), 0);
      EXPECT_EQ(a * 100 + b * 10 + d, 789);
    };
    add(c);
  }
  {
    Case c{"without use_face one output"};
    c.face = false;
    c.logs = {{1, "use_face :0"}};
    c.check = [](const Requests& r, const std::string& dir) { ExpectPlainRecord(r.at(0), dir, 1); };
    add(c);
  }
  {
    Case c{"gpu_model without gpu_model_runningmode is ignored"};
    c.mode = 3;
    c.extra = Keys({{"gpu_model", "gpu"}});
    // The structure file is present, so the missing mode list is the one reason left for using the
    // plain model.
    c.extra_files = {"gpu.json"};
    c.absent = {"humansegment using gpu model"};
    c.check = [](const Requests& r, const std::string& dir) { ExpectPlainRecord(r.at(0), dir, 2); };
    add(c);
  }
  {
    Case c{"gpu_model for another mode is ignored"};
    c.mode = 3;
    // The running mode is 3 and the list holds 4 and 12, so the key does not apply even though its
    // file exists.
    c.extra = Keys({{"gpu_model", "gpu"}, {"gpu_model_runningmode", List({4, 12})}});
    c.extra_files = {"gpu.json"};
    c.absent = {"humansegment using gpu model"};
    c.check = [](const Requests& r, const std::string& dir) { ExpectPlainRecord(r.at(0), dir, 2); };
    add(c);
  }
  {
    Case c{"gpu_model for the mode, its weights missing"};
    c.mode = 3;
    c.extra = Keys({{"gpu_model", "gpu"}, {"gpu_model_runningmode", List({4, 3})}});
    // Only the structure is written, not gpu.bin. Missing weights fall back to humanseg.bin,
    // whereas a missing structure fails Init, as the next row shows.
    c.extra_files = {"gpu.json"};
    c.logs = {{1, "humansegment using gpu model"}};
    c.check = [](const Requests& r, const std::string& dir) {
      EXPECT_EQ(r.at(0).model_file, dir + "\\gpu.json");
      EXPECT_EQ(r.at(0).weight_file, dir + "\\humanseg.bin");
    };
    add(c);
  }
  {
    Case c{"gpu_model for the mode without its structure"};
    c.mode = 3;
    c.extra = Keys({{"gpu_model", "gpu"}, {"gpu_model_runningmode", List({3})}});
    c.expect = 8;
    c.logs = {{3, "found no gpu model json"}};
    add(c);
  }
  {
    Case c{"ch7"};
    c.ch7 = true;
    c.logs = {{1, "is_ch7_model = true"}};
    c.check = [](const Requests& r, const std::string&) {
      EXPECT_EQ(r.at(0).input_names, (std::vector<std::string>{"Input_0_0", "Input_1_0", "Input_2_0"}));
      // The three inputs share height and width and differ in channels: 3, 1 and 3.
      ExpectDims(r.at(0), {{1, 3, kH, kW}, {1, 1, kH, kW}, {1, 3, kH, kW}});
    };
    add(c);
  }
  // The model type is compared exactly: neither upper case nor a trailing space is accepted as
  // ch7, and both give the plain record without an error.
  for (const char* type : {"CH7", "ch7 "}) {
    Case c{type};
    c.extra = Keys({{"model_type", type}});
    c.logs = {{1, "is_ch7_model = false"}};
    c.check = [](const Requests& r, const std::string& dir) { ExpectPlainRecord(r.at(0), dir, 2); };
    add(c);
  }
  {
    Case c{"mode 48 names its outputs 0 and 1"};
    c.mode = 48;
    // The name key points to a model that does not exist, yet Init succeeds, so in this mode the
    // plain model files are not required under that name.
    c.extra = Keys({{"npu_model_name", "humanseg"}, {"name", "missing"}});
    c.check = [](const Requests& r, const std::string&) {
      EXPECT_EQ(r.at(0).output_names, (std::vector<std::string>{"0", "1"}));
      EXPECT_EQ(r.at(0).running_mode, 48);
    };
    add(c);
  }
  for (int mode : {42, 43}) {
    Case c{mode == 42 ? "mode 42 without int8_model" : "mode 43 without int8_model"};
    c.mode = mode;
    c.check = [](const Requests& r, const std::string& dir) {
      EXPECT_EQ(r.at(0).model_file, dir + "\\humanseg.json");
      // In these modes the record is marked as having an extra file even when no int8 model is
      // configured; the file name is then empty.
      EXPECT_TRUE(r.at(0).has_extra_file);
      EXPECT_EQ(r.at(0).extra_file, "");
    };
    add(c);
  }
  {
    Case c{"mode 42 with int8_model"};
    c.mode = 42;
    c.extra = Keys({{"int8_model", "q8"}});
    // The int8 model needs three files: structure, weights and a table named after the model with
    // _table.json added.
    c.extra_files = {"q8.json", "q8.bin", "q8_table.json"};
    c.check = [](const Requests& r, const std::string& dir) {
      EXPECT_EQ(r.at(0).model_file, dir + "\\q8.json");
      EXPECT_EQ(r.at(0).weight_file, dir + "\\q8.bin");
      EXPECT_EQ(r.at(0).extra_file, dir + "\\q8_table.json");
    };
    add(c);
  }
  {
    Case c{"mode 43 with int8_model without its table"};
    c.mode = 43;
    c.extra = Keys({{"int8_model", "q8"}});
    // Unlike missing GPU weights, a missing table has no fallback: Init fails instead of using the
    // plain model.
    c.extra_files = {"q8.json", "q8.bin"};
    c.expect = 8;
    c.logs = {{3, "found no model file"}};
    add(c);
  }
  {
    Case c{"output size not the input size"};
    // Both outputs are halved to 32 x 18 so that they agree with each other and only the
    // comparison with the 64 x 36 input can fail.
    c.mask_dims = {1, 2, kH / 2, kW / 2};
    c.face_dims = {1, 2, kH / 2, kW / 2};
    c.expect = 1;
    c.logs = {{3, "alloc memery fail input(w:64,h36) output(w:32, h:18)"}};
    add(c);
  }
  {
    Case c{"one output plane"};
    // Height and width still fit the input, so the plane count is what gets refused.
    c.mask_dims = {1, 1, kH, kW};
    c.expect = 2;
    c.logs = {{3, "output seg_mask has 1 planes, 2 are needed"}};
    add(c);
  }
  {
    Case c{"face output of another size"};
    // The mask stays 64 wide and the face output becomes 32 wide, so the outputs disagree while
    // the mask still passes its own checks.
    c.face_dims = {1, 2, kH, kW / 2};
    c.expect = 2;
    c.logs = {{3, "output seg_face is not the size of output seg_mask"}};
    add(c);
  }
  {
    Case c{"a model name leading out of the directory"};
    c.extra = Keys({{"name", "..\\humanseg"}});
    c.expect = 8;
    c.logs = {{3, "found no model file"}};
    add(c);
  }
  {
    Case c{"an hv model name leading out of the directory"};
    // The plain model is intact, so the failure comes from the hv key and is logged with its own
    // text.
    c.extra = Keys({{"hv_model", "sub/humanseg"}});
    c.expect = 8;
    c.logs = {{3, "found no hv model file"}};
    add(c);
  }
  {
    Case c{"a blob name of 64 bytes"};
    // One byte over the limit; the 63-byte row below covers the other side of it.
    c.extra = Keys({{"output_name", List({std::string(64, 'm'), "seg_face"})}});
    c.expect = 2;
    c.logs = {{3, "blob name of output_name is longer than 63 bytes"}};
    add(c);
  }
  {
    Case c{"a blob name of 63 bytes fits"};
    c.extra = Keys({{"output_name", List({"seg_mask", std::string(63, 'f')})}});
    c.face_dims = {1, 2, kH, kW};
    c.expect = 10002;  // the substitute has no such blob: the name went through whole
    add(c);
  }
  {
    Case c{"an input side below 4"};
    // The width stays at 64, so one short side is enough for a refusal.
    c.extra = Keys({{"height", 3}});
    c.expect = 2;
    c.logs = {{3, "input size (w:64, h:3) refused"}};
    add(c);
  }
  {
    Case c{"a key of the wrong type"};
    // The digits are the generated width, but as a string: the value is not converted, the type is
    // refused.
    c.extra = Keys({{"width", "64"}});
    c.expect = 2;
    c.logs = {{3, "config key width has a wrong type"}};
    add(c);
  }
  {
    Case c{"mode 47 without its compiled model"};
    c.mode = 47;
    // Three rows walk through this mode's checks in order: first no file, then the net file alone,
    // then both. Each added file moves the failure one step further.
    c.extra = Keys({{"mlmodel_name", "seg"}});
    c.expect = 8;
    c.logs = {{3, "found no $DIR\\seg.mlmodelc\\model.espresso.net.en2"}};
    add(c);
  }
  {
    Case c{"mode 47 without the shape file"};
    c.mode = 47;
    c.extra = Keys({{"mlmodel_name", "seg"}});
    c.extra_files = {"seg.mlmodelc/model.espresso.net.en2"};
    c.expect = 8;
    c.logs = {{3, "found no $DIR\\seg.mlmodelc\\model.espresso.shape.en2"}};
    add(c);
  }
  {
    Case c{"mode 47 has no engine here"};
    c.mode = 47;
    c.extra = Keys({{"mlmodel_name", "seg"}});
    c.extra_files = {"seg.mlmodelc/model.espresso.net.en2", "seg.mlmodelc/model.espresso.shape.en2"};
    c.expect = 3;
    c.logs = {{3, "CreateVEKModelEngine fail"}};
    // With both files found, Init stops at engine creation, and the substitute must not have
    // received any request.
    c.check = [](const Requests& r, const std::string&) { EXPECT_TRUE(r.empty()); };
    add(c);
  }
  {
    Case c{"mode 49 names the directory as structure"};
    c.mode = 49;
    c.extra = Keys({{"qnn_model_name", "humanseg"},
                    {"npu_input_name", "in"},
                    {"npu_output_name", List({"seg_mask", "seg_face"})}});
    c.check = [](const Requests& r, const std::string& dir) {
      // The structure field holds the bare directory here; only the weight file is named, from
      // qnn_model_name with .bin added.
      EXPECT_EQ(r.at(0).model_file, dir);
      EXPECT_EQ(r.at(0).weight_file, dir + "\\humanseg.bin");
      EXPECT_EQ(r.at(0).input_names, (std::vector<std::string>{"in"}));
    };
    add(c);
  }
  {
    Case c{"mode 49 without its file"};
    c.mode = 49;
    c.extra = Keys({{"qnn_model_name", "qnn"}});
    c.expect = 8;
    c.logs = {{3, "found no $DIR\\qnn.bin"}};
    add(c);
  }
  {
    Case c{"hv record: sizes exchanged"};
    c.hv = true;
    c.logs = {{1, "humansegment has hv model"}};
    c.check = [](const Requests& r, const std::string& dir) {
      ASSERT_EQ(r.size(), 2u);
      ExpectPlainRecord(r[0], dir, 2);
      EXPECT_EQ(r[1].model_file, dir + "\\humanseg_hv.json");
      EXPECT_EQ(r[1].weight_file, dir + "\\humanseg_hv.bin");
      EXPECT_EQ(r[1].output_names, r[0].output_names);
      // Height and width change places against the plain record: {1, 3, 64, 36} instead of {1, 3,
      // 36, 64}.
      ExpectDims(r[1], {{1, 3, kW, kH}});
    };
    add(c);
  }
  {
    Case c{"ch7 hv record: every input exchanged"};
    c.hv = true;
    c.ch7 = true;
    c.check = [](const Requests& r, const std::string&) {
      ASSERT_EQ(r.size(), 2u);
      ExpectDims(r[1], {{1, 3, kW, kH}, {1, 1, kW, kH}, {1, 3, kW, kH}});
    };
    add(c);
  }
  return cases;
}

TEST(SegmenterInit, ConfigurationModesAndRecords) {
  segtest::ScopedGpuEmulation gpu;
  segtest::ScopedEmptyBizConfig biz;
  vek::test::ScopedContext ctx;
  // Directory, engines, log and segmenter are made anew for each row, so files and half-finished
  // setups do not carry over to the next one.
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    vek::test::HumanSegModelOptions o = segtest::SmallModel(kW, kH, c.face);
    o.ch7 = c.ch7;
    o.hv = c.hv;
    o.extra = c.extra;
    ModelDir dir(o, c.file_name);
    for (const std::string& f : c.extra_files) dir.dir.Write(f, "{}");
    EngineSubstitute engine("");
    engine.Blob("seg_mask", c.mask_dims).Blob("seg_face", c.face_dims);
    // The same shapes are offered under the names 0 and 1 because mode 48 asks for its outputs by
    // these names.
    engine.Blob("0", c.mask_dims).Blob("1", c.face_dims);
    // The portrait engine answers its outputs turned.
    EngineSubstitute hv_engine("_hv");
    // For example {1, 2, 36, 64} becomes {1, 2, 64, 36}; rows that change the shapes have them
    // turned here as well.
    hv_engine.Blob("seg_mask", {c.mask_dims[0], c.mask_dims[1], c.mask_dims[3], c.mask_dims[2]})
        .Blob("seg_face", {c.face_dims[0], c.face_dims[1], c.face_dims[3], c.face_dims[2]});
    vek::test::ScopedDeviceAnswers answers(c.answers);
    LogCapture log;
    // Declared after the substitutes, device answers and log, so it is destroyed before them.
    VEKHumanSegment s;
    EXPECT_EQ(s.Init(ctx.get(), dir.path(), c.mode, false), c.expect) << log.Dump();
    for (const Log& l : c.logs) {
      EXPECT_TRUE(log.Has(kTag, l.level, Replace(l.text, dir.path()))) << Replace(l.text, dir.path()) << "\n"
                                                                         << log.Dump();
    }
    for (const std::string& text : c.absent) EXPECT_EQ(log.Count(text), 0) << text;
    // The joining order fixes the indexes used by the checks: the plain record is 0 and the hv
    // record is 1, whichever engine was requested first.
    Requests requests = engine.Requests();
    for (const ModelEngineRequest& r : hv_engine.Requests()) requests.push_back(r);
    if (c.check) c.check(requests, dir.path());
    if (c.state) c.state(s);
    if (c.expect != 0) {
      // A failed Init gives back what it made and stays half-way.
      EXPECT_EQ(engine.LiveEngines() + hv_engine.LiveEngines(), 0);
      EXPECT_EQ(s.Init(ctx.get(), dir.path(), c.mode, false), c.again);
    } else {
      EXPECT_EQ(s.Uninit(), 0);
      EXPECT_EQ(engine.LiveEngines() + hv_engine.LiveEngines(), 0);
    }
  }
}

TEST(SegmenterInit, SecondInitChangesNothing) {
  ModelDir dir(segtest::SmallModel());
  vek::test::ScopedContext ctx;
  VEKHumanSegment s;
  ASSERT_EQ(s.Init(ctx.get(), dir.path(), 0, false), 0);
  auto* blender = s.GetBlender();
  // Started after the first Init, so the message found below can only come from the second one.
  LogCapture log;
  EXPECT_EQ(s.Init(ctx.get(), dir.path(), 0, true), 18);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
  EXPECT_EQ(s.GetBlender(), blender);
  Bytes frame = vek::test::HumanSegSceneFrame(128, 72, 0, 0, VEKIMGFMT_NV12);
  // Neither 0 nor 1, so the later check proves that Process wrote the result.
  int has = -1;
  EXPECT_EQ(s.Process(frame.data(), 128, 72, VEKIMGFMT_NV12, 0, nullptr, &has, nullptr, nullptr, nullptr, 0, false,
                      nullptr),
            0);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(s.Uninit(), 0);
  // A repeated Uninit is reported with its own code, 5, and does nothing that prevents the Init
  // below.
  EXPECT_EQ(s.Uninit(), 5);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
  // Uninit returns the object to its first state: it may be set up again.
  EXPECT_EQ(s.Init(ctx.get(), dir.path(), 0, false), 0);
}

TEST(SegmenterInit, ComplexEngineTakesTheSecondRunningMode) {
  segtest::ScopedGpuEmulation gpu;
  segtest::ScopedComplexMode complex;
  segtest::ScopedEmptyBizConfig biz;
  // The entries for key 3 become 12, 3, 0. They live in a shared singleton, so the biz scope has
  // to be declared before them: it sets the configuration at both ends of the test.
  VEKBizConfig::GetInstance()->SetBizRunningMode(3, 12);
  VEKBizConfig::GetInstance()->PushBizRunningMode(3, 3);  // a GPU mode: skipped
  VEKBizConfig::GetInstance()->PushBizRunningMode(3, 0);
  ModelDir dir(segtest::SmallModel());
  vek::test::ScopedContext ctx;
  struct Row {
    int mode;
    // For mode 12 the entries 12 and 3 are passed over and 0 becomes the second mode. For mode 0
    // the list is not used and the record carries 54.
    int second;
  } rows[] = {{12, 0}, {0, 54} /* not a GPU mode: the plain engine */};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    EngineSubstitute engine("");
    // The small model has no face output by default, so the mask is the only blob the engine has
    // to offer.
    engine.Blob("seg_mask", {1, 2, 36, 64});
    VEKHumanSegment s;
    ASSERT_EQ(s.Init(ctx.get(), dir.path(), row.mode, false), 0);
    ASSERT_EQ(engine.Requests().size(), 1u);
    EXPECT_EQ(engine.Requests()[0].running_mode, row.mode);
    EXPECT_EQ(engine.Requests()[0].second_running_mode, row.second);
  }
}

}  // namespace
