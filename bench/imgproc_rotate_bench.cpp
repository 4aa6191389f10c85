// Quarter turns of a 1280 x 720 three-channel frame beside cv::rotate, one thread.
#include <opencv2/core.hpp>
#include <vector>

#include "bench_harness.h"
#include "vek/vekfunc.h"

namespace {

void RotateVek(benchmark::State& state, int degree) {
  cv::Mat frame(720, 1280, CV_8UC3);
  cv::randu(frame, 0, 256);
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    int w = 0, h = 0;
    // In place: every run turns the last run's result, as a stream of frames would be.
    vek::Rotate(frame.data, frame.cols, frame.rows, 3, degree, &w, &h, &pool, VEKDATATYPE_U8);
    frame = frame.reshape(3, h);
    benchmark::DoNotOptimize(frame.data);
  }
}

void RotateOpenCV(benchmark::State& state, int degree) {
  cv::Mat frame(720, 1280, CV_8UC3), turned;
  cv::randu(frame, 0, 256);
  const int code = degree == 90 ? cv::ROTATE_90_CLOCKWISE : degree == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE;
  for (auto _ : state) {
    cv::rotate(frame, turned, code);
    benchmark::DoNotOptimize(turned.data);
  }
}

BENCHMARK_CAPTURE(RotateVek, r90, 90)->Name("RotateU8/1280x720c3_90/vek");
BENCHMARK_CAPTURE(RotateOpenCV, r90, 90)->Name("RotateU8/1280x720c3_90/opencv");
BENCHMARK_CAPTURE(RotateVek, r180, 180)->Name("RotateU8/1280x720c3_180/vek");
BENCHMARK_CAPTURE(RotateOpenCV, r180, 180)->Name("RotateU8/1280x720c3_180/opencv");
BENCHMARK_CAPTURE(RotateVek, r270, 270)->Name("RotateU8/1280x720c3_270/vek");
BENCHMARK_CAPTURE(RotateOpenCV, r270, 270)->Name("RotateU8/1280x720c3_270/opencv");

}  // namespace
