// Threads of the core: a counting semaphore, a task queue served by worker threads, and the
// looper (a task queue with exactly one thread, so its tasks run one at a time in posting order).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "vekcore/vekcore_defs.h"

namespace vek {

class VEKCORE_API VEKSemaphore {
 public:
  explicit VEKSemaphore(int count = 0);
  VEKSemaphore(const VEKSemaphore&) = delete;
  VEKSemaphore& operator=(const VEKSemaphore&) = delete;

  // Takes one unit, waiting as long as it takes.
  void Wait();
  // Takes one unit, waiting at most timeout_ms (0: do not wait). True when a unit was taken.
  bool Wait(int timeout_ms);
  // Adds one unit and wakes one waiter.
  void Signal();

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  long count_;
};

// Tasks posted to a running queue are run by its worker threads. Stop drops the tasks that have
// not started, waits for those that run, and joins the threads; no task runs after it returns.
// The destructor stops the queue, so a task never outlives the queue's owner.
class VEKCORE_API VEKTaskQueue {
 public:
  VEKTaskQueue();
  virtual ~VEKTaskQueue();
  VEKTaskQueue(const VEKTaskQueue&) = delete;
  VEKTaskQueue& operator=(const VEKTaskQueue&) = delete;

  // Starts `threads` workers. 0 when they run; 2 for a count outside 1..max_threads; 18 when the
  // queue already runs or has been stopped (a queue runs once); 1 when a thread cannot be made.
  // With one worker the tasks run one at a time in posting order.
  VEKErrorCode_ Start(int threads);
  // 0; also when the queue never ran. Called from one of its own tasks, it stops the queue and
  // leaves that thread to end by itself once the task returns.
  VEKErrorCode_ Stop();
  // Queues the task: 0, or 18 when the queue does not run (the task is dropped unrun).
  VEKErrorCode_ PostTask(std::function<void()> task);
  bool IsRunning() const;
  // Tasks waiting to start.
  size_t PendingCount() const;
  // True on one of this queue's worker threads.
  bool IsCurrentThread() const;

 protected:
  explicit VEKTaskQueue(int max_threads);

 private:
  // Shared with the workers, so a worker left to end by itself never touches a destroyed queue.
  struct State;
  const int max_threads_;
  std::shared_ptr<State> state_;
};

// One worker thread: tasks run one at a time in the order they were posted.
class VEKCORE_API VEKLooper : public VEKTaskQueue {
 public:
  VEKLooper();
  // Runs the task on the looper and waits until it has run: 0; 18 when it cannot run (the looper
  // does not run, or is stopped before the task's turn). On the looper's own thread the task runs
  // at once, so a task may call this without waiting for itself.
  VEKErrorCode_ PostTaskAndWait(std::function<void()> task);
};

}  // namespace vek
