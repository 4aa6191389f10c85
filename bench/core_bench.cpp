// The model engine against a direct OpenCV DNN forward of the same graph: a small
// segmentation-shaped network (3 -> 16 -> 16 -> 2 channels, 3x3 convolutions, softmax) at two
// network sizes. The engine is built from an in-memory description, the peer layer by layer.
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "vekcore/vekcore.h"

namespace {

// One convolution of the test network: from names the layer it reads, cin and cout are its
// channels and k the side of its square kernel. The same row feeds the engine's description and
// the OpenCV net, so the two graphs cannot drift apart.
struct ConvLayer {
  const char* name;
  const char* from;
  int cin, cout, k;
};
// Order matters: from must name the input or a layer made by an earlier row, because the
// constructor looks it up in ids as it goes.
const ConvLayer kConvs[] = {{"conv1", "Input_0_0", 3, 16, 3}, {"conv2", "relu1", 16, 16, 3}, {"conv3", "relu2", 16, 2, 1}};

// Values come from a sine within plus or minus 0.2 and depend only on seed and index, so every run
// of the program computes with the same network.
std::vector<float> Weights(size_t n, float seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.2f * std::sin(seed + 0.37f * static_cast<float>(i));
  return v;
}

// Holds both implementations of one network size along with the input they share. blob is only a
// header over input, so input must never be resized once the constructor has run.
struct SegNet {
  int w, h;
  VEKHANDLE ctx = nullptr;
  VEKHANDLE engine = nullptr;
  cv::dnn::Net direct;
  std::vector<float> input, output;
  cv::Mat blob;
  std::vector<cv::Mat> direct_out;
  std::vector<cv::String> direct_names{"Softmax_0"};

  SegNet(int width, int height) : w(width), h(height), input(3 * width * height), output(2 * width * height) {
    for (size_t i = 0; i < input.size(); ++i) input[i] = std::cos(0.001f * static_cast<float>(i));
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKInitialize(param, &ctx);

    VEKHANDLE desc = nullptr;
    VEKGetModelDesc(&desc);
    const char* dims[] = {"3", "0", "0"};
    const char* to_conv1[] = {"conv1"};
    VEKModelDescAddLayer(desc, "Input", 3, dims, 0, nullptr, 1, to_conv1, "Input_0_0");
    direct.setInputsNames({"Input_0_0"});
    // Layer names to OpenCV layer ids; 0 is the id OpenCV reserves for a net's input.
    std::map<std::string, int> ids = {{"Input_0_0", 0}};
    float seed = 0.f;
    for (const ConvLayer& c : kConvs) {
      // The seed grows before each use, so no two arrays are alike: conv1 takes 1 for its weights
      // and 2 for its bias, conv2 takes 3 and 4.
      std::vector<float> wts = Weights(static_cast<size_t>(c.cout) * c.cin * c.k * c.k, seed += 1.f);
      std::vector<float> bias = Weights(c.cout, seed += 1.f);
      // The engine gets one block, weights first and bias after, in the order the blobs text lists
      // them. For conv1 that text is "16x3x3x3;16": 432 + 16 floats, 1792 bytes.
      std::vector<float> bin = wts;
      bin.insert(bin.end(), bias.begin(), bias.end());
      // Padding by k / 2 keeps width and height unchanged: 1 for a kernel of 3, 0 for a kernel of
      // 1. The strings are named variables because params holds bare pointers into them until the
      // call below.
      std::string num = "num_output=" + std::to_string(c.cout), kernel = "kernel=" + std::to_string(c.k),
                  pad = "pad=" + std::to_string(c.k / 2),
                  blobs = "blobs=" + std::to_string(c.cout) + "x" + std::to_string(c.cin) + "x" + std::to_string(c.k) +
                          "x" + std::to_string(c.k) + ";" + std::to_string(c.cout);
      const char* params[] = {num.c_str(), kernel.c_str(), pad.c_str(), blobs.c_str()};
      const char* from[] = {c.from};
      VEKModelDescAddLayerWithBin(desc, "Convolution", 4, params, static_cast<int>(bin.size() * sizeof(float)),
                                  bin.data(), 1, from, 0, nullptr, c.name);

      cv::dnn::LayerParams lp;
      lp.set("num_output", c.cout);
      lp.set("kernel_size", c.k);
      lp.set("pad", c.k / 2);
      lp.set("bias_term", true);
      int shape[] = {c.cout, c.cin, c.k, c.k};
      // These Mats merely wrap wts and bias, which die at the end of this pass; clone gives the
      // layer storage of its own.
      lp.blobs = {cv::Mat(4, shape, CV_32F, wts.data()).clone(), cv::Mat(1, c.cout, CV_32F, bias.data()).clone()};
      int id = direct.addLayer(c.name, "Convolution", lp);
      direct.connect(ids[c.from], 0, id, 0);
      ids[c.name] = id;
      // Only the last convolution has 2 outputs, and it goes straight to the softmax; the others
      // are followed by a ReLU.
      if (c.cout != 2) {
        // Skipping the four letters of "conv" leaves the digit, so "conv1" yields "relu1", the
        // name the next row of kConvs reads from.
        std::string relu = std::string("relu") + (c.name + 4);
        const char* relu_from[] = {c.name};
        VEKModelDescAddLayer(desc, "ReLU", 0, nullptr, 1, relu_from, 0, nullptr, relu.c_str());
        cv::dnn::LayerParams rp;
        int rid = direct.addLayer(relu, "ReLU", rp);
        direct.connect(id, 0, rid, 0);
        ids[relu] = rid;
      }
    }
    const char* softmax_from[] = {"conv3"};
    VEKModelDescAddLayer(desc, "Softmax", 0, nullptr, 1, softmax_from, 0, nullptr, "Softmax_0");
    cv::dnn::LayerParams sp;
    // Axis 1 is the channel axis of NCHW, so the two class values of each pixel sum to one.
    sp.set("axis", 1);
    int sid = direct.addLayer("Softmax_0", "Softmax", sp);
    direct.connect(ids["conv3"], 0, sid, 0);

    VEKModelEngineParam_ record = {};
    const char* in_names[] = {"Input_0_0"};
    const char* out_names[] = {"Softmax_0"};
    // Height comes before width, as NCHW demands: the 160x96 case gives 1, 3, 96, 160. The
    // description above passed "0" for both.
    int in_dims[] = {1, 3, h, w};
    record.input_names = in_names;
    record.input_count = 1;
    record.output_names = out_names;
    record.output_count = 1;
    record.fixed_word = 1;
    record.input_dims = in_dims;
    record.input_data_code = VEK_DATA_FLOAT_NCHW;
    record.output_data_code = VEK_DATA_FLOAT_NCHW;
    record.model_desc = desc;
    record.model_name = "segnet";
    // The result code is not looked at here; EngineRun tests the handle for null before using it.
    VEKModelEngineCreate(ctx, &record, &engine);

    int blob_shape[] = {1, 3, h, w};
    blob = cv::Mat(4, blob_shape, CV_32F, input.data());
    direct.setInput(blob, "Input_0_0");
    // OpenCV allocates its layers on the first forward for a shape, so doing one here keeps that
    // cost out of the timings.
    direct.forward(direct_out, direct_names);
  }
  ~SegNet() {
    // The engine was created in ctx, so it goes before the context does.
    VEKModelEngineDestroy(engine);
    VEKUninitialize(ctx);
  }
};

// Kept to the end of the process: the contexts they live in are not safe to release from a static
// destructor.
SegNet& Net(int w, int h) {
  static auto* nets = new std::map<int, std::unique_ptr<SegNet>>;
  // Both benchmarks of a size share one entry. The key for 160x96 is 1600096, and keys stay
  // distinct as long as heights are below 10000.
  std::unique_ptr<SegNet>& net = (*nets)[w * 10000 + h];
  if (!net) net.reset(new SegNet(w, h));
  return *net;
}

void RunEngine(SegNet& net) {
  float* ins[] = {net.input.data()};
  float* outs[] = {net.output.data()};
  VEKErrorCode_ ret = VEKModelEngineDoProcess(net.engine, ins, outs);
  benchmark::DoNotOptimize(ret);
}

void RunDirect(SegNet& net) {
  net.direct.setInput(net.blob, "Input_0_0");
  net.direct.forward(net.direct_out, net.direct_names);
  benchmark::DoNotOptimize(net.direct_out[0].data);
}

// The two timed call by call in alternation, medians: a ratio that the changing load of a shared
// machine moves less than the two separate runs below. Shown as the label of our run.
struct Paired {
  double engine_s = 0, direct_s = 0;
};

// The library may call a benchmark function several times while it settles the iteration count, so
// the result is kept per size and the 25 rounds run once. The returned reference stays valid
// because map entries do not move and the map is never freed.
const Paired& Measure(int w, int h) {
  static auto* measured = new std::map<int, Paired>;
  auto found = measured->find(w * 10000 + h);
  if (found != measured->end()) return found->second;
  SegNet& net = Net(w, h);
  using clock = std::chrono::steady_clock;
  auto time = [](const std::function<void()>& fn) {
    auto start = clock::now();
    fn();
    return std::chrono::duration<double>(clock::now() - start).count();
  };
  // One untimed call of each, so that neither side's first timed round pays for cold caches.
  RunEngine(net);
  RunDirect(net);
  std::vector<double> engine, direct;
  for (int round = 0; round < 25; ++round) {
    // The side that goes first changes every round, so neither always runs on caches the other has
    // just filled.
    if (round % 2) {
      engine.push_back(time([&] { RunEngine(net); }));
      direct.push_back(time([&] { RunDirect(net); }));
    } else {
      direct.push_back(time([&] { RunDirect(net); }));
      engine.push_back(time([&] { RunEngine(net); }));
    }
  }
  std::sort(engine.begin(), engine.end());
  std::sort(direct.begin(), direct.end());
  Paired& p = (*measured)[w * 10000 + h];
  // With 25 sorted times the index is 12, the true middle.
  p.engine_s = engine[engine.size() / 2];
  p.direct_s = direct[direct.size() / 2];
  return p;
}

void EngineRun(benchmark::State& state, int w, int h) {
  SegNet& net = Net(w, h);
  // This must come before Measure, which already runs the engine.
  if (net.engine == nullptr) {
    state.SkipWithError("the engine was not made");
    return;
  }
  // Runs ahead of the state loop, so the paired rounds do not count towards the benchmark's own
  // time.
  const Paired& p = Measure(w, h);
  char label[64];
  std::snprintf(label, sizeof(label), "paired median ratio %.3f", p.engine_s / p.direct_s);
  state.SetLabel(label);
  for (auto _ : state) RunEngine(net);
}

void DirectForward(benchmark::State& state, int w, int h) {
  SegNet& net = Net(w, h);
  for (auto _ : state) RunDirect(net);
}

// The logging path with a callback installed, beside the mutex-guarded sink it replaced (the same
// formatting and the same callback, the sink read under a lock on every call).
void CountLine(void* user, int, const char*, const char*, int, const char*) { ++*static_cast<long*>(user); }

struct LockedSink {
  std::mutex lock;
  VEKLogFuncSimple func = nullptr;
  void* user = nullptr;
};

// Copies the callback and its user pointer under the lock, then formats and calls with the lock
// released. func is called without a null test, so the sink must be filled first.
void LockedLog(LockedSink& sink, const char* tag, const char* format, int level, const char* source, int line, ...) {
  VEKLogFuncSimple func;
  void* user;
  {
    std::lock_guard<std::mutex> guard(sink.lock);
    func = sink.func;
    user = sink.user;
  }
  va_list args;
  va_start(args, line);
  char small[512];
  int n = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so 700 is cut to the 511 characters
  // that fit, and a negative result gives an empty message.
  std::string message(small, n > 0 ? std::min<size_t>(n, sizeof(small) - 1) : 0);
  func(user, level, tag, source, line, message.c_str());
}

void LogCallback(benchmark::State& state) {
  long lines = 0;
  VEKSetLogFuncSimple(CountLine, &lines);
  for (auto _ : state) VEKLOG(1, "VEKBench", "core_bench", "frame %d took %d us", 7, 1234);
  // The callback points at the local lines, so it has to be taken out before this function
  // returns.
  VEKSetLogFuncSimple(nullptr, nullptr);
  benchmark::DoNotOptimize(lines);
}

void LogCallbackLocked(benchmark::State& state) {
  long lines = 0;
  LockedSink sink;
  sink.func = CountLine;
  sink.user = &lines;
  for (auto _ : state) LockedLog(sink, "VEKBench", "frame %d took %d us", 1, "core_bench", __LINE__, 7, 1234);
  benchmark::DoNotOptimize(lines);
}

// Initialising this constant registers the benchmarks before main starts, which is when the
// harness needs them. The part of a name after the last slash is the implementation, and the rest
// must match on both sides to be paired.
const bool kRegistered = [] {
  benchmark::RegisterBenchmark("LogToCallback/vek", LogCallback)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("LogToCallback/locked", LogCallbackLocked)->Unit(benchmark::kNanosecond);
  vekbench::ExpectRatio("LogToCallback/", "locked", 1.05);
  for (auto size : {std::make_pair(160, 96), std::make_pair(256, 144)}) {
    std::string name = "SegNet3-16-16-2/" + std::to_string(size.first) + "x" + std::to_string(size.second) + "/";
    benchmark::RegisterBenchmark((name + vekbench::kOurs).c_str(), EngineRun, size.first, size.second)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "opencv").c_str(), DirectForward, size.first, size.second)
        ->Unit(benchmark::kMicrosecond);
  }
  // The prefix stops before the size, so one limit covers both network sizes.
  vekbench::ExpectRatio("SegNet3-16-16-2/", "opencv", 1.1);
  return true;
}();

}  // namespace
