// The body detector pipeline: the most confident "human" box of the four-model object detector,
// enlarged and cut out, then body key points on the cut-out, all mapped back into the caller's frame.
#pragma once

#include <string>
#include <vector>

#include "vek/vekbodyskeleton.h"
#include "vek/vekobjectdetection.h"

namespace vek {

class VEK_API VEKBodySkeletonDetector : public VEKBusiness {
 public:
  VEKBodySkeletonDetector();
  ~VEKBodySkeletonDetector() override;

  // Reads model_dir\bodydetection_model (always the four-model detector) and
  // model_dir\bodyskeleton_model.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  // Failures of the inner detector or key-point object answer 0 with an empty result.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  VEKRect_ GetBodyRect();
  std::vector<VEKPointF_> GetSkeletonPoints();
  VEKErrorCode_ Uninit();

 private:
  friend struct DetectionTestAccess;

  void ExpandRect(VEKRect_& rect, int max_w, int max_h);
  void ProcessOutput(int w, int h, VEKRect_& rect, int rotation);
  void DeleteParts();

  VEKBodySkeleton* skeleton_ = nullptr;
  VEKObjectDetection_interface* detector_ = nullptr;
  VEKRect_ body_rect_ = {0, 0, 0, 0};
  std::vector<VEKPointF_> points_;
};

}  // namespace vek
