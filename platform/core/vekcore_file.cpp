/*
 * Answers questions about file paths, keeps two process-wide byte caps and supplies the tick
 * count. Paths may use either slash: the stat calls convert them first, the name helpers split on
 * both. The caps and the tick source are atomics, so they can be read and replaced from different
 * threads without a lock.
 */
#include "vekcore/vekcore_file.h"
#include "vekcore_testhooks.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace vek {

std::string ToNativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

bool IsFileExist(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts; a directory does not.
  return ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// 0 stands for an empty file as well as for a missing or non-regular one.
uint64_t GetFileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(ToNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string GetFileName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetFileExtName(const std::string& path) {
  std::string name = GetFileName(path);
  // Searched in the name alone, so "dir.v2/model" has no extension; "a.tar.gz" gives "gz".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

namespace {

uint64_t CapSetting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  // Trailing characters reject the whole setting: "64MB" yields the fallback, not 64.
  return (*end != '\0' || value == 0) ? fallback : value;
}

std::atomic<uint64_t>& BlobCap() {
  // The environment is read at first use; later changes to it count only when the setter is given
  // 0.
  static std::atomic<uint64_t> cap{CapSetting("VEK_MAX_BLOB_BYTES", kDefaultMaxBlobBytes)};
  return cap;
}

std::atomic<uint64_t>& ImageCap() {
  static std::atomic<uint64_t> cap{CapSetting("VEK_MAX_IMAGE_BYTES", kDefaultMaxImageBytes)};
  return cap;
}

}  // namespace

uint64_t GetMaxBlobBytes() { return BlobCap().load(std::memory_order_relaxed); }
uint64_t GetMaxImageBytes() { return ImageCap().load(std::memory_order_relaxed); }
void SetMaxBlobBytes(uint64_t bytes) {
  BlobCap().store(bytes ? bytes : CapSetting("VEK_MAX_BLOB_BYTES", kDefaultMaxBlobBytes));
}
void SetMaxImageBytes(uint64_t bytes) {
  ImageCap().store(bytes ? bytes : CapSetting("VEK_MAX_IMAGE_BYTES", kDefaultMaxImageBytes));
}

namespace {
std::atomic<TickSourceUS> g_tick_source{nullptr};

uint64_t SteadyMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

void SetTickSourceUS(TickSourceUS source) { g_tick_source.store(source); }

}  // namespace vek

uint64_t VEKGetTickCountUS(void) {
  // Loaded once, so a source cleared between the test and the call cannot lead to a null call.
  vek::TickSourceUS source = vek::g_tick_source.load(std::memory_order_relaxed);
  return source ? source() : vek::SteadyMicroseconds();
}

uint64_t VEKGetTickCount(void) { return VEKGetTickCountUS() / 1000; }
