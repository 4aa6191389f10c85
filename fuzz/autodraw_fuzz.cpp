// Pen strokes through the shape recogniser: the first byte picks one of three recognisers (the
// default configuration and two with extreme values), the rest are the points as raw float pairs
// (x, y), any bit pattern. Each stroke goes through Process, and through the hull, the angle
// recogniser and the polygon, star and round fitting steps as it came.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/shapenet.h"
#include "support/strokes.h"
#include "tests/autodraw/autodraw_peer.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_seal.h"

namespace {

// Bounds the time one input can take: points past the 4096th are dropped.
constexpr size_t kMaxPoints = 4096;

// Indexed by the selector, the first byte modulo 3. A null entry means that no configuration is
// written over what the model writer left in the directory.
const char* const kConfigs[] = {
    nullptr,
    R"({"Params": {"sample_num": 2, "resample_min_len": 2, "pixel_thresh": 0, "min_tip_point_distance": 0,
                   "too_closed_distance": 0, "straightline_threshold": 0, "close_rate": 100}})",
    R"({"Params": {"sample_num": 4096, "resample_min_len": 4000, "max_num_feature_points": 50,
                   "sagitta_ratio": 0, "pixel_thresh": -1, "is_polygon_feature_point_interval": 0}})",
};
constexpr int kRecognisers = 3;

// The inverse of the decoding in the entry point: one selector byte, then the points' raw memory.
// With 8-byte points, two of them make 17 bytes.
vekfuzz::Bytes Encode(unsigned char selector, const std::vector<_VEKPointF>& points) {
  vekfuzz::Bytes bytes(1 + points.size() * sizeof(_VEKPointF));
  bytes[0] = selector;
  if (!points.empty()) std::memcpy(bytes.data() + 1, points.data(), points.size() * sizeof(_VEKPointF));
  return bytes;
}

void Seeds(const vekfuzz::SeedWriter& write) {
  using vek::test::Shape;
  // Relies on the shape values running from 0 to kStar without gaps, since each number is cast
  // back to a shape.
  for (int s = 0; s <= static_cast<int>(Shape::kStar); ++s) {
    for (int pose = 0; pose < 2; ++pose) {
      vek::test::StrokeStyle style;
      style.size = pose ? 600.f : 150.f;
      style.rotation = 0.3f * pose;
      style.start = 0.25f * pose;
      style.reverse = pose == 1;
      style.points = pose ? 90 : 40;
      style.jitter = pose * 1.5f;
      const Shape shape = static_cast<Shape>(s);
      // The two poses of a shape go to neighbouring recognisers: shape 2 goes to recogniser 2 in
      // its first pose and, as (2 + 1) % 3, to recogniser 0 in its second.
      write(std::string(vek::test::ShapeName(shape)) + "_" + std::to_string(pose),
            Encode(static_cast<unsigned char>((s + pose) % kRecognisers), vek::test::MakeStroke(shape, style)));
    }
  }
  write("two_points", Encode(0, {{1, 2}, {3, 4}}));
  write("one_point_repeated", Encode(1, {{5, 5}, {5.2f, 5.1f}, {5, 5}, {4.9f, 5}}));
  // Finite coordinates whose arithmetic leaves the float range: the square of 1e30 already
  // overflows to infinity.
  write("huge", Encode(2, {{-1e30f, 0}, {1e30f, 1}, {0, 1e30f}, {3e38f, -3e38f}}));
}
VEK_FUZZ_SEEDS(Seeds);

// Built once, on the first input. A recogniser whose model, configuration or Init fails keeps
// ready at false, and inputs that select it return early while the others still run.
struct Recognisers {
  VEKHANDLE ctx = nullptr;
  vek::VEKAutoDraw objects[kRecognisers];
  bool ready[kRecognisers] = {false, false, false};

  Recognisers() {
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 13 + 1);
    // The key is in place before the loop below writes the models and loads them.
    VEKSetModelKey(key, 32);
    VEKInitParam_ init;
    VEKGetInitParam4CPU(1, &init);
    VEKInitialize(init, &ctx);
    for (int k = 0; k < kRecognisers; ++k) {
      const std::string dir = vekfuzz::ScratchDir() + "/autodraw_" + std::to_string(k);
      if (vek::test::WriteShapeModel(dir, vek::test::ShapeNet::Templates()) != 0) continue;
      if (kConfigs[k] != nullptr) {
        std::FILE* f = std::fopen((dir + "/config.json").c_str(), "wb");
        if (f == nullptr) continue;
        std::fputs(kConfigs[k], f);
        std::fclose(f);
      }
      ready[k] = objects[k].Init(ctx, dir, 0) == VEK_OK;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Recognisers recognisers;
  if (size < 1) return 0;
  const int k = data[0] % kRecognisers;
  if (!recognisers.ready[k]) return 0;
  vek::VEKAutoDraw& d = recognisers.objects[k];
  // Bytes that do not fill a whole point are ignored: with 8-byte points, a size of 20 leaves 19
  // bytes after the selector, which is 2 points and 3 spare bytes.
  const size_t n = std::min((size - 1) / sizeof(_VEKPointF), kMaxPoints);
  std::vector<_VEKPointF> points(n);
  // Copied rather than cast, because the points start at an odd offset and need not be aligned for
  // floats.
  if (n > 0) std::memcpy(points.data(), data + 1, n * sizeof(_VEKPointF));

  _VEKAutoDrawData result;
  // Zeroed first because the clearing call below runs whether or not Process succeeded, and must
  // not meet uninitialised fields.
  std::memset(&result, 0, sizeof(result));
  if (d.Process(points.data(), static_cast<unsigned>(n), &result) == VEK_OK) {
    (void)d.VEKAutoDrawDateToString(result);
  }
  d.ClearVEKAutoDrawData(&result);

  std::vector<_VEKPointF> hull = vek::VEKAutoDrawPeer::Hull(d, points);
  // A hull picks its corners from the points given, so more corners than points means a broken
  // result.
  if (hull.size() > n) __builtin_trap();
  if (vek::VEKAutoDrawPeer::UnclosedPolygon(d, points, &result) == VEK_OK) d.ClearVEKAutoDrawData(&result);
  // The fitting steps as they came, the star's too (the generated classifier never selects it).
  for (int step = 0; step < 3; ++step) {
    std::memset(&result, 0, sizeof(result));
    const VEKErrorCode_ ret = step == 0   ? vek::VEKAutoDrawPeer::Polygon(d, points, &result)
                              : step == 1 ? vek::VEKAutoDrawPeer::Pentagram(d, points, &result)
                                          : vek::VEKAutoDrawPeer::Circle(d, points, &result);
    const bool round = result.type == VEKAUTODRAW_CIRCLE || result.type == VEKAUTODRAW_ELLIPSE;
    // A fitted outline may have as many points as the stroke, or 6 when the stroke has fewer: 2
    // input points allow 6, 100 allow 100. Circles and ellipses are exempt from this bound.
    if (ret == VEK_OK && !round && result.count > std::max<size_t>(n, 6)) __builtin_trap();
    d.ClearVEKAutoDrawData(&result);
  }
  return 0;
}
