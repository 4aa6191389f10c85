// What the hand features' configuration fuzz targets share: engines that stand in for every
// network (fixed blob dimensions, zero outputs, no work) and the file writers of their model
// directories.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/vekcore_testhooks.h"
#include "vekcore/vekcore.h"

namespace vekfuzz {

// Every blob of every network answers dims; a run leaves the outputs as they are.
class StandInEngine : public vek::VEKEngine {
 public:
  explicit StandInEngine(std::array<int, 4> dims) : dims_(dims) {}
  VEKErrorCode_ DoProcess(float**, float**) override { return VEK_OK; }
  VEKErrorCode_ GetBlobDimension(const char*, int dims[4]) override {
    std::memcpy(dims, dims_.data(), sizeof(int) * 4);
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }

 private:
  std::array<int, 4> dims_;
};

// While it lives, every engine is a stand-in answering dims.
struct StandIns {
  explicit StandIns(std::array<int, 4> dims) {
    vek::SetModelEngineInterceptor([dims](const vek::ModelEngineRequest&, VEKErrorCode_* code, vek::VEKEngine** engine) {
      *code = VEK_OK;
      *engine = new StandInEngine(dims);
      return true;
    });
  }
  ~StandIns() { vek::SetModelEngineInterceptor(nullptr); }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
};

inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

inline bool WriteText(const std::string& path, const std::string& text) {
  return WriteFile(path, text.data(), text.size());
}

}  // namespace vekfuzz
