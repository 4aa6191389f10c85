// Person segmentation out of process and on the looper, each beside the call it wraps, one thread
// each side, 1280 x 720 NV12 frames of the generated scene and the generated 256 x 144 network,
// composite (blur) on, no colour map:
//   RemoteProcess: a command-1 round trip through the child (frame in, frame, output frame and
//   mask out) beside the local segmenter's Process;
//   LooperProcess: a Process routed to the looper thread and waited for, beside the same call made
//   directly on a segmenter of the main segmenter's mode and context.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "support/humansegmodels.h"
#include "vek/vekbizcfg.h"
#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_complex.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kFrames = 8;  // the figure moves from frame to frame
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 3 / 2;

std::string ModelDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/vek_bench_humsegremote_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string d = made != nullptr ? made : "/tmp";
    // The segmenter demo's network, with the output names of mode 48.
    vek::test::HumanSegModelOptions o;
    o.mask_blob = "0";
    o.face_blob = "1";
    o.extra["npu_model_name"] = o.name;
    if (!vek::test::WriteHumanSegModelDir(d, o)) std::abort();
    return d;
  }();
  return dir;
}

const std::vector<std::vector<unsigned char>>& Frames() {
  static const auto* frames = [] {
    auto* f = new std::vector<std::vector<unsigned char>>;
    for (int k = 0; k < kFrames; ++k) f->push_back(vek::test::HumanSegSceneFrame(kW, kH, k, 0, VEKIMGFMT_NV12));
    return f;
  }();
  return *frames;
}

VEKHANDLE Context() {
  static VEKHANDLE ctx = [] {
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKHANDLE c = nullptr;
    if (VEKInitialize(param, &c) != VEK_OK) std::abort();
    return c;
  }();
  return ctx;
}

// One frame of the scene through a segmenter, with the composite and the mask.
void Frame(vek::VEKHumanSegmentInterface* s, int k, std::vector<unsigned char>* img, std::vector<unsigned char>* out) {
  *img = Frames()[k % kFrames];
  const unsigned char* mask = nullptr;
  int has_person = 0;
  if (s->Process(img->data(), kW, kH, VEKIMGFMT_NV12, 0, out->data(), &has_person, &mask, nullptr, nullptr, 0, false,
                 nullptr) != VEK_OK) {
    std::abort();
  }
  benchmark::DoNotOptimize(mask);
}

// A segmenter made by create once, warmed up over the frames, kept for every repetition.
vek::VEKHumanSegmentInterface* Warm(VEKHANDLE* handle, VEKErrorCode_ (*create)(void*, const char*, VEKRunningMode_, VEKHANDLE*),
                                    VEKRunningMode_ mode) {
  if (*handle == nullptr) {
    if (create(Context(), ModelDir().c_str(), mode, handle) != VEK_OK) std::abort();
    auto* s = static_cast<vek::VEKHumanSegmentInterface*>(*handle);
    std::vector<unsigned char> img, out(kFrameBytes);
    for (int k = 0; k < 2 * kFrames; ++k) Frame(s, k, &img, &out);
  }
  return static_cast<vek::VEKHumanSegmentInterface*>(*handle);
}

void Run(benchmark::State& state, vek::VEKHumanSegmentInterface* s) {
  std::vector<unsigned char> img, out(kFrameBytes);
  int k = 0;
  for (auto _ : state) Frame(s, k++, &img, &out);
}

void RemoteOurs(benchmark::State& state) {
  static VEKHANDLE handle = nullptr;
  VEKSetBizKVConfig("humseg_remote_calc_init_timeout", "30000");
  Run(state, Warm(&handle, VEKHumanSegmentCreateRemote, 0));
}
void RemoteLocal(benchmark::State& state) {
  static VEKHANDLE handle = nullptr;
  Run(state, Warm(&handle, VEKHumanSegmentCreateLocal, 0));
}
BENCHMARK(RemoteOurs)->Name("RemoteProcess/nv12_1280x720/vek")->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(RemoteLocal)->Name("RemoteProcess/nv12_1280x720/local")->Unit(benchmark::kMillisecond)->Repetitions(9);

// The looper variant runs mode 48, a GPU-family mode: emulated here.
void LooperOurs(benchmark::State& state) {
  static VEKHANDLE handle = nullptr;
  vek::SetEmulateGpuModes(true);
  vek::SetEnableDefaultComplexMode(true);
  auto* s = Warm(&handle, VEKHumanSegmentCreateLocal, 48);
  vek::SetEnableDefaultComplexMode(false);
  // The main segmenter takes over once its own warm-up is done.
  auto* c = static_cast<vek::VEKHumansegmentComplex*>(s);
  while (c->LooperState() <= vek::VEKHumansegmentComplex::kLooperInitialising) usleep(1000);
  if (c->LooperState() != vek::VEKHumansegmentComplex::kLooperReady) state.SkipWithError("the looper did not start");
  std::vector<unsigned char> img, out(kFrameBytes);
  for (int k = 0; k < 2 * kFrames; ++k) Frame(s, k, &img, &out);
  Run(state, s);
}
// The main segmenter's own call: its mode, on a one-thread processor context of its own.
void LooperDirect(benchmark::State& state) {
  static vek::VEKHumanSegment* direct = nullptr;
  static VEKHANDLE ctx = nullptr;
  if (direct == nullptr) {
    vek::SetEmulateGpuModes(true);
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    if (VEKInitialize(param, &ctx) != VEK_OK) std::abort();
    direct = new vek::VEKHumanSegment();
    if (direct->Init(ctx, ModelDir(), 48, false) != VEK_OK) std::abort();
    std::vector<unsigned char> img, out(kFrameBytes);
    for (int k = 0; k < 2 * kFrames; ++k) Frame(direct, k, &img, &out);
  }
  Run(state, direct);
}
BENCHMARK(LooperOurs)->Name("LooperProcess/nv12_1280x720/vek")->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(LooperDirect)->Name("LooperProcess/nv12_1280x720/direct")->Unit(benchmark::kMillisecond)->Repetitions(9);

const bool kTargets = [] {
  // The machine's load changes during a run; interleaved, a change falls on both sides alike.
  vekbench::InterleaveRepetitions();
  vekbench::ExpectRatio("RemoteProcess/nv12_1280x720", "local", 1.2);
  vekbench::ExpectRatio("LooperProcess/nv12_1280x720", "direct", 1.05);
  return true;
}();

}  // namespace
