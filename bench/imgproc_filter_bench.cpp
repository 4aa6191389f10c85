// The box, Gaussian, morphology and guided filters beside OpenCV's, one thread.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_harness.h"
#include "vek/vekfunc.h"

namespace {

// The box, Gaussian and dilation runs share this size, and their registered names spell out
// 1280x720 as text, so a change here must be carried into those strings and the targets at the
// end. The guided filters use the smaller kMaskW by kMaskH.
constexpr int kW = 1280, kH = 720;

// A generator seeded per call makes the frame repeatable, so a vek run and its OpenCV peer that
// pass the same type and seed filter identical pixels. CV_MAT_DEPTH drops the channel count, so
// the float test also holds for multi-channel types.
cv::Mat Frame(int type, int seed) {
  cv::Mat m(kH, kW, type);
  cv::RNG rng(seed);
  if (CV_MAT_DEPTH(type) == CV_32F) {
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
  } else {
    // The upper bound is exclusive for integers, so 256 yields bytes from 0 to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  }
  return m;
}

template <int k>
void BoxOurs(benchmark::State& state) {
  cv::Mat src = Frame(CV_8UC3, 1), dst(src.size(), src.type());
  // Built ahead of the timed loop, so its construction is not measured and one pool serves all
  // iterations.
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
    // Depth -1 keeps the 8-bit source depth, the (-1, -1) anchor centres the window, and true
    // divides each sum by k * k.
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
  // Element size alone selects the format: 4 bytes means float and anything else is handled as
  // 8-bit, so instantiate this only with float or unsigned char.
  const bool floats = sizeof(T) == 4;
  cv::Mat src = Frame(floats ? CV_32FC1 : CV_8UC1, 2), dst(src.size(), src.type());
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    if constexpr (sizeof(T) == 4) {
      // Only bare pointers and the frame size are passed, with no row step. That fits because a
      // freshly allocated cv::Mat stores its rows without gaps.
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
    // With sigma 0 OpenCV derives it from the kernel size: 0.3 * ((15 - 1) * 0.5 - 1) + 0.8 = 2.6.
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
  // 25 ones make a full 5x5 rectangle, the same element as the peer's cv::Mat::ones. The length
  // has to stay the product of the two sides passed in the call.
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

// Guided filtering of a 256x144 mask against its frame, as person segmentation does (fast
// variant, r = 5), and the full filter at the same size; the peer is the same filter written with
// cv::boxFilter passes and OpenCV's element-wise operations, its buffers kept between runs.
constexpr int kMaskW = 256, kMaskH = 144;

// Full and Fast both go through Fit, which leaves its result in mean_a and mean_b for them to
// apply to the full-size guide. OpenCV reallocates an output only when its size or type changes,
// so with a fixed input size only the first call allocates.
struct OpenCVGuided {
  cv::Mat guide_s, src_s, mean_i, mean_p, ii, ip, mean_ii, mean_ip, tmp, var, cov, a, b, mean_a, mean_b, big_a, big_b;

  // k is the side of the window, not a radius: 5 averages 5x5 pixels, two on each side of the
  // centre.
  void Box(const cv::Mat& x, cv::Mat& out, int k) {
    cv::boxFilter(x, out, CV_32F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
  }
  // Fits p as a * g + b in each window by least squares: a is the covariance of g and p over the
  // variance of g, and b makes the line pass through the two means.
  void Fit(const cv::Mat& g, const cv::Mat& p, int k) {
    Box(g, mean_i, k);
    Box(p, mean_p, k);
    cv::multiply(g, g, ii);
    Box(ii, mean_ii, k);
    cv::multiply(g, p, ip);
    Box(ip, mean_ip, k);
    cv::multiply(mean_i, mean_i, tmp);
    // Variance as the mean of squares minus the squared mean: a window half 0 and half 1 gives 0.5
    // - 0.25 = 0.25. tmp is overwritten by the next product, so this must come first.
    cv::subtract(mean_ii, tmp, var);
    cv::multiply(mean_i, mean_p, tmp);
    cv::subtract(mean_ip, tmp, cov);
    // Keeps the division below defined where the guide is flat: variance and covariance are then
    // 0, so a becomes 0 and b the plain mean of p.
    cv::add(var, cv::Scalar(1e-5), var);
    cv::divide(cov, var, a);
    cv::multiply(a, mean_i, tmp);
    cv::subtract(mean_p, tmp, b);
    // Each pixel lies in several windows with different fits, so the coefficients are averaged
    // before use.
    Box(a, mean_a, k);
    Box(b, mean_b, k);
  }
  void Full(const cv::Mat& guide, const cv::Mat& src, cv::Mat& dst, int r) {
    Fit(guide, src, r);
    cv::multiply(mean_a, guide, dst);
    cv::add(dst, mean_b, dst);
  }
  // Fits at half size, 128x72 for a 256x144 guide, then enlarges only the coefficients.
  // Multiplying by the original guide brings its fine detail back into the result.
  void Fast(const cv::Mat& guide, const cv::Mat& src, cv::Mat& dst, int r) {
    const cv::Size half(guide.cols / 2, guide.rows / 2);
    cv::resize(guide, guide_s, half, 0, 0, cv::INTER_LINEAR);
    cv::resize(src, src_s, half, 0, 0, cv::INTER_LINEAR);
    // The window shrinks with the image: r = 5 gives 5 / 2 + 1 = 3, a 3x3 box at half size.
    Fit(guide_s, src_s, r / 2 + 1);
    cv::resize(mean_a, big_a, guide.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(mean_b, big_b, guide.size(), 0, 0, cv::INTER_LINEAR);
    cv::multiply(big_a, guide, dst);
    cv::add(dst, big_b, dst);
  }
};

template <bool kFast>
void GuidedOurs(benchmark::State& state) {
  cv::Mat guide(kMaskH, kMaskW, CV_32FC1), mask(kMaskH, kMaskW, CV_32FC1), dst(kMaskH, kMaskW, CV_32FC1);
  cv::randu(guide, 0.0, 1.0);
  cv::randu(mask, 0.0, 1.0);
  vek::VEKBusinessMemPool pool;
  for (auto _ : state) {
    if (kFast) {
      vek::FastGuidedFilterFloat(guide.ptr<float>(), mask.ptr<float>(), dst.ptr<float>(), 5, 1e-6f, kMaskW, kMaskH, 1,
                                 &pool);
    } else {
      vek::GuidedFilterFloat(guide.ptr<float>(), mask.ptr<float>(), dst.ptr<float>(), 5, 1e-6f, kMaskW, kMaskH, 1,
                             &pool);
    }
    benchmark::DoNotOptimize(dst.data);
  }
}
template <bool kFast>
void GuidedOpenCV(benchmark::State& state) {
  cv::Mat guide(kMaskH, kMaskW, CV_32FC1), mask(kMaskH, kMaskW, CV_32FC1), dst(kMaskH, kMaskW, CV_32FC1);
  cv::randu(guide, 0.0, 1.0);
  cv::randu(mask, 0.0, 1.0);
  // Must outlive the loop for its buffers to be reused; declared inside, it would add their
  // allocation to each iteration.
  OpenCVGuided peer;
  for (auto _ : state) {
    if (kFast) {
      peer.Fast(guide, mask, dst, 5);
    } else {
      peer.Full(guide, mask, dst, 5);
    }
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(GuidedOurs<true>)->Name("FastGuidedF32C1/256x144/r5/vek");
BENCHMARK(GuidedOpenCV<true>)->Name("FastGuidedF32C1/256x144/r5/opencv");
BENCHMARK(GuidedOurs<false>)->Name("GuidedF32C1/256x144/r5/vek");
BENCHMARK(GuidedOpenCV<false>)->Name("GuidedF32C1/256x144/r5/opencv");

// The lambda runs during static initialisation, purely for its calls. Each string is the leading
// part of names registered above, so rename both together; the box entry leaves out k and is a
// prefix of both the k3 and k31 names.
const bool kTargets = [] {
  vekbench::ExpectRatio("BoxFilterU8C3/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("GaussianU8C1/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("GaussianF32C1/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("DilateU8C1/1280x720", "opencv", 1.0);
  vekbench::ExpectRatio("FastGuidedF32C1/256x144", "opencv", 1.0);
  vekbench::ExpectRatio("GuidedF32C1/256x144", "opencv", 1.0);
  return true;
}();

}  // namespace
