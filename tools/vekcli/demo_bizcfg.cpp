// The business configuration filled by a Lua script, and a remote calculation through the child
// process with the probe entry: start-up, shared-memory resize, command and runtime parameter,
// with their timings.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/vekbiz_remotecalc_probe.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekbizcfg.h"
#include "vekcore/vekcore.h"

namespace {

// Each Lua line ends in \n because the script opens with a -- comment: without the line break that
// comment would swallow the code after it. The script's commands hand back strings, so the GPU
// answer is compared with '0' in quotes, and the version numbers go through tonumber before >=,
// since Lua raises an error when a string is ordered against a number.
const char kScript[] =
    "-- business configuration: what runs where on this machine\n"
    "local gpu = kLuaCmdGetVEKCoreSupportRunningMode(12)\n"
    "for _, biz in ipairs({2, 3, 8, 11}) do\n"
    "  if gpu == '0' then kLuaCmdSetBizRunningMode(biz, 12) else kLuaCmdSetBizRunningMode(biz, 0) end\n"
    "  kLuaCmdPushBizRunningMode(biz, 26)\n"
    "  kLuaCmdSetBizSupport(biz, 0)\n"
    "end\n"
    "kLuaCmdSetBizSupport(0, tonumber(gpu))\n"
    "local driver = tonumber(kLuaCmdParseVersionNum('OpenGL ES 3.2 V415.0 (GIT abc12)'))\n"
    "local mali = tonumber(kLuaCmdParseMaliVersionNum('Mali-G76 MC4'))\n"
    "if driver >= 12 and mali >= 70 then kLuaCmdSetBizKVCfg('enable_sr_remote_calc', '1') end\n"
    "kLuaCmdSetBizKVCfg('super_resolution_remote_calc_init_timeout', '2000')\n"
    "kLuaCmdSetBizKVCfg('vek_humseg_container_proc_key', 'demo-secret')\n";

// Takes the earlier time first; swapped arguments give a negative result. The double-based
// duration keeps fractions, so 1500 microseconds come out as 1.5.
double MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int ShowConfiguration(const std::string& path) {
  // The stream is a temporary, closed and flushed at the end of this statement, so the whole
  // script is on disk before VEKSetBizCfgFile reads the path.
  std::ofstream(path) << kScript;
  int ret = VEKSetBizCfgFile(path.c_str());
  std::printf("   script %s: %d, in force: %s\n", path.c_str(), ret, VEKIsSetBizCfgFile() ? "yes" : "no");
  if (ret != 0) return ret;
  VEKBizConfig* config = VEKBizConfig::GetInstance();
  // Types the script left out answer 17 with an error line each; the listing only skips them.
  VEKSetLogFuncSimple([](void*, int, const char*, const char*, int, const char*) {}, nullptr);
  // The upper bound is inclusive. All three numbers start at -1 for each type, so a value from the
  // previous type can't leak into this line.
  for (int biz = 0; biz <= VEK_BIZ_MAX; ++biz) {
    int code = -1, mode = -1, second = -1;
    if (config->IsBizSupport(biz, &code) != 0) continue;
    std::string modes = config->GetRecommendRunningMode(biz, &mode) == 0 ? std::to_string(mode) : "-";
    // The second mode is looked up for a given first mode, so it is asked for only once a
    // recommended one has been filled in; otherwise the line shows "-" alone.
    if (mode >= 0 && config->GetRecommendSecondRunningMode(biz, mode, &second) == 0) {
      modes += ", second " + std::to_string(second);
    }
    std::printf("   biz %2d: support code %d, recommended mode %s\n", biz, code, modes.c_str());
  }
  // Takes the no-op logger out again as soon as the listing is done, so it covers nothing but the
  // expected error lines.
  VEKSetLogFuncSimple(nullptr, nullptr);
  for (const char* key : {"enable_sr_remote_calc", "super_resolution_remote_calc_init_timeout"}) {
    std::string value;
    config->GetBizKVConfig(key, value);
    std::printf("   %s = %s\n", key, value.c_str());
  }
  return 0;
}

// The calls build on each other: context, record, child process, then for each frame size the
// memory layout, the runtime parameter, the mapped pointer and the command. Teardown runs the
// other way round, with the context last because the record was filled with it.
int RemoteRoundTrip(bool quick) {
  using clock = std::chrono::steady_clock;
  VEKInitParam_ param;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &param);
  if (VEKInitialize(param, &ctx) != 0) return 1;
  _VEKRCParam record;
  vek::probe::FillRecord(&record, ctx, 5000);

  VEKHANDLE remote = nullptr;
  auto t0 = clock::now();
  int ret = vek::VEKRemoteCalcStartup(&record, &remote);
  auto t1 = clock::now();
  std::printf("   start-up of the child process (pid %d): %d in %.1f ms\n", vek::VEKRemoteCalcGetProcessId(remote), ret,
              MsBetween(t0, t1));
  if (ret != 0) {
    VEKUninitialize(ctx);
    return ret;
  }

  // An NV12-sized payload: 1280 * 720 * 3 / 2 = 1382400 bytes. The second size is 12441600 bytes,
  // nine times as much, so the second pass has to enlarge the shared memory of a running child.
  const int frame = 1280 * 720 * 3 / 2;
  for (int bytes : {frame, 3840 * 2160 * 3 / 2}) {
    _VEKRCMemInfo info{};
    info.input_size = info.output_size = static_cast<uint64_t>(bytes);
    info.input_count = info.output_count = 1;
    t0 = clock::now();
    ret = vek::VEKRemoteCalcUpdateMemInfo(remote, &info);
    t1 = clock::now();
    _VEKRCRuntimeParam runtime;
    vek::probe::FillRuntimeParam(&runtime, bytes);
    // The ret == 0 guards keep the code of the first call that failed and skip the rest; the break
    // below then still reaches the common teardown.
    if (ret == 0) ret = vek::VEKRemoteCalcUpdateRuntimeParam(remote, &runtime);
    auto t2 = clock::now();
    unsigned char* memory = nullptr;
    // Asked for again in each pass, after the resize, so that no pointer obtained for the previous
    // size is used.
    if (ret == 0) ret = vek::VEKRemoteCalcGetSharedMem(remote, reinterpret_cast<void**>(&memory));
    if (ret != 0) break;
    std::vector<unsigned char> src = vekcli::SampleImage(bytes / 3, 1);
    // Pins the length to the input size declared above, because the copy below writes src.size()
    // bytes and the output region starts right behind the input.
    src.resize(static_cast<size_t>(bytes));
    double per_frame = vekcli::TimeIt(
        [&] {
          std::copy(src.begin(), src.end(), memory);
          ret = vek::VEKRemoteCalcDoProcess(remote, vek::probe::kInvert);
        },
        quick ? 30 : 300);
    // Input and output share one mapping, with the output starting at offset bytes. One byte is
    // sampled: if src[17] is 40, memory[bytes + 17] must be 215. The comparison uses src, the
    // private copy, not the shared input.
    bool right = ret == 0 && memory[bytes + 17] == static_cast<unsigned char>(255 - src[17]);
    std::printf(
        "   %d-byte frames: resize %.2f ms, runtime parameter %.2f ms, copy in + command %.3f ms per frame (%s)\n",
        bytes, MsBetween(t0, t1), MsBetween(t1, t2), per_frame, right ? "output checked" : "WRONG OUTPUT");
    if (!right) ret = 1;
  }
  t0 = clock::now();
  vek::VEKRemoteCalcDestroy(remote);
  std::printf("   destroy (entry released, child reaped): %.1f ms\n", MsBetween(t0, clock::now()));
  VEKUninitialize(ctx);
  return ret;
}

}  // namespace

VEKCLI_DEMO(bizcfg, "business configuration script; a remote round trip through the child process") {
  int ret = ShowConfiguration(options.out_dir + "/bizcfg_demo.lua");
  if (ret != 0) return ret;
  return RemoteRoundTrip(options.quick);
}
