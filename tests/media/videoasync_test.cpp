// The asynchronous video decoder: the producer's play-time steps, what the consumer receives when
// it is faster than the producer, the size it asks for, the formats it refuses, and a steady state
// that takes its frame blocks from the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/media_test_util.h"
#include "support/alloccount.h"
#include "vek/vekfunc.h"
#include "vek/vekmediadecoder_videoasync.h"

namespace vek {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// The frames a consumer was shown, with the repeats of a late producer (the previous frame handed
// out again) taken out.
std::vector<int> Distinct(const std::vector<int>& shown) {
  std::vector<int> out;
  for (int f : shown) {
    if (out.empty() || out.back() != f) out.push_back(f);
  }
  return out;
}

// a is b or the start of it.
bool StartsWith(const std::vector<int>& b, const std::vector<int>& a) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int SourceFrame(const std::vector<unsigned char>& nv12, int w, int h, const vekfixtures::VideoSpec& spec,
                const vekfixtures::Window& window) {
  const std::vector<unsigned char> rgb = AsRgb(nv12, w, h, VEKIMGFMT_NV12);
  double error = 0;
  const int frame = vekfixtures::MatchFrame(rgb.data(), w, h, spec.width, spec.height, spec.frames, window, &error);
  EXPECT_LT(error, kFrameTolerance);
  return frame;
}

vekfixtures::Window Whole(const vekfixtures::VideoSpec& spec) {
  return {0, 0, static_cast<double>(spec.width), static_cast<double>(spec.height)};
}

TEST(VideoAsyncSteps, ThePlayTimeMovesBySourceFrames) {
  struct Case {
    int frames;
    float duration_ms, interval_ms, play_ms;
    int step;
    float play_after;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // clang-format off
  for (Case c : {Case{300, 10000, 40, 80,   2, 120},
                 Case{300, 10000, 40, 120,  1, 160},
                 Case{300, 10000, 40, 9980, 2, 20},    // 301 - 299, wrapped
                 Case{300, 10000, 0,  500,  0, 500},   // a consumer that only asks for the next frame
                 Case{300, 10000, 40, 0,    1, 40},
                 Case{300, 0,     40, 0,    0, 0},     // no duration: the next frame each time
                 Case{300, nan,   40, 0,    0, 0}}) {
    // clang-format on
    SCOPED_TRACE(c.play_ms);
    float play = c.play_ms;
    EXPECT_EQ(VEKMediaDecoderVideoAsync::PlayStep(c.frames, c.duration_ms, c.interval_ms, &play), c.step);
    EXPECT_FLOAT_EQ(play, c.play_after);
  }
}

class VideoAsyncTest : public ::testing::Test {
 protected:
  void Open(const vekfixtures::VideoSpec& s) {
    spec = s;
    ASSERT_EQ(decoder.Init(FixtureVideo(spec), false), VEK_OK);
  }
  void TearDown() override { EXPECT_EQ(decoder.Uninit(), VEK_OK); }
  std::vector<unsigned char> Next(int w, int h, float duration_ms = 0) {
    VEKMediaFrame out;
    EXPECT_EQ(decoder.GetNextFrameWithDuration(w, h, VEKIMGFMT_NV12, duration_ms, out), VEK_OK);
    return out != nullptr ? *out : std::vector<unsigned char>();
  }
  vekfixtures::VideoSpec spec;
  VEKMediaDecoderVideoAsync decoder;
};

TEST_F(VideoAsyncTest, AnIntervalOfZeroStepsOneFrameAtATime) {
  Open(Spec(160, 96, 40));
  std::vector<int> shown;
  // A time that is negative or no number counts as 0 too.
  const float durations[] = {0, -40, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
  for (int k = 0; k < 12; ++k) {
    VEKMediaFrame out;
    ASSERT_EQ(decoder.GetNextFrameWithDuration(160, 96, VEKIMGFMT_NV12, durations[k % 4], out), VEK_OK);
    shown.push_back(SourceFrame(*out, 160, 96, spec, Whole(spec)));
    Pause(40);  // the producer keeps two waiting
  }
  // Every next frame in turn (a producer running late hands out the previous one again).
  const std::vector<int> distinct = Distinct(shown);
  for (size_t k = 0; k < distinct.size(); ++k) EXPECT_EQ(distinct[k], static_cast<int>(k)) << ::testing::PrintToString(shown);
  EXPECT_GE(distinct.size(), 6u) << ::testing::PrintToString(shown);
}

TEST_F(VideoAsyncTest, PlayTimeStepsThroughTheSource) {
  Open(Spec(160, 96, 60));  // 30 fps: 40 ms spans 1.2 frames
  std::vector<int> shown;
  for (int k = 0; k < 10; ++k) {
    shown.push_back(SourceFrame(Next(160, 96, 40), 160, 96, spec, Whole(spec)));
    Pause(40);
  }
  // The first frame was decoded before the consumer's interval was known (33.3 ms); the second
  // round ran before or after the first call set 40 ms. From then on each step follows
  // int(frames * t / duration + 0.5) over the play time.
  auto expected = [](float second_interval) {
    float play = 33.3333f;
    std::vector<int> frames = {0};
    int at = 0;
    at += VEKMediaDecoderVideoAsync::PlayStep(60, 2000, second_interval, &play);
    frames.push_back(at);
    while (frames.size() < 10) {
      at += VEKMediaDecoderVideoAsync::PlayStep(60, 2000, 40, &play);
      frames.push_back(at);
    }
    return frames;
  };
  const std::vector<int> distinct = Distinct(shown);
  EXPECT_TRUE(StartsWith(expected(33.3333f), distinct) || StartsWith(expected(40), distinct))
      << ::testing::PrintToString(shown);
  EXPECT_GE(distinct.size(), 6u) << ::testing::PrintToString(shown);
}

TEST_F(VideoAsyncTest, AConsumerFasterThanTheProducerReceivesThePreviousFrame) {
  Open(Spec(640, 360, 60));
  std::vector<std::vector<unsigned char>> frames;
  for (int k = 0; k < 12; ++k) frames.push_back(Next(320, 180, 33));
  int repeats = 0;
  for (size_t k = 1; k < frames.size(); ++k) {
    if (frames[k] == frames[k - 1]) {
      ++repeats;
    } else {
      EXPECT_LT(SourceFrame(frames[k - 1], 320, 180, spec, Whole(spec)),
                SourceFrame(frames[k], 320, 180, spec, Whole(spec)));
    }
  }
  // Twelve calls in a row outrun a producer that makes at most one frame per call.
  EXPECT_GE(repeats, 1);
}

TEST_F(VideoAsyncTest, TheFirstFrameIsFittedFromTheSourceSizeAndLaterOnesComeAtTheAskedSize) {
  LogCapture log;
  Open(Spec(160, 96, 30));
  // Sizes of the source's aspect, so the file decoder decodes at exactly the size it is asked.
  std::vector<unsigned char> first = Next(80, 48);
  EXPECT_EQ(SourceFrame(first, 80, 48, spec, Whole(spec)), 0);
  for (int k = 0; k < 4; ++k) {
    Pause(30);
    Next(80, 48);
  }
  Pause(30);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Next(40, 24).size(), 40u * 24 * 3 / 2);
    Pause(30);
  }
  const std::vector<Decoded> decoded = DecodedFrames(log);
  ASSERT_GE(decoded.size(), 8u);
  // Decoded at the source size until the first call, then at 80 x 48, then at 40 x 24 (what was
  // waiting at the old size when the size changed was fitted).
  size_t k = 0;
  while (k < decoded.size() && decoded[k].w == 160) ++k;
  EXPECT_GE(k, 1u);
  EXPECT_LE(k, 2u);
  const size_t middle = k;
  while (k < decoded.size() && decoded[k].w == 80) ++k;
  EXPECT_GE(k - middle, 3u);
  for (; k < decoded.size(); ++k) {
    EXPECT_EQ(decoded[k].w, 40);
    EXPECT_EQ(decoded[k].h, 24);
  }
}

TEST_F(VideoAsyncTest, PackedFormatsShowTheFrameInTheirOrder) {
  Open(Spec(160, 96, 30));
  int previous = -1;
  for (_VEKImgFmt fmt : {VEKIMGFMT_RGB, VEKIMGFMT_BGR, VEKIMGFMT_NV12, VEKIMGFMT_BGR, VEKIMGFMT_RGB}) {
    VEKMediaFrame out;
    ASSERT_EQ(decoder.GetNextFrame(80, 48, fmt, out), VEK_OK);
    ASSERT_EQ(out->size(), fmt == VEKIMGFMT_NV12 ? 80u * 48 * 3 / 2 : 80u * 48 * 3);
    const std::vector<unsigned char> rgb = AsRgb(*out, 80, 48, fmt);
    double error = 0;
    const int frame = vekfixtures::MatchFrame(rgb.data(), 80, 48, 160, 96, 30, Whole(spec), &error);
    EXPECT_LT(error, kFrameTolerance) << fmt;
    EXPECT_EQ(frame, previous + 1) << fmt;
    previous = frame;
    Pause(40);
  }
}

TEST(VideoAsync, ReadsRefuseFormatsAndSizes) {
  VEKMediaDecoderVideoAsync decoder;
  ASSERT_EQ(decoder.Init(FixtureVideo(Spec(160, 96, 10)), false), VEK_OK);
  struct Case {
    int w, h;
    _VEKImgFmt fmt;
    VEKErrorCode_ code;
    const char* line;  // null: no line at all
  };
  for (Case c : {Case{640, 360, VEKIMGFMT_NV21, VEK_ERR_NOT_SUPPORTED, nullptr},
                 Case{640, 360, VEKIMGFMT_RGBA, VEK_ERR_NOT_SUPPORTED, nullptr},
                 Case{641, 360, VEKIMGFMT_NV12, VEK_ERR_NOT_SUPPORTED, "Decoder cannot output odd size[641,360]\n"},
                 Case{640, 361, VEKIMGFMT_RGB, VEK_ERR_NOT_SUPPORTED, "Decoder cannot output odd size[640,361]\n"},
                 Case{-2, 360, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM, "the output size [-2,360] is not valid"},
                 Case{0, 0, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM, "the output size [0,0] is not valid"},
                 Case{65536, 65536, VEKIMGFMT_BGR, VEK_ERR_INVALID_PARAM,
                      "the output size [65536,65536] is not valid"}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    LogCapture log;
    VEKMediaFrame out;
    EXPECT_EQ(decoder.GetNextFrameWithDuration(c.w, c.h, c.fmt, 40, out), c.code);
    EXPECT_EQ(out, nullptr);
    if (c.line == nullptr) {
      EXPECT_EQ(log.Count(""), 0) << log.Dump();
    } else {
      EXPECT_TRUE(log.Has("vek.VEKMediaDecoderVideoAsync", 3, c.line)) << log.Dump();
    }
  }
  // The refused sizes never reached the producer: the next frame comes at the asked size.
  VEKMediaFrame out;
  ASSERT_EQ(decoder.GetNextFrame(80, 48, VEKIMGFMT_NV12, out), VEK_OK);
  EXPECT_EQ(out->size(), 80u * 48 * 3 / 2);
  int w = 0, h = 0, frames = 0, rotation = -1, type = 0;
  float duration = 0;
  EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &frames, &rotation, &duration), VEK_OK);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 96);
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(rotation, 0);
  EXPECT_FLOAT_EQ(duration, 10 * 1000.0f / 30);
  EXPECT_EQ(decoder.GetMediaType(&type), VEK_OK);
  EXPECT_EQ(type, VEK_MEDIA_TYPE_VIDEO);
  for (VEKErrorCode_ code : {decoder.GetNextDurFrame(64, 64, VEKIMGFMT_NV12, 1, out),
                             decoder.GetFrameAt(0.5f, 64, 64, VEKIMGFMT_NV12, out), decoder.EnableLoopMode(true),
                             decoder.IsDecodeFinished(nullptr), decoder.Init(nullptr, 64, 64, VEKIMGFMT_RGB, false)}) {
    EXPECT_EQ(code, VEK_ERR_NOT_SUPPORTED);
  }
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
}

TEST(VideoAsync, StartAndStopFromAnyState) {
  const std::string path = FixtureVideo(Spec(640, 360, 60));
  {
    // Never started: reads find no frame, Uninit and the destructor have nothing to stop.
    VEKMediaDecoderVideoAsync idle;
    LogCapture log;
    VEKMediaFrame out;
    EXPECT_EQ(idle.GetNextFrame(64, 64, VEKIMGFMT_NV12, out), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has("vek.VEKMediaDecoderVideoAsync", 3, "the _cur_frame is nullptr"));
    EXPECT_EQ(idle.Uninit(), VEK_OK);
  }
  {
    VEKMediaDecoderVideoAsync missing;
    LogCapture log;
    EXPECT_EQ(missing.Init("/no/such/clip.mp4", false), VEK_ERR_FILE_NOT_EXIST);
    EXPECT_TRUE(log.Has("vek.VEKMediaDecoderVideoAsync", 3, "create decoder failed, ret:26"));
    EXPECT_TRUE(log.Has("vek.VEKMediaDecoderVideoAsync", 3, "create the decoder failed, ret:26"));
    EXPECT_EQ(missing.Uninit(), VEK_OK);
  }
  for (bool uninit : {true, false}) {
    SCOPED_TRACE(uninit ? "Uninit" : "dropped");
    auto decoder = std::make_unique<VEKMediaDecoderVideoAsync>();
    ASSERT_EQ(decoder->Init(path, false), VEK_OK);
    EXPECT_EQ(decoder->Init(path, false), VEK_ERR_WRONG_STATE);
    VEKMediaFrame out;
    ASSERT_EQ(decoder->GetNextFrame(320, 180, VEKIMGFMT_NV12, out), VEK_OK);
    const Clock::time_point start = Clock::now();
    if (uninit) {
      EXPECT_EQ(decoder->Uninit(), VEK_OK);
      EXPECT_EQ(decoder->GetNextFrame(320, 180, VEKIMGFMT_NV12, out), VEK_ERR_WRONG_STATE);
      // Started again after Uninit.
      ASSERT_EQ(decoder->Init(path, false), VEK_OK);
      ASSERT_EQ(decoder->GetNextFrame(320, 180, VEKIMGFMT_NV12, out), VEK_OK);
    }
    decoder.reset();
    EXPECT_LT(MsSince(start), 2000);
  }
}

TEST(VideoAsync, SteadyPlaybackTakesItsFrameBlocksFromThePool) {
  if (!AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  VEKMediaDecoderVideoAsync decoder;
  ASSERT_EQ(decoder.Init(FixtureVideo(Spec(320, 180, 90)), false), VEK_OK);
  const size_t block = 320 * 180 * 3 / 2;
  VEKMediaFrame out;
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(decoder.GetNextFrameWithDuration(320, 180, VEKIMGFMT_NV12, 33, out), VEK_OK);
    Pause(10);
  }
  AllocationCounter counter;
  counter.Start();
  for (int k = 0; k < 30; ++k) {
    ASSERT_EQ(decoder.GetNextFrameWithDuration(320, 180, VEKIMGFMT_NV12, 33, out), VEK_OK);
    Pause(10);
  }
  counter.Stop();
  EXPECT_LT(counter.largest(), block) << counter.count() << " allocations";
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
}

}  // namespace
}  // namespace test
}  // namespace vek
