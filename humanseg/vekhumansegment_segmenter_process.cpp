// The person segmenter's frame pipeline: the caller's frame to the network input, inference, the
// mask back to the caller's size and orientation, the frame copy the blender composites, and the
// colour picture; BlurByLastFrame.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "humanseg/vekhumansegment_ops.h"
#include "humanseg/vekhumansegment_segmenter.h"
#include "imgproc/vekdispatch.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment.h"
#include "vekcore/vekcore_engine.h"

namespace vek {

namespace {

// Relighting and gamma stop for frames of at most this many pixels on a side; relighting also for
// frames of at least kLargeSide on both sides on machines with fewer than kLargeFrameCpus cores.
constexpr int kSmallSide = 540;
constexpr int kLargeSide = 1080;
constexpr int kLargeFrameCpus = 8;
constexpr float kAlphaLow = 0.3f, kAlphaHigh = 0.7f;
constexpr int kGuideRadius = 5;
constexpr float kGuideEps = 0.000001f;

bool IsSemiPlanar(int fmt) {
  return fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV12_VIDEORANGE;
}

int ReducedRotation(int rotation) {
  const int r = rotation % 360;
  return r < 0 ? r + 360 : r;
}

bool IsQuarterTurn(int rotation) { return rotation == 90 || rotation == 270; }

}  // namespace

VEKErrorCode_ VEKHumanSegment::CheckFrame(const unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                          const unsigned char* out) {
  if (img == nullptr || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h * 3 > INT_MAX) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "invalid frame, img:%p, width:%d, height:%d", static_cast<const void*>(img), w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (fmt < VEKIMGFMT_GRAY || fmt > VEKIMGFMT_NV12_VIDEORANGE) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "image format %d is not supported", static_cast<int>(fmt));
    return VEK_ERR_IMGFMT_NOT_ALLOWED;
  }
  if (IsSemiPlanar(fmt) && ((w & 1) != 0 || (h & 1) != 0)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "invalid frame, img:%p, width:%d, height:%d", static_cast<const void*>(img), w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  // Only semi-planar frames can be composited.
  if (out != nullptr && !IsSemiPlanar(fmt)) return VEK_ERR_IMGFMT_NOT_ALLOWED;
  return VEK_OK;
}

void VEKHumanSegment::ApplySizeRules(int w, int h) {
  if (w <= kSmallSide || h <= kSmallSide) {
    relighting_enabled_ = false;
    gamma_enabled_ = false;
  }
  if (w >= kLargeSide && h >= kLargeSide && _physical_cpu_count < kLargeFrameCpus) relighting_enabled_ = false;
  if (blender_ != nullptr) blender_->SetRelightingAvailable(relighting_enabled_);
}

bool VEKHumanSegment::TakeFrameBuffers(int w, int h, _VEKImgFmt fmt) {
  const int pixels = w * h;
  const bool semi_planar = IsSemiPlanar(fmt);
  // Another geometry or format: the previous frame copy cannot stand for this frame, so the
  // smoothing starts over as after a turn.
  if (w != frame_width_ || h != frame_height_ || pixels != frame_pixels_) {
    VEKFreeT(alpha_, &pool_);
    VEKFreeT(mask8_, &pool_);
    VEKFreeT(frame_copies_[0], &pool_);
    VEKFreeT(frame_copies_[1], &pool_);
    frame_pixels_ = 0;
    ResetSmoothing();
  }
  if (frame_format_ != -1 && frame_format_ != fmt) ResetSmoothing();
  frame_format_ = fmt;
  if (alpha_ == nullptr) alpha_ = TakeRounded<float>(pixels, &pool_);
  if (mask8_ == nullptr) mask8_ = TakeRounded<unsigned char>(pixels, &pool_);
  if (semi_planar) {
    for (unsigned char*& copy : frame_copies_) {
      if (copy == nullptr) copy = TakeRounded<unsigned char>(static_cast<int64_t>(pixels) * 3 / 2, &pool_);
    }
  }
  const bool ok = alpha_ != nullptr && mask8_ != nullptr &&
                  (!semi_planar || (frame_copies_[0] != nullptr && frame_copies_[1] != nullptr));
  if (!ok) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "malloc cache fail");
    return false;
  }
  frame_width_ = w;
  frame_height_ = h;
  frame_pixels_ = pixels;
  return true;
}

VEKErrorCode_ VEKHumanSegment::FrameToNetworkInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                                   int tw, int th) {
  if (IsSemiPlanar(fmt)) {
    ResizeNV21(img, w, h, small_frames_[0], tw, th, &pool_);
    CvtColor(small_frames_[0], fmt, work_buf_, VEKIMGFMT_RGB, tw, th);
  } else if (fmt == VEKIMGFMT_RGB) {
    Resize(img, w, h, work_buf_, tw, th, 3, &pool_, VEKDATATYPE_U8);
  } else {
    unsigned char* rgb = static_cast<unsigned char*>(VEKMalloc(w * h * 3, &pool_));
    if (rgb == nullptr) return VEK_ERR_NO_MEMORY;
    CvtColor(img, fmt, rgb, VEKIMGFMT_RGB, w, h);
    Resize(rgb, w, h, work_buf_, tw, th, 3, &pool_, VEKDATATYPE_U8);
    VEKFreeT(rgb, &pool_);
  }
  int rw = 0, rh = 0;
  Rotate(work_buf_, tw, th, 3, 360 - rotation, &rw, &rh, &pool_, VEKDATATYPE_U8);
  ConvertTo(work_buf_, input_bufs_[0], VEKDATATYPE_U8, VEKDATATYPE_F32, rw, rh, 3, true, 1.f / 255.f);
  SubstractMeanNormalize(input_bufs_[0], rw, rh, 3, mean_, scale_);
  return VEK_OK;
}

// Steps from the cleaned network mask to the alpha of the frame (and, when wanted, its 8-bit mask),
// and the frame copy.
void VEKHumanSegment::RefineMask(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, int tw, int th,
                                 int rw, int rh, bool want_mask8) {
  float* mask = cleaned_mask_;
  int mw = 0, mh = 0;
  Rotate(mask, rw, rh, 1, rotation, &mw, &mh, &pool_, VEKDATATYPE_F32);
  unsigned char* luma = small_frames_[0];
  if (!IsSemiPlanar(fmt)) {
    // The small frame is made from the upright picture and its luma turned like the mask.
    CvtColor(work_buf_, VEKIMGFMT_RGB, luma, VEKIMGFMT_NV12, rw, rh);
    Rotate(luma, rw, rh, 1, rotation, &mw, &mh, &pool_, VEKDATATYPE_U8);
  }
  float* guide = float_scratch_;
  ConvertTo(luma, guide, VEKDATATYPE_U8, VEKDATATYPE_F32, tw, th, 1, false, 1.f / 255.f);
  FastGuidedFilterFloat(guide, mask, guide, kGuideRadius, kGuideEps, tw, th, 1, &pool_);
  MulFloat(mask, guide, mask, tw, th, 1);

  MaskRoiEma(luma, mask, ema_thres_diff_, tw, th);
  float thumbnail[kThumbSize] = {};
  Resize(mask, tw, th, thumbnail, kThumbSide, kThumbSide, 1, &pool_, VEKDATATYPE_F32);
  FrameSmooth(mask, thumbnail, tw, th);

  GaussianBlurFloat(mask, float_scratch_, tw, th, 1, 3, -1.f, BORDER_REPLICATE, &pool_);
  // The resized mask becomes the alpha in its own buffer, row by row, so that a row is still in the
  // cache when its 8-bit mask is made.
  Resize(float_scratch_, tw, th, alpha_, w, h, 1, &pool_, VEKDATATYPE_F32);
  for (int y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    AlphaMap(alpha_ + row, alpha_ + row, w, 1, kAlphaLow, kAlphaHigh);
    if (want_mask8) MaskFromAlpha(alpha_ + row, mask8_ + row, static_cast<size_t>(w));
  }

  if (!IsSemiPlanar(fmt)) return;
  const size_t luma_bytes = static_cast<size_t>(w) * h;
  float gamma = 1.f;
  if (gamma_enabled_ && GammaCorrect(luma, gamma)) {
    GammaLut(img, frame_copies_[0], gamma, w, h);
    std::memcpy(frame_copies_[0] + luma_bytes, img + luma_bytes, luma_bytes / 2);
  } else {
    std::memcpy(frame_copies_[0], img, luma_bytes * 3 / 2);
  }
}

void MaskFromAlpha_c(const float* alpha, unsigned char* mask, size_t n) {
  for (size_t i = 0; i < n; ++i) mask[i] = MaskByte(alpha[i]);
}

void VEKHumanSegment::MaskFromAlpha(const float* alpha, unsigned char* mask, size_t n) {
  PickKernel<decltype(&MaskFromAlpha_c)>(MaskFromAlpha_c, nullptr, MaskFromAlpha_avx)(alpha, mask, n);
}

void VEKHumanSegment::WriteColormap(unsigned char* colormap, int w, int h, int rotation, int rw, int rh) {
  const int n = rw * rh;
  unsigned char* picture = work_buf_;  // the network-size RGB frame is no longer needed
  for (int i = 0; i < n; ++i) {
    unsigned char* p = picture + 3 * static_cast<size_t>(i);
    p[0] = 0;
    p[1] = face_map_[i] != 0 ? 0 : person_map_[i] != 0 ? 85 : 0;
    p[2] = face_map_[i] != 0 ? 255 : person_map_[i] != 0 ? 85 : 0;
  }
  int cw = 0, ch = 0;
  Rotate(picture, rw, rh, 3, rotation, &cw, &ch, &pool_, VEKDATATYPE_U8);
  Resize(picture, cw, ch, colormap, w, h, 3, &pool_, VEKDATATYPE_U8);
}

// The blender's composite of source (w x h) with mask, or without one. The small frame (tw x th)
// goes along only when it is the blender's blur size for the rotation; else the blender resizes.
VEKErrorCode_ VEKHumanSegment::Composite(unsigned char* source, int w, int h, _VEKImgFmt fmt, int rotation, int tw,
                                         int th, unsigned char* out, const unsigned char* mask, const char* lut,
                                         int level, const _VEKRect* face) {
  if (blender_ == nullptr) return VEK_ERR_WRONG_STATE;
  int bw = 0, bh = 0;
  blender_->GetBlurSize(rotation, &bw, &bh);
  unsigned char* small = bw == tw && bh == th ? small_frames_[0] : nullptr;
  const VEKErrorCode_ ret = blender_->Process(source, w, h, fmt, rotation, small, out, mask, mask != nullptr ? 1 : 0,
                                              0, lut, level, face);
  if (ret != VEK_OK) HUMANSEG_LOG(VEK_LOG_ERROR, "BlurWithMask fail");
  return ret;
}

VEKErrorCode_ VEKHumanSegment::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                       unsigned char* out, int* has_person, const unsigned char** mask,
                                       unsigned char* colormap, const char* lut, int level, bool /*flag*/,
                                       const _VEKRect* face) {
  if (state_ != VEK_STATE_READY) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "it is not init !");
    return VEK_ERR_NOT_INIT;
  }
  VEKErrorCode_ ret = CheckFrame(img, w, h, fmt, out);
  if (ret != VEK_OK) return ret;
  try {
    ApplySizeRules(w, h);

    rotation = ReducedRotation(rotation);
    if (rotation != _history_rotation) {
      HUMANSEG_LOG(VEK_LOG_INFO, "_history_rotation:%d rotation:%d!", _history_rotation, rotation);
      ResetSmoothing();
    }
    _history_rotation = rotation;

    // The engine and the sizes: tw x th in the caller's orientation, rw x rh upright.
    void* engine = engine_;
    int tw = input_width_, th = input_height_;
    if (IsQuarterTurn(rotation)) {
      if (hv_engine_ != nullptr) {
        engine = hv_engine_;
      } else {
        std::swap(tw, th);
      }
    } else if (rotation == 0 && hv_engine_ != nullptr && w < h) {
      engine = hv_engine_;
      std::swap(tw, th);
    }
    const int rw = IsQuarterTurn(rotation) ? th : tw, rh = IsQuarterTurn(rotation) ? tw : th;
    net_width_ = rw;
    net_height_ = rh;

    ret = FrameToNetworkInput(img, w, h, fmt, rotation, tw, th);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "alloc memery fail");
      return ret;
    }
    const size_t plane = static_cast<size_t>(rw) * rh;
    if (is_ch7_model_ && previous_mask_plane_ == nullptr) {
      previous_mask_plane_ = TakeRounded<float>(static_cast<int64_t>(plane), &pool_);
      if (previous_mask_plane_ == nullptr) {
        HUMANSEG_LOG(VEK_LOG_ERROR, "malloc cache fail");
        return VEK_ERR_NO_MEMORY;
      }
      std::memset(previous_mask_plane_, 0, plane * sizeof(float));
    }
    float* inputs[3] = {input_bufs_[0], nullptr, nullptr};
    if (is_ch7_model_) {
      inputs[0] = input_bufs_[1];
      inputs[1] = previous_mask_plane_;
      inputs[2] = input_bufs_[0];
    }
    float* outputs[2] = {output_buf_, face_output_};
    ret = VEKModelEngineDoProcess(engine, inputs, outputs);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "DoProcess fail");
      return ret;
    }
    if (is_ch7_model_) std::memcpy(previous_mask_plane_, output_buf_ + plane, plane * sizeof(float));
    last_width_ = w;
    last_height_ = h;

    has_person_ = RemoveOutlier(rw, rh);
    if (has_person_) {
      if (!TakeFrameBuffers(w, h, fmt)) return VEK_ERR_NO_MEMORY;
      RefineMask(img, w, h, fmt, rotation, tw, th, rw, rh, out != nullptr || mask != nullptr);
      if (out != nullptr) {
        // From the third frame in a row the mask stands for the previous frame: so does the
        // composite. The caller's frame itself is left as it is.
        ret = Composite(smoothed_ ? frame_copies_[1] : frame_copies_[0], w, h, fmt, rotation, tw, th, out, mask8_,
                        lut, level, face);
        if (ret != VEK_OK) return ret;
      }
      if (mask != nullptr) *mask = mask8_;
    } else {
      ResetSmoothing();
      // Without a mask the blender only reads the frame (to blur it when the small frame does not fit).
      if (out != nullptr) {
        ret = Composite(img, w, h, fmt, rotation, tw, th, out, nullptr, lut, level, nullptr);
        if (ret != VEK_OK) return ret;
      }
    }

    if (colormap != nullptr) {
      if (has_person_) {
        WriteColormap(colormap, w, h, rotation, rw, rh);
      } else {
        std::memset(colormap, 0, static_cast<size_t>(w) * h * 3);
      }
    }
    if (has_person != nullptr) *has_person = has_person_ ? 1 : 0;

    std::swap(small_frames_[0], small_frames_[1]);
    std::swap(frame_copies_[0], frame_copies_[1]);
    if (is_ch7_model_) std::swap(input_bufs_[0], input_bufs_[1]);
  } catch (const std::bad_alloc&) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegment::BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out,
                                               const _VEKRect* face) {
  if (state_ != VEK_STATE_READY) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (fmt != VEKIMGFMT_NV12 && fmt != VEKIMGFMT_NV21) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "BackgroundBlur imgfmt only support VEKIMGFMT_NV12 and VEKIMGFMT_NV21");
    return VEK_ERR_IMGFMT_NOT_ALLOWED;
  }
  if (blender_ == nullptr) return VEK_ERR_WRONG_STATE;
  // The kept mask has the size of the last processed frame.
  if (last_width_ != 0 && (w != last_width_ || h != last_height_)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "frame %dx%d is not the last frame's size %dx%d", w, h, last_width_, last_height_);
    return VEK_ERR_INVALID_PARAM;
  }
  const bool with_mask = has_person_ && mask8_ != nullptr;
  return blender_->Process(img, w, h, fmt, _history_rotation, nullptr, out, with_mask ? mask8_ : nullptr,
                           with_mask ? 1 : 0, 0, nullptr, 0, face);
}

}  // namespace vek
