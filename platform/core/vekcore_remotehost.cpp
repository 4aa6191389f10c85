// vek_remote_host: the child process of a remote calculation. It takes the start-up record from
// the core over descriptor 3, loads the business library that sits next to libvek_core (and the
// entry plug-ins libvek_rcentry_*.so beside it), resolves the five entry points the record names,
// and runs the entry's commands on the shared memory until the core says goodbye or goes away.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_remotecalc.h"
#include "vekcore_engine_remote.h"
#include "vekcore_remotecalc_channel.h"

namespace {

using vek::rc::Message;
using vek::rc::MessageHeader;

constexpr char kTag[] = "VEKRemoteHost";
constexpr char kSource[] = "vekcore_remotehost";
constexpr char kPluginPrefix[] = "libvek_rcentry_";

typedef int (*SetLogEntry)(VEKLogFuncSimple, void*);
typedef int (*InitEntry)(const unsigned char*, VEKHANDLE*);
typedef int (*UninitEntry)(VEKHANDLE);
typedef int (*ProcessEntry)(VEKHANDLE, unsigned, void**, void**);
typedef int (*RuntimeEntry)(VEKHANDLE, const char*);
typedef int (*ReportCallback)(void*, const char*, const char*, int);
typedef int (*ReportEntry)(ReportCallback, void*);

int g_socket = -1;
std::mutex g_send_lock;  // entries may log from their own threads

bool Send(const MessageHeader& header, const void* payload = nullptr, size_t size = 0) {
  std::lock_guard<std::mutex> guard(g_send_lock);
  return vek::rc::SendMessage(g_socket, header, payload, size);
}

bool Answer(vek::rc::MessageType type, int code) { return Send(MessageHeader{type, code, 0, 0, 0}); }

// Every log line of this process goes to the core, which logs it there.
void ForwardLog(void*, int level, const char* tag, const char* source, int line, const char* message) {
  std::string payload;
  payload.append(tag, strnlen(tag, 64)).push_back('\0');
  payload.append(source, strnlen(source, 64)).push_back('\0');
  size_t room = vek::rc::kMaxMessageBytes - sizeof(MessageHeader) - payload.size() - 1;
  payload.append(message, strnlen(message, room)).push_back('\0');
  Send(MessageHeader{vek::rc::kLog, level, static_cast<uint64_t>(line < 0 ? 0 : line), 0, 0}, payload.data(),
       payload.size());
}

// Every report of this process goes to the core, which hands it to its own report callback. A
// report too large for one message is dropped (cut short it would no longer be JSON).
int ForwardReport(void*, const char* event, const char* data, int level) {
  if (event == nullptr || data == nullptr) return VEK_ERR_INVALID_PARAM;
  const size_t event_length = strnlen(event, 256);
  const size_t room = vek::rc::kMaxMessageBytes - sizeof(MessageHeader);
  const size_t data_length = strnlen(data, room);
  if (event_length + data_length + 2 > room) {
    VEKLOG(VEK_LOG_WARN, kTag, kSource, "a report of %zu bytes is too large to send", data_length);
    return VEK_ERR_INVALID_PARAM;
  }
  std::string payload;
  payload.append(event, event_length).push_back('\0');
  payload.append(data, data_length).push_back('\0');
  return Send(MessageHeader{vek::rc::kReport, level, 0, 0, 0}, payload.data(), payload.size())
             ? VEK_OK
             : VEK_CORE_REMOTE_FAILED;
}

struct SharedMemory {
  uint8_t* base = nullptr;
  size_t capacity = 0;
  uint64_t input_size = 0;
  uint64_t output_size = 0;
};

bool SizesFit(uint64_t input, uint64_t output, uint64_t capacity) {
  return capacity <= VEK_RC_MAX_SHARED_BYTES && input <= capacity && output <= capacity - input;
}

// Maps the object behind fd after checking that it really holds the sizes the core announced.
bool MapShared(int fd, const MessageHeader& sizes, SharedMemory* memory) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !SizesFit(sizes.a, sizes.b, sizes.c) || sizes.c == 0 ||
      static_cast<uint64_t>(info.st_size) < sizes.c) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "shared memory of %llu bytes does not match its object",
           static_cast<unsigned long long>(sizes.c));
    return false;
  }
  void* base = mmap(nullptr, sizes.c, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "map shared memory failed: %s", std::strerror(errno));
    return false;
  }
  if (memory->base != nullptr) munmap(memory->base, memory->capacity);
  memory->base = static_cast<uint8_t*>(base);
  memory->capacity = static_cast<size_t>(sizes.c);
  memory->input_size = sizes.a;
  memory->output_size = sizes.b;
  return true;
}

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The directory of the libvek_core this program runs with: the installation it belongs to.
std::string InstallDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&vek::VEKLogImpl), &info) == 0 || info.dli_fname == nullptr) return "";
  char* resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return "";
  std::string dir = Directory(resolved);
  std::free(resolved);
  return dir;
}

// Entry plug-ins: further entry classes, built with the library and installed beside it.
void LoadPlugins(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.compare(0, sizeof(kPluginPrefix) - 1, kPluginPrefix) == 0 && name.size() > 3 &&
          name.compare(name.size() - 3, 3, ".so") == 0) {
        names.push_back(name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      VEKLOG(VEK_LOG_WARN, kTag, kSource, "load entry plug-in %s failed: %s", path.c_str(), dlerror());
    }
  }
}

// The entry named by a record field, only when the business library itself defines it (dlsym on
// a library handle also finds the symbols of its dependencies, such as the C library's).
void* Resolve(void* library, const char* owner, const char* field, size_t capacity) {
  std::string name(field, vek::rc::FieldLength(field, capacity));
  void* symbol = dlsym(library, name.c_str());
  Dl_info info{};
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
      std::strcmp(info.dli_fname, owner) != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "entry %s not found in %s", name.c_str(), owner);
    return nullptr;
  }
  return symbol;
}

struct Entries {
  SetLogEntry set_log = nullptr;
  InitEntry init = nullptr;
  UninitEntry uninit = nullptr;
  ProcessEntry process = nullptr;
  RuntimeEntry runtime = nullptr;
  ReportEntry report = nullptr;  // optional: named only by some records
};

bool LoadEntries(const _VEKRCParam& record, Entries* entries) {
  std::string dir = InstallDirectory();
  std::string path = dir + "/" VEK_BUSINESS_LIBRARY;
  void* library = dir.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "load %s failed: %s", path.c_str(), dir.empty() ? "no directory" : dlerror());
    return false;
  }
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return false;
  LoadPlugins(dir);
  const char* owner = map->l_name;
  const size_t cap = sizeof(record.log_entry);
  entries->set_log = reinterpret_cast<SetLogEntry>(Resolve(library, owner, record.log_entry, cap));
  entries->init = reinterpret_cast<InitEntry>(Resolve(library, owner, record.init_entry, cap));
  entries->uninit = reinterpret_cast<UninitEntry>(Resolve(library, owner, record.uninit_entry, cap));
  entries->process = reinterpret_cast<ProcessEntry>(Resolve(library, owner, record.process_entry, cap));
  entries->runtime = reinterpret_cast<RuntimeEntry>(Resolve(library, owner, record.runtime_entry, cap));
  if (record.report_entry[0] != '\0') {
    entries->report =
        reinterpret_cast<ReportEntry>(Resolve(library, owner, record.report_entry, sizeof(record.report_entry)));
    if (entries->report == nullptr) return false;
  }
  return entries->set_log && entries->init && entries->uninit && entries->process && entries->runtime;
}

int ChannelFromArguments(int argc, char** argv) {
  const char kOption[] = "--channel-fd=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, sizeof(kOption) - 1) != 0) continue;
    char* end = nullptr;
    long fd = std::strtol(argv[i] + sizeof(kOption) - 1, &end, 10);
    struct stat info {};
    if (*end == '\0' && fd >= 0 && fd < 1024 && fstat(static_cast<int>(fd), &info) == 0 && S_ISSOCK(info.st_mode)) {
      return static_cast<int>(fd);
    }
  }
  return -1;
}

// Serves the entry until the core asks it to end (or goes away). The entry is released either way.
void Serve(const Entries& entries, VEKHANDLE entry, SharedMemory* memory) {
  Message request;
  for (;;) {
    vek::rc::ReceiveStatus got = vek::rc::ReceiveMessage(g_socket, &request, -1);
    if (got != vek::rc::ReceiveStatus::kOk) break;
    const MessageHeader& h = request.header;
    int code = VEK_OK;
    try {
      switch (h.type) {
        case vek::rc::kMemInfo:
          if (request.fd >= 0) {
            code = MapShared(request.fd, h, memory) ? VEK_OK : VEK_ERR_INVALID_PARAM;
          } else if (memory->base != nullptr && SizesFit(h.a, h.b, memory->capacity)) {
            memory->input_size = h.a;
            memory->output_size = h.b;
          } else {
            code = VEK_ERR_INVALID_PARAM;
          }
          break;
        case vek::rc::kDoProcess: {
          if (memory->base == nullptr) {  // no memory yet: nothing for the entry to work on
            code = VEK_ERR_WRONG_STATE;
            break;
          }
          // The second places hold the areas' sizes, which the engine mode checks against.
          void* in[2] = {memory->base, &memory->input_size};
          void* out[2] = {memory->base + memory->input_size, &memory->output_size};
          code = entries.process(entry, static_cast<unsigned>(h.a), in, out);
          break;
        }
        case vek::rc::kRuntimeParam: {
          if (request.payload.size() != sizeof(_VEKRCRuntimeParam)) {
            code = VEK_ERR_INVALID_PARAM;
            break;
          }
          // At most 8,191 bytes of text keep a terminator.
          request.payload.back() = '\0';
          code = entries.runtime(entry, request.payload.data());
          break;
        }
        case vek::rc::kUninit:
          entries.uninit(entry);
          if (request.fd >= 0) close(request.fd);
          Answer(vek::rc::kAnswer, VEK_OK);
          return;
        default:
          code = VEK_ERR_INVALID_PARAM;
          break;
      }
    } catch (const std::exception& e) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the entry threw: %s", e.what());
      code = VEK_ERR_WRONG_STATE;
    }
    if (request.fd >= 0) close(request.fd);
    request.fd = -1;
    if (!Answer(vek::rc::kAnswer, code)) break;
  }
  entries.uninit(entry);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  g_socket = ChannelFromArguments(argc, argv);
  if (g_socket < 0) {
    std::fprintf(stderr, "vek_remote_host runs only as the child of a remote calculation\n");
    return 2;
  }
  VEKSetLogFuncSimple(&ForwardLog, nullptr);

  Message start;
  if (vek::rc::ReceiveMessage(g_socket, &start, -1) != vek::rc::ReceiveStatus::kOk ||
      start.header.type != vek::rc::kStart || start.payload.size() != sizeof(_VEKRCParam)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "no start-up record");
    return 3;
  }
  // The record the entry reads is this process's own copy, followed by a zero byte.
  std::vector<unsigned char> record(start.payload.begin(), start.payload.end());
  record.push_back(0);
  _VEKRCParam fields;
  std::memcpy(&fields, record.data(), sizeof(fields));

  SharedMemory memory;
  bool mapped = MapShared(start.fd, start.header, &memory);
  if (start.fd >= 0) close(start.fd);
  Entries entries;
  bool engine_host = false;
  for (int i = 1; i < argc; ++i) engine_host = engine_host || std::strcmp(argv[i], vek::core::kEngineHostArgument) == 0;
  if (engine_host) {
    // Engines are made through the core itself; the business library is not loaded.
    entries = Entries{[](VEKLogFuncSimple, void*) { return 0; }, vek::core::EngineHostInit, vek::core::EngineHostUninit,
                      vek::core::EngineHostProcess, vek::core::EngineHostRuntime};
  }
  if (!mapped || (!engine_host && !LoadEntries(fields, &entries))) {
    Answer(vek::rc::kInitDone, VEK_CORE_REMOTE_FAILED);
    return 4;
  }
  entries.set_log(&ForwardLog, nullptr);
  if (entries.report != nullptr) entries.report(&ForwardReport, nullptr);

  VEKHANDLE entry = nullptr;
  int code;
  try {
    code = entries.init(record.data(), &entry);
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the entry threw: %s", e.what());
    code = VEK_ERR_WRONG_STATE;
  }
  bool told = Answer(vek::rc::kInitDone, code);
  if (code != VEK_OK || !told) {
    // A failed initialisation may still have made the entry; it is released here.
    if (entry != nullptr) entries.uninit(entry);
    return 0;
  }
  Serve(entries, entry, &memory);
  if (memory.base != nullptr) munmap(memory.base, memory.capacity);
  return 0;
}
