// A structure file that names an ONNX model in its .bin, with the feature's blob names mapped to
// the model's own.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <cmath>
#include <cstdint>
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

// x {1, 3, 4, 4} -> 1x1 Conv to 2 channels -> Relu -> y; also the logits as a second output z.
OnnxModel SmallModel(const std::vector<float>& w, const std::vector<float>& b) {
  // z is both the Conv output and the input of Relu, and is declared as a graph output too, so
  // that a test can read the logits beside the final result.
  OnnxModel m;
  m.Input("x", {1, 3, 4, 4}).Output("y", {1, 2, 4, 4}).Output("z", {1, 2, 4, 4});
  // Weights are laid out as output channel, input channel, kernel height, kernel width. With a 1x1
  // kernel, w[k * 3 + c] joins input channel c to output channel k, and b holds one bias per
  // output channel.
  m.Initializer("w", {2, 3, 1, 1}, w).Initializer("b", {2}, b);
  m.Node("Conv", {"x", "w", "b"}, {"z"}, {{"kernel_shape", {1, 1}}});
  m.Node("Relu", {"z"}, {"y"});
  return m;
}

// Each entry ties a blob name the record uses to the model's own name. The outputs stand here in
// the opposite order to the record of the first test; the buffers passed to
// VEKModelEngineDoProcess follow the record.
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
  // The record gives no dimensions for its outputs, so these have to come from the model, found
  // through the mapped name.
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Relu_0", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 2, 4, 4}));

  // The sizes are 3 x 4 x 4 = 48 for the input and 2 x 4 x 4 = 32 for each output.
  std::vector<float> in(48), logits(32), relu(32);
  // A sine gives values of both signs, so Relu has something to cut as well as something to pass.
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.5f * static_cast<float>(i));
  float* ins[] = {in.data()};
  // Logits first, as Conv_0 was added to the record before Relu_0.
  float* outs[] = {logits.data(), relu.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  for (int k = 0; k < 2; ++k) {
    for (int p = 0; p < 16; ++p) {
      // Computes the convolution by hand. For k = 0 and p = 0 the inputs are in[0] = 0, in[16] =
      // 0.989 and in[32] = -0.288, so z = 0.5 + 0 - 0.989 - 0.144 = -0.633, and Relu must give 0.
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
  // This file lists no outputs, and a blob name without a mapping is looked up in the model under
  // its own name. The first case therefore asks for y, which the model has, leaving the input as
  // the only mismatch.
  dir.Write("wrong.json", R"({"format": "onnx", "inputs": [{"name": "Input_0_0", "onnx": "image"}]})");
  dir.Write("junk.bin", "this is not a protobuf message at all");
  struct Case {
    const char* label;
    std::string json, bin, output;
    // Names that do not match count as a blob mismatch; a model file that cannot be opened or
    // parsed counts as a bad model.
    VEKErrorCode_ code;
    std::string log;
  } cases[] = {
      {"input mapped to a name the model lacks", dir.File("wrong.json"), dir.File("m.bin"), "y", VEK_CORE_BLOB_MISMATCH,
       "model " + dir.File("wrong.json") + ": input Input_0_0 (ONNX image) is not an input of the model"},
      {"output the model lacks", dir.File("m.json"), dir.File("m.bin"), "Softmax_0", VEK_CORE_BLOB_MISMATCH,
       "model " + dir.File("m.json") + ": output blob Softmax_0 (ONNX Softmax_0) is not in the model"},
      {"bytes that are no ONNX model", dir.File("m.json"), dir.File("junk.bin"), "Relu_0", VEK_CORE_BAD_MODEL,
       "model " + dir.File("m.json") + ": weight file " + dir.File("junk.bin") + " is not a sound ONNX model"},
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
    // The handle must stay null on refusal, so the loop has nothing to destroy.
    EXPECT_EQ(engine, nullptr);
    EXPECT_GE(log.Count(c.log), 1) << log.Dump();
  }
}

// Bytes that would make OpenCV's importer read past the heap, narrow a size or look up a missing
// blob are refused before it sees them, each with its reason.
TEST(EngineOnnx, UnsoundModelsAreRefusedBeforeOpenCVReadsThem) {
  TempDir dir;
  ScopedContext ctx;
  dir.Write("m.json", R"({"format": "onnx", "inputs": [{"name": "in", "onnx": "x", "shape": [1, 2, 2, 2]}],
                          "outputs": [{"name": "out", "onnx": "y"}]})");
  // Turns a model that holds at most the initializer k into y = x * k. The cases built with it
  // differ only in k or the opset, so each reason points at a single fault.
  auto mul = [](OnnxModel m) {
    m.Input("x", {1, 2, 2, 2}).Output("y", {1, 2, 2, 2});
    m.Node("Mul", {"x", "k"}, {"y"});
    return m;
  };
  // {1, 2, 2, 2} is 8 floats, so 32 bytes against the 12 given. The low 32 bits of 1 << 33 are
  // zero, so narrowing it to int would turn the dimension into 0. 65536 x 32768 is 2^31 elements,
  // one more than the largest int. Element type 8 is ONNX's code for strings. {2, 0, 1} multiplies
  // to no elements, which agrees with the empty data, so that refusal has to come from the node
  // that reads k.
  struct Case {
    const char* label;
    OnnxModel model;
    std::string reason;
  } cases[] = {
      {"initializer shorter than its dims", mul(OnnxModel().RawInitializer("k", {1, 2, 2, 2}, std::string(12, '\0'))),
       "initializer k holds 12 bytes where its dims need 32"},
      {"dim past the int range", mul(OnnxModel().RawInitializer("k", {int64_t(1) << 33}, std::string(4, '\0'))),
       "initializer k has the dimension 8589934592"},
      {"negative dim", mul(OnnxModel().RawInitializer("k", {-2}, std::string(8, '\0'))), "initializer k has the dimension -2"},
      {"initializer past the blob cap", mul(OnnxModel().RawInitializer("k", {1 << 16, 1 << 15}, std::string(8, '\0'))),
       "initializer k is too large: past the blob cap"},
      {"text tensor", mul(OnnxModel().RawInitializer("k", {1}, "abcd", 8)), "initializer k has the element type 8"},
      {"input nobody gives", mul(OnnxModel()), "node 0 (Mul) reads k, which no earlier node, input or initializer gives"},
      // A convolution weight without elements made OpenCV's importer divide by zero (found by
      // fuzzing).
      {"empty tensor read by an operator that divides by its size",
       mul(OnnxModel().RawInitializer("k", {2, 0, 1}, "")), "node 0 (Mul) reads the empty tensor k"},
      // A convolution whose weight is the input itself made OpenCV's importer divide by zero
      // (found by fuzzing).
      {"convolution weight known only at run time",
       [] {
         // Built without mul, since the node itself is at fault here: x is a graph input, so its
         // values are unknown when the model loads.
         OnnxModel m;
         m.Input("x", {1, 2, 2, 2}).Output("y", {1, 2, 2, 2});
         m.Node("Conv", {"x", "x"}, {"y"});
         return m;
       }(),
       "node 0 (Conv) takes its weight from no initializer"},
      {"opset OpenCV does not import", mul(OnnxModel().Initializer("k", {1}, {2.0f}).Opset(99)),
       "its opset 99 is outside 1 to 17"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites the same weight file, while the structure file and the record's blobs
    // stay the same.
    ASSERT_TRUE(c.model.Write(dir.File("m.bin")));
    EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
    record.Input("in", {1, 2, 2, 2}).Output("out");
    LogCapture log;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
    EXPECT_EQ(engine, nullptr);
    // The error code is the same for each case, so only the full reason shows which check refused
    // the model.
    EXPECT_EQ(log.Count("weight file " + dir.File("m.bin") + " is not a sound ONNX model: " + c.reason), 1) << log.Dump();
  }
  // A sound model of the same form loads.
  ASSERT_TRUE(mul(OnnxModel().Initializer("k", {1}, {2.0f})).Write(dir.File("m.bin")));
  // The control for the cases above: the same structure file and node, with a k whose single
  // element has its data. If this failed too, the refusals would prove nothing about k.
  EngineRecord record(dir.File("m.json"), dir.File("m.bin"));
  record.Input("in", {1, 2, 2, 2}).Output("out");
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);
  VEKModelEngineDestroy(engine);
}

// Every rank OpenCV runs directly runs through the engine with the same outputs; a vector input
// goes to OpenCV as n x 1, as OpenCV itself makes it.
TEST(EngineOnnx, InputsKeepTheirRank) {
  TempDir dir;
  ScopedContext ctx;
  // Ranks 1, 2, 3 and 5; the tests above run on rank 4.
  const std::vector<std::vector<int64_t>> shapes = {{6}, {2, 3}, {2, 3, 2}, {1, 2, 1, 3, 2}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE("rank " + std::to_string(shape.size()));
    // n becomes the element count and list the shape as JSON text: {2, 3, 2} gives 12 and "2, 3,
    // 2".
    int64_t n = 1;
    std::string list;
    for (int64_t d : shape) {
      n *= d;
      list += (list.empty() ? "" : ", ") + std::to_string(d);
    }
    OnnxModel m;
    std::vector<int64_t> joined = shape;
    // Concat on axis 0 stacks the two inputs, so only the first dimension doubles: {2, 3, 2}
    // becomes {4, 3, 2}, or 24 values.
    joined[0] *= 2;
    m.Input("x", shape).Input("x2", shape).Output("y", joined);
    m.Node("Sigmoid", {"x"}, {"s"});
    m.Node("Concat", {"s", "x2"}, {"y"}, {{"axis", {0}, true}});
    ASSERT_TRUE(m.Write(dir.File("r.bin")));
    dir.Write("r.json", "{\"format\": \"onnx\", \"inputs\": [{\"name\": \"a\", \"onnx\": \"x\", \"shape\": [" + list +
                            "]}, {\"name\": \"b\", \"onnx\": \"x2\", \"shape\": [" + list +
                            "]}], \"outputs\": [{\"name\": \"out\", \"onnx\": \"y\"}]}");
    std::vector<float> a(n), b(n);
    // The inputs differ and only a goes through Sigmoid, so an engine that swapped them would give
    // a different output.
    for (int64_t i = 0; i < n; ++i) {
      a[i] = 0.25f * static_cast<float>(i) - 1.0f;
      b[i] = static_cast<float>(i);
    }
    // OpenCV alone.
    std::vector<unsigned char> bytes = m.Bytes();
    cv::dnn::Net net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<int> dims(shape.begin(), shape.end());
    // The Mat headers wrap a and b without copying them and carry the shape's own number of
    // dimensions.
    net.setInput(cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, a.data()), "x");
    net.setInput(cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, b.data()), "x2");
    cv::Mat direct = net.forward("y");
    ASSERT_EQ(direct.total(), static_cast<size_t>(2 * n));

    EngineRecord record(dir.File("r.json"), dir.File("r.bin"));
    // {1, 1, 1, 1} is not the shape of either input. The shapes have to come from the structure
    // file, as four numbers could not state the rank 5 case.
    record.NoDims().Input("a", {1, 1, 1, 1}).Input("b", {1, 1, 1, 1}).Output("out");
    LogCapture log;
    VEKHANDLE engine = nullptr;
    ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK) << log.Dump();
    // -7 cannot be a right answer: Sigmoid gives values between 0 and 1 and b starts at 0, so an
    // element the engine left unwritten fails the comparison.
    std::vector<float> out(2 * n, -7.0f);
    float* ins[] = {a.data(), b.data()};
    float* outs[] = {out.data()};
    ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK) << log.Dump();
    for (int64_t i = 0; i < 2 * n; ++i) EXPECT_EQ(out[i], direct.ptr<float>()[i]) << i;
    VEKModelEngineDestroy(engine);
  }
}

// OpenCV makes one output of a Dropout: a model that reads its mask is refused at load (the mask
// was a blob of no defined shape, and the warm-up allocated whatever it held); the model that
// reads the kept values alone runs as OpenCV runs it.
TEST(EngineOnnx, DropoutMaskIsRefusedAndTheKeptValuesRun) {
  TempDir dir;
  ScopedContext ctx;
  // One structure file serves both models. It maps mask even for the second, whose record does not
  // ask for it, and an unused mapping must not stop that model from loading.
  dir.Write("d.json", R"({"format": "onnx", "inputs": [{"name": "in", "onnx": "x", "shape": [1, 2, 2, 2]}],
                          "outputs": [{"name": "kept", "onnx": "y"}, {"name": "mask", "onnx": "mask"}]})");
  std::vector<float> in(8);
  // Runs from -3.5 to 3.5 in steps of 1 and never hits 0, so a value zeroed by the Dropout would
  // stand out.
  for (int i = 0; i < 8; ++i) in[i] = static_cast<float>(i) - 3.5f;
  {
    OnnxModel m;
    m.Input("x", {1, 2, 2, 2}).Output("y", {1, 2, 2, 2}).Output("mask", {1, 2, 2, 2});
    m.Node("Dropout", {"x"}, {"y", "mask"});
    ASSERT_TRUE(m.Write(dir.File("d.bin")));
    EngineRecord record(dir.File("d.json"), dir.File("d.bin"));
    record.Input("in", {1, 2, 2, 2}).Output("kept").Output("mask");
    LogCapture log;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
    EXPECT_EQ(log.Count("node 0 (Dropout) output mask is not one OpenCV makes"), 1) << log.Dump();
  }
  OnnxModel m;
  m.Input("x", {1, 2, 2, 2}).Output("y", {1, 2, 2, 2});
  // The node still names its mask, but nothing reads it and it is no graph output. Naming it must
  // not be enough for a refusal.
  m.Node("Dropout", {"x"}, {"y", "mask"});
  ASSERT_TRUE(m.Write(dir.File("d.bin")));
  std::vector<unsigned char> bytes = m.Bytes();
  cv::dnn::Net net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int dims[] = {1, 2, 2, 2};
  net.setInput(cv::Mat(4, dims, CV_32F, in.data()), "x");
  cv::Mat direct = net.forward("y");
  EngineRecord record(dir.File("d.json"), dir.File("d.bin"));
  record.Input("in", {1, 2, 2, 2}).Output("kept");
  LogCapture log;
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK) << log.Dump();
  std::vector<float> kept(8);
  float* ins[] = {in.data()};
  float* outs[] = {kept.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kept[i], direct.ptr<float>()[i]);
  VEKModelEngineDestroy(engine);
}

// OpenCV's importer logs its own "[ERROR:...]" lines to stderr, past the host's callback: they are
// silenced, and the failure reaches the core's log as one line of ours.
TEST(EngineOnnx, OpenCVsOwnLinesStayOffStderr) {
  TempDir dir;
  ScopedContext ctx;
  OnnxModel m;  // sound ONNX, but OpenCV's element-wise layers refuse a vector
  m.Input("x", {5}).Output("y", {5});
  m.Node("Add", {"x", "x"}, {"y"});
  ASSERT_TRUE(m.Write(dir.File("v.bin")));
  dir.Write("v.json", R"({"format": "onnx", "inputs": [{"name": "in", "onnx": "x", "shape": [5]}],
                          "outputs": [{"name": "out", "onnx": "y"}]})");
  EngineRecord record(dir.File("v.json"), dir.File("v.bin"));
  record.NoDims().Input("in", {1, 1, 1, 5}).Output("out");
  LogCapture log;
  // The capture opens before creation and closes right after it, because the import and its
  // failure both happen inside that call.
  testing::internal::CaptureStderr();
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
  std::string err = testing::internal::GetCapturedStderr();
  // The prefixes are those of OpenCV's logger, which pads WARN with a space; without that space
  // the search would find nothing even if a warning got through.
  EXPECT_EQ(err.find("[ERROR"), std::string::npos) << err;
  EXPECT_EQ(err.find("[ WARN"), std::string::npos) << err;
  // Silence on stderr is not enough: the host's log still has to carry the failure, and just once.
  EXPECT_EQ(log.Count("is not an ONNX model OpenCV reads"), 1) << log.Dump();
}

}  // namespace
