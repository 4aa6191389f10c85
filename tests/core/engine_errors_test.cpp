// Bad models, bad records and bad handles: a clear code, a log line naming the file and the reason,
// no engine, and nothing thrown.
#include <gtest/gtest.h>

#include <functional>

#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace {

using vek::test::EngineRecord;
using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::TempDir;
using vek::test::TinyNet;

// The model every case starts from: data {1, 3, 4, 4} -> conv -> prob.
TinyNet GoodNet() {
  // Six weights for two outputs over three channels take 24 bytes and the two biases 8 more, so
  // m.bin holds 32 bytes. The cases below count on these sizes. Each row of weights picks one
  // channel, which makes the first two channels the logits.
  return TinyNet::SoftmaxHead("data", {1, 3, 4, 4}, "prob", {1, 0, 0, 0, 1, 0}, {0, 0});
}

// The blobs a case's record names.
struct Blobs {
  // The defaults agree with GoodNet, so a case that leaves them alone fails only for what it
  // changed in the files.
  std::vector<std::pair<std::string, std::array<int, 4>>> inputs = {{"data", {1, 3, 4, 4}}};
  std::vector<std::string> outputs = {"prob"};
};

// One way to spoil a good model, and the refusal it must cause. The loop at the end of the test
// writes the good files, lets setup damage them or redirect the paths and blob names, and only
// then builds the record from what setup left behind.
struct ModelCase {
  const char* label;
  // Changes the files of dir (m.json, m.bin written from GoodNet), the paths and the blobs of the
  // record; answers the start of the log text expected.
  std::function<std::string(TempDir& dir, std::string& json, std::string& bin, Blobs& blobs)> setup;
  VEKErrorCode_ code;
};

// Replaces m.json with a graph of one layer over the usual 1x3x4x4 input. The text is parsed and
// written out again, so layer_json has to be one valid JSON object. The file m.bin is left as
// GoodNet wrote it; a case whose blobs need other sizes must write its own.
std::string WithLayer(TempDir& dir, const std::string& layer_json) {
  Json::Value graph;
  Json::Reader().parse(R"({"inputs": [{"name": "data", "shape": [1, 3, 4, 4]}], "layers": [)" + layer_json + "]}", graph);
  dir.Write("m.json", Json::StyledWriter().write(graph));
  return dir.File("m.json");
}

TEST(EngineErrors, BadModelsAreRefusedWithTheFileAndTheReason) {
  const ModelCase cases[] = {
      {"structure file missing",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // Only the path changes; the good m.json stays in the directory, so picking it up by
         // mistake would make the create call succeed.
         json = dir.File("none.json");
         return "model " + json + ": cannot be opened (No such file or directory)";
       },
       VEK_CORE_BAD_MODEL},
      {"structure file is a directory (a model directory given as the structure)",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // On Linux a directory can be opened for reading, so a failed open is not enough to catch
         // this and the file kind has to be checked as well.
         json = dir.path();
         return "model " + json + ": is not a regular file";
       },
       VEK_CORE_BAD_MODEL},
      {"weight file missing",
       [](TempDir& dir, std::string& json, std::string& bin, Blobs&) {
         // The message still starts with the structure's path, since that is how a model is named
         // in the log; the weight file follows as the reason.
         bin = dir.File("none.bin");
         return "model " + json + ": weight file " + bin + " cannot be opened (No such file or directory)";
       },
       VEK_CORE_BAD_MODEL},
      {"weight file truncated",
       [](TempDir& dir, std::string& json, std::string& bin, Blobs&) {
         // Ten bytes cannot hold the first blob, whose six floats end at byte 24. The message
         // gives both numbers, so a short copy can be told from a wrong offset.
         dir.Write("m.bin", std::string(10, '\0'));
         return "model " + json +
                ": layer prob_logits (Convolution): weight blob 0 needs bytes 0 to 24 but the weights hold 10 "
                "(truncated weight file?)";
       },
       VEK_CORE_BAD_MODEL},
      {"structure is not JSON",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // The text is 12 characters long, so the parser runs out of input at column 13. JsonCpp
         // spreads its message over several lines; the expected text has it on one, which keeps
         // the refusal a single log line.
         dir.Write("m.json", "{\"inputs\": [");
         return "model " + json + ": the structure does not parse as JSON (* Line 1, Column 13   Syntax error: value, object or array expected.)";
       },
       VEK_CORE_BAD_MODEL},
      {"structure is an ncnn .param",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // A known but unread format gets VEK_ERR_NOT_SUPPORTED, unlike the broken JSON above: the
         // file may be perfectly good, and the message tells the user what to convert it to.
         json = dir.Write("m.param", "7767517\n3 3\nInput data 0 1 data\n");
         return "model " + json + ": ncnn .param structures are not read here; write the graph as JSON";
       },
       VEK_ERR_NOT_SUPPORTED},
      {"structure is OpenVINO XML",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // This also begins as well-formed XML, so the refusal concerns the format and not damage
         // to the file.
         json = dir.Write("m.xml", "<?xml version=\"1.0\"?>\n<net name=\"m\"/>\n");
         return "model " + json + ": XML (OpenVINO) structures are not read here; write the graph as JSON";
       },
       VEK_ERR_NOT_SUPPORTED},
      {"unknown layer type",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // An unknown type has a code of its own, which lets a caller tell a layer that is missing
         // here from a model that is damaged.
         WithLayer(dir, R"({"type": "Frobnicate", "name": "prob", "bottoms": ["data"]})");
         return "model " + json + ": layer prob has the unknown type Frobnicate";
       },
       VEK_CORE_UNKNOWN_LAYER},
      {"misspelt parameter",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // The slip must be an error: if unknown keys were skipped, the layer would run with its
         // default axis and the typing mistake would go unnoticed.
         WithLayer(dir, R"({"type": "Softmax", "name": "prob", "bottoms": ["data"], "params": {"axsi": 1}})");
         return "model " + json + ": layer prob (Softmax): has the unknown parameter \"axsi\"";
       },
       VEK_CORE_BAD_MODEL},
      {"weights of the wrong shape",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // With kernel 1 and three input channels the weights should be [2, 3, 1, 1]. The shape
         // given holds 2 * 3 * 3 * 1 = 18 floats, 72 bytes, which is why the bias starts at offset
         // 72.
         WithLayer(dir, R"({"type": "Convolution", "name": "prob", "bottoms": ["data"], "params": {"num_output": 2, "kernel": 1},
                            "blobs": [{"offset": 0, "shape": [2, 3, 3, 1]}, {"offset": 72, "shape": [2]}]})");
         // 72 bytes of weights and 8 of bias: the file is long enough, so the shape is what gets
         // refused and not a truncated file.
         dir.Write("m.bin", std::string(80, '\0'));
         return "model " + json +
                ": layer prob (Convolution): weight blob must be [num_output, in_channels / group, kernel_h, kernel_w]";
       },
       VEK_CORE_BAD_MODEL},
      {"layer reads a blob nothing gives",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // The bottom is one letter away from the declared input, and the message names the
         // missing blob so that the slip is easy to find.
         WithLayer(dir, R"({"type": "Sigmoid", "name": "prob", "bottoms": ["date"]})");
         return "model " + json + ": layer prob reads blob date, which no input or earlier layer gives";
       },
       VEK_CORE_BAD_MODEL},
      {"layer that does not fit its input",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // These weights agree with num_output and kernel, so the layer is sound on its own. They
         // expect five input channels while data has three, which shows only when the layer is
         // fitted to its input.
         WithLayer(dir, R"({"type": "Convolution", "name": "prob", "bottoms": ["data"], "params": {"num_output": 2, "kernel": 1},
                            "blobs": [{"offset": 0, "shape": [2, 5, 1, 1]}, {"offset": 40, "shape": [2]}]})");
         // 2 * 5 floats make 40 bytes and the bias adds 8, so both blobs lie inside the file.
         dir.Write("m.bin", std::string(48, '\0'));
         return std::string("model ") + json + ": layer prob (Convolution) does not fit its inputs";
       },
       VEK_CORE_BAD_MODEL},
      {"record input not in the model",
       [](TempDir&, std::string& json, std::string&, Blobs& blobs) {
         // The files are good in this case and the next two; only the record disagrees with them,
         // hence VEK_CORE_BLOB_MISMATCH. The message names the model's blob that was left unfed,
         // not the record's stray name.
         blobs.inputs[0].first = "Input_0_0";
         return "model " + json + ": the model's input data is not among the record's inputs";
       },
       VEK_CORE_BLOB_MISMATCH},
      {"record output not in the model",
       [](TempDir&, std::string& json, std::string&, Blobs& blobs) {
         // For outputs the check runs the other way: the name asked for in the record is looked up
         // in the model.
         blobs.outputs = {"Softmax_0"};
         return "model " + json + ": output blob Softmax_0 is not in the model";
       },
       VEK_CORE_BLOB_MISMATCH},
      {"record shape against the model's",
       [](TempDir&, std::string& json, std::string&, Blobs& blobs) {
         // The model fixes its height and width at 4, so the record may not choose others.
         blobs.inputs[0].second = {1, 3, 8, 8};
         return "model " + json + ": input data: the record's shape 1x3x8x8 does not match the model's 1x3x4x4";
       },
       VEK_CORE_BLOB_MISMATCH},
      // OpenCV checks the parameters of few of its layers: only a listed few are handed over.
      {"OpenCV layer that is not handed over (crashed OpenCV unchecked)",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // The prefix alone gives no access to OpenCV: a type outside the list is answered exactly
         // like a type nobody has heard of.
         WithLayer(dir, R"({"type": "opencv:GRU", "name": "prob", "bottoms": ["data"], "params": {"hidden_size": 4}})");
         return "model " + json + ": layer prob has the unknown type opencv:GRU";
       },
       VEK_CORE_UNKNOWN_LAYER},
      {"OpenCV cumulative sum",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         WithLayer(dir, R"({"type": "opencv:CumSum", "name": "prob", "bottoms": ["data"]})");
         return "model " + json + ": layer prob has the unknown type opencv:CumSum";
       },
       VEK_CORE_UNKNOWN_LAYER},
      {"OpenCV layer with a parameter it does not take",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // This type is on the list, so the refusal is about the parameter and the code is
         // VEK_CORE_BAD_MODEL, not the unknown-layer code of the two cases above.
         WithLayer(dir, R"({"type": "opencv:ELU", "name": "prob", "bottoms": ["data"], "params": {"beta": 1}})");
         return "model " + json + ": layer prob (opencv:ELU): has the unknown parameter \"beta\"";
       },
       VEK_CORE_BAD_MODEL},
      {"OpenCV layer with weights",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // The blob of two floats fits inside the 32 bytes of m.bin, so its presence is the
         // problem and not its range. The expected text stops at the layer's name and leaves the
         // rest of the wording free.
         WithLayer(dir, R"({"type": "opencv:AbsVal", "name": "prob", "bottoms": ["data"], "blobs": [{"offset": 0, "shape": [2]}]})");
         return "model " + json + ": layer prob (opencv:AbsVal):";
       },
       VEK_CORE_BAD_MODEL},
      {"number beyond the float range",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // 1e300 is a valid JSON number and fits a double, but a float ends near 3.4e38, so
         // narrowing it would give infinity.
         WithLayer(dir, R"({"type": "opencv:Power", "name": "prob", "bottoms": ["data"], "params": {"power": 1e300}})");
         return "model " + json + ": layer prob (opencv:Power): \"power\" must be a finite number";
       },
       VEK_CORE_BAD_MODEL},
      // Sizes are checked before anything is allocated for them (the staging of this input took 8 GiB).
      {"declared input past the blob cap",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // 2 * 32768 * 32768 floats are 2^31 values or 8 GiB, against a cap of 1 GiB. The file is
         // written directly because WithLayer always declares the small input.
         dir.Write("m.json", R"({"inputs": [{"name": "data", "shape": [1, 2, 32768, 32768]}],
                                  "layers": [{"type": "Sigmoid", "name": "prob", "bottoms": ["data"]}]})");
         return "model " + json + ": input data: \"shape\" is too large: past the blob cap of 1073741824 bytes";
       },
       VEK_CORE_BAD_MODEL},
      {"layer output past the blob cap",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // Here the input is tiny and the size comes from a parameter: 3 * 16384 * 16384 floats
         // are 3 GiB. The output shape therefore has to be checked as well as the declared inputs.
         WithLayer(dir, R"({"type": "Resize", "name": "prob", "bottoms": ["data"], "params": {"size": [16384, 16384]}})");
         return "model " + json + ": layer prob (Resize) would make an output of 1x3x16384x16384, past the blob cap";
       },
       VEK_CORE_BAD_MODEL},
      {"plain text named as sealed",
       [](TempDir& dir, std::string& json, std::string&, Blobs&) {
         // The content is a good structure, so this would load if the reader fell back to plain
         // JSON. A name that promises a sealed file must not be accepted with unsealed content.
         json = dir.Write("m.json.en2", GoodNet().StructureText());
         return "model " + json + ": is named as sealed but is not a sealed container";
       },
       VEK_CORE_BAD_MODEL},
  };
  // One context serves all cases, so a refused model must also leave the context fit for the next
  // create call.
  ScopedContext ctx;
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory for each case keeps one case's damaged files away from the next.
    TempDir dir;
    ASSERT_TRUE(GoodNet().Write(dir.File("m")));
    std::string json = dir.File("m.json"), bin = dir.File("m.bin");
    Blobs blobs;
    // Has to run before the record is built, since it may change the paths and the blob names that
    // the record is given.
    std::string expected = c.setup(dir, json, bin, blobs);
    EngineRecord record(json, bin);
    for (const auto& input : blobs.inputs) record.Input(input.first, input.second);
    for (const std::string& output : blobs.outputs) record.Output(output);
    LogCapture log;
    // Starts as a made-up non-null handle, so the check for null below proves that a failed create
    // call clears the output.
    VEKHANDLE engine = reinterpret_cast<VEKHANDLE>(1);
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), c.code);
    EXPECT_EQ(engine, nullptr);
    bool found = false;
    for (const vek::test::LogLine& line : log.Lines()) {
      // Only the start of the line is compared, so a message may carry on with more detail. Level
      // and tag must match too, and other lines may come before or after it.
      found = found || (line.level == VEK_LOG_ERROR && line.tag == "VEKModelEngine" &&
                        line.text.compare(0, expected.size(), expected) == 0);
    }
    EXPECT_TRUE(found) << "expected: " << expected << "\n" << log.Dump();
  }
}

// The files are written in good order and stay so; each case breaks one field of an otherwise
// valid record. That way a refusal can only come from the record.
TEST(EngineErrors, BadRecordsAreRefusedBeforeAnyFileIsRead) {
  TempDir dir;
  ASSERT_TRUE(GoodNet().Write(dir.File("m")));
  ScopedContext ctx;
  struct Case {
    const char* label;
    // Edits the raw record just before the create call. Through the const_casts some cases reach
    // into the arrays behind it, for instance turning the height in 1x3x4x4 into -4. The stale
    // description is the record's own address: not null, but never handed out as a description.
    std::function<void(VEKModelEngineParam_*)> change;
    // A record that is malformed gets VEK_ERR_INVALID_PARAM; one that is well formed but asks for
    // a running mode this machine lacks gets VEK_ERR_NOT_SUPPORTED.
    VEKErrorCode_ code;
    const char* log;
  } cases[] = {
      {"record not zero-filled", [](VEKModelEngineParam_* p) { p->fixed_word = 0; }, VEK_ERR_INVALID_PARAM,
       "VEKModelEngineCreate: the record's fixed word is 0, not 1 (record not zero-filled?)"},
      {"no inputs", [](VEKModelEngineParam_* p) { p->input_count = 0; }, VEK_ERR_INVALID_PARAM,
       "VEKModelEngineCreate: the record's input count 0 is outside 1 to 64"},
      {"no output names", [](VEKModelEngineParam_* p) { p->output_names = nullptr; }, VEK_ERR_INVALID_PARAM,
       "VEKModelEngineCreate: the record has no output names"},
      {"a null input name", [](VEKModelEngineParam_* p) { const_cast<const char**>(p->input_names)[0] = nullptr; },
       VEK_ERR_INVALID_PARAM, "VEKModelEngineCreate: the record's input name 0 is empty"},
      {"a negative dimension", [](VEKModelEngineParam_* p) { const_cast<int*>(p->input_dims)[2] = -4; },
       VEK_ERR_INVALID_PARAM, "VEKModelEngineCreate: input data has the dimension -4 in the record"},
      {"a GPU running mode", [](VEKModelEngineParam_* p) { p->running_mode = 3; }, VEK_ERR_NOT_SUPPORTED,
       "VEKModelEngineCreate: running mode 3 does not run here (code 5)"},
      {"running mode none", [](VEKModelEngineParam_* p) { p->running_mode = 54; }, VEK_ERR_NOT_SUPPORTED,
       "VEKModelEngineCreate: running mode 54 does not run here (code 5)"},
      {"an 8-bit quantised code without its table", [](VEKModelEngineParam_* p) { p->output_data_code = 35; },
       VEK_ERR_INVALID_PARAM,
       "VEKModelEngineCreate: 8-bit quantised data codes need the quantisation table as the record's extra file"},
      {"an unknown data code", [](VEKModelEngineParam_* p) { p->input_data_code = 99; }, VEK_ERR_INVALID_PARAM,
       "VEKModelEngineCreate: unknown input data code 99"},
      {"no model at all", [](VEKModelEngineParam_* p) { p->model_file = nullptr; }, VEK_ERR_INVALID_PARAM,
       "VEKModelEngineCreate: the record names no model file and no model description"},
      {"a stale description", [](VEKModelEngineParam_* p) { p->model_desc = p; }, VEK_ERR_INVALID_PARAM,
       "VEKModelEngineCreate: the record's model description is not a live description"},
      {"an extra-file flag without a file", [](VEKModelEngineParam_* p) { p->has_extra_file = 1; },
       VEK_ERR_INVALID_PARAM, "VEKModelEngineCreate: the record flags an extra file but names none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, because the change is made in place and would otherwise carry
    // over.
    EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
    record.Input("data", {1, 3, 4, 4}).Output("prob");
    VEKModelEngineParam_* p = record.get();
    c.change(p);
    LogCapture log;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), p, &engine), c.code);
    EXPECT_EQ(engine, nullptr);
    EXPECT_TRUE(log.Has("VEKModelEngine", VEK_LOG_ERROR, c.log)) << log.Dump();
  }

  // Null pointers at the door, for both create calls and the object form.
  EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
  // This record is left intact, so the null arguments below are the only thing to refuse.
  record.Input("data", {1, 3, 4, 4}).Output("prob");
  LogCapture log;
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKModelEngineCreate(nullptr, record.get(), &engine), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("VEKModelEngineCreate: not an inference context"));
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), nullptr, &engine), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("VEKModelEngineCreate: no engine record"));
  // Without a place to put the handle the call must refuse, or the caller could never destroy the
  // engine.
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelEngineComplexCreate(ctx.get(), record.get(), nullptr, 0, nullptr), VEK_ERR_INVALID_PARAM);
  vek::VEKEngine* object = nullptr;
  EXPECT_EQ(vek::CreateVEKModelEngine(ctx.get(), nullptr, &object), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(object, nullptr);
}

// Keeps one good engine through three stages: bad arguments while it is live, a normal run to show
// they did no harm, and every kind of call again after it is destroyed.
TEST(EngineErrors, HandlesAndBuffersAreChecked) {
  TempDir dir;
  ASSERT_TRUE(GoodNet().Write(dir.File("m")));
  ScopedContext ctx;
  EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
  record.Input("data", {1, 3, 4, 4}).Output("prob");
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);

  LogCapture log;
  // One input of 3 * 4 * 4 floats and one output of 2 * 4 * 4.
  std::vector<float> in(48), out(32);
  float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  // A table that exists but holds a null entry; this is a separate mistake from passing no table
  // at all and needs its own check per blob.
  float* no_buffer[] = {nullptr};
  int dims[4];
  EXPECT_EQ(VEKModelEngineDoProcess(engine, nullptr, outs), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, no_buffer), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("model " + dir.File("m.json") + ": run without a buffer for output prob")) << log.Dump();
  EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, nullptr, dims), VEK_ERR_INVALID_PARAM);
  // A null name is a bad argument, while a name that is well formed but unknown is a mismatch with
  // the model, so the two codes differ.
  EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, "conv", dims), VEK_CORE_BLOB_MISMATCH);
  EXPECT_TRUE(log.Has("model " + dir.File("m.json") + ": has no input or output blob named conv"));
  EXPECT_EQ(VEKModelEngineConfig(engine, "prob", "{}"), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);  // still usable after the refusals

  EXPECT_EQ(VEKModelEngineDestroy(engine), VEK_OK);
  // A destroyed engine is no longer reached through its handle.
  EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_ERR_INVALID_PARAM);
  // The variable still holds the old, non-null value, so a null check alone would not catch this;
  // the handle has to be recognised as no longer live.
  EXPECT_TRUE(log.Has("VEKModelEngine", VEK_LOG_ERROR, "VEKModelEngineDoProcess: not a live engine"));
  EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, "prob", dims), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelEngineClearCalcCache(engine), VEK_ERR_INVALID_PARAM);
  // A second destroy is answered with an error and must not free the engine twice.
  EXPECT_EQ(VEKModelEngineDestroy(engine), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelEngineDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::DestroyVEKEngine(nullptr), VEK_ERR_INVALID_PARAM);
}

// One description goes through the whole test. Refused calls are mixed with accepted ones, which
// shows that a refusal leaves the description usable.
TEST(EngineErrors, DescriptionCallsCheckTheirArguments) {
  VEKHANDLE desc = nullptr;
  ASSERT_EQ(VEKGetModelDesc(&desc), VEK_OK);
  const char* to_prob[] = {"prob"};
  const char* from_data[] = {"data"};
  const char* null_name[] = {nullptr};
  const char* dims[] = {"3", "4", "4"};
  const char* bad_dims[] = {"3", "four", "4"};
  // Six floats are 24 bytes, but the blobs text below describes 2 * 3 * 1 * 1 plus 2, eight floats
  // or 32 bytes. The mismatch has to be caught here, before something reads past the array.
  float weights[6] = {0};
  const char* wrong_blobs[] = {"blobs=2x3x1x1;2"};
  LogCapture log;
  EXPECT_EQ(VEKModelDescAddLayer(nullptr, "Input", 3, dims, 0, nullptr, 1, to_prob, "data"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelDescAddLayer(desc, "Input", 3, bad_dims, 0, nullptr, 1, to_prob, "data"), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("VEKModelDescAddLayer: input data takes 3 or 4 whole-number dimensions"));
  // The same name was refused a moment ago for its bad dimensions. It is accepted now, so a
  // refused layer must not reserve its name.
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Input", 3, dims, 0, nullptr, 1, to_prob, "data"), VEK_OK);
  // Layers and inputs share one set of names: a Sigmoid may not be called data once the input is.
  EXPECT_EQ(VEKModelDescAddLayer(desc, "Sigmoid", 0, nullptr, 1, from_data, 0, nullptr, "data"), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("VEKModelDescAddLayer: the name data is taken"));
  EXPECT_EQ(VEKModelDescAddLayer(desc, nullptr, 0, nullptr, 1, from_data, 0, nullptr, "prob"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelDescAddLayer(desc, "Sigmoid", 0, nullptr, 1, null_name, 0, nullptr, "prob"), VEK_ERR_INVALID_PARAM);
  // A count of 2 with no array behind it; the line above has the array but a null entry in it.
  EXPECT_EQ(VEKModelDescAddLayer(desc, "Sigmoid", 0, nullptr, 2, nullptr, 0, nullptr, "prob"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelDescAddLayerWithBin(desc, "Convolution", 1, wrong_blobs, sizeof(weights), weights, 1, from_data, 0,
                                        nullptr, "prob"),
            VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("VEKModelDescAddLayer: layer prob: \"blobs=2x3x1x1;2\" does not describe its 24 bytes of floats"));
  // The byte count is signed, so a negative value must be stopped before it is used as a size.
  EXPECT_EQ(VEKModelDescAddLayerWithBin(desc, "Lut", 0, nullptr, -1, weights, 1, from_data, 0, nullptr, "prob"),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKModelDescRelease(desc), VEK_OK);
  // The handle is spent after the first release, just as an engine's is after its destroy call.
  EXPECT_EQ(VEKModelDescRelease(desc), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGetModelDesc(nullptr), VEK_ERR_INVALID_PARAM);
}

// A description whose two ends disagree (a consumer that does not read the layer) is refused when
// the engine is made, and the description is released all the same.
TEST(EngineErrors, DescriptionWithInconsistentLinksIsRefused) {
  ScopedContext ctx;
  VEKHANDLE desc = nullptr;
  ASSERT_EQ(VEKGetModelDesc(&desc), VEK_OK);
  const char* dims[] = {"3", "4", "4"};
  const char* to_other[] = {"other"};
  const char* from_data[] = {"data"};
  // The consumer is accepted without being known yet, because layers are added one by one and a
  // reader may follow later. Only the create call sees the finished graph and can tell that other
  // never came.
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Input", 3, dims, 0, nullptr, 1, to_other, "data"), VEK_OK);
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Sigmoid", 0, nullptr, 1, from_data, 0, nullptr, "prob"), VEK_OK);
  EngineRecord record;
  // The second argument names the description; having no file path, the log calls the model by
  // this name.
  record.Input("data", {1, 3, 4, 4}).Output("prob").Desc(desc, "links");
  LogCapture log;
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
  EXPECT_TRUE(log.Has("model in-memory links: \"data\" names the consumer other, which is not a layer")) << log.Dump();
  EXPECT_EQ(VEKModelDescRelease(desc), VEK_ERR_INVALID_PARAM);  // already released by the create call
}

}  // namespace
