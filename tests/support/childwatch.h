// Time and process checks shared by the tests that start threads and child processes.
#pragma once

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace vek {
namespace test {

// Milliseconds of the steady clock since start.
inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// True once pid is no child of ours any more: it was reaped.
inline bool Reaped(int pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// The entries of /proc/self/fd: what the process holds open, to compare before and after.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace test
}  // namespace vek
