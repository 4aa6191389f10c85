// Worker threads of the engines. OpenCV's parallel loops run on one process-wide pool; the core
// puts its own loop back end in place so that each engine runs on its own budget (its context's
// thread count) while the calling thread runs that engine.
#pragma once

#include <memory>

namespace vek {
namespace core {

class ThreadBudget;

// Installs the back end once; later calls do nothing.
void InstallEngineThreads();

// A budget of n threads (the calling thread included); n = 1 runs loops on the caller alone.
std::shared_ptr<ThreadBudget> MakeThreadBudget(int threads);

// While alive, OpenCV loops started on this thread use the budget.
class ScopedThreadBudget {
 public:
  explicit ScopedThreadBudget(ThreadBudget* budget);
  ~ScopedThreadBudget();
  ScopedThreadBudget(const ScopedThreadBudget&) = delete;
  ScopedThreadBudget& operator=(const ScopedThreadBudget&) = delete;

 private:
  ThreadBudget* previous_;
};

}  // namespace core
}  // namespace vek
