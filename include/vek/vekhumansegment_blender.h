// The background blender: composites the person of an NV12 / NV21 frame, given an 8-bit person
// mask, over its own blurred background or over a picture or video, optionally relighting the face
// (face-beauty table) and balancing the person's light against the new background (light fusion).
// Every segmenter and the chroma keyer composite through it; the flat API makes free-standing ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vek/vekdefs.h"
#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

class VEKMediaDecoderInterface;
class VEKLowlight_Model;

class VEK_API VEKHumanSegmentBlenderInterface {
 public:
  virtual ~VEKHumanSegmentBlenderInterface();
  // A picture or video file; "" returns to blur mode.
  virtual VEKErrorCode_ SetBackground(const std::string& path) = 0;
  // A packed RGB picture of w x h; a null picture or a zero size returns to blur mode.
  virtual VEKErrorCode_ SetBackground(const unsigned char* rgb, int w, int h) = 0;
  virtual VEKErrorCode_ SetCurFrameRate(int fps) = 0;
  virtual VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) = 0;
  virtual VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                        unsigned int h) = 0;
  // img: the frame (NV21 or NV12, w and h even), which relighting and light fusion may change in
  // place; small_frame: the frame already at the blur size, or null; out: w x h, img's format;
  // mask: w x h bytes, 0 background .. 255 person, used when has_mask is non-zero; need_rotate:
  // mirror frame and mask first; lut / level: relighting table path and level; face: the face
  // rectangle for light fusion, or null.
  virtual VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                unsigned char* small_frame, unsigned char* out, const unsigned char* mask,
                                int has_mask, int need_rotate, const char* lut, int level, const _VEKRect* face) = 0;
  // The fall-backs shown when a background file cannot be opened: this file, else this colour
  // (0xAARRGGBB, alpha unused).
  virtual VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb) = 0;
  virtual VEKErrorCode_ SetEnableVideoBkgPreDecode(bool enable) = 0;
  virtual VEKErrorCode_ SetMaxBkgDecodeFrameRate(int fps) = 0;
  virtual VEKErrorCode_ SetWaitForVideoPreDecodeFinish(bool wait) = 0;
  virtual VEKErrorCode_ SetMaxVbgDecodeSize(int size) = 0;
  virtual VEKErrorCode_ SetMaxVbgDecodeDuration(int duration) = 0;
};

// Light fusion: from the face's brightness and the background's it derives a range for the
// low-light strength, lets the strength model predict within it from the face, and enhances the
// frame's luma with the core's low-light engine at that strength.
class VEK_API VEKHumanSegmentLightFusion {
 public:
  explicit VEKHumanSegmentLightFusion(void* ctx);
  ~VEKHumanSegmentLightFusion();
  VEKHumanSegmentLightFusion(const VEKHumanSegmentLightFusion&) = delete;
  VEKHumanSegmentLightFusion& operator=(const VEKHumanSegmentLightFusion&) = delete;

  // Loads the portrait and horizontal strength models from the directory path; 5 for a null or
  // empty path; the same path and mode again reload nothing.
  VEKErrorCode_ Init(const char* path, VEKRunningMode_ mode);
  // Releases the models and forgets the path; strength, luminances and the engine stay.
  void Reset();
  // Updates the strength from the face of a w x h luma plane (nothing without a usable face).
  void UpdateAlpha(const unsigned char* frame, unsigned int w, unsigned int h, const _VEKRect* face);
  // Mean luma of the face off its edges, measured 128 rows high; false when it cannot be measured.
  bool CalcFaceLuminance(const unsigned char* frame, unsigned int w, unsigned int h, const _VEKRect* face,
                         float* luminance);
  // Enhances the w x h luma of frame in place at the current strength, with an engine kept while
  // the size stays.
  VEKErrorCode_ Enhance(unsigned char* frame, unsigned int w, unsigned int h);

  // The strength range [*min, *max] for a face and a background luminance.
  static void StrengthRange(float face, float background, float* min, float* max);

  void SetBackgroundLuminance(float luminance) { background_luminance_ = luminance; }
  float BackgroundLuminance() const { return background_luminance_; }
  float Strength() const { return strength_; }
  int CropWidth() const { return crop_width_; }
  int CropHeight() const { return crop_height_; }
  bool HasEngine() const { return engine_ != nullptr; }

 private:
  std::shared_ptr<VEKLowlight_Model> portrait_model_;
  std::shared_ptr<VEKLowlight_Model> horizontal_model_;
  void* engine_ = nullptr;
  std::string model_path_;
  VEKRunningMode_ running_mode_ = 0;
  void* context_ = nullptr;
  float background_luminance_ = 0.f;
  float strength_ = 0.f;
  int engine_width_ = 0, engine_height_ = 0;
  std::vector<unsigned char> face_crop_;
  int crop_width_ = 0, crop_height_ = 0;
  VEKBusinessMemPool pool_;
};

class VEK_API VEKHumanSegmentBlender : public VEKHumanSegmentBlenderInterface {
 public:
  // w x h: the size at which backgrounds are blurred (the segmenter's network size); has_hv: the
  // owner has a second model for turned frames, so the blur size does not turn with them.
  VEKHumanSegmentBlender(void* ctx, int w, int h, bool has_hv);
  ~VEKHumanSegmentBlender() override;
  VEKHumanSegmentBlender(const VEKHumanSegmentBlender&) = delete;
  VEKHumanSegmentBlender& operator=(const VEKHumanSegmentBlender&) = delete;

  VEKErrorCode_ SetBackground(const std::string& path) override;
  VEKErrorCode_ SetBackground(const unsigned char* rgb, int w, int h) override;
  VEKErrorCode_ SetCurFrameRate(int fps) override;
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) override;
  VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                unsigned int h) override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* small_frame,
                        unsigned char* out, const unsigned char* mask, int has_mask, int need_rotate, const char* lut,
                        int level, const _VEKRect* face) override;
  VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb) override;
  VEKErrorCode_ SetEnableVideoBkgPreDecode(bool enable) override;
  VEKErrorCode_ SetMaxBkgDecodeFrameRate(int fps) override;
  VEKErrorCode_ SetWaitForVideoPreDecodeFinish(bool wait) override;
  VEKErrorCode_ SetMaxVbgDecodeSize(int size) override;
  VEKErrorCode_ SetMaxVbgDecodeDuration(int duration) override;

  VEKRunningMode_ GetBeautyRunningMode() const { return beauty_running_mode_; }
  VEKUnsupportedCode_ GetBeautySupportCode() const { return beauty_support_code_; }
  bool RelightingIsAvailable() const { return relighting_on_; }
  void SetRelightingAvailable(bool available) { relighting_on_ = available; }
  // The size a frame of this rotation is blurred at: the working size, turned for 90 and 270
  // unless the owner has a second model for turned frames.
  void GetBlurSize(int rotation, int* w, int* h) const;

  // Two passes of a 9 x 9 box filter through the blur scratch: 0, 2 for sizes or channel counts
  // the scratch or the filter cannot take, 1 without scratch.
  VEKErrorCode_ SimilarGaussianBlur(unsigned char* src, unsigned char* dst, int w, int h, int c);
  // Light fusion of the frame before it is blended over background; out and background are not
  // used. Its answer does not change Process's.
  VEKErrorCode_ DoLightFusion(unsigned char* frame, unsigned char* out, unsigned char* background, unsigned int w,
                              unsigned int h, const _VEKRect* face);
  // The background for a w x h frame of this rotation, NV12 (fmt 6), prepared from the decoder or
  // taken from the still cache; empty when there is none.
  const std::vector<unsigned char>& GetBackgroundCache(int w, int h, int rotation, _VEKImgFmt fmt);

  const std::shared_ptr<VEKHumanSegmentLightFusion>& LightFusion() const { return light_fusion_; }
  bool LightFusionEnabled() const { return light_fusion_enabled_; }

 private:
  friend struct VEKHumanSegmentBlenderPeer;  // tests reach the decoder and the cache key

  VEKErrorCode_ SetBackgroundFilePath(const std::string& path);
  void ReleaseDecoder();
  void ReportDecoderCreation(const std::string& path, uint64_t t0, uint64_t t1);
  void Relight(unsigned char* frame, int w, int h, _VEKImgFmt fmt, const char* lut, int level);
  VEKErrorCode_ BlurInto(unsigned char* frame, unsigned char* small_frame, int w, int h, int bw, int bh,
                         unsigned char* out, const unsigned char* mask);
  void RotateBackground(int dw, int dh, int rotation);

  VEKBusinessMemPool pool_;
  std::shared_ptr<VEKMediaDecoderInterface> decoder_;
  std::shared_ptr<std::vector<unsigned char>> cache_;
  bool cache_valid_ = false;
  bool cache_still_ = false;
  int cache_rotation_ = 0, cache_width_ = 0, cache_height_ = 0;
  int frame_rate_ = 0;
  int work_width_ = 0, work_height_ = 0;
  bool has_hv_ = false;
  int physical_cpus_ = 0;
  unsigned char* blur_scratch_ = nullptr;
  int64_t blur_scratch_bytes_ = 0;
  std::string relight_lut_path_;
  int whitening_level_ = 0;
  bool relighting_on_ = true;
  VEKRunningMode_ beauty_running_mode_ = VEK_RUNNING_MODE_NONE;
  VEKUnsupportedCode_ beauty_support_code_ = VEK_UNSUPPORTED_CPU_COUNT;
  VEKHANDLE relight_engine_ = nullptr;
  int relight_width_ = 0, relight_height_ = 0;
  void* own_context_ = nullptr;
  void* context_ = nullptr;
  std::vector<unsigned char> mirror_frame_;
  std::vector<unsigned char> mirror_mask_;
  std::shared_ptr<std::vector<unsigned char>> turned_;  // rotated backgrounds: never the decoder's frame
  bool pre_decode_ = false;
  bool wait_pre_decode_ = false;
  int max_decode_fps_ = -1, max_decode_size_ = -1, max_decode_duration_ = -1;
  std::string default_path_;
  unsigned int default_argb_ = 0;
  bool relighting_failed_ = false;
  bool light_fusion_enabled_ = false;
  std::shared_ptr<VEKHumanSegmentLightFusion> light_fusion_;
};

}  // namespace vek
