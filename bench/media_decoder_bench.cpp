// The file decoder and the JPEG encoder beside loops written directly on libavcodec, libswscale,
// OpenCV and TurboJPEG over the same files and frames, one decoder thread on both sides.
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "media_direct.h"
#include "tools/fixtures/vekfixtures.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vek/vekmediaencoder.h"
#include "vekmedia/vekmedia.h"

namespace {

using vekbench::DirectDecoder;

constexpr int kWarmUp = 3;

std::string Video(int w, int h, int rotation) {
  vekfixtures::VideoSpec spec;
  spec.width = w;
  spec.height = h;
  spec.frames = 60;
  spec.rotation = rotation;
  return vekfixtures::CachedVideo(vekfixtures::CacheDir(), spec);
}

void Sequential(benchmark::State& state, int w, int h, int rotation, int out_w, int out_h) {
  VEKMediaSetDecoderThreads(1);
  vek::VEKMediaDecoderFFMpeg decoder;
  if (decoder.Init(Video(w, h, rotation), false) != VEK_OK) {
    state.SkipWithError("no fixture");
    return;
  }
  vek::VEKMediaFrame out;
  // Both sides decode a few frames before the clock starts: scaler set-up and first buffers are
  // not what is compared.
  for (int i = 0; i < kWarmUp; ++i) decoder.GetNextFrame(out_w, out_h, VEKIMGFMT_NV12, out);
  for (auto _ : state) {
    decoder.GetNextFrame(out_w, out_h, VEKIMGFMT_NV12, out);
    benchmark::DoNotOptimize(out->data());
  }
}

void DirectScale(benchmark::State& state) {
  DirectDecoder direct(Video(1280, 720, 0));
  std::vector<uint8_t> out(640 * 360 * 3 / 2);
  for (int i = 0; i < kWarmUp; ++i) direct.Scale(direct.Next(), 640, 360, out.data());
  for (auto _ : state) {
    direct.Scale(direct.Next(), 640, 360, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void DirectCrop(benchmark::State& state) {
  DirectDecoder direct(Video(1920, 1080, 0));
  std::vector<uint8_t> full(1920 * 1080 * 3 / 2), out(1080 * 1080 * 3 / 2);
  for (int i = 0; i < kWarmUp; ++i) direct.Scale(direct.Next(), 1920, 1080, full.data());
  for (auto _ : state) {
    direct.Scale(direct.Next(), 1920, 1080, full.data());
    for (int y = 0; y < 1080; ++y) std::memcpy(&out[y * 1080], &full[y * 1920 + 420], 1080);
    for (int y = 0; y < 540; ++y) std::memcpy(&out[1080 * 1080 + y * 1080], &full[1920 * 1080 + y * 1920 + 420], 1080);
    benchmark::DoNotOptimize(out.data());
  }
}

void DirectRotate(benchmark::State& state) {
  // Stored 1280 x 720, shown turned by 90: decoded in stored orientation, both planes turned.
  DirectDecoder direct(Video(720, 1280, 90));
  std::vector<uint8_t> stored(1280 * 720 * 3 / 2), out(stored.size());
  for (int i = 0; i < kWarmUp; ++i) direct.Scale(direct.Next(), 1280, 720, stored.data());
  for (auto _ : state) {
    direct.Scale(direct.Next(), 1280, 720, stored.data());
    cv::Mat y(720, 1280, CV_8UC1, stored.data()), uv(360, 640, CV_8UC2, stored.data() + 1280 * 720);
    cv::Mat y_out(1280, 720, CV_8UC1, out.data()), uv_out(640, 360, CV_8UC2, out.data() + 1280 * 720);
    cv::rotate(y, y_out, cv::ROTATE_90_CLOCKWISE);
    cv::rotate(uv, uv_out, cv::ROTATE_90_CLOCKWISE);
    benchmark::DoNotOptimize(out.data());
  }
}

// Both sides write their file to memory when the machine has a memory file system, so that disk
// latency, which neither side controls, does not drown the difference between them.
const std::string& JpegPath() {
  static const std::string path = (::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : vekfixtures::CacheDir()) +
                                  "/vek_bench_encoder_" + std::to_string(::getpid()) + ".jpg";
  return path;
}

void EncodeVek(benchmark::State& state) {
  const std::vector<uint8_t> rgb = vekfixtures::SmoothPicture(1280, 720);
  VEKMediaEncoder(rgb.data(), 1280, 720, VEKIMGFMT_RGB, JpegPath().c_str());
  for (auto _ : state) {
    if (VEKMediaEncoder(rgb.data(), 1280, 720, VEKIMGFMT_RGB, JpegPath().c_str()) != VEK_OK) {
      state.SkipWithError("encoding failed");
      break;
    }
  }
  std::remove(JpegPath().c_str());
}

// The same job done directly: compress at the same quality and write the file.
void EncodeTurbo(benchmark::State& state) {
  const std::vector<uint8_t> rgb = vekfixtures::SmoothPicture(1280, 720);
  const std::string path = JpegPath() + ".peer.jpg";
  tjhandle tj = tjInitCompress();
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), 1280, 0, 720, TJPF_RGB, &jpeg, &size, TJSAMP_420, VEKMediaGetJpegQuality(), 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(jpeg, 1, size, f);
      std::fclose(f);
    }
    tjFree(jpeg);
  }
  tjDestroy(tj);
  std::remove(path.c_str());
}

// Every row runs five times and is represented by its median: decoding times on a shared machine
// swing by more than the limits allow.
constexpr int kRepetitions = 5;
BENCHMARK_CAPTURE(Sequential, scale, 1280, 720, 0, 640, 360)
    ->Name("DecodeNV12/1280x720_to_640x360/vek")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(DirectScale)
    ->Name("DecodeNV12/1280x720_to_640x360/ffmpeg")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(Sequential, crop, 1920, 1080, 0, 1080, 1080)
    ->Name("DecodeNV12/1920x1080_crop_1080x1080/vek")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(DirectCrop)
    ->Name("DecodeNV12/1920x1080_crop_1080x1080/ffmpeg")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(Sequential, rotate, 720, 1280, 90, 720, 1280)
    ->Name("DecodeNV12/rotation90_1280x720/vek")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(DirectRotate)
    ->Name("DecodeNV12/rotation90_1280x720/ffmpeg_cvrotate")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(EncodeVek)->Name("EncodeJpeg/1280x720rgb/vek")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(EncodeTurbo)
    ->Name("EncodeJpeg/1280x720rgb/turbojpeg")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

const bool kTargets = [] {
  vekbench::ExpectRatio("DecodeNV12/1280x720_to_640x360", "ffmpeg", 1.1);
  vekbench::ExpectRatio("DecodeNV12/1920x1080_crop_1080x1080", "ffmpeg", 1.15);
  vekbench::ExpectRatio("DecodeNV12/rotation90_1280x720", "ffmpeg_cvrotate", 1.2);
  vekbench::ExpectRatio("EncodeJpeg/1280x720rgb", "turbojpeg", 1.05);
  return true;
}();

}  // namespace
