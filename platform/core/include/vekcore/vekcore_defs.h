// Basic types shared by the inference core and every library built on it.
#pragma once

#include <cstdint>

#define VEKCORE_API __attribute__((visibility("default")))

// Opaque handle of a context, engine, feature object or decoder: the object's address.
typedef void* VEKHANDLE;

// Result of every operation. A plain int so that codes from any layer pass through unchanged.
typedef int VEKErrorCode_;
enum : int {
  VEK_OK = 0,
  VEK_ERR_NO_MEMORY = 1,
  VEK_ERR_INVALID_PARAM = 2,
  VEK_ERR_NOT_SUPPORTED = 3,
  VEK_ERR_NOT_INIT = 5,
  VEK_ERR_MODEL_MISSING = 8,
  VEK_ERR_IMGFMT_NOT_ALLOWED = 11,
  VEK_ERR_TEXT_TOO_LONG = 13,
  VEK_ERR_NO_CFG_PARSER = 15,
  VEK_ERR_NO_CFG_ENTRY = 17,
  VEK_ERR_WRONG_STATE = 18,
  VEK_ERR_TIMEOUT = 25,
  VEK_ERR_FILE_NOT_EXIST = 26,
  VEK_ERR_REMOTE_ENTRY = -1,

  // Codes the core itself produces. The features act on 13, 21, 29 and 10012.
  VEK_CORE_RESULT_SKIPPED = 13,       // the engine accepted the frame without producing output
  VEK_CORE_ENGINE_LOST = 21,          // the engine can no longer run and must be recreated
  VEK_CORE_OUTPUT_NOT_READY = 29,     // no output is ready yet (pipelined engines)
  VEK_CORE_BAD_MODEL = 10001,         // a model file is missing, truncated or does not parse
  VEK_CORE_BLOB_MISMATCH = 10002,     // a blob name or shape does not match the record
  VEK_CORE_KEY_MISSING = 10003,       // an enciphered model needs a key that is not set
  VEK_CORE_KEY_REJECTED = 10020,      // an enciphered model does not open with the key set (wrong key, altered file)
  VEK_CORE_UNKNOWN_LAYER = 10021,     // the model uses a layer type this core does not have
  VEK_CORE_RUN_FAILED = 10022,        // the network raised an error while it ran
  VEK_CORE_REMOTE_FAILED = 10004,     // the remote process died, hung or answered garbage
  VEK_CORE_REMOTE_NOT_READY = 10012,  // the remote side is not ready yet
};

// Answer of support checks.
typedef int VEKUnsupportedCode_;
enum : int {
  VEK_SUPPORTED = 0,
  VEK_UNSUPPORTED_CPU_COUNT = 1,
  VEK_UNSUPPORTED_OS_VERSION = 2,
  VEK_UNSUPPORTED_GFX_CONTEXT = 3,
  VEK_UNSUPPORTED_GPU_BELOW_LIST = 4,
  VEK_UNSUPPORTED_MODE = 5,
  VEK_UNSUPPORTED_GPU_UNKNOWN = 6,
};

// Inference device and back end. Only the numbers matter; see docs/platform-core.md for what the
// stand-in core does with each of them.
typedef int VEKRunningMode_;
enum : int {
  VEK_RUNNING_MODE_CPU = 0,
  VEK_RUNNING_MODE_MAX = 53,
  VEK_RUNNING_MODE_NONE = 54,
};
