// Loads the library, creates a context and uses the framework's pool: the smallest real host.
#include <cstdio>

#include <vek/veksystematic.h>
#include <vek/vekversion.h>
#include <vekcore/vekcore.h>

int main() {
  VEKInitParam_ param;
  VEKHANDLE ctx = nullptr;
  if (VEKGetInitParam4CPU(0, &param) != VEK_OK || VEKInitialize(param, &ctx) != VEK_OK) {
    std::fprintf(stderr, "host_example: no context\n");
    return 1;
  }
  vek::VEKBusinessMemPool pool;
  void* block = VEKMalloc(1024, &pool);
  bool ok = block != nullptr;
  VEKFree(&block, &pool);
  VEKUninitialize(ctx);
  std::printf("host_example: vek %s, %s\n", VEK_VERSION_STRING, ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
