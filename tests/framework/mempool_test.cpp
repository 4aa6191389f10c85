/*
 * Pins down how the pool hands out, reuses and counts its blocks, and how VEKMalloc and VEKFree
 * behave with a pool and without one. Blocks are taken through the pool or through those two
 * functions, then addresses, contents and counts are compared. Each test builds its own pool, so
 * counts start at zero, and a LogCapture has to exist before the call whose lines are checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/logcapture.h"
#include "vek/veksystematic.h"

namespace {

using vek::VEKBusinessMemPool;

TEST(MemPool, ReusesExactSizeWithOldContents) {
  VEKBusinessMemPool pool;
  auto* a = static_cast<unsigned char*>(pool.Malloc(100));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], 0) << "new blocks are zero-filled";
  std::memset(a, 0xAB, 100);
  pool.Free(a);

  auto* again = static_cast<unsigned char*>(pool.Malloc(100));
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[99], 0xAB) << "reused blocks are not cleared";

  auto* other = static_cast<unsigned char*>(pool.Malloc(101));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, a);
  for (int i = 0; i < 101; ++i) EXPECT_EQ(other[i], 0);
  EXPECT_EQ(pool.BlockCount(), 2u);
}

TEST(MemPool, LowerAddressFirstAndBlocksOnlyGrow) {
  VEKBusinessMemPool pool;
  void* a = pool.Malloc(100);
  void* b = pool.Malloc(100);
  ASSERT_NE(a, b);
  // The heap decides which of the two blocks lies lower, so the test sorts them out instead of
  // trusting the order of the calls.
  void* low = a < b ? a : b;
  pool.Free(a);
  pool.Free(b);
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.BlocksInUse(), 0u);
  EXPECT_EQ(pool.Malloc(100), low);
  EXPECT_EQ(pool.BlocksInUse(), 1u);
}

TEST(MemPool, ForeignPointerIsLoggedAndIgnored) {
  VEKBusinessMemPool pool;
  vek::test::LogCapture log;
  void* heap = VEKMalloc(64, nullptr);
  ASSERT_NE(heap, nullptr);
  void* p = heap;
  VEKFree(&p, &pool);
  EXPECT_EQ(p, nullptr) << "the pointer is cleared even when the pool did not make it";
  EXPECT_TRUE(log.Has("VEKSystematic", 3, "found no this mem"));
  vek::test::LogLine line;
  ASSERT_TRUE(log.Find("found no this mem", &line));
  EXPECT_EQ(line.source, "veksystematic");
  // The pool ignored this block and VEKFree cleared only p, so heap still holds the address and
  // the test has to release it.
  std::free(heap);

  // An address inside a block is not the block.
  auto* block = static_cast<char*>(pool.Malloc(32));
  // The earlier line has the same text and would satisfy the next check by itself.
  log.Clear();
  pool.Free(block + 1);
  EXPECT_TRUE(log.Has("found no this mem"));
  EXPECT_EQ(pool.BlocksInUse(), 1u);
  // Freeing twice keeps the block free and logs nothing.
  pool.Free(block);
  log.Clear();
  pool.Free(block);
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(pool.BlocksInUse(), 0u);
}

TEST(MemPool, NegativeSizeFails) {
  vek::test::LogCapture log;
  EXPECT_EQ(VEKMalloc(-5, nullptr), nullptr);
  EXPECT_EQ(log.Count("VEKMalloc fail"), 1);
  EXPECT_TRUE(log.Has("VEKMalloc", 3, "VEKMalloc fail"));

  VEKBusinessMemPool pool;
  log.Clear();
  EXPECT_EQ(VEKMalloc(-1, &pool), nullptr);
  EXPECT_EQ(log.Count("VEKMalloc fail"), 2) << "once by the pool, once by VEKMalloc";
  EXPECT_EQ(pool.BlockCount(), 0u);
}

TEST(MemPool, VEKMallocAndVEKFreeThroughPoolAndHeap) {
  VEKBusinessMemPool pool;
  void* p = VEKMalloc(vek::AlignSize1K(1000), &pool);
  ASSERT_NE(p, nullptr);
  VEKFree(&p, &pool);
  EXPECT_EQ(p, nullptr);
  void* null_block = nullptr;
  VEKFree(&null_block, &pool);  // nothing happens
  VEKFree(nullptr, &pool);
  void* h = VEKMalloc(10, nullptr);
  VEKFree(&h, nullptr);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(vek::AlignSize1K(1000), 1024);
  // An exact multiple moves up a whole step, just as 0 becomes 1024.
  EXPECT_EQ(vek::AlignSize1K(1024), 2048);
  EXPECT_EQ(vek::AlignSize1K(0), 1024);
}

TEST(MemPool, ThreadsShareOnePool) {
  VEKBusinessMemPool pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 1000; ++i) {
        // Each thread has a size of its own, 256 to 259, and holds one block at a time, so its
        // next request finds the block it just freed and 4000 requests end in four blocks.
        void* p = VEKMalloc(256 + t, &pool);
        ASSERT_NE(p, nullptr);
        std::memset(p, t, 256 + t);
        VEKFree(&p, &pool);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(pool.BlockCount(), 4u) << "steady state: one block per size";
  EXPECT_EQ(pool.BlocksInUse(), 0u);
}

}  // namespace
