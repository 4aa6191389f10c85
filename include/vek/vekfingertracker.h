// Fingertip tracking for drawing in the air. While waiting, the gesture recogniser runs on every
// fourth frame; two pointing gestures in a row ("finger1" or "point") start tracking. While
// tracking, a hand segmenter gives the fingertip of every frame, and each frame answers the piece
// of stroke the fingertip drew since the previous one: [previous, current] for a short move, nothing
// for the first long jump, and a curve of 12 points bridging a jump that persists. Distances are
// measured as on a 640 x 480 frame. Twenty frames without a fingertip end the tracking.
//
// The model directory is the recogniser's (Init builds it on that directory with segmentation as
// its hand finder); the tracker's own segmenter (version 1) reads "fcn_original.config" in its
// sub-directory "handsegment_model".
#pragma once

#include <list>
#include <string>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

class VEKHandsegment_interface;
class VEKGestureRecognizor;

class VEK_API VEKFingerTracker : private VEKBusiness {
 public:
  VEKFingerTracker();
  ~VEKFingerTracker() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  // rotation: clockwise angle of the picture from upright; points come back in the caller's frame.
  // A failing recogniser or segmenter answers its code with an empty stroke.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation);
  // The stroke of the last Process, oldest point first.
  std::list<VEKPointF_> GetTrackingPoints();
  VEKErrorCode_ Uninit();

 private:
  friend struct VEKFingerTrackerPeer;

  VEKErrorCode_ DetectKeyPoint(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                               std::list<VEKPointF_>& found);
  // The stroke for the first found point; answers its number of points, 0 when the point is refused
  // or only seeds the history.
  int OutputStrategy(int w, int h, std::list<VEKPointF_>& found);
  void AddPointToQueue(VEKPointF_& p);
  VEKPointF_ GetBaryCenter();
  VEKPointF_ GetLastPoint();
  // 12 points of a curve from a towards b that bulges away from side.
  void GetFillPoints(const VEKPointF_& a, const VEKPointF_& b, const VEKPointF_& side, std::list<VEKPointF_>& out);

  void ReleaseSubObjects();

  VEKHandsegment_interface* segmenter_ = nullptr;
  VEKGestureRecognizor* recognizor_ = nullptr;
  int gate_count_ = 0;     // pointing gestures in a row; tracking from 2
  int frame_counter_ = 0;  // waiting frames since the recogniser last ran
  int miss_count_ = 0;     // frames without a fingertip since the last reset
  int stable_count_ = 0;   // refused long jumps since the last accepted point
  std::list<VEKPointF_> history_;  // oldest first, at most 20
  std::list<VEKPointF_> stroke_;   // the last frame's answer
};

}  // namespace vek

extern "C" {
// *out is set to null first; a null model directory or out answers 2.
VEK_API VEKErrorCode_ VEKFingerTrackerCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
// Uninit and delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKFingerTrackerDestroy(VEKHANDLE handle);
VEK_API VEKErrorCode_ VEKFingerTrackerProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                              int rotation);
// The stroke's point count into *count and, when it is not 0, a new array of the points into
// *points (released with VEKFingerTrackerFreePoints); *points is left alone at count 0.
VEK_API VEKErrorCode_ VEKFingerTrackerGetTrackingPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points);
VEK_API VEKErrorCode_ VEKFingerTrackerFreePoints(void* points);
}
