// Model engines: the parameter record the features fill, the engine operations, in-memory model
// descriptions.
// The model files and the record fields this core reads are described in docs/model-format.md.
#pragma once

#include <json/json.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vekcore/vekcore_defs.h"

// Input and output data codes of the record.
enum : int {
  VEK_DATA_FLOAT_NCHW = 1,      // planar float, NCHW
  VEK_DATA_U8_RGB = 16,         // interleaved 8-bit RGB, converted by the engine
  VEK_DATA_FB_TABLE = 20,       // face-beauty table engine
  VEK_DATA_FB_TABLE_U8 = 32,    // face-beauty table engine, 8-bit layer
  VEK_DATA_SR_U8_IN = 34,       // 8-bit quantised super resolution, input
  VEK_DATA_SR_U8_OUT = 35,      // 8-bit quantised super resolution, output
};

// 160 bytes, zero-filled by the caller before any field is set. Only the caller's own texts and
// arrays are pointed to; they must stay valid until the create call returns.
struct VEKModelEngineParam_ {
  int32_t first_word;               // 0
  int32_t reserved0;
  const char* model_file;           // network description (.json/.param/.xml, maybe .en2/.en)
  const char* weight_file;          // .bin weights; null for in-memory models
  const char* extra_file;           // "_table.json" of a quantised model, or a third file
  uint8_t reserved1[16];
  uint8_t has_extra_file;           // 1 when extra_file is given
  uint8_t reserved2[7];
  const char** input_names;         // one text per input blob
  int32_t input_count;
  int32_t reserved3;
  const char** output_names;        // one text per output blob
  int32_t output_count;
  int32_t fixed_word;               // 1
  const int* input_dims;            // {n, c, h, w} per input blob, in input order
  int32_t running_mode;             // VEKRunningMode_
  int32_t input_data_code;          // VEK_DATA_*
  int32_t output_data_code;         // VEK_DATA_*
  int32_t reserved4;
  VEKHANDLE model_desc;             // in-memory model description, or null
  const char* model_name;           // name given with an in-memory description
  uint8_t remote;                   // 1: run the engine in a remote process
  uint8_t reserved5[3];
  int32_t remote_timeout_ms;        // initialisation time-out of a remote engine
  uint64_t zero_word;               // 0
  uint8_t reserved6[8];
  const char* container_key;        // remote container process, or null
};

static_assert(sizeof(void*) == 8, "the engine record is laid out for 64-bit pointers");
static_assert(sizeof(VEKModelEngineParam_) == 160, "engine record size");
static_assert(offsetof(VEKModelEngineParam_, model_file) == 8, "model_file");
static_assert(offsetof(VEKModelEngineParam_, weight_file) == 16, "weight_file");
static_assert(offsetof(VEKModelEngineParam_, extra_file) == 24, "extra_file");
static_assert(offsetof(VEKModelEngineParam_, has_extra_file) == 48, "has_extra_file");
static_assert(offsetof(VEKModelEngineParam_, input_names) == 56, "input_names");
static_assert(offsetof(VEKModelEngineParam_, input_count) == 64, "input_count");
static_assert(offsetof(VEKModelEngineParam_, output_names) == 72, "output_names");
static_assert(offsetof(VEKModelEngineParam_, output_count) == 80, "output_count");
static_assert(offsetof(VEKModelEngineParam_, fixed_word) == 84, "fixed_word");
static_assert(offsetof(VEKModelEngineParam_, input_dims) == 88, "input_dims");
static_assert(offsetof(VEKModelEngineParam_, running_mode) == 96, "running_mode");
static_assert(offsetof(VEKModelEngineParam_, input_data_code) == 100, "input_data_code");
static_assert(offsetof(VEKModelEngineParam_, output_data_code) == 104, "output_data_code");
static_assert(offsetof(VEKModelEngineParam_, model_desc) == 112, "model_desc");
static_assert(offsetof(VEKModelEngineParam_, model_name) == 120, "model_name");
static_assert(offsetof(VEKModelEngineParam_, remote) == 128, "remote");
static_assert(offsetof(VEKModelEngineParam_, remote_timeout_ms) == 132, "remote_timeout_ms");
static_assert(offsetof(VEKModelEngineParam_, zero_word) == 136, "zero_word");
static_assert(offsetof(VEKModelEngineParam_, container_key) == 152, "container_key");

extern "C" {
// Creates an engine from the record (ctx: a context of VEKInitialize; its thread count is the
// engine's). *engine is null on failure. An in-memory description named by the record is taken
// over by the call and released when it returns, whether the engine was made or not.
VEKCORE_API VEKErrorCode_ VEKModelEngineCreate(VEKHANDLE ctx, const VEKModelEngineParam_* param, VEKHANDLE* engine);
// The two-mode engine. second (or null) carries the second running mode; this core runs the first
// mode only and keeps the second for reporting. flags: 0.
VEKCORE_API VEKErrorCode_ VEKModelEngineComplexCreate(VEKHANDLE ctx, const VEKModelEngineParam_* param,
                                                     const VEKModelEngineParam_* second, int flags,
                                                     VEKHANDLE* engine);
// Runs the network: inputs[i] holds input blob i of the record (planar floats, or interleaved bytes
// with data code 16), outputs[j] receives output blob j. One thread at a time per engine.
VEKCORE_API VEKErrorCode_ VEKModelEngineDoProcess(VEKHANDLE engine, float** inputs, float** outputs);
// {n, c, h, w} of an input or output blob, known from creation on. Blobs of fewer than four
// dimensions are right-aligned ({1, 32} reads {1, 1, 1, 32}); more than four fold into n.
VEKCORE_API VEKErrorCode_ VEKModelEngineGetBlobDimension(VEKHANDLE engine, const char* name, int dims[4]);
// Hands a JSON object text to a layer that takes run-time parameters; applied from the next run on.
VEKCORE_API VEKErrorCode_ VEKModelEngineConfig(VEKHANDLE engine, const char* layer, const char* json);
// Forgets what stateful layers carried from run to run; the next run starts afresh.
VEKCORE_API VEKErrorCode_ VEKModelEngineClearCalcCache(VEKHANDLE engine);
VEKCORE_API VEKErrorCode_ VEKModelEngineDestroy(VEKHANDLE engine);

// In-memory model descriptions: a graph built layer by layer, the same graph a structure file holds.
VEKCORE_API VEKErrorCode_ VEKGetModelDesc(VEKHANDLE* desc);
// Adds a layer. type: a layer type of the format ("Input" declares an input blob); params: texts,
// "key=value" for named parameters and plain texts for positional ones; bottoms: the layers (blobs)
// it reads; consumers: the layers that read it (a layer nobody reads is an output); name: the layer
// and the blob it gives.
VEKCORE_API VEKErrorCode_ VEKModelDescAddLayer(VEKHANDLE desc, const char* type, int param_count,
                                              const char** params, int bottom_count, const char** bottoms,
                                              int consumer_count, const char** consumers, const char* name);
// The same with the layer's weights: bin_len bytes copied from bin. Without a "blobs=" parameter
// they are one blob of raw bytes; "blobs=16x3x3x3;16" splits them into float blobs of those shapes.
VEKCORE_API VEKErrorCode_ VEKModelDescAddLayerWithBin(VEKHANDLE desc, const char* type, int param_count,
                                                     const char** params, int bin_len, const void* bin,
                                                     int bottom_count, const char** bottoms, int consumer_count,
                                                     const char** consumers, const char* name);
// Releases a description that was never handed to a create call.
VEKCORE_API VEKErrorCode_ VEKModelDescRelease(VEKHANDLE desc);
}

// The same run for callers whose buffers are bytes (data code 16).
inline VEKErrorCode_ VEKModelEngineDoProcess(VEKHANDLE engine, unsigned char** inputs, unsigned char** outputs) {
  return VEKModelEngineDoProcess(engine, reinterpret_cast<float**>(inputs), reinterpret_cast<float**>(outputs));
}

namespace vek {

// What an engine was asked for: an owning copy of the record, taken when the create call checked it.
struct VEKCORE_API ModelEngineRequest {
  std::string model_file, weight_file, extra_file;
  bool has_extra_file = false;
  std::vector<std::string> input_names, output_names;
  std::vector<std::array<int, 4>> input_dims;  // empty when the record gave none
  int running_mode = 0;
  int second_running_mode = VEK_RUNNING_MODE_NONE;  // complex engines
  int input_data_code = VEK_DATA_FLOAT_NCHW;
  int output_data_code = VEK_DATA_FLOAT_NCHW;
  bool from_description = false;
  Json::Value description;  // the in-memory graph (layers and inputs), without its weight bytes
  std::string model_name;
  bool remote = false;
  int remote_timeout_ms = 0;
  std::string container_key;
  int threads = 1;  // worker threads, from the context

  // The model file, or the model name of an in-memory description, for log lines.
  std::string Label() const;
};

// The engine object behind every engine handle (the handle is its address).
class VEKCORE_API VEKEngine {
 public:
  VEKEngine() = default;
  virtual ~VEKEngine();
  VEKEngine(const VEKEngine&) = delete;
  VEKEngine& operator=(const VEKEngine&) = delete;

  // The inference operation: buffers in the order of the record's blob names.
  virtual VEKErrorCode_ DoProcess(float** inputs, float** outputs) = 0;
  virtual VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) = 0;
  virtual VEKErrorCode_ Config(const char* layer, const char* json) = 0;
  virtual VEKErrorCode_ ClearCalcCache() = 0;

  const ModelEngineRequest& Request() const { return request_; }
  void SetRequest(const ModelEngineRequest& request) { request_ = request; }

 private:
  ModelEngineRequest request_;
};

// The same engine as VEKModelEngineCreate, as an object; *engine is null on failure.
VEKCORE_API VEKErrorCode_ CreateVEKModelEngine(VEKHANDLE ctx, const VEKModelEngineParam_* param, VEKEngine** engine);
VEKCORE_API VEKErrorCode_ DestroyVEKEngine(VEKEngine* engine);
// The engine behind a handle, or null for a handle that is not a live engine.
VEKCORE_API VEKEngine* FindModelEngine(VEKHANDLE engine);

}  // namespace vek
