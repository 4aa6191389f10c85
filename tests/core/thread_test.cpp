#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/childwatch.h"
#include "vekcore/vekcore_thread.h"

namespace {

using vek::test::MsSince;
using Clock = std::chrono::steady_clock;

TEST(Semaphore, CountsSignalsAndTimesOut) {
  vek::VEKSemaphore sem(2);
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_FALSE(sem.Wait(0));

  auto start = Clock::now();
  EXPECT_FALSE(sem.Wait(50));
  EXPECT_GE(MsSince(start), 45);

  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sem.Signal();
  });
  sem.Wait();  // returns once the other thread signals
  signaller.join();
  EXPECT_FALSE(sem.Wait(0));
}

// The waiter destroys the semaphore as soon as it wakes; the signalling thread must be done with
// it by then (a notify after the unlock raced with the destruction).
TEST(Semaphore, WaiterMayDestroyItOnWaking) {
  for (int i = 0; i < 2000; ++i) {
    auto* sem = new vek::VEKSemaphore(0);
    std::thread signaller([sem] { sem->Signal(); });
    sem->Wait();
    delete sem;
    signaller.join();
  }
}

TEST(Looper, RunsTasksOneAtATimeInPostingOrder) {
  vek::VEKLooper looper;
  ASSERT_EQ(looper.Start(1), VEK_OK);
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(looper.PostTask([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    }),
              VEK_OK);
  }
  ASSERT_EQ(looper.PostTaskAndWait([] {}), VEK_OK);  // every earlier task has run
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(Looper, StartAndPostAnswers) {
  vek::VEKLooper looper;
  EXPECT_EQ(looper.PostTask([] {}), VEK_ERR_WRONG_STATE);  // not running
  EXPECT_EQ(looper.Start(2), VEK_ERR_INVALID_PARAM);       // a looper has one thread
  EXPECT_EQ(looper.Start(0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(looper.Start(1), VEK_OK);
  EXPECT_EQ(looper.Start(1), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(looper.PostTask(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(looper.Stop(), VEK_OK);
  EXPECT_EQ(looper.Start(1), VEK_ERR_WRONG_STATE);  // a queue runs once
  EXPECT_EQ(looper.PostTask([] {}), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(looper.Stop(), VEK_OK);
}

TEST(Looper, NoTaskRunsAfterStopAndWaitersAreReleased) {
  vek::VEKLooper looper;
  ASSERT_EQ(looper.Start(1), VEK_OK);
  vek::VEKSemaphore entered(0), release(0);
  std::atomic<int> later_ran{0};
  looper.PostTask([&] {
    entered.Signal();
    release.Wait();
  });
  for (int i = 0; i < 5; ++i) looper.PostTask([&] { later_ran++; });
  entered.Wait();

  // A waiter whose task is dropped by Stop gets 18 instead of waiting for ever.
  std::atomic<int> wait_answer{-100};
  std::thread waiter([&] { wait_answer = looper.PostTaskAndWait([&] { later_ran++; }); });
  while (looper.PendingCount() < 6) std::this_thread::yield();

  std::thread stopper([&] { looper.Stop(); });  // waits for the running task
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.Signal();
  stopper.join();
  waiter.join();
  EXPECT_EQ(wait_answer.load(), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(later_ran.load(), 0);
  EXPECT_FALSE(looper.IsRunning());
}

TEST(Looper, DestructionWaitsForTheRunningTask) {
  auto value = std::make_shared<int>(0);
  vek::VEKSemaphore entered(0);
  {
    vek::VEKLooper looper;
    ASSERT_EQ(looper.Start(1), VEK_OK);
    looper.PostTask([&, value] {
      entered.Signal();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *value = 1;
    });
    entered.Wait();
  }
  EXPECT_EQ(*value, 1);  // the task finished before the looper was gone
}

TEST(Looper, TaskMayWaitOnItsOwnLooperAndStopIt) {
  auto looper = std::make_shared<vek::VEKLooper>();
  ASSERT_EQ(looper->Start(1), VEK_OK);
  vek::VEKSemaphore done(0);
  int nested = 0;
  looper->PostTask([&] {
    EXPECT_TRUE(looper->IsCurrentThread());
    EXPECT_EQ(looper->PostTaskAndWait([&] { nested = 1; }), VEK_OK);  // runs inline, no deadlock
    looper->Stop();                                                   // cannot join itself
    done.Signal();
  });
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(nested, 1);
  EXPECT_FALSE(looper->IsRunning());
  EXPECT_FALSE(looper->IsCurrentThread());
}

TEST(TaskQueue, SeveralWorkersRunEveryTask) {
  vek::VEKTaskQueue queue;
  ASSERT_EQ(queue.Start(4), VEK_OK);
  std::atomic<int> sum{0};
  vek::VEKSemaphore done(0);
  for (int i = 1; i <= 100; ++i) {
    queue.PostTask([&, i] {
      sum += i;
      done.Signal();
    });
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(sum.load(), 5050);
  queue.PostTask([] { throw std::runtime_error("task fault"); });  // caught, the worker goes on
  queue.PostTask([&] { done.Signal(); });
  EXPECT_TRUE(done.Wait(5000));
}

}  // namespace
