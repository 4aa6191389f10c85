// Person segmentation: the interface every person segmenter is driven through (local, looper,
// remote), and the local segmenter VEKHumanSegment.
//
// VEKHumanSegment reads "config.json" of its model directory ("config_openvino_npu.json" in the
// OpenVINO modes 50 to 52), builds its network (and a second one for portrait frames, the "hv"
// model), and turns each frame into a person mask in the caller's size and orientation: the frame
// at network size, upright, normalised; the person plane cleaned of small regions, guided-filtered
// against the luma, smoothed over time (region-wise, then over three frames), blurred, enlarged
// and mapped through the alpha curve. With an output frame its background blender blurs or
// replaces the background. From the third frame in a row with a person, the composite and the mask
// stand for the previous frame (the three-frame fit estimates that frame best).
#pragma once

#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekimgdef.h"
#include "vekcore/vekcore_engine.h"

namespace vek {

class VEK_API VEKHumanSegmentInterface : public VEKBusiness {
 public:
  VEKHumanSegmentInterface();
  ~VEKHumanSegmentInterface() override;

  // mobile_net: the outlier rule of the mobile network (a larger smallest person).
  virtual VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) = 0;
  virtual VEKErrorCode_ Uninit() = 0;
  // The low-light model directory and mode of the blender's light fusion.
  virtual VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                        unsigned int h) = 0;
  // img, w, h, fmt: the caller's frame; rotation: the clockwise angle the picture stands turned
  // from upright (any multiple of 90, negative ones included). Each of out (a composited frame of
  // the caller's size and format; NV21 or NV12 only), has_person, mask (receives a pointer to the
  // w x h 8-bit alpha, valid until the next call), colormap (w x h x 3 bytes) may be null. lut and
  // level: the relighting table and level handed to the blender; flag: for the remote forms; face:
  // the face rectangle for light fusion, or null.
  virtual VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* out,
                                int* has_person, const unsigned char** mask, unsigned char* colormap, const char* lut,
                                int level, bool flag, const _VEKRect* face) = 0;
  // Composites a frame with the mask of the last processed frame; no inference.
  virtual VEKErrorCode_ BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out,
                                        const _VEKRect* face) = 0;
  // The segmenter's own blender (it stays the segmenter's), or null.
  virtual VEKHumanSegmentBlenderInterface* GetBlender() = 0;
  // Forgets the previous frame and mask a three-input network is fed.
  virtual VEKErrorCode_ ClearHistoryFrame() = 0;
};

class VEK_API VEKHumanSegment : public VEKHumanSegmentInterface {
 public:
  VEKHumanSegment();
  ~VEKHumanSegment() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                unsigned int h) override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* out,
                        int* has_person, const unsigned char** mask, unsigned char* colormap, const char* lut,
                        int level, bool flag, const _VEKRect* face) override;
  VEKErrorCode_ BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out,
                                const _VEKRect* face) override;
  VEKHumanSegmentBlenderInterface* GetBlender() override;
  VEKErrorCode_ ClearHistoryFrame() override;
  // Forgets every frame before the next one, as after Init: the smoothing starts over, the face
  // history is full again, the rotation is unknown and the three-input planes are cleared. For
  // callers whose frames are unrelated pictures.
  void ResetHistory();

  // The blender's settings, forwarded; 18 without a blender.
  VEKErrorCode_ SetBackground(const std::string& path);
  VEKErrorCode_ SetBackground(const unsigned char* rgb, int w, int h);
  VEKErrorCode_ SetCurFrameRate(int fps);
  VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb);
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst);

  // Answers 0; the arguments are left as they are.
  VEKErrorCode_ GetModelInfo(int& a, int& b, int& c);

  // Smooths the mask in place where neither the picture (luma, w x h) nor the mask moved since the
  // last call, by exponential smoothing with weight ema_smooth_coff on the old mask.
  void MaskRoiEma(unsigned char* luma, float* mask, float thres_diff, int w, int h);
  // Two passes of a normalised 9 x 9 box filter through the segmenter's blur scratch (network
  // input size); a picture larger than the scratch is logged and left alone.
  void SimilarGaussianBlur(unsigned char* src, unsigned char* dst, int w, int h, int c);

 protected:
  VEKErrorCode_ CreateComplexEngineLogic(void* ctx, VEKModelEngineParam_& param, void*& engine);

 private:
  friend struct VEKHumanSegmentPeer;  // tests

  static constexpr int kBlobNameBytes = 64;
  static constexpr int kThumbSide = 16;
  static constexpr int kThumbSize = kThumbSide * kThumbSide;

  bool IsOpenGLRunningMode(VEKRunningMode_ mode);
  bool IsOpenVINORunningMode(VEKRunningMode_ mode) const;

  // Init's pieces, each answering the code Init returns.
  VEKErrorCode_ ReadConfiguration(const std::string& config_path, VEKRunningMode_ mode);
  VEKErrorCode_ LocateModelFiles(VEKRunningMode_ mode);
  VEKErrorCode_ LocateHvModelFiles(VEKRunningMode_ mode, std::string* param, std::string* bin);
  VEKErrorCode_ LocateNpuModel(const std::string& name, std::string* param, std::string* bin);
  void FillEngineRecord(VEKRunningMode_ mode);
  VEKErrorCode_ CreateEngine(VEKModelEngineParam_& record, VEKRunningMode_ mode, void** engine);
  VEKErrorCode_ ReadOutputDimensions();
  VEKErrorCode_ TakeWorkBuffers();
  void ReleaseAll();

  // Process's pieces.
  VEKErrorCode_ CheckFrame(const unsigned char* img, int w, int h, _VEKImgFmt fmt, const unsigned char* out);
  void ApplySizeRules(int w, int h);
  bool TakeFrameBuffers(int w, int h, _VEKImgFmt fmt);
  VEKErrorCode_ FrameToNetworkInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, int tw, int th);
  void RefineMask(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, int tw, int th, int rw, int rh,
                  bool want_mask8);
  VEKErrorCode_ Composite(unsigned char* source, int w, int h, _VEKImgFmt fmt, int rotation, int tw, int th,
                          unsigned char* out, const unsigned char* mask, const char* lut, int level,
                          const _VEKRect* face);
  void WriteColormap(unsigned char* colormap, int w, int h, int rotation, int rw, int rh);

  bool RemoveOutlier(int w, int h);
  void FrameSmooth(float* mask, float* thumbnail, int w, int h);
  bool GammaCorrect(unsigned char* luma, float& gamma);
  void ResetSmoothing() { smooth_count_ = 0; }
  // The 8-bit mask: alpha x 256 truncated, clamped to 0..255 (1 gives 255, 0.5 gives 128).
  static void MaskFromAlpha(const float* alpha, unsigned char* mask, size_t n);

  // ---- configuration and engines ----
  VEKHumanSegmentBlender* blender_ = nullptr;
  void* hv_engine_ = nullptr;
  int _history_rotation = -1;
  bool mobile_net_ = false;
  bool is_ch7_model_ = false;
  bool use_face_ = false;
  std::string hv_model_, gpu_model_, gpu_hv_model_, int8_model_;
  std::string model_name_;     // "name", or the running mode's own key
  std::string hv_npu_name_;    // the portrait model's name in modes 48 and 49
  float ema_thres_diff_ = 0.01f;
  float ema_smooth_coff_ = 0.85f;
  bool relighting_enabled_ = true;
  bool gamma_enabled_ = true;
  int basic_mode_level_ = 0;
  VEKRunningMode_ running_mode_ = VEK_RUNNING_MODE_NONE;
  int _physical_cpu_count = 0;
  int face_counts_[3] = {100, 100, 100};

  char input_names_[3][kBlobNameBytes] = {};
  char output_names_[2][kBlobNameBytes] = {};
  const char* input_name_ptrs_[3] = {};
  const char* output_name_ptrs_[2] = {};
  int input_dims_[12] = {};
  int hv_input_dims_[12] = {};
  std::string model_file_, weight_file_, table_file_;
  std::string hv_model_file_, hv_weight_file_;
  VEKModelEngineParam_ record_ = {};

  // ---- work buffers (network size) ----
  float* face_output_ = nullptr;  // output 1; output 0 is output_buf_
  float* history_masks_[3] = {};
  unsigned char* small_frames_[2] = {};  // current, previous
  float* float_scratch_ = nullptr;
  unsigned char* face_map_ = nullptr;
  float* cleaned_mask_ = nullptr;
  unsigned char* dilated_region_ = nullptr;
  unsigned char* kept_region_ = nullptr;
  unsigned char* person_map_ = nullptr;
  unsigned char* blur_scratch_ = nullptr;
  int* labels_ = nullptr;
  float* quarter_luma_ = nullptr;
  float* quarter_mask_ = nullptr;
  float* smoothed_mask_ = nullptr;
  float* previous_mask_plane_ = nullptr;  // three-input networks, taken on their first frame
  std::vector<LabelInfo> components_;

  // ---- frame-size buffers ----
  float* alpha_ = nullptr;  // the smoothed mask resized to the frame, then through the alpha curve
  unsigned char* mask8_ = nullptr;
  unsigned char* frame_copies_[2] = {};  // current, previous
  int frame_pixels_ = 0;
  int frame_width_ = 0, frame_height_ = 0;
  int frame_format_ = -1;
  int last_width_ = 0, last_height_ = 0;  // the last processed frame

  // ---- per-frame history ----
  bool has_person_ = false;
  int smooth_count_ = 0;
  bool smoothed_ = false;
  float thumbnails_[3 * kThumbSize] = {};  // A (t-2), B (t-1), C (t)
  float gram_[9] = {}, gram_inverse_[9] = {};
  float product_[3 * kThumbSize] = {};
  float weights_[3] = {};
  int net_width_ = 0, net_height_ = 0;  // the engine input of the current frame (rw x rh)
};

}  // namespace vek
