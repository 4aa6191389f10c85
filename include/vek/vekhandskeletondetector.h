// Hand key points in a whole frame: the hand is found by a hand segmenter or by the hand detector,
// its rectangle squared and cropped, and a key-point model of version 1 or 2 runs on the crop; the
// points and the rectangle come back in the caller's frame. A second entry takes the rectangle
// from the caller. The points can also be read finger by finger.
//
// The model directory holds "mode.json" ("version", "hand_detect": 2 for the hand detector, else
// segmentation; "hand_skeleton": 2 for key points of version 2, else version 1), read by
// VEKHandSkeletonDetectorCreate, and the sub-directories "handsegment_model" (with "v2.md" for the
// segmenter of version 2), "handdetect" and "handskeleton_model".
#pragma once

#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

class VEKHandsegment_interface;
class VEKHandDetect;
class VEKHandSkeleton;
class VEKHandSkeletonV2;

class VEK_API VEKHandSkeletonDetector : private VEKBusiness {
 public:
  VEKHandSkeletonDetector();
  ~VEKHandSkeletonDetector() override;

  // hand_detect 2: the hand detector, else a segmenter; hand_skeleton 2: key points of version 2.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, int hand_detect, int hand_skeleton);
  // A whole frame; rotation: clockwise angle of the picture from upright. 0 also when no hand is
  // found (no points, a zero rectangle).
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  // Key points inside the caller's rectangle (in the caller's frame, not turned); the stored hand
  // rectangle stays. Runs the version 1 model only: a detector of version 2 answers 3.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, VEKRect_ rect, _VEKImgFmt fmt, int rotation);
  VEKRect_ GetHandRect();
  std::vector<VEKPointF_> GetSkeletonPoints();
  // Five fingers, each starting with the wrist point (and point 21 before it for 22 points);
  // empty for a count other than 21 or 22.
  std::vector<std::vector<VEKPointF_>> GetSkeletonPointsArray();
  VEKErrorCode_ Uninit();

 private:
  friend struct VEKHandSkeletonDetectorPeer;

  void ExpandRect(VEKRect_& rect, int w, int h);
  void ProcessOutput(std::vector<VEKPointF_>& points, int w, int h, VEKRect_& rect, int rotation);
  void TransArray(std::vector<VEKPointF_>& points, std::vector<std::vector<VEKPointF_>>& fingers);

  // Runs the key-point model of the detector's version on a BGR crop of the hand rectangle.
  VEKErrorCode_ RunSkeleton(unsigned char* crop, const VEKRect_& rect);
  void ReleaseSubObjects();

  VEKHandSkeleton* skeleton_ = nullptr;
  VEKHandSkeletonV2* skeleton_v2_ = nullptr;
  VEKHandsegment_interface* segmenter_ = nullptr;
  VEKHandDetect* detector_ = nullptr;
  int hand_finder_ = 0;       // 1 segmentation, 2 hand detector
  int skeleton_version_ = 0;  // 1 or 2
  VEKRect_ hand_rect_ = {0, 0, 0, 0};
  std::vector<VEKPointF_> points_;
};

}  // namespace vek

extern "C" {
// *out is set to null first. "mode.json" missing: 8; a value of the wrong type: 2; otherwise the
// detector's Init code, and *out the detector when it is 0.
VEK_API VEKErrorCode_ VEKHandSkeletonDetectorCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                    VEKHANDLE* out);
// Uninit and delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKHandSkeletonDetectorDestroy(VEKHANDLE handle);
VEK_API VEKErrorCode_ VEKHandSkeletonDetectorProcess(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                     _VEKImgFmt fmt, int rotation);
// rect: top, left, width, height in the caller's frame.
VEK_API VEKErrorCode_ VEKHandSkeletonDetectorProcessOnlySkeleton(VEKHANDLE handle, unsigned char* img, int w, int h,
                                                                 const int rect[4], _VEKImgFmt fmt, int rotation);
// rect[0..3] = top, left, width, height of the last whole-frame Process.
VEK_API VEKErrorCode_ VEKHandSkeletonDetectorGetRect(VEKHANDLE handle, int rect[4]);
// As VEKHandSkeletonGetSkeletonPoints: *points is a new array (VEKHandSkeletonDetectorFreePoints)
// when *count is above 0, left alone otherwise.
VEK_API VEKErrorCode_ VEKHandSkeletonDetectorGetSkeletonPoints(VEKHANDLE handle, unsigned* count,
                                                               _VEKPointF** points);
VEK_API VEKErrorCode_ VEKHandSkeletonDetectorFreePoints(void* points);
}
