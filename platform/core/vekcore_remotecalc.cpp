/*
 * Runs an entry of the business library in a child process, driven over a socket pair and a shared
 * memory block. Start checks the record, offers it to an installed interceptor, and otherwise maps
 * the memory, spawns the host program, sends it the record with the memory's descriptor and
 * registers a RemoteCalc whose address is the handle. Later calls look the handle up, hold that
 * calculation's lock, take in any pending initialisation message and then trade one request for
 * one answer. A time-out or broken channel ends the child for good, but the handle stays
 * registered until it is destroyed.
 */
#include "vekcore/vekcore_remotecalc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_report.h"
#include "vekcore_engine_remote.h"
#include "vekcore_internal.h"
#include "vekcore_remotecalc_channel.h"
#include "vekcore_guard.h"

extern char** environ;

namespace {

using vek::rc::Message;
using vek::rc::MessageHeader;
using vek::rc::ReceiveStatus;

constexpr char kTag[] = "VEKRemoteCalc";
constexpr char kSource[] = "vekcore_remotecalc";
// How long a child that was asked to end may take before it is killed.
constexpr int kExitGraceMs = 2000;
// Used instead of kExitGraceMs while the child is still initialising.
constexpr int kStartingGraceMs = 100;
// Upper limit on the wait for the entry's release, even when the command time-out is longer.
constexpr int kUninitTimeoutMs = 5000;

// The steady clock keeps deadlines in place when the system time is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A deadline that has passed gives 0, never a negative wait, and a very distant one is cut to
// INT_MAX instead of wrapping in the cast.
int RemainingMs(int64_t deadline) {
  int64_t left = deadline - NowMs();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Accepts letters, digits and underscores with no digit in front: Init9 passes, 9Init does not. A
// name that fills the whole field is refused too, since it leaves no room for a terminator.
bool IsEntryName(const char* field, size_t capacity) {
  size_t n = vek::rc::FieldLength(field, capacity);
  if (n == 0 || n == capacity) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Runs before anything is created, so a refused record costs no process or memory.
VEKErrorCode_ CheckRecord(const _VEKRCParam& record) {
  // The length is bounded by the field, so a name without a terminator is not read past its end.
  std::string module(record.module_name, vek::rc::FieldLength(record.module_name, sizeof(record.module_name)));
  // The system's name for the business library is mapped to this platform's file.
  if (module != "vek.dll" && module != "libvek.so" && module != VEK_BUSINESS_LIBRARY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the remote module %.64s is not this library", module.c_str());
    return VEK_ERR_INVALID_PARAM;
  }
  const char* fields[] = {record.log_entry, record.init_entry, record.uninit_entry, record.process_entry,
                          record.runtime_entry};
  for (const char* field : fields) {
    // The size of log_entry stands for all five fields, so they must stay equally long.
    if (!IsEntryName(field, sizeof(record.log_entry))) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "an entry name of the start-up record is empty or malformed");
      return VEK_ERR_INVALID_PARAM;
    }
  }
  // The report entry is optional; when named it follows the same rules.
  if (record.report_entry[0] != '\0' && !IsEntryName(record.report_entry, sizeof(record.report_entry))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the report entry name of the start-up record is malformed");
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

// ---- shared memory ----

struct Mapping {
  // Null means nothing is mapped; Unmap relies on it.
  uint8_t* base = nullptr;
  size_t capacity = 0;
};

// A fresh shared-memory object of capacity bytes, mapped here; its name is removed at once, so
// only the descriptor (passed to the child) reaches it.
bool CreateSharedMemory(size_t capacity, Mapping* mapping, int* fd_out) {
  // Shared by all threads, so two simultaneous starts in this process get different names.
  static std::atomic<unsigned> counter{0};
  char name[64];
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    std::snprintf(name, sizeof(name), "/vek_rc_%d_%u_%lld", static_cast<int>(getpid()), counter++,
                  static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // O_EXCL refuses an object that already exists, so memory of another process is not picked up
    // by accident. Only such a name clash is retried, with a new counter value; other errors end
    // the loop at once.
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create shared memory failed: %s", std::strerror(errno));
    return false;
  }
  shm_unlink(name);
  // A new object has size zero, and touching pages beyond its end would raise SIGBUS, so it is
  // sized before it is mapped.
  if (ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "size shared memory to %zu failed: %s", capacity, std::strerror(errno));
    close(fd);
    return false;
  }
  // MAP_SHARED makes writes on either side visible to the other.
  void* base = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "map shared memory of %zu failed: %s", capacity, std::strerror(errno));
    close(fd);
    return false;
  }
  // From here the caller owns both results: it closes the descriptor and calls Unmap. On the
  // failure paths above the descriptor is already closed and neither output is written.
  mapping->base = static_cast<uint8_t*>(base);
  mapping->capacity = capacity;
  *fd_out = fd;
  return true;
}

// Resetting the mapping makes a second call harmless.
void Unmap(Mapping* mapping) {
  if (mapping->base != nullptr) munmap(mapping->base, mapping->capacity);
  *mapping = Mapping();
}

// ---- one remote calculation ----

struct RemoteCalc {
  // Held by the public calls through their whole exchange, so one request at a time is under way
  // and an answer can be matched to it without a number.
  std::mutex lock;
  pid_t pid = -1;  // -1 once reaped
  // -1 once closed, which CloseSocket checks.
  int socket = -1;
  // Moves from starting to done or failed; failed is final.
  int state = VEK_RC_INIT_STARTING;
  int init_timeout_ms = VEK_RC_DEFAULT_TIMEOUT_MS;
  // A point on the NowMs clock, fixed at the start and not extended by later calls.
  int64_t init_deadline = 0;
  int command_timeout_ms = VEK_RC_DEFAULT_COMMAND_TIMEOUT_MS;
  // Stays mapped after a failure; only Shutdown or a move to a larger block releases it.
  Mapping memory;
  // The sizes the child last accepted. They change only after it has answered VEK_OK.
  uint64_t input_size = 0;
  uint64_t output_size = 0;
  Message inbox;  // kept, so that its buffer is reused
};

// The shared pointers let a call that has already found its calculation finish with a live object
// while another thread removes the handle.
struct Registry {
  std::mutex lock;
  std::map<VEKHANDLE, std::shared_ptr<RemoteCalc>> calcs;
};

Registry& Calcs() {
  static Registry registry;
  return registry;
}

// The registry lock is released on return, before the caller takes the calculation's own lock, so
// a slow command does not block calls on other handles.
std::shared_ptr<RemoteCalc> Find(VEKHANDLE handle) {
  Registry& registry = Calcs();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.calcs.find(handle);
  return it == registry.calcs.end() ? nullptr : it->second;
}

// Finding and erasing happen under one lock, so of two concurrent destroys only one gets the
// calculation and the other gets null.
std::shared_ptr<RemoteCalc> Take(VEKHANDLE handle) {
  Registry& registry = Calcs();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.calcs.find(handle);
  if (it == registry.calcs.end()) return nullptr;
  std::shared_ptr<RemoteCalc> calc = it->second;
  registry.calcs.erase(it);
  return calc;
}

// ---- test stand-in ----

// The installed interceptor, and the calculations it took over (they keep reaching it after it is
// removed, until they are destroyed).
struct Interception {
  std::mutex lock;
  std::shared_ptr<vek::RemoteCalcInterceptor> current;
  std::map<VEKHANDLE, std::shared_ptr<vek::RemoteCalcInterceptor>> handles;
};

Interception& Intercepts() {
  static Interception interception;
  return interception;
}

// Hands out a shared pointer so that the interceptor is called after the lock is released and
// survives being replaced meanwhile. With take set the handle is forgotten at the same time, as
// destruction needs.
std::shared_ptr<vek::RemoteCalcInterceptor> InterceptorOf(VEKHANDLE handle, bool take = false) {
  Interception& i = Intercepts();
  std::lock_guard<std::mutex> guard(i.lock);
  if (i.handles.empty()) return nullptr;
  auto it = i.handles.find(handle);
  if (it == i.handles.end()) return nullptr;
  std::shared_ptr<vek::RemoteCalcInterceptor> found = it->second;
  if (take) i.handles.erase(it);
  return found;
}

// True when the interceptor took the start over; *code is then the answer.
bool InterceptStart(const _VEKRCParam& record, bool async, VEKHANDLE* handle, VEKErrorCode_* code) {
  std::shared_ptr<vek::RemoteCalcInterceptor> current;
  {
    Interception& i = Intercepts();
    std::lock_guard<std::mutex> guard(i.lock);
    current = i.current;
  }
  if (current == nullptr) return false;
  VEKHANDLE made = nullptr;
  *code = VEK_OK;
  // An answer of false means the interceptor declines, and the real start goes on.
  if (!current->Startup(record, async, code, &made)) return false;
  if (*code != VEK_OK) return true;
  // The public calls ask for an interceptor first, so a made-up handle equal to a live
  // calculation's address would hide that calculation.
  if (made == nullptr || Find(made) != nullptr) {
    *code = VEK_ERR_INVALID_PARAM;
    return true;
  }
  Interception& i = Intercepts();
  std::lock_guard<std::mutex> guard(i.lock);
  i.handles[made] = current;
  *handle = made;
  return true;
}

// Lines the child logged reach this process's log with their own tag, level and source.
void EmitChildLog(const Message& message) {
  // The payload is three zero-terminated texts in a row. For "A", "b.cpp" and "hello" it takes 14
  // bytes, and the texts start at 0, 2 and 8.
  const std::vector<char>& p = message.payload;
  const char* texts[3];
  size_t at = 0;
  for (const char*& text : texts) {
    size_t end = at;
    while (end < p.size() && p[end] != '\0') ++end;
    if (end >= p.size()) return;  // malformed: dropped
    text = p.data() + at;
    at = end + 1;
  }
  int level = message.header.code;
  // A level outside the known range is logged as an error rather than lost.
  if (level < VEK_LOG_DEBUG || level > VEK_LOG_ERROR) level = VEK_LOG_ERROR;
  // The child's text is an argument of "%s", not the format, so percent signs in it stay plain.
  // The mask keeps the number non-negative as an int.
  vek::VEKLogImpl(texts[0], "%s", level, texts[1], "", static_cast<int>(message.header.a & 0x7fffffff), texts[2]);
}

// Reports the child sent reach this process's report callback with their own event and level.
void EmitChildReport(const Message& message) {
  std::string event;
  std::map<std::string, std::string> data;
  // A report that cannot be parsed costs only itself; the calculation goes on.
  if (!vek::rc::ParseReport(message, &event, &data)) {
    VEKLOG(VEK_LOG_WARN, kTag, kSource, "a malformed report of the remote process was dropped");
    return;
  }
  VEKDoKeyValueReport(event.c_str(), data, message.header.code);
}

// The flag only picks the log level: the same exit is an error after a failure and plain
// information after a normal shutdown.
void DescribeExit(pid_t pid, int status, bool failure) {
  int level = failure ? VEK_LOG_ERROR : VEK_LOG_INFO;
  if (WIFEXITED(status)) {
    VEKLOG(level, kTag, kSource, "remote process %d exited with code %d", static_cast<int>(pid), WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    VEKLOG(level, kTag, kSource, "remote process %d ended by signal %d", static_cast<int>(pid), WTERMSIG(status));
  }
}

// Waits up to grace_ms for the child to end by itself, then kills it; always reaps it.
void Reap(RemoteCalc* calc, int grace_ms, bool failure) {
  if (calc->pid < 0) return;
  pid_t pid = calc->pid;
  // Cleared before waiting, so a repeated call cannot wait for or kill an unrelated process that
  // later got the same number.
  calc->pid = -1;
  int status = 0;
  int64_t deadline = NowMs() + grace_ms;
  for (;;) {
    // Polled without blocking so that the grace period can be kept. Even a grace of 0 gets this
    // one look before the kill.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return DescribeExit(pid, status, failure);
    if (done < 0 && errno != EINTR) return;  // reaped elsewhere (SIGCHLD ignored by the host)
    if (NowMs() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The child has not been reaped, so its number cannot have been reused yet.
  kill(pid, SIGKILL);
  // This wait may block because SIGKILL cannot be caught or ignored; an interruption by a signal
  // just repeats it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  DescribeExit(pid, status, failure);
}

void CloseSocket(RemoteCalc* calc) {
  if (calc->socket >= 0) close(calc->socket);
  calc->socket = -1;
}

// Gives the calculation up: the child is ended at once (or, when it is healthy and only its
// entry refused, given time to finish), and every later call answers 10004.
VEKErrorCode_ Fail(RemoteCalc* calc, VEKErrorCode_ code, const char* why, bool graceful = false) {
  // Logged first, because Reap clears the pid.
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "remote process %d %s, ret:%d", static_cast<int>(calc->pid), why, code);
  calc->state = VEK_RC_INIT_FAILED;
  // Closed before the wait, so that a child given time to finish sees its channel end. The shared
  // memory stays mapped, which keeps pointers handed out earlier valid until the handle is
  // destroyed.
  CloseSocket(calc);
  Reap(calc, graceful ? kExitGraceMs : 0, true);
  return code;
}

// The child's next message other than a log line (log lines are logged here as they come),
// waiting until deadline at most.
ReceiveStatus NextMessage(RemoteCalc* calc, int64_t deadline) {
  // The deadline is a fixed point, so log lines and reports do not restart the wait: with 1000 ms
  // allowed, a line after 300 ms leaves 700 ms for the rest.
  for (;;) {
    ReceiveStatus got = vek::rc::ReceiveMessage(calc->socket, &calc->inbox, RemainingMs(deadline));
    if (got != ReceiveStatus::kOk) return got;
    // A descriptor that arrived anyway would leak here, one for each message.
    if (calc->inbox.fd >= 0) close(calc->inbox.fd);  // the child passes none
    calc->inbox.fd = -1;
    if (calc->inbox.header.type == vek::rc::kReport) {
      EmitChildReport(calc->inbox);
      continue;
    }
    if (calc->inbox.header.type != vek::rc::kLog) return got;
    EmitChildLog(calc->inbox);
  }
}

// While the entry initialises: takes the child's messages, waiting up to the initialisation
// deadline when wait is set. 0 once initialised, 10012 while not yet, else the failure's code.
VEKErrorCode_ PumpInit(RemoteCalc* calc, bool wait) {
  // Each pass either returns or sets the state to done. Nothing runs in the background, so an
  // asynchronous start makes progress, and its deadline is noticed, only when some call gets here.
  while (calc->state == VEK_RC_INIT_STARTING) {
    // The present moment as deadline takes what has already arrived without waiting.
    ReceiveStatus got = NextMessage(calc, wait ? calc->init_deadline : NowMs());
    if (got == ReceiveStatus::kTimeout) {
      // An empty channel before the deadline is not a failure; the caller may ask again.
      if (NowMs() < calc->init_deadline) return VEK_CORE_REMOTE_NOT_READY;
      char why[64];
      std::snprintf(why, sizeof(why), "did not initialise in %d ms", calc->init_timeout_ms);
      return Fail(calc, VEK_ERR_TIMEOUT, why);
    }
    if (got != ReceiveStatus::kOk) return Fail(calc, VEK_CORE_REMOTE_FAILED, "ended during initialisation");
    const MessageHeader& h = calc->inbox.header;
    if (h.type != vek::rc::kInitDone) return Fail(calc, VEK_CORE_REMOTE_FAILED, "sent an unexpected message");
    // The child works and only its entry refused, so the entry's own code is returned and the
    // child may leave by itself.
    if (h.code != VEK_OK) return Fail(calc, h.code, "failed to initialise its entry", true);
    calc->state = VEK_RC_INIT_DONE;
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "remote process %d initialised", static_cast<int>(calc->pid));
  }
  return calc->state == VEK_RC_INIT_DONE ? VEK_OK : VEK_CORE_REMOTE_FAILED;
}

// Must come before every ordinary request: an initialisation message still queued would otherwise
// be read as the answer and end the calculation as a protocol error.
VEKErrorCode_ Ready(RemoteCalc* calc) {
  if (calc->state == VEK_RC_INIT_FAILED) return VEK_CORE_REMOTE_FAILED;
  return PumpInit(calc, false);
}

// Sends one request and waits, at most the command time-out, for the entry's answer.
VEKErrorCode_ Exchange(RemoteCalc* calc, const MessageHeader& request, const void* payload, size_t size, int fd = -1,
                       int timeout_ms = -1) {
  if (!vek::rc::SendMessage(calc->socket, request, payload, size, fd)) {
    return Fail(calc, VEK_CORE_REMOTE_FAILED, "is gone");
  }
  // A negative value selects the calculation's own limit.
  if (timeout_ms < 0) timeout_ms = calc->command_timeout_ms;
  ReceiveStatus got = NextMessage(calc, NowMs() + timeout_ms);
  // The child is given up rather than kept, because its late answer would be taken for the answer
  // to the next request.
  if (got == ReceiveStatus::kTimeout) {
    char why[64];
    std::snprintf(why, sizeof(why), "did not answer in %d ms", timeout_ms);
    return Fail(calc, VEK_ERR_TIMEOUT, why);
  }
  if (got != ReceiveStatus::kOk) return Fail(calc, VEK_CORE_REMOTE_FAILED, "ended while it worked");
  if (calc->inbox.header.type != vek::rc::kAnswer)
    return Fail(calc, VEK_CORE_REMOTE_FAILED, "sent an unexpected message");
  // A refusal by the entry is passed on as it is; the child stays alive and the next command may
  // succeed.
  return calc->inbox.header.code;
}

// Ends the calculation for good: the entry is released when it runs, the child reaped, the
// memory unmapped.
// limit_ms, when not negative, bounds the whole goodbye (the child is killed once it has passed).
void Shutdown(RemoteCalc* calc, int limit_ms = -1) {
  const int64_t deadline = limit_ms < 0 ? -1 : NowMs() + limit_ms;
  // Cuts a wait to what is left of the limit. With a limit of 300 ms of which the goodbye used
  // 250, the exit grace of 2000 ms shrinks to 50.
  auto bounded = [deadline](int ms) { return deadline < 0 ? ms : std::min(ms, RemainingMs(deadline)); };
  if (calc->state == VEK_RC_INIT_DONE && calc->socket >= 0) {
    MessageHeader bye{vek::rc::kUninit, 0, 0, 0, 0};
    // A command time-out of 30000 ms is cut to 5000 here, one of 1000 ms is kept.
    int timeout = calc->command_timeout_ms < kUninitTimeoutMs ? calc->command_timeout_ms : kUninitTimeoutMs;
    // The result is ignored since the end is the same. If the exchange fails, Fail has already
    // closed the socket and reaped the child, and the steps below find nothing left but the
    // memory. The minimum of 1 ms keeps an exhausted limit from becoming a zero wait.
    Exchange(calc, bye, nullptr, 0, -1, std::max(bounded(timeout), 1));
  }
  // A child still initialising cannot take a goodbye; it is given only a moment.
  int grace = calc->state == VEK_RC_INIT_STARTING ? kStartingGraceMs : kExitGraceMs;
  calc->state = VEK_RC_INIT_FAILED;
  CloseSocket(calc);
  Reap(calc, bounded(grace), false);
  // Pointers obtained through VEKRemoteCalcGetSharedMem are invalid from here on.
  Unmap(&calc->memory);
}

bool SpawnHost(const std::string& program, RemoteCalc* calc, bool engine_host) {
  int ends[2];
  // SOCK_SEQPACKET keeps message boundaries, and SOCK_CLOEXEC keeps other programs started by the
  // host from inheriting the channel.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create socket pair failed: %s", std::strerror(errno));
    return false;
  }
  // The child's end goes to descriptor 3 there; moved out of the way first, so that the dup2
  // always makes a new, inheritable descriptor.
  int child_end = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  close(ends[1]);
  if (child_end < 0) {
    close(ends[0]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_end, 3);
  // Runs after the dup2, which still needs the source descriptor, and keeps the host's other open
  // files out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  std::string channel_arg = "--channel-fd=3";
  std::string mode_arg = vek::core::kEngineHostArgument;
  // Without the engine argument the third element is already the null that ends the list.
  char* argv[] = {const_cast<char*>(program.c_str()), &channel_arg[0], engine_host ? &mode_arg[0] : nullptr, nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence strerror(err) below.
  int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child must be the sole holder of its end; with a copy open here its death would not show
  // up as a closed channel.
  close(child_end);
  if (err != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "start %s failed: %s", program.c_str(), std::strerror(err));
    close(ends[0]);
    return false;
  }
  // The calculation owns the process and the socket from here; before this point each failure path
  // closes what it opened.
  calc->pid = pid;
  calc->socket = ends[0];
  return true;
}

VEKErrorCode_ Start(const _VEKRCParam* record, VEKHANDLE* handle, bool wait, bool engine_host = false) {
  if (handle == nullptr) return VEK_ERR_INVALID_PARAM;
  *handle = nullptr;
  if (record == nullptr) return VEK_ERR_INVALID_PARAM;
  // An engine host's record is the core's own and names no entries.
  VEKErrorCode_ code = engine_host ? VEK_OK : CheckRecord(*record);
  if (code != VEK_OK) return code;
  // Asked before the host program is looked for, so an interceptor works where none is installed.
  if (!engine_host && InterceptStart(*record, !wait, handle, &code)) return code;

  std::string dir = vek::core::CoreDirectory();
  std::string program = dir + "/" VEK_REMOTE_HOST_NAME;
  if (dir.empty() || access(program.c_str(), X_OK) != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the remote host %s is missing", program.c_str());
    return VEK_CORE_REMOTE_FAILED;
  }

  auto calc = std::make_shared<RemoteCalc>();
  int memory_fd = -1;
  if (!CreateSharedMemory(vek::rc::kInitialSharedBytes, &calc->memory, &memory_fd)) return VEK_ERR_NO_MEMORY;
  if (!SpawnHost(program, calc.get(), engine_host)) {
    close(memory_fd);
    Unmap(&calc->memory);
    return VEK_CORE_REMOTE_FAILED;
  }
  // Zero or a negative value in the record selects the default.
  calc->init_timeout_ms = record->init_timeout_ms > 0 ? record->init_timeout_ms : VEK_RC_DEFAULT_TIMEOUT_MS;
  calc->init_deadline = NowMs() + calc->init_timeout_ms;
  // The container key may be a secret: only its length is logged.
  size_t key_length = vek::rc::FieldLength(record->container_key, sizeof(record->container_key));
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "remote process %d started, init timeout %d ms, container key of %zu bytes",
         static_cast<int>(calc->pid), calc->init_timeout_ms, key_length);

  // The capacity travels in the header, and the descriptor goes with the record as the child's way
  // to the memory.
  MessageHeader start{vek::rc::kStart, 0, 0, 0, calc->memory.capacity};
  bool sent = vek::rc::SendMessage(calc->socket, start, record, sizeof(*record), memory_fd);
  // Closed whether or not the message went out: the mapping here does not need the descriptor.
  close(memory_fd);
  if (!sent) code = Fail(calc.get(), VEK_CORE_REMOTE_FAILED, "did not take its start-up record");
  // An asynchronous start skips this and returns VEK_OK with the entry still initialising.
  if (code == VEK_OK && wait) code = PumpInit(calc.get(), true);
  if (code != VEK_OK) {
    // The calculation was not registered, so nobody else can release it. After a Fail this mainly
    // unmaps the memory.
    Shutdown(calc.get());
    return code;
  }
  {
    Registry& registry = Calcs();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Published last, so no other thread can use the handle before the start has succeeded.
    registry.calcs[calc.get()] = calc;
  }
  *handle = calc.get();
  return VEK_OK;
}

}  // namespace

// Waits for initialisation like the synchronous start, but skips the entry-name checks and the
// interceptor.
VEKErrorCode_ vek::core::StartEngineHost(const _VEKRCParam* record, VEKHANDLE* handle) {
  return Start(record, handle, true, true);
}

VEKErrorCode_ vek::core::DestroyRemoteCalcWithin(VEKHANDLE handle, int limit_ms) {
  std::shared_ptr<RemoteCalc> calc = Take(handle);
  if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> guard(calc->lock);
  // A negative limit is raised to 0 because Shutdown reads negative as unlimited.
  Shutdown(calc.get(), std::max(limit_ms, 0));
  return VEK_OK;
}

namespace vek {
namespace core {

// Looks up which loaded file contains one of this library's own functions and cuts off the file
// name: /opt/a/lib.so gives /opt/a. Links are resolved first, so the host program is sought beside
// the real file. An empty result means failure, and Start then reports the host as missing.
std::string CoreDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&vek::VEKRemoteCalcStartup), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  char* resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return std::string();
  std::string path(resolved);
  // realpath allocated this buffer because it was given none.
  std::free(resolved);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace core

VEKErrorCode_ VEKRemoteCalcStartup(const _VEKRCParam* record, VEKHANDLE* handle) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcStartup", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ { return Start(record, handle, true); });
}

// Success means only that the child was started and sent its record. Commands answer
// VEK_CORE_REMOTE_NOT_READY until initialisation ends; VEKRemoteCalcIsInited shows how it went.
VEKErrorCode_ VEKRemoteCalcStartupAsync(const _VEKRCParam* record, VEKHANDLE* handle) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcStartupAsync", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    return Start(record, handle, false);
  });
}

VEKErrorCode_ VEKRemoteCalcIsInited(VEKHANDLE handle, _VEKRCInitState* state) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcIsInited", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    if (auto stand_in = InterceptorOf(handle)) {
      // Gives the interceptor a valid place to write when the caller passed null.
      _VEKRCInitState ignored = VEK_RC_INIT_NONE;
      return stand_in->IsInited(handle, state != nullptr ? state : &ignored);
    }
    std::shared_ptr<RemoteCalc> calc = Find(handle);
    if (calc == nullptr) {
      if (state != nullptr) *state = VEK_RC_INIT_NONE;
      return VEK_ERR_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> guard(calc->lock);
    // The result is dropped on purpose: a failed initialisation is reported through the state, and
    // the call itself still answers VEK_OK.
    if (calc->state == VEK_RC_INIT_STARTING) PumpInit(calc.get(), false);
    if (state != nullptr) *state = calc->state;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKRemoteCalcUpdateMemInfo(VEKHANDLE handle, const _VEKRCMemInfo* info) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcUpdateMemInfo", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    if (auto stand_in = InterceptorOf(handle)) {
      return info == nullptr ? VEK_ERR_INVALID_PARAM : stand_in->UpdateMemInfo(handle, *info);
    }
    std::shared_ptr<RemoteCalc> calc = Find(handle);
    if (calc == nullptr || info == nullptr) return VEK_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(calc->lock);
    VEKErrorCode_ code = Ready(calc.get());
    if (code != VEK_OK) return code;

    uint64_t in = info->input_size, out = info->output_size;
    // The second test subtracts instead of adding, so huge sizes cannot wrap around; the first
    // test keeps that subtraction from going below zero.
    if (in > VEK_RC_MAX_SHARED_BYTES || out > VEK_RC_MAX_SHARED_BYTES - in) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "shared memory of %llu + %llu bytes refused",
             static_cast<unsigned long long>(in), static_cast<unsigned long long>(out));
      return VEK_ERR_INVALID_PARAM;
    }
    uint64_t total = in + out;
    // The block in use is large enough, so it stays where it is and earlier pointers remain valid.
    // The block never shrinks.
    if (total <= calc->memory.capacity) {
      MessageHeader resize{rc::kMemInfo, 0, in, out, calc->memory.capacity};
      code = Exchange(calc.get(), resize, nullptr, 0);
    } else {
      long page = sysconf(_SC_PAGESIZE);
      // Rounds up to whole pages: 5000 bytes with pages of 4096 become 8192.
      size_t capacity = static_cast<size_t>((total + page - 1) / page * page);
      Mapping grown;
      int fd = -1;
      if (!CreateSharedMemory(capacity, &grown, &fd)) return VEK_ERR_NO_MEMORY;
      // Carries the old contents over before the child is told of the new block.
      std::memcpy(grown.base, calc->memory.base, calc->memory.capacity);
      MessageHeader resize{rc::kMemInfo, 0, in, out, capacity};
      code = Exchange(calc.get(), resize, nullptr, 0, fd);
      close(fd);
      if (code == VEK_OK) {
        // Dropped only once the child has accepted the new block. Pointers into the old one are
        // now dead, so callers must fetch the address again.
        Unmap(&calc->memory);
        calc->memory = grown;
      } else {
        // The old block stays in place when the child refused or failed.
        Unmap(&grown);
      }
    }
    if (code == VEK_OK) {
      calc->input_size = in;
      calc->output_size = out;
    }
    return code;
  });
}

VEKErrorCode_ VEKRemoteCalcGetSharedMem(VEKHANDLE handle, void** memory) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcGetSharedMem", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    if (auto stand_in = InterceptorOf(handle)) {
      return memory == nullptr ? VEK_ERR_INVALID_PARAM : stand_in->GetSharedMem(handle, memory);
    }
    std::shared_ptr<RemoteCalc> calc = Find(handle);
    if (calc == nullptr || memory == nullptr) return VEK_ERR_INVALID_PARAM;
    // No readiness check is made, so the memory can be filled while the entry initialises. The
    // address holds until the block grows or the handle is destroyed.
    std::lock_guard<std::mutex> guard(calc->lock);
    *memory = calc->memory.base;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKRemoteCalcDoProcess(VEKHANDLE handle, int command) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcDoProcess", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    if (auto stand_in = InterceptorOf(handle)) return stand_in->DoProcess(handle, command);
    std::shared_ptr<RemoteCalc> calc = Find(handle);
    if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
    // Held until the answer arrives, so other calls on this handle wait for the running command.
    std::lock_guard<std::mutex> guard(calc->lock);
    VEKErrorCode_ code = Ready(calc.get());
    if (code != VEK_OK) return code;
    MessageHeader request{rc::kDoProcess, 0, static_cast<uint32_t>(command), 0, 0};
    return Exchange(calc.get(), request, nullptr, 0);
  });
}

VEKErrorCode_ VEKRemoteCalcUpdateRuntimeParam(VEKHANDLE handle, const _VEKRCRuntimeParam* param) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcUpdateRuntimeParam", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    if (auto stand_in = InterceptorOf(handle)) {
      return param == nullptr ? VEK_ERR_INVALID_PARAM : stand_in->UpdateRuntimeParam(handle, *param);
    }
    std::shared_ptr<RemoteCalc> calc = Find(handle);
    if (calc == nullptr || param == nullptr) return VEK_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(calc->lock);
    VEKErrorCode_ code = Ready(calc.get());
    if (code != VEK_OK) return code;
    MessageHeader request{rc::kRuntimeParam, 0, 0, 0, 0};
    // The structure is sent byte for byte, so both processes must agree on its layout.
    return Exchange(calc.get(), request, param, sizeof(*param));
  });
}

VEKErrorCode_ VEKRemoteCalcDestroy(VEKHANDLE handle) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcDestroy", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    if (auto stand_in = InterceptorOf(handle, true)) return stand_in->Destroy(handle);
    std::shared_ptr<RemoteCalc> calc = Take(handle);
    if (calc == nullptr) return VEK_ERR_INVALID_PARAM;
    // Waits for a command still running in another thread. The guard is declared after the shared
    // pointer, so the lock is released before the object can be freed.
    std::lock_guard<std::mutex> guard(calc->lock);
    Shutdown(calc.get());
    return VEK_OK;
  });
}

VEKErrorCode_ VEKRemoteCalcSetCommandTimeout(VEKHANDLE handle, int timeout_ms) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcSetCommandTimeout", VEK_CORE_REMOTE_FAILED, [&]() -> VEKErrorCode_ {
    if (auto stand_in = InterceptorOf(handle)) {
      return timeout_ms < 1 ? VEK_ERR_INVALID_PARAM : stand_in->SetCommandTimeout(handle, timeout_ms);
    }
    std::shared_ptr<RemoteCalc> calc = Find(handle);
    if (calc == nullptr || timeout_ms < 1) return VEK_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(calc->lock);
    // Applies from the next exchange on; a command already waiting holds the lock and keeps its
    // old limit.
    calc->command_timeout_ms = timeout_ms;
    return VEK_OK;
  });
}

int VEKRemoteCalcGetProcessId(VEKHANDLE handle) {
  return vek::GuardedCall(kTag, kSource, "VEKRemoteCalcGetProcessId", -1, [&]() -> int {
    if (auto stand_in = InterceptorOf(handle)) return stand_in->ProcessId(handle);
    std::shared_ptr<RemoteCalc> calc = Find(handle);
    if (calc == nullptr) return -1;
    std::lock_guard<std::mutex> guard(calc->lock);
    // -1 as well once the child has been reaped, for instance after a time-out.
    return static_cast<int>(calc->pid);
  });
}

void SetRemoteCalcInterceptor(std::shared_ptr<RemoteCalcInterceptor> interceptor) {
  Interception& i = Intercepts();
  std::lock_guard<std::mutex> guard(i.lock);
  // Null removes the interceptor for new starts. Calculations it already took over hold their own
  // reference in handles and are not affected.
  i.current = std::move(interceptor);
}

}  // namespace vek
