// Engines at run time: layer parameters and state changed between runs, thread budgets, several
// engines at once, no allocation that grows with the data, 8-bit RGB conversion, and the object
// form of the engine.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "support/alloccount.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "platform/core/vekcore_testhooks.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_engine_remote.h"

namespace {

using vek::test::EngineRecord;
using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::TempDir;
using vek::test::TinyNet;

// A small segmentation-shaped network: 3 -> 16 -> 16 -> 2 channels, 3x3 convolutions, softmax.
// direct, when given, receives the same network built straight on OpenCV.
TinyNet SegmentationNet(int h, int w, float seed, cv::dnn::Net* direct = nullptr) {
  TinyNet net;
  net.Input("Input_0_0", {1, 3, h, w});
  // Repeatable weights within -0.3..0.3. The phase s shifts the sequence, so nets built from
  // different seeds give different answers.
  auto weights = [&](size_t n, float s) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = 0.3f * std::sin(s + 0.71f * static_cast<float>(i));
    return v;
  };
  // Id 0 is OpenCV's own input layer, so the first layer added is connected to the network's
  // input.
  int last = 0;
  if (direct) direct->setInputsNames({"Input_0_0"});
  // Adds one convolution to both networks. TinyNet links it by the name in from, OpenCV to the
  // layer added last; the two agree because the network is a single chain and the calls below
  // follow its order.
  auto conv = [&](const std::string& name, const std::string& from, int cin, int cout, int k) {
    Json::Value p(Json::objectValue);
    p["num_output"] = cout;
    p["kernel"] = k;
    // Half the kernel size keeps height and width unchanged at stride 1: a kernel of 3 pads by 1,
    // a kernel of 1 by 0.
    p["pad"] = k / 2;
    // This w is the weight list and hides the width parameter of the function. The second
    // convolution, for example, gets 16 * 16 * 3 * 3 = 2304 weights and 16 biases.
    std::vector<float> w = weights(static_cast<size_t>(cout) * cin * k * k, seed), b = weights(cout, seed + 1);
    net.Layer("Convolution", name, {from}, p, {{{cout, cin, k, k}, w}, {{cout}, b}});
    if (!direct) return;
    cv::dnn::LayerParams lp;
    lp.set("num_output", cout);
    lp.set("kernel_size", k);
    lp.set("pad", k / 2);
    int shape[] = {cout, cin, k, k};
    // The inner Mats only wrap the local vectors, which die when the lambda returns. Without the
    // clones the direct network would read freed memory.
    lp.blobs = {cv::Mat(4, shape, CV_32F, w.data()).clone(), cv::Mat(1, cout, CV_32F, b.data()).clone()};
    int id = direct->addLayer(name, "Convolution", lp);
    direct->connect(last, 0, id, 0);
    last = id;
  };
  auto plain = [&](const std::string& type, const std::string& name, const std::string& from) {
    net.Layer(type, name, {from});
    if (!direct) return;
    cv::dnn::LayerParams lp;
    int id = direct->addLayer(name, type, lp);
    direct->connect(last, 0, id, 0);
    last = id;
  };
  conv("conv1", "Input_0_0", 3, 16, 3);
  plain("ReLU", "relu1", "conv1");
  conv("conv2", "relu1", 16, 16, 3);
  plain("ReLU", "relu2", "conv2");
  conv("conv3", "relu2", 16, 2, 1);
  plain("Softmax", "Softmax_0", "conv3");
  return net;
}

VEKHANDLE MakeEngine(VEKHANDLE ctx, const std::string& base, const std::string& input, std::array<int, 4> dims,
                     std::vector<std::string> outputs) {
  EngineRecord record(base + ".json", base + ".bin");
  record.Input(input, dims);
  for (const std::string& o : outputs) record.Output(o);
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKModelEngineCreate(ctx, record.get(), &engine), VEK_OK);
  return engine;
}

// For engines with one input and one output. The input is taken by value because DoProcess wants
// non-const pointers, and out_count must cover the whole output blob, as the engine is not told
// the buffer's size.
std::vector<float> RunOnce(VEKHANDLE engine, std::vector<float> in, size_t out_count) {
  std::vector<float> out(out_count);
  float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  return out;
}

TEST(EngineRuntime, LayerParametersAndStateChangeBetweenRuns) {
  TempDir dir;
  ScopedContext ctx;
  TinyNet net;
  net.Input("data", {1, 1, 1, 4});
  Json::Value blend(Json::objectValue);
  blend["alpha"] = 0.5;
  net.Layer("TemporalBlend", "blend", {"data"}, blend);
  ASSERT_TRUE(net.Write(dir.File("t")));
  VEKHANDLE engine = MakeEngine(ctx.get(), dir.File("t"), "data", {1, 1, 1, 4}, {"blend"});
  ASSERT_NE(engine, nullptr);

  // The four values are equal, so the first one speaks for the whole blob.
  auto run = [&](float x) { return RunOnce(engine, std::vector<float>(4, x), 4)[0]; };
  EXPECT_FLOAT_EQ(run(1), 1);  // the first run passes through: creation's trial run left nothing behind
  EXPECT_FLOAT_EQ(run(3), 2);  // 0.5 * 3 + 0.5 * 1
  // With alpha 1 the old frame no longer counts, so the next run returns its input of 5 where
  // alpha 0.5 would have given 3.5.
  ASSERT_EQ(VEKModelEngineConfig(engine, "blend", "{\"alpha\": 1}"), VEK_OK);
  EXPECT_FLOAT_EQ(run(5), 5);
  ASSERT_EQ(VEKModelEngineClearCalcCache(engine), VEK_OK);
  ASSERT_EQ(VEKModelEngineConfig(engine, "blend", "{\"alpha\": 0.25}\n"), VEK_OK);
  EXPECT_FLOAT_EQ(run(8), 8);  // cleared: passes through again
  EXPECT_FLOAT_EQ(run(0), 6);  // 0.25 * 0 + 0.75 * 8

  // The log field holds only the end of the expected line; the loop puts the model's path in front
  // of it.
  struct Case {
    const char* layer;
    const char* json;
    VEKErrorCode_ code;
    std::string log;
  } refusals[] = {
      {"blend", "{\"alpha\": 2}", VEK_ERR_INVALID_PARAM, "layer blend: \"alpha\" must be a number from 0 to 1"},
      {"blend", "{\"beta\": 1}", VEK_ERR_INVALID_PARAM, "layer blend: unknown parameter \"beta\""},
      {"blend", "{\"alpha\":", VEK_ERR_INVALID_PARAM, "parameters for layer blend are not a JSON object"},
      {"blend", "[0.5]", VEK_ERR_INVALID_PARAM, "parameters for layer blend are not a JSON object"},
      {"nope", "{}", VEK_ERR_INVALID_PARAM, "has no layer named nope"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.json);
    // A new capture per case, so a line logged by an earlier refusal cannot satisfy this one.
    LogCapture log;
    EXPECT_EQ(VEKModelEngineConfig(engine, c.layer, c.json), c.code);
    EXPECT_TRUE(log.Has("VEKModelEngine", 3, "model " + dir.File("t.json") + ": " + c.log)) << log.Dump();
  }
  EXPECT_FLOAT_EQ(run(4), 5.5f);  // the refused parameters changed nothing: 0.25 * 4 + 0.75 * 6
  LogCapture log;
  EXPECT_EQ(VEKModelEngineConfig(engine, nullptr, "{}"), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("model " + dir.File("t.json") + ": layer parameters given with a null pointer"));
  VEKModelEngineDestroy(engine);
}

// Parameters may arrive from another thread while the engine runs (an asynchronous feature's
// setters); they take effect between runs.
TEST(EngineRuntime, ParametersFromAnotherThreadWhileRunning) {
  TempDir dir;
  ScopedContext ctx;
  TinyNet net;
  net.Input("data", {1, 1, 8, 8});
  net.Layer("TemporalBlend", "blend", {"data"});
  ASSERT_TRUE(net.Write(dir.File("t")));
  VEKHANDLE engine = MakeEngine(ctx.get(), dir.File("t"), "data", {1, 1, 8, 8}, {"blend"});
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // Alternates between keeping the old frame (alpha 0) and taking the new one (alpha 1), the two
    // extremes of the blend, until the main thread sets done.
    for (int i = 0; !done; ++i) VEKModelEngineConfig(engine, "blend", i % 2 ? "{\"alpha\": 0}" : "{\"alpha\": 1}");
  });
  for (int i = 0; i < 200; ++i) {
    std::vector<float> out = RunOnce(engine, std::vector<float>(64, 2.f), 64);
    ASSERT_FLOAT_EQ(out[0], 2.f);  // every blend of 2 with 2 is 2, whichever alpha a run took
  }
  // The setter loops until it sees this flag, so it must be set before the join. The engine is
  // destroyed after the join because the setter uses its handle.
  done = true;
  setter.join();
  VEKModelEngineDestroy(engine);
}

// A layer of the test's own, reached through "opencv:", that records the thread budget its run sees.
struct Observation {
  int threads = 0;
  // The distinct threads that ran a piece of the parallel loop. Several may insert at once, hence
  // the lock; threads is written before the loop starts and needs none.
  std::set<std::thread::id> workers;
  std::mutex lock;
};
// Per thread, so two engines run from two threads report to separate observations. It is null
// outside observe, and then the layer does nothing but copy its input.
thread_local Observation* t_observation = nullptr;

class ProbeLayer : public cv::dnn::Layer {
 public:
  explicit ProbeLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }
  static cv::Ptr<cv::dnn::Layer> Create(cv::dnn::LayerParams& params) { return cv::makePtr<ProbeLayer>(params); }
  // The output has the shape of the input. Returning false tells OpenCV that the layer does not
  // work in place, so forward gets a separate output to fill.
  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    outputs = inputs;
    return false;
  }
  void forward(cv::InputArrayOfArrays in, cv::OutputArrayOfArrays out, cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    in.getMatVector(inputs);
    out.getMatVector(outputs);
    // The copy comes before the early return, so the layer gives a valid output whether or not
    // somebody is observing.
    inputs[0].copyTo(outputs[0]);
    // Read here on the thread that called the engine and captured by the loop body; a worker
    // thread reading t_observation would find its own null pointer.
    Observation* obs = t_observation;
    if (obs == nullptr) return;
    obs->threads = cv::getNumThreads();
    cv::parallel_for_(cv::Range(0, 24), [obs](const cv::Range&) {
      {
        std::lock_guard<std::mutex> guard(obs->lock);
        obs->workers.insert(std::this_thread::get_id());
      }
      // The pause keeps a thread busy long enough for others to pick up pieces; without it one
      // thread might finish all 24 first. It sits outside the lock, which would otherwise make the
      // pieces run one after another.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
};

TEST(EngineRuntime, EachEngineRunsOnItsContextsThreadBudget) {
  // With a single processor the check for at least two workers further down could not be relied
  // on.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
  // The layer registry belongs to the process, so registration must happen once even if the test
  // is repeated in it. Both calls come before the engines are created, which need to find the
  // layer.
  static std::once_flag registered;
  std::call_once(registered, [] {
    cv::dnn::LayerFactory::registerLayer("VekTestProbe", ProbeLayer::Create);
    vek::AllowOpenCVLayerForTests("VekTestProbe");
  });
  TempDir dir;
  TinyNet net;
  net.Input("data", {1, 1, 2, 2});
  net.Layer("opencv:VekTestProbe", "probe", {"data"});
  ASSERT_TRUE(net.Write(dir.File("p")));
  ScopedContext one(1), three(3);
  VEKHANDLE single = MakeEngine(one.get(), dir.File("p"), "data", {1, 1, 2, 2}, {"probe"});
  VEKHANDLE triple = MakeEngine(three.get(), dir.File("p"), "data", {1, 1, 2, 2}, {"probe"});
  ASSERT_TRUE(single && triple);
  EXPECT_EQ(vek::FindModelEngine(triple)->Request().threads, 3);

  // The pointer has to be set on the very thread that runs the engine, so this is called inside
  // the second thread for triple. It is cleared afterwards so no later run writes to an
  // observation that is gone.
  auto observe = [&](VEKHANDLE engine, Observation& obs) {
    t_observation = &obs;
    RunOnce(engine, {1, 2, 3, 4}, 4);
    t_observation = nullptr;
  };
  Observation a, b;
  // Both at once, on two threads.
  std::thread other([&] { observe(triple, b); });
  observe(single, a);
  other.join();
  EXPECT_EQ(a.threads, 1);
  // A budget of one means the loop runs on the calling thread itself and no worker takes part.
  EXPECT_EQ(a.workers, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(b.threads, 3);
  // Only an upper bound while the other engine is running, since how many workers join in depends
  // on the scheduling. The lower bound is checked in the run on its own below.
  EXPECT_LE(b.workers.size(), 3u);

  Observation alone;
  observe(triple, alone);
  EXPECT_EQ(alone.threads, 3);
  EXPECT_GE(alone.workers.size(), 2u);
  EXPECT_LE(alone.workers.size(), 3u);
  VEKModelEngineDestroy(single);
  VEKModelEngineDestroy(triple);
}

TEST(EngineRuntime, SeveralEnginesRunAtOnce) {
  TempDir dir;
  ScopedContext ctx(2);
  constexpr int kEngines = 3, kRuns = 20;
  std::vector<VEKHANDLE> engines;
  std::vector<std::vector<float>> inputs, expected;
  for (int e = 0; e < kEngines; ++e) {
    std::string base = dir.File("seg" + std::to_string(e));
    // Different weights per engine, and different inputs below, so an engine that picked up
    // another's buffers or results would give a wrong answer.
    ASSERT_TRUE(SegmentationNet(24, 32, static_cast<float>(e)).Write(base));
    engines.push_back(MakeEngine(ctx.get(), base, "Input_0_0", {1, 3, 24, 32}, {"Softmax_0"}));
    std::vector<float> in(3 * 24 * 32);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::cos(0.01f * static_cast<float>(i * (e + 1)));
    inputs.push_back(in);
    // The reference is taken while nothing else runs. It has 2 * 24 * 32 = 1536 values, and the
    // threads later compare against it exactly, with no tolerance.
    expected.push_back(RunOnce(engines.back(), in, 2 * 24 * 32));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int e = 0; e < kEngines; ++e) {
    // e is captured by value because the loop changes it while the threads start; the rest is
    // shared by reference and only read, apart from the atomic counter.
    threads.emplace_back([&, e] {
      for (int r = 0; r < kRuns; ++r) {
        if (RunOnce(engines[e], inputs[e], 2 * 24 * 32) != expected[e]) ++mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
  for (VEKHANDLE e : engines) VEKModelEngineDestroy(e);
}

// After the first run the engine allocates nothing of its own: a run costs the allocations of a
// direct OpenCV forward of the same network (small bookkeeping inside OpenCV), nothing the size
// of a blob, and no more from run to run.
TEST(EngineRuntime, RunsAllocateNoMoreThanADirectForward) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  TempDir dir;
  ScopedContext ctx(1);
  cv::dnn::Net direct;
  // Fills direct with the same layers and weights as the written model, so the two runs are
  // comparable allocation by allocation.
  ASSERT_TRUE(SegmentationNet(48, 64, 0.5f, &direct).Write(dir.File("seg")));
  VEKHANDLE engine = MakeEngine(ctx.get(), dir.File("seg"), "Input_0_0", {1, 3, 48, 64}, {"Softmax_0"});
  std::vector<float> in(3 * 48 * 64, 0.5f), out(2 * 48 * 64);
  float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  int shape[] = {1, 3, 48, 64};
  // Wraps the input buffer without copying, so both networks read the same values.
  cv::Mat blob(4, shape, CV_32F, in.data());
  std::vector<cv::Mat> direct_out;
  std::vector<cv::String> names = {"Softmax_0"};
  auto run_direct = [&] {
    direct.setInput(blob, "Input_0_0");
    direct.forward(direct_out, names);
  };
  ASSERT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  run_direct();
  // Equality bit for bit shows that both sides compute the same network; without it, comparing
  // their allocation counts would mean little.
  ASSERT_EQ(0, std::memcmp(direct_out[0].ptr<float>(), out.data(), out.size() * sizeof(float)));
  // The output is 2 * 48 * 64 floats, 24576 bytes. The input with its 3 channels and the inner
  // blobs with 16 are larger, so a new buffer for any of them would reach this limit.
  const size_t smallest_blob = out.size() * sizeof(float);
  for (int r = 0; r < 3; ++r) {
    vek::test::AllocationCounter ours, theirs;
    ours.Start();
    // The result is kept and checked after both counters have stopped, so the check stays out of
    // the measured span.
    VEKErrorCode_ ret = VEKModelEngineDoProcess(engine, ins, outs);
    ours.Stop();
    theirs.Start();
    run_direct();
    theirs.Stop();
    ASSERT_EQ(ret, VEK_OK);
    EXPECT_LE(ours.count(), theirs.count()) << "run " << r;
    EXPECT_LT(ours.largest(), smallest_blob) << "run " << r;
  }
  VEKModelEngineDestroy(engine);
}

TEST(EngineRuntime, EightBitRgbIsConvertedByTheEngine) {
  TempDir dir;
  ScopedContext ctx;
  // An identity 1x1 convolution shows the converted input; a scaled one the 8-bit output.
  std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  TinyNet in_net = TinyNet::Conv1x1("Input_0_0", {1, 3, 2, 2}, "out", identity, {0, 0, 0});
  // The engine must compute (byte - mean) * scale per channel. The second pixel, 12, 24, 31,
  // becomes 1, 1, 2, and the first equals the means and becomes zero.
  in_net.Normalize("Input_0_0", {10, 20, 30}, {0.5f, 0.25f, 2.f});
  ASSERT_TRUE(in_net.Write(dir.File("in")));
  EngineRecord record(dir.File("in.json"), dir.File("in.bin"));
  record.Input("Input_0_0", {1, 3, 2, 2}).Output("out").Codes(VEK_DATA_U8_RGB, VEK_DATA_FLOAT_NCHW);
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);
  unsigned char rgb[12] = {10, 20, 30, 12, 24, 31, 0, 0, 0, 255, 255, 255};  // pixel by pixel: r, g, b
  std::vector<float> planar(12);
  unsigned char* ins[] = {rgb};
  float* outs[] = {planar.data()};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, reinterpret_cast<float**>(ins), outs), VEK_OK);
  const float mean[3] = {10, 20, 30}, scale[3] = {0.5f, 0.25f, 2.f};
  for (int c = 0; c < 3; ++c) {
    // The indices carry the change of layout: the bytes are interleaved at p * 3 + c, the floats
    // planar at c * 4 + p.
    for (int p = 0; p < 4; ++p) EXPECT_FLOAT_EQ(planar[c * 4 + p], (rgb[p * 3 + c] - mean[c]) * scale[c]) << c << "," << p;
  }
  VEKModelEngineDestroy(engine);

  ASSERT_TRUE(TinyNet::Conv1x1("Input_0_0", {1, 3, 1, 2}, "out", identity, {0, 0, 0}).Write(dir.File("out")));
  EngineRecord bytes_out(dir.File("out.json"), dir.File("out.bin"));
  bytes_out.Input("Input_0_0", {1, 3, 1, 2}).Output("out").Codes(VEK_DATA_FLOAT_NCHW, VEK_DATA_U8_RGB);
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), bytes_out.get(), &engine), VEK_OK);
  // The first pixel is -3, 12.6, 254.5 and the second 12.4, 300, 77. They cover both clamps,
  // rounding down and up, and a half that goes to the even 254.
  std::vector<float> values = {-3.f, 12.4f, 12.6f, 300.f, 254.5f, 77.f};  // planes r, g, b of two pixels
  unsigned char got[6];
  float* value_ins[] = {values.data()};
  unsigned char* byte_outs[] = {got};
  ASSERT_EQ(VEKModelEngineDoProcess(engine, value_ins, reinterpret_cast<float**>(byte_outs)), VEK_OK);
  EXPECT_EQ(std::vector<int>(got, got + 6), (std::vector<int>{0, 13, 254, 12, 255, 77}));  // rounded, clamped, interleaved
  VEKModelEngineDestroy(engine);

  TinyNet open;  // takes whatever shape the record gives
  open.Input("Input_0_0");
  open.Layer("Sigmoid", "out", {"Input_0_0"});
  ASSERT_TRUE(open.Write(dir.File("open")));
  EngineRecord four_channels(dir.File("open.json"), dir.File("open.bin"));
  // The network itself would take four channels, so the refusal can only come from the data code,
  // which stands for three.
  four_channels.Input("Input_0_0", {1, 4, 2, 2}).Output("out").Codes(VEK_DATA_U8_RGB, VEK_DATA_FLOAT_NCHW);
  LogCapture log;
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), four_channels.get(), &engine), VEK_CORE_BLOB_MISMATCH);
  EXPECT_GE(log.Count("8-bit RGB input (data code 16) needs 3 channels, not 4"), 1) << log.Dump();
}

TEST(EngineRuntime, ObjectFormComplexFormAndKeptRemoteFields) {
  TempDir dir;
  ScopedContext ctx(2);
  // The output is constant whatever the input, so the values checked below need no calculation.
  ASSERT_TRUE(TinyNet::Constant("Input_0_0", {1, 3, 2, 2}, "Linear_73_0", {0.25f, -1.f}, false).Write(dir.File("c")));
  EngineRecord record(dir.File("c.json"), dir.File("c.bin"));
  record.Input("Input_0_0", {1, 3, 2, 2}).Output("Linear_73_0");
  VEKModelEngineParam_* p = record.get();
  p->remote = 1;
  p->remote_timeout_ms = 5000;
  const char* key = "vek_chroma";
  p->container_key = key;

  LogCapture log;
  vek::VEKEngine* object = nullptr;
  ASSERT_EQ(vek::CreateVEKModelEngine(ctx.get(), p, &object), VEK_OK);
  EXPECT_EQ(log.Count("model " + dir.File("c.json") + ": runs in remote process"), 1) << log.Dump();
  EXPECT_GT(vek::GetRemoteEngineProcessId(object), 0);
  const vek::ModelEngineRequest& req = object->Request();
  // The request keeps the remote fields as given in the record, while the thread count of 2 comes
  // from the context.
  EXPECT_TRUE(req.remote);
  EXPECT_EQ(req.remote_timeout_ms, 5000);
  EXPECT_EQ(req.container_key, "vek_chroma");
  EXPECT_EQ(req.threads, 2);
  // The object is the engine behind the handle: the flat calls reach it.
  int dims[4];
  // The object pointer is passed where a handle is expected, with no conversion call in between.
  ASSERT_EQ(VEKModelEngineGetBlobDimension(object, "Linear_73_0", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 2, 1, 1}));
  std::vector<float> in(12, 3.f), out(2);
  float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  ASSERT_EQ(object->DoProcess(ins, outs), VEK_OK);
  EXPECT_EQ(out, (std::vector<float>{0.25f, -1.f}));
  EXPECT_EQ(vek::DestroyVEKEngine(object), VEK_OK);

  // The two-mode engine runs its first mode and keeps the second.
  EngineRecord second(dir.File("c.json"), dir.File("c.bin"));
  second.Input("Input_0_0", {1, 3, 2, 2}).Output("Linear_73_0").Mode(2);
  VEKHANDLE engine = nullptr;
  // The first record still has its remote fields set, so this engine is asked for as a remote one
  // too. Only the second record carries a mode of its own.
  ASSERT_EQ(VEKModelEngineComplexCreate(ctx.get(), record.get(), second.get(), 0, &engine), VEK_OK);
  EXPECT_EQ(vek::FindModelEngine(engine)->Request().second_running_mode, 2);
  EXPECT_TRUE(log.Has("model " + dir.File("c.json") + ": the second running mode 2 runs as the first (0) in this core"));
  // Reuses the buffers from above, which fit because the model and its shapes are the same.
  EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  VEKModelEngineDestroy(engine);
}

}  // namespace
