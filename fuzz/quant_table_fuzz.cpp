// Quantisation tables of the 8-bit super-resolution models (data codes 34 and 35), read from the
// file a model record names as its extra file. Input: a mode byte, then the file's bytes. The low
// two bits pick the codes in use (input, output or both, as the engine's request would carry
// them); bit 2 has the target seal the bytes itself first, since random bytes never pass the
// sealed container's authentication.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "enhance/enhance_nets.h"
#include "fuzz/fuzz_support.h"
#include "platform/core/vekcore_engine_quant.h"
#include "vekcore/vekcore_seal.h"

namespace {

const unsigned char kKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

constexpr unsigned char kBoth = 0, kInputOnly = 1, kOutputOnly = 2, kSealed = 4;

vekfuzz::Bytes Entry(unsigned char mode, const std::string& text) {
  vekfuzz::Bytes bytes = {mode};
  vekfuzz::Append(bytes, vekfuzz::ToBytes(text));
  return bytes;
}

// The table the engine tests write, scale and zero point given.
std::string EngineTable(const std::string& in_scale, const std::string& in_zero, const std::string& out_scale,
                        const std::string& out_zero) {
  return "{\"format\": \"vek-quant\", \"version\": 1, \"input\": {\"scale\": " + in_scale + ", \"zero_point\": " +
         in_zero + "}, \"output\": {\"scale\": " + out_scale + ", \"zero_point\": " + out_zero + "}}";
}

void Seeds(const vekfuzz::SeedWriter& write) {
  const std::string sr = vek::test::QatTable();  // the super-resolution suite's sr_table.json
  write("sr_table", Entry(kBoth, sr));
  write("sr_table_sealed", Entry(kBoth | kSealed, sr));
  write("engine_table", Entry(kBoth, EngineTable("0.5", "100", "0.25", "3")));
  write("input_only", Entry(kInputOnly, R"({"input": {"scale": 0.0078125, "zero_point": 128}})"));
  write("output_only", Entry(kOutputOnly, R"({"output": {"scale": 2, "zero_point": 255, "_note": "x"}, "_c": 1})"));
  // Near misses: each one step from a good table.
  write("tiny_scale", Entry(kBoth, EngineTable("1e-39", "0", "1", "0")));
  write("huge_scale", Entry(kBoth, EngineTable("3.5e38", "0", "1e300", "0")));
  write("zero_256", Entry(kBoth, EngineTable("1", "256", "1", "-1")));
  write("zero_float", Entry(kBoth, EngineTable("1", "1.5", "1", "0")));
  write("scale_text", Entry(kBoth, EngineTable("\"1\"", "0", "1", "0")));
  write("bad_format", Entry(kBoth, R"({"format": "vek-quant2", "version": 2, "input": {}, "output": []})"));
  write("unknown_key", Entry(kBoth, R"({"input": {"scale": 1, "zero_point": 0, "bias": 1}, "extra": 0})"));
  write("array", Entry(kBoth, "[1, 2, 3]"));
  write("cut", Entry(kBoth, sr.substr(0, sr.size() / 2)));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vek::core;
  static const bool keyed = VEKSetModelKey(kKey, 32) == VEK_OK;
  (void)keyed;
  if (size < 1) return 0;
  const unsigned char mode = data[0];
  std::vector<unsigned char> body(data + 1, data + size);
  if (mode & kSealed) {
    std::vector<unsigned char> sealed;
    if (vek::SealModelBytes(body.data(), body.size(), sealed) != VEK_OK) return 0;
    body.swap(sealed);
  }
  const std::string path = vekfuzz::ScratchFile(body.data(), body.size(), "_table.json");

  // As the engine's record carries it: the table is the extra file, the codes say which sides count.
  vek::ModelEngineRequest request;
  request.model_name = "fuzz";
  request.extra_file = path;
  request.has_extra_file = true;
  const int codes = mode & 3;
  request.input_data_code = codes == kOutputOnly ? VEK_DATA_FLOAT_NCHW : VEK_DATA_SR_U8_IN;
  request.output_data_code = codes == kInputOnly ? VEK_DATA_FLOAT_NCHW : VEK_DATA_SR_U8_OUT;
  if (!UsesQuantCodes(request)) abort();

  QuantTable table;
  std::string error;
  if (ReadQuantTable(path, request, &table, &error) != VEK_OK) {
    if (error.find(path) == std::string::npos) abort();  // the reason names the file
    return 0;
  }
  // What the conversions rely on: a positive finite scale with a finite inverse, a byte zero point.
  for (const QuantParams* q : {&table.input, &table.output}) {
    if (!(q->scale > 0.f) || !std::isfinite(q->scale) || !std::isfinite(1.f / q->scale)) abort();
    if (q->zero_point < 0 || q->zero_point > 255) abort();
  }
  // One pass of each conversion with what was read: every byte value in, a spread of floats out.
  std::vector<unsigned char> bytes(256);
  for (int v = 0; v < 256; ++v) bytes[v] = static_cast<unsigned char>(v);
  std::vector<float> planar(256);
  const std::array<int, 4> dims = {1, 4, 8, 8};
  DequantizeInput(bytes.data(), planar.data(), dims, table.input);
  for (float& v : planar) v *= 1e30f;
  planar[7] = NAN;
  planar[9] = -INFINITY;
  QuantizeOutput(planar.data(), bytes.data(), dims, table.output);
  return 0;
}
