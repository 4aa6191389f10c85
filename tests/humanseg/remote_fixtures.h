// What the looper, remote and dispatch tests share: model directories whose networks serve every
// running mode the tests use (the mode-48 names included), the header fields of the shared memory,
// and the switches a child process needs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "humanseg/vekhumansegmentremote_protocol.h"
#include "segmenter_fixtures.h"
#include "support/logcapture.h"
#include "support/remotecalcsubstitute.h"
#include "vek/vekbizcfg.h"
#include "vek/vekhumansegmentremote.h"

namespace vek {

// The inner state of the client with the local fall-back that the tests reach.
struct VEKHumanSegmentRemoteAsyncWithCpuModePeer {
  static VEKHumanSegment* Local(VEKHumanSegmentRemoteAsyncWithCpuMode& s) { return s.local_.get(); }
  static void* RemoteHandle(VEKHumanSegmentRemoteAsyncWithCpuMode& s) {
    return s.remote_ != nullptr ? s.remote_->RemoteHandle() : nullptr;
  }
};

}  // namespace vek

namespace remotetest {

using segtest::Bytes;
namespace proto = vek::humseg_remote;

// The generated network with the output names of every mode: "0" and "1" (mode 48 asks for
// those), and the same model as the mode-48 model.
inline vek::test::HumanSegModelOptions AnyModeModel(int w = 64, int h = 36, const std::string& name = "humanseg") {
  vek::test::HumanSegModelOptions o = segtest::SmallModel(w, h);
  o.name = name;
  o.mask_blob = "0";
  o.face_blob = "1";
  o.extra["npu_model_name"] = name;
  return o;
}

// Two networks in one directory: "direct_net" for every mode but 48 and "looper_net" for 48, so
// that engine substitutes matching either name tell the looper's segmenter from the direct one.
struct LooperModelDir {
  vek::test::TempDir dir;
  LooperModelDir() {
    vek::test::HumanSegModelOptions direct = AnyModeModel(64, 36, "direct_net");
    direct.extra["npu_model_name"] = "looper_net";
    EXPECT_TRUE(vek::test::WriteHumanSegModelDir(dir.path(), direct));
    EXPECT_TRUE(vek::test::WriteHumanSegModelDir(dir.path(), AnyModeModel(64, 36, "looper_net"), "unused.json"));
  }
  const std::string& path() const { return dir.path(); }
};

// The key/value settings of a test, cleared before and after.
class ScopedSettings {
 public:
  ScopedSettings() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
  ~ScopedSettings() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
  void Set(const std::string& key, const std::string& value) { VEKSetBizKVConfig(key.c_str(), value.c_str()); }
};

// GPU-family modes (12, 13, 48) run here only with emulation, in this process and in a child,
// which inherits the environment.
class ScopedChildGpuEmulation {
 public:
  ScopedChildGpuEmulation() {
    vek::SetEmulateGpuModes(true);
    setenv("VEK_EMULATE_GPU", "1", 1);
  }
  ~ScopedChildGpuEmulation() {
    unsetenv("VEK_EMULATE_GPU");
    vek::SetEmulateGpuModes(false);
  }
};

// Reads of a header in a copy of the shared memory.
inline int32_t I32(const Bytes& m, uint64_t at) { return proto::Get32(m.data(), at); }
inline uint64_t U64(const Bytes& m, uint64_t at) { return proto::Get64(m.data(), at); }
inline std::string Text(const Bytes& m, uint64_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(m.data() + at), strnlen(reinterpret_cast<const char*>(m.data() + at), width));
}

// Waits up to timeout_ms for done(); true when it came.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A start-up text for the entries, with the CPU context description the clients send.
inline std::string CpuInitParam() { return R"({"device": "cpu", "threads": 1, "device_index": 0, "running_mode": 0})"; }

// A start-up record holding text, as the entry points read it.
inline std::vector<unsigned char> StartupRecord(const std::string& text) {
  std::vector<unsigned char> record(sizeof(_VEKRCParam) + 1, 0);
  std::memcpy(record.data() + offsetof(_VEKRCParam, startup_json), text.data(),
              std::min(text.size(), sizeof(_VEKRCParam::startup_json)));
  return record;
}

}  // namespace remotetest
