// vekcli [--out DIR] [--input FILE] [--model DIR] [--quick] [--param NAME=VALUE ...] [demo ...]
// Without demo names it prints what the library finds on this machine and runs every demo.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/vekcli/vekcli.h"

namespace vekcli {

// The list is a local static so that it exists on first use. Register objects fill it during
// static initialization, whose order across source files is not fixed, and demos run in the order
// they were added.
std::vector<Demo>& Demos() {
  static std::vector<Demo> demos;
  return demos;
}

int Options::Int(const std::string& name, int fallback) const {
  auto it = params.find(name);
  if (it == params.end()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(it->second.c_str(), &end, 10);
  // The whole text must be a number: "12" gives 12, while "12px" and an empty value give the
  // fallback.
  return end != it->second.c_str() && *end == '\0' ? static_cast<int>(value) : fallback;
}

double TimeIt(const std::function<void()>& fn, double budget_ms) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  int runs = 0;
  double elapsed = 0;
  // The budget is checked only after a run, so the last one may overshoot it. With a 4 ms fn and a
  // budget of 10 ms there are 3 runs, and 12 / 3 = 4 ms is answered.
  do {
    fn();
    ++runs;
    elapsed = std::chrono::duration<double, std::milli>(clock::now() - start).count();
  } while (elapsed < budget_ms);
  return elapsed / runs;
}

}  // namespace vekcli

int main(int argc, char** argv) {
  vekcli::Options options;
  options.out_dir = "vekcli-out";
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last fails its test and ends up in wanted, where it
    // is later reported as an unknown demo.
    if (arg == "--out" && i + 1 < argc) {
      options.out_dir = argv[++i];
    } else if (arg == "--input" && i + 1 < argc) {
      options.input = argv[++i];
    } else if (arg == "--model" && i + 1 < argc) {
      options.model_dir = argv[++i];
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--param" && i + 1 < argc) {
      const std::string item = argv[++i];
      const size_t eq = item.find('=');
      // The split is at the first '=', so "a=b=c" sets a to "b=c". A repeated name keeps its last
      // value, and an item without '=' is ignored.
      if (eq != std::string::npos) options.params[item.substr(0, eq)] = item.substr(eq + 1);
    } else if (arg == "--list" || arg == "--help" || arg == "-h") {
      std::printf("usage: vekcli [--out DIR] [--input FILE] [--model DIR] [--quick] [--param NAME=VALUE ...] [demo ...]\n\ndemos:\n");
      for (const auto& d : vekcli::Demos()) std::printf("  %-14s %s\n", d.name.c_str(), d.summary.c_str());
      // Leaves before the output directory is made or any demo runs.
      return 0;
    } else {
      wanted.push_back(arg);
    }
  }
  ::mkdir(options.out_dir.c_str(), 0755);

  int failures = 0;
  for (const auto& demo : vekcli::Demos()) {
    bool run = wanted.empty();
    for (const auto& w : wanted) run = run || w == demo.name;
    if (!run) continue;
    std::printf("== %s: %s\n", demo.name.c_str(), demo.summary.c_str());
    // A failing demo is counted but does not stop the ones after it.
    int rc = demo.run(options);
    if (rc != 0) {
      std::printf("   FAILED (%d)\n", rc);
      ++failures;
    }
  }
  // Unknown names are looked up only after the known demos have run, and each one makes the exit
  // code 1.
  for (const auto& w : wanted) {
    bool known = false;
    for (const auto& d : vekcli::Demos()) known = known || d.name == w;
    if (!known) {
      std::fprintf(stderr, "vekcli: no demo named '%s' (try --list)\n", w.c_str());
      ++failures;
    }
  }
  std::printf("\noutputs in %s/\n", options.out_dir.c_str());
  return failures == 0 ? 0 : 1;
}
