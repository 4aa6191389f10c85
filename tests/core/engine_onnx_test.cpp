// A structure file that names an ONNX model in its .bin, with the feature's blob names mapped to
// the model's own.
#include <gtest/gtest.h>

#include <cmath>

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

// x {1, 3, 4, 4} -> 1x1 Conv to 2 channels -> Relu -> y; also the logits as a second output z.
OnnxModel SmallModel(const std::vector<float>& w, const std::vector<float>& b) {
  OnnxModel m;
  m.Input("x", {1, 3, 4, 4}).Output("y", {1, 2, 4, 4}).Output("z", {1, 2, 4, 4});
  m.Initializer("w", {2, 3, 1, 1}, w).Initializer("b", {2}, b);
  m.Node("Conv", {"x", "w", "b"}, {"z"}, {{"kernel_shape", {1, 1}}});
  m.Node("Relu", {"z"}, {"y"});
  return m;
}

const char* kStructure = R"({
  "format": "onnx",
  "inputs": [{"name": "Input_0_0", "onnx": "x", "shape": [1, 3, 4, 4]}],
  "outputs": [{"name": "Relu_0", "onnx": "y"}, {"name": "Conv_0", "onnx": "z"}]
})";

TEST(EngineOnnx, RunsWithTheFeatureBlobNames) {
  TempDir dir;
  ScopedContext ctx;
  const std::vector<float> w = {1, -1, 0.5f, -2, 0.25f, 1}, b = {0.5f, -0.25f};
  ASSERT_TRUE(SmallModel(w, b).Write(dir.File("m.bin")));
  dir.Write("m.json", kStructure);
  EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
  record.Input("Input_0_0", {1, 3, 4, 4}).Output("Conv_0").Output("Relu_0");
  LogCapture log;
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK) << log.Dump();
  int dims[4];
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Relu_0", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 2, 4, 4}));

  std::vector<float> in(48), logits(32), relu(32);
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.5f * static_cast<float>(i));
  float* ins[] = {in.data()};
  float* outs[] = {logits.data(), relu.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  for (int k = 0; k < 2; ++k) {
    for (int p = 0; p < 16; ++p) {
      float z = b[k];
      for (int c = 0; c < 3; ++c) z += w[k * 3 + c] * in[c * 16 + p];
      EXPECT_NEAR(logits[k * 16 + p], z, 1e-5f);
      EXPECT_NEAR(relu[k * 16 + p], std::max(z, 0.f), 1e-5f);
    }
  }
  VEKModelEngineDestroy(engine);
}

TEST(EngineOnnx, NamesAndBytesThatDoNotFitAreRefused) {
  TempDir dir;
  ScopedContext ctx;
  ASSERT_TRUE(SmallModel({1, 1, 1, 1, 1, 1}, {0, 0}).Write(dir.File("m.bin")));
  dir.Write("m.json", kStructure);
  dir.Write("wrong.json", R"({"format": "onnx", "inputs": [{"name": "Input_0_0", "onnx": "image"}]})");
  dir.Write("junk.bin", "this is not a protobuf message at all");
  struct Case {
    const char* label;
    std::string json, bin, output;
    VEKErrorCode_ code;
    std::string log;
  } cases[] = {
      {"input mapped to a name the model lacks", dir.File("wrong.json"), dir.File("m.bin"), "y", VEK_CORE_BLOB_MISMATCH,
       "model " + dir.File("wrong.json") + ": input Input_0_0 (ONNX image) is not an input of the model"},
      {"output the model lacks", dir.File("m.json"), dir.File("m.bin"), "Softmax_0", VEK_CORE_BLOB_MISMATCH,
       "model " + dir.File("m.json") + ": output blob Softmax_0 (ONNX Softmax_0) is not in the model"},
      {"bytes that are no ONNX model", dir.File("m.json"), dir.File("junk.bin"), "Relu_0", VEK_CORE_BAD_MODEL,
       "model " + dir.File("m.json") + ": weight file " + dir.File("junk.bin") + " is not an ONNX model OpenCV reads"},
      {"no model file", dir.File("m.json"), dir.File("none.bin"), "Relu_0", VEK_CORE_BAD_MODEL,
       "model " + dir.File("m.json") + ": weight file " + dir.File("none.bin") + " cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineRecord record(c.json, c.bin);
    record.Input("Input_0_0", {1, 3, 4, 4}).Output(c.output);
    LogCapture log;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), c.code);
    EXPECT_EQ(engine, nullptr);
    EXPECT_GE(log.Count(c.log), 1) << log.Dump();
  }
}

}  // namespace
