// The private steps and fields of the detection features, for tests and benchmarks.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vek/vekbodyskeleton.h"
#include "vek/vekbodyskeletondetector.h"
#include "vek/vekobjectdetection.h"
#include "vek/vekobjectdetection_v2.h"

namespace vek {

// Forwards calls to the detectors' non-public members and hands out references or pointers into
// them, holding no state of its own. The templates bind by member name at compile time, so one
// wrapper serves both SSD detectors, and renaming such a member breaks the build here. A test can
// walk the SSD steps one at a time: priors go from PriorBoxLogic into PriorBoxDecode, and the
// resulting boxes go with the conf scores into NmsLogic. What is returned by reference or pointer
// belongs to the detector and must not outlive it.
struct DetectionTestAccess {
  // ---- both SSD detectors ----
  template <class D>
  static VEKSSDDecoder& Decoder(D& d) {
    return d.decoder_;
  }
  template <class D>
  static bool ParseConifg(D& d, const std::string& path) {
    return d.ParseConifg(path);
  }
  template <class D>
  static void PriorBoxLogic(D& d, std::list<VEKRectF_>& priors) {
    d.PriorBoxLogic(priors);
  }
  template <class D>
  static void PriorBoxDecode(D& d, const std::list<VEKRectF_>& priors, float* loc, std::vector<VEKRectF_>& boxes) {
    d.PriorBoxDecode(priors, loc, boxes);
  }
  template <class D>
  static void NmsLogic(D& d, std::vector<VEKRectF_>& boxes, const float* conf, std::list<VEKSSDBox_>& out) {
    d.NmsLogic(boxes, conf, out);
  }
  // The box is passed by value, so the caller's copy stays as it was.
  template <class D>
  static bool IsNeedToDel(D& d, VEKSSDBox_ box) {
    return d.IsNeedToDel(box);
  }
  template <class D>
  static std::string GetLabel(D& d, int idx) {
    return d.GetLabel(idx);
  }
  // The sizes go as width before height in three pairs: frame, upright frame, crop. Eight plain
  // ints in a row mean that swapped arguments still compile.
  template <class D>
  static void ProcessOutput(D& d, std::list<VEKSSDBox_>& boxes, int w, int h, int upright_w, int upright_h,
                            int crop_w, int crop_h, int rotation) {
    d.ProcessOutput(boxes, w, h, upright_w, upright_h, crop_w, crop_h, rotation);
  }
  template <class F>
  static VEKBusinessMemPool& Pool(F& f) {
    return f.pool_;
  }
  // Only the pointer comes back, without a length.
  template <class F>
  static const float* Means(F& f) {
    return f.mean_;
  }
  template <class F>
  static int InputWidth(F& f) {
    return f.input_width_;
  }
  template <class F>
  static int InputHeight(F& f) {
    return f.input_height_;
  }

  // ---- four-model detector ----
  static const std::vector<std::string>& BaseOutputNames(VEKObjectDetection& d) { return d.base_output_names_; }
  static const std::vector<std::string>& ExtraInputNames(VEKObjectDetection& d) { return d.extra_input_names_; }
  static const std::vector<std::string>& ExtraOutputNames(VEKObjectDetection& d) { return d.extra_output_names_; }
  static float ScaleMin(VEKObjectDetection& d) { return d.scale_min_; }
  static float ScaleMax(VEKObjectDetection& d) { return d.scale_max_; }
  // Both values go straight into the fields, with no check that min is below max.
  static void SetScales(VEKObjectDetection& d, float min, float max) {
    d.scale_min_ = min;
    d.scale_max_ = max;
  }
  // {n, c, h, w} of extra output k, which the priors are built from.
  static void SetExtraOutputDims(VEKObjectDetection& d, int k, int n, int c, int h, int w) {
    // The pointer aims into the detector's own table, so these writes change the detector. Set
    // them before PriorBoxLogic runs; k is not range-checked.
    int* dims = d.output_dims_[VEKObjectDetection::kExtra][k];
    dims[0] = n;
    dims[1] = c;
    dims[2] = h;
    dims[3] = w;
  }

  // What Process does to a frame before the engines run (rotation already reduced into 0..359).
  static VEKErrorCode_ PrepareInput(VEKObjectDetection& d, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                    int rotation, int* crop_w, int* crop_h) {
    // The step reports the upright size through pointers, so these locals must exist, but their
    // values are dropped here. Only the crop size reaches the caller.
    int upright_w = 0, upright_h = 0;
    return d.PrepareInput(img, w, h, fmt, rotation, &upright_w, &upright_h, crop_w, crop_h);
  }
  static const float* InputBuffer(VEKObjectDetection& d) { return d.input_bufs_[0]; }

  // The four engine runs of one frame on the buffers Process feeds them.
  static VEKErrorCode_ RunEngines(VEKObjectDetection& d) { return d.RunEngines(); }

  // ---- one-model detector ----
  static const std::vector<std::string>& InputNames(VEKObjectDetection_V2& d) { return d.input_names_; }
  static const std::vector<std::string>& OutputNames(VEKObjectDetection_V2& d) { return d.output_names_; }
  static float GridSize(VEKObjectDetection_V2& d, int k, int axis) { return d.grid_sizes_[k][axis]; }
  static float PriorSize(VEKObjectDetection_V2& d, int k, int axis) { return d.prior_sizes_[k][axis]; }
  // Returned non-const, so a test can fill or replace the list that the detector holds.
  static std::list<VEKRectF_>& Priors(VEKObjectDetection_V2& d) { return d.priors_; }
  // Chosen over the four-model overload by the detector's type. It runs the single engine directly
  // on the detector's own buffers, so the engine and buffers must be set up first.
  static VEKErrorCode_ RunEngines(VEKObjectDetection_V2& d) {
    return VEKModelEngineDoProcess(d.engine_, d.input_bufs_, d.output_bufs_);
  }

  // ---- body key points ----
  static bool ParseConifg(VEKBodySkeleton& s, const std::string& path) { return s.ParseConifg(path); }
  static const std::vector<std::string>& PointNames(VEKBodySkeleton& s) { return s.point_names_; }

  // ---- body detector ----
  static void ExpandRect(VEKBodySkeletonDetector& d, VEKRect_& rect, int max_w, int max_h) {
    d.ExpandRect(rect, max_w, max_h);
  }
};

}  // namespace vek
