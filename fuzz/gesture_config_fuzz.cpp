// libFuzzer target: the configuration files of the gesture features, read from a model directory,
// outside input. The first byte picks the file, the rest is its text: "cnn.config" (the gesture
// classifier) or "mode.config" (the gesture recogniser, through its Create). What the classifier
// accepts is set up on a stand-in engine and runs frames with stability, so that the sizes, the
// normalisation and the labels reach the decoding and the label getters.
// Seeds: gesture_config_seeds.cpp (through list_seedwriter.cpp in the fuzz build). The hand tests
// run both on every test run (tests/hand/gesture_config_fuzz_test.cpp); tools/fuzz.sh
// gesture_config runs the target.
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
#include "hand/gesture_peers.h"
#include "vek/vekgestureclassify.h"
#include "vek/vekgesturerecognizor.h"
#include "vekcore/vekcore.h"

namespace {

using vekfuzz::WriteFile;
using vekfuzz::WriteText;

// A model directory made once per process: the recogniser's sub-directories with configurations
// that suit the stand-in engines, and model files whose content nobody reads. The file under test
// is written into it for every input.
struct Workspace {
  std::string dir;
  VEKHANDLE ctx = nullptr;
  Workspace() {
    char pattern[] = "/tmp/vek_fuzz_gesture_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir = made != nullptr ? made : "/tmp";
    for (const char* sub : {"/classifier", "/handsegment_model", "/gestureclassify_model", "/handdetect",
                            "/handdetection_model"}) {
      ::mkdir((dir + sub).c_str(), 0755);
    }
    for (const char* base : {"/classifier/gestureclassify_cnn", "/gestureclassify_model/gestureclassify_cnn",
                             "/handsegment_model/handsegment_fcn", "/handdetect/handdetect",
                             "/handdetection_model/base", "/handdetection_model/extra", "/handdetection_model/loc",
                             "/handdetection_model/conf"}) {
      WriteText(dir + base + ".json", "{}");
      WriteText(dir + base + ".bin", "");
    }
    WriteText(dir + "/gestureclassify_model/cnn.config", "gesture_raw 16 16 0 0 0 1 finger1 point palm\n");
    WriteText(dir + "/handsegment_model/fcn.config", "hand_prob 32 32 0 0 0 1\n");
    WriteText(dir + "/handdetect/ssd.config", "0.6\n");
    VEKInitParam_ init;
    VEKGetInitParam4CPU(1, &init);
    VEKInitialize(init, &ctx);
  }
};

const Workspace& Space() {
  static const Workspace space;
  return space;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Workspace& space = Space();
  vekfuzz::StandIns stand_ins({1, 3, 2, 2});
  const uint8_t* text = data + 1;
  const size_t length = size - 1;
  static unsigned char frame[40 * 30 * 3];
  if (data[0] % 2 == 0) {
    const std::string dir = space.dir + "/classifier";
    if (!WriteFile(dir + "/cnn.config", text, length)) return 0;
    vek::VEKGestureClassify probe;
    if (!vek::VEKGestureClassifyPeer::Parse(probe, dir + "/cnn.config")) return 0;
    const std::vector<float> sizes = vek::VEKGestureClassifyPeer::Normalisation(probe);
    if (!(sizes[0] >= 1 && sizes[1] >= 1)) std::abort();  // accepted sizes are usable
    for (const std::string& label : vek::VEKGestureClassifyPeer::Labels(probe)) {
      if (label.empty() || label.size() >= VEK_GESTURE_LABEL_BUFFER_SIZE) std::abort();
    }
    if (sizes[0] * sizes[1] > (1 << 20)) return 0;  // a megapixel at most
    vek::VEKGestureClassify classifier;
    if (classifier.Init(space.ctx, dir, true, 0) != VEK_OK) return 0;
    for (int run = 0; run < 4; ++run) {
      classifier.Process(frame, 40, 30, VEKIMGFMT_BGR, 90 * run);
      if (classifier.GetGestureLabel().size() >= VEK_GESTURE_LABEL_BUFFER_SIZE) std::abort();
    }
    classifier.Uninit();
    return 0;
  }
  if (!WriteFile(space.dir + "/mode.config", text, length)) return 0;
  VEKHANDLE handle = nullptr;
  if (VEKGestureRecognizorCreate(space.ctx, space.dir.c_str(), 1, 0, &handle) == VEK_OK) {
    VEKGestureRecognizorProcess(handle, frame, 40, 30, VEKIMGFMT_BGR, 0);
    char label[VEK_GESTURE_LABEL_BUFFER_SIZE];
    float score = 0.f;
    VEKGestureRecognizorGetGestureLabelInfo(handle, label, &score);
    VEKGestureRecognizorDestroy(handle);
  }
  return 0;
}
