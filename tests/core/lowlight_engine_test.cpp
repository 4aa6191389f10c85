// The core's low-light engine: what each strength does to a frame, the options, the result byte,
// the bounds it keeps, and every kernel path against the scalar one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_enhance.h"

namespace {

using vek::test::ScopedContext;
using Bytes = std::vector<unsigned char>;

// An engine for one test, destroyed at the end of the scope.
class Lowlight {
 public:
  Lowlight(int w, int h, int option_a = 200, int option_b = 15, int mode = 0) {
    EXPECT_EQ(VEKLowlightEngineCreate(ctx_.get(), w, h, option_a, option_b, mode, &engine_), VEK_OK);
  }
  ~Lowlight() {
    if (engine_ != nullptr) VEKLowlightEngineDestroy(engine_);
  }
  // Runs in place; answers the result byte (or -1 when the call failed).
  int Run(Bytes& frame, float strength) {
    unsigned char result = 7;
    void* in[] = {frame.data(), &strength};
    void* out[] = {frame.data(), &result};
    return VEKLowlightEngineDoProcess(engine_, in, out) == VEK_OK ? result : -1;
  }
  VEKHANDLE get() const { return engine_; }

 private:
  ScopedContext ctx_;
  VEKHANDLE engine_ = nullptr;
};

// Left half dark (about 40), right half bright (about 170), with a little texture.
Bytes TwoZones(int w, int h) {
  Bytes f(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      f[y * w + x] = static_cast<unsigned char>((x < w / 2 ? 40 : 170) + (x * 7 + y * 3) % 11);
  }
  return f;
}

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes f(n);
  for (auto& v : f) v = static_cast<unsigned char>(rng() & 0xFF);
  return f;
}

double MeanRatio(const Bytes& before, const Bytes& after, int w, int h, bool left) {
  double in = 0, out = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = left ? 0 : w / 2; x < (left ? w / 2 : w); ++x) {
      in += before[y * w + x];
      out += after[y * w + x];
    }
  }
  return out / in;
}

TEST(LowlightEngine, ZeroStrengthLeavesTheFrameByteForByte) {
  const int w = 64, h = 36;
  Lowlight engine(w, h);
  const Bytes frame = Random(w * h, 1);
  Bytes same = frame;
  EXPECT_EQ(engine.Run(same, 0.f), 0);
  EXPECT_EQ(same, frame);
  // A separate destination receives the frame unchanged.
  Bytes dst(frame.size(), 9);
  float zero = 0.f;
  unsigned char result = 7;
  void* in[] = {const_cast<unsigned char*>(frame.data()), &zero};
  void* out[] = {dst.data(), &result};
  ASSERT_EQ(VEKLowlightEngineDoProcess(engine.get(), in, out), VEK_OK);
  EXPECT_EQ(dst, frame);
  EXPECT_EQ(result, 0);
  // NaN counts as 0.
  float nan = std::nanf("");
  void* in_nan[] = {same.data(), &nan};
  void* out_nan[] = {same.data(), nullptr};
  ASSERT_EQ(VEKLowlightEngineDoProcess(engine.get(), in_nan, out_nan), VEK_OK);
  EXPECT_EQ(same, frame);
}

// s > 0: lowers nothing, keeps the black level, stays under the gain cap, lifts dark regions more.
TEST(LowlightEngine, PositiveStrengthLiftsDarkRegionsWithinTheBounds) {
  struct Case {
    float strength;
    int option_a, option_b;
    float cap;
    int black;
  } cases[] = {
      {0.25f, 200, 15, 2.f, 15}, {0.5f, 200, 15, 2.f, 15}, {0.8f, 200, 15, 2.f, 15},
      {1.f, 200, 15, 2.f, 15},   {1.f, 400, 0, 4.f, 0},    {0.5f, 150, 20, 1.5f, 20},
  };
  const int w = 160, h = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.strength << " options " << c.option_a << "/" << c.option_b);
    Lowlight engine(w, h, c.option_a, c.option_b);
    Bytes frame = TwoZones(w, h);
    // A dark gradient in the first rows reaches below the black level.
    for (int x = 0; x < w; ++x) frame[x] = static_cast<unsigned char>(x % 60);
    const Bytes before = frame;
    EXPECT_EQ(engine.Run(frame, c.strength), 1);
    for (size_t i = 0; i < frame.size(); ++i) {
      ASSERT_GE(frame[i], before[i]) << i;
      if (before[i] <= c.black) {
        ASSERT_EQ(frame[i], before[i]) << i;
      }
      ASSERT_LE(frame[i], std::floor(before[i] * c.cap + 0.5f)) << i;
    }
    EXPECT_GT(MeanRatio(before, frame, w, h, true), MeanRatio(before, frame, w, h, false) + 0.02);
  }
}

TEST(LowlightEngine, NegativeStrengthDarkensWithoutRaisingAnyPixel) {
  const int w = 96, h = 54;
  for (float s : {-0.1f, -0.3f, -1.f}) {
    Lowlight engine(w, h);
    Bytes frame = TwoZones(w, h);
    const Bytes before = frame;
    EXPECT_EQ(engine.Run(frame, s), 1);
    double lowered = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      ASSERT_LE(frame[i], before[i]) << i;
      lowered += before[i] - frame[i];
    }
    EXPECT_GT(lowered, 0);
  }
}

TEST(LowlightEngine, StrengthIsClampedToPlusMinusOne) {
  const int w = 48, h = 30;
  Lowlight engine(w, h);
  const Bytes frame = TwoZones(w, h);
  for (auto pair : {std::make_pair(5.f, 1.f), std::make_pair(-3.f, -1.f)}) {
    Bytes a = frame, b = frame;
    engine.Run(a, pair.first);
    engine.Run(b, pair.second);
    EXPECT_EQ(a, b) << pair.first;
  }
}

// Only the luma plane of an NV12 frame is touched, and nothing past the frame's w x h bytes.
TEST(LowlightEngine, ChromaOfAnNv12FrameIsUnchanged) {
  const int w = 64, h = 48;
  Lowlight engine(w, h);
  Bytes frame = Random(w * h * 3 / 2, 3);
  for (int i = 0; i < w * h; ++i) frame[i] /= 3;  // a dark frame
  const Bytes before = frame;
  EXPECT_EQ(engine.Run(frame, 0.7f), 1);
  EXPECT_TRUE(std::equal(frame.begin() + w * h, frame.end(), before.begin() + w * h));
  EXPECT_FALSE(std::equal(frame.begin(), frame.begin() + w * h, before.begin()));
}

// option_a outside 100..400 is 200, option_b outside 0..64 is 15.
TEST(LowlightEngine, OptionsOutsideTheirRangesTakeTheDefaults) {
  const int w = 80, h = 40;
  const Bytes frame = TwoZones(w, h);
  Bytes reference = frame;
  Lowlight(w, h, 200, 15).Run(reference, 1.f);
  for (auto options : {std::make_pair(99, 15), std::make_pair(401, 15), std::make_pair(-5, -1), std::make_pair(200, 65),
                       std::make_pair(200, -1), std::make_pair(1000, 1000)}) {
    Bytes f = frame;
    Lowlight(w, h, options.first, options.second).Run(f, 1.f);
    EXPECT_EQ(f, reference) << options.first << "/" << options.second;
  }
  // The values themselves are honoured: a higher cap lifts further, 100 does not lift at all.
  Bytes high = frame, none = frame;
  Lowlight(w, h, 400, 15).Run(high, 1.f);
  EXPECT_GT(MeanRatio(frame, high, w, h, true), MeanRatio(frame, reference, w, h, true));
  EXPECT_EQ(Lowlight(w, h, 100, 15).Run(none, 1.f), 0);
  EXPECT_EQ(none, frame);
}

TEST(LowlightEngine, RefusesBadArgumentsWithCodes) {
  ScopedContext ctx;
  vek::test::LogCapture log;
  VEKHANDLE engine = reinterpret_cast<VEKHANDLE>(1);
  EXPECT_EQ(VEKLowlightEngineCreate(ctx.get(), 0, 10, 200, 15, 0, &engine), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(VEKLowlightEngineCreate(ctx.get(), 10, -1, 200, 15, 0, &engine), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineCreate(ctx.get(), 20000, 10, 200, 15, 0, &engine), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineCreate(nullptr, 10, 10, 200, 15, 0, &engine), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineCreate(ctx.get(), 10, 10, 200, 15, 54, &engine), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKLowlightEngineCreate(ctx.get(), 10, 10, 200, 15, 5, &engine), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKLowlightEngineCreate(ctx.get(), 10, 10, 200, 15, 0, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_GT(log.Count("VEKLowlightEngineCreate"), 0);

  ASSERT_EQ(VEKLowlightEngineCreate(ctx.get(), 4, 4, 200, 15, 1, &engine), VEK_OK);
  Bytes frame(16, 50);
  float s = 0.5f;
  void* in[] = {frame.data(), &s};
  void* out[] = {frame.data(), nullptr};
  void* no_strength[] = {frame.data(), nullptr};
  void* no_dst[] = {nullptr, nullptr};
  EXPECT_EQ(VEKLowlightEngineDoProcess(engine, nullptr, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineDoProcess(engine, in, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineDoProcess(engine, no_strength, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineDoProcess(engine, in, no_dst), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineDoProcess(engine, in, out), VEK_OK);  // no result byte wanted
  EXPECT_EQ(VEKLowlightEngineDestroy(engine), VEK_OK);
  // A destroyed or foreign handle is refused, not dereferenced.
  EXPECT_EQ(VEKLowlightEngineDoProcess(engine, in, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineDestroy(engine), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKLowlightEngineDestroy(nullptr), VEK_ERR_INVALID_PARAM);
}

class LowlightEnginePaths : public vek::test::SimdPathTest {};

TEST_P(LowlightEnginePaths, MatchScalarOnOddSizes) {
  // Widths of twice an odd number, heights that leave partial blocks.
  for (int w : {2, 6, 22, 38, 70, 142, 1282}) {
    for (int h : {1, 2, 3, 5, 7, 13}) {
      for (float s : {0.35f, 1.f, -0.6f}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " s " << s);
        Bytes frame = Random(static_cast<size_t>(w) * h, w * 31 + h);
        for (auto& v : frame) v = static_cast<unsigned char>(v * 3 / 4);
        Bytes simd = frame, scalar = frame;
        Lowlight engine(w, h, 250, 10);
        const int changed = engine.Run(simd, s);
        int scalar_changed = -2;
        WithScalar([&] { scalar_changed = engine.Run(scalar, s); });
        ASSERT_EQ(simd, scalar);
        EXPECT_EQ(changed, scalar_changed);
      }
    }
  }
}
VEK_INSTANTIATE_SIMD_PATHS(LowlightEnginePaths);

}  // namespace
