// Remote engines through the real child: vek_remote_host in its engine mode runs the same network
// as this process would, with the shapes the features use (8-bit RGB input, two outputs, the
// complex create, run-time parameters).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "support/childwatch.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_engine_remote.h"

namespace {

using vek::test::MsSince;
using vek::test::OpenDescriptors;
using vek::test::Reaped;
using vek::test::EngineRecord;
using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::TempDir;
using vek::test::TinyNet;
using Clock = std::chrono::steady_clock;

// Bytes of one blob as the engine reads or writes it.
bool ByteCode(int code) { return code == VEK_DATA_U8_RGB || code == VEK_DATA_SR_U8_IN || code == VEK_DATA_SR_U8_OUT; }

// The first factor is widened to size_t so the whole product is computed in that type. Shape {1,
// 3, 9, 14} takes 378 bytes as 8-bit RGB and 1512 as floats.
size_t BlobBytes(const int dims[4], int code) {
  size_t n = size_t(dims[0]) * dims[1] * dims[2] * dims[3];
  return ByteCode(code) ? n : n * sizeof(float);
}

// A network together with the record settings needed to run it. The name is also the base of its
// files in the test's directory, so a local and a remote engine of one Net load the same model.
struct Net {
  const char* name;
  TinyNet net;
  // The order here and in outputs is the order of the record's entries and of the pointers that
  // Run hands to DoProcess.
  std::vector<std::pair<std::string, std::array<int, 4>>> inputs;
  std::vector<std::string> outputs;
  int input_code, output_code;
  bool complex;
  std::string table;  // quantisation table of data codes 34 and 35
};

// 8-bit RGB in, a 1x1 mix and its temporal blend out (a chroma keyer's shape), made complex.
Net RgbTwoOutputs() {
  TinyNet net;
  // No shape is given here; the record supplies {1, 3, 9, 14}.
  net.Input("Input_0_0");
  net.Normalize("Input_0_0", {0, 0, 0}, {1 / 255.f, 1 / 255.f, 1 / 255.f});
  Json::Value conv(Json::objectValue);
  conv["num_output"] = 2;
  conv["kernel"] = 1;
  // Per pixel, with inputs scaled to 0..1, the two channels are 0.5r - g + 2b + 0.125 and r + g -
  // 0.25b - 3.
  net.Layer("Convolution", "mix", {"Input_0_0"}, conv,
            {{{2, 3, 1, 1}, {0.5f, -1.f, 2.f, 1.f, 1.f, -0.25f}}, {{2}, {0.125f, -3.f}}});
  Json::Value blend(Json::objectValue);
  // With alpha below 1 a frame depends on the one before it, so state lost or reset in the child
  // would show from the second frame on.
  blend["alpha"] = 0.5;
  net.Layer("TemporalBlend", "blend", {"mix"}, blend);
  return Net{"rgb_two_outputs", net, {{"Input_0_0", {1, 3, 9, 14}}}, {"mix", "blend"}, VEK_DATA_U8_RGB,
             VEK_DATA_FLOAT_NCHW, true};
}

// Floats in, two 8-bit RGB outputs.
Net FloatToTwoRgb() {
  return Net{"float_to_rgb", TinyNet::SplitChannels("data", {1, 6, 5, 7}, 3, "first", "second"),
             {{"data", {1, 6, 5, 7}}}, {"first", "second"}, VEK_DATA_FLOAT_NCHW, VEK_DATA_U8_RGB, false};
}

// 8-bit quantised bytes in and out (a quantised super-resolution model's shape).
Net QuantisedFourPlanes() {
  // Traced for byte 40: the real input is (40 - 20) * 0.5 = 10, the planes are 10, 6, 22 and -7,
  // and the output bytes value / 0.25 + 100 are 140, 124, 188 and 72.
  return Net{"quantised", TinyNet::Conv1x1("luma", {1, 1, 6, 10}, "planes", {1, 0.5f, 2, -1}, {0, 1, 2, 3}),
             {{"luma", {1, 1, 6, 10}}}, {"planes"}, VEK_DATA_SR_U8_IN, VEK_DATA_SR_U8_OUT, false,
             R"({"input": {"scale": 0.5, "zero_point": 20}, "output": {"scale": 0.25, "zero_point": 100}})"};
}

class RemoteEngine : public testing::Test {
 protected:
  // Makes the engine of net; remote with the container key when remote is set.
  VEKHANDLE Make(const Net& n, bool remote, const char* key = nullptr, int timeout_ms = 5000) {
    std::string base = dir_.File(n.name);
    if (!n.net.Write(base)) return nullptr;
    EngineRecord record(base + ".json", base + ".bin");
    for (const auto& in : n.inputs) record.Input(in.first, in.second);
    for (const auto& out : n.outputs) record.Output(out);
    record.Codes(n.input_code, n.output_code);
    if (!n.table.empty()) record.Extra(dir_.Write(std::string(n.name) + "_table.json", n.table));
    VEKModelEngineParam_* param = record.get();
    // The local and the remote record differ in this flag alone as long as no key is given, so a
    // difference in results comes from where the engine runs.
    param->remote = remote ? 1 : 0;
    param->remote_timeout_ms = timeout_ms;
    param->container_key = key;
    VEKHANDLE engine = nullptr;
    int code;
    if (n.complex) {
      // The second mode repeats the inputs, outputs and codes of the first. The remote fields are
      // set on the first record only.
      EngineRecord second(base + ".json", base + ".bin");
      for (const auto& in : n.inputs) second.Input(in.first, in.second);
      for (const auto& out : n.outputs) second.Output(out);
      second.Codes(n.input_code, n.output_code).Mode(1);
      code = VEKModelEngineComplexCreate(ctx_.get(), param, second.get(), 0, &engine);
    } else {
      code = VEKModelEngineCreate(ctx_.get(), param, &engine);
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a method that returns
    // a value. On failure the caller gets whatever handle the create call left, so callers check
    // it.
    EXPECT_EQ(code, VEK_OK) << log_.Dump();
    return engine;
  }

  // One run on seeded inputs; the outputs' bytes, or the code when it failed.
  std::vector<std::vector<unsigned char>> Run(VEKHANDLE engine, const Net& n, unsigned seed, int* code = nullptr) {
    // A fresh generator per call makes the inputs depend on the seed and the shapes alone, so two
    // engines run with one seed get identical bytes.
    std::mt19937 random(seed);
    std::vector<std::vector<unsigned char>> ins, outs;
    for (const auto& in : n.inputs) {
      int dims[4];
      EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, in.first.c_str(), dims), VEK_OK);
      std::vector<unsigned char> bytes(BlobBytes(dims, n.input_code));
      if (ByteCode(n.input_code)) {
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
      } else {
        auto* f = reinterpret_cast<float*>(bytes.data());
        // The range runs past 0..255 at both ends, so the nets with 8-bit RGB output also exercise
        // clamping in both places.
        for (size_t i = 0; i < bytes.size() / 4; ++i) f[i] = std::uniform_real_distribution<float>(-10, 300)(random);
      }
      ins.push_back(bytes);
    }
    for (const auto& out : n.outputs) {
      int dims[4];
      EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, out.c_str(), dims), VEK_OK);
      // The fill lets the caller see whether a failed run wrote to its outputs.
      outs.emplace_back(BlobBytes(dims, n.output_code), 0xEE);
    }
    std::vector<float*> in_ptrs, out_ptrs;
    for (auto& b : ins) in_ptrs.push_back(reinterpret_cast<float*>(b.data()));
    for (auto& b : outs) out_ptrs.push_back(reinterpret_cast<float*>(b.data()));
    int ret = VEKModelEngineDoProcess(engine, in_ptrs.data(), out_ptrs.data());
    // Passing code means a failure may be expected: it is handed back and not reported. Without
    // it, anything but VEK_OK fails the test. The outputs are returned in both cases.
    if (code != nullptr) *code = ret;
    else EXPECT_EQ(ret, VEK_OK) << log_.Dump();
    return outs;
  }

  // Members are destroyed in reverse order, so the directory with the model files outlives the
  // context.
  TempDir dir_;
  ScopedContext ctx_;
  LogCapture log_;
};

TEST_F(RemoteEngine, AnswersWhatTheSameEngineAnswersInProcess) {
  for (const Net& n : {RgbTwoOutputs(), FloatToTwoRgb(), QuantisedFourPlanes()}) {
    SCOPED_TRACE(n.name);
    // Taken before either engine exists, so the count at the end shows a socket or mapping left
    // open by creation, by the runs or by destruction.
    int descriptors = OpenDescriptors();
    VEKHANDLE local = Make(n, false);
    VEKHANDLE remote = Make(n, true);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(vek::GetRemoteEngineProcessId(local), -1);
    // The pid has to be read while the engine lives; after the destroy call it is the only way to
    // ask whether the child was reaped.
    int pid = vek::GetRemoteEngineProcessId(remote);
    EXPECT_GT(pid, 0);
    EXPECT_NE(pid, getpid());
    const vek::ModelEngineRequest& request = vek::FindModelEngine(remote)->Request();
    EXPECT_TRUE(request.remote);
    EXPECT_EQ(request.second_running_mode, n.complex ? 1 : VEK_RUNNING_MODE_NONE);

    std::vector<std::string> blobs = n.outputs;
    for (const auto& in : n.inputs) blobs.push_back(in.first);
    for (const std::string& blob : blobs) {
      int a[4] = {0}, b[4] = {0};
      EXPECT_EQ(VEKModelEngineGetBlobDimension(local, blob.c_str(), a), VEK_OK);
      EXPECT_EQ(VEKModelEngineGetBlobDimension(remote, blob.c_str(), b), VEK_OK);
      EXPECT_EQ(std::vector<int>(a, a + 4), std::vector<int>(b, b + 4)) << blob;
    }
    int dims[4];
    EXPECT_EQ(VEKModelEngineGetBlobDimension(remote, "nope", dims), VEK_CORE_BLOB_MISMATCH);
    // Several frames: the temporal state lives in the child and moves as it does here.
    for (unsigned frame = 0; frame < 3; ++frame) EXPECT_EQ(Run(remote, n, frame), Run(local, n, frame)) << frame;

    EXPECT_EQ(VEKModelEngineDestroy(remote), VEK_OK);
    EXPECT_EQ(VEKModelEngineDestroy(local), VEK_OK);
    EXPECT_TRUE(Reaped(pid));
    EXPECT_EQ(OpenDescriptors(), descriptors);  // socket and shared memory closed
  }
}

TEST_F(RemoteEngine, ConfigAndClearCalcCacheReachTheChild) {
  Net n = RgbTwoOutputs();
  n.complex = false;
  VEKHANDLE local = Make(n, false);
  VEKHANDLE remote = Make(n, true);
  ASSERT_NE(remote, nullptr);
  // Makes the same change to both engines, configuration before clearing, then compares one run.
  // The ASSERTs return from the lambda only, so the test itself carries on after a failure in
  // here.
  auto step = [&](unsigned seed, const char* config, bool clear) {
    for (VEKHANDLE e : {local, remote}) {
      if (config != nullptr) {
        ASSERT_EQ(VEKModelEngineConfig(e, "blend", config), VEK_OK) << log_.Dump();
      }
      if (clear) {
        ASSERT_EQ(VEKModelEngineClearCalcCache(e), VEK_OK);
      }
    }
    EXPECT_EQ(Run(remote, n, seed), Run(local, n, seed)) << seed;
  };
  // The sequence walks through the states of the blend: step 1 passes through, 2 blends half and
  // half, 3 takes the new frame alone, 4 starts over after the clear, and 5 blends a quarter of
  // the new frame with three quarters of step 4.
  step(1, nullptr, false);
  step(2, nullptr, false);
  step(3, "{\"alpha\": 1}", false);
  step(4, "{\"alpha\": 0.25}", true);
  step(5, nullptr, false);
  // The child's refusal comes back as its code, its log line through the host's log.
  log_.Clear();
  EXPECT_EQ(VEKModelEngineConfig(remote, "nope", "{}"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(log_.Count("has no layer named nope"), 1) << log_.Dump();
  EXPECT_EQ(VEKModelEngineConfig(remote, nullptr, "{}"), VEK_ERR_INVALID_PARAM);
  step(6, nullptr, false);  // and the engine runs on
  VEKModelEngineDestroy(remote);
  VEKModelEngineDestroy(local);
}

TEST_F(RemoteEngine, ChildKilledOrHungAnswersItsCodeAndNeverHangs) {
  // The two ways to lose a child look different to the host. A killed process has its end of the
  // connection closed by the kernel, while a stopped one keeps it open and stays silent, so only
  // the timeout ends the wait.
  struct Case {
    const char* name;
    int signal;
    VEKErrorCode_ code;
  } cases[] = {{"killed", SIGKILL, VEK_CORE_REMOTE_FAILED}, {"hung", SIGSTOP, VEK_ERR_TIMEOUT}};
  Net n = FloatToTwoRgb();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int descriptors = OpenDescriptors();
    VEKHANDLE engine = Make(n, true);
    ASSERT_NE(engine, nullptr);
    // Shortened from the 5000 ms Make passes by default; with that value the hung case could not
    // meet the 2500 ms limit below.
    ASSERT_EQ(vek::SetRemoteEngineCommandTimeout(engine, 500), VEK_OK);
    // A good run first, so the failure that follows is due to the signal and not to the engine or
    // the short timeout.
    Run(engine, n, 1);
    int pid = vek::GetRemoteEngineProcessId(engine);
    ASSERT_GT(pid, 0);
    kill(pid, c.signal);
    auto start = Clock::now();
    int code = -1;
    std::vector<std::vector<unsigned char>> outs = Run(engine, n, 2, &code);
    EXPECT_EQ(code, c.code);
    EXPECT_LT(MsSince(start), 2500);
    for (const auto& out : outs) EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0xEE));  // untouched
    // A stopped child does not exit by itself, so in the hung case this holds only if the host
    // ended it and waited for it.
    EXPECT_TRUE(Reaped(pid));
    EXPECT_EQ(vek::GetRemoteEngineProcessId(engine), -1);
    // The engine answers that code until it is destroyed.
    Run(engine, n, 3, &code);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(VEKModelEngineConfig(engine, "first_slice", "{}"), c.code);
    EXPECT_EQ(VEKModelEngineClearCalcCache(engine), c.code);
    int dims[4];
    EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, "first", dims), VEK_OK);  // known from creation
    // Destroying still succeeds after the child is gone, and the descriptor count below shows that
    // the host's side was released too.
    EXPECT_EQ(VEKModelEngineDestroy(engine), VEK_OK);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(RemoteEngine, EnginesOfOneContainerKeyShareTheirChild) {
  Net n = FloatToTwoRgb();
  VEKHANDLE a = Make(n, true, "container-secret-1");
  VEKHANDLE b = Make(n, true, "container-secret-1");
  // An empty key is not a key that engines can have in common: c and d must end up in two separate
  // children.
  VEKHANDLE c = Make(n, true, "");
  VEKHANDLE d = Make(n, true, "");
  VEKHANDLE e = Make(n, true, "container-secret-2");
  ASSERT_TRUE(a && b && c && d && e);
  int pa = vek::GetRemoteEngineProcessId(a), pb = vek::GetRemoteEngineProcessId(b);
  int pc = vek::GetRemoteEngineProcessId(c), pd = vek::GetRemoteEngineProcessId(d);
  int pe = vek::GetRemoteEngineProcessId(e);
  EXPECT_EQ(pa, pb);
  EXPECT_NE(pc, pd);
  EXPECT_NE(pa, pc);
  EXPECT_NE(pa, pe);
  // The key itself must stay out of the log; only its length may appear. "container-secret-1" has
  // 18 characters, and the three keyed engines a, b and e log one such line apiece.
  EXPECT_EQ(log_.Count("container-secret"), 0) << log_.Dump();
  EXPECT_EQ(log_.Count("container key of 18 bytes"), 3) << log_.Dump();

  // Each engine keeps its own state in the shared child.
  auto expected = Run(c, n, 7);
  EXPECT_EQ(Run(a, n, 7), expected);
  EXPECT_EQ(Run(b, n, 7), expected);
  EXPECT_EQ(VEKModelEngineDestroy(a), VEK_OK);
  // The child is still needed by b, so destroying a must not end it. It goes when the last engine
  // of the key does, which is checked after b and f.
  EXPECT_FALSE(Reaped(pa));
  EXPECT_EQ(Run(b, n, 8), Run(c, n, 8));
  // A later engine of the key joins the same child.
  VEKHANDLE f = Make(n, true, "container-secret-1");
  EXPECT_EQ(vek::GetRemoteEngineProcessId(f), pa);
  EXPECT_EQ(VEKModelEngineDestroy(b), VEK_OK);
  EXPECT_EQ(VEKModelEngineDestroy(f), VEK_OK);
  EXPECT_TRUE(Reaped(pa));
  for (VEKHANDLE x : {c, d, e}) EXPECT_EQ(VEKModelEngineDestroy(x), VEK_OK);
  for (int pid : {pc, pd, pe}) EXPECT_TRUE(Reaped(pid));

  // Once the shared child is gone, its engines answer 10004 and a new engine of the key gets a
  // new child.
  VEKHANDLE g = Make(n, true, "container-secret-1");
  VEKHANDLE h = Make(n, true, "container-secret-1");
  int pg = vek::GetRemoteEngineProcessId(g);
  // One kill takes down both engines, since g and h share the child. Each has to report it from
  // its own next run.
  kill(pg, SIGKILL);
  int code = 0;
  Run(g, n, 1, &code);
  EXPECT_EQ(code, VEK_CORE_REMOTE_FAILED);
  Run(h, n, 1, &code);
  EXPECT_EQ(code, VEK_CORE_REMOTE_FAILED);
  // g and h still exist and hold the same key, so this create must notice that their child is dead
  // and start another one instead of joining it.
  VEKHANDLE k = Make(n, true, "container-secret-1");
  int pk = vek::GetRemoteEngineProcessId(k);
  EXPECT_GT(pk, 0);
  EXPECT_NE(pk, pg);
  Run(k, n, 1);
  for (VEKHANDLE x : {g, h, k}) EXPECT_EQ(VEKModelEngineDestroy(x), VEK_OK);
  EXPECT_TRUE(Reaped(pk));
}

TEST_F(RemoteEngine, RequestsThatCannotRunRemotelyAreRefused) {
  int descriptors = OpenDescriptors();
  // An in-memory description cannot cross to another process.
  VEKHANDLE desc = nullptr;
  ASSERT_EQ(VEKGetModelDesc(&desc), VEK_OK);
  // The layer's shape is given as strings and without the batch dimension, which the record below
  // adds as {1, 3, 4, 4}.
  const char* dims[] = {"3", "4", "4"};
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Input", 3, dims, 0, nullptr, 0, nullptr, "data"), VEK_OK);
  const char* bottoms[] = {"data"};
  ASSERT_EQ(VEKModelDescAddLayer(desc, "ReLU", 0, nullptr, 1, bottoms, 0, nullptr, "relu"), VEK_OK);
  EngineRecord record;
  record.Input("data", {1, 3, 4, 4}).Output("relu").Desc(desc, "in_memory");
  record.get()->remote = 1;
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKModelEngineCreate(ctx_.get(), record.get(), &engine), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(log_.Count("an in-memory model description cannot run in a remote process"), 1) << log_.Dump();

  // The child's own refusal (a model file missing) is the create call's answer; no child stays.
  EngineRecord missing(dir_.File("none.json"), dir_.File("none.bin"));
  missing.Input("data", {1, 3, 4, 4}).Output("relu");
  missing.get()->remote = 1;
  // Cleared so the count below covers the second refusal only. That line comes from the child and
  // must reach the host's log once.
  log_.Clear();
  EXPECT_EQ(VEKModelEngineCreate(ctx_.get(), missing.get(), &engine), VEK_CORE_BAD_MODEL);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(log_.Count("none.json: cannot be opened"), 1) << log_.Dump();
  EXPECT_EQ(OpenDescriptors(), descriptors);
  int status;
  // With -1 waitpid asks about any child. It returns -1 when there are none, 0 if one is still
  // running and a pid if one has ended unreaped, so both kinds of leftover fail here.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // no child of this process is left
}

}  // namespace
