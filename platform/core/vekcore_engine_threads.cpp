#include "vekcore_engine_threads.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#ifndef TBB_SUPPRESS_DEPRECATED_MESSAGES
#define TBB_SUPPRESS_DEPRECATED_MESSAGES 1
#endif
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#if defined(VEK_TSAN_ANNOTATE)
#include <sanitizer/tsan_interface.h>
#define VEK_TSAN_RELEASE(p) __tsan_release(p)
#define VEK_TSAN_ACQUIRE(p) __tsan_acquire(p)
#else
#define VEK_TSAN_RELEASE(p) (void)(p)
#define VEK_TSAN_ACQUIRE(p) (void)(p)
#endif

#include "vekcore/vekcore_context.h"

namespace vek {
namespace core {

// Every budget stays within 1..VEK_MAX_THREADS whatever it is asked for (contexts refuse more
// already; OpenCV's own setNumThreads reaches here too).
static int Bounded(int threads) { return std::min(std::max(1, threads), static_cast<int>(VEK_MAX_THREADS)); }

class ThreadBudget {
 public:
  explicit ThreadBudget(int threads) : threads_(Bounded(threads)) {
    if (threads_ > 1) arena_.initialize(threads_);
  }
  int threads() const { return threads_; }
  void Run(int tasks, cv::parallel::ParallelForAPI::FN_parallel_for_body_cb_t body, void* data) {
    if (threads_ == 1) {
      body(0, tasks, data);
      return;
    }
    // Two tokens, so that the bodies are ordered after the caller and before its return, but
    // not after one another.
    char started = 0, finished = 0;
    VEK_TSAN_RELEASE(&started);
    arena_.execute([&] {
      tbb::parallel_for(tbb::blocked_range<int>(0, tasks), [&](const tbb::blocked_range<int>& r) {
        VEK_TSAN_ACQUIRE(&started);
        body(r.begin(), r.end(), data);
        VEK_TSAN_RELEASE(&finished);
      });
    });
    VEK_TSAN_ACQUIRE(&finished);
  }

 private:
  int threads_;
  tbb::task_arena arena_;
};

namespace {

thread_local ThreadBudget* t_budget = nullptr;

// Loops outside an engine run as OpenCV's own back end would: on a shared arena of the
// process-wide thread count.
class EngineLoops : public cv::parallel::ParallelForAPI {
 public:
  EngineLoops() : default_(std::make_shared<ThreadBudget>(tbb::this_task_arena::max_concurrency())) {}

  void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
    if (t_budget != nullptr) {
      t_budget->Run(tasks, body, data);
      return;
    }
    std::shared_ptr<ThreadBudget> budget = std::atomic_load(&default_);
    budget->Run(tasks, body, data);
  }
  int getThreadNum() const override { return std::max(0, tbb::this_task_arena::current_thread_index()); }
  int getNumThreads() const override {
    if (t_budget != nullptr) return t_budget->threads();
    return std::atomic_load(&default_)->threads();
  }
  int setNumThreads(int threads) override {
    int old = getNumThreads();
    if (threads <= 0) threads = tbb::info::default_concurrency();
    std::atomic_store(&default_, std::make_shared<ThreadBudget>(threads));
    return old;
  }
  const char* getName() const override { return "vek_core"; }

 private:
  std::shared_ptr<ThreadBudget> default_;
};

}  // namespace

// Stays installed to the end of the process: OpenCV's own statics may be gone before ours, so
// nothing is handed back at unload.
void InstallEngineThreads() {
  static std::once_flag once;
  std::call_once(once, [] { cv::parallel::setParallelForBackend(std::make_shared<EngineLoops>(), true); });
}

std::shared_ptr<ThreadBudget> MakeThreadBudget(int threads) { return std::make_shared<ThreadBudget>(threads); }

ScopedThreadBudget::ScopedThreadBudget(ThreadBudget* budget) : previous_(t_budget) { t_budget = budget; }
ScopedThreadBudget::~ScopedThreadBudget() { t_budget = previous_; }

}  // namespace core
}  // namespace vek
