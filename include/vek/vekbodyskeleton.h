// Body key points from a heat-map network: one output channel per key point, the key point at the
// strongest cell of its channel.
#pragma once

#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

struct DetectionTestAccess;

class VEK_API VEKBodySkeleton : public VEKBusiness {
 public:
  VEKBodySkeleton();
  ~VEKBodySkeleton() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  // The key points of the last frame, in channel order, in the caller's frame.
  std::vector<VEKPointF_> GetSkeletonPoints();
  VEKErrorCode_ Uninit();

 private:
  friend struct DetectionTestAccess;

  bool ParseConifg(std::string path);
  void ParseOutput();
  void ProcessOutput(int w, int h, int upright_w, int upright_h, int inner_w, int inner_h, int rotation);
  void ReleaseResources();

  std::vector<VEKPointF_> points_;
  std::vector<std::string> point_names_;
};

}  // namespace vek
