// State pairs of recurrent models: an output fed back as an input of the next run, zeros at creation
// and after VEKModelEngineClearCalcCache, in graphs and in ONNX models alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/onnxwriter.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"

namespace {

using vek::test::EngineRecord;
using vek::test::LogCapture;
using vek::test::OnnxModel;
using vek::test::ScopedContext;
using vek::test::TempDir;
using vek::test::TinyNet;

// A key given twice keeps its last value, and an empty list gives an empty object, not a null
// value.
Json::Value Params(std::initializer_list<std::pair<const char*, Json::Value>> entries) {
  Json::Value p(Json::objectValue);
  for (const auto& e : entries) p[e.first] = e.second;
  return p;
}

// memory = x + memory before; visible = 2 * memory.
TinyNet AccumulatingGraph() {
  TinyNet net;
  net.Input("Input_1", {1, 1, 1, 4}).Input("memory_in", {1, 1, 1, 4});
  net.Layer("Eltwise", "memory", {"Input_1", "memory_in"});
  net.Layer("Power", "Linear_4", {"memory"}, Params({{"scale", 2.0}}));
  // Names the input first, then the blob whose value it takes at the next run. What is fed back is
  // memory before the doubling, not Linear_4.
  net.State("memory_in", "memory");
  return net;
}

// The same as an ONNX model: h = x + s, y = h + h.
OnnxModel AccumulatingOnnx() {
  OnnxModel m;
  // h is declared as a model output beside y, although the tests' records ask only for Linear_4,
  // which maps to y.
  m.Input("x", {1, 1, 1, 4}).Input("s", {1, 1, 1, 4}).Output("y", {1, 1, 1, 4}).Output("h", {1, 1, 1, 4});
  m.Node("Add", {"x", "s"}, {"h"}).Node("Add", {"h", "h"}, {"y"});
  return m;
}

// An entry's name is what the record uses, and its onnx value is the model's own name. The state
// pair mixes the two: its input is the structure's memory_in, its output the model's h.
const char* kOnnxStructure = R"({
  "format": "onnx",
  "inputs": [{"name": "Input_1", "onnx": "x", "shape": [1, 1, 1, 4]},
             {"name": "memory_in", "onnx": "s", "shape": [1, 1, 1, 4]}],
  "outputs": [{"name": "Linear_4", "onnx": "y"}],
  "states": [{"input": "memory_in", "output": "h"}]
})";

// Writes the model of the kind and answers its structure path; the weights go to base.bin.
std::string WriteModel(const TempDir& dir, bool onnx) {
  // Both branches leave the structure at m.json and the weights at m.bin, so one record serves
  // either kind. The ONNX writer gets only the model's path, so its structure is written
  // separately.
  if (onnx) {
    EXPECT_TRUE(AccumulatingOnnx().Write(dir.File("m.bin")));
    return dir.Write("m.json", kOnnxStructure);
  }
  EXPECT_TRUE(AccumulatingGraph().Write(dir.File("m")));
  return dir.File("m.json");
}

TEST(EngineState, StatePairsCarryTheirValueUntilTheClear) {
  for (bool onnx : {false, true}) {
    SCOPED_TRACE(onnx ? "onnx" : "graph");
    TempDir dir;
    ScopedContext ctx;
    const std::string structure = WriteModel(dir, onnx);
    EngineRecord record(structure, dir.File("m.bin"));
    // memory_in is left out on purpose: a record that lists a state input is refused with
    // VEK_CORE_BLOB_MISMATCH, as the next test shows.
    record.Input("Input_1", {1, 1, 1, 4}).Output("Linear_4");
    LogCapture log;
    VEKHANDLE engine = nullptr;
    ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK) << log.Dump();
    int dims[4];
    EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, "Linear_4", dims), VEK_OK);
    EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, "memory_in", dims), VEK_CORE_BLOB_MISMATCH);  // not the caller's

    std::vector<float> x = {1, 2, 3, -4}, y(4);
    float* ins[] = {x.data()};
    float* outs[] = {y.data()};
    auto run = [&]() {
      EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
      return y;
    };
    // The warm-up at creation left nothing behind.
    EXPECT_EQ(run(), (std::vector<float>{2, 4, 6, -8}));
    EXPECT_EQ(run(), (std::vector<float>{4, 8, 12, -16}));
    // Assigning four values to a vector of four reuses its storage, so the pointer in ins still
    // holds. A longer list could move the data and leave ins dangling.
    x = {0.5f, 0, 0, 1};
    EXPECT_EQ(run(), (std::vector<float>{5, 8, 12, -14}));
    // Zeroes the memory while keeping the engine. The input does not change, so the next run gives
    // just 2 * x.
    EXPECT_EQ(VEKModelEngineClearCalcCache(engine), VEK_OK);
    EXPECT_EQ(run(), (std::vector<float>{1, 0, 0, 2}));
    EXPECT_EQ(run(), (std::vector<float>{2, 0, 0, 4}));
    VEKModelEngineDestroy(engine);
  }
}

TEST(EngineState, StatePairsThatDoNotFitAreRefused) {
  struct Case {
    const char* label;
    // Held as JSON text so that a case can also carry an object where a list is expected, or a key
    // the loader does not know.
    std::string states;  // the "states" entry of the graph
    bool record_names_state;
    VEKErrorCode_ code;
    std::string log;
  } cases[] = {
      {"output not in the graph", R"([{"input": "memory_in", "output": "nowhere"}])", false, VEK_CORE_BAD_MODEL,
       "state 0: output nowhere is not a blob of the graph"},
      {"input not declared", R"([{"input": "hidden", "output": "memory"}])", false, VEK_CORE_BAD_MODEL,
       "state 0: hidden is not an input of the structure"},
      {"unknown key", R"([{"input": "memory_in", "output": "memory", "init": 0}])", false, VEK_CORE_BAD_MODEL,
       "state 0: unknown key \"init\""},
      {"one input, two pairs", R"([{"input": "memory_in", "output": "memory"}, {"input": "memory_in", "output": "Linear_4"}])",
       false, VEK_CORE_BAD_MODEL, "state 1: state input memory_in is fed by two pairs"},
      {"not a list", R"({"input": "memory_in"})", false, VEK_CORE_BAD_MODEL, "\"states\" must list the state pairs"},
      {"state input in the record", R"([{"input": "memory_in", "output": "memory"}])", true, VEK_CORE_BLOB_MISMATCH,
       "input memory_in is a state input, fed by the engine itself, and cannot be among the record's inputs"},
      {"output of another size", R"([{"input": "memory_in", "output": "pooled"}])", false, VEK_CORE_BLOB_MISMATCH,
       "state output pooled gives 1 values, state input memory_in takes 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ScopedContext ctx;
    TinyNet net;
    net.Input("Input_1", {1, 1, 1, 4}).Input("memory_in", {1, 1, 1, 4});
    net.Layer("Eltwise", "memory", {"Input_1", "memory_in"});
    net.Layer("Power", "Linear_4", {"memory"}, Params({{"scale", 2.0}}));
    // Global averaging turns the four values of memory into one. The size case thus has a blob
    // that does exist in the graph but cannot fill the four-value input.
    net.Layer("Pooling", "pooled", {"memory"}, Params({{"pool", "ave"}, {"global", true}}));
    Json::Value graph = net.Structure();
    Json::Value states;
    Json::Reader().parse(c.states, states);
    graph["states"] = states;
    ASSERT_TRUE(net.Write(dir.File("m")));
    // Must follow net.Write, whose m.json lacks the case's states. This replaces that file and
    // leaves m.bin alone.
    dir.Write("m.json", Json::StyledWriter().write(graph));
    EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
    record.Input("Input_1", {1, 1, 1, 4});
    // The state pair itself is valid in this case. What is refused is that the caller would feed
    // the same input as the engine.
    if (c.record_names_state) record.Input("memory_in", {1, 1, 1, 4});
    record.Output("Linear_4");
    LogCapture log;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), c.code);
    EXPECT_EQ(engine, nullptr);
    // Exactly one line is expected, so a message logged again further up the call would fail the
    // case.
    EXPECT_EQ(log.Count(c.log), 1) << log.Dump();
  }
}

TEST(EngineState, OnnxStateNamesMustBeTheModels) {
  struct Case {
    const char* label;
    const char* states;
    VEKErrorCode_ code;
    const char* log;
  } cases[] = {
      {"output not in the model", R"([{"input": "memory_in", "output": "c"}])", VEK_CORE_BLOB_MISMATCH,
       "state output c is not a node output of the model"},
      {"input without a shape", nullptr, VEK_CORE_BAD_MODEL, "state 0: state input memory_in needs a \"shape\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ScopedContext ctx;
    ASSERT_TRUE(AccumulatingOnnx().Write(dir.File("m.bin")));
    Json::Value structure;
    Json::Reader().parse(kOnnxStructure, structure);
    // A case either replaces the state list or, with null, keeps it and takes the shape from
    // memory_in, the second input. The name c is refused because the model's nodes give only h and
    // y.
    if (c.states != nullptr) {
      Json::Reader().parse(c.states, structure["states"]);
    } else {
      structure["inputs"][1].removeMember("shape");
    }
    dir.Write("m.json", Json::StyledWriter().write(structure));
    EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
    record.Input("Input_1", {1, 1, 1, 4}).Output("Linear_4");
    LogCapture log;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), c.code);
    EXPECT_EQ(log.Count(c.log), 1) << log.Dump();
  }
}

}  // namespace
