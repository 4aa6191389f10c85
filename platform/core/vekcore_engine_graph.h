// The graph a structure file (or an in-memory description) holds, as the loader reads it, and the
// bytes its weight blobs point into. Nothing here knows OpenCV or any layer type.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vekcore/vekcore_defs.h"

namespace vek {
namespace core {

struct BlobRef {
  uint64_t offset = 0;     // bytes into the weights
  std::vector<int> shape;  // every dimension positive
  std::string dtype;       // "f32", "f16" or "u8"
  size_t Count() const;
  size_t Bytes() const;
};

struct LayerDef {
  std::string type, name;
  std::vector<std::string> bottoms, tops;
  Json::Value params = Json::Value(Json::objectValue);
  std::vector<std::string> args;  // positional parameters of in-memory descriptions
  std::vector<BlobRef> blobs;
};

struct InputDef {
  std::string name;
  std::string model_name;     // the ONNX model's own name; empty in graphs
  std::vector<int> shape;     // empty: the record's; 0 or -1 entries: the record's (4 dimensions only)
  std::vector<float> mean;    // data code 16 conversion, per channel: (byte - mean) * scale
  std::vector<float> scale;
};

struct OutputDef {
  std::string name;
  std::string model_name;
};

// A state pair of a recurrent model: after each run the engine feeds the blob `output` back as the
// input `input` of the next run (zeros at creation and after a cache clear). The input is one of
// the structure's inputs with a fixed shape; the caller's record does not name it.
struct StateDef {
  std::string input;
  std::string output;  // graphs: a blob of the graph; ONNX: the model's own name of a node output
};

struct GraphDef {
  enum Kind { kGraph, kOnnx };
  Kind kind = kGraph;
  std::vector<InputDef> inputs;
  std::vector<LayerDef> layers;
  std::vector<OutputDef> outputs;  // empty: any blob may be read
  std::vector<StateDef> states;

  const StateDef* StateOfInput(const std::string& name) const {
    for (const StateDef& s : states) {
      if (s.input == name) return &s;
    }
    return nullptr;
  }
};

// Reads a structure. error: the reason, naming the part that is wrong.
VEKErrorCode_ ParseGraph(const Json::Value& root, GraphDef& graph, std::string* error);
// Parses JSON text strictly (no comments, no trailing garbage).
bool ParseJsonText(const char* begin, const char* end, Json::Value& root, std::string* error);

// Where the blobs of a graph come from: a weight file, or the bytes of an in-memory description.
class WeightSource {
 public:
  virtual ~WeightSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies bytes [offset, offset + bytes) into dst; false when they are not all there.
  virtual bool Read(uint64_t offset, size_t bytes, void* dst) = 0;
};

class MemoryWeights : public WeightSource {
 public:
  explicit MemoryWeights(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, size_t bytes, void* dst) override;
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

class FileWeights : public WeightSource {
 public:
  ~FileWeights() override;
  // Opens the file; false with the reason when it cannot be read.
  bool Open(const std::string& path, std::string* error);
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, size_t bytes, void* dst) override;

 private:
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

// Reads a whole regular file (at most max_bytes) into out.
bool ReadWholeFile(const std::string& path, uint64_t max_bytes, std::vector<unsigned char>& out, std::string* error);

}  // namespace core
}  // namespace vek
