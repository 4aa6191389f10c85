// Data codes 34 and 35: 8-bit quantised input and output, with the scale and zero point of the
// model's quantisation table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"

namespace {

using vek::test::EngineRecord;
using vek::test::TinyNet;

// std::to_string writes a double with six fixed decimals, so 0.25 becomes 0.250000 and a scale
// under half a millionth would come out as zero. The two cases with scales beyond float spell
// their JSON by hand instead.
std::string Table(double in_scale, int in_zero, double out_scale, int out_zero) {
  return "{\"format\": \"vek-quant\", \"version\": 1, \"input\": {\"scale\": " + std::to_string(in_scale) +
         ", \"zero_point\": " + std::to_string(in_zero) + "}, \"output\": {\"scale\": " + std::to_string(out_scale) +
         ", \"zero_point\": " + std::to_string(out_zero) + "}}";
}

class QuantEngine : public testing::Test {
 protected:
  // One channel in, four out: channel k = x + bias[k] (a depth-to-space model's shape).
  void SetUp() override {
    // The bias step of 0.25 equals the output scale used in BytesInBytesOutInterleaved, so there
    // neighbouring channels differ by exactly one byte step.
    net_ = TinyNet::Conv1x1("in", {1, 1, kH, kW}, "out", {1, 1, 1, 1}, {0.f, 0.25f, 0.5f, 0.75f});
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to create an
    // engine from a model that was not written.
    ASSERT_TRUE(net_.Write(dir_.File("q")));
  }
  VEKErrorCode_ Create(const std::string& table, int in_code = VEK_DATA_SR_U8_IN, int out_code = VEK_DATA_SR_U8_OUT,
                       bool with_extra = true) {
    // An empty table leaves the file unwritten while the record below may still name its path.
    // That is how missingTable differs from noExtraFile, which gives no path at all.
    if (!table.empty()) dir_.Write("q_table.json", table);
    EngineRecord record(dir_.File("q.json"), dir_.File("q.bin"));
    record.Input("in", {1, 1, kH, kW}).Output("out").Codes(in_code, out_code);
    if (with_extra) record.Extra(dir_.File("q_table.json"));
    return VEKModelEngineCreate(ctx_.get(), record.get(), &engine_);
  }
  void TearDown() override {
    // A refused create leaves engine_ null, so there may be nothing to destroy. TearDown runs
    // before the members are destructed, so the engine goes before its context and its files.
    if (engine_) VEKModelEngineDestroy(engine_);
  }

  static constexpr int kW = 5, kH = 3;
  vek::test::TempDir dir_;
  vek::test::ScopedContext ctx_;
  TinyNet net_;
  VEKHANDLE engine_ = nullptr;
};

// Traced for byte 150: the real input is 25, channel 1 adds 0.25, and 25.25 / 0.25 + 3 gives 104,
// which is also 2 * 50 + 1 + 3.
TEST_F(QuantEngine, BytesInBytesOutInterleaved) {
  // real in = (b - 100) * 0.5; out = real + k/4; byte = round(out / 0.25) + 3 = 2 (b - 100) + k + 3.
  ASSERT_EQ(Create(Table(0.5, 100, 0.25, 3)), VEK_OK);
  int dims[4];
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine_, "out", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 4, kH, kW}));
  // No sample expects 0xEE (238) in any channel, so an output byte the engine failed to write
  // cannot pass by chance.
  std::vector<unsigned char> in(kW * kH), out(kW * kH * 4, 0xEE);
  // There must be 15 samples, one per pixel. Those around 98 and 225 straddle the clamps: 98 gives
  // -1, 0, 1, 2 before clamping, and 225 gives 253, 254, 255, 256.
  const unsigned char samples[] = {0, 97, 98, 99, 100, 101, 150, 200, 225, 226, 227, 255, 128, 64, 110};
  for (size_t i = 0; i < in.size(); ++i) in[i] = samples[i];
  unsigned char* ins[] = {in.data()};
  unsigned char* outs[] = {out.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine_, ins, outs), VEK_OK);
  for (size_t i = 0; i < in.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      int expected = std::min(255, std::max(0, 2 * (in[i] - 100) + k + 3));
      // The four channels of a pixel lie side by side, so the index is i * 4 + k; planar output
      // would put them at k * 15 + i.
      ASSERT_EQ(out[i * 4 + k], expected) << "pixel " << i << " channel " << k << " byte " << int(in[i]);
    }
  }
}

// The four odd bytes tell the rounding rules apart: rounding halves up would give 1, 2, 3, 4 and
// cutting them off 0, 1, 2, 3, while half to even gives 0, 2, 2, 4.
TEST_F(QuantEngine, RoundsHalfToEven) {
  // real in = b * 1; out channel 0 = b; v / 2 is x.5 for odd b: 1 -> 0, 3 -> 2, 5 -> 2, 7 -> 4.
  ASSERT_EQ(Create(Table(1.0, 0, 2.0, 0)), VEK_OK);
  std::vector<unsigned char> in(kW * kH, 0), out(kW * kH * 4);
  const unsigned char odd[] = {1, 3, 5, 7};
  for (int i = 0; i < 4; ++i) in[i] = odd[i];
  unsigned char* ins[] = {in.data()};
  unsigned char* outs[] = {out.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine_, ins, outs), VEK_OK);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 2);
  EXPECT_EQ(out[8], 2);
  EXPECT_EQ(out[12], 4);
}

// The table has no output side, which is accepted because the output code is float; the
// noOutputSide case shows the same gap refused under code 35. Byte 30 becomes (30 - 10) * 0.5 = 10
// before the biases.
TEST_F(QuantEngine, QuantisedInputWithFloatOutput) {
  ASSERT_EQ(Create("{\"input\": {\"scale\": 0.5, \"zero_point\": 10}}", VEK_DATA_SR_U8_IN, VEK_DATA_FLOAT_NCHW), VEK_OK);
  std::vector<unsigned char> in(kW * kH, 30);
  std::vector<float> out(kW * kH * 4);
  float* ins[] = {reinterpret_cast<float*>(in.data())};
  float* outs[] = {out.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine_, ins, outs), VEK_OK);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[k * kW * kH], 10.f + 0.25f * k);  // planar floats
}

// One refused creation: what Create is given, the code it must return and the text its error line
// must contain. The table is a std::string because it may hold the temporary that Table returns.
struct RefusedCase {
  const char* name;
  std::string table;  // empty: no file written
  int in_code, out_code;
  bool with_extra;
  int code;
  const char* reason;  // a fragment of the error line
};
// gtest finds this through the type's namespace and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class QuantRefused : public QuantEngine, public testing::WithParamInterface<RefusedCase> {};

TEST_P(QuantRefused, AtCreation) {
  const RefusedCase& c = GetParam();
  vek::test::LogCapture log;
  EXPECT_EQ(Create(c.table, c.in_code, c.out_code, c.with_extra), c.code);
  EXPECT_EQ(engine_, nullptr);
  // Exactly one match: the reason has to be logged, and not a second time by another layer of the
  // create call.
  EXPECT_EQ(log.Count(c.reason), 1) << log.Dump();
}

// A valid table, so in the last two cases the data codes are the only thing left to refuse.
const std::string kGood = Table(0.5, 0, 0.5, 0);

// Misused codes and a record without the extra file return 2; a table that is missing or has bad
// contents returns 10001. The lambda turns the case name into the test name, so names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuantRefused,
    testing::Values(
        RefusedCase{"noExtraFile", "", 34, 35, false, 2, "need the quantisation table"},
        RefusedCase{"missingTable", "", 34, 35, true, 10001, "q_table.json cannot be opened"},
        RefusedCase{"notJson", "{input", 34, 35, true, 10001, "quantisation table"},
        RefusedCase{"notAnObject", "[1]", 34, 35, true, 10001, "is not a JSON object"},
        RefusedCase{"zeroScale", Table(0, 0, 0.5, 0), 34, 35, true, 10001, "\"scale\" must be a positive"},
        RefusedCase{"negativeScale", Table(-1, 0, 0.5, 0), 34, 35, true, 10001, "\"scale\" must be a positive"},
        // Finite as doubles, infinite as the float the conversions use.
        RefusedCase{"inputScaleBeyondFloat",
                    "{\"input\": {\"scale\": 3.5e38, \"zero_point\": 0}, \"output\": {\"scale\": 1, \"zero_point\": 0}}",
                    34, 35, true, 10001, "\"input\": \"scale\" must be a positive finite"},
        RefusedCase{"outputScaleBeyondFloat",
                    "{\"input\": {\"scale\": 1, \"zero_point\": 0}, \"output\": {\"scale\": 1e300, \"zero_point\": 0}}",
                    34, 35, true, 10001, "\"output\": \"scale\" must be a positive finite"},
        RefusedCase{"zeroPointAbove255", Table(0.5, 256, 0.5, 0), 34, 35, true, 10001, "\"zero_point\" must be"},
        RefusedCase{"fractionalZeroPoint", "{\"input\": {\"scale\": 1, \"zero_point\": 1.5}, "
                                           "\"output\": {\"scale\": 1, \"zero_point\": 0}}",
                    34, 35, true, 10001, "\"zero_point\" must be"},
        RefusedCase{"noOutputSide", "{\"input\": {\"scale\": 1, \"zero_point\": 0}}", 34, 35, true, 10001,
                    "has no \"output\" object"},
        RefusedCase{"unknownKey", "{\"inputs\": {}}", 34, 35, true, 10001, "unknown key \"inputs\""},
        RefusedCase{"otherFormat", "{\"format\": \"tflite\"}", 34, 35, true, 10001, "\"format\" other than"},
        RefusedCase{"inputCodeAsOutput", kGood, 34, 34, true, 2, "output data code 34 belongs to the other side"},
        RefusedCase{"outputCodeAsInput", kGood, 35, 35, true, 2, "input data code 35 belongs to the other side"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
