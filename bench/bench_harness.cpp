#include "bench_harness.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <map>
#include <vector>

namespace vekbench {
namespace {

struct Limit {
  std::string prefix;
  std::string peer;
  double max_ratio;
};

std::vector<Limit>& Limits() {
  static std::vector<Limit> limits;
  return limits;
}

bool& Interleaved() {
  static bool interleaved = false;
  return interleaved;
}

// Keeps every run's time per "case" and implementation while the console reporter prints as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A benchmark run with repetitions is represented by its median, which shrugs off the load
      // of a shared machine better than any single run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      std::string name = run.benchmark_name();
      // Options the library appends ("/iterations:40", "/min_time:0.5", "/repeats:5_median") are no
      // part of the name.
      for (size_t opt = name.rfind('/'); opt != std::string::npos && name.find(':', opt) != std::string::npos;
           opt = name.rfind('/')) {
        name.erase(opt);
      }
      size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      times_[name.substr(0, slash)][name.substr(slash + 1)] = run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    bool header = false;
    for (const auto& entry : times_) {
      auto ours = entry.second.find(kOurs);
      if (ours == entry.second.end()) continue;
      for (const auto& peer : entry.second) {
        if (peer.first == kOurs || peer.second <= 0) continue;
        if (!header) {
          std::printf("\n%-44s %-10s %8s  %s\n", "case", "peer", "ratio", "(our time / peer time)");
          header = true;
        }
        double ratio = ours->second / peer.second;
        std::string mark;
        for (const Limit& l : Limits()) {
          if (entry.first.compare(0, l.prefix.size(), l.prefix) != 0 || l.peer != peer.first) continue;
          char text[48];
          std::snprintf(text, sizeof(text), ratio <= l.max_ratio ? "  ok (limit %.2f)" : "  MISS (limit %.2f)",
                        l.max_ratio);
          mark = text;
        }
        std::printf("%-44s %-10s %8.3f%s\n", entry.first.c_str(), peer.first.c_str(), ratio, mark.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

void ExpectRatio(const std::string& case_prefix, const std::string& peer, double max_ratio) {
  Limits().push_back({case_prefix, peer, max_ratio});
}

void InterleaveRepetitions() { Interleaved() = true; }

}  // namespace vekbench

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  // The program's own default goes first, so that an option given on the command line wins.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (vekbench::Interleaved()) args.insert(args.begin() + 1, interleave);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vekbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
