// The engine mode of vek_remote_host: the engines of one container live here, made through the
// core exactly as in the host's process (the record rebuilt from the request is checked again).
// Every size read from the shared memory is checked against its area before it is used.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"
#include "vekcore_engine_remote.h"
#include "vekcore_remotecalc_channel.h"

namespace vek {
namespace core {

namespace {

constexpr char kTag[] = "VEKModelEngine";
constexpr char kSource[] = "vekcore_remotehost_engine";

// One engine and the layout of its blobs. Offsets count from the start of the input or output
// area, not from the start of the mapping. Slot has no destructor that frees the engine, so
// whoever drops a slot must call VEKModelEngineDestroy first.
struct Slot {
  VEKHANDLE engine = nullptr;
  size_t input_count = 0;
  std::vector<std::array<int, 4>> dims;  // inputs, then outputs
  std::vector<uint64_t> input_offsets, output_offsets;
  uint64_t input_bytes = 0, output_bytes = 0;
  std::vector<float*> inputs, outputs;  // filled on every run, allocated once
};

// The position in slots is the engine's number in every later command. A removed engine leaves a
// null pointer behind, so the numbers of the others never shift.
struct EngineHost {
  VEKHANDLE ctx = nullptr;
  std::vector<std::unique_ptr<Slot>> slots;
};

struct Area {
  uint8_t* base;
  uint64_t size;
};

// The first place is the area's address and the second points to its 64-bit size, the pair Serve
// builds for each kDoProcess.
Area AreaOf(void** area) { return Area{static_cast<uint8_t*>(area[0]), *static_cast<uint64_t*>(area[1])}; }

int Refuse(int code, const char* what) {
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "remote engine: %s", what);
  return code;
}

// Makes the engine of request r in this process and learns its blobs.
int MakeSlot(EngineHost* host, const ModelEngineRequest& r, int* slot_index) {
  if (host->slots.size() >= static_cast<size_t>(kMaxRemoteEngines)) return Refuse(VEK_ERR_NO_MEMORY, "too many engines");
  // The record passed to the create call only borrows: its names, paths and dimensions point into
  // r and these local vectors, which must stay alive and unchanged until that call returns.
  std::vector<const char*> in_names, out_names;
  for (const std::string& n : r.input_names) in_names.push_back(n.c_str());
  for (const std::string& n : r.output_names) out_names.push_back(n.c_str());
  std::vector<int> dims;
  for (const auto& d : r.input_dims) dims.insert(dims.end(), d.begin(), d.end());

  VEKModelEngineParam_ record;
  // Fields that are not set below must read as zero.
  std::memset(&record, 0, sizeof(record));
  record.model_file = r.model_file.c_str();
  // An empty optional text is passed as null, not as a pointer to an empty string.
  record.weight_file = r.weight_file.empty() ? nullptr : r.weight_file.c_str();
  record.extra_file = r.extra_file.empty() ? nullptr : r.extra_file.c_str();
  record.has_extra_file = r.has_extra_file ? 1 : 0;
  record.input_names = in_names.data();
  record.input_count = static_cast<int32_t>(in_names.size());
  record.output_names = out_names.data();
  record.output_count = static_cast<int32_t>(out_names.size());
  record.fixed_word = 1;
  record.input_dims = dims.empty() ? nullptr : dims.data();
  record.running_mode = r.running_mode;
  record.input_data_code = r.input_data_code;
  record.output_data_code = r.output_data_code;
  record.model_name = r.model_name.empty() ? nullptr : r.model_name.c_str();
  // The host process checked the modes; the device families answer alike here.
  bool second = r.second_running_mode != VEK_RUNNING_MODE_NONE;
  if (IsGpuRunningMode(r.running_mode) || (second && IsGpuRunningMode(r.second_running_mode))) {
    SetEmulateGpuModes(true);
  }

  auto slot = std::make_unique<Slot>();
  int code;
  if (second) {
    // The second record differs from the first only in its running mode; both share the same
    // borrowed pointers.
    VEKModelEngineParam_ second_record = record;
    second_record.running_mode = r.second_running_mode;
    code = VEKModelEngineComplexCreate(host->ctx, &record, &second_record, 0, &slot->engine);
  } else {
    code = VEKModelEngineCreate(host->ctx, &record, &slot->engine);
  }
  if (code != VEK_OK) return code;

  // From here on the slot holds a live engine, so a failure sets code and runs on to the destroy
  // call below instead of returning directly.
  std::vector<uint64_t> in_bytes, out_bytes;
  // One index runs over inputs and then outputs, which gives dims its order. With two inputs and
  // one output, i = 2 selects output_names[0]. The first failure ends the loop.
  for (size_t i = 0; i < r.input_names.size() + r.output_names.size() && code == VEK_OK; ++i) {
    bool is_input = i < r.input_names.size();
    const std::string& name = is_input ? r.input_names[i] : r.output_names[i - r.input_names.size()];
    std::array<int, 4> d{};
    code = VEKModelEngineGetBlobDimension(slot->engine, name.c_str(), d.data());
    uint64_t bytes = BlobBytes(d, is_input ? r.input_data_code : r.output_data_code);
    // BlobBytes answering 0 counts as a refusal. The code is tested first so that a failed
    // dimension query keeps its own error.
    if (code == VEK_OK && bytes == 0) code = Refuse(VEK_ERR_INVALID_PARAM, "a blob is too large for shared memory");
    slot->dims.push_back(d);
    (is_input ? in_bytes : out_bytes).push_back(bytes);
  }
  if (code == VEK_OK) {
    slot->input_count = r.input_names.size();
    slot->input_bytes = LayoutBlobs(in_bytes, &slot->input_offsets);
    slot->output_bytes = LayoutBlobs(out_bytes, &slot->output_offsets);
    // A total of 0 from LayoutBlobs is an error too, so an engine without inputs or without
    // outputs can't pass unless its layout has a size.
    if (slot->input_bytes == 0 || slot->output_bytes == 0) code = Refuse(VEK_ERR_INVALID_PARAM, "the blobs exceed shared memory");
  }
  if (code != VEK_OK) {
    VEKModelEngineDestroy(slot->engine);
    return code;
  }
  slot->inputs.resize(in_bytes.size());
  slot->outputs.resize(out_bytes.size());
  // A removed engine's place is taken again, so that slots stay few.
  size_t index = 0;
  while (index < host->slots.size() && host->slots[index]) ++index;
  // Append only when no place is free: with places {A, null, C} the new engine gets index 1, with
  // {A, B} it gets 2.
  if (index == host->slots.size()) host->slots.emplace_back();
  host->slots[index] = std::move(slot);
  *slot_index = static_cast<int>(index);
  return VEK_OK;
}

// Writes a 32-bit blob count and then four 32-bit dimensions per blob, inputs first. Two inputs
// and one output need 4 + 3 * 16 = 52 bytes.
int Describe(const Slot& slot, Area out) {
  uint64_t need = sizeof(int32_t) + slot.dims.size() * 4 * sizeof(int32_t);
  if (out.size < need) return Refuse(VEK_ERR_INVALID_PARAM, "no room for the blob dimensions");
  int32_t count = static_cast<int32_t>(slot.dims.size());
  std::memcpy(out.base, &count, sizeof(count));
  for (size_t i = 0; i < slot.dims.size(); ++i) {
    std::memcpy(out.base + sizeof(int32_t) + i * 4 * sizeof(int32_t), slot.dims[i].data(), 4 * sizeof(int32_t));
  }
  return VEK_OK;
}

// The engine works directly on the shared memory, without a copy. The pointers are set again on
// each run because a kMemInfo message between runs may remap the memory or change the input size,
// which moves the output area.
int Run(Slot& slot, Area in, Area out) {
  if (in.size < slot.input_bytes || out.size < slot.output_bytes) {
    return Refuse(VEK_ERR_INVALID_PARAM, "the shared memory does not hold the blobs");
  }
  for (size_t i = 0; i < slot.inputs.size(); ++i) slot.inputs[i] = reinterpret_cast<float*>(in.base + slot.input_offsets[i]);
  for (size_t j = 0; j < slot.outputs.size(); ++j) {
    slot.outputs[j] = reinterpret_cast<float*>(out.base + slot.output_offsets[j]);
  }
  return VEKModelEngineDoProcess(slot.engine, slot.inputs.data(), slot.outputs.data());
}

// The area holds two 32-bit lengths, then the layer name, then the JSON text, with no terminators
// needed between them.
int Config(const Slot& slot, Area in) {
  uint32_t lengths[2];
  if (in.size < sizeof(lengths)) return Refuse(VEK_ERR_INVALID_PARAM, "layer parameters without their lengths");
  // The lengths are copied out once, so the values checked are the values used even if the other
  // process writes to the memory meanwhile.
  std::memcpy(lengths, in.base, sizeof(lengths));
  // The sum is made in 64 bits, since 0xFFFFFFFF + 1 would wrap to 0 in 32. In an area of 30
  // bytes, lengths 10 and 12 just fit: 22 <= 30 - 8.
  if (uint64_t(lengths[0]) + lengths[1] > in.size - sizeof(lengths)) {
    return Refuse(VEK_ERR_INVALID_PARAM, "layer parameters longer than their area");
  }
  const char* text = reinterpret_cast<const char*>(in.base + sizeof(lengths));
  std::string layer(text, lengths[0]);
  std::string json(text + lengths[0], lengths[1]);
  return VEKModelEngineConfig(slot.engine, layer.c_str(), json.c_str());
}

int Add(EngineHost* host, Area in, Area out) {
  uint32_t length = 0;
  // The output area is checked before the engine is made, so a new engine's index can always be
  // handed back.
  if (in.size < sizeof(length) || out.size < sizeof(int32_t)) return Refuse(VEK_ERR_INVALID_PARAM, "no request area");
  std::memcpy(&length, in.base, sizeof(length));
  if (length > in.size - sizeof(length)) return Refuse(VEK_ERR_INVALID_PARAM, "a request longer than its area");
  ModelEngineRequest request;
  std::string error;
  if (!RequestFromText(reinterpret_cast<const char*>(in.base + sizeof(length)), length, &request, &error)) {
    return Refuse(VEK_ERR_INVALID_PARAM, error.c_str());
  }
  int index = -1;
  int code = MakeSlot(host, request, &index);
  if (code == VEK_OK) std::memcpy(out.base, &index, sizeof(index));
  return code;
}

}  // namespace

// Reads the first request from the record's startup_json and makes its engine, which takes slot 0.
// The handle stays null on failure, so main has nothing to release then and this function must
// clean up itself.
int EngineHostInit(const unsigned char* record_bytes, VEKHANDLE* handle) {
  if (record_bytes == nullptr || handle == nullptr) return VEK_ERR_INVALID_PARAM;
  *handle = nullptr;
  const auto* record = reinterpret_cast<const _VEKRCParam*>(record_bytes);
  size_t length = vek::rc::FieldLength(record->startup_json, sizeof(record->startup_json));
  ModelEngineRequest request;
  std::string error;
  if (!RequestFromText(record->startup_json, length, &request, &error)) return Refuse(VEK_ERR_INVALID_PARAM, error.c_str());

  auto host = std::make_unique<EngineHost>();
  VEKInitParam_ param;
  // The context is shared by all engines of this host, so the first request's thread count sets it
  // up; MakeSlot doesn't read the count of later ones.
  int code = VEKGetInitParam4CPU(request.threads, &param);
  if (code == VEK_OK) code = VEKInitialize(param, &host->ctx);
  if (code != VEK_OK) return code;
  int slot = -1;
  code = MakeSlot(host.get(), request, &slot);
  if (code != VEK_OK) {
    // MakeSlot has already destroyed its engine if it made one, so only the context is left to
    // release; the unique_ptr frees the host.
    VEKUninitialize(host->ctx);
    return code;
  }
  *handle = host.release();
  return VEK_OK;
}

// Engines go before the context they were made in. The handle is invalid afterwards.
int EngineHostUninit(VEKHANDLE handle) {
  auto* host = static_cast<EngineHost*>(handle);
  if (host == nullptr) return VEK_ERR_INVALID_PARAM;
  for (auto& slot : host->slots) {
    if (slot) VEKModelEngineDestroy(slot->engine);
  }
  VEKUninitialize(host->ctx);
  delete host;
  return VEK_OK;
}

int EngineHostProcess(VEKHANDLE handle, unsigned command, void** in_area, void** out_area) {
  auto* host = static_cast<EngineHost*>(handle);
  if (host == nullptr || in_area == nullptr || out_area == nullptr) return VEK_ERR_INVALID_PARAM;
  Area in = AreaOf(in_area), out = AreaOf(out_area);
  // The low 8 bits are the operation and the rest is the slot index: 0x203 means operation 3 on
  // slot 2.
  unsigned op = command & 0xffu;
  size_t index = command >> 8;
  // Adding comes before the slot check because its engine has no slot yet; the index in the
  // command is ignored.
  if (op == kEngineAdd) return Add(host, in, out);
  if (index >= host->slots.size() || !host->slots[index]) return Refuse(VEK_ERR_INVALID_PARAM, "no engine in that slot");
  Slot& slot = *host->slots[index];
  switch (op) {
    case kEngineDescribe:
      return Describe(slot, out);
    case kEngineRun:
      return Run(slot, in, out);
    case kEngineConfig:
      return Config(slot, in);
    case kEngineClear:
      return VEKModelEngineClearCalcCache(slot.engine);
    case kEngineRemove:
      VEKModelEngineDestroy(slot.engine);
      // Emptying the place makes later commands for this index fail the check above until MakeSlot
      // fills it again.
      host->slots[index].reset();
      return VEK_OK;
    default:
      return Refuse(VEK_ERR_INVALID_PARAM, "unknown command");
  }
}

int EngineHostRuntime(VEKHANDLE, const char*) { return VEK_ERR_NOT_SUPPORTED; }

}  // namespace core
}  // namespace vek
