// libFuzzer target: the person segmenter's configuration file ("config.json" of a model directory,
// outside input) through the whole Init, and, when Init accepts it, frames through the pipeline.
// The first byte picks the running mode, the rest is the file. The model files every key may name
// are there; the network is a substitute engine of a fixed 64 x 36 size.
// Seeds: humanseg_config_seeds.cpp. tests/humanseg/config_fuzz_test.cpp runs both on every test
// run; tools/fuzz.sh humanseg_config fuzzes it (docs/fuzzing.md).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/enginesubstitute.h"
#include "support/humansegmodels.h"
#include "support/tinynet.h"
#include "vek/vekhumansegment.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"

namespace vekfuzz {

// The running modes a first byte stands for: plain, GPU, 8-bit, compiled-model, NPU and OpenVINO.
constexpr int kFuzzModes[] = {0, 3, 12, 42, 47, 48, 49, 50};

// The model directory, made once per process: the generated model under the names the seeds use.
const std::string& FuzzModelDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/vek_fuzz_humanseg_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string d = made != nullptr ? made : "/tmp";
    vek::test::HumanSegModelOptions o;
    o.width = 64;
    o.height = 36;
    o.hv = true;
    vek::test::WriteHumanSegModelDir(d, o);
    for (const char* name : {"gpu.json", "q8.json", "q8.bin", "q8_table.json", "seg.mlmodelc/model.espresso.net.en2",
                             "seg.mlmodelc/model.espresso.shape.en2"}) {
      const std::string path = d + "/" + name;
      const size_t slash = path.rfind('/');
      ::mkdir(path.substr(0, slash).c_str(), 0755);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f != nullptr) std::fclose(f);
    }
    return d;
  }();
  return dir;
}

}  // namespace vekfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool ready = [] {
    vek::SetEmulateGpuModes(true);
    vek::SetDeviceAnswers("openvino=1;openvinolib=1");
    return true;
  }();
  (void)ready;
  const std::string& dir = vekfuzz::FuzzModelDir();
  const int mode = vekfuzz::kFuzzModes[data[0] % (sizeof(vekfuzz::kFuzzModes) / sizeof(int))];
  const char* file = mode == 50 ? "/config_openvino_npu.json" : "/config.json";
  FILE* f = std::fopen((dir + file).c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
  if (std::fclose(f) != 0 || !written) return 0;

  vek::test::EngineSubstitute engine("");
  for (const char* blob : {"seg_mask", "seg_face", "0", "1"}) engine.Blob(blob, {1, 2, 36, 64});
  vek::test::EngineSubstitute hv("_hv");
  hv.Blob("seg_mask", {1, 2, 64, 36}).Blob("seg_face", {1, 2, 64, 36});
  static auto* ctx = new vek::test::ScopedContext(1);  // kept to the end of the process
  vek::VEKHumanSegment segmenter;
  if (segmenter.Init(ctx->get(), dir, mode, false) != VEK_OK) return 0;
  std::vector<unsigned char> frame = vek::test::HumanSegSceneFrame(128, 72, 0, 0, VEKIMGFMT_NV12);
  std::vector<unsigned char> out(frame.size()), colormap(128 * 72 * 3);
  const unsigned char* mask = nullptr;
  int has = 0;
  for (int rotation : {0, 90}) {
    segmenter.Process(frame.data(), 128, 72, VEKIMGFMT_NV12, rotation, out.data(), &has, &mask, colormap.data(),
                      nullptr, 0, false, nullptr);
  }
  segmenter.Uninit();
  return 0;
}
