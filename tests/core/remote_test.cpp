// Remote calculation through the real child process: the core's host program loads libvek and the
// probe entry plug-in, and the probe entry (business type 10) runs the commands.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "framework/vekbiz_remotecalc_probe.h"
#include "support/childwatch.h"
#include "support/logcapture.h"
#include "vekcore/vekcore_remotecalc.h"

namespace {

using vek::test::MsSince;
using vek::test::OpenDescriptors;
using vek::test::Reaped;
using Clock = std::chrono::steady_clock;
namespace probe = vek::probe;

// Gives each test a context and room for one calculation. The working order is start, Resize,
// Runtime, then a command. A test that destroys handle_ itself and starts nothing after it sets it
// to null, or TearDown would destroy it again.
class RemoteCalc : public testing::Test {
 protected:
  void SetUp() override {
    VEKInitParam_ param;
    ASSERT_EQ(VEKGetInitParam4CPU(1, &param), VEK_OK);
    ASSERT_EQ(VEKInitialize(param, &ctx_), VEK_OK);
  }
  void TearDown() override {
    // The calculation goes first, while the context its record was filled with still exists.
    if (handle_ != nullptr) vek::VEKRemoteCalcDestroy(handle_);
    VEKUninitialize(ctx_);
  }

  // timeout_ms limits the initialisation of the child's entry; commands have a limit of their own,
  // set by VEKRemoteCalcSetCommandTimeout.
  _VEKRCParam Record(int timeout_ms, const Json::Value& probe_param = Json::Value()) {
    _VEKRCParam record;
    EXPECT_EQ(probe::FillRecord(&record, ctx_, timeout_ms, probe_param), VEK_OK);
    return record;
  }
  // The entry sleeps this long while it initialises and then answers the given code, which a
  // waiting start hands back to its caller.
  static Json::Value SlowInit(int sleep_ms, int code = VEK_OK) {
    Json::Value p;
    p["init_sleep_ms"] = sleep_ms;
    p["init_code"] = code;
    return p;
  }
  // Sizes are bytes for one input and one output area. They stay 64 bits wide so that a test can
  // pass a sum that overflows.
  int Resize(uint64_t in, uint64_t out) {
    _VEKRCMemInfo info{};
    info.input_size = in;
    info.output_size = out;
    info.input_count = info.output_count = 1;
    return vek::VEKRemoteCalcUpdateMemInfo(handle_, &info);
  }
  // A frame size that does not fit the memory is still accepted here; the entry refuses it when a
  // command runs.
  int Runtime(int frame_bytes, int sleep_ms = 0) {
    _VEKRCRuntimeParam param;
    probe::FillRuntimeParam(&param, frame_bytes, sleep_ms);
    return vek::VEKRemoteCalcUpdateRuntimeParam(handle_, &param);
  }
  // Asks for the address on each call instead of keeping it, because a Resize may move the
  // mapping.
  unsigned char* Memory() {
    void* memory = nullptr;
    EXPECT_EQ(vek::VEKRemoteCalcGetSharedMem(handle_, &memory), VEK_OK);
    return static_cast<unsigned char*>(memory);
  }
  // Needs Resize(size, size) and Runtime(size) first, since the output is expected directly behind
  // the input, at offset size. A failed ASSERT leaves only this helper; the calling test goes on.
  void ExpectInverted(size_t size) {
    unsigned char* m = Memory();
    // The pattern starts 3, 10, 17 and wraps at 256, so neighbouring bytes differ and a shifted
    // copy is noticed. The first output byte must be 255 - 3 = 252.
    for (size_t i = 0; i < size; ++i) m[i] = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_EQ(vek::VEKRemoteCalcDoProcess(handle_, probe::kInvert), VEK_OK) << log_.Dump();
    for (size_t i = 0; i < size; ++i) {
      ASSERT_EQ(m[size + i], static_cast<unsigned char>(255 - m[i])) << i;
    }
  }

  VEKHANDLE ctx_ = nullptr;
  VEKHANDLE handle_ = nullptr;
  vek::test::LogCapture log_;
};

TEST_F(RemoteCalc, RoundTripThroughTheChildProcess) {
  _VEKRCParam record = Record(5000);
  // Neither the host path nor a key changes which program runs; the key is not logged.
  std::strcpy(record.host_path, "/bin/false");
  // Ten characters, which is the length the log line checked below reports in place of the key.
  std::strcpy(record.container_key, "secret-key");
  // Counted before the start, so that the same count after the destroy shows that nothing stayed
  // open.
  int descriptors = OpenDescriptors();
  ASSERT_EQ(vek::VEKRemoteCalcStartup(&record, &handle_), VEK_OK) << log_.Dump();
  int pid = vek::VEKRemoteCalcGetProcessId(handle_);
  ASSERT_GT(pid, 0);
  _VEKRCInitState state = VEK_RC_INIT_NONE;
  EXPECT_EQ(vek::VEKRemoteCalcIsInited(handle_, &state), VEK_OK);
  // The waiting start returns only after the entry has initialised, so no polling is needed.
  EXPECT_EQ(state, VEK_RC_INIT_DONE);
  EXPECT_EQ(log_.Count("secret-key"), 0);
  EXPECT_EQ(log_.Count("container key of 10 bytes"), 1);

  // A runtime parameter reaches the entry, whose log line comes back from the child.
  const size_t small = 1000;
  ASSERT_EQ(Resize(small, small), VEK_OK);
  ASSERT_EQ(Runtime(small), VEK_OK);
  EXPECT_TRUE(log_.Has("vek.VEKProbeRemoteCalcEntry", 1, "runtime param: frame_bytes 1000, sleep_ms 0")) << log_.Dump();
  ExpectInverted(small);

  // Growing the memory keeps its contents; the address may change and is fetched again.
  unsigned char first = Memory()[0];
  // 3145733 bytes for each area: far above the first size, and odd, so the output starts at an
  // unaligned address.
  const size_t large = (3 << 20) + 5;
  ASSERT_EQ(Resize(large, large), VEK_OK);
  EXPECT_EQ(Memory()[0], first);
  ASSERT_EQ(Runtime(large), VEK_OK);
  ExpectInverted(large);
  ASSERT_EQ(Resize(10, 10), VEK_OK);  // smaller: the output area moves up to byte 10
  ASSERT_EQ(Runtime(10), VEK_OK);
  ExpectInverted(10);

  // A frame size that crosses the process boundary is held against the memory: the probe wrote
  // frame_bytes past the mapping when the text said more than the segment holds.
  log_.Clear();
  // One byte more than each area holds, the smallest size that must be refused. The update itself
  // succeeds, as the check comes with the command.
  ASSERT_EQ(Runtime(11), VEK_OK);
  EXPECT_EQ(vek::VEKRemoteCalcDoProcess(handle_, probe::kInvert), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log_.Has("vek.VEKProbeRemoteCalcEntry", 3, "frame_bytes 11 does not fit the shared memory (10, 10)"))
      << log_.Dump();
  ASSERT_EQ(Runtime(1 << 30), VEK_OK);
  EXPECT_EQ(vek::VEKRemoteCalcDoProcess(handle_, probe::kInvert), VEK_ERR_INVALID_PARAM);
  ASSERT_EQ(Runtime(10), VEK_OK);
  ExpectInverted(10);

  // The entry's own failure comes back as its code.
  log_.Clear();
  // Two lines are expected for one failure: the entry names the command, and the stub around it
  // reports the code it passes on. The child survives this and still exits with code 0 below.
  EXPECT_EQ(vek::VEKRemoteCalcDoProcess(handle_, 99), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log_.Has("vek.VEKProbeRemoteCalcEntry", 3, "unknown command 99"));
  EXPECT_TRUE(log_.Has("vek.VEKBizRemoteCalcStub", 3, "DoProcess failed, ret:2"));

  log_.Clear();
  EXPECT_EQ(vek::VEKRemoteCalcDestroy(handle_), VEK_OK);
  // Keeps TearDown from destroying the same handle a second time.
  handle_ = nullptr;
  // The child released its entry and ended cleanly (a leak would change its exit code).
  EXPECT_TRUE(log_.Has("VEKRemoteCalc", 1, "remote process " + std::to_string(pid) + " exited with code 0"))
      << log_.Dump();
  EXPECT_TRUE(Reaped(pid));
  EXPECT_EQ(OpenDescriptors(), descriptors);  // socket and shared memory closed
}

TEST_F(RemoteCalc, AsyncStartAnswersNotReadyUntilTheEntryIsInitialised) {
  _VEKRCParam record = Record(10000, SlowInit(800));
  auto start = Clock::now();
  ASSERT_EQ(vek::VEKRemoteCalcStartupAsync(&record, &handle_), VEK_OK);
  // Less than the 800 ms of the entry's sleep, so the start cannot have waited for it.
  EXPECT_LT(MsSince(start), 500);
  _VEKRCInitState state = VEK_RC_INIT_NONE;
  EXPECT_EQ(vek::VEKRemoteCalcIsInited(handle_, &state), VEK_OK);
  EXPECT_EQ(state, VEK_RC_INIT_STARTING);
  // While the entry starts, calls answer at once instead of blocking until it is ready.
  EXPECT_EQ(Resize(16, 16), VEK_CORE_REMOTE_NOT_READY);
  EXPECT_EQ(Runtime(16), VEK_CORE_REMOTE_NOT_READY);
  EXPECT_EQ(vek::VEKRemoteCalcDoProcess(handle_, probe::kInvert), VEK_CORE_REMOTE_NOT_READY);

  // Only the starting state keeps the loop going, so a failed start ends it at once; the 20
  // seconds keep a stuck child from hanging the test.
  while (state == VEK_RC_INIT_STARTING && MsSince(start) < 20000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vek::VEKRemoteCalcIsInited(handle_, &state);
  }
  ASSERT_EQ(state, VEK_RC_INIT_DONE) << log_.Dump();
  // Shows that the entry really slept, so the not-ready answers above did not come from some other
  // delay.
  EXPECT_GE(MsSince(start), 800);
  ASSERT_EQ(Resize(16, 16), VEK_OK);
  ASSERT_EQ(Runtime(16), VEK_OK);
  ExpectInverted(16);
}

TEST_F(RemoteCalc, FailedStartsLeaveNoHandleAndNoChild) {
  struct Case {
    const char* name;
    _VEKRCParam record;
    int code;
    const char* line;  // a line of the child or the core
  };
  // The codes come from different places: the entry's own refusal is passed through unchanged, the
  // time-out arises from waiting 600 ms for a sleep of 5000, and the last two records fail before
  // an entry can initialise.
  Case cases[] = {
      {"entryRefuses", Record(5000, SlowInit(0, VEK_ERR_MODEL_MISSING)), VEK_ERR_MODEL_MISSING,
       "initiazlie the customhandle failed, ret:8"},
      {"initTimesOut", Record(600, SlowInit(5000)), VEK_ERR_TIMEOUT, "did not initialise in 600 ms, ret:25"},
      {"illegalType", Record(5000), -1, "the biz type 12 is not legal"},
      {"libcEntryName", Record(5000), VEK_CORE_REMOTE_FAILED, "entry system not found in "},
  };
  // The indexes follow the order of the table above, so a case inserted before these two would
  // shift them.
  std::strcpy(cases[2].record.startup_json, R"({"biz_type": 12})");
  std::strcpy(cases[3].record.init_entry, "system");  // resolves in a dependency, not in libvek
  for (Case& c : cases) {
    log_.Clear();
    // Starts as a non-null value, so the null checked below must have been written by the failed
    // start.
    VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1);
    auto start = Clock::now();
    EXPECT_EQ(vek::VEKRemoteCalcStartup(&c.record, &handle), c.code) << c.name << "\n" << log_.Dump();
    // Below the 5000 ms sleep of the second case: the start has to end the child, not wait until
    // it wakes.
    EXPECT_LT(MsSince(start), 4000) << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
    EXPECT_EQ(log_.Count(c.line), 1) << c.name << "\n" << log_.Dump();
    // Either line will do, because a child may exit by itself or be ended by a signal.
    EXPECT_GE(log_.Count(" exited with code") + log_.Count(" ended by signal"), 1) << c.name << "\n" << log_.Dump();
  }
}

TEST_F(RemoteCalc, RecordsThatNameAnotherLibraryOrNoEntryAreRefused) {
  _VEKRCParam record = Record(5000);
  std::strcpy(record.module_name, "/tmp/evil.so");
  VEKHANDLE handle = nullptr;
  EXPECT_EQ(vek::VEKRemoteCalcStartup(&record, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log_.Has("VEKRemoteCalc", 3, "the remote module /tmp/evil.so is not this library"));

  record = Record(5000);
  std::memset(record.process_entry, 0, sizeof(record.process_entry));
  EXPECT_EQ(vek::VEKRemoteCalcStartup(&record, &handle), VEK_ERR_INVALID_PARAM);
  record = Record(5000);
  // Fills the field to its last byte, so reading it as a C string would run past its end.
  std::memset(record.runtime_entry, 'A', sizeof(record.runtime_entry));  // no terminator
  EXPECT_EQ(vek::VEKRemoteCalcStartupAsync(&record, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(vek::VEKRemoteCalcStartup(nullptr, &handle), VEK_ERR_INVALID_PARAM);

  // Unknown handles are refused rather than dereferenced.
  int dummy = 0;
  // The address of a live int: a valid pointer that no start has returned, so it has to be
  // recognised as unknown by its value alone.
  VEKHANDLE stale = &dummy;
  _VEKRCMemInfo info{};
  _VEKRCRuntimeParam param{};
  void* memory = nullptr;
  // A value that must be overwritten: even a refused query resets the state to VEK_RC_INIT_NONE.
  _VEKRCInitState state = 7;
  EXPECT_EQ(vek::VEKRemoteCalcUpdateMemInfo(stale, &info), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::VEKRemoteCalcGetSharedMem(stale, &memory), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::VEKRemoteCalcDoProcess(stale, 1), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::VEKRemoteCalcUpdateRuntimeParam(stale, &param), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::VEKRemoteCalcIsInited(stale, &state), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(state, VEK_RC_INIT_NONE);
  EXPECT_EQ(vek::VEKRemoteCalcDestroy(stale), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::VEKRemoteCalcGetProcessId(stale), -1);
}

TEST_F(RemoteCalc, SharedMemoryBeyondTheLimitIsRefused) {
  _VEKRCParam record = Record(5000);
  ASSERT_EQ(vek::VEKRemoteCalcStartup(&record, &handle_), VEK_OK) << log_.Dump();
  // Input and output count together: the input alone takes the whole limit, and one byte of output
  // goes beyond it.
  EXPECT_EQ(Resize(VEK_RC_MAX_SHARED_BYTES, 1), VEK_ERR_INVALID_PARAM);
  // In 64 bits this sum is 1, so a check of the total alone would let it pass.
  EXPECT_EQ(Resize(~0ull, 2), VEK_ERR_INVALID_PARAM);  // the sum would wrap
  ASSERT_EQ(Resize(64, 64), VEK_OK);                   // the calculation goes on
  ASSERT_EQ(Runtime(64), VEK_OK);
  ExpectInverted(64);
}

// A child that dies, exits or hangs mid-command: the client gets a code within the time-out, the
// calculation answers 10004 from then on, and the child is reaped.
TEST_F(RemoteCalc, ChildKilledExitedOrHungMidCommand) {
  enum Fault { kKilled, kExited, kHung };
  struct Case {
    const char* name;
    Fault fault;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {"killed", kKilled, VEK_CORE_REMOTE_FAILED, "ended by signal 9"},
      {"exited", kExited, VEK_CORE_REMOTE_FAILED, "exited with code 7"},
      {"hung", kHung, VEK_ERR_TIMEOUT, "did not answer in 700 ms, ret:25"},
  };
  // Each case starts a child of its own, because a calculation that has failed once stays failed.
  for (const Case& c : cases) {
    _VEKRCParam record = Record(5000);
    ASSERT_EQ(vek::VEKRemoteCalcStartup(&record, &handle_), VEK_OK) << log_.Dump();
    int pid = vek::VEKRemoteCalcGetProcessId(handle_);
    ASSERT_EQ(Resize(16, 16), VEK_OK);
    ASSERT_EQ(Runtime(16, 10000), VEK_OK);  // the sleep command would take ten seconds
    // Applies to commands only; the start above still had its 5000 ms.
    ASSERT_EQ(vek::VEKRemoteCalcSetCommandTimeout(handle_, 700), VEK_OK);
    log_.Clear();

    std::thread killer;
    if (c.fault == kKilled) {
      // The 200 ms let the command get under way first, and stay well below its 700 ms limit, so
      // the result is a lost child and not a time-out.
      killer = std::thread([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, SIGKILL);
      });
    }
    auto start = Clock::now();
    EXPECT_EQ(vek::VEKRemoteCalcDoProcess(handle_, c.fault == kExited ? probe::kExit : probe::kSleep), c.code)
        << c.name;
    EXPECT_LT(MsSince(start), 2000) << c.name;
    // A std::thread destroyed while still joinable ends the whole program.
    if (killer.joinable()) killer.join();
    EXPECT_EQ(log_.Count(c.line), 1) << c.name << "\n" << log_.Dump();
    EXPECT_TRUE(Reaped(pid)) << c.name;

    _VEKRCInitState state = VEK_RC_INIT_NONE;
    // The query itself succeeds although the child is gone; the loss shows only in the state.
    EXPECT_EQ(vek::VEKRemoteCalcIsInited(handle_, &state), VEK_OK);
    EXPECT_EQ(state, VEK_RC_INIT_FAILED);
    EXPECT_EQ(vek::VEKRemoteCalcDoProcess(handle_, probe::kInvert), VEK_CORE_REMOTE_FAILED);
    EXPECT_EQ(Resize(32, 32), VEK_CORE_REMOTE_FAILED);
    // The handle outlives its child and still has to be destroyed.
    EXPECT_EQ(vek::VEKRemoteCalcDestroy(handle_), VEK_OK);
    handle_ = nullptr;
  }
}

TEST_F(RemoteCalc, ChildKilledWhileIdleOrStarting) {
  _VEKRCParam record = Record(5000);
  ASSERT_EQ(vek::VEKRemoteCalcStartup(&record, &handle_), VEK_OK) << log_.Dump();
  kill(vek::VEKRemoteCalcGetProcessId(handle_), SIGKILL);
  // Nobody was waiting when the child died, so the next call is the one that reports it.
  EXPECT_EQ(Resize(16, 16), VEK_CORE_REMOTE_FAILED);
  EXPECT_EQ(vek::VEKRemoteCalcDestroy(handle_), VEK_OK);

  // Started without waiting, killed before it is ready: the first call finds out.
  record = Record(5000, SlowInit(3000));
  ASSERT_EQ(vek::VEKRemoteCalcStartupAsync(&record, &handle_), VEK_OK);
  // The process id is available before the entry has initialised, which is what lets the test kill
  // it this early.
  int pid = vek::VEKRemoteCalcGetProcessId(handle_);
  kill(pid, SIGKILL);
  auto start = Clock::now();
  // Starts as not ready so that the loop makes at least one call.
  int code = VEK_CORE_REMOTE_NOT_READY;
  while (code == VEK_CORE_REMOTE_NOT_READY && MsSince(start) < 3000) code = vek::VEKRemoteCalcDoProcess(handle_, 1);
  EXPECT_EQ(code, VEK_CORE_REMOTE_FAILED);
  // Reaped by the call that noticed the death, before the handle is destroyed.
  EXPECT_TRUE(Reaped(pid));

  // And one that is destroyed while it still initialises is ended and reaped too.
  EXPECT_EQ(vek::VEKRemoteCalcDestroy(handle_), VEK_OK);
  record = Record(5000, SlowInit(3000));
  ASSERT_EQ(vek::VEKRemoteCalcStartupAsync(&record, &handle_), VEK_OK);
  pid = vek::VEKRemoteCalcGetProcessId(handle_);
  start = Clock::now();
  EXPECT_EQ(vek::VEKRemoteCalcDestroy(handle_), VEK_OK);
  handle_ = nullptr;
  // Less than the entry's sleep of 3000 ms, so the destroy did not wait for the initialisation to
  // finish.
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_TRUE(Reaped(pid));
}

TEST_F(RemoteCalc, AsyncInitTimeOutIsAnsweredOnceThenFailed) {
  _VEKRCParam record = Record(400, SlowInit(5000));
  ASSERT_EQ(vek::VEKRemoteCalcStartupAsync(&record, &handle_), VEK_OK);
  auto start = Clock::now();
  int code = VEK_CORE_REMOTE_NOT_READY;
  // An asynchronous start has no caller waiting for it, so the expired limit of 400 ms is handed
  // to a later call. Polling every 10 ms finds it soon after.
  while (code == VEK_CORE_REMOTE_NOT_READY && MsSince(start) < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    code = Resize(16, 16);
  }
  EXPECT_EQ(code, VEK_ERR_TIMEOUT);
  EXPECT_LT(MsSince(start), 1500);
  // The time-out is answered a single time; from then on the calculation counts as failed, and the
  // log line is not repeated either.
  EXPECT_EQ(Resize(16, 16), VEK_CORE_REMOTE_FAILED);
  EXPECT_EQ(log_.Count("did not initialise in 400 ms"), 1);
}

}  // namespace
