// Person segmentation out of process: the segmenter demo's generated model and scene through the
// remote segmenter (a child process), the asynchronous client (the first frames answered locally
// while the child starts), the remote blender and the looper variant of the complex mode (mode 48),
// beside the local segmenter on the same frames. Writes humsegremote.jpg (the local and the remote
// composite of the last frame side by side) and prints the cost per frame and which side answered.
// The GPU-family modes run here with GPU emulation (the child inherits it).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/humansegmodels.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekbizcfg.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_complex.h"
#include "vek/vekhumansegmentremote.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kW = 1280, kH = 720;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 3 / 2;

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

size_t Differing(const Bytes& a, const Bytes& b) {
  size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

// One segmenter over frames [first, first + frames) of the scene: each frame's composite and
// mask, the time spent, and which side answered each frame (side() is asked before the frame).
struct Pass {
  std::vector<Bytes> composites, masks;
  std::vector<std::string> sides;
  double ms = 0;
  int failures = 0;
};

Pass RunSegmenter(VEKHANDLE handle, int frames, const std::function<std::string()>& side, int first = 0) {
  Pass pass;
  auto* s = static_cast<vek::VEKHumanSegmentInterface*>(handle);
  for (int i = first; i < first + frames; ++i) {
    Bytes img = vek::test::HumanSegSceneFrame(kW, kH, i, 0, VEKIMGFMT_NV12), out(kFrameBytes);
    const unsigned char* mask = nullptr;
    int has_person = 0;
    pass.sides.push_back(side());
    const auto t0 = std::chrono::steady_clock::now();
    const VEKErrorCode_ code = s->Process(img.data(), kW, kH, VEKIMGFMT_NV12, 0, out.data(), &has_person, &mask,
                                          nullptr, nullptr, 0, false, nullptr);
    pass.ms += MsSince(t0);
    if (code != VEK_OK) {
      std::printf("   frame %d answered %d\n", i, code);
      ++pass.failures;
    }
    pass.composites.push_back(out);
    pass.masks.push_back(has_person != 0 && mask != nullptr ? Bytes(mask, mask + kW * kH) : Bytes(kW * kH, 0));
  }
  return pass;
}

// Runs of the same side in a row, as "3 local, 5 remote".
std::string Sides(const std::vector<std::string>& sides) {
  std::string text;
  for (size_t i = 0; i < sides.size();) {
    size_t j = i;
    while (j < sides.size() && sides[j] == sides[i]) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(j - i) + " " + sides[i];
    i = j;
  }
  return text;
}

bool WriteSideBySide(const std::string& path, const Bytes& left, const Bytes& right) {
  const int sw = 640, sh = 360;
  Bytes sheet(static_cast<size_t>(2 * sw) * sh * 3);
  const Bytes* parts[2] = {&left, &right};
  for (int k = 0; k < 2; ++k) {
    Bytes rgb(static_cast<size_t>(kW) * kH * 3), small(static_cast<size_t>(sw) * sh * 3);
    vek::CvtColor(const_cast<unsigned char*>(parts[k]->data()), VEKIMGFMT_NV12, rgb.data(), VEKIMGFMT_RGB, kW, kH);
    vek::Resize(rgb.data(), kW, kH, small.data(), sw, sh, 3, nullptr, VEKDATATYPE_U8);
    for (int y = 0; y < sh; ++y) {
      std::copy_n(&small[static_cast<size_t>(y) * sw * 3], sw * 3,
                  &sheet[(static_cast<size_t>(y) * 2 * sw + static_cast<size_t>(k) * sw) * 3]);
    }
  }
  const VEKErrorCode_ code = VEKMediaEncoder(sheet.data(), 2 * sw, sh, VEKIMGFMT_RGB, path.c_str());
  if (code != VEK_OK) {
    std::printf("   VEKMediaEncoder(%s) answered %d\n", path.c_str(), code);
    return false;
  }
  std::printf("   wrote %s (local | remote)\n", path.c_str());
  return true;
}

// Waits while still() holds, at most 30 s.
void WaitWhile(const std::function<bool()>& still) {
  for (int i = 0; i < 3000 && still(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

VEKCLI_DEMO(humsegremote, "person segmentation in a child process, with a local fall-back, and on a looper") {
  const int frames = options.quick ? 6 : 30;
  // The segmenter demo's network, with the output names mode 48 asks for.
  vek::test::HumanSegModelOptions model;
  model.mask_blob = "0";
  model.face_blob = "1";
  model.extra["npu_model_name"] = model.name;
  const std::string model_dir = options.out_dir + "/humsegremote_model";
  if (!vek::test::WriteHumanSegModelDir(model_dir, model)) {
    std::printf("   cannot write %s\n", model_dir.c_str());
    return 1;
  }
  setenv("VEK_EMULATE_GPU", "1", 1);  // modes 12 and 48 are GPU-family; the child inherits it
  vek::SetEmulateGpuModes(true);
  VEKSetBizCfgFile("");
  VEKSetBizKVConfig("humseg_remote_calc_init_timeout", "30000");
  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  int failures = 0;
  auto create = [&](const char* name, const std::function<VEKErrorCode_(VEKHANDLE*)>& make) {
    VEKHANDLE h = nullptr;
    const VEKErrorCode_ code = make(&h);
    if (code != VEK_OK) {
      std::printf("   %s: creation answered %d\n", name, code);
      ++failures;
    }
    return h;
  };

  VEKHANDLE local =
      create("local", [&](VEKHANDLE* h) { return VEKHumanSegmentCreateLocal(ctx, model_dir.c_str(), 12, h); });
  if (local == nullptr) return 1;
  const Pass local_pass = RunSegmenter(local, frames, [] { return std::string("local"); });
  std::printf("   %-24s %.2f ms a frame\n", "local segmenter", local_pass.ms / frames);
  failures += local_pass.failures;

  // The remote segmenter: every frame goes to the child.
  VEKSetBizKVConfig("enable_humseg_d3d_remote_calc", "1");
  const auto started = std::chrono::steady_clock::now();
  VEKHANDLE remote =
      create("remote", [&](VEKHANDLE* h) { return VEKHumanSegmentCreate(ctx, model_dir.c_str(), 12, h); });
  std::printf("   the child started and initialised in %.0f ms\n", MsSince(started));
  Pass remote_pass;
  if (remote != nullptr) {
    remote_pass = RunSegmenter(remote, frames, [] { return std::string("remote"); });
    size_t differing = 0;
    for (int i = 0; i < frames; ++i) {
      differing += Differing(remote_pass.composites[i], local_pass.composites[i]) +
                   Differing(remote_pass.masks[i], local_pass.masks[i]);
    }
    std::printf("   %-24s %.2f ms a frame; answered by: %s; %s\n", "remote segmenter", remote_pass.ms / frames,
                Sides(remote_pass.sides).c_str(),
                differing == 0 ? "equal to the local segmenter" : "DIFFERS from the local segmenter");
    failures += remote_pass.failures + (differing == 0 ? 0 : 1);
  }

  // The asynchronous client: local answers while the child starts, the child afterwards. The two
  // sides keep their own frame history, so only the sides and the cost are shown.
  VEKSetBizKVConfig("enable_humseg_d3d_remote_calc", "2");
  VEKBizConfig::GetInstance()->SetBizRunningMode(VEK_BIZ_HUMAN_SEGMENT, 12);
  VEKBizConfig::GetInstance()->PushBizRunningMode(VEK_BIZ_HUMAN_SEGMENT, 0);
  VEKHANDLE async =
      create("async", [&](VEKHANDLE* h) { return VEKHumanSegmentCreate(ctx, model_dir.c_str(), 12, h); });
  if (async != nullptr) {
    auto* s = static_cast<vek::VEKHumanSegmentRemoteAsyncWithCpuMode*>(static_cast<vek::VEKHumanSegmentInterface*>(async));
    auto which = [s] {
      return std::string(s->GetRemoteHumsegInitState() == VEK_RC_INIT_DONE && !s->RemoteFailed() ? "remote" : "local");
    };
    const Pass first = RunSegmenter(async, frames / 2, which);
    WaitWhile([s] { return s->GetRemoteHumsegInitState() == VEK_RC_INIT_STARTING; });
    const Pass rest = RunSegmenter(async, frames - frames / 2, which, frames / 2);
    std::vector<std::string> sides = first.sides;
    sides.insert(sides.end(), rest.sides.begin(), rest.sides.end());
    std::printf("   %-24s %.2f ms a frame; answered by: %s\n", "asynchronous client", (first.ms + rest.ms) / frames,
                Sides(sides).c_str());
    failures += first.failures + rest.failures + (sides.back() == "remote" ? 0 : 1);
  }

  // The remote blender over the local segmenter's masks, beside a local blender.
  VEKHANDLE blender = create("remote blender", [&](VEKHANDLE* h) {
    return VEKHumanSegmentCreateBlenderRemote(ctx, model.width, model.height, 0, h);
  });
  if (blender != nullptr) {
    vek::VEKHumanSegmentBlender local_blender(ctx, model.width, model.height, false);
    size_t differing = 0;
    double ms = 0;
    for (int i = 0; i < frames; ++i) {
      Bytes a = vek::test::HumanSegSceneFrame(kW, kH, i, 0, VEKIMGFMT_NV12), b = a, ra(kFrameBytes), rb(kFrameBytes);
      const auto t0 = std::chrono::steady_clock::now();
      failures += VEKHumanSegmentBlenderProcess(blender, a.data(), kW, kH, VEKIMGFMT_NV12, 0, ra.data(),
                                                local_pass.masks[i].data(), 0, nullptr, 0, nullptr) != VEK_OK;
      ms += MsSince(t0);
      local_blender.Process(b.data(), kW, kH, VEKIMGFMT_NV12, 0, nullptr, rb.data(), local_pass.masks[i].data(), 1, 0,
                            nullptr, 0, nullptr);
      differing += Differing(ra, rb);
    }
    std::printf("   %-24s %.2f ms a frame; answered by: %d remote; %s\n", "remote blender", ms / frames, frames,
                differing == 0 ? "equal to the local blender" : "DIFFERS from the local blender");
    failures += differing == 0 ? 0 : 1;
    VEKHumanSegmentDestroyBlender(blender);
  }

  // The looper variant: the direct segmenter answers until the main one has warmed up.
  vek::SetEnableDefaultComplexMode(true);
  VEKHANDLE looper =
      create("looper", [&](VEKHANDLE* h) { return VEKHumanSegmentCreateLocal(ctx, model_dir.c_str(), 48, h); });
  vek::SetEnableDefaultComplexMode(false);
  if (looper != nullptr) {
    auto* c = static_cast<vek::VEKHumansegmentComplex*>(static_cast<vek::VEKHumanSegmentInterface*>(looper));
    auto side = [c] {
      return std::string(c->LooperState() == vek::VEKHumansegmentComplex::kLooperReady ? "looper" : "direct");
    };
    const Pass first = RunSegmenter(looper, 1, side);
    WaitWhile([c] { return c->LooperState() <= vek::VEKHumansegmentComplex::kLooperInitialising; });
    const Pass rest = RunSegmenter(looper, frames - 1, side, 1);
    std::vector<std::string> sides = first.sides;
    sides.insert(sides.end(), rest.sides.begin(), rest.sides.end());
    std::printf("   %-24s %.2f ms a frame on the looper; answered by: %s\n", "looper segmenter (48)",
                rest.ms / std::max(1, frames - 1), Sides(sides).c_str());
    failures += first.failures + rest.failures +
                (c->LooperState() == vek::VEKHumansegmentComplex::kLooperReady ? 0 : 1);
    VEKHumanSegmentDestroy(looper);
  }

  if (remote != nullptr && !remote_pass.composites.empty() &&
      !WriteSideBySide(options.out_dir + "/humsegremote.jpg", local_pass.composites.back(),
                       remote_pass.composites.back())) {
    ++failures;
  }
  for (VEKHANDLE h : {local, remote, async}) {
    if (h != nullptr) VEKHumanSegmentDestroy(h);
  }
  VEKSetBizCfgFile("");
  vek::SetEmulateGpuModes(false);
  unsetenv("VEK_EMULATE_GPU");
  VEKUninitialize(ctx);
  return failures;
}
