// Engines loaded from structure files and from in-memory descriptions: they run, answer their blob
// dimensions from creation on, and read the record's blobs in the record's order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"

namespace {

using vek::test::EngineRecord;
using vek::test::ScopedContext;
using vek::test::TempDir;
using vek::test::TinyNet;

// Computes each value from its index instead of adding step repeatedly, so rounding does not build
// up along a long ramp.
std::vector<float> Ramp(size_t n, float start = 0.f, float step = 1.f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

TEST(EngineFile, SoftmaxHeadRunsAndAnswersDimensionsBeforeTheFirstRun) {
  TempDir dir;
  ScopedContext ctx;
  // Two classes from three channels: logits k = sum_c w[k][c] * x[c] + b[k].
  const std::vector<float> w = {1.f, 0.f, -1.f, 0.5f, 0.5f, 0.f};
  const std::vector<float> b = {0.1f, -0.2f};
  ASSERT_TRUE(TinyNet::SoftmaxHead("Input_0_0", {1, 3, 4, 5}, "Softmax_0", w, b).Write(dir.File("seg")));
  EngineRecord record(dir.File("seg.json"), dir.File("seg.bin"));
  record.Input("Input_0_0", {1, 3, 4, 5}).Output("Softmax_0");
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);
  ASSERT_NE(engine, nullptr);

  // Asked before the first run: the shapes have to be settled by the create call, since a caller
  // sizes its buffers from them.
  int dims[4] = {0, 0, 0, 0};
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Softmax_0", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 2, 4, 5}));
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Input_0_0", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 3, 4, 5}));

  // 3 * 4 * 5 input floats and 2 * 4 * 5 output floats. The output starts at -1, which a softmax
  // cannot produce, so values left unwritten would be noticed.
  std::vector<float> in = Ramp(60, -3.f, 0.1f), out(40, -1.f);
  float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  for (int round = 0; round < 2; ++round) {  // a second run over the same buffers gives the same answer
    ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
    for (int p = 0; p < 20; ++p) {
      // Channels are stored one whole plane after another, 20 pixels each, so the three channels
      // of pixel p lie 20 apart.
      float x0 = in[p], x1 = in[20 + p], x2 = in[40 + p];
      float l0 = w[0] * x0 + w[1] * x1 + w[2] * x2 + b[0];
      float l1 = w[3] * x0 + w[4] * x1 + w[5] * x2 + b[1];
      // With two classes the softmax reduces to this form. For pixel 0 the inputs are -3, -1 and
      // 1, the logits -3.9 and -2.2, and the second class gets 1 / (1 + exp(-1.7)), about 0.85.
      float p1 = 1.f / (1.f + std::exp(l0 - l1));
      EXPECT_NEAR(out[20 + p], p1, 1e-5f) << "pixel " << p;
      EXPECT_NEAR(out[p] + out[20 + p], 1.f, 1e-5f);
    }
  }
  EXPECT_EQ(VEKModelEngineDestroy(engine), VEK_OK);
}

TEST(EngineFile, VectorOutputsReadRightAligned) {
  TempDir dir;
  ScopedContext ctx;
  TinyNet net;
  net.Input("Input_1", {1, 1, 4, 4});
  Json::Value fc(Json::objectValue);
  // The layer reads the 1x1x4x4 input as 16 values, which gives a weight matrix of 32 rows by 16
  // columns.
  fc["num_output"] = 32;
  net.Layer("InnerProduct", "Linear_4", {"Input_1"}, fc, {{{32, 16}, Ramp(512, 0.f, 0.01f)}, {{32}, Ramp(32)}});
  ASSERT_TRUE(net.Write(dir.File("fc")));
  EngineRecord record(dir.File("fc.json"), dir.File("fc.bin"));
  record.Input("Input_1", {1, 1, 4, 4}).Output("Linear_4");
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);
  int dims[4];
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Linear_4", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 1, 1, 32}));  // {1, 32} right-aligned

  // With ones as input each output is the sum of its weight row plus its bias.
  std::vector<float> in(16, 1.f), out(32);
  float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  for (int k = 0; k < 32; ++k) {
    // The bias of row k is k itself. Row 1 sums 0.16 to 0.31 into 3.76 and adds 1, giving 4.76.
    // The last row comes to about 111.56, so the tolerance is wider than for the probabilities
    // above.
    float expected = static_cast<float>(k);
    for (int i = 0; i < 16; ++i) expected += 0.01f * static_cast<float>(k * 16 + i);
    EXPECT_NEAR(out[k], expected, 1e-3f) << k;
  }
  VEKModelEngineDestroy(engine);
}

// Blobs travel in the record's order, whatever order the model declares them in.
TEST(EngineFile, InputsAndOutputsFollowTheRecordOrder) {
  TempDir dir;
  ScopedContext ctx;
  ASSERT_TRUE(TinyNet::Concat({"Input_0_0", "Input_1_0"}, {1, 1, 2, 2}, "Concat_0").Write(dir.File("cat")));
  EngineRecord cat(dir.File("cat.json"), dir.File("cat.bin"));
  // The inputs are deliberately swapped against the model, which declares Input_0_0 first.
  cat.Input("Input_1_0", {1, 1, 2, 2}).Input("Input_0_0", {1, 1, 2, 2}).Output("Concat_0");
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), cat.get(), &engine), VEK_OK);
  std::vector<float> second = {5, 6, 7, 8}, first = {1, 2, 3, 4}, out(8);
  float* ins[] = {second.data(), first.data()};  // record order: Input_1_0, then Input_0_0
  float* outs[] = {out.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  // The record's order decides only which buffer feeds which blob. The layer still joins its
  // inputs in the model's order, so the values of Input_0_0 come first.
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  VEKModelEngineDestroy(engine);

  // Two outputs of one layer, asked for in reverse.
  ASSERT_TRUE(TinyNet::SplitChannels("Input_0_0", {1, 3, 1, 2}, 1, "Slice_0_0", "Slice_0_1").Write(dir.File("cut")));
  EngineRecord cut(dir.File("cut.json"), dir.File("cut.bin"));
  // Three channels are cut after the first: Slice_0_0 gets one channel of two values, Slice_0_1
  // the other two. The record asks for the larger part first.
  cut.Input("Input_0_0", {1, 3, 1, 2}).Output("Slice_0_1").Output("Slice_0_0");
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), cut.get(), &engine), VEK_OK);
  int dims[4];
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Slice_0_1", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 2, 1, 2}));
  std::vector<float> in = {1, 2, 3, 4, 5, 6}, rest(4), head(2);
  float* cut_ins[] = {in.data()};
  // Follows the record, not the layer. The buffers differ in size, so following the layer's order
  // would write four values into the space of two.
  float* cut_outs[] = {rest.data(), head.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, cut_ins, cut_outs), VEK_OK);
  EXPECT_EQ(head, (std::vector<float>{1, 2}));
  EXPECT_EQ(rest, (std::vector<float>{3, 4, 5, 6}));
  VEKModelEngineDestroy(engine);
}

// The example of docs/model-format.md: open height and width taken from the record, and a ReLU
// working in place on the blob it reads.
TEST(EngineFile, OpenDimensionsComeFromTheRecord) {
  TempDir dir;
  ScopedContext ctx;
  // The zeros leave height and width open. The offsets count bytes: 8 * 3 * 3 * 3 floats end at
  // 864, eight biases at 896, 2 * 8 floats at 960 and two biases at 968.
  dir.Write("seg.json", R"({
    "inputs": [ { "name": "Input_0_0", "shape": [1, 3, 0, 0] } ],
    "layers": [
      { "type": "Convolution", "name": "conv1", "bottoms": ["Input_0_0"],
        "params": { "num_output": 8, "kernel": 3, "pad": 1 },
        "blobs": [ { "offset": 0,   "shape": [8, 3, 3, 3] }, { "offset": 864, "shape": [8] } ] },
      { "type": "ReLU", "name": "relu1", "bottoms": ["conv1"], "tops": ["conv1"] },
      { "type": "Convolution", "name": "conv2", "bottoms": ["conv1"],
        "params": { "num_output": 2, "kernel": 1 },
        "blobs": [ { "offset": 896, "shape": [2, 8, 1, 1] }, { "offset": 960, "shape": [2] } ] },
      { "type": "Softmax", "name": "Softmax_0", "bottoms": ["conv2"] }
    ],
    "outputs": ["Softmax_0"]
  })");
  // 968 bytes of weights are 242 floats, exactly what the blobs above use up.
  std::vector<float> weights = Ramp(242, -1.f, 0.01f);
  dir.Write("seg.bin", std::string(reinterpret_cast<const char*>(weights.data()), weights.size() * sizeof(float)));
  // One file serves both sizes. The 3x3 kernel with a pad of 1 and the 1x1 kernel both keep height
  // and width, so the output must follow the record's.
  for (std::array<int, 4> dims : {std::array<int, 4>{1, 3, 144, 256}, std::array<int, 4>{1, 3, 9, 7}}) {
    EngineRecord record(dir.File("seg.json"), dir.File("seg.bin"));
    record.Input("Input_0_0", dims).Output("Softmax_0");
    VEKHANDLE engine = nullptr;
    ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);
    int out[4];
    ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Softmax_0", out), VEK_OK);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 2, dims[2], dims[3]}));
    std::vector<float> in(3 * dims[2] * dims[3], 0.5f), prob(2 * dims[2] * dims[3]);
    float* ins[] = {in.data()};
    float* outs[] = {prob.data()};
    ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
    // The two classes of the first pixel lie one plane of height * width apart.
    EXPECT_NEAR(prob[0] + prob[dims[2] * dims[3]], 1.f, 1e-5f);
    VEKModelEngineDestroy(engine);
  }
}

// An in-memory description and a file with the same layers give the same network.
TEST(EngineFile, DescriptionBuildsTheGraphAFileWould) {
  TempDir dir;
  ScopedContext ctx;
  const std::vector<float> w = Ramp(2 * 3 * 3 * 3, -0.5f, 0.02f), b = {0.25f, -0.25f};
  TinyNet net;
  net.Input("data", {1, 3, 6, 6});
  Json::Value conv(Json::objectValue);
  conv["num_output"] = 2;
  conv["kernel"] = 3;
  conv["pad"] = 1;
  net.Layer("Convolution", "conv", {"data"}, conv, {{{2, 3, 3, 3}, w}, {{2}, b}});
  net.Layer("Sigmoid", "prob", {"conv"});
  ASSERT_TRUE(net.Write(dir.File("m")));

  VEKHANDLE desc = nullptr;
  ASSERT_EQ(VEKGetModelDesc(&desc), VEK_OK);
  const char* input_params[] = {"3", "6", "6"};
  const char* to_conv[] = {"conv"};
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Input", 3, input_params, 0, nullptr, 1, to_conv, "data"), VEK_OK);
  // The description takes all weights as one run of bytes, so the biases follow the 54 weights
  // directly, in the order the blobs text lists them: 56 floats, 224 bytes.
  std::vector<float> bin = w;
  bin.insert(bin.end(), b.begin(), b.end());
  const char* conv_params[] = {"num_output=2", "kernel=3", "pad=1", "blobs=2x3x3x3;2"};
  const char* from_data[] = {"data"};
  const char* to_prob[] = {"prob"};
  ASSERT_EQ(VEKModelDescAddLayerWithBin(desc, "Convolution", 4, conv_params, static_cast<int>(bin.size() * 4),
                                        bin.data(), 1, from_data, 1, to_prob, "conv"),
            VEK_OK);
  const char* from_conv[] = {"conv"};
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Sigmoid", 0, nullptr, 1, from_conv, 0, nullptr, "prob"), VEK_OK);

  EngineRecord from_file(dir.File("m.json"), dir.File("m.bin"));
  from_file.Input("data", {1, 3, 6, 6}).Output("prob");
  EngineRecord from_desc;
  from_desc.Input("data", {1, 3, 6, 6}).Output("prob").Desc(desc, "same_model");
  VEKHANDLE a = nullptr, c = nullptr;
  // Both engines exist at once, so neither may depend on state that the other replaces.
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), from_file.get(), &a), VEK_OK);
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), from_desc.get(), &c), VEK_OK);
  // The create call took the description over.
  EXPECT_EQ(VEKModelDescRelease(desc), VEK_ERR_INVALID_PARAM);

  std::vector<float> in = Ramp(108, -1.f, 0.02f), out_a(72), out_c(72);
  float* ins[] = {in.data()};
  float* outs_a[] = {out_a.data()};
  float* outs_c[] = {out_c.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(a, ins, outs_a), VEK_OK);
  ASSERT_EQ(VEKModelEngineDoProcess(c, ins, outs_c), VEK_OK);
  // Compared bit by bit, not within a tolerance: the same layers, weights and input must take the
  // same computation, whichever way the graph arrived.
  EXPECT_EQ(0, std::memcmp(out_a.data(), out_c.data(), out_a.size() * sizeof(float)));
  // A sigmoid of an ordinary value is above zero, while the buffers start at zero. This rules out
  // two outputs that match only because nothing was written.
  EXPECT_GT(out_a[0], 0.f);
  VEKModelEngineDestroy(a);
  VEKModelEngineDestroy(c);
}

// The face-beauty network as its feature describes it: the description reaches the engine intact
// (the table layers themselves: engine_lut_test.cpp).
TEST(EngineFile, TableLayerDescriptionIsKept) {
  ScopedContext ctx;
  // The content is arbitrary, since only the size of the table is checked below.
  std::vector<unsigned char> table(4096, 7);
  VEKHANDLE desc = nullptr;
  ASSERT_EQ(VEKGetModelDesc(&desc), VEK_OK);
  const char* zeros[] = {"0", "0", "0"};
  const char* reader[] = {"face_beauty"};
  EXPECT_EQ(VEKModelDescAddLayer(desc, "Input", 3, zeros, 0, nullptr, 1, reader, "Input_1"), VEK_OK);
  // Bare values without a key, unlike the convolution's parameters above; they have to come
  // through in this order.
  const char* levels[] = {"30", "50", "512"};
  const char* from[] = {"Input_1"};
  EXPECT_EQ(VEKModelDescAddLayerWithBin(desc, "Lut", 3, levels, static_cast<int>(table.size()), table.data(), 1, from,
                                        0, nullptr, "face_beauty"),
            VEK_OK);
  // Must be in place before the create call, whose request it records under the description's
  // name.
  vek::test::EngineSubstitute substitute("face_beauty");
  EngineRecord record;
  record.Input("Input_1", {1, 4, 72, 128}).Output("face_beauty").Codes(20, 20).Desc(desc, "face_beauty");
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineComplexCreate(ctx.get(), record.get(), nullptr, 0, &engine), VEK_OK);
  // Guards the index below: without a recorded request there would be no element 0 to read.
  ASSERT_EQ(substitute.Requests().size(), 1u);
  const Json::Value graph = substitute.Requests()[0].description;
  ASSERT_EQ(graph["layers"].size(), 1u);
  EXPECT_EQ(graph["layers"][0]["type"].asString(), "Lut");
  // The arguments are kept as text, not turned into numbers.
  EXPECT_EQ(graph["layers"][0]["args"][2].asString(), "512");
  // No blobs text was given, so the table is kept as a single blob whose one dimension is its
  // length in bytes.
  EXPECT_EQ(graph["layers"][0]["blobs"][0]["shape"][0].asInt(), 4096);
  EXPECT_EQ(graph["inputs"][0]["name"].asString(), "Input_1");
  VEKModelEngineDestroy(engine);
}

}  // namespace
