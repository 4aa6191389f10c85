/*
 * Stands in for model engines: creation requests that match a substitute get an engine that
 * records its inputs and plays back scripted outputs. A substitute registers its State in a global
 * list, Intercept looks there for a match, and the ScriptedEngine it creates shares that State.
 * Tests script and read results through the substitute while the engines update the same State
 * under its lock. Blob sizes and runs are looked up when an engine is used, so they can still be
 * added after it was created, but before the run that needs them.
 */
#include "support/enginesubstitute.h"
#include "platform/core/vekcore_testhooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace vek {
namespace test {

// Held by shared_ptr from the substitute, the global list and each engine, so an engine that
// outlives its substitute still has a valid State. The lock guards the fields except match, which
// is set before the State is published and then only read.
struct EngineSubstitute::State {
  std::string match;
  mutable std::mutex lock;
  std::map<std::string, std::array<int, 4>> blobs;
  VEKErrorCode_ create_code = VEK_OK;
  struct Scripted {
    VEKErrorCode_ code;
    std::vector<std::vector<float>> outputs;
  };
  std::vector<Scripted> script;
  // Index of the next scripted run. It stops at the script's size, so a run appended later is the
  // next one played.
  size_t next = 0;
  std::vector<ModelEngineRequest> requests;
  std::vector<Call> calls;
  std::vector<std::pair<std::string, std::string>> configs;
  int clears = 0;
  int live = 0;

  // An empty match accepts every request; otherwise it may occur anywhere in the model's file or
  // name.
  bool Matches(const ModelEngineRequest& r) const {
    return match.empty() || r.model_file.find(match) != std::string::npos ||
           r.model_name.find(match) != std::string::npos;
  }
};

namespace {

// The cast on the first factor makes the whole product size_t, so large blobs do not overflow int.
size_t Elements(const std::array<int, 4>& d) {
  return static_cast<size_t>(d[0]) * d[1] * d[2] * d[3];
}

class ScriptedEngine : public VEKEngine {
 public:
  ScriptedEngine(std::shared_ptr<EngineSubstitute::State> state, const ModelEngineRequest& request)
      : state_(std::move(state)), request_(request) {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->live;
  }
  ~ScriptedEngine() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    --state_->live;
  }

  VEKErrorCode_ DoProcess(float** inputs, float** outputs) override {
    if (inputs == nullptr || outputs == nullptr) return VEK_ERR_INVALID_PARAM;
    // Held for the whole run, so engines sharing a State take script entries one at a time.
    // RunFrame is entered with the lock held and must not take it again.
    std::lock_guard<std::mutex> guard(state_->lock);
    if (IsFrameEngine()) return RunFrame(inputs, outputs);
    EngineSubstitute::Call call;
    const int in_code = request_.input_data_code;
    // Bytes per input element: 1 for the two 8-bit codes, otherwise the size of a float.
    size_t element = in_code == VEK_DATA_U8_RGB || in_code == VEK_DATA_SR_U8_IN ? 1 : sizeof(float);
    for (size_t i = 0; i < request_.input_names.size(); ++i) {
      // A null input ends the run before the call is recorded or a script entry is used up.
      if (inputs[i] == nullptr) return VEK_ERR_INVALID_PARAM;
      // An input without dimensions in the request is recorded as empty.
      size_t bytes = i < request_.input_dims.size() ? Elements(request_.input_dims[i]) * element : 0;
      const auto* p = reinterpret_cast<const unsigned char*>(inputs[i]);
      call.inputs.emplace_back(p, p + bytes);
    }
    state_->calls.push_back(std::move(call));
    // With no script a run succeeds and zeroes the outputs whose size was given through Blob; the
    // others stay untouched.
    if (state_->script.empty()) {
      for (size_t j = 0; j < request_.output_names.size(); ++j) {
        auto blob = state_->blobs.find(request_.output_names[j]);
        size_t out_element = request_.output_data_code == VEK_DATA_SR_U8_OUT ? 1 : sizeof(float);
        if (blob != state_->blobs.end() && outputs[j]) std::memset(outputs[j], 0, Elements(blob->second) * out_element);
      }
      return VEK_OK;
    }
    // The last entry repeats: with two runs scripted, the calls get 0, 1, 1 and so on.
    const auto& run = state_->script[std::min(state_->next, state_->script.size() - 1)];
    if (state_->next < state_->script.size()) ++state_->next;
    for (size_t j = 0; j < run.outputs.size() && j < request_.output_names.size(); ++j) {
      auto blob = state_->blobs.find(request_.output_names[j]);
      if (blob == state_->blobs.end() || outputs[j] == nullptr) continue;
      size_t n = Elements(blob->second);
      // A wrong length fails the test but does not stop the run; the shorter of the two lengths is
      // copied, which keeps the write inside the blob's declared size.
      if (run.outputs[j].size() != n) {
        ADD_FAILURE() << "scripted output " << request_.output_names[j] << " holds " << run.outputs[j].size()
                      << " values, the blob " << n;
      }
      n = std::min(n, run.outputs[j].size());
      if (request_.output_data_code == VEK_DATA_SR_U8_OUT) {
        // 8-bit output: each scripted value is the byte written.
        auto* bytes = reinterpret_cast<unsigned char*>(outputs[j]);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(run.outputs[j][i]);
      } else {
        std::memcpy(outputs[j], run.outputs[j].data(), n * sizeof(float));
      }
    }
    // The code comes back after the outputs are written, so a scripted error can still leave data
    // behind.
    return run.code;
  }

  VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) override {
    if (name == nullptr || dims == nullptr) return VEK_ERR_INVALID_PARAM;
    // Inputs are answered from the engine's own copy of the request, which needs no lock. Other
    // names must have been given through Blob, or the mismatch code is returned.
    for (size_t i = 0; i < request_.input_names.size() && i < request_.input_dims.size(); ++i) {
      if (request_.input_names[i] == name) {
        std::copy(request_.input_dims[i].begin(), request_.input_dims[i].end(), dims);
        return VEK_OK;
      }
    }
    std::lock_guard<std::mutex> guard(state_->lock);
    auto blob = state_->blobs.find(name);
    if (blob == state_->blobs.end()) return VEK_CORE_BLOB_MISMATCH;
    std::copy(blob->second.begin(), blob->second.end(), dims);
    return VEK_OK;
  }

  VEKErrorCode_ Config(const char* layer, const char* json) override {
    if (layer == nullptr || json == nullptr) return VEK_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(state_->lock);
    // Recorded before parsing, so text that is not valid JSON is kept as well and still gets
    // VEK_OK.
    state_->configs.emplace_back(layer, json);
    Json::Value params;
    if (IsFrameEngine() && Json::Reader().parse(json, params) && params.isObject() && params["frame_format"].isInt()) {
      frame_format_ = params["frame_format"].asInt();
    }
    return VEK_OK;
  }

  VEKErrorCode_ ClearCalcCache() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->clears;
    return VEK_OK;
  }

 private:
  // Frame engines (face-beauty tables, data codes 20 and 32) take the caller's frame: its bytes
  // follow the format last configured (NV12 until told), and scripted outputs are bytes.
  bool IsFrameEngine() const {
    return request_.input_data_code == VEK_DATA_FB_TABLE || request_.input_data_code == VEK_DATA_FB_TABLE_U8;
  }
  size_t FrameBytes() const {
    if (request_.input_dims.empty()) return 0;
    const std::array<int, 4>& d = request_.input_dims[0];
    const bool half = request_.input_data_code == VEK_DATA_FB_TABLE_U8;
    // The U8 table code carries half the frame's height and width. Dimensions of 360 x 640 then
    // mean 720 x 1280 = 921600 pixels: 1382400 bytes in formats 5 and 6, and 2764800 in the
    // others.
    const size_t pixels = static_cast<size_t>(half ? 2 * d[2] : d[2]) * (half ? 2 * d[3] : d[3]);
    return frame_format_ == 5 || frame_format_ == 6 ? pixels * 3 / 2 : pixels * 3;
  }
  VEKErrorCode_ RunFrame(float** inputs, float** outputs) {
    if (inputs[0] == nullptr || outputs[0] == nullptr) return VEK_ERR_INVALID_PARAM;
    const size_t bytes = FrameBytes();
    const auto* in = reinterpret_cast<const unsigned char*>(inputs[0]);
    EngineSubstitute::Call call;
    call.inputs.emplace_back(in, in + bytes);
    state_->calls.push_back(std::move(call));
    // Unlike DoProcess, an empty script leaves the output frame as the caller had it.
    if (state_->script.empty()) return VEK_OK;
    const auto& run = state_->script[std::min(state_->next, state_->script.size() - 1)];
    if (state_->next < state_->script.size()) ++state_->next;
    if (!run.outputs.empty()) {
      if (run.outputs[0].size() != bytes) {
        ADD_FAILURE() << "scripted frame holds " << run.outputs[0].size() << " values, the frame " << bytes << " bytes";
      }
      auto* out = reinterpret_cast<unsigned char*>(outputs[0]);
      for (size_t i = 0; i < bytes && i < run.outputs[0].size(); ++i) {
        // Values are held to 0..255 before the cast, and fractions are cut off: 300 becomes 255
        // and 12.7 becomes 12.
        out[i] = static_cast<unsigned char>(std::min(255.f, std::max(0.f, run.outputs[0][i])));
      }
    }
    return run.code;
  }

  std::shared_ptr<EngineSubstitute::State> state_;
  ModelEngineRequest request_;
  int frame_format_ = 6;
};

// The live substitutes, newest last; one interceptor serves them all.
std::mutex g_lock;
// Built on first use, so a substitute created during static initialisation finds a ready list.
// Callers hold g_lock.
std::vector<std::shared_ptr<EngineSubstitute::State>>& Active() {
  static std::vector<std::shared_ptr<EngineSubstitute::State>> active;
  return active;
}

bool Intercept(const ModelEngineRequest& request, VEKErrorCode_* code, VEKEngine** engine) {
  std::shared_ptr<EngineSubstitute::State> state;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Searched from the newest, so an inner substitute overrides an outer one that matches the
    // same model.
    for (auto it = Active().rbegin(); it != Active().rend(); ++it) {
      if ((*it)->Matches(request)) {
        state = *it;
        break;
      }
    }
  }
  // False means that no substitute claims the request. True means it was handled, even when the
  // scripted code is an error and the engine comes back null.
  if (!state) return false;
  {
    // This scope must end before the engine is created, because the ScriptedEngine constructor
    // takes the same lock and would deadlock. The request is recorded for failed creations too.
    std::lock_guard<std::mutex> guard(state->lock);
    state->requests.push_back(request);
    *code = state->create_code;
  }
  *engine = *code == VEK_OK ? new ScriptedEngine(state, request) : nullptr;
  return true;
}

}  // namespace

std::vector<float> EngineSubstitute::Call::Floats(size_t input) const {
  // Bytes beyond the last whole float are dropped, and a wrong index throws from at().
  std::vector<float> values(inputs.at(input).size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), inputs[input].data(), values.size() * sizeof(float));
  return values;
}

EngineSubstitute::EngineSubstitute(std::string match) : state_(std::make_shared<State>()) {
  // Set before the State enters the list, since Matches reads it without the State's lock.
  state_->match = std::move(match);
  std::lock_guard<std::mutex> guard(g_lock);
  // The first substitute installs the interceptor and the last one to go removes it, both under
  // g_lock, so the hook and the list change together.
  if (Active().empty()) SetModelEngineInterceptor(Intercept);
  Active().push_back(state_);
}

EngineSubstitute::~EngineSubstitute() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Removed by identity, so substitutes may be destroyed in any order. Engines still alive keep
  // their State.
  Active().erase(std::remove(Active().begin(), Active().end(), state_), Active().end());
  if (Active().empty()) SetModelEngineInterceptor(nullptr);
}

// A second call with the same name replaces the dimensions, for existing engines as well.
EngineSubstitute& EngineSubstitute::Blob(const std::string& name, std::array<int, 4> dims) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->blobs[name] = dims;
  return *this;
}

// Affects later creations only; engines already handed out go on working.
EngineSubstitute& EngineSubstitute::CreateCode(VEKErrorCode_ code) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->create_code = code;
  return *this;
}

EngineSubstitute& EngineSubstitute::Run(VEKErrorCode_ code, std::vector<std::vector<float>> outputs) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->script.push_back({code, std::move(outputs)});
  return *this;
}

// This and the getters below return copies taken under the lock, so a test can inspect them while
// engines go on running.
std::vector<ModelEngineRequest> EngineSubstitute::Requests() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->requests;
}

std::vector<EngineSubstitute::Call> EngineSubstitute::Calls() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->calls;
}

std::vector<std::pair<std::string, std::string>> EngineSubstitute::Configs() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->configs;
}

int EngineSubstitute::ClearCacheCount() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->clears;
}

// Counts engines created and not yet destroyed; 0 after a feature is released shows that it gave
// up its engines.
int EngineSubstitute::LiveEngines() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->live;
}

}  // namespace test
}  // namespace vek
