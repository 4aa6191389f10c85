// Hand key points, version 1: a network answers one heat map per key point of a hand picture; each
// map gives one point (its best cell above 0.3, moved a quarter of the way toward the previous best
// cell), mapped back into the caller's frame. The model directory holds "skeleton.config" (output
// blob, input width, input height, key-point count) and the network "handskeleton_cnn".
//
// Version 2 (VEKHandSkeletonV2) regresses the coordinates directly: pairs strictly inside the unit
// square, scaled by the size its owner sets with SetDetails. It reads "skeleton_v2.json".
#pragma once

#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

class VEK_API VEKHandSkeleton : private VEKBusiness {
 public:
  VEKHandSkeleton();
  ~VEKHandSkeleton() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  // rotation: clockwise angle of the picture from upright; the points come back in the caller's frame.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  // The K points of the last Process in channel order; (-1, -1) for a point that was not found.
  std::vector<VEKPointF_> GetSkeletonPoints();
  VEKErrorCode_ Uninit();

 private:
  friend struct VEKHandSkeletonPeer;

  bool ParseConifg(std::string path);
  void ParseOutput();
  void ProcessOutput(int w, int h, int rw, int rh, int inner_w, int inner_h, int rotation);
  void ReleaseResources();

  std::vector<VEKPointF_> points_;
};

class VEK_API VEKHandSkeletonV2 : private VEKBusiness {
 public:
  VEKHandSkeletonV2();
  ~VEKHandSkeletonV2() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  // Process scales x by width and y by height; top and left are only kept.
  void SetDetails(int top, int left, int width, int height);
  // The points stay in the upright picture, scaled to the details (not turned back).
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  std::vector<VEKPointF_> GetSkeletonPoints();
  VEKErrorCode_ Uninit();

 private:
  friend struct VEKHandSkeletonV2Peer;

  VEKErrorCode_ ParseConifg(const std::string& path);
  void ReleaseResources();

  std::vector<VEKPointF_> points_;
  std::string model_name_;
  float input_scale_ = 0.f;
  int detail_top_ = 0;
  int detail_left_ = 0;
  int detail_width_ = 0;
  int detail_height_ = 0;
};

}  // namespace vek

extern "C" {
// *out is set to null first and to the key-point model when its Init succeeded; otherwise the
// Init code (2 configuration, 8 model files, 1 memory, or the engine's code) is answered.
VEK_API VEKErrorCode_ VEKHandSkeletonCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
// Uninit and delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKHandSkeletonDestroy(VEKHANDLE handle);
// One hand picture (fmt: _VEKImgFmt; rotation: clockwise angle of the picture from upright).
VEK_API VEKErrorCode_ VEKHandSkeletonProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                             int rotation);
// *count = the number of points; when it is not 0, *points = a new array of them (release it with
// VEKHandSkeletonFreePoints); *points is left alone at count 0.
VEK_API VEKErrorCode_ VEKHandSkeletonGetSkeletonPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points);
VEK_API VEKErrorCode_ VEKHandSkeletonFreePoints(void* points);
}
