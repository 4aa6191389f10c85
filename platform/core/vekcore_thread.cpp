/*
 * Provides a counting semaphore, a task queue served by worker threads, and a looper with one
 * worker whose callers can wait for their task. PostTask appends to the shared State under its
 * lock; a worker takes the oldest task and runs it with the lock released. A queue runs once:
 * after Start and Stop it can't be started again. Workers share ownership of State, so it stays
 * valid for a detached worker after the queue object is gone.
 */
#include "vekcore/vekcore_thread.h"

#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "VEKCore";
constexpr char kSource[] = "vekcore_thread";
constexpr int kMaxWorkers = 64;

}  // namespace

namespace vek {

// ---- semaphore ----

VEKSemaphore::VEKSemaphore(int count) : count_(count > 0 ? count : 0) {}

void VEKSemaphore::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  cond_.wait(guard, [this] { return count_ > 0; });
  --count_;
}

bool VEKSemaphore::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  // A timeout of zero or less takes a count if one is there and otherwise returns false at once.
  if (!cond_.wait_for(guard, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                      [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

void VEKSemaphore::Signal() {
  // Notified under the lock: a waiter that wakes may destroy the semaphore as soon as it can take
  // the lock, so the notify must be done with it by then.
  std::lock_guard<std::mutex> guard(lock_);
  ++count_;
  cond_.notify_one();
}

// ---- task queue ----

struct VEKTaskQueue::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> threads;
  bool running = false;
  // Never goes back to false, which is what makes a second Start fail.
  bool stopped = false;
};

VEKTaskQueue::VEKTaskQueue() : VEKTaskQueue(kMaxWorkers) {}

VEKTaskQueue::VEKTaskQueue(int max_threads) : max_threads_(max_threads), state_(std::make_shared<State>()) {}

VEKTaskQueue::~VEKTaskQueue() { Stop(); }

VEKErrorCode_ VEKTaskQueue::Start(int threads) {
  if (threads < 1 || threads > max_threads_) return VEK_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->running || state_->stopped) return VEK_ERR_WRONG_STATE;
  // The worker gets State as an argument and doesn't capture the queue, which it may outlive.
  auto work = [](std::shared_ptr<State> state) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(state->lock);
        state->wake.wait(guard, [&] { return state->stopped || !state->tasks.empty(); });
        // Stopping is tested before the tasks, so tasks still waiting are not run.
        if (state->stopped) return;
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
      }
      try {
        // An exception leaving a thread's function would end the process, so it is logged here and
        // the worker goes on.
        task();
      } catch (const std::exception& e) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "a task threw: %s", e.what());
      } catch (...) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "a task threw");
      }
    }
  };
  try {
    // The lock is held throughout, so new workers wait for it and none takes a task before Start
    // is done.
    for (int i = 0; i < threads; ++i) state_->threads.emplace_back(work, state_);
  } catch (const std::system_error& e) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "start worker thread failed: %s", e.what());
    // Workers already made end at once: they find the queue stopped.
    state_->stopped = true;
    state_->wake.notify_all();
    // Joining here would deadlock, as the workers need the lock this thread still holds.
    for (std::thread& t : state_->threads) t.detach();
    state_->threads.clear();
    return VEK_ERR_NO_MEMORY;
  }
  state_->running = true;
  return VEK_OK;
}

VEKErrorCode_ VEKTaskQueue::Stop() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Stopping a queue that was never started changes nothing, and it can still be started.
    if (state_->running) state_->stopped = true;
    state_->running = false;
    // Taking the threads out lets them be joined without the lock, which they need to finish.
    threads.swap(state_->threads);
    dropped.swap(state_->tasks);
  }
  state_->wake.notify_all();
  // Dropped tasks are destroyed outside the lock: their captures may post or wait.
  dropped.clear();
  for (std::thread& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the task that stopped us returns into a loop that finds the queue stopped
    } else if (t.joinable()) {
      t.join();
    }
  }
  return VEK_OK;
}

VEKErrorCode_ VEKTaskQueue::PostTask(std::function<void()> task) {
  if (!task) return VEK_ERR_INVALID_PARAM;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->running) return VEK_ERR_WRONG_STATE;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
  return VEK_OK;
}

bool VEKTaskQueue::IsRunning() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->running;
}

size_t VEKTaskQueue::PendingCount() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->tasks.size();
}

bool VEKTaskQueue::IsCurrentThread() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  for (const std::thread& t : state_->threads) {
    if (t.get_id() == std::this_thread::get_id()) return true;
  }
  return false;
}

// ---- looper ----

VEKLooper::VEKLooper() : VEKTaskQueue(1) {}

VEKErrorCode_ VEKLooper::PostTaskAndWait(std::function<void()> task) {
  if (!task) return VEK_ERR_INVALID_PARAM;
  // Waiting on the looper's own thread would block forever, since only that thread could run the
  // task.
  if (IsCurrentThread()) {
    task();
    return VEK_OK;
  }
  // The waiter learns the outcome either way: the task ran, or the queue destroyed it unrun.
  struct Outcome {
    VEKSemaphore done{0};
    bool ran = false;
  };
  // Signals when its last owner goes, whether the queued function ran, threw or was dropped by
  // Stop.
  struct Notifier {
    std::shared_ptr<Outcome> outcome;
    ~Notifier() { outcome->done.Signal(); }
  };
  auto outcome = std::make_shared<Outcome>();
  auto notifier = std::make_shared<Notifier>();
  notifier->outcome = outcome;
  VEKErrorCode_ posted = PostTask([notifier, task = std::move(task)]() mutable {
    task();
    // Not reached if the task throws; the worker logs that and the waiter gets
    // VEK_ERR_WRONG_STATE.
    notifier->outcome->ran = true;
  });
  // This reference must go before the wait, or the notifier would outlive the queued function and
  // never signal.
  notifier.reset();
  if (posted != VEK_OK) return posted;
  outcome->done.Wait();
  return outcome->ran ? VEK_OK : VEK_ERR_WRONG_STATE;
}

}  // namespace vek
