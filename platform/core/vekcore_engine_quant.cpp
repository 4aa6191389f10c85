/*
 * Converts between 8-bit codes and floats at an engine's input and output, using a scale and zero
 * point per side read from a JSON table. UsesQuantCodes tells whether a request has such a side,
 * ReadQuantTable fills the QuantParams for the sides it has, and DequantizeInput and
 * QuantizeOutput apply them. Both conversions also change layout: codes are interleaved by
 * channel, floats are planar.
 */
#include "vekcore_engine_quant.h"

#include <sodium.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "vekcore/vekcore_seal.h"
#include "vekcore_engine_graph.h"

namespace vek {
namespace core {

namespace {

constexpr uint64_t kMaxTableBytes = uint64_t(1) << 20;

// Writes to q only after both values pass, so a failed side leaves it untouched. Keys starting
// with "_" are ignored; a missing scale or zero point fails like a wrong one.
bool ReadSide(const Json::Value& root, const char* side, QuantParams* q, std::string* error) {
  const Json::Value& entry = root[side];
  if (!entry.isObject()) {
    *error = std::string("has no \"") + side + "\" object";
    return false;
  }
  for (const std::string& key : entry.getMemberNames()) {
    if (key != "scale" && key != "zero_point" && key.compare(0, 1, "_") != 0) {
      *error = std::string("has the unknown key \"") + key + "\" in \"" + side + "\"";
      return false;
    }
  }
  const Json::Value& scale = entry["scale"];
  const Json::Value& zero = entry["zero_point"];
  // The scale is used as a float: a double past the float range would become infinite there.
  const double s = scale.isNumeric() ? scale.asDouble() : 0.0;
  const float f = s > 0.0 && s <= FLT_MAX ? static_cast<float>(s) : 0.f;
  // Checked after narrowing: a tiny positive double can become 0 as a float, and 1e-39 survives
  // but its reciprocal overflows to infinity.
  if (!(f > 0.f) || !std::isfinite(1.0f / f)) {
    *error = std::string("\"") + side + "\": \"scale\" must be a positive finite number";
    return false;
  }
  if (!zero.isInt() || zero.asInt() < 0 || zero.asInt() > 255) {
    *error = std::string("\"") + side + "\": \"zero_point\" must be an integer from 0 to 255";
    return false;
  }
  q->scale = f;
  q->zero_point = zero.asInt();
  return true;
}

// Wipes a sealed table's plain bytes after use, like every other sealed model file.
struct WipedBytes {
  std::vector<unsigned char> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
};

}  // namespace

bool UsesQuantCodes(const ModelEngineRequest& request) {
  return request.input_data_code == VEK_DATA_SR_U8_IN || request.output_data_code == VEK_DATA_SR_U8_OUT;
}

// Sides the request does not use are neither required nor checked, and their params stay as they
// were. If the output side fails, table->input may already be filled.
VEKErrorCode_ ReadQuantTable(const std::string& path, const ModelEngineRequest& request, QuantTable* table,
                             std::string* error) {
  auto fail = [&](const std::string& reason) {
    *error = "quantisation table " + path + " " + reason;
    return VEK_CORE_BAD_MODEL;
  };
  WipedBytes text;
  std::string why;
  if (!ReadWholeFile(path, kMaxTableBytes, text.bytes, &why)) return fail(why);
  if (IsSealedModel(text.bytes.data(), text.bytes.size())) {
    WipedBytes opened;
    VEKErrorCode_ ret = OpenSealedModel(text.bytes.data(), text.bytes.size(), opened.bytes, &why);
    if (ret != VEK_OK) {
      *error = "quantisation table " + path + ": " + why;
      // Passes on the opener's own code, where the other failures give VEK_CORE_BAD_MODEL.
      return ret;
    }
    // After the swap both buffers are still wiped on scope exit, whichever holds the plain text.
    std::swap(text.bytes, opened.bytes);
  }
  const char* begin = reinterpret_cast<const char*>(text.bytes.data());
  Json::Value root;
  if (!ParseJsonText(begin, begin + text.bytes.size(), root, &why)) return fail(why);
  if (!root.isObject()) return fail("is not a JSON object");
  for (const std::string& key : root.getMemberNames()) {
    // "format" and "version" may be absent; they are checked only when present.
    if (key == "format") {
      if (root[key] != "vek-quant") return fail("has a \"format\" other than \"vek-quant\"");
    } else if (key == "version") {
      if (root[key] != 1) return fail("has a \"version\" other than 1");
    } else if (key != "input" && key != "output" && key.compare(0, 1, "_") != 0) {
      return fail("has the unknown key \"" + key + "\"");
    }
  }
  if (request.input_data_code == VEK_DATA_SR_U8_IN && !ReadSide(root, "input", &table->input, &why)) return fail(why);
  if (request.output_data_code == VEK_DATA_SR_U8_OUT && !ReadSide(root, "output", &table->output, &why)) {
    return fail(why);
  }
  return VEK_OK;
}

void DequantizeInput(const unsigned char* src, float* dst, const std::array<int, 4>& dims, const QuantParams& q) {
  const size_t c = static_cast<size_t>(dims[1]);
  const size_t plane = static_cast<size_t>(dims[2]) * dims[3];
  float table[256];
  // One entry per possible code: with scale 0.5 and zero point 128, code 130 gives 1.0 and code 0
  // gives -64.
  for (int v = 0; v < 256; ++v) table[v] = static_cast<float>(v - q.zero_point) * q.scale;
  for (int b = 0; b < dims[0]; ++b) {
    const unsigned char* in = src + b * plane * c;
    float* out = dst + b * plane * c;
    for (size_t k = 0; k < c; ++k) {
      float* o = out + k * plane;
      // With 3 channels, pixel 2 of channel 1 comes from in[7].
      for (size_t i = 0; i < plane; ++i) o[i] = table[in[i * c + k]];
    }
  }
}

void QuantizeOutput(const float* src, unsigned char* dst, const std::array<int, 4>& dims, const QuantParams& q) {
  const size_t c = static_cast<size_t>(dims[1]);
  const size_t plane = static_cast<size_t>(dims[2]) * dims[3];
  const float zero = static_cast<float>(q.zero_point);
  for (int b = 0; b < dims[0]; ++b) {
    const float* in = src + b * plane * c;
    unsigned char* out = dst + b * plane * c;
    for (size_t k = 0; k < c; ++k) {
      const float* p = in + k * plane;
      for (size_t i = 0; i < plane; ++i) {
        // Rounds before adding the zero point, so its parity cannot sway ties. In the default
        // rounding mode, 1.25 at scale 0.5 is 2.5, rounds to 2, and gives 130 with zero point 128.
        float r = std::nearbyint(p[i] / q.scale) + zero;
        if (!(r >= 0.f)) r = 0.f;  // NaN included
        // Clamping must precede the cast, since converting an out-of-range float to unsigned char
        // is undefined.
        if (r > 255.f) r = 255.f;
        out[i * c + k] = static_cast<unsigned char>(r);
      }
    }
  }
}

}  // namespace core
}  // namespace vek
