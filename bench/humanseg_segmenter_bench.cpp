// The person segmenter's whole road on 1280 x 720 NV12 frames beside the same road built from
// OpenCV calls, one thread, the same generated 1x1 network (256 x 144) run by the same DNN module
// on both sides: with the blur composite, and for the mask alone. The network alone is timed too,
// so that the road's own cost reads off.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "support/humansegmodels.h"
#include "vek/vekhumansegment_api.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_engine.h"

namespace {

constexpr int kW = 1280, kH = 720;
// The network size is one fifth of the frame each way, 36,864 pixels; the limits in
// OpenCvRoad::Frame are fractions of that count.
constexpr int kNetW = 256, kNetH = 144;
constexpr int kFrames = 8;  // the figure moves from frame to frame, so the smoothing works

std::string ModelDir() {
  static const std::string dir = [] {
    // mkdtemp fills in the X's in place, so the array has to be writable. The lambda runs once,
    // and later calls return the same directory.
    char pattern[] = "/tmp/vek_bench_humanseg_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string d = made != nullptr ? made : "/tmp";
    vek::test::WriteHumanSegModelDir(d);
    return d;
  }();
  return dir;
}

const std::vector<std::vector<unsigned char>>& Frames() {
  // The frames are made at the first call and never freed, so references and pointers into them
  // hold to the end of the process.
  static const auto* frames = [] {
    auto* f = new std::vector<std::vector<unsigned char>>;
    for (int k = 0; k < kFrames; ++k) f->push_back(vek::test::HumanSegSceneFrame(kW, kH, k, 0, VEKIMGFMT_NV12));
    return f;
  }();
  return *frames;
}

// One worker thread; kept to the end of the process.
VEKHANDLE Context() {
  static auto* ctx = new vek::test::ScopedContext(1);
  return ctx->get();
}

// The segmenter leaves the caller's frame as it is, so the same frames serve every iteration.
unsigned char* FrameData(int k) { return const_cast<unsigned char*>(Frames()[k % kFrames].data()); }

// A segmenter made once and warmed up over the frames (the first frames take their buffers and the
// network its first runs), kept for every repetition.
VEKHANDLE Segmenter(int which) {
  // Slot 0 serves the blur benchmark and slot 1 the mask benchmark, so neither carries the other's
  // frame history. which must be 0 or 1.
  static VEKHANDLE handles[2] = {nullptr, nullptr};
  if (handles[which] == nullptr) {
    if (VEKHumanSegmentCreate(Context(), ModelDir().c_str(), 0, &handles[which]) != VEK_OK) std::abort();
    std::vector<unsigned char> out(static_cast<size_t>(kW) * kH * 3 / 2);
    for (int k = 0; k < kFrames; ++k) {
      VEKHumanSegmentBlur(handles[which], FrameData(k), kW, kH, VEKIMGFMT_NV12, 0, out.data(), nullptr);
    }
  }
  return handles[which];
}

// ---- the OpenCV road ----

// The generated network, layer by layer: two 1x1 convolutions (mask, face), each clipped to 0..1.
cv::dnn::Net OpenCvNet() {
  const vek::test::HumanSegModelOptions o;
  cv::dnn::Net net;
  // This name is the one setInput uses later; the two must agree.
  net.setInputsNames({"Input_0_0"});
  const vek::test::PlaneWeights person = vek::test::DifferenceWeights(o.gain, 0, 1);
  const vek::test::PlaneWeights face = vek::test::DifferenceWeights(o.gain, 2, 1);
  for (const auto& head : {std::make_pair(person, o.mask_blob), std::make_pair(face, o.face_blob)}) {
    const vek::test::PlaneWeights& p = head.first;
    // Output channel 1 computes v = w * x + bias and channel 0 computes 1 - v. After clipping they
    // still add up to 1: v = 1.3 gives 1 and 0. The road reads channel 1.
    float weights[6] = {-p.w[0], -p.w[1], -p.w[2], p.w[0], p.w[1], p.w[2]};
    float bias[2] = {1.f - p.bias, p.bias};
    cv::dnn::LayerParams conv;
    conv.set("num_output", 2);
    conv.set("kernel_size", 1);
    conv.set("bias_term", true);
    // Two outputs, three inputs, a 1 x 1 kernel: the weight order OpenCV expects for a
    // convolution.
    int shape[] = {2, 3, 1, 1};
    // The arrays live on this iteration's stack and a Mat header does not own them, so the clones
    // are what keeps the weights valid after the loop.
    conv.blobs = {cv::Mat(4, shape, CV_32F, weights).clone(), cv::Mat(1, 2, CV_32F, bias).clone()};
    const int conv_id = net.addLayer(head.second + "_conv", "Convolution", conv);
    // Layer 0 is the network's input, so both heads branch from it side by side.
    net.connect(0, 0, conv_id, 0);
    cv::dnn::LayerParams clip;
    clip.set("min_value", 0.f);
    clip.set("max_value", 1.f);
    // The clip layer carries the head's blob name, and forward asks for its outputs by that name.
    // It follows that mask_blob and face_blob must be seg_mask and seg_face here.
    const int clip_id = net.addLayer(head.second, "ReLU6", clip);
    net.connect(conv_id, 0, clip_id, 0);
  }
  return net;
}

// The same steps as the segmenter and its blender, in OpenCV.
class OpenCvRoad {
 public:
  OpenCvRoad() : net_(OpenCvNet()) {
    for (cv::Mat& h : history_) h = cv::Mat::zeros(kNetH, kNetW, CV_32F);
    // One row for each of the last three masks, each a 16 x 16 thumbnail laid out flat as 256
    // values.
    thumbs_ = cv::Mat::zeros(3, 256, CV_32F);
  }

  // Frames must come in order, because the smoothing and the three-frame blend build on earlier
  // calls. If there is too little face or person, the call returns early and leaves that history
  // as it was. With composite false it stops before the background work.
  void Frame(const std::vector<unsigned char>& frame, bool composite) {
    cv::Mat y(kH, kW, CV_8UC1, const_cast<unsigned char*>(frame.data()));
    cv::Mat uv(kH / 2, kW / 2, CV_8UC2, const_cast<unsigned char*>(frame.data()) + kW * kH);
    // Network input: the frame at network size, RGB, normalised.
    small_ = cv::Mat(kNetH * 3 / 2, kNetW, CV_8UC1);
    // Both views share small_'s memory, so the two resizes fill in one NV12 image that cvtColor
    // can read. The views are used again as guide, for the face brightness and as the blender's
    // small frame.
    cv::Mat small_y = small_.rowRange(0, kNetH);
    cv::Mat small_uv(kNetH / 2, kNetW / 2, CV_8UC2, small_.ptr(kNetH));
    cv::resize(y, small_y, small_y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv, small_uv, small_uv.size(), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small_, rgb_, cv::COLOR_YUV2RGB_NV12);
    // The mean is subtracted before the scaling, so it is given in 0..255 units: (v - 0.485 * 255)
    // / 255 equals v / 255 - 0.485.
    cv::dnn::blobFromImage(rgb_, blob_, 1.0 / 255, cv::Size(), cv::Scalar(0.485 * 255, 0.456 * 255, 0.406 * 255),
                           false, false, CV_32F);
    const double stds[3] = {0.229, 0.224, 0.225};
    for (int c = 0; c < 3; ++c) {
      // A header over the blob's own plane, so the scaling changes the blob in place. A
      // first-channel value of 255 ends as 0.515 / 0.229, about 2.25.
      cv::Mat plane(kNetH, kNetW, CV_32F, blob_.ptr<float>(0, c));
      plane *= 1.0 / stds[c];
    }
    net_.setInput(blob_, "Input_0_0");
    net_.forward(outs_, std::vector<cv::String>{"seg_mask", "seg_face"});
    // Points into the network's output without copying, so it holds until the next forward.
    cv::Mat person(kNetH, kNetW, CV_32F, outs_[0].ptr<float>(0, 1));
    cv::Mat face(kNetH, kNetW, CV_32F, outs_[1].ptr<float>(0, 1));

    // Outlier removal: threshold, components, the kept ones dilated, times the probability.
    cv::threshold(person, binary_, 0.5, 1, cv::THRESH_BINARY);
    binary_.convertTo(person8_, CV_8U);
    cv::threshold(face, face_binary_, 0.7, 1, cv::THRESH_BINARY);
    // The limit works out to 7 pixels (36,864 * 0.0002 = 7.37, cut to 7). Passing it also means
    // the face mean further down has pixels to average.
    if (cv::countNonZero(face_binary_) < static_cast<int>(kNetW * kNetH * 0.0002)) return;
    const int count = cv::connectedComponentsWithStats(person8_, labels_, stats_, centroids_, 4, CV_32S);
    int largest = 0;
    for (int i = 1; i < count; ++i) largest = std::max(largest, stats_.at<int>(i, cv::CC_STAT_AREA));
    // The largest component needs at least 1152 pixels, 1/32 of the map.
    if (largest < static_cast<int>(kNetW * kNetH * 0.03125)) return;
    keep_.assign(count, 0);
    // Integer division: with a largest area of 1159, components of 115 pixels and more stay. Entry
    // 0 remains 0, which keeps the background out.
    for (int i = 1; i < count; ++i) keep_[i] = stats_.at<int>(i, cv::CC_STAT_AREA) >= largest / 10 ? 1 : 0;
    kept_.create(kNetH, kNetW, CV_8U);
    for (int r = 0; r < kNetH; ++r) {
      const int* l = labels_.ptr<int>(r);
      unsigned char* k = kept_.ptr(r);
      // keep_ is used as a table from label to 0 or 1, so each pixel costs one lookup however many
      // components there are.
      for (int c = 0; c < kNetW; ++c) k[c] = keep_[l[c]];
    }
    // Growing the kept regions by one pixel lets the weaker probabilities just outside the 0.5
    // outline survive the product below; farther out it is zero.
    cv::dilate(kept_, dilated_, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
    dilated_.convertTo(cleaned_, CV_32F);
    cv::multiply(cleaned_, person, cleaned_);

    // Guided filter against the luma, at half size, from box filters.
    small_y.convertTo(guide_, CV_32F, 1.0 / 255);
    GuidedFilter(guide_, cleaned_, q_);
    // The filtered mask is multiplied by its own input, so pixels that the outlier removal cleared
    // stay at zero.
    cv::multiply(cleaned_, q_, mask_);

    // Region-wise smoothing.
    small_y.convertTo(luma_f_, CV_32F, 1.0 / 235);
    cv::resize(luma_f_, q_luma_, cv::Size(kNetW / 4, kNetH / 4));
    cv::resize(mask_, q_mask_, cv::Size(kNetW / 4, kNetH / 4));
    // The first frame that gets this far has nothing to compare with: it seeds the history and its
    // mask goes on unchanged. The clones are needed because q_luma_, q_mask_ and mask_ are
    // overwritten later.
    if (prev_q_luma_.empty()) {
      prev_q_luma_ = q_luma_.clone();
      prev_q_mask_ = q_mask_.clone();
      smoothed_ = mask_.clone();
    } else {
      // The differences have to be taken before the copies below replace the previous frame.
      cv::absdiff(q_luma_, prev_q_luma_, d_luma_);
      cv::absdiff(q_mask_, prev_q_mask_, d_mask_);
      q_luma_.copyTo(prev_q_luma_);
      q_mask_.copyTo(prev_q_mask_);
      cv::GaussianBlur(d_luma_, d_luma_, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
      cv::GaussianBlur(d_mask_, d_mask_, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
      cv::threshold(d_luma_, d_luma_, 0.01, 1, cv::THRESH_BINARY);
      cv::threshold(d_mask_, d_mask_, 0.01, 1, cv::THRESH_BINARY);
      cv::resize(d_luma_, full_a_, mask_.size());
      cv::resize(d_mask_, full_b_, mask_.size());
      // The product is above zero only where both luma and mask changed, so a change in brightness
      // alone does not count.
      cv::multiply(full_a_, full_b_, change_);
      // Averages 0.85 of the history with 0.15 of the new mask, then moves toward the new mask by
      // change_. With 0.2 before and 1.0 now, the average is 0.32; a change of 0.5 gives 0.32 +
      // 0.5 * 0.68 = 0.66, and a change of 1 gives the new value itself.
      cv::addWeighted(smoothed_, 0.85, mask_, 0.15, 0, smoothed_);
      cv::subtract(mask_, smoothed_, diff_);
      cv::multiply(diff_, change_, diff_);
      cv::add(smoothed_, diff_, smoothed_);
      // A deep copy: the blend below writes into mask_, and sharing the buffer would alter the
      // history for the next frame.
      smoothed_.copyTo(mask_);
    }

    // Three-frame blend fitted on 16 x 16 thumbnails.
    cv::resize(mask_, thumb_, cv::Size(16, 16));
    // Rows run from oldest to newest. Row 0 must be filled from row 1 before row 1 is overwritten,
    // otherwise the middle frame is lost.
    thumbs_.row(1).copyTo(thumbs_.row(0));
    thumbs_.row(2).copyTo(thumbs_.row(1));
    thumb_.reshape(1, 1).copyTo(thumbs_.row(2));
    // The mask is stored before the blend, so blended results do not feed back into later blends.
    mask_.copyTo(history_[2]);
    if (++frames_ >= 3) {
      // A least-squares fit with a ridge term: it finds the three weights whose mix of thumbnails
      // comes closest to the middle one. Adding the identity keeps the 3 x 3 matrix invertible
      // even when the thumbnails are all zero or equal.
      cv::mulTransposed(thumbs_, gram_, false);
      gram_ += cv::Mat::eye(3, 3, CV_32F);
      cv::invert(gram_, gram_inverse_, cv::DECOMP_LU);
      weights_ = gram_inverse_ * thumbs_ * thumbs_.row(1).t();
      // Weights follow the thumbnail rows: 0 for the oldest mask, 1 for the previous, 2 for the
      // current.
      cv::addWeighted(history_[0], weights_.at<float>(0), history_[1], weights_.at<float>(1), 0, blend_);
      cv::addWeighted(blend_, 1.0, mask_, weights_.at<float>(2), 0, mask_);
    }
    // The two swaps turn (A, B, C) into (B, C, A) by exchanging headers. The oldest buffer lands
    // in slot 2, where the next frame overwrites it.
    std::swap(history_[0], history_[1]);
    std::swap(history_[1], history_[2]);

    // Blur, enlargement and the alpha curve.
    cv::GaussianBlur(mask_, blurred_, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    cv::resize(blurred_, big_, cv::Size(kW, kH));
    // Computes (m - 0.3) / 0.4: 0.3 and below end at 0, 0.7 and above at 1, and 0.5 stays at 0.5.
    // The clamps that follow are needed since the line runs past both ends.
    big_.convertTo(alpha_, CV_32F, 1 / 0.4, -0.3 / 0.4);
    cv::max(alpha_, 0, alpha_);
    cv::min(alpha_, 1, alpha_);
    // Scaling by 256 turns 0.5 into 128, and saturation holds 1.0 at 255.
    alpha_.convertTo(mask8_, CV_8U, 256);

    // The frame copy with the face's luma gamma.
    cv::Mat face_mask = face >= 0.5;
    const double mean = cv::mean(small_y, face_mask)[0] / 255;
    // Chosen so that mean raised to gamma equals min(mean + 0.15, 0.44). A mean of 0.25 aims at
    // 0.4 and gives gamma 0.66, which brightens; a mean of 0.6 aims at 0.44 and gives about 1.61,
    // which darkens.
    const double gamma = std::log10(std::min(mean + 0.15, 0.44)) / std::log10(mean);
    lut_.create(1, 256, CV_8U);
    // With a table, pow runs 256 times per frame instead of once per pixel.
    for (int i = 0; i < 256; ++i) {
      lut_.at<unsigned char>(i) = cv::saturate_cast<unsigned char>(std::pow(i / 255.0, gamma) * 255);
    }
    copy_.create(kH * 3 / 2, kW, CV_8U);
    cv::Mat copy_y = copy_.rowRange(0, kH);
    // The curve changes luma alone; the chroma plane is copied across as it is.
    cv::LUT(y, lut_, copy_y);
    const cv::Mat chroma(kH / 2, kW, CV_8U, const_cast<unsigned char*>(frame.data()) + kW * kH);
    chroma.copyTo(copy_.rowRange(kH, kH * 3 / 2));
    // The mask-only road has done the gamma copy by now, so that work counts in both variants.
    if (!composite) return;

    // The blender: the small frame blurred twice by 9 x 9 boxes, enlarged, and blended.
    cv::blur(small_y, bg_small_y_, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    // The second pass runs in place on the first one's result. The first wrote to a separate
    // matrix, so small_y keeps the unblurred frame.
    cv::blur(bg_small_y_, bg_small_y_, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::blur(small_uv, bg_small_uv_, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::blur(bg_small_uv_, bg_small_uv_, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::resize(bg_small_y_, bg_y_, cv::Size(kW, kH));
    cv::resize(bg_small_uv_, bg_uv_, cv::Size(kW / 2, kH / 2));
    cv::subtract(cv::Scalar::all(1.0), alpha_, inverse_);
    out_.create(kH * 3 / 2, kW, CV_8U);
    cv::Mat out_y = out_.rowRange(0, kH);
    // Blends with the float alpha and not with the 8-bit mask, so no rounding of the mask enters
    // the picture.
    cv::blendLinear(copy_y, bg_y_, alpha_, inverse_, out_y);
    // Nearest-neighbour at half size takes the alpha of the top-left pixel in each 2 x 2 block.
    cv::resize(alpha_, alpha_uv_, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_NEAREST);
    cv::subtract(cv::Scalar::all(1.0), alpha_uv_, inverse_uv_);
    cv::Mat copy_uv(kH / 2, kW / 2, CV_8UC2, copy_.ptr(kH));
    cv::Mat out_uv(kH / 2, kW / 2, CV_8UC2, out_.ptr(kH));
    cv::blendLinear(copy_uv, bg_uv_, alpha_uv_, inverse_uv_, out_uv);
  }

 private:
  // Fits src as a * guide + b in small windows at half size, enlarges a and b, and applies them to
  // the full-size guide. The costly part thus runs on a quarter of the pixels while the result
  // still follows the guide's fine edges.
  void GuidedFilter(const cv::Mat& guide, const cv::Mat& src, cv::Mat& q) {
    const cv::Size half(guide.cols / 2, guide.rows / 2), win(3, 3);
    cv::resize(guide, gi_, half);
    cv::resize(src, gp_, half);
    auto box = [&](const cv::Mat& in, cv::Mat& out) {
      // Float output is asked for explicitly, and the means are normalised. The calls on a_ and b_
      // below use the same matrix as input and output, which boxFilter allows.
      cv::boxFilter(in, out, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    };
    box(gi_, mean_i_);
    box(gp_, mean_p_);
    box(gi_.mul(gi_), corr_i_);
    box(gi_.mul(gp_), corr_ip_);
    // Variance and covariance come from the means: E[xy] - E[x]E[y].
    cv::Mat var = corr_i_ - mean_i_.mul(mean_i_);
    cv::Mat cov = corr_ip_ - mean_i_.mul(mean_p_);
    // The small constant keeps the division finite where the guide is flat. There variance and
    // covariance are near zero, so a is near 0, b is the mean of src, and the filter simply
    // smooths.
    cv::divide(cov, var + 1e-5, a_);
    b_ = mean_p_ - a_.mul(mean_i_);
    box(a_, a_);
    box(b_, b_);
    cv::resize(a_, big_a_, guide.size());
    cv::resize(b_, big_b_, guide.size());
    q = big_a_.mul(guide) + big_b_;
  }

  cv::dnn::Net net_;
  // Work matrices are members so that OpenCV can reuse their memory from frame to frame as long as
  // size and type stay the same.
  cv::Mat small_, rgb_, blob_, binary_, person8_, face_binary_, labels_, stats_, centroids_, kept_, dilated_, cleaned_;
  std::vector<cv::Mat> outs_;
  std::vector<unsigned char> keep_;
  // prev_q_luma_, prev_q_mask_ and smoothed_ carry over from one frame to the next. An empty
  // prev_q_luma_ marks a road that has not smoothed yet.
  cv::Mat guide_, q_, mask_, luma_f_, q_luma_, q_mask_, prev_q_luma_, prev_q_mask_, smoothed_, d_luma_, d_mask_;
  cv::Mat full_a_, full_b_, change_, diff_, thumb_, thumbs_, gram_, gram_inverse_, weights_, blend_;
  cv::Mat history_[3];
  // Counts only frames that reached the three-frame blend; early returns do not advance it.
  int frames_ = 0;
  cv::Mat blurred_, big_, alpha_, mask8_, lut_, copy_;
  cv::Mat bg_small_y_, bg_small_uv_, bg_y_, bg_uv_, inverse_, alpha_uv_, inverse_uv_, out_;
  cv::Mat gi_, gp_, mean_i_, mean_p_, corr_i_, corr_ip_, a_, b_, big_a_, big_b_;
};

void SegmentBlurVek(benchmark::State& state) {
  VEKHANDLE seg = Segmenter(0);
  std::vector<unsigned char> out(static_cast<size_t>(kW) * kH * 3 / 2);
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VEKHumanSegmentBlur(seg, FrameData(k++), kW, kH, VEKIMGFMT_NV12, 0, out.data(), nullptr));
  }
}

void SegmentMaskVek(benchmark::State& state) {
  // Uses slot 1. The call hands back a pointer to the mask and takes no output frame, so no
  // composite is asked for.
  VEKHANDLE seg = Segmenter(1);
  int k = 0;
  for (auto _ : state) {
    const unsigned char* mask = nullptr;
    int has = 0;
    benchmark::DoNotOptimize(VEKHumanSegmentProcess(seg, FrameData(k++), kW, kH, VEKIMGFMT_NV12, 0, &mask, &has));
  }
}

void SegmentOpenCv(benchmark::State& state, bool composite) {
  static OpenCvRoad* roads[2] = {nullptr, nullptr};
  // A reference to the slot, so that the new road below is stored for later repetitions. The
  // composite and the mask road each keep their own history.
  OpenCvRoad*& road = roads[composite ? 0 : 1];
  if (road == nullptr) {
    road = new OpenCvRoad;
    // Eight frames take the road past its first-frame branch, and its matrices are allocated
    // before the timing.
    for (int k = 0; k < kFrames; ++k) road->Frame(Frames()[k], composite);
  }
  int k = 0;
  for (auto _ : state) road->Frame(Frames()[k++ % kFrames], composite);
}

// The network alone, on both sides.
void NetworkVek(benchmark::State& state) {
  vek::test::EngineRecord record(ModelDir() + "/humanseg.json", ModelDir() + "/humanseg.bin");
  record.Input("Input_0_0", {1, 3, kNetH, kNetW}).Output("seg_mask").Output("seg_face");
  static VEKHANDLE engine = nullptr;
  // The engine is created at the first run and kept; later runs skip creation because the null
  // check comes first.
  if (engine == nullptr && VEKModelEngineCreate(Context(), record.get(), &engine) != VEK_OK) std::abort();
  // A constant 0.2 matches the OpenCV side's blob. Each output holds two channels of 36,864
  // floats.
  std::vector<float> input(3 * kNetW * kNetH, 0.2f), out0(2 * kNetW * kNetH), out1(out0.size());
  float* inputs[] = {input.data()};
  float* outputs[] = {out0.data(), out1.data()};
  for (auto _ : state) benchmark::DoNotOptimize(VEKModelEngineDoProcess(engine, inputs, outputs));
}

void NetworkOpenCv(benchmark::State& state) {
  cv::dnn::Net net = OpenCvNet();
  int shape[] = {1, 3, kNetH, kNetW};
  cv::Mat blob(4, shape, CV_32F, cv::Scalar(0.2));
  std::vector<cv::Mat> outs;
  for (auto _ : state) {
    // Setting the input stays inside the loop, as in OpenCvRoad::Frame, where it is done for each
    // frame.
    net.setInput(blob, "Input_0_0");
    net.forward(outs, std::vector<cv::String>{"seg_mask", "seg_face"});
  }
}

BENCHMARK(SegmentBlurVek)->Name("SegmentBlur/nv12_1280x720/vek")->Repetitions(3);
// The captured flag picks the road: true with the composite, false for the mask alone. Name
// replaces the generated name, so that both sides share a prefix.
BENCHMARK_CAPTURE(SegmentOpenCv, blur, true)->Name("SegmentBlur/nv12_1280x720/opencv")->Repetitions(3);
BENCHMARK(SegmentMaskVek)->Name("SegmentMask/nv12_1280x720/vek")->Repetitions(3);
BENCHMARK_CAPTURE(SegmentOpenCv, mask, false)->Name("SegmentMask/nv12_1280x720/opencv")->Repetitions(3);
BENCHMARK(NetworkVek)->Name("Network/256x144/vek")->Repetitions(3);
BENCHMARK(NetworkOpenCv)->Name("Network/256x144/opencv")->Repetitions(3);

// Only the two whole roads get a target; the network pair is timed without one.
const bool kTargets = [] {
  vekbench::ExpectRatio("SegmentBlur/nv12_1280x720", "opencv", 0.85);
  vekbench::ExpectRatio("SegmentMask/nv12_1280x720", "opencv", 0.85);
  return true;
}();

}  // namespace
