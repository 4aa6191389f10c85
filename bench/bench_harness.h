// Benchmarks that time our function beside its closest peer on the same input, in one run.
//
// Name each benchmark "<case>/<implementation>", for example "NV12ToRGB/1280x720/vek" and
// "NV12ToRGB/1280x720/opencv". After the run the harness prints, per case, our time divided by
// each peer's time (below 1.0 means we are faster), and marks cases that miss a limit set with
// ExpectRatio. Everything runs on one thread (OpenCV's pool is set to 1). A benchmark registered
// with ->Repetitions(n) is represented by the median of its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace vekbench {

// Our implementation's name in benchmark names.
constexpr const char* kOurs = "vek";

// Declares that every case whose name starts with case_prefix should take at most max_ratio
// times the peer's time. Misses are printed, not failed: timings vary between machines.
void ExpectRatio(const std::string& case_prefix, const std::string& peer, double max_ratio);

// Runs the repetitions of the program's benchmarks in a random interleaved order instead of one
// benchmark's repetitions after another's, so that a change in the machine's load during a long
// row falls on both sides alike. Call before main runs (from a static initialiser).
void InterleaveRepetitions();

}  // namespace vekbench
