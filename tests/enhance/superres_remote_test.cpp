// The flat API's three forms and the remote client, through the real child process: the core's
// host program loads libvek, whose business-type-8 entry runs a local object there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "enhance_nets.h"
#include "support/logcapture.h"
#include "vek/vekbizcfg.h"
#include "vek/veksuperresolution.h"

namespace {

using vek::test::SrConfig;
using vek::test::TempDir;

constexpr char kWrapper[] = "veksuperresolution_wrapper";
constexpr char kClient[] = "vek.veksuperresolution_remote";
// Both sizes are even, so the same frame size serves gray and the semi-planar formats. The 2x
// model turns it into 128 x 72.
constexpr int kW = 64, kH = 36;

// Gray takes one byte per pixel (2304), any other format one and a half (3456). An RGB request
// gets the smaller semi-planar size too, so such a buffer only suits calls that refuse the format.
std::vector<unsigned char> Frame(_VEKImgFmt fmt, int seed) {
  std::vector<unsigned char> f(static_cast<size_t>(kW) * kH * (fmt == VEKIMGFMT_GRAY ? 2 : 3) / 2);
  // The row term keeps rows from repeating: 29 * 64 is 64 modulo 256, so without it every fourth
  // row would be the same. With it each row is shifted by 71 against the one above, and a mixed-up
  // row offset shows in the output.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<unsigned char>((i * 29 + seed * 13 + (i / kW) * 7) % 256);
  return f;
}

// Gives 9216 bytes for gray and 13824 with the chroma plane at half size in both directions.
size_t OutBytes(_VEKImgFmt fmt) {
  size_t luma = static_cast<size_t>(2 * kW) * (2 * kH);
  return fmt == VEKIMGFMT_GRAY ? luma : luma * 3 / 2;
}

// Sharpening is switched on so that the comparison of remote and local output covers that step as
// well as the model.
Json::Value SharpConfig() {
  Json::Value cfg = SrConfig();
  cfg["sharp_mode"] = 1;
  return cfg;
}

class SuperResForms : public testing::Test {
 protected:
  void SetUp() override {
    VEKSetBizCfgFile("");
    // The children of a sanitizer build start slowly on a busy machine.
    VEKSetBizKVConfig("super_resolution_remote_calc_init_timeout", "30000");
    vek::test::WriteSrDir(dir_, vek::test::FloatSrNet(), SharpConfig());
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the handles are closed while
    // the context and the model directory still exist.
    for (VEKHANDLE h : handles_) VEKSuperResolutionDestroy(h);
    VEKSetBizCfgFile("");
  }
  // The handle starts as a non-null dummy, so a call that fails to set it cannot pass for one that
  // answered null. The returned handle stays owned by handles_; a test that destroys it itself
  // must also take it out of there.
  VEKHANDLE Create(const std::string& running_dir = "", const std::string& model_dir = "") {
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
    int ow = 0, oh = 0;
    std::string dir = model_dir.empty() ? dir_.path() : model_dir;
    EXPECT_EQ(VEKSuperResolutionCreate(ctx_.get(), dir.c_str(), 0, kW, kH, &ow, &oh, running_dir.c_str(), &h), VEK_OK)
        << log_.Dump();
    EXPECT_EQ(ow, 2 * kW);
    EXPECT_EQ(oh, 2 * kH);
    if (h != nullptr) handles_.push_back(h);
    return h;
  }
  // Passes null for both output sizes, which the call has to accept. It bypasses the
  // enable_sr_remote_calc choice, so a test can hold a local and a remote object side by side.
  VEKHANDLE Local() {
    VEKHANDLE h = nullptr;
    EXPECT_EQ(VEKSuperResolutionCreateLocal(ctx_.get(), dir_.path().c_str(), 0, kW, kH, nullptr, nullptr, &h), VEK_OK);
    handles_.push_back(h);
    return h;
  }
  // With a code pointer the caller judges the result; without one anything but VEK_OK fails the
  // test. The output starts as zeros, so a refused call gives back a buffer of defined content.
  static std::vector<unsigned char> Run(VEKHANDLE h, const std::vector<unsigned char>& in, _VEKImgFmt fmt,
                                        int* code = nullptr) {
    std::vector<unsigned char> out(OutBytes(fmt), 0);
    int ret = VEKSuperResolutionDoProcess(h, in.data(), fmt, out.data());
    if (code != nullptr) {
      *code = ret;
    } else {
      EXPECT_EQ(ret, VEK_OK);
    }
    return out;
  }
  // An asynchronous client answers 10012 until its child is ready.
  static int RunWhenReady(VEKHANDLE h, const std::vector<unsigned char>& in, _VEKImgFmt fmt,
                          std::vector<unsigned char>* out) {
    // Any answer other than not-ready ends the loop, errors included. If the child is still not
    // ready after 60 seconds, the caller gets that last not-ready code and its own check fails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int ret;
    do {
      *out = Run(h, in, fmt, &ret);
      if (ret != VEK_CORE_REMOTE_NOT_READY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return ret;
  }

  TempDir dir_;
  vek::test::ScopedContext ctx_;
  vek::test::LogCapture log_;
  std::vector<VEKHANDLE> handles_;
};

TEST_F(SuperResForms, RemoteOutputEqualsLocal) {
  VEKSetBizKVConfig("enable_sr_remote_calc", "1");
  VEKHANDLE remote = Create();
  ASSERT_NE(remote, nullptr);
  // The handle goes back to the interface pointer first, because dynamic_cast needs a class type
  // with virtual functions. A non-null result then shows that the remote class stands behind it.
  EXPECT_NE(dynamic_cast<vek::VEKSuperResolutionRemote*>(static_cast<vek::VEKSupserResolutionInterface*>(remote)),
            nullptr);
  EXPECT_TRUE(log_.Has(kWrapper, 1, "use remote calc"));
  EXPECT_TRUE(log_.Has(kWrapper, 1, "the remote running_dir is "));
  EXPECT_TRUE(log_.Has(kClient, 0, "host executable path []"));  // no running directory: no path
  VEKHANDLE local = Local();
  // Switching formats sizes the shared memory again: the areas move with the input size.
  const _VEKImgFmt formats[] = {VEKIMGFMT_NV12, VEKIMGFMT_GRAY, VEKIMGFMT_GRAY, VEKIMGFMT_NV21, VEKIMGFMT_NV12};
  int seed = 0;
  for (_VEKImgFmt fmt : formats) {
    SCOPED_TRACE(fmt);
    // A new seed for each round makes the frames differ, so a result left in the shared memory
    // from the previous round would not compare equal. This matters most for the second gray
    // frame, where the size stays the same.
    std::vector<unsigned char> in = Frame(fmt, ++seed);
    EXPECT_EQ(Run(remote, in, fmt), Run(local, in, fmt));
  }
  std::vector<unsigned char> in = Frame(VEKIMGFMT_RGB, 1), out(OutBytes(VEKIMGFMT_NV12));
  // The refusal is logged twice, by the client with the format's number and by the wrapper with
  // the code it passes on.
  EXPECT_EQ(VEKSuperResolutionDoProcess(remote, in.data(), VEKIMGFMT_RGB, out.data()), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log_.Has(kClient, 3, "the imgfmt is:2, not supported"));
  EXPECT_TRUE(log_.Has(kWrapper, 3, "do process failed, ret:3"));
}

// Serves config.json through a named pipe: once to the client's own check, then, when released, to
// the child. Until then the child's initialisation waits on the pipe.
class PipedConfig {
 public:
  // The pipe must exist before the thread starts: Serve opens it without creating it and gives up
  // at once if that fails.
  PipedConfig(const std::string& path, std::string text) : path_(path), text_(std::move(text)) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    writer_ = std::thread([this] {
      Serve();
      release_.get_future().wait();
      Serve();
    });
  }
  ~PipedConfig() {
    // Setting the promise a second time would throw, so this releases only if the test has not
    // done so. Without it the join below would wait forever on the future.
    if (!released_) Release();
    // A reader that never came would leave the writer blocked: open the pipe once ourselves.
    int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // The read end stays open until the writer has finished, which covers both servings if neither
    // found a reader. Closing it before the join could let the write meet a pipe without a reader
    // and raise SIGPIPE.
    writer_.join();
    if (fd >= 0) close(fd);
  }
  // May be called once only. The flag belongs to the test's thread; the writer looks only at the
  // future.
  void Release() {
    released_ = true;
    release_.set_value();
  }

 private:
  void Serve() {
    // Blocks until someone opens the pipe for reading, which is what ties each serving to one
    // reader.
    int fd = open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    ssize_t written = write(fd, text_.data(), text_.size());
    (void)written;
    // Closing gives the reader its end of file; without it the reader would wait for more text.
    close(fd);
  }
  std::string path_, text_;
  std::promise<void> release_;
  bool released_ = false;
  std::thread writer_;
};

TEST_F(SuperResForms, AsynchronousStartAnswersNotReadyThenServes) {
  // The local object reads its config from dir_, since reading the pipe would use up a serving
  // meant for the client or the child. Both directories hold the same model and settings, so the
  // outputs stay comparable.
  TempDir piped;
  vek::test::FloatSrNet().Write(piped.File("sr"));
  VEKSetBizKVConfig("enable_sr_remote_calc", "2");
  VEKHANDLE local = Local();
  std::vector<unsigned char> in = Frame(VEKIMGFMT_NV12, 5), out;
  {
    PipedConfig config(piped.File("config.json"), SharpConfig().toStyledString());
    // Create also checks the output size, so the asynchronous form has to report 128 x 72 while
    // its child is still held at the pipe.
    VEKHANDLE remote = Create("", piped.path());
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(log_.Has(kWrapper, 1, "use remote calc async"));
    int ret;
    Run(remote, in, VEKIMGFMT_NV12, &ret);
    // No race here: the child cannot finish its initialisation before the config is released
    // below.
    EXPECT_EQ(ret, VEK_CORE_REMOTE_NOT_READY);
    EXPECT_TRUE(log_.Has(kClient, 3, "update mem info failed, ret:10012"));
    EXPECT_TRUE(log_.Has(kClient, 3, "update shared mem failed, ret:10012"));
    config.Release();
    // The format was not kept after 10012, so the memory is sized on the next call: the frame fits.
    EXPECT_EQ(RunWhenReady(remote, in, VEKIMGFMT_NV12, &out), VEK_OK) << log_.Dump();
  }
  EXPECT_EQ(out, Run(local, in, VEKIMGFMT_NV12));
}

TEST_F(SuperResForms, ConfiguredRunningDirectoryIsRecordedNeverRun) {
  TempDir running;
  const std::string marker = running.File("ran");
  running.Write("VekExternal.exe", "#!/bin/sh\ntouch '" + marker + "'\n");
  // The script is made executable so that a missing marker means nobody started it, not that the
  // system refused to.
  ASSERT_EQ(chmod(running.File("VekExternal.exe").c_str(), 0755), 0);
  VEKSetBizKVConfig("enable_sr_remote_calc", "2");
  VEKSetBizKVConfig("sr_remote_running_dir", running.path().c_str());
  // The argument differs from the configured directory, so the log lines below show which of the
  // two wins.
  VEKHANDLE remote = Create("/elsewhere");
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(log_.Has(kWrapper, 1, "use running_dir in cfg file"));
  EXPECT_TRUE(log_.Has(kWrapper, 1, "the remote running_dir is " + running.path()));
  EXPECT_TRUE(log_.Has(kClient, 0, "host executable path [" + running.path() + "\\VekExternal.exe]")) << log_.Dump();
  std::vector<unsigned char> out;
  EXPECT_EQ(RunWhenReady(remote, Frame(VEKIMGFMT_GRAY, 2), VEKIMGFMT_GRAY, &out), VEK_OK) << log_.Dump();
  // The child is gone before the marker is looked for, so the check covers its whole life,
  // shutdown included.
  EXPECT_EQ(VEKSuperResolutionDestroy(remote), VEK_OK);
  // TearDown would otherwise destroy the same handle a second time.
  handles_.clear();
  EXPECT_FALSE(vek::IsFileOpenableUtf8(marker));
}

TEST_F(SuperResForms, OtherSettingsGiveTheLocalForm) {
  // "12" starts with a valid setting but is not one, so a comparison of the first character alone
  // would fail here.
  for (const char* value : {"12", "0", "", "remote"}) {
    SCOPED_TRACE(value);
    VEKSetBizKVConfig("enable_sr_remote_calc", value);
    // Without clearing, the line logged by an earlier round would satisfy the check.
    log_.Clear();
    VEKHANDLE h = Create("/somewhere");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(dynamic_cast<vek::VEKSuperResolution*>(static_cast<vek::VEKSupserResolutionInterface*>(h)), nullptr);
    EXPECT_TRUE(log_.Has(kWrapper, 1, "use local calc"));
  }
}

TEST_F(SuperResForms, TimeOutSettingThatIsNoNumberKeepsTheDefault) {
  VEKSetBizKVConfig("enable_sr_remote_calc", "1");
  // The second value is all digits but exceeds the 2147483647 a 32-bit int can hold, so it takes
  // the range branch. Both replace the 30000 from SetUp.
  for (const char* value : {"soon", "99999999999"}) {
    SCOPED_TRACE(value);
    VEKSetBizKVConfig("super_resolution_remote_calc_init_timeout", value);
    log_.Clear();
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
    int ret = VEKSuperResolutionCreate(ctx_.get(), dir_.path().c_str(), 0, kW, kH, nullptr, nullptr, "", &h);
    if (ret == VEK_OK) handles_.push_back(h);
    // 2000 ms stand: on a busy machine the child may not make it in time, which answers 25.
    EXPECT_TRUE(ret == VEK_OK || ret == VEK_ERR_TIMEOUT) << ret;
    const std::string reason = value[0] == 's' ? "is not number" : "is out of range";
    EXPECT_TRUE(log_.Has(kClient, 3, "the remote_calc_timeout_str:" + std::string(value) + " " + reason)) << log_.Dump();
  }
}

TEST_F(SuperResForms, FailedCreationLeavesNoHandle) {
  TempDir empty;
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKSuperResolutionCreateLocal(ctx_.get(), empty.path().c_str(), 0, kW, kH, nullptr, nullptr, &h),
            VEK_ERR_MODEL_MISSING);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(log_.Has(kWrapper, 3, "init failed, ret:8"));

  VEKSetBizKVConfig("enable_sr_remote_calc", "1");
  // The call before has set the handle to null, so the dummy is put back to show that this call
  // clears it too.
  h = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKSuperResolutionCreate(ctx_.get(), empty.path().c_str(), 0, kW, kH, nullptr, nullptr, "", &h),
            VEK_ERR_MODEL_MISSING);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(log_.Has(kClient, 3, "init the inner_s failed, ret:8"));
}

TEST_F(SuperResForms, NullArguments) {
  int ow, oh;
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
  const char* dir = dir_.path().c_str();
  EXPECT_EQ(VEKSuperResolutionCreate(ctx_.get(), nullptr, 0, kW, kH, &ow, &oh, "", &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKSuperResolutionCreate(ctx_.get(), dir, 0, kW, kH, &ow, &oh, nullptr, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(VEKSuperResolutionCreate(ctx_.get(), dir, 0, kW, kH, &ow, &oh, "", nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSuperResolutionCreateRemote(ctx_.get(), dir, 0, kW, kH, &ow, &oh, nullptr, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSuperResolutionCreateRemoteAsync(ctx_.get(), nullptr, 0, kW, kH, &ow, &oh, "", &h),
            VEK_ERR_INVALID_PARAM);
  std::vector<unsigned char> frame(kW * kH * 2), out(OutBytes(VEKIMGFMT_NV12));
  EXPECT_EQ(VEKSuperResolutionDoProcess(nullptr, frame.data(), VEKIMGFMT_GRAY, out.data()), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSuperResolutionDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  VEKHANDLE local = Local();
  EXPECT_EQ(VEKSuperResolutionDoProcess(local, nullptr, VEKIMGFMT_GRAY, out.data()), VEK_ERR_INVALID_PARAM);
  // Unlike a null input, a null output is no error: the call answers VEK_OK.
  EXPECT_EQ(VEKSuperResolutionDoProcess(local, frame.data(), VEKIMGFMT_GRAY, nullptr), VEK_OK);
}

}  // namespace
