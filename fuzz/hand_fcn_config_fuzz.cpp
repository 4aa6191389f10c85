// libFuzzer target: the "fcn.config" text of both hand segmenters. Each input is read as the
// configuration of a version 1 and a version 2 segmenter; when it parses and its sizes stay small,
// the segmenter is set up on a scripted engine and runs a frame, so that every value the file
// sets (finder sizes, margin, channel index, thresholds, minimum sizes) reaches the decoding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/vekcore_testhooks.h"
#include "vek/vekhandsegment.h"
#include "vekcore/vekcore.h"

namespace vek {

struct VEKHandSegmentPeer {
  static bool Parse(VEKHandSegment& s, const std::string& path) { return s.ParseConifg(path); }
  static int64_t InputPixels(const VEKHandSegment& s) { return int64_t{s.input_width_} * s.input_height_; }
};

struct VEKHandSegmentV2Peer {
  static bool Parse(VEKHandSegment_V2& s, const std::string& path) { return s.ParseConifg(path); }
  static int64_t InputPixels(const VEKHandSegment_V2& s) { return int64_t{s.input_width_} * s.input_height_; }
};

}  // namespace vek

namespace {

// A 24 x 24 map of one channel: a block with a finger and scattered cells, whatever the input.
class MapEngine : public vek::VEKEngine {
 public:
  VEKErrorCode_ DoProcess(float**, float** outputs) override {
    for (int r = 0; r < kSide; ++r) {
      for (int c = 0; c < kSide; ++c) {
        const bool hand = (r >= 10 && r < 20 && c >= 6 && c < 16) || (r >= 3 && r < 10 && c >= 9 && c < 12);
        outputs[0][r * kSide + c] = hand || (r * 7 + c * 13) % 29 == 0 ? 0.9f : 0.1f;
      }
    }
    return VEK_OK;
  }
  VEKErrorCode_ GetBlobDimension(const char*, int dims[4]) override {
    const int d[4] = {1, 1, kSide, kSide};
    std::memcpy(dims, d, sizeof(d));
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }
  static constexpr int kSide = 24;
};

struct Setup {
  std::string dir;
  VEKHANDLE ctx = nullptr;
  Setup() {
    char pattern[] = "/tmp/vek_fuzz_fcn_XXXXXX";
    dir = ::mkdtemp(pattern) ? pattern : "/tmp";
    for (const char* name : {"/handsegment_fcn.json", "/handsegment_fcn.bin"}) std::ofstream(dir + name) << "x";
    VEKInitParam_ init;
    VEKGetInitParam4CPU(1, &init);
    VEKInitialize(init, &ctx);
    vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest&, VEKErrorCode_* code, vek::VEKEngine** engine) {
      *code = VEK_OK;
      *engine = new MapEngine();
      return true;
    });
  }
};

template <class Segmenter>
void Run(const Setup& setup, Segmenter& seg) {
  // Large inputs only cost memory: the buffers they size are checked before they are taken.
  if (seg.Init(setup.ctx, setup.dir, "", 0) != VEK_OK) return;
  static std::vector<unsigned char> frame(48 * 36 * 3, 200);
  std::vector<unsigned char> mask(48 * 36);
  for (int rotation : {0, 90}) {
    seg.Process(frame.data(), 48, 36, VEKIMGFMT_RGB, rotation, mask.data());
    seg.GetHandRect();
    for (const char* name : {"finger", "barycenter", "qheart"}) seg.GetKeyPointsByName(name);
    seg.GetHotRegion();
  }
  seg.Uninit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const std::string path = setup.dir + "/fcn.config";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  constexpr int64_t kMaxPixels = 1 << 20;
  {
    vek::VEKHandSegment probe;
    if (vek::VEKHandSegmentPeer::Parse(probe, path) && vek::VEKHandSegmentPeer::InputPixels(probe) <= kMaxPixels) {
      vek::VEKHandSegment seg;
      Run(setup, seg);
    }
  }
  {
    vek::VEKHandSegment_V2 probe;
    if (vek::VEKHandSegmentV2Peer::Parse(probe, path) &&
        vek::VEKHandSegmentV2Peer::InputPixels(probe) <= kMaxPixels) {
      vek::VEKHandSegment_V2 seg;
      Run(setup, seg);
    }
  }
  return 0;
}
