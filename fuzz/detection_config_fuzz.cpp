// libFuzzer target: the configuration readers of the detection features ("ssd.config" of the
// four-model and the one-model detector, "bodyskeleton.config", "scenedetection.config"), which
// read files of a model directory, outside input. The first byte picks the reader (byte % 4; for
// the scene classifier byte / 4 % 3 picks the strategy), the rest is the file. The scene
// classifier reads its file through Init on a directory without networks: every configuration ends
// at the model lookup (8) or is refused before it (2).
// Seeds: detection_config_seeds.cpp. tests/detection/config_fuzz_test.cpp runs both on every test run.
// By hand, with clang: compile this file, detection/*.cpp and imgproc/*.cpp (the _sse / _avx ones
// with their flags) with -fsanitize=fuzzer,address,undefined, link libvek and libvek_core, write
// the seeds with detection_config_seeds CORPUS, and run detection_config_fuzz CORPUS.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/detectionaccess.h"
#include "vek/veksceneclassify.h"

namespace {

// One file, rewritten for every input, in a directory made once per process.
const std::string& ConfigPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/vek_fuzz_detection_XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return std::string(dir != nullptr ? dir : "/tmp") + "/config";
  }();
  return path;
}

const std::string& ConfigDir() {
  static const std::string dir = ConfigPath().substr(0, ConfigPath().size() - std::string("/config").size());
  return dir;
}

bool WriteConfig(const uint8_t* data, size_t size, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool scene = data[0] % 4 == 3;
  if (!WriteConfig(data + 1, size - 1, scene ? ConfigDir() + "/scenedetection.config" : ConfigPath())) return 0;
  switch (data[0] % 4) {
    case 0: {
      vek::VEKObjectDetection d;
      vek::DetectionTestAccess::ParseConifg(d, ConfigPath());
      break;
    }
    case 1: {
      vek::VEKObjectDetection_V2 d;
      if (vek::DetectionTestAccess::ParseConifg(d, ConfigPath())) {
        // Whatever was accepted gives priors inside the unit square.
        for (const vek::VEKRectF_& p : vek::DetectionTestAccess::Priors(d)) {
          if (!(p.top >= 0 && p.top <= 1 && p.left >= 0 && p.left <= 1 && p.width >= 0 && p.width <= 1 &&
                p.height >= 0 && p.height <= 1)) {
            std::abort();
          }
        }
      }
      break;
    }
    case 2: {
      vek::VEKBodySkeleton s;
      vek::DetectionTestAccess::ParseConifg(s, ConfigPath());
      break;
    }
    default: {
      vek::VEKSceneClassify classifier;
      const VEKErrorCode_ code = classifier.Init(nullptr, ConfigDir(), data[0] / 4 % 3, 0);
      if (code != VEK_ERR_INVALID_PARAM && code != VEK_ERR_MODEL_MISSING) std::abort();
      break;
    }
  }
  return 0;
}
