// Loading the library builds its static objects and nothing else: no thread is started.
#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

extern char** environ;

namespace {

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n;
}

// When this program is started again with VEK_LOAD_PROBE=<file>, it writes its thread count
// there from its own static initialisation, which runs after that of every library it loaded,
// and ends before any test code.
const bool g_load_probe = [] {
  const char* out = std::getenv("VEK_LOAD_PROBE");
  if (out == nullptr) return false;
  if (FILE* f = std::fopen(out, "w")) {
    std::fprintf(f, "%d\n", ThreadCount());
    std::fclose(f);
  }
  _exit(0);
}();

TEST(LibraryLoad, StartsNoThread) {
  vek::test::TempDir dir;
  std::string report = dir.File("threads.txt");
  std::vector<std::string> env_texts = {"VEK_LOAD_PROBE=" + report};
  for (char** e = environ; *e != nullptr; ++e) env_texts.push_back(*e);
  std::vector<char*> env;
  for (std::string& t : env_texts) env.push_back(&t[0]);
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};

  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(report);
  int threads = -1;
  in >> threads;
  EXPECT_EQ(threads, 1);
}

}  // namespace
