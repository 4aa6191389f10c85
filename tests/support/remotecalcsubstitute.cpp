/*
 * Answers a client's remote-calculation calls inside the test process. The constructor installs an
 * Interceptor that shares one State with the substitute: the test writes its script there, the
 * interceptor consumes it call by call and adds records, and the getters return copies. A start-up
 * stores a Calc in State, and the address of that Calc is the handle later calls look up. One
 * mutex guards State, but handlers and the library's entry points run with it released, so a
 * handler may itself call the substitute.
 */
#include "support/remotecalcsubstitute.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "vek/vekbiz_remotecalc_entry.h"

namespace vek {
namespace test {

namespace {

constexpr uint64_t kFirstBytes = 4096;  // what the child maps before the first resize

// One started calculation. capacity is the length of the block and never shrinks, while input_size
// and output_size come from the last accepted resize: 100 + 200 bytes still sit in the first
// 4,096.
struct Calc {
  std::unique_ptr<unsigned char[]> memory;
  uint64_t capacity = 0;
  uint64_t input_size = 0, output_size = 0;
  // Calls still to be answered with not-ready; Ready counts it down.
  int starting = 0;
  bool failed = false;
  // Null unless the start-up ran in process; Destroy hands it to the library's uninit call.
  VEKHANDLE entry = nullptr;
};

// The code wins over whatever the handler returns, so a handler here serves for its effect on the
// memory.
struct Scripted {
  VEKErrorCode_ code;
  RemoteCalcSubstitute::Handler handler;
};

// Other scripted errors answer one call and leave the calculation usable.
bool EndsCalc(VEKErrorCode_ code) { return code == VEK_ERR_TIMEOUT || code == VEK_CORE_REMOTE_FAILED; }

}  // namespace

// Owned jointly by the substitute and its interceptor, so it lives until both have let go.
struct RemoteCalcSubstitute::State {
  mutable std::mutex lock;
  VEKErrorCode_ startup_code = VEK_OK;
  int starting_for = 0;
  std::deque<Scripted> commands;
  std::deque<VEKErrorCode_> mem_codes, runtime_codes;
  Handler on_command;
  bool keep_memory = true;
  bool in_process = false;

  std::vector<unsigned char> startup_record;
  bool async = false;
  int startups = 0;
  std::vector<_VEKRCMemInfo> mem_infos;
  std::vector<std::string> runtime_texts;
  std::vector<CommandRecord> command_records;
  // Shared by all calculations: the latest accepted resize of any of them overwrites it.
  uint64_t shared_size = 0;
  int destroyed = 0;
  std::map<VEKHANDLE, std::unique_ptr<Calc>> calcs;

  // Under lock: the calculation, or null.
  Calc* Get(VEKHANDLE handle) {
    // Handles are searched for, not dereferenced, so a stale or foreign one gives null.
    auto it = calcs.find(handle);
    return it == calcs.end() ? nullptr : it->second.get();
  }
  // Under lock: 10012 while starting, 10004 once failed, else 0.
  VEKErrorCode_ Ready(Calc* calc) {
    if (calc->failed) return VEK_CORE_REMOTE_FAILED;
    // Each call uses up one count, so ask once per client call. With starting = 2, two calls are
    // turned away and the third goes through.
    if (calc->starting > 0) {
      --calc->starting;
      return VEK_CORE_REMOTE_NOT_READY;
    }
    return VEK_OK;
  }
  // Takes the next code of a queue, under lock. An empty queue and a scripted VEK_OK return the
  // same value; scripted tells them apart, so that callers know whether to do the real work.
  VEKErrorCode_ TakeScripted(std::deque<VEKErrorCode_>* script, Calc* calc, bool* scripted) {
    *scripted = !script->empty();
    if (!*scripted) return VEK_OK;
    VEKErrorCode_ code = script->front();
    script->pop_front();
    if (EndsCalc(code)) calc->failed = true;
    return code;
  }
};

namespace {

class Interceptor : public RemoteCalcInterceptor {
 public:
  explicit Interceptor(std::shared_ptr<RemoteCalcSubstitute::State> state) : state_(std::move(state)) {}

  // Each path returns true and leaves the outcome in code; handle is written only when a
  // calculation was made.
  bool Startup(const _VEKRCParam& record, bool async, VEKErrorCode_* code, VEKHANDLE* handle) override {
    auto calc = std::make_unique<Calc>();
    calc->capacity = kFirstBytes;
    calc->memory.reset(new unsigned char[kFirstBytes]());
    bool in_process = false;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
      // Recorded before the scripted code is looked at, so refused start-ups are recorded and
      // counted too.
      state_->startup_record.assign(bytes, bytes + sizeof(record));
      state_->async = async;
      ++state_->startups;
      *code = state_->startup_code;
      if (*code != VEK_OK) return true;
      // A synchronous start is ready at once, whatever StartingFor asked for.
      calc->starting = async ? state_->starting_for : 0;
      in_process = state_->in_process;
    }
    if (in_process) {
      // The entry reads its own copy of the record, followed by a zero byte, as in the child.
      std::vector<unsigned char> copy(reinterpret_cast<const unsigned char*>(&record),
                                      reinterpret_cast<const unsigned char*>(&record) + sizeof(record));
      copy.push_back(0);
      VEKHANDLE entry = nullptr;
      const int ret = VEKBiz_VEKRemoteCalcEntryInit(copy.data(), &entry);
      if (ret != VEK_OK) {
        // No Calc will own this entry, so one handed out despite the error is released here.
        if (entry != nullptr) VEKBiz_VEKRemoteCalcEntryUninit(entry);
        *code = ret;
        return true;
      }
      calc->entry = entry;
    }
    std::lock_guard<std::mutex> guard(state_->lock);
    *handle = calc.get();
    // std::move is only a cast: the pointer is emptied by the assignment itself, after calc.get()
    // has supplied the key.
    state_->calcs[calc.get()] = std::move(calc);
    return true;
  }

  // Looks at the start count without lowering it, so polling alone does not finish a start.
  VEKErrorCode_ IsInited(VEKHANDLE handle, _VEKRCInitState* state) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    Calc* calc = state_->Get(handle);
    if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
    *state = calc->failed ? VEK_RC_INIT_FAILED : calc->starting > 0 ? VEK_RC_INIT_STARTING : VEK_RC_INIT_DONE;
    return VEK_OK;
  }

  VEKErrorCode_ UpdateMemInfo(VEKHANDLE handle, const _VEKRCMemInfo& info) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    Calc* calc = state_->Get(handle);
    if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
    VEKErrorCode_ code = state_->Ready(calc);
    if (code != VEK_OK) return code;
    // Kept before the script and the size check, so the records include resizes that are then
    // refused.
    state_->mem_infos.push_back(info);
    bool scripted = false;
    code = state_->TakeScripted(&state_->mem_codes, calc, &scripted);
    // Any scripted answer, VEK_OK included, leaves the memory and the sizes as they were.
    if (scripted) return code;
    const uint64_t in = info.input_size, out = info.output_size;
    // Subtracting instead of adding keeps huge sizes from wrapping past the limit.
    if (in > VEK_RC_MAX_SHARED_BYTES || out > VEK_RC_MAX_SHARED_BYTES - in) return VEK_ERR_INVALID_PARAM;
    const uint64_t total = in + out;
    // Going from 4,096 to 5,000 bytes allocates a zeroed block and copies the old 4,096 to its
    // start; pointers from earlier GetSharedMem calls are then dead. A smaller total keeps the
    // block and its contents.
    if (total > calc->capacity) {
      std::unique_ptr<unsigned char[]> grown(new unsigned char[total]());
      std::memcpy(grown.get(), calc->memory.get(), calc->capacity);
      calc->memory = std::move(grown);
      calc->capacity = total;
    }
    calc->input_size = in;
    calc->output_size = out;
    state_->shared_size = total;
    return VEK_OK;
  }

  // Does not ask Ready, so the memory can be fetched while starting or after a failure, and no
  // start count is used.
  VEKErrorCode_ GetSharedMem(VEKHANDLE handle, void** memory) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    Calc* calc = state_->Get(handle);
    if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
    *memory = calc->memory.get();
    return VEK_OK;
  }

  // Picks the answer under the lock and runs it outside. The order is scripted command, OnCommand
  // handler, in-process entry, then plain VEK_OK.
  VEKErrorCode_ DoProcess(VEKHANDLE handle, int command) override {
    RemoteCalcSubstitute::Handler handler;
    Calc* calc = nullptr;
    VEKErrorCode_ code = VEK_OK;
    bool scripted = false;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      calc = state_->Get(handle);
      if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
      code = state_->Ready(calc);
      if (code != VEK_OK) return code;
      if (state_->keep_memory) {
        RemoteCalcSubstitute::CommandRecord record;
        record.command = command;
        // Copies the whole block, which can be longer than input plus output.
        record.memory.assign(calc->memory.get(), calc->memory.get() + calc->capacity);
        state_->command_records.push_back(std::move(record));
      }
      if (!state_->commands.empty()) {
        scripted = true;
        code = state_->commands.front().code;
        handler = state_->commands.front().handler;
        state_->commands.pop_front();
        // Set before the handler runs, yet this command still reaches its handler; the next one is
        // refused.
        if (EndsCalc(code)) calc->failed = true;
      } else {
        handler = state_->on_command;
      }
    }
    // The calculation is used by one client thread at a time, as the core's are.
    if (handler) {
      // The handler is given the input size, not the block's length, so output begins at memory +
      // size.
      const VEKErrorCode_ ret = handler(command, calc->memory.get(), calc->input_size);
      return scripted ? code : ret;
    }
    if (scripted) return code;
    if (calc->entry == nullptr) return VEK_OK;
    // Each array pairs a buffer with the address of its size. Output follows input without a gap:
    // an input of 100 bytes puts it at byte 100.
    void* in[2] = {calc->memory.get(), &calc->input_size};
    void* out[2] = {calc->memory.get() + calc->input_size, &calc->output_size};
    return VEKBiz_VEKRemoteCalcEntryDoProcess(calc->entry, static_cast<unsigned>(command), in, out);
  }

  VEKErrorCode_ UpdateRuntimeParam(VEKHANDLE handle, const _VEKRCRuntimeParam& param) override {
    Calc* calc = nullptr;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      calc = state_->Get(handle);
      if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
      VEKErrorCode_ code = state_->Ready(calc);
      if (code != VEK_OK) return code;
      // The bound stops the read at the end of the array when the text fills it without a
      // terminating zero.
      state_->runtime_texts.emplace_back(param.json, strnlen(param.json, sizeof(param.json)));
      bool scripted = false;
      code = state_->TakeScripted(&state_->runtime_codes, calc, &scripted);
      // With an empty script code is VEK_OK here, which is the answer when there is no entry to
      // call.
      if (scripted || calc->entry == nullptr) return code;
    }
    // At most 8,191 bytes reach the entry, as from the child.
    std::string text(param.json, strnlen(param.json, sizeof(param.json) - 1));
    return VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(calc->entry, text.c_str());
  }

  // Accepts starting and failed calculations as well. A second call with the same handle finds
  // nothing and is not counted.
  VEKErrorCode_ Destroy(VEKHANDLE handle) override {
    std::unique_ptr<Calc> calc;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      auto it = state_->calcs.find(handle);
      if (it == state_->calcs.end()) return VEK_ERR_INVALID_PARAM;
      // Taken out of the map under the lock, so the uninit call runs unlocked and the memory is
      // freed on return.
      calc = std::move(it->second);
      state_->calcs.erase(it);
      ++state_->destroyed;
    }
    if (calc->entry != nullptr) VEKBiz_VEKRemoteCalcEntryUninit(calc->entry);
    return VEK_OK;
  }

 private:
  std::shared_ptr<RemoteCalcSubstitute::State> state_;
};

}  // namespace

RemoteCalcSubstitute::RemoteCalcSubstitute() : state_(std::make_shared<State>()) {
  SetRemoteCalcInterceptor(std::make_shared<Interceptor>(state_));
}

RemoteCalcSubstitute::~RemoteCalcSubstitute() { SetRemoteCalcInterceptor(nullptr); }

// Holds for all later start-ups, unlike the queued codes, which are used once.
RemoteCalcSubstitute& RemoteCalcSubstitute::StartupCode(VEKErrorCode_ code) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->startup_code = code;
  return *this;
}

// Read at start-up, so set it before the client starts.
RemoteCalcSubstitute& RemoteCalcSubstitute::StartingFor(int calls) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->starting_for = calls;
  return *this;
}

RemoteCalcSubstitute& RemoteCalcSubstitute::Command(VEKErrorCode_ code, Handler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->commands.push_back({code, std::move(handler)});
  return *this;
}

RemoteCalcSubstitute& RemoteCalcSubstitute::MemInfo(VEKErrorCode_ code) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->mem_codes.push_back(code);
  return *this;
}

RemoteCalcSubstitute& RemoteCalcSubstitute::Runtime(VEKErrorCode_ code) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->runtime_codes.push_back(code);
  return *this;
}

// Not used up: it serves each command that finds the queue empty, until replaced.
RemoteCalcSubstitute& RemoteCalcSubstitute::OnCommand(Handler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->on_command = std::move(handler);
  return *this;
}

RemoteCalcSubstitute& RemoteCalcSubstitute::KeepMemory(bool keep) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->keep_memory = keep;
  return *this;
}

// Calculations made earlier keep running without an entry, since the flag is read at start-up.
RemoteCalcSubstitute& RemoteCalcSubstitute::InProcessEntry() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->in_process = true;
  return *this;
}

std::vector<unsigned char> RemoteCalcSubstitute::StartupRecord() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->startup_record;
}

bool RemoteCalcSubstitute::StartedAsync() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->async;
}

int RemoteCalcSubstitute::Startups() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->startups;
}

std::vector<_VEKRCMemInfo> RemoteCalcSubstitute::MemInfos() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->mem_infos;
}

std::vector<std::string> RemoteCalcSubstitute::RuntimeTexts() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->runtime_texts;
}

std::vector<RemoteCalcSubstitute::CommandRecord> RemoteCalcSubstitute::Commands() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->command_records;
}

// Drawn from the command records, so it is empty while KeepMemory(false) has kept any from being
// made.
std::vector<int> RemoteCalcSubstitute::CommandNumbers() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  std::vector<int> numbers;
  for (const CommandRecord& r : state_->command_records) numbers.push_back(r.command);
  return numbers;
}

uint64_t RemoteCalcSubstitute::SharedSize() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->shared_size;
}

int RemoteCalcSubstitute::Live() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return static_cast<int>(state_->calcs.size());
}

int RemoteCalcSubstitute::Destroyed() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->destroyed;
}

}  // namespace test
}  // namespace vek
