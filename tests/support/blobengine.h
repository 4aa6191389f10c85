// An engine stand-in that answers the dimensions of the blobs it was given and runs at once, so
// that only the feature's own steps are timed or counted. Header-only: benchmarks use it too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "vekcore/vekcore_engine.h"

namespace vek {
namespace test {

class BlobEngine : public VEKEngine {
 public:
  // A blob not in blobs answers 10002 (blob mismatch). With fixed, every run copies its count
  // floats into the first output.
  explicit BlobEngine(std::map<std::string, std::array<int, 4>> blobs, const float* fixed = nullptr,
                      size_t count = 0)
      : blobs_(std::move(blobs)), fixed_(fixed), count_(count) {}
  VEKErrorCode_ DoProcess(float**, float** outputs) override {
    if (fixed_ != nullptr) std::memcpy(outputs[0], fixed_, count_ * sizeof(float));
    return VEK_OK;
  }
  VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) override {
    auto it = blobs_.find(name);
    if (it == blobs_.end()) return VEK_CORE_BLOB_MISMATCH;
    std::copy(it->second.begin(), it->second.end(), dims);
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }

 private:
  std::map<std::string, std::array<int, 4>> blobs_;
  const float* fixed_;
  size_t count_;
};

}  // namespace test
}  // namespace vek
