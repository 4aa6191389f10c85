// The box, Gaussian and morphology filters beside OpenCV's, on a 1280x720 frame, one thread.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "bench_harness.h"
#include "vek/vekfunc.h"

namespace {

constexpr int kW = 1280, kH = 720;

cv::Mat Frame(int type, int seed) {
  cv::Mat m(kH, kW, type);
  cv::RNG rng(seed);
  if (CV_MAT_DEPTH(type) == CV_32F) {
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
  } else {
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  }
  return m;
}

template <int k>
void BoxOurs(benchmark::State& state) {
  cv::Mat src = Frame(CV_8UC3, 1), dst(src.size(), src.type());
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    vek::BoxfilterUchar(src.data, dst.data, kW * 3, kW * 3, 3, kW, kH, k, k, -1, -1, true, 2, &pool);
    benchmark::DoNotOptimize(dst.data);
  }
}
template <int k>
void BoxOpenCV(benchmark::State& state) {
  cv::Mat src = Frame(CV_8UC3, 1), dst(src.size(), src.type());
  for (auto _ : state) {
    cv::boxFilter(src, dst, -1, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BoxOurs<3>)->Name("BoxFilterU8C3/1280x720/k3/vek");
BENCHMARK(BoxOpenCV<3>)->Name("BoxFilterU8C3/1280x720/k3/opencv");
BENCHMARK(BoxOurs<31>)->Name("BoxFilterU8C3/1280x720/k31/vek");
BENCHMARK(BoxOpenCV<31>)->Name("BoxFilterU8C3/1280x720/k31/opencv");

template <class T>
void GaussOurs(benchmark::State& state) {
  const bool floats = sizeof(T) == 4;
  cv::Mat src = Frame(floats ? CV_32FC1 : CV_8UC1, 2), dst(src.size(), src.type());
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    if constexpr (sizeof(T) == 4) {
      vek::GaussianBlurFloat(src.ptr<float>(), dst.ptr<float>(), kW, kH, 1, 15, 0, vek::BORDER_REFLECT_101, &pool);
    } else {
      vek::GaussianBlurUhar(src.data, dst.data, kW, kH, 1, 15, 0, vek::BORDER_REFLECT_101, &pool);
    }
    benchmark::DoNotOptimize(dst.data);
  }
}
template <class T>
void GaussOpenCV(benchmark::State& state) {
  cv::Mat src = Frame(sizeof(T) == 4 ? CV_32FC1 : CV_8UC1, 2), dst(src.size(), src.type());
  for (auto _ : state) {
    cv::GaussianBlur(src, dst, cv::Size(15, 15), 0, 0, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(GaussOurs<unsigned char>)->Name("GaussianU8C1/1280x720/k15/vek");
BENCHMARK(GaussOpenCV<unsigned char>)->Name("GaussianU8C1/1280x720/k15/opencv");
BENCHMARK(GaussOurs<float>)->Name("GaussianF32C1/1280x720/k15/vek");
BENCHMARK(GaussOpenCV<float>)->Name("GaussianF32C1/1280x720/k15/opencv");

void DilateOurs(benchmark::State& state) {
  cv::Mat src = Frame(CV_8UC1, 3), dst(src.size(), src.type());
  std::vector<unsigned char> element(25, 1);
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    vek::DilateUhcar(src.data, dst.data, kW, kH, 1, element.data(), 5, 5, vek::BORDER_REFLECT_101, &pool);
    benchmark::DoNotOptimize(dst.data);
  }
}
void DilateOpenCV(benchmark::State& state) {
  cv::Mat src = Frame(CV_8UC1, 3), dst(src.size(), src.type());
  cv::Mat element = cv::Mat::ones(5, 5, CV_8U);
  for (auto _ : state) {
    cv::dilate(src, dst, element, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(DilateOurs)->Name("DilateU8C1/1280x720/5x5/vek");
BENCHMARK(DilateOpenCV)->Name("DilateU8C1/1280x720/5x5/opencv");

const bool kTargets = [] {
  vekbench::ExpectRatio("BoxFilterU8C3/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("GaussianU8C1/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("GaussianF32C1/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("DilateU8C1/1280x720", "opencv", 1.0);
  return true;
}();

}  // namespace
