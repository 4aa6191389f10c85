// Small pieces the features share: the engine record of a one-input, one-output
// network, the support answer of the core's per-mode check, the guard that keeps exceptions
// inside the flat API, the flat API's Create and Destroy pattern, Uninit's frame, the point
// arrays the flat getters hand out, the opening of a model directory's configuration file, and the
// time-out settings of remote calculation.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"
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

// Points handed to the caller: their number at count and, when there are any, a heap array at
// points (released with free); points is left alone when there are none.
inline VEKErrorCode_ CopyPointsOut(const std::vector<VEKPointF_>& found, unsigned* count, _VEKPointF** points) {
  if (count == nullptr || points == nullptr) return VEK_ERR_INVALID_PARAM;
  if (!found.empty()) {
    auto* array = static_cast<_VEKPointF*>(std::malloc(found.size() * sizeof(_VEKPointF)));
    if (array == nullptr) return VEK_ERR_NO_MEMORY;
    for (size_t i = 0; i < found.size(); ++i) array[i] = {found[i].x, found[i].y};
    *points = array;
  }
  *count = static_cast<unsigned>(found.size());
  return VEK_OK;
}

// A feature object on zero-filled memory (members its constructor leaves alone start at 0), or
// null when there is no memory; released with delete.
template <class Feature>
Feature* NewZeroFilled() {
  void* memory = ::operator new(sizeof(Feature), std::nothrow);
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, sizeof(Feature));
  try {
    return new (memory) Feature();
  } catch (const std::bad_alloc&) {
    ::operator delete(memory);
    return nullptr;
  }
}

// The flat API's pattern: *out null first, the object made and initialised, deleted again when
// Init fails. Exceptions stay inside (GuardedFlatCall).
template <class Feature, class Interface = Feature>
VEKErrorCode_ CreateFeature(Interface* feature, void* ctx, const char* model_dir, VEKRunningMode_ mode,
                            VEKHANDLE* out, const char* tag, const char* source) {
  const VEKErrorCode_ code = GuardedFlatCall(tag, source, [&]() -> VEKErrorCode_ {
    if (feature == nullptr) return VEK_ERR_NO_MEMORY;
    return feature->Init(ctx, model_dir, mode);
  });
  if (code != VEK_OK) {
    delete feature;
    return code;
  }
  *out = feature;
  return VEK_OK;
}

template <class Feature>
VEKErrorCode_ CreateFeature(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out, const char* tag,
                            const char* source) {
  if (out == nullptr) return VEK_ERR_INVALID_PARAM;
  *out = nullptr;
  if (model_dir == nullptr) return VEK_ERR_INVALID_PARAM;
  return CreateFeature<Feature>(NewZeroFilled<Feature>(), ctx, model_dir, mode, out, tag, source);
}

template <class Feature>
VEKErrorCode_ DestroyFeature(VEKHANDLE handle, const char* tag, const char* source) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  Feature* feature = static_cast<Feature*>(handle);
  const VEKErrorCode_ code = GuardedFlatCall(tag, source, [&] { return feature->Uninit(); });
  delete feature;
  return code;
}

// Uninit's frame: "it is not init" and 5 unless ready; initialising-or-closing while release runs;
// then no context and state none.
template <class Release>
VEKErrorCode_ UninitFeature(int& state, void*& context, const char* tag, const char* source, Release release) {
  if (state != VEK_STATE_READY) {
    VEKLogImpl(tag, "it is not init", VEK_LOG_ERROR, source, "", __LINE__);
    return VEK_ERR_NOT_INIT;
  }
  state = VEK_STATE_BUSY;
  release();
  context = nullptr;
  state = VEK_STATE_NONE;
  return VEK_OK;
}

// Opens a configuration file of a model directory; "the config is not exist" when it does not open.
inline bool OpenConfig(std::ifstream& in, const std::string& path, const char* tag, const char* source) {
  OpenIfstreamUtf8(in, path, std::ios_base::in);
  if (in.is_open()) return true;
  VEKLOG(VEK_LOG_ERROR, tag, source, "the config is not exist");
  return false;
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
