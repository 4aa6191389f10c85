// Remote engines, the host's side: each engine is a slot in a child (vek_remote_host in its engine
// mode), reached through the remote-calculation channel. Engines of one non-empty container key
// share one child and take turns on it; the child is reaped with the last of them. A child that
// dies or hangs costs the engine its run, never the host: the engine answers that code from then
// on.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vekcore/vekcore_engine_remote.h"
#include "vekcore/vekcore_log.h"
#include "vekcore_engine_internal.h"
#include "vekcore_engine_remote.h"

namespace vek {
namespace core {

namespace {

// Builds engines whose work happens in a child process and passes their data through shared
// memory. Creation joins a container by key, sends the request as text by Start or Add, and lets
// Describe learn the blob shapes that fix the offsets in both areas. From then on an operation for
// the child holds the container's lock, asks Gone, sets the areas with Layout if it carries data,
// and sends a command naming its slot. Failures pass through Checked, which marks the container
// dead for its other engines too.
constexpr char kSource[] = "vekcore_engine_remote";
// Marks a size the child has not been told, so the next Layout cannot match it and has to send the
// sizes.
constexpr uint64_t kUnknownSize = UINT64_MAX;

// One child and the engines in it.
struct Container {
  std::mutex lock;  // one call at a time on the child
  VEKHANDLE calc = nullptr;  // null until a child has started
  // Goes from false to true and never back. Join reads it without holding the container's lock,
  // hence the atomic.
  std::atomic<bool> dead{false};
  int command_timeout_ms = VEK_RC_DEFAULT_COMMAND_TIMEOUT_MS;
  uint64_t in_size = kUnknownSize, out_size = kUnknownSize;  // the areas the child was last told
  ~Container() {
    if (calc != nullptr) VEKRemoteCalcDestroy(calc);
  }
};

// Never destroyed: engines may be released from static destructors.
std::mutex g_containers_lock;
std::map<std::string, std::weak_ptr<Container>>& Containers() {
  static auto* containers = new std::map<std::string, std::weak_ptr<Container>>;
  return *containers;
}

// The container of a key: the live one, or a new one (an empty key always gets its own).
std::shared_ptr<Container> Join(const std::string& key) {
  if (key.empty()) return std::make_shared<Container>();
  std::lock_guard<std::mutex> guard(g_containers_lock);
  auto& all = Containers();
  for (auto it = all.begin(); it != all.end();) {
    it = it->second.expired() ? all.erase(it) : std::next(it);
  }
  std::weak_ptr<Container>& entry = all[key];
  std::shared_ptr<Container> container = entry.lock();
  // A dead container is replaced under its key: new engines get a fresh child, while engines still
  // holding the old one keep answering their failure.
  if (container == nullptr || container->dead) {
    container = std::make_shared<Container>();
    entry = container;
  }
  return container;
}

// Engine whose methods stand in for a slot in the child. The constructor only copies names and
// codes; Open must succeed before the other calls, because it sets the slot, shapes and offsets
// they use. The private helpers other than Fail expect the caller to hold the container's lock.
class RemoteEngine : public VEKEngine {
 public:
  RemoteEngine(std::shared_ptr<Container> container, const ModelEngineRequest& request)
      : container_(std::move(container)), label_(request.Label()) {
    names_ = request.input_names;
    names_.insert(names_.end(), request.output_names.begin(), request.output_names.end());
    input_count_ = request.input_names.size();
    input_code_ = request.input_data_code;
    output_code_ = request.output_data_code;
  }
  ~RemoteEngine() override {
    // The guard ends with this body, before the members go, so the mutex is unlocked by the time
    // container_ may destroy it.
    std::lock_guard<std::mutex> guard(container_->lock);
    if (slot_ >= 0 && Gone() == VEK_OK) Send(kEngineRemove);
  }

  // Puts the engine into its container's child (starting the child when there is none yet) and
  // learns its blobs there.
  VEKErrorCode_ Open(const ModelEngineRequest& request);

  VEKErrorCode_ DoProcess(float** inputs, float** outputs) override;
  VEKErrorCode_ GetBlobDimension(const char* name, int dims[4]) override;
  VEKErrorCode_ Config(const char* layer, const char* json) override;
  VEKErrorCode_ ClearCalcCache() override;

  int ProcessId() {
    std::lock_guard<std::mutex> guard(container_->lock);
    return container_->calc != nullptr && Gone() == VEK_OK ? VEKRemoteCalcGetProcessId(container_->calc) : -1;
  }
  VEKErrorCode_ SetCommandTimeout(int ms) {
    std::lock_guard<std::mutex> guard(container_->lock);
    if (VEKErrorCode_ gone = Gone()) return gone;
    // The limit belongs to the child, so it changes for the other engines of the same container
    // too.
    container_->command_timeout_ms = ms;
    return Checked(VEKRemoteCalcSetCommandTimeout(container_->calc, ms));
  }

 private:
  VEKErrorCode_ Fail(VEKErrorCode_ code, const std::string& reason) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kSource, "model %s: %s", label_.c_str(), reason.c_str());
    return code;
  }
  // The code this engine answers for good once its child is gone; 0 while the child serves.
  VEKErrorCode_ Gone() {
    // The engine that saw a time-out keeps VEK_ERR_TIMEOUT, while a sibling that finds the
    // container dead afterwards gets VEK_CORE_REMOTE_FAILED.
    if (failure_ == VEK_OK && container_->dead) failure_ = VEK_CORE_REMOTE_FAILED;
    return failure_;
  }
  // A failed call on a child that is gone makes that code the engine's answer from then on.
  VEKErrorCode_ Checked(VEKErrorCode_ code) {
    if (code == VEK_OK) return code;
    _VEKRCInitState state = VEK_RC_INIT_NONE;
    VEKRemoteCalcIsInited(container_->calc, &state);
    // An error from a child that has not failed is passed on as it is and leaves the engine
    // usable.
    if (state == VEK_RC_INIT_FAILED) {
      container_->dead = true;
      failure_ = code == VEK_ERR_TIMEOUT ? VEK_ERR_TIMEOUT : VEK_CORE_REMOTE_FAILED;
      return Fail(failure_, "the remote engine's process is gone, ret:" + std::to_string(code));
    }
    return code;
  }
  // Tells the child the sizes of the two areas when they change.
  VEKErrorCode_ Layout(uint64_t in, uint64_t out) {
    Container& c = *container_;
    // Engines sharing a child share these sizes, so two with different blobs send new sizes at
    // each change of turn, while one running alone sends them just once.
    if (c.in_size == in && c.out_size == out) return VEK_OK;
    _VEKRCMemInfo info{};
    info.input_size = in;
    info.output_size = out;
    info.input_count = info.output_count = 1;
    VEKErrorCode_ code = Checked(VEKRemoteCalcUpdateMemInfo(c.calc, &info));
    // After a failure it is unclear what the child holds, so both sizes are forgotten and the next
    // call sends them again.
    c.in_size = code == VEK_OK ? in : kUnknownSize;
    c.out_size = code == VEK_OK ? out : kUnknownSize;
    return code;
  }
  uint8_t* Memory() {
    void* memory = nullptr;
    VEKRemoteCalcGetSharedMem(container_->calc, &memory);
    return static_cast<uint8_t*>(memory);
  }
  VEKErrorCode_ Send(RemoteEngineOp op) {
    // An engine being added has no slot yet, and its -1 would fill the upper bits of the command,
    // so 0 goes instead. Running slot 3 sends 2 | (3 << 8) = 770.
    return Checked(VEKRemoteCalcDoProcess(container_->calc, EngineCommand(op, op == kEngineAdd ? 0 : slot_)));
  }
  VEKErrorCode_ Start(const std::string& text, int timeout_ms);
  VEKErrorCode_ Add(const std::string& text, int timeout_ms);
  VEKErrorCode_ Describe();

  std::shared_ptr<Container> container_;
  std::string label_;
  int slot_ = -1;
  VEKErrorCode_ failure_ = VEK_OK;
  std::vector<std::string> names_;  // inputs, then outputs
  size_t input_count_ = 0;
  int input_code_ = VEK_DATA_FLOAT_NCHW, output_code_ = VEK_DATA_FLOAT_NCHW;
  std::vector<std::array<int, 4>> dims_;
  std::vector<uint64_t> in_bytes_, out_bytes_, in_offsets_, out_offsets_;
  uint64_t in_total_ = 0, out_total_ = 0;
};

VEKErrorCode_ RemoteEngine::Start(const std::string& text, int timeout_ms) {
  auto record = std::make_unique<_VEKRCParam>();
  std::memset(record.get(), 0, sizeof(*record));
  // The comparison keeps one byte for the terminating zero, which the memset has already put
  // there.
  if (text.size() >= sizeof(record->startup_json)) {
    return Fail(VEK_ERR_INVALID_PARAM, "the request is too long to cross to a remote process");
  }
  std::memcpy(record->startup_json, text.data(), text.size());
  record->init_timeout_ms = timeout_ms;
  VEKErrorCode_ code = StartEngineHost(record.get(), &container_->calc);
  if (code != VEK_OK) {
    // Null lets another engine waiting on this container try a start of its own.
    container_->calc = nullptr;
    return Fail(code, "the remote engine did not start, ret:" + std::to_string(code));
  }
  container_->command_timeout_ms = VEK_RC_DEFAULT_COMMAND_TIMEOUT_MS;
  container_->in_size = container_->out_size = kUnknownSize;
  slot_ = 0;
  return VEK_OK;
}

VEKErrorCode_ RemoteEngine::Add(const std::string& text, int timeout_ms) {
  if (text.size() > UINT32_MAX) return Fail(VEK_ERR_INVALID_PARAM, "the request is too long");
  // The output area begins where the input ends: a text of 1000 bytes gives 1004 bytes in and the
  // 4-byte slot at offset 1004.
  VEKErrorCode_ code = Layout(sizeof(uint32_t) + text.size(), sizeof(int32_t));
  if (code != VEK_OK) return code;
  uint8_t* memory = Memory();
  uint32_t length = static_cast<uint32_t>(text.size());
  std::memcpy(memory, &length, sizeof(length));
  std::memcpy(memory + sizeof(length), text.data(), text.size());
  // Making an engine in a running child is bounded by the record's time-out, like a start.
  VEKRemoteCalcSetCommandTimeout(container_->calc, timeout_ms > 0 ? timeout_ms : VEK_RC_DEFAULT_TIMEOUT_MS);
  code = Send(kEngineAdd);
  // Other engines share this limit, so it is put back even when the add failed, unless the child
  // is gone.
  if (!container_->dead) VEKRemoteCalcSetCommandTimeout(container_->calc, container_->command_timeout_ms);
  if (code != VEK_OK) return code;
  int32_t slot = -1;
  std::memcpy(&slot, Memory() + container_->in_size, sizeof(slot));
  // The bound keeps the slot within 16 bits, which fit above the operation byte of a command.
  if (slot < 0 || slot >= kMaxRemoteEngines) return Fail(VEK_CORE_REMOTE_FAILED, "the remote process answered no slot");
  slot_ = slot;
  return VEK_OK;
}

VEKErrorCode_ RemoteEngine::Describe() {
  const size_t count = names_.size();
  // One count and four dimensions per blob: two inputs and one output need 4 * (1 + 12) = 52
  // bytes.
  const uint64_t need = sizeof(int32_t) * (1 + 4 * count);
  VEKErrorCode_ code = Layout(0, need);
  if (code == VEK_OK) code = Send(kEngineDescribe);
  if (code != VEK_OK) return code;
  const uint8_t* out = Memory() + container_->in_size;
  int32_t answered = 0;
  std::memcpy(&answered, out, sizeof(answered));
  if (answered < 0 || static_cast<size_t>(answered) != count) {
    return Fail(VEK_CORE_REMOTE_FAILED, "the remote process described another number of blobs");
  }
  for (size_t i = 0; i < count; ++i) {
    std::array<int, 4> d{};
    std::memcpy(d.data(), out + sizeof(int32_t) * (1 + 4 * i), sizeof(int32_t) * 4);
    bool is_input = i < input_count_;
    uint64_t bytes = BlobBytes(d, is_input ? input_code_ : output_code_);
    if (bytes == 0) return Fail(VEK_CORE_REMOTE_FAILED, "the remote process answered the blob " + names_[i] + " out of range");
    dims_.push_back(d);
    (is_input ? in_bytes_ : out_bytes_).push_back(bytes);
  }
  in_total_ = LayoutBlobs(in_bytes_, &in_offsets_);
  out_total_ = LayoutBlobs(out_bytes_, &out_offsets_);
  // LayoutBlobs has already held each total to the limit, so the subtraction cannot wrap below
  // zero.
  if (in_total_ == 0 || out_total_ == 0 || in_total_ > VEK_RC_MAX_SHARED_BYTES - out_total_) {
    return Fail(VEK_ERR_INVALID_PARAM, "the blobs exceed the shared memory of a remote process");
  }
  return VEK_OK;
}

VEKErrorCode_ RemoteEngine::Open(const ModelEngineRequest& request) {
  std::string text = RequestToText(request);
  // Held through start and description: a second engine of the same key waits here, then finds
  // calc set and goes through Add instead of starting another child.
  std::lock_guard<std::mutex> guard(container_->lock);
  VEKErrorCode_ code = container_->calc == nullptr ? Start(text, request.remote_timeout_ms)
                                                    : Add(text, request.remote_timeout_ms);
  if (code == VEK_OK) code = Describe();
  if (code == VEK_OK) {
    VEKLOG(VEK_LOG_INFO, kEngineTag, kSource, "model %s: runs in remote process %d (container key of %zu bytes)",
           label_.c_str(), VEKRemoteCalcGetProcessId(container_->calc), request.container_key.size());
  }
  return code;
}

VEKErrorCode_ RemoteEngine::DoProcess(float** inputs, float** outputs) {
  if (inputs == nullptr || outputs == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "run without input or output buffers");
  for (size_t i = 0; i < names_.size(); ++i) {
    float* buffer = i < input_count_ ? inputs[i] : outputs[i - input_count_];
    if (buffer == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "run without a buffer for " + names_[i]);
  }
  std::lock_guard<std::mutex> guard(container_->lock);
  if (VEKErrorCode_ gone = Gone()) return gone;
  // Needed before each run, since another engine or a Config call may have resized the areas in
  // the meantime.
  VEKErrorCode_ code = Layout(in_total_, out_total_);
  if (code != VEK_OK) return code;
  uint8_t* memory = Memory();
  // The pointers are typed float, but the sizes follow the data code, so a byte blob is copied as
  // bytes.
  for (size_t i = 0; i < in_bytes_.size(); ++i) std::memcpy(memory + in_offsets_[i], inputs[i], in_bytes_[i]);
  code = Send(kEngineRun);
  if (code != VEK_OK) return code;
  memory = Memory();
  for (size_t j = 0; j < out_bytes_.size(); ++j) {
    // Output offsets count from the end of the input area: with 328 input bytes, an output at
    // offset 64 is read from byte 392.
    std::memcpy(outputs[j], memory + in_total_ + out_offsets_[j], out_bytes_[j]);
  }
  return VEK_OK;
}

VEKErrorCode_ RemoteEngine::GetBlobDimension(const char* name, int dims[4]) {
  if (name == nullptr || dims == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "blob dimension asked with a null pointer");
  // Answers from the shapes kept by Describe, so it needs neither lock nor child and still works
  // after the child is gone. Inputs come first and win when an output has the same name.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      std::copy(dims_[i].begin(), dims_[i].end(), dims);
      return VEK_OK;
    }
  }
  return Fail(VEK_CORE_BLOB_MISMATCH, std::string("has no input or output blob named ") + name);
}

VEKErrorCode_ RemoteEngine::Config(const char* layer, const char* json) {
  if (layer == nullptr || json == nullptr) return Fail(VEK_ERR_INVALID_PARAM, "layer parameters given with a null pointer");
  size_t layer_length = std::strlen(layer), json_length = std::strlen(json);
  if (layer_length > VEK_RC_MAX_SHARED_BYTES / 2 || json_length > VEK_RC_MAX_SHARED_BYTES / 2) {
    return Fail(VEK_ERR_INVALID_PARAM, "layer parameters too long for a remote process");
  }
  std::lock_guard<std::mutex> guard(container_->lock);
  if (VEKErrorCode_ gone = Gone()) return gone;
  uint32_t lengths[2] = {static_cast<uint32_t>(layer_length), static_cast<uint32_t>(json_length)};
  // Two 4-byte lengths, then both texts without terminators: a 5-byte layer and 20 bytes of text
  // make 33 bytes, with the text at offset 13.
  VEKErrorCode_ code = Layout(sizeof(lengths) + layer_length + json_length, 0);
  if (code != VEK_OK) return code;
  uint8_t* memory = Memory();
  std::memcpy(memory, lengths, sizeof(lengths));
  std::memcpy(memory + sizeof(lengths), layer, layer_length);
  std::memcpy(memory + sizeof(lengths) + layer_length, json, json_length);
  return Send(kEngineConfig);
}

VEKErrorCode_ RemoteEngine::ClearCalcCache() {
  std::lock_guard<std::mutex> guard(container_->lock);
  if (VEKErrorCode_ gone = Gone()) return gone;
  return Send(kEngineClear);
}

RemoteEngine* FindRemoteEngine(VEKHANDLE handle) { return dynamic_cast<RemoteEngine*>(FindModelEngine(handle)); }

}  // namespace

VEKErrorCode_ CreateRemoteEngine(const ModelEngineRequest& request, VEKEngine** engine) {
  *engine = nullptr;
  auto made = std::make_unique<RemoteEngine>(Join(request.container_key), request);
  VEKErrorCode_ code = made->Open(request);
  // Dropping made on failure removes the slot if it got one, and reaps the child if no other
  // engine holds the container.
  if (code != VEK_OK) return code;
  *engine = made.release();
  return VEK_OK;
}

}  // namespace core

int GetRemoteEngineProcessId(VEKHANDLE engine) {
  core::RemoteEngine* remote = core::FindRemoteEngine(engine);
  return remote == nullptr ? -1 : remote->ProcessId();
}

VEKErrorCode_ SetRemoteEngineCommandTimeout(VEKHANDLE engine, int timeout_ms) {
  VEKEngine* found = FindModelEngine(engine);
  if (found == nullptr || timeout_ms < 1) return VEK_ERR_INVALID_PARAM;
  // The handle is known to be an engine here, so a failed cast means one of another kind: not
  // supported rather than invalid.
  core::RemoteEngine* remote = dynamic_cast<core::RemoteEngine*>(found);
  return remote == nullptr ? VEK_ERR_NOT_SUPPORTED : remote->SetCommandTimeout(timeout_ms);
}

}  // namespace vek
