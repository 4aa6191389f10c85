// Hand segmentation: the segmenter interface through which the flat API and the other hand
// features drive either version, and its two implementations.
//
// Version 1 (VEKHandSegment) thresholds one channel of a fully convolutional network's score map,
// keeps the largest region of the hand-region finder and accepts it when it is large, dense and
// skin-coloured; it names "barycenter", "finger" and "qheart". Version 2 (VEKHandSegment_V2)
// thresholds a probability map at 0.5, closes it, keeps the largest component that passes a size
// and fill filter, and names "barycenter" and "finger" on demand. Points are {x = column, y = row}
// in the caller's frame; (-1, -1) means none. The flat API (vek/vekhandsegment_api.h) picks
// version 2 when the model directory holds "v2.md".
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekfunc.h"
#include "vek/vekimgdef.h"
#include "vek/vekpointsearcher.h"

namespace vek {

class VEK_API VEKHandsegment_interface {
 public:
  VEKHandsegment_interface();
  VEKHandsegment_interface(const VEKHandsegment_interface& other);
  VEKHandsegment_interface& operator=(const VEKHandsegment_interface& other);
  virtual ~VEKHandsegment_interface();

  // config_path: the configuration file, or empty for "fcn.config" in model_dir.
  virtual VEKErrorCode_ Init(void* ctx, std::string model_dir, std::string config_path, VEKRunningMode_ mode) = 0;
  virtual VEKErrorCode_ Uninit() = 0;
  // rotation: clockwise angle of the picture from upright. mask: null, or w * h bytes that receive
  // the hand mask in the caller's orientation.
  virtual VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                unsigned char* mask) = 0;
  virtual VEKRect_ GetHandRect() = 0;
  virtual VEKPointF_ GetKeyPointsByName(const std::string& name) = 0;
  // The binary map at network-output resolution, one row per inner vector: 255 hand, 0 elsewhere.
  virtual std::vector<std::vector<unsigned char>> GetHotRegion() = 0;
};

class VEK_API VEKHandSegment : public VEKHandsegment_interface, private VEKBusiness {
 public:
  VEKHandSegment();
  ~VEKHandSegment() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, std::string config_path, VEKRunningMode_ mode) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* mask) override;
  VEKRect_ GetHandRect() override;
  VEKPointF_ GetKeyPointsByName(const std::string& name) override;
  std::vector<std::vector<unsigned char>> GetHotRegion() override;

 private:
  friend struct VEKHandSegmentPeer;

  void DefaultParam();
  bool ParseConifg(std::string path);
  bool ParseOutput();
  void GenerateResultMat(int channel, float* output, int out_w, int out_h);
  VEKRect_ MaxSubMatrix(int channel, int confirm_size, int fill_size, int margin);
  int GetFcnMinSize();
  float GetFcnThresHold(int channel);
  bool CheckHotPointRate(VEKRect_& rect);
  float CalcSkinColorRate();
  void ProcessOutput(int w, int h, int rw, int rh, int inner_w, int inner_h, int rotation);
  void GenerateMask(int w, int h, int inner_w, int inner_h, int rotation, unsigned char* mask);

  void ClearResults();
  void ReleaseResources();

  VEKRect_ hand_rect_ = {0, 0, 0, 0};
  std::vector<HandPoint> region_points_;
  HandMap result_map_;
  HandKeyPoints key_points_;
  int channel_index_ = 0;
  int map_flag_ = 0;
  std::vector<VEKColor_> colors_;
  int fill_size_ = 0;
  int confirm_size_ = 0;
  int margin_ = 0;
  float skin_rate_threshold_ = 0.f;
  std::vector<float> channel_thresholds_;
  int min_size_ = 0;
  float hot_point_rate_ = 0.f;
  float default_threshold_ = 0.f;
  int threshold_count_ = 0;
};

class VEK_API VEKHandSegment_V2 : public VEKHandsegment_interface, private VEKBusiness {
 public:
  VEKHandSegment_V2();
  ~VEKHandSegment_V2() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, std::string config_path, VEKRunningMode_ mode) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* mask) override;
  VEKRect_ GetHandRect() override;
  VEKPointF_ GetKeyPointsByName(const std::string& name) override;
  std::vector<std::vector<unsigned char>> GetHotRegion() override;

 private:
  friend struct VEKHandSegmentV2Peer;

  bool ParseConifg(std::string path);
  bool ParseOutput(int inner_w, int inner_h);
  void GenerateMask(int w, int h, int rotation, unsigned char* mask);
  // Orders components by pixel count, greater first.
  static bool ComparePixelCount(const LabelInfo& a, const LabelInfo& b);

  void ReleaseResources();

  std::vector<LabelInfo> components_;
  unsigned char* crop_mask_ = nullptr;
  int* label_image_ = nullptr;
  FingerPointSearcher* searcher_ = nullptr;
  int frame_width_ = 0;
  int frame_height_ = 0;
  int rotation_ = 0;
  int crop_width_ = 0;
  int crop_height_ = 0;
  int min_side_ = 0;
  float min_fill_ = 0.f;
};

}  // namespace vek
