// The core's video-denoise engine on generated sequences: a textured still scene and a moving
// square under Gaussian noise of sigma 8 (fixed seeds), scene cuts, the spatial-only engine, NV12
// against NV21, the strengths, refusals, and every kernel path against the scalar one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "support/deviceanswers.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_enhance.h"

namespace {

using vek::test::ScopedContext;
using Bytes = std::vector<unsigned char>;
constexpr int kNV21 = 5, kNV12 = 6;

// Clamps before rounding, so the cast cannot wrap: -3 gives 0, 254.6 gives 255 and 300 gives 255.
unsigned char Clip(double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// An NV12 frame: a textured background (scene 0 or 1), optionally a bright square at (sx, sy).
Bytes Scene(int w, int h, int scene = 0, int sx = -1, int sy = 0, int side = 24) {
  // Full-size luma followed by interleaved chroma at half the size each way: a 4x4 frame takes 16
  // + 8 = 24 bytes. Width and height must be even.
  Bytes f(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double v = scene == 0 ? 105 + 35 * std::sin(x / 5.0) * std::cos(y / 7.0) + 0.2 * x
                            : 150 - 45 * std::cos(x / 9.0 + y / 4.0) - 0.15 * y;
      if ((x / 32 + y / 24) % 3 == 0) v += scene == 0 ? 25 : -30;  // edges
      if (sx >= 0 && x >= sx && x < sx + side && y >= sy && y < sy + side) v = 225;
      f[static_cast<size_t>(y) * w + x] = Clip(v);
    }
  }
  unsigned char* uv = f.data() + static_cast<size_t>(w) * h;
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      // A chroma sample covers 2x2 luma pixels and is tested at the top left one. With sx = 15 and
      // side = 24, columns 8 to 19 count as inside, since 2 * 8 = 16 and 2 * 19 = 38 lie within 15
      // to 38.
      const bool in_square = sx >= 0 && 2 * x >= sx && 2 * x < sx + side && 2 * y >= sy && 2 * y < sy + side;
      uv[y * w + 2 * x] = in_square ? 90 : Clip(128 + 20 * std::sin(x / 6.0) + (scene ? 30 : 0));
      uv[y * w + 2 * x + 1] = in_square ? 200 : Clip(128 - 15 * std::cos(y / 5.0));
    }
  }
  return f;
}

// Adds noise to luma and chroma alike. The generator is passed by reference, so repeated calls on
// one clean frame give different noise, while the seed keeps the whole sequence repeatable.
Bytes Noisy(const Bytes& clean, std::mt19937& rng, double sigma = 8) {
  std::normal_distribution<double> noise(0, sigma);
  Bytes f(clean.size());
  for (size_t i = 0; i < f.size(); ++i) f[i] = Clip(clean[i] + noise(rng));
  return f;
}

// Reads only the first w * h bytes, so chroma errors do not count. Noise of sigma 8 has a mean
// squared error near 64, which gives about 30 dB; identical luma gives infinity.
double PsnrLuma(const Bytes& a, const Bytes& b, int w, int h) {
  double se = 0;
  for (int i = 0; i < w * h; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 / (se / (w * h)));
}

Bytes SwapChroma(Bytes f, int w, int h) {
  for (size_t i = static_cast<size_t>(w) * h; i + 1 < f.size(); i += 2) std::swap(f[i], f[i + 1]);
  return f;
}

// Owns one engine together with the context it was created on. The destructor body runs before the
// members are destroyed, so the engine goes first and its context outlives it. A temporal engine
// carries history from one Run to the next, so the order of calls is part of each test, and a
// comparison needs a separate Denoiser for each sequence.
class Denoiser {
 public:
  Denoiser(int w, int h, int option = 2, bool temporal = true, int mode = 0) {
    EXPECT_EQ(VEKVideoDenoiseEngineCreate(ctx_.get(), w, h, option, mode, temporal, &engine_), VEK_OK);
  }
  ~Denoiser() {
    if (engine_ != nullptr) VEKVideoDenoiseEngineDestroy(engine_);
  }
  // The engine overwrites its input, so the frame is taken by value and the caller keeps the noisy
  // original for comparison. One plane pointer is enough because the chroma follows the luma in
  // the same buffer.
  Bytes Run(Bytes frame, int fmt = kNV12) {
    unsigned char* planes[] = {frame.data()};
    EXPECT_EQ(VEKVideoDenoiseDoProcessInplace(engine_, planes, fmt), VEK_OK);
    return frame;
  }
  VEKHANDLE get() const { return engine_; }

 private:
  ScopedContext ctx_;
  VEKHANDLE engine_ = nullptr;
};

// The still scene after eight frames: well above the noisy frame and above a bilateral filter.
TEST(DenoiseEngine, StillSceneGainsOverNoiseAndBilateral) {
  const int w = 192, h = 108;
  const Bytes clean = Scene(w, h);
  std::mt19937 rng(11);
  Denoiser denoiser(w, h, 2);
  Bytes noisy, out;
  for (int i = 0; i < 8; ++i) {
    noisy = Noisy(clean, rng);
    out = denoiser.Run(noisy);
  }
  // The matrix wraps the luma at the start of noisy without copying it. The filter allocates its
  // own output in one continuous block, which is why w * h bytes can be copied from it in one go
  // below.
  cv::Mat luma(h, w, CV_8UC1, noisy.data()), filtered;
  cv::bilateralFilter(luma, filtered, 5, 20, 3);
  const Bytes bilateral(filtered.data, filtered.data + w * h);
  const double noisy_db = PsnrLuma(noisy, clean, w, h), ours = PsnrLuma(out, clean, w, h);
  const double bilateral_db = PsnrLuma(bilateral, clean, w, h);
  // A gain of 4 dB means that at most about 40% of the noisy frame's squared error is left.
  EXPECT_GE(ours, noisy_db + 4) << "noisy " << noisy_db;
  EXPECT_GT(ours, bilateral_db);
  RecordProperty("psnr_noisy", std::to_string(noisy_db));
  RecordProperty("psnr_ours", std::to_string(ours));
  RecordProperty("psnr_bilateral", std::to_string(bilateral_db));
}

// Where the square was a frame ago the background shows, not a trail of the square; where it is
// now, the square, not the background behind it.
TEST(DenoiseEngine, MovingSquareLeavesNoTrail) {
  const int w = 192, h = 108, side = 24, step = 6;
  std::mt19937 rng(12);
  Denoiser denoiser(w, h, 2);
  Bytes out, clean;
  int x = 20;
  for (int i = 0; i < 8; ++i, x += step) {
    clean = Scene(w, h, 0, x, 40, side);
    out = denoiser.Run(Noisy(clean, rng));
  }
  // The loop has already moved x on to 68, so the last frame drew the square at 62. Columns 56 to
  // 61 are the strip it has just left, and columns 62 to 85 are the square itself.
  const int last = x - step;  // the square's position in the last frame
  double vacated_abs = 0, vacated_signed = 0, square_abs = 0;
  int vacated = 0, square = 0;
  for (int y = 40; y < 40 + side; ++y) {
    for (int xx = last - step; xx < last + side; ++xx) {
      const int i = y * w + xx;
      const double err = out[i] - clean[i];
      if (xx < last) {
        vacated_abs += std::fabs(err);
        vacated_signed += err;
        ++vacated;
      } else {
        square_abs += std::fabs(err);
        ++square;
      }
    }
  }
  EXPECT_LE(vacated_abs / vacated, 8.0);
  // The background stays darker than the square, so a trail pushes errors upward. Noise left over
  // has both signs and largely cancels in this mean, which makes a small consistent pull visible.
  EXPECT_LE(vacated_signed / vacated, 3.0);  // not pulled toward the square's 225
  EXPECT_LE(square_abs / square, 8.0);
}

// A fade changes every pixel a little each frame; the history follows it instead of lagging.
TEST(DenoiseEngine, FadesDoNotLag) {
  const int w = 160, h = 96;
  const Bytes scene = Scene(w, h);
  std::mt19937 rng(18);
  Denoiser denoiser(w, h, 2);
  double noisy_rms = 0, out_rms = 0;
  for (int i = 0; i < 12; ++i) {
    const double light = 1.0 - 0.04 * i;  // 4% darker every frame
    Bytes clean = scene;
    for (int k = 0; k < w * h; ++k) clean[k] = Clip(scene[k] * light);
    // Chroma fades toward the neutral 128 instead of 0; scaling it like luma would shift the
    // colours.
    for (size_t k = w * h; k < clean.size(); ++k) clean[k] = Clip(128 + (scene[k] - 128) * light);
    const Bytes noisy = Noisy(clean, rng);
    const Bytes out = denoiser.Run(noisy);
    double se_noisy = 0, se_out = 0;
    for (int k = 0; k < w * h; ++k) {
      se_noisy += (noisy[k] - clean[k]) * (noisy[k] - clean[k]);
      se_out += (out[k] - clean[k]) * (out[k] - clean[k]);
    }
    // Overwritten on every pass, so the check below judges the twelfth frame, where the light is
    // down to 0.56 and any lag has had eleven steps to build up.
    noisy_rms = std::sqrt(se_noisy / (w * h));
    out_rms = std::sqrt(se_out / (w * h));
  }
  EXPECT_LT(out_rms, noisy_rms * 0.5) << "noisy " << noisy_rms << " out " << out_rms;
  RecordProperty("fade_rms", std::to_string(out_rms) + " of " + std::to_string(noisy_rms));
}

// The first frame, and the first after a cut, is the spatial filter of that frame alone.
TEST(DenoiseEngine, FirstFrameAndFirstAfterACutShowOnlyTheirOwnScene) {
  const int w = 128, h = 72;
  std::mt19937 rng(13);
  const Bytes a = Scene(w, h, 0), b = Scene(w, h, 1);
  Denoiser temporal(w, h, 2);
  Denoiser spatial(w, h, 2, false);
  const Bytes first = Noisy(a, rng);
  EXPECT_EQ(temporal.Run(first), spatial.Run(first));
  // The spatial engine can skip these frames because it keeps no history. The comparison after the
  // cut is byte for byte, so even a slight blend with the old scene would fail it.
  for (int i = 0; i < 7; ++i) temporal.Run(Noisy(a, rng));
  const Bytes cut = Noisy(b, rng);
  EXPECT_EQ(temporal.Run(cut), spatial.Run(cut));
  // The next frame of the new scene is averaged again.
  const Bytes next = Noisy(b, rng);
  EXPECT_NE(temporal.Run(next), spatial.Run(next));
}

TEST(DenoiseEngine, WithoutHistoryEachFrameStandsAlone) {
  const int w = 96, h = 64;
  std::mt19937 rng(14);
  const Bytes clean = Scene(w, h);
  Denoiser spatial(w, h, 3, false);
  Bytes frame;
  for (int i = 0; i < 3; ++i) spatial.Run(frame = Noisy(clean, rng));
  frame = Noisy(clean, rng);
  const Bytes out = spatial.Run(frame);
  // A new engine that has seen nothing must give the same bytes as one that has already run three
  // frames, so nothing may carry over.
  EXPECT_EQ(out, Denoiser(w, h, 3, false).Run(frame));
  // The spatial filter smooths the luma and leaves the chroma alone.
  EXPECT_GT(PsnrLuma(out, clean, w, h), PsnrLuma(frame, clean, w, h) + 1);
  EXPECT_TRUE(std::equal(out.begin() + w * h, out.end(), frame.begin() + w * h));
}

TEST(DenoiseEngine, Nv12AndNv21AgreeWithTheChromaSwapped) {
  const int w = 96, h = 64;
  std::mt19937 rng(15);
  Denoiser nv12(w, h, 2), nv21(w, h, 2);
  for (int i = 0; i < 5; ++i) {
    const Bytes frame = Noisy(Scene(w, h, 0, 10 + 5 * i, 20), rng);
    // Both engines receive the same picture in their own byte order. Swapping the first result
    // back makes the bytes comparable, and five frames bring the history into the comparison.
    EXPECT_EQ(SwapChroma(nv12.Run(frame, kNV12), w, h), nv21.Run(SwapChroma(frame, w, h), kNV21)) << i;
  }
}

// A frame of the other chroma order restarts the history as a cut does.
TEST(DenoiseEngine, FormatChangeRestartsTheHistory) {
  const int w = 64, h = 48;
  std::mt19937 rng(16);
  const Bytes clean = Scene(w, h);
  Denoiser denoiser(w, h, 2);
  for (int i = 0; i < 3; ++i) denoiser.Run(Noisy(clean, rng), kNV12);
  const Bytes frame = Noisy(clean, rng);
  // The bytes were laid out as NV12, but both engines are told NV21, so the swapped colours affect
  // both sides equally.
  EXPECT_EQ(denoiser.Run(frame, kNV21), Denoiser(w, h, 2, false).Run(frame, kNV21));
}

TEST(DenoiseEngine, StrengthsOutsideOneToThreeCountAsOne) {
  const int w = 64, h = 48;
  const Bytes clean = Scene(w, h);
  auto run = [&](int option) {
    // Seeding inside the lambda gives every strength the same four noisy frames. With a shared
    // generator the equality checks below would compare different inputs.
    std::mt19937 rng(17);
    Denoiser denoiser(w, h, option);
    Bytes out;
    for (int i = 0; i < 4; ++i) out = denoiser.Run(Noisy(clean, rng, 10));
    return out;
  };
  const Bytes light = run(1);
  for (int option : {0, -1, 4, 100}) EXPECT_EQ(run(option), light) << option;
  EXPECT_NE(run(2), light);
  EXPECT_GT(PsnrLuma(run(3), clean, w, h), PsnrLuma(light, clean, w, h));
}

TEST(DenoiseEngine, RefusalsAndInfo) {
  ScopedContext ctx;
  vek::test::LogCapture log;
  // Starts as a non-null value, so the first refusal passes only if the call really resets the
  // handle.
  VEKHANDLE engine = reinterpret_cast<VEKHANDLE>(1);
  struct Size {
    // The sizes are zero, negative, odd and oversized, in that order. 20000 is even, so it is
    // refused for its magnitude alone.
    int w, h;
  } bad[] = {{0, 4}, {4, 0}, {-2, 4}, {5, 4}, {4, 7}, {20000, 2}};
  for (const Size& s : bad) {
    EXPECT_EQ(VEKVideoDenoiseEngineCreate(ctx.get(), s.w, s.h, 1, 0, true, &engine), VEK_ERR_INVALID_PARAM)
        << s.w << "x" << s.h;
    EXPECT_EQ(engine, nullptr);
  }
  EXPECT_EQ(VEKVideoDenoiseEngineCreate(nullptr, 4, 4, 1, 0, true, &engine), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKVideoDenoiseEngineCreate(ctx.get(), 4, 4, 1, 54, true, &engine), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKVideoDenoiseEngineCreate(ctx.get(), 4, 4, 1, 0, true, nullptr), VEK_ERR_INVALID_PARAM);
  {
    // Both modes of a two-mode engine must run here.
    vek::test::ScopedDeviceAnswers answers("mode3=1,0;mode1=0,5");
    EXPECT_EQ(VEKVideoDenoiseEngineComplexCreate(ctx.get(), 4, 4, 1, 3, 1, true, false, &engine),
              VEK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(VEKVideoDenoiseEngineComplexCreate(ctx.get(), 4, 4, 1, 3, 54, true, false, &engine),
              VEK_ERR_INVALID_PARAM);
    // This engine outlives the scoped answers and serves the rest of the test, so its strength of
    // 2, its modes 3 and 0 and its missing history are what the info must report.
    ASSERT_EQ(VEKVideoDenoiseEngineComplexCreate(ctx.get(), 4, 4, 2, 3, 0, false, false, &engine), VEK_OK);
  }
  vek::VideoDenoiseEngineInfo info{};
  ASSERT_EQ(vek::GetVideoDenoiseEngineInfo(engine, &info), VEK_OK);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.strength, 2);
  EXPECT_FALSE(info.temporal);
  EXPECT_EQ(info.running_mode, 3);
  EXPECT_EQ(info.second_running_mode, 0);

  Bytes frame(24, 77);
  const Bytes before = frame;
  unsigned char* planes[] = {frame.data()};
  for (int fmt : {0, 4, 7, -1}) {
    EXPECT_EQ(VEKVideoDenoiseDoProcessInplace(engine, planes, fmt), VEK_ERR_NOT_SUPPORTED) << fmt;
    // Processing is in place, so a refused format must leave the caller's pixels untouched.
    EXPECT_EQ(frame, before);
  }
  unsigned char* none[] = {nullptr};
  EXPECT_EQ(VEKVideoDenoiseDoProcessInplace(engine, none, kNV12), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKVideoDenoiseDoProcessInplace(engine, nullptr, kNV12), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKVideoDenoiseEngineDestroy(engine), VEK_OK);
  // The old handle value is passed on purpose: after the destroy, processing, the info query and a
  // second destroy must each refuse it.
  EXPECT_EQ(VEKVideoDenoiseDoProcessInplace(engine, planes, kNV12), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::GetVideoDenoiseEngineInfo(engine, &info), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKVideoDenoiseEngineDestroy(engine), VEK_ERR_INVALID_PARAM);
  EXPECT_GT(log.Count("VEKVideoDenoiseEngineCreate"), 0);
}

class DenoiseEnginePaths : public vek::test::SimdPathTest {};

TEST_P(DenoiseEnginePaths, MatchScalarOverASequence) {
  // Widths of twice an odd number, small heights; a square moving through noise, then a cut.
  for (int w : {2, 6, 14, 34, 66, 642}) {
    for (int h : {2, 4, 6, 10}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      std::mt19937 rng(w * 17 + h);
      // Each engine builds its own history from the same frames, so a difference in stored state
      // can also surface in a later frame.
      Denoiser simd(w, h, 2), scalar(w, h, 2);
      for (int i = 0; i < 5; ++i) {
        // The square is 3 pixels wide and moves 2 per frame, so it overlaps its last position; in
        // the narrowest frames it soon leaves the picture. The fifth frame switches to the other
        // scene.
        Bytes frame = Noisy(Scene(w, h, i == 4 ? 1 : 0, 2 * i, 0, 3), rng, 9);
        if (i == 2 || i == 3) {
          // Both frames are scaled by the same 7/8, so 200 becomes 175 in each: the light drops at
          // the third frame and holds at the fourth.
          for (auto& v : frame) v = static_cast<unsigned char>(v * 7 / 8);  // a fade
        }
        const Bytes ours = simd.Run(frame);
        Bytes reference;
        // Only the reference runs inside WithScalar; the other engine has already run on the path
        // under test. Results must match exactly, with no tolerance for rounding.
        WithScalar([&] { reference = scalar.Run(frame); });
        ASSERT_EQ(ours, reference) << "frame " << i;
      }
    }
  }
}
VEK_INSTANTIATE_SIMD_PATHS(DenoiseEnginePaths);

}  // namespace
