// The person segmenter's mask refinement at network size: small regions dropped, region-wise
// exponential smoothing where neither picture nor mask moved, the three-frame blend fitted on
// 16 x 16 thumbnails, and the luma gamma that brings the face towards a target brightness.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "humanseg/vekhumansegment_ops.h"
#include "humanseg/vekhumansegment_segmenter.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment.h"

namespace vek {

namespace {

constexpr float kPersonThreshold = 0.5f;
constexpr float kFaceThreshold = 0.7f;
// Share of the network plane, truncated to a pixel count: a 256 x 144 plane has 36864 pixels, so a
// frame needs at least 7 face pixels.
constexpr double kFaceMinShare = 0.0002;
constexpr double kFloorShare = 0.03125, kMobileFloorShare = 0.12;
constexpr double kSecondShare = 0.1;
constexpr float kLumaScale = 0.0042553190f;  // 1 / 235
// The band of mean face brightness (0 to 1) left alone, and the largest shift one correction may
// make.
constexpr double kGammaLow = 0.44, kGammaHigh = 0.68, kGammaStep = 0.15;

// diff = |cur - prev|, then prev = cur.
void AbsDiffUpdate(const float* cur, float* prev, float* diff, int w, int h) {
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    // The difference must be taken before prev is overwritten, or it would be zero everywhere.
    diff[i] = std::fabs(cur[i] - prev[i]);
    prev[i] = cur[i];
  }
}

// ema = coff * ema + rest * mask, then pulled back to the mask where it changed.
void BlendEma(const float* mask, const float* change, float* ema, int w, int h, float coff, float rest) {
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    const float e = coff * ema[i] + rest * mask[i];
    // Where change is 0 the average stands, where it is 1 the mask replaces it. With coff 0.8, ema
    // 0.5 and mask 1, e is 0.6; a change of 0.25 gives 0.75 * 0.6 + 0.25 = 0.7.
    ema[i] = (1.f - change[i]) * e + change[i] * mask[i];
  }
}

}  // namespace

// False makes Process treat the frame as empty and restart the smoothing. True leaves the soft
// mask in cleaned_mask_ for RefineMask and the maps for WriteColormap.
bool VEKHumanSegment::RemoveOutlier(int w, int h) {
  const int n = w * h;
  binaryThreshold(output_buf_ + n, person_map_, kPersonThreshold, n);
  if (use_face_) {
    binaryThreshold(face_output_ + n, face_map_, kFaceThreshold, n);
    int faces = 0;
    for (int i = 0; i < n; ++i) faces += face_map_[i];
    const int minimum = static_cast<int>(n * kFaceMinShare);
    // The counts shift before any test can return, so one frame with too few face pixels also
    // rejects the two after it.
    face_counts_[0] = face_counts_[1];
    face_counts_[1] = face_counts_[2];
    face_counts_[2] = faces;
    for (int count : face_counts_) {
      if (count < minimum) return false;
    }
  }
  ConnectivityDetection(person_map_, labels_, w, h, false, &pool_, &components_);
  if (components_.empty()) return false;
  // Components come in label order (label i at index i - 1); the largest decides the rest.
  int largest = 0;
  for (const LabelInfo& info : components_) largest = std::max(largest, info.pixel_count);
  const int floor = static_cast<int>(n * (mobile_net_ ? kMobileFloorShare : kFloorShare));
  if (largest < floor) return false;
  // Regions of at least a tenth of the largest stay, so several people can survive: with a largest
  // of 5000 pixels, 499 is dropped and 500 is kept.
  const int second = static_cast<int>(largest * kSecondShare);
  for (int i = 0; i < n; ++i) {
    const int label = labels_[i];
    kept_region_[i] = label != 0 && components_[label - 1].pixel_count >= second ? 1 : 0;
  }
  unsigned char element[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Growing by one pixel keeps the soft rim whose probability is below the person threshold.
  DilateUhcar(kept_region_, dilated_region_, w, h, 1, element, 3, 3, BORDER_REFLECT_101, &pool_);
  const float* person = output_buf_ + n;
  for (int i = 0; i < n; ++i) cleaned_mask_[i] = dilated_region_[i] * person[i];
  return true;
}

// Smooths mask in place. Must run before FrameSmooth, which advances smooth_count_: a count of 0
// here means there is no earlier frame to compare with.
void VEKHumanSegment::MaskRoiEma(unsigned char* luma, float* mask, float thres_diff, int w, int h) {
  const int n = w * h, qw = w / 4, qh = h / 4, qn = qw * qh;
  // A side under 4 pixels makes the quarter plane empty; the mask then passes through unsmoothed.
  if (luma == nullptr || mask == nullptr || n <= 0 || qn <= 0 || quarter_luma_ == nullptr) return;
  // One block holds three full-size and six quarter-size planes, so a single free releases them
  // all. For 256 x 144 that is 3 * 36864 + 6 * 2304 = 124416 floats.
  float* block = static_cast<float*>(VEKMalloc((3 * n + 6 * qn) * static_cast<int>(sizeof(float)), &pool_));
  if (block == nullptr) return;
  float* luma_f = block;
  float* full_a = luma_f + n;
  float* full_b = full_a + n;
  float* q_luma = full_b + n;
  float* q_mask = q_luma + qn;
  float* d_luma = q_mask + qn;
  float* d_mask = d_luma + qn;
  float* b_luma = d_mask + qn;
  float* b_mask = b_luma + qn;
  ConvertTo(luma, luma_f, VEKDATATYPE_U8, VEKDATATYPE_F32, w, h, 1, false, kLumaScale);
  // The first frame only seeds the history; its mask is left unchanged.
  if (smooth_count_ == 0) {
    Resize(luma_f, w, h, quarter_luma_, qw, qh, 1, &pool_, VEKDATATYPE_F32);
    Resize(mask, w, h, quarter_mask_, qw, qh, 1, &pool_, VEKDATATYPE_F32);
    std::memcpy(smoothed_mask_, mask, static_cast<size_t>(n) * sizeof(float));
    VEKFreeT(block, &pool_);
    return;
  }
  Resize(luma_f, w, h, q_luma, qw, qh, 1, &pool_, VEKDATATYPE_F32);
  Resize(mask, w, h, q_mask, qw, qh, 1, &pool_, VEKDATATYPE_F32);
  AbsDiffUpdate(q_luma, quarter_luma_, d_luma, qw, qh);
  // Compares unsmoothed masks of consecutive frames, since mask is not overwritten until the end.
  AbsDiffUpdate(q_mask, quarter_mask_, d_mask, qw, qh);
  // Blurring before the threshold keeps isolated pixel noise from counting as movement.
  GaussianBlurFloat(d_luma, b_luma, qw, qh, 1, 5, -1.f, BORDER_REPLICATE, &pool_);
  GaussianBlurFloat(d_mask, b_mask, qw, qh, 1, 5, -1.f, BORDER_REPLICATE, &pool_);
  for (int i = 0; i < qn; ++i) {
    b_luma[i] = b_luma[i] >= thres_diff ? 1.f : 0.f;
    b_mask[i] = b_mask[i] >= thres_diff ? 1.f : 0.f;
  }
  // Near 1 only where both the picture and the mask moved.
  Resize(b_luma, qw, qh, full_a, w, h, 1, &pool_, VEKDATATYPE_F32);
  Resize(b_mask, qw, qh, full_b, w, h, 1, &pool_, VEKDATATYPE_F32);
  MulFloat(full_a, full_b, full_a, w, h, 1);
  BlendEma(mask, full_a, smoothed_mask_, w, h, ema_smooth_coff_, 1.f - ema_smooth_coff_);
  std::memcpy(mask, smoothed_mask_, static_cast<size_t>(n) * sizeof(float));
  VEKFreeT(block, &pool_);
}

// Once two frames are stored, the result stands for the previous frame, and smoothed_ tells
// Process to composite that frame's copy.
void VEKHumanSegment::FrameSmooth(float* mask, float* thumbnail, int w, int h) {
  const int n = w * h;
  float* a = thumbnails_;
  float* b = thumbnails_ + kThumbSize;
  float* c = thumbnails_ + 2 * kThumbSize;
  const size_t thumb_bytes = kThumbSize * sizeof(float);
  if (smooth_count_ >= 2) {
    std::memcpy(a, b, thumb_bytes);
    std::memcpy(b, c, thumb_bytes);
    std::memcpy(c, thumbnail, thumb_bytes);
    // Ridge fit (regulariser 1) of the middle thumbnail on all three: its weights blend the masks.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        float sum = 0.f;
        const float* xi = thumbnails_ + i * kThumbSize;
        const float* xj = thumbnails_ + j * kThumbSize;
        for (int k = 0; k < kThumbSize; ++k) sum += xi[k] * xj[k];
        // The added 1 on the diagonal keeps the matrix invertible even when the thumbnails are
        // alike or all zero.
        gram_[i * 3 + j] = sum + (i == j ? 1.f : 0.f);
      }
    }
    // Stored before mask is overwritten, so the history holds unblended masks.
    std::memcpy(history_masks_[2], mask, static_cast<size_t>(n) * sizeof(float));
    if (LUP_solve_inverse(gram_, gram_inverse_, 3, &pool_) == 0) {
      MatrixMulti(gram_inverse_, 3, 3, thumbnails_, 3, kThumbSize, product_);
      MatrixMulti(product_, 3, kThumbSize, b, kThumbSize, 1, weights_);
      float* history[2] = {history_masks_[0], history_masks_[1]};
      history_frame_smooth(mask, history, weights_, 3, n);
    } else {
      // Without weights the previous mask is used as it is, which still matches the previous
      // frame.
      std::memcpy(mask, history_masks_[1], static_cast<size_t>(n) * sizeof(float));
    }
    smoothed_ = true;
  } else {
    std::memcpy(a, b, thumb_bytes);
    std::memcpy(history_masks_[2], mask, static_cast<size_t>(n) * sizeof(float));
    std::memcpy(b, c, thumb_bytes);
    std::memcpy(c, thumbnail, thumb_bytes);
    // Stops at 2, so the third frame in a row is the first one blended.
    ++smooth_count_;
    smoothed_ = false;
  }
  // Only pointers rotate: slot 0 becomes the older mask, slot 1 the newest, and slot 2 a spare for
  // the next frame.
  float* oldest = history_masks_[0];
  history_masks_[0] = history_masks_[1];
  history_masks_[1] = history_masks_[2];
  history_masks_[2] = oldest;
}

// Sets gamma only when returning true; on false the caller copies the frame unchanged.
bool VEKHumanSegment::GammaCorrect(unsigned char* luma, float& gamma) {
  const int n = output_width_ * output_height_;
  // The face plane turned like the mask, so that it covers the same scene points as the luma.
  float* face = float_scratch_;
  // Rotate works in place, so it gets a copy and face_output_ stays as the network wrote it.
  std::memcpy(face, face_output_ + n, static_cast<size_t>(n) * sizeof(float));
  int fw = 0, fh = 0;
  Rotate(face, net_width_, net_height_, 1, _history_rotation, &fw, &fh, &pool_, VEKDATATYPE_F32);
  int count = 0;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    if (face[i] >= 0.5f) {
      ++count;
      sum += luma[i];
    }
  }
  // At least 0.05 % of the plane must be face: of 36864 pixels, 18 are too few and 19 enough.
  if (count < static_cast<double>(n) * 0.01 * 0.05) return false;
  const float mean = static_cast<float>(sum / count / 255.0);
  // Also keeps the logarithm below away from 0 and from minus infinity.
  if (mean < 0.05f || mean > 0.95f) return false;
  double d;
  if (mean < kGammaLow) {
    d = std::fmin(kGammaLow - mean, kGammaStep);
  } else if (mean > kGammaHigh) {
    d = std::fmax(kGammaHigh - mean, -kGammaStep);
  } else {
    return false;
  }
  // Solves mean ^ gamma = mean + d. A mean of 0.2 gets d = 0.15, capped from 0.24, and gamma = log
  // 0.35 / log 0.2, about 0.65.
  gamma = static_cast<float>(std::log10(static_cast<double>(mean) + d) / std::log10(mean));
  return true;
}

void VEKHumanSegment::SimilarGaussianBlur(unsigned char* src, unsigned char* dst, int w, int h, int c) {
  // Channels count towards the limit, so three-channel pictures may have a third of the network
  // input's pixels. A refusal leaves dst untouched.
  if (blur_scratch_ == nullptr || src == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1 || c > 4 ||
      static_cast<int64_t>(w) * h * c > static_cast<int64_t>(input_width_) * input_height_) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "SimilarGaussianBlur refused, width:%d, height:%d, channels:%d", w, h, c);
    return;
  }
  const int step = w * c;
  // Two 9 x 9 box passes approximate a Gaussian, reaching 8 pixels each way.
  BoxfilterUchar(src, blur_scratch_, step, step, c, w, h, 9, 9, -1, -1, true, BORDER_REFLECT_101, &pool_);
  BoxfilterUchar(blur_scratch_, dst, step, step, c, w, h, 9, 9, -1, -1, true, BORDER_REFLECT_101, &pool_);
}

}  // namespace vek
