// The threaded decoders beside loops written directly on libavcodec, libswscale and OpenCV over the
// same files, one decoder thread on both sides: what the asynchronous decoder's consumer pays for a
// frame, what pre-decoding a whole video into a picture sequence costs, and one fitted read of it.
#include <chrono>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "media_direct.h"
#include "tools/fixtures/vekfixtures.h"
#include "vek/vekmediadecoder_video2picseq.h"
#include "vek/vekmediadecoder_videoasync.h"
#include "vekmedia/vekmedia.h"

namespace {

using vekbench::DirectDecoder;

constexpr int kWarmUp = 3;

// 1280 x 720 at 30 fps; the picture sequence reads a 10 s one.
std::string Video(int frames) {
  vekfixtures::VideoSpec spec;
  spec.width = 1280;
  spec.height = 720;
  spec.frames = frames;
  return vekfixtures::CachedVideo(vekfixtures::CacheDir(), spec);
}

void WaitFinished(vek::VEKMediaDecoderVideo2PicSeq& decoder) {
  bool finished = false;
  while (decoder.IsDecodeFinished(&finished) == VEK_OK && !finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The consumer's call in steady state: the producer decodes on its own thread meanwhile.
void AsyncConsumer(benchmark::State& state) {
  VEKMediaSetDecoderThreads(1);
  vek::VEKMediaDecoderVideoAsync decoder;
  if (decoder.Init(Video(60), false) != VEK_OK) {
    state.SkipWithError("no fixture");
    return;
  }
  vek::VEKMediaFrame out;
  for (int i = 0; i < kWarmUp; ++i) {
    decoder.GetNextFrameWithDuration(1280, 720, VEKIMGFMT_NV12, 33.3f, out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto _ : state) {
    decoder.GetNextFrameWithDuration(1280, 720, VEKIMGFMT_NV12, 33.3f, out);
    benchmark::DoNotOptimize(out->data());
  }
  decoder.Uninit();
}

// What the consumer would pay without the producer: one decode and scale of the frame.
void DirectFrame(benchmark::State& state) {
  DirectDecoder direct(Video(60));
  std::vector<uint8_t> out(1280 * 720 * 3 / 2);
  for (int i = 0; i < kWarmUp; ++i) direct.Scale(direct.Next(), 1280, 720, out.data());
  for (auto _ : state) {
    direct.Scale(direct.Next(), 1280, 720, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// A whole 10 s video pre-decoded at rate 10, from Init to the last picture.
void PreDecode(benchmark::State& state) {
  VEKMediaSetDecoderThreads(1);
  const std::string path = Video(300);
  for (auto _ : state) {
    auto decoder = std::make_unique<vek::VEKMediaDecoderVideo2PicSeq>(10, false, -1, -1);
    if (decoder->Init(path, false) != VEK_OK) {
      state.SkipWithError("no fixture");
      break;
    }
    WaitFinished(*decoder);
    // Releasing the pictures is not part of pre-decoding.
    state.PauseTiming();
    decoder->Uninit();
    decoder.reset();
    state.ResumeTiming();
  }
}

// Every frame decoded and converted to NV12 directly.
void DirectPreDecode(benchmark::State& state) {
  const std::string path = Video(300);
  std::vector<uint8_t> out(1280 * 720 * 3 / 2);
  for (auto _ : state) {
    DirectDecoder direct(path);
    while (const AVFrame* f = direct.NextOnce()) direct.Scale(f, 1280, 720, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// One read of a stored 1280 x 720 picture fitted to 640 x 360.
void FittedRead(benchmark::State& state) {
  VEKMediaSetDecoderThreads(1);
  vek::VEKMediaDecoderVideo2PicSeq decoder(10, false, -1, -1);
  if (decoder.Init(Video(300), false) != VEK_OK) {
    state.SkipWithError("no fixture");
    return;
  }
  WaitFinished(decoder);
  vek::VEKMediaFrame out;
  for (int i = 0; i < kWarmUp; ++i) decoder.GetNextFrame(640, 360, VEKIMGFMT_NV12, out);
  for (auto _ : state) {
    decoder.GetNextFrame(640, 360, VEKIMGFMT_NV12, out);
    benchmark::DoNotOptimize(out->data());
  }
  decoder.Uninit();
}

// The same fit with OpenCV: both planes of a stored picture resized.
void CvResizePlanes(benchmark::State& state) {
  DirectDecoder direct(Video(60));
  std::vector<uint8_t> picture(1280 * 720 * 3 / 2), out(640 * 360 * 3 / 2);
  direct.Scale(direct.Next(), 1280, 720, picture.data());
  cv::Mat y(720, 1280, CV_8UC1, picture.data()), uv(360, 640, CV_8UC2, picture.data() + 1280 * 720);
  cv::Mat y_out(360, 640, CV_8UC1, out.data()), uv_out(180, 320, CV_8UC2, out.data() + 640 * 360);
  for (auto _ : state) {
    cv::resize(y, y_out, y_out.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv, uv_out, uv_out.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data());
  }
}

// Medians of several runs: decoding times on a shared machine swing by more than the limits allow.
constexpr int kRepetitions = 5;
BENCHMARK(AsyncConsumer)
    ->Name("AsyncFrame/1280x720_nv12/vek")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(DirectFrame)
    ->Name("AsyncFrame/1280x720_nv12/ffmpeg")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(PreDecode)
    ->Name("PreDecode/1280x720_10s_rate10/vek")->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(DirectPreDecode)
    ->Name("PreDecode/1280x720_10s_rate10/ffmpeg")->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(FittedRead)
    ->Name("SequenceRead/1280x720_to_640x360/vek")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(CvResizePlanes)
    ->Name("SequenceRead/1280x720_to_640x360/opencv")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

const bool kTargets = [] {
  // A pre-decoding row lasts seconds: both sides take their turns under the same load.
  vekbench::InterleaveRepetitions();
  vekbench::ExpectRatio("AsyncFrame/1280x720_nv12", "ffmpeg", 0.2);
  vekbench::ExpectRatio("PreDecode/1280x720_10s_rate10", "ffmpeg", 1.2);
  vekbench::ExpectRatio("SequenceRead/1280x720_to_640x360", "opencv", 0.8);
  return true;
}();

}  // namespace
