// The video-quality engine cache: keys, lending, sharing between scorers, creation under the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/tinynet.h"
#include "vek/vekrtvqa.h"
#include "vek/vekrtvqa_engine_cache.h"

namespace {

constexpr char kTag[] = "vek.VEKRtvqaEngineCache";
const int kDims[4] = {1, 3, 224, 224};

// Both parts as substitutes: their blobs as a 16-frame clip needs them.
class EngineCache : public testing::Test {
 protected:
  EngineCache() {
    // Part 1 gives 256 values per frame. Sixteen frames make 4096, exactly the 1 x 16 x 16 x 16
    // input of part 2; other shapes would not fit together.
    engines_.Blob("Pooling_0_0", {1, 256, 1, 1}).Blob("Concat_6_0", {1, 3, 5, 1});
  }
  // Counts creations and never falls when engines are destroyed; LiveEngines() tells how many
  // still exist. Tests compare the two to tell reuse from re-creation.
  size_t Made() const { return engines_.Requests().size(); }

  // The name covers both parts. A test that adds a substitute for "RTVQA_v2_part2" takes that part
  // away from this one.
  vek::test::EngineSubstitute engines_{"RTVQA_v2"};
  vek::test::ScopedContext ctx_;
  vek::test::LogCapture log_;
};

TEST_F(EngineCache, KeyText) {
  // The clip length is passed before the dimensions but comes last in the key text. The context
  // goes in as a decimal address.
  EXPECT_EQ(VEKRtvqaEngineCache::Key(reinterpret_cast<void*>(4096), "D:\\m", 0, 16, kDims), "4096@D:\\m@0@1x3x224x224@16");
  const int wide[4] = {2, 3, 100, 300};  // width before height
  EXPECT_EQ(VEKRtvqaEngineCache::Key(nullptr, "", 15, 8, wide), "0@@15@2x3x300x100@8");
}

TEST_F(EngineCache, RecordsOfBothParts) {
  VEKRtvqaEngineCache cache;
  // The reference count governs idle pairs: the Release that drops the last reference destroys
  // them, so tests that count live engines bracket their use with AddRef and Release.
  cache.AddRef();
  void *p1 = nullptr, *p2 = nullptr;
  ASSERT_EQ(cache.GetEngines(ctx_.get(), "/m", 2, 16, kDims, &p1, &p2), VEK_OK);
  ASSERT_EQ(Made(), 2u);
  const auto requests = engines_.Requests();
  // The separator is a backslash whatever style the directory uses.
  EXPECT_EQ(requests[0].model_file, "/m\\RTVQA_v2_part1.json");
  EXPECT_EQ(requests[0].weight_file, "/m\\RTVQA_v2_part1.bin");
  EXPECT_EQ(requests[0].output_names, std::vector<std::string>{"Pooling_0_0"});
  EXPECT_EQ(requests[0].input_dims[0], (std::array<int, 4>{1, 3, 224, 224}));
  EXPECT_EQ(requests[1].model_file, "/m\\RTVQA_v2_part2.json");
  EXPECT_EQ(requests[1].weight_file, "/m\\RTVQA_v2_part2.bin");
  EXPECT_EQ(requests[1].input_names, std::vector<std::string>{"Input_0_0"});
  EXPECT_EQ(requests[1].output_names, std::vector<std::string>{"Concat_6_0"});
  EXPECT_EQ(requests[1].input_dims[0], (std::array<int, 4>{1, 16, 16, 16}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.running_mode, 2);
    EXPECT_EQ(r.input_data_code, VEK_DATA_FLOAT_NCHW);
    EXPECT_EQ(r.output_data_code, VEK_DATA_FLOAT_NCHW);
  }
  EXPECT_TRUE(log_.Has(kTag, 1, "create the rtvqa model"));
  // Returned before the last Release, so the pair is idle when that call clears the cache and
  // nothing stays alive.
  EXPECT_EQ(cache.ReturnEngines(p1, p2), VEK_OK);
  cache.Release();
  EXPECT_EQ(engines_.LiveEngines(), 0);
}

TEST_F(EngineCache, LendsIdlePairsByKey) {
  VEKRtvqaEngineCache cache;
  cache.AddRef();
  void *a1, *a2, *b1, *b2;
  ASSERT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &a1, &a2), VEK_OK);
  ASSERT_EQ(cache.ReturnEngines(a1, a2), VEK_OK);
  log_.Clear();
  ASSERT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &b1, &b2), VEK_OK);
  // Identical pointers prove that the returned pair itself was lent again, not an equal new one.
  EXPECT_EQ(b1, a1);
  EXPECT_EQ(b2, a2);
  EXPECT_TRUE(log_.Has(kTag, 0, "get the rtvqa engine from pool"));
  EXPECT_EQ(Made(), 2u);
  // Another clip length, directory or mode is another key with its own pair.
  void *c1, *c2;
  ASSERT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 8, kDims, &c1, &c2), VEK_OK);
  EXPECT_EQ(Made(), 4u);
  EXPECT_NE(c1, a1);
  // b1 and b2 are the same engines as a1 and a2, so this one call gives back all that is lent
  // under the first key.
  cache.ReturnEngines(b1, b2);
  cache.ReturnEngines(c1, c2);
  cache.Release();
  EXPECT_EQ(engines_.LiveEngines(), 0);
}

TEST_F(EngineCache, TwoThreadsAtOnceMakeASecondPairUnderOneKey) {
  VEKRtvqaEngineCache cache;
  cache.AddRef();
  // Each thread writes only its own row, so the array needs no lock; it is read after both joins.
  void* pairs[2][2] = {};
  std::atomic<int> holding{0};
  auto lend = [&](int i) {
    // Must stay non-fatal: a fatal assertion would leave the lambda before the counter is raised,
    // and the other thread would spin for ever in the wait below.
    EXPECT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &pairs[i][0], &pairs[i][1]), VEK_OK);
    // Both hold a pair at the same moment before either returns it.
    holding.fetch_add(1);
    while (holding.load() < 2) std::this_thread::yield();
    EXPECT_EQ(cache.ReturnEngines(pairs[i][0], pairs[i][1]), VEK_OK);
  };
  std::thread t0(lend, 0), t1(lend, 1);
  t0.join();
  t1.join();
  // Two pairs of two parts. The second thread can't have reused the first one's pair, because
  // neither returns before both hold one.
  EXPECT_EQ(Made(), 4u);
  EXPECT_NE(pairs[0][0], pairs[1][0]);
  // Both are idle under the one key now: two more lends make nothing new.
  void *x1, *x2, *y1, *y2;
  cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &x1, &x2);
  cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &y1, &y2);
  EXPECT_EQ(Made(), 4u);
  cache.ReturnEngines(x1, x2);
  cache.ReturnEngines(y1, y2);
  cache.Release();
  EXPECT_EQ(engines_.LiveEngines(), 0);
}

TEST_F(EngineCache, ForeignPairIsRefused) {
  VEKRtvqaEngineCache cache;
  int a, b;
  // The addresses of two local ints were never lent, so the cache finds no owner entry for them.
  EXPECT_EQ(cache.ReturnEngines(&a, &b), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log_.Has(kTag, 3, "no engine info of engine group"));
  void *p1, *p2;
  EXPECT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 16, nullptr, &p1, &p2), VEK_ERR_INVALID_PARAM);
}

TEST_F(EngineCache, PairLentAtTheLastReleaseLivesUntilReturned) {
  VEKRtvqaEngineCache cache;
  cache.AddRef();
  void *p1, *p2;
  ASSERT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &p1, &p2), VEK_OK);
  // Drops the last reference while the pair is out. Only idle pairs may be destroyed here,
  // otherwise the borrower would be left with dangling engines.
  cache.Release();
  EXPECT_EQ(engines_.LiveEngines(), 2);
  EXPECT_EQ(cache.ReturnEngines(p1, p2), VEK_OK);  // the owner entry stayed
  EXPECT_EQ(engines_.LiveEngines(), 2);
  // The late return made the pair idle with no reference left, so nothing destroyed it. It takes
  // another round of AddRef and Release to clear it.
  cache.AddRef();
  cache.Release();
  EXPECT_EQ(engines_.LiveEngines(), 0);
}

TEST_F(EngineCache, FailedPartTwoTakesPartOneWithIt) {
  // Takes over part 2 alone, so part 1 is still made through engines_ and only the second creation
  // fails.
  vek::test::EngineSubstitute part2("RTVQA_v2_part2");
  part2.CreateCode(10001);
  VEKRtvqaEngineCache cache;
  cache.AddRef();
  void* p1 = reinterpret_cast<void*>(0x1);
  void* p2 = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &p1, &p2), 10001);
  EXPECT_TRUE(log_.Has(kTag, 3, "create model engine for part2 failed, ret:10001"));
  EXPECT_TRUE(log_.Has(kTag, 3, "create model part2 failed, ret:10001"));
  EXPECT_EQ(engines_.LiveEngines(), 0);  // part 1 was made and destroyed again
  // Only part 1's request reached engines_; the failing one went to part2.
  EXPECT_EQ(Made(), 1u);
  cache.Release();
}

TEST_F(EngineCache, FailedPartOne) {
  engines_.CreateCode(10002);
  VEKRtvqaEngineCache cache;
  void *p1, *p2;
  EXPECT_EQ(cache.GetEngines(ctx_.get(), "/m", 0, 16, kDims, &p1, &p2), 10002);
  EXPECT_TRUE(log_.Has(kTag, 3, "create model engine for part1 failed, ret:10002"));
  EXPECT_TRUE(log_.Has(kTag, 3, "create model part1 failed, ret:10002"));
}

// The library's cache behind the scorers.
class SharedCache : public EngineCache {
 protected:
  static std::vector<unsigned char> Bgr() { return std::vector<unsigned char>(32 * 24 * 3, 90); }
  // Each Process call borrows a pair for one frame and gives it back, which is what lets two
  // scorers alternate on a single pair.
  void Frame(vek::VEKRtvqa& scorer) {
    std::vector<unsigned char> frame = Bgr();
    unsigned char has = 9;
    float score = 0;
    EXPECT_EQ(scorer.Process(frame.data(), 32, 24, VEKIMGFMT_BGR, &has, &score), VEK_OK);
  }
};

TEST_F(SharedCache, ScorersInTurnShareOnePair) {
  {
    // Both live to the end of the block, so the shared cache keeps its idle pair between their
    // frames.
    vek::VEKRtvqa a, b;
    ASSERT_EQ(a.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK);
    ASSERT_EQ(b.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK);
    for (int i = 0; i < 3; ++i) {
      Frame(a);
      Frame(b);
    }
    // Two inits and six frames, yet only one pair of two parts was made.
    EXPECT_EQ(Made(), 2u);
    vek::VEKRtvqa c;
    ASSERT_EQ(c.Init(ctx_.get(), "/m", 0, 10, 8), VEK_OK);  // another clip length: its own pair
    Frame(c);
    EXPECT_EQ(Made(), 4u);
    EXPECT_EQ(engines_.LiveEngines(), 4);
  }
  // The last scorer took the idle pairs with it; a new one makes its engines afresh.
  EXPECT_EQ(engines_.LiveEngines(), 0);
  vek::VEKRtvqa d;
  ASSERT_EQ(d.Init(ctx_.get(), "/m", 0, 10, 16), VEK_OK);
  // Four from the block above plus a new pair. No frame has run yet, so Init itself already
  // obtains the engines.
  EXPECT_EQ(Made(), 6u);
}

}  // namespace
