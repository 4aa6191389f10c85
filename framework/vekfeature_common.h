// Small pieces the features share: the engine record of a one-input, one-output
// network, the support answer of the core's per-mode check, and the guard that keeps exceptions
// inside the flat API.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

// A zero-filled record naming one input and one output blob of planar floats (data codes 1);
// the texts and dims must outlive the create call.
inline void FillSingleBlobRecord(VEKModelEngineParam_* record, const char* model_file, const char* weight_file,
                                 const char** input_name, const char** output_name, const int* input_dims,
                                 VEKRunningMode_ mode) {
  std::memset(record, 0, sizeof(*record));
  record->model_file = model_file;
  record->weight_file = weight_file;
  record->input_names = input_name;
  record->input_count = 1;
  record->output_names = output_name;
  record->output_count = 1;
  record->fixed_word = 1;
  record->input_dims = input_dims;
  record->running_mode = mode;
  record->input_data_code = VEK_DATA_FLOAT_NCHW;
  record->output_data_code = VEK_DATA_FLOAT_NCHW;
}

// The core's answer for mode: 0 when it runs here, else its code; with needs_two_cpus, 1 on a
// machine with fewer than two processors.
inline VEKUnsupportedCode_ CoreModeSupport(VEKRunningMode_ mode, bool needs_two_cpus) {
  bool supported = false;
  VEKUnsupportedCode_ code = VEK_SUPPORTED;
  VEKIsSupportModelRunningModeDetails(mode, &supported, &code);
  if (!supported) return code;
  if (needs_two_cpus && VEKGetCPUCount() < 2) return VEK_UNSUPPORTED_CPU_COUNT;
  return VEK_SUPPORTED;
}

// Runs a flat-API body: an exception becomes 1 (out of memory) or 18, logged under tag.
template <typename Call>
VEKErrorCode_ GuardedFlatCall(const char* tag, const char* source, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "out of memory");
    return VEK_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "unexpected error: %s", e.what());
    return VEK_ERR_WRONG_STATE;
  }
}

// A decimal int at the start of text (leading blanks and a sign allowed, what follows ignored), as
// the time-out settings of remote calculation are written.
enum class LeadingInt { kOk, kNotNumber, kOutOfRange };
inline LeadingInt ParseLeadingInt(const std::string& text, int* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin) return LeadingInt::kNotNumber;
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return LeadingInt::kOutOfRange;
  *value = static_cast<int>(v);
  return LeadingInt::kOk;
}

}  // namespace vek
