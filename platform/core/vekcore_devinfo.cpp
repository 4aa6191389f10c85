/*
 * Answers questions about the machine: SIMD level, processor counts, info strings, supported
 * running modes and plugin directories. Processor features are read once and capped by a limit
 * that can change at run time. Many of the other queries first consult a set of replacement
 * answers, taken from an environment variable on first use or set by SetDeviceAnswers, and fall
 * back to the real machine or a fixed default. Atomics and two mutexes guard the shared state.
 */
#include "vekcore/vekcore_devinfo.h"
#include "vekcore_testhooks.h"
#include "vekcore_guard.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vekcore_internal.h"

namespace {

// brand has 49 bytes: 48 of processor text and one that stays zero as terminator.
struct CpuFeatures {
  bool sse42 = false;
  bool avx2 = false;
  char brand[49] = {0};
};

// XCR0 must show the OS saving XMM (bit 1) and YMM (bit 2) state before AVX code may run.
bool OsSavesYmm() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (eax & 0x6u) == 0x6u;
}

CpuFeatures ReadCpuFeatures() {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  unsigned max_leaf = __get_cpuid_max(0, nullptr);
  // __get_cpuid fills the registers only when it succeeds, so on failure the features keep their
  // false defaults.
  if (max_leaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    f.sse42 = (ecx & bit_SSE4_2) != 0;
    bool osxsave = (ecx & bit_OSXSAVE) != 0;
    bool avx = (ecx & bit_AVX) != 0;
    // The order counts: xgetbv is an invalid instruction unless OSXSAVE is set, so OsSavesYmm
    // comes last. Leaf 7 needs the explicit max_leaf test because __cpuid_count does no check of
    // its own.
    if (max_leaf >= 7 && osxsave && avx && OsSavesYmm()) {
      __cpuid_count(7, 0, eax, ebx, ecx, edx);
      f.avx2 = (ebx & bit_AVX2) != 0;
    }
  }
  // The brand text is spread over three extended leaves of 16 bytes each, so the last, 0x80000004,
  // must exist before any is read.
  if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
    unsigned regs[12];
    for (unsigned i = 0; i < 3; ++i) __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    std::memcpy(f.brand, regs, 48);
    // Trim the padding some processors put around the brand text.
    std::string text(f.brand);
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    // Clearing first matters because the trimmed text can be shorter than the old one. It is at
    // most 48 characters, so a zero byte remains at the end.
    std::memset(f.brand, 0, sizeof(f.brand));
    std::memcpy(f.brand, text.data(), text.size());
  }
  return f;
}

const CpuFeatures& Cpu() {
  static const CpuFeatures features = ReadCpuFeatures();
  return features;
}

// Tests from the highest level down. The limit comparisons elsewhere need the constants to rise
// from scalar through SSE4.2 to AVX2.
int HardwareLevel() {
  if (Cpu().avx2) return VEK_SIMD_AVX2;
  if (Cpu().sse42) return VEK_SIMD_SSE42;
  return VEK_SIMD_SCALAR;
}

// An unset or unrecognised value gives the top level, which means no limit, not an error.
int LimitFromEnvironment() {
  const char* text = std::getenv("VEK_SIMD");
  if (text == nullptr) return VEK_SIMD_AVX2;
  if (std::strcmp(text, "scalar") == 0) return VEK_SIMD_SCALAR;
  if (std::strcmp(text, "sse42") == 0) return VEK_SIMD_SSE42;
  return VEK_SIMD_AVX2;
}

// The limit is read on every query: one relaxed load. The environment is read once.
std::atomic<int>& Limit() {
  static std::atomic<int> limit{LimitFromEnvironment()};
  return limit;
}

// Only the exact text "1" switches a flag on; "true" or "01" leaves it off.
bool EnvFlag(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && std::strcmp(text, "1") == 0;
}

std::atomic<bool> g_complex_mode{EnvFlag("VEK_ENABLE_COMPLEX_MODE")};
std::atomic<bool> g_emulate_gpu{EnvFlag("VEK_EMULATE_GPU")};

// ---- device answers ----
struct DeviceAnswers {
  // In the integer fields -1 means "no answer given, ask the machine". The two texts need separate
  // flags because an empty text is a valid answer.
  int cpus = -1;
  int physical = -1;
  int platform = -1;
  bool has_gpu = false;
  bool has_cpu = false;
  std::string gpu;
  std::string cpu;
  // Maps a running mode to whether it is supported and the code to report with it.
  std::map<int, std::pair<bool, int>> modes;
  int hwdecode = -1;  // VEKIsSupportDecoderHwaccels
  int vekex = -1;     // IsVEKExExist("enable_vek_ex_ffmpeg_hw_check")
  int openvino = -1;     // VEKDevInfo::IsSupportOpenVINO
  int openvino_lib = -1;  // LoadOpenVINOLib
};

// Accepts at most ten characters with a value within a million either way, and leaves value
// untouched on failure. "12x" is refused because strtol stops at the x and not at the end.
bool ParseInt(const std::string& text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < -1000000 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

// Reads items of the form key=value separated by semicolons. "cpus=8;mode3=1,0" gives 8 processors
// and marks mode 3 as supported with code 0. Empty items are skipped, a repeated key takes its
// last value, and an unknown key or bad number rejects the whole text. Null text is valid and
// gives no answers.
bool ParseDeviceAnswers(const char* text, DeviceAnswers& out) {
  DeviceAnswers answers;
  std::string all = text == nullptr ? std::string() : std::string(text);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    // Splits at the first equals sign, so a gpu or cpu text may contain more of them, but never a
    // semicolon.
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "cpus") {
      if (!ParseInt(value, answers.cpus)) return false;
    } else if (key == "physical") {
      if (!ParseInt(value, answers.physical)) return false;
    } else if (key == "platform") {
      if (!ParseInt(value, answers.platform)) return false;
    } else if (key == "gpu") {
      answers.has_gpu = true;
      answers.gpu = value;
    } else if (key == "cpu") {
      answers.has_cpu = true;
      answers.cpu = value;
    } else if (key == "hwdecode" || key == "vekex" || key == "openvino" || key == "openvinolib") {
      int flag = 0;
      if (!ParseInt(value, flag) || (flag != 0 && flag != 1)) return false;
      int& slot = key == "hwdecode"   ? answers.hwdecode
                  : key == "vekex"    ? answers.vekex
                  : key == "openvino" ? answers.openvino
                                      : answers.openvino_lib;
      slot = flag;
    } else if (key.compare(0, 4, "mode") == 0) {
      // The mode number is part of the key itself, so a bare "mode" fails in ParseInt on the empty
      // rest.
      int mode = 0, supported = 0, code = 0;
      size_t comma = value.find(',');
      if (comma == std::string::npos || !ParseInt(key.substr(4), mode) || !ParseInt(value.substr(0, comma), supported) ||
          !ParseInt(value.substr(comma + 1), code) || (supported != 0 && supported != 1)) {
        return false;
      }
      answers.modes[mode] = {supported == 1, code};
    } else {
      return false;
    }
  }
  // Parsing worked on a local copy, so a rejected text leaves the caller's answers as they were.
  out = std::move(answers);
  return true;
}

// Every set of answers stays alive to the end of the process: the texts handed out by the
// info-string queries must not dangle when a test replaces them.
std::mutex g_answers_lock;
std::atomic<const DeviceAnswers*> g_answers{nullptr};
std::vector<const DeviceAnswers*>& AllAnswers() {
  static auto* all = new std::vector<const DeviceAnswers*>;
  return *all;
}

// Later calls take the lock-free path: the acquire load pairs with the release stores, so a reader
// that sees the pointer also sees the finished object behind it.
const DeviceAnswers& Answers() {
  const DeviceAnswers* current = g_answers.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  std::lock_guard<std::mutex> guard(g_answers_lock);
  // Checked again under the lock, as another thread may have stored a set since the first load.
  current = g_answers.load(std::memory_order_relaxed);
  if (current == nullptr) {
    auto* from_env = new DeviceAnswers;
    // A malformed environment text counts as no answers at all.
    if (!ParseDeviceAnswers(std::getenv("VEK_DEVICE_ANSWERS"), *from_env)) *from_env = DeviceAnswers();
    AllAnswers().push_back(from_env);
    g_answers.store(from_env, std::memory_order_release);
    current = from_env;
  }
  return *current;
}

}  // namespace

namespace vek {

// Needs both the hardware and the current limit, so lowering the limit makes this false on a
// machine that has AVX2. The code pointer is optional.
bool VEKDevInfo::IsSupportAVX2(VEKUnsupportedCode_* code) {
  bool ok = Cpu().avx2 && Limit().load(std::memory_order_relaxed) >= VEK_SIMD_AVX2;
  if (code) *code = ok ? VEK_SUPPORTED : VEK_UNSUPPORTED_MODE;
  return ok;
}

bool VEKDevInfo::IsSupportSSE42(VEKUnsupportedCode_* code) {
  bool ok = Cpu().sse42 && Limit().load(std::memory_order_relaxed) >= VEK_SIMD_SSE42;
  if (code) *code = ok ? VEK_SUPPORTED : VEK_UNSUPPORTED_MODE;
  return ok;
}

// Rests on the replacement answers alone: without one the field is -1 and the result is false.
bool VEKDevInfo::IsSupportOpenVINO(VEKUnsupportedCode_* code) {
  const bool ok = Answers().openvino == 1;
  if (code) *code = ok ? VEK_SUPPORTED : VEK_UNSUPPORTED_MODE;
  return ok;
}

int VEKDevInfo::GetPhysicalCpuCount() {
  // Checked on each call, ahead of the cached count, so answers set later still take effect.
  if (Answers().physical >= 0) return Answers().physical;
  static const int count = [] {
    // Distinct (package, core) pairs among the processors this process may use.
    std::set<std::pair<int, int>> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream package(base + "physical_package_id"), core(base + "core_id");
        int p = -1, c = -1;
        if (!(package >> p) || !(core >> c)) {
          // Without readable topology each logical processor counts as its own core. With it,
          // eight processors on four two-thread cores give four distinct pairs.
          p = 0;
          c = cpu;
        }
        cores.insert({p, c});
      }
    }
    return cores.empty() ? VEKGetCPUCount() : static_cast<int>(cores.size());
  }();
  return count;
}

int VEKDevInfo::GetHardwareSimdLevel() { return HardwareLevel(); }

// A level outside the known range restores the limit from the environment, which gives callers a
// way to undo an earlier setting.
void SetSimdLimit(int level) {
  if (level < VEK_SIMD_SCALAR || level > VEK_SIMD_AVX2) level = LimitFromEnvironment();
  Limit().store(level, std::memory_order_relaxed);
}

namespace {
std::atomic<bool> g_kernel_recording{false};
std::atomic<unsigned> g_kernel_record{0};
}  // namespace

// Clears the old bits before recording is switched on, so that a new record doesn't start with
// them.
void StartKernelRecord() {
  g_kernel_record.store(0);
  g_kernel_recording.store(true);
}

unsigned TakeKernelRecord() {
  g_kernel_recording.store(false);
  return g_kernel_record.exchange(0);
}

// Collects one bit per level, so a record shows which levels were chosen but not how often. The
// range check also keeps the shift within bounds.
void NoteKernelChoice(int level) {
  if (!g_kernel_recording.load(std::memory_order_relaxed)) return;
  if (level >= VEK_SIMD_SCALAR && level <= VEK_SIMD_AVX2) g_kernel_record.fetch_or(1u << level);
}

// The lower of limit and hardware, so a high limit cannot enable instructions the processor lacks.
int VEKDevInfo::GetSimdLevel() {
  int limit = Limit().load(std::memory_order_relaxed);
  int hardware = HardwareLevel();
  return limit < hardware ? limit : hardware;
}

const char* VEKDevInfo::SimdLevelName(int level) {
  switch (level) {
    case VEK_SIMD_AVX2: return "avx2";
    case VEK_SIMD_SSE42: return "sse42";
    default: return "scalar";
  }
}

bool IsGpuRunningMode(VEKRunningMode_ mode) {
  switch (mode) {
    case 3: case 4: case 5: case 6: case 12: case 13: case 17: case 18:
    case 39: case 40: case 45: case 46: case 48:
      return true;
    default:
      return false;
  }
}

bool IsNPURunningMode(VEKRunningMode_ mode) { return mode == 47 || (mode >= 49 && mode <= 52); }

// Neither of these modes is in the GPU or NPU list, so the support query treats them as processor
// modes.
bool IsUint8RunningMode(VEKRunningMode_ mode) { return mode == 42 || mode == 43; }

bool GetEnableDefaultComplexMode() { return g_complex_mode.load(); }
void SetEnableDefaultComplexMode(bool enable) { g_complex_mode.store(enable); }
void SetEmulateGpuModes(bool enable) { g_emulate_gpu.store(enable); }
bool LoadOpenVINOLib() { return Answers().openvino_lib == 1; }

namespace core {
// Returns 0 or 1 when an answer is set and -1 when none is, so callers must tell three cases
// apart.
int ReplacedDecoderHwaccels() { return Answers().hwdecode; }
int ReplacedVekExExist() { return Answers().vekex; }
}  // namespace core

// Null or empty text goes back to the environment's answers. A malformed text returns false and
// leaves the current answers in place, while a malformed environment gives an empty set and still
// returns true.
bool SetDeviceAnswers(const char* text) {
  auto* answers = new DeviceAnswers;
  const char* source = (text == nullptr || *text == '\0') ? std::getenv("VEK_DEVICE_ANSWERS") : text;
  if (!ParseDeviceAnswers(source, *answers)) {
    bool from_env = source != text;
    delete answers;
    if (!from_env) return false;
    answers = new DeviceAnswers;
  }
  std::lock_guard<std::mutex> guard(g_answers_lock);
  // The older sets stay in the list and are not freed, since callers may still hold text pointers
  // into them.
  AllAnswers().push_back(answers);
  g_answers.store(answers, std::memory_order_release);
  return true;
}

}  // namespace vek

int VEKGetCPUCount(void) {
  return vek::GuardedCall("VEKCore", "vekcore_devinfo", "VEKGetCPUCount", 1, [&]() -> int {
    if (Answers().cpus >= 0) return Answers().cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, which can be fewer than the machine has.
    // hardware_concurrency may return 0 for "unknown", hence the final fallback to 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
  });
}

// The caller must not free the result: it points into a set of answers or to a literal.
const char* VEKGetGpuInfoString(void) {
  return vek::GuardedCall("VEKCore", "vekcore_devinfo", "VEKGetGpuInfoString", "vendor:,model:,name:,", [&]() -> const char* {
    const DeviceAnswers& answers = Answers();
    return answers.has_gpu ? answers.gpu.c_str() : "vendor:,model:,name:,";
  });
}

const char* VEKGetCpuInfoString(void) {
  return vek::GuardedCall("VEKCore", "vekcore_devinfo", "VEKGetCpuInfoString", "", [&]() -> const char* {
    const DeviceAnswers& answers = Answers();
    return answers.has_cpu ? answers.cpu.c_str() : Cpu().brand;
  });
}

int VEKGetRunningPlatform(void) {
  return vek::GuardedCall("VEKCore", "vekcore_devinfo", "VEKGetRunningPlatform", 2, [&]() -> int {
    const DeviceAnswers& answers = Answers();
    return answers.platform >= 0 ? answers.platform : 2;
  });
}

VEKErrorCode_ VEKIsSupportModelRunningModeDetails(VEKRunningMode_ mode, bool* supported, VEKUnsupportedCode_* code) {
  return vek::GuardedCall("VEKCore", "vekcore_devinfo", "VEKIsSupportModelRunningModeDetails", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (supported == nullptr || code == nullptr) return VEK_ERR_INVALID_PARAM;
    const DeviceAnswers& answers = Answers();
    // A replacement answer wins over all the rules below, even for a mode number outside the valid
    // range.
    auto answer = answers.modes.find(mode);
    if (answer != answers.modes.end()) {
      *supported = answer->second.first;
      *code = answer->second.second;
      return VEK_OK;
    }
    bool ok;
    if (mode < 0 || mode > VEK_RUNNING_MODE_MAX) {
      ok = false;
    } else if (vek::IsGpuRunningMode(mode) || vek::IsNPURunningMode(mode)) {
      // GPU and NPU modes count as supported only while emulation is on; no device is probed.
      ok = g_emulate_gpu.load();
    } else {
      ok = true;  // processor modes, including the 8-bit ones
    }
    *supported = ok;
    *code = ok ? VEK_SUPPORTED : VEK_UNSUPPORTED_MODE;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKIsSupportModelRunningMode(VEKRunningMode_ mode, bool* supported) {
  VEKUnsupportedCode_ code = VEK_SUPPORTED;
  // The details call refuses a null code pointer, so a local one is passed and its value dropped.
  return VEKIsSupportModelRunningModeDetails(mode, supported, &code);
}

namespace {
constexpr size_t kMaxPluginDir = 4096;
std::mutex g_plugin_lock;
std::map<std::string, std::string>& PluginDirs() {
  static auto* dirs = new std::map<std::string, std::string>;  // outlives static destructors
  return *dirs;
}
}  // namespace

// Stores copies of both texts, and a second call for the same backend replaces the first. The
// directory is not checked for existence.
VEKErrorCode_ VEKSetPluginDir(const char* dir, const char* backend) {
  return vek::GuardedCall("VEKCore", "vekcore_devinfo", "VEKSetPluginDir", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (dir == nullptr || backend == nullptr || std::strlen(dir) >= kMaxPluginDir) return VEK_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(g_plugin_lock);
    PluginDirs()[backend] = dir;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKGetPluginDir(char* buffer, int size, const char* backend) {
  return vek::GuardedCall("VEKCore", "vekcore_devinfo", "VEKGetPluginDir", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (buffer == nullptr || size <= 0 || backend == nullptr) return VEK_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(g_plugin_lock);
    auto it = PluginDirs().find(backend);
    // A backend that was never set yields an empty text and VEK_OK, so a caller can't tell it from
    // one set to an empty directory.
    const std::string dir = it == PluginDirs().end() ? std::string() : it->second;
    // Room for the terminator is required: a directory of 6 characters needs a size of 7. A
    // smaller buffer is refused and left unwritten, never filled with a cut-off path.
    if (dir.size() + 1 > static_cast<size_t>(size)) return VEK_ERR_INVALID_PARAM;
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return VEK_OK;
  });
}
