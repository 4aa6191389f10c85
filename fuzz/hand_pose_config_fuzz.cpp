// libFuzzer target: the configuration files of the hand detector and the key-point features, which
// are read from a model directory, outside input. The first byte picks the file, the rest is its
// text: "ssd.config" (hand detector), "skeleton.config" (key points, version 1),
// "skeleton_v2.json" (version 2) or "mode.json" (the key-point detector, through its Create).
// Whatever a reader accepts is set up on engines that stand in for the networks, as long as the
// sizes it names stay small.
// Seeds: hand_pose_config_seeds.cpp. tests/hand/pose_config_fuzz_test.cpp runs both on every test
// run. By hand, with clang: build libvek and libvek_core with -fsanitize=fuzzer-no-link,address,
// undefined, compile this file (include paths: the source tree and tests/) with
// -fsanitize=fuzzer,address,undefined against them, write the seeds with
// hand_pose_config_seeds CORPUS, and run hand_pose_config_fuzz CORPUS.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/hand_fuzz_standins.h"
#include "hand/handpose_peers.h"
#include "vek/vekhanddetect.h"
#include "vek/vekhandskeleton.h"
#include "vek/vekhandskeletondetector.h"
#include "vekcore/vekcore.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

using vekfuzz::WriteFile;
using vekfuzz::WriteText;

// A model directory made once per process: the key-point detector's sub-directories with
// configurations that suit the stand-in engines, and model files whose content nobody reads. The
// version 2 model is named "m". The file under test is written into it for every input.
struct Workspace {
  std::string dir;
  VEKHANDLE ctx = nullptr;
  Workspace() {
    char pattern[] = "/tmp/vek_fuzz_handpose_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir = made != nullptr ? made : "/tmp";
    for (const char* sub : {"/handdetect", "/handsegment_model", "/handskeleton_model"}) ::mkdir((dir + sub).c_str(), 0755);
    for (const char* base : {"/handdetect/handdetect", "/handsegment_model/handsegment_fcn",
                             "/handskeleton_model/handskeleton_cnn", "/handskeleton_model/m", "/m"}) {
      WriteText(dir + base + ".json", "{}");
      WriteText(dir + base + ".bin", "");
    }
    WriteText(dir + "/handdetect/ssd.config", "0.6\n");
    WriteText(dir + "/handsegment_model/fcn.config", "hand_prob 32 32 0 0 0 1\n");
    WriteText(dir + "/handskeleton_model/skeleton.config", "heatmap 32 32 21\n");
    WriteText(dir + "/handskeleton_model/skeleton_v2.json",
              R"({"model_name": "m", "nn_inputblob_name": "in", "nn_outputblob_name": "out", )"
              R"("nn_input_width": 32, "nn_output_width": 32})");
    VEKInitParam_ init;
    VEKGetInitParam4CPU(1, &init);
    VEKInitialize(init, &ctx);
  }
};

const Workspace& Space() {
  static const Workspace space;
  return space;
}

// Small enough to be set up for every input: a megapixel at most.
bool Small(int w, int h) { return w > 0 && h > 0 && int64_t{w} * h <= 1 << 20; }

void RunFrame(vek::VEKHandSkeleton& s) {
  static unsigned char frame[40 * 30 * 3];
  s.Process(frame, 40, 30, VEKIMGFMT_BGR, 90);
}

}  // namespace

// (The fuzz support library discards the log lines, which would slow the fuzzer down.)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Workspace& space = Space();
  vekfuzz::StandIns stand_ins({1, 21, 8, 8});
  const uint8_t* text = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0: {
      const std::string path = space.dir + "/ssd.config";
      if (!WriteFile(path, text, length)) return 0;
      vek::VEKHandDetect detector;
      if (vek::VEKHandDetectPeer::Parse(detector, path)) {
        const float t = vek::VEKHandDetectPeer::ScoreThreshold(detector);
        if (!(t >= 0.f && t <= 1.f)) std::abort();
      }
      break;
    }
    case 1: {
      const std::string path = space.dir + "/skeleton.config";
      if (!WriteFile(path, text, length)) return 0;
      vek::VEKHandSkeleton probe;
      if (!vek::VEKHandSkeletonPeer::Parse(probe, path)) break;
      const std::vector<int> sizes = vek::VEKHandSkeletonPeer::Sizes(probe);
      if (sizes[0] <= 0 || sizes[1] <= 0 || sizes[4] < 1) std::abort();  // accepted sizes are usable
      if (!Small(sizes[0], sizes[1])) break;
      // The same text as the model directory's configuration.
      const std::string dir = space.dir + "/v1";
      ::mkdir(dir.c_str(), 0755);
      WriteFile(dir + "/skeleton.config", text, length);
      WriteText(dir + "/handskeleton_cnn.json", "{}");
      WriteText(dir + "/handskeleton_cnn.bin", "");
      vek::VEKHandSkeleton skeleton;
      if (skeleton.Init(space.ctx, dir, 0) == VEK_OK) {
        RunFrame(skeleton);
        skeleton.Uninit();
      }
      break;
    }
    case 2: {
      const std::string path = space.dir + "/skeleton_v2.json";
      if (!WriteFile(path, text, length)) return 0;
      vek::VEKHandSkeletonV2 probe;
      if (vek::VEKHandSkeletonV2Peer::Parse(probe, path) != VEK_OK) break;
      const std::vector<int> size = vek::VEKHandSkeletonV2Peer::InputSize(probe);
      if (!Small(size[0], size[1])) break;
      vek::VEKHandSkeletonV2 skeleton;
      if (skeleton.Init(space.ctx, space.dir, 0) == VEK_OK) {
        static unsigned char frame[40 * 30 * 3];
        skeleton.SetDetails(0, 0, 40, 30);
        skeleton.Process(frame, 40, 30, VEKIMGFMT_BGR, 0);
        skeleton.Uninit();
      }
      break;
    }
    default: {
      if (!WriteFile(space.dir + "/mode.json", text, length)) return 0;
      VEKHANDLE handle = nullptr;
      if (VEKHandSkeletonDetectorCreate(space.ctx, space.dir.c_str(), 0, &handle) == VEK_OK) {
        static unsigned char frame[64 * 48 * 3];
        VEKHandSkeletonDetectorProcess(handle, frame, 64, 48, VEKIMGFMT_BGR, 0);
        VEKHandSkeletonDetectorDestroy(handle);
      }
      break;
    }
  }
  return 0;
}
