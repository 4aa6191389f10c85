// SSD object detection from one network ("model") with a loc output and a score output; the priors
// come from grid sizes in "ssd.config" and are built once when the configuration is read.
#pragma once

#include "vek/vekobjectdetection.h"

namespace vek {

class VEK_API VEKObjectDetection_V2 : public VEKObjectDetection_interface, public VEKBusiness {
 public:
  VEKObjectDetection_V2();
  ~VEKObjectDetection_V2() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) override;
  std::vector<VEKRect_> GetObjRect(std::string label) override;
  std::list<VEKSSDBox_> GetObjBox(std::string label) override;

 private:
  friend struct DetectionTestAccess;
  enum { kOutputs = 2 };

  bool ParseConifg(std::string path);
  VEKErrorCode_ CheckOutputsAgainstPriors();
  VEKErrorCode_ PrepareInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, int* upright_w,
                             int* upright_h);
  void PriorBoxLogic(std::list<VEKRectF_>& priors);
  void PriorBoxDecode(const std::list<VEKRectF_>& priors, float* loc, std::vector<VEKRectF_>& boxes);
  void NmsLogic(std::vector<VEKRectF_>& boxes, const float* conf, std::list<VEKSSDBox_>& out);
  bool IsNeedToDel(VEKSSDBox_& box);
  std::string GetLabel(int idx);
  void ProcessOutput(std::list<VEKSSDBox_>& boxes, int w, int h, int upright_w, int upright_h, int crop_w, int crop_h,
                     int rotation);
  void ReleaseResources();
  long long OutputElements(int j) const;

  int output_dims_[kOutputs][4] = {};
  float* output_bufs_[kOutputs] = {nullptr, nullptr};
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  float grid_sizes_[3][2] = {};   // (G0, G1) per layer: rows and columns of priors
  float prior_sizes_[3][2] = {};  // (A, B) per layer, network-input pixels
  std::list<VEKRectF_> priors_;
  VEKSSDDecoder decoder_;
};

}  // namespace vek
