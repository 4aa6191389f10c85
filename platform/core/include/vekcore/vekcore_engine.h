// Model engines: the parameter record the features fill before they ask for an engine.
#pragma once

#include <cstddef>
#include <cstdint>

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
