// 8-bit quantised engines (data codes 34 and 35): the quantisation table named by the record's
// extra file, and the conversions between the caller's bytes and the network's floats.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "vekcore/vekcore_engine.h"

namespace vek {
namespace core {

// real = (byte - zero_point) * scale
struct QuantParams {
  float scale = 1.f;
  int zero_point = 0;
};

struct QuantTable {
  QuantParams input, output;
};

// Whether a request uses either 8-bit quantised data code.
bool UsesQuantCodes(const ModelEngineRequest& request);

// Reads the table file: {"input": {"scale": s, "zero_point": z}, "output": {...}}; the side of
// each code in use must be there. 0, or 10001 with the reason (naming the file) in error.
VEKErrorCode_ ReadQuantTable(const std::string& path, const ModelEngineRequest& request, QuantTable* table,
                             std::string* error);

// Data code 34: interleaved bytes of an {n, c, h, w} blob to planar floats.
void DequantizeInput(const unsigned char* src, float* dst, const std::array<int, 4>& dims, const QuantParams& q);
// Data code 35: planar floats to interleaved bytes, round(v / scale) + zero_point (ties to even),
// saturated to 0..255.
void QuantizeOutput(const float* src, unsigned char* dst, const std::array<int, 4>& dims, const QuantParams& q);

}  // namespace core
}  // namespace vek
