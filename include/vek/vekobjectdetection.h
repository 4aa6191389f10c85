// SSD object detection: the interface both detectors implement, the decoding they share, and the
// four-model detector (base, extra, loc and conf networks read from one model directory).
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

struct DetectionTestAccess;  // tests and benchmarks reach the private steps through it

class VEK_API VEKObjectDetection_interface {
 public:
  virtual ~VEKObjectDetection_interface();
  virtual VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) = 0;
  virtual VEKErrorCode_ Uninit() = 0;
  virtual VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) = 0;
  // Results whose label text equals label, in result order; fields truncated toward zero.
  virtual std::vector<VEKRect_> GetObjRect(std::string label) = 0;
  virtual std::list<VEKSSDBox_> GetObjBox(std::string label) = 0;
};

// What both SSD detectors do after inference: box decoding against the priors, per-class
// suppression, the final size and score filter, and the mapping back into the caller's frame. It
// also keeps the storage those steps reuse from frame to frame, so that a steady stream of frames
// allocates nothing here. Internal to the library; the detectors expose it through their steps.
struct VEK_API VEKSSDDecoder {
  int input_w = 0, input_h = 0;  // network input, pixels
  int class_count = 0;
  float variance_centre = 0, variance_size = 0;
  float score_threshold = 0, nms_threshold = 0;
  float min_score = 0, high_score = 0, min_area_ratio = 0, max_area_ratio = 0;
  int top_k = 0;
  std::vector<std::vector<float>> aspects;  // entry 3k + a: width and height factor of anchor a, layer k
  std::vector<std::string> labels;          // by class; appended by every configuration read

  std::list<VEKSSDBox_> results;     // caller-frame pixels, valid until the next frame
  std::list<VEKSSDBox_> detections;  // suppression output, network-input pixels
  std::list<VEKSSDBox_> spare;       // nodes kept for reuse
  std::vector<VEKRectF_> boxes;      // decoded boxes, one per prior
  std::vector<std::vector<VEKSSDBox_>> candidates;  // per class
  std::vector<VEKSSDBox_> sort_scratch;

  // One loc record (dx, dy, dw, dh) per prior, in prior order; priors are (cy, cx, pw, ph) in the
  // top, left, width, height fields.
  void PriorBoxDecode(const std::list<VEKRectF_>& priors, const float* loc, std::vector<VEKRectF_>& out) const;
  // conf holds class_count scores per box.
  void NmsLogic(std::vector<VEKRectF_>& in, const float* conf, std::list<VEKSSDBox_>& out);
  bool IsNeedToDel(const VEKSSDBox_& box) const;
  std::string GetLabel(int idx) const;
  // Network-input boxes to the caller's frame, appended to results; "background" boxes dropped.
  void ProcessOutput(std::list<VEKSSDBox_>& in, int w, int h, int upright_w, int upright_h, int crop_w, int crop_h,
                     int rotation);
  // The priors of layer k: a g0 x g1 grid of cell centres (the first coordinate steps along g0),
  // each with the layer's three anchors (aspects 3k .. 3k + 2) times scale, clamped into [0, 1].
  // They are written over the nodes of priors from slot on, appended past its end; slot ends past
  // the last one written.
  void PutLayerPriors(int k, double g0, double g1, float scale, std::list<VEKRectF_>& priors,
                      std::list<VEKRectF_>::iterator& slot) const;
  std::vector<VEKRect_> GetObjRect(const std::string& label) const;
  std::list<VEKSSDBox_> GetObjBox(const std::string& label) const;
  // Hands the nodes of results and detections back to the spare list.
  void ClearResults();

 private:
  void Append(std::list<VEKSSDBox_>& to, const VEKSSDBox_& box);
  void Drop(std::list<VEKSSDBox_>& from, std::list<VEKSSDBox_>::iterator it);
  void SortByFallingScore(std::vector<VEKSSDBox_>& list);
  bool IsBackground(int idx) const;
};

class VEK_API VEKObjectDetection : public VEKObjectDetection_interface, public VEKBusiness {
 public:
  VEKObjectDetection();
  ~VEKObjectDetection() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) override;
  std::vector<VEKRect_> GetObjRect(std::string label) override;
  std::list<VEKSSDBox_> GetObjBox(std::string label) override;

 private:
  friend struct DetectionTestAccess;
  enum { kBase = 0, kExtra = 1, kLoc = 2, kConf = 3, kEngines = 4, kOutputs = 3 };

  bool ParseConifg(std::string path);
  VEKErrorCode_ CreateEngines(VEKRunningMode_ mode);
  VEKErrorCode_ CheckOutputsAgainstPriors();
  VEKErrorCode_ PrepareInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, int* upright_w,
                             int* upright_h, int* crop_w, int* crop_h);
  VEKErrorCode_ RunEngines();
  void PriorBoxLogic(std::list<VEKRectF_>& priors);
  void ParseConfandLoc(float* conf, int prior_count, float* loc);
  void PriorBoxDecode(const std::list<VEKRectF_>& priors, float* loc, std::vector<VEKRectF_>& boxes);
  void NmsLogic(std::vector<VEKRectF_>& boxes, const float* conf, std::list<VEKSSDBox_>& out);
  bool IsNeedToDel(VEKSSDBox_& box);
  std::string GetLabel(int idx);
  void ProcessOutput(std::list<VEKSSDBox_>& boxes, int w, int h, int upright_w, int upright_h, int crop_w, int crop_h,
                     int rotation);
  void ReleaseResources();
  // Elements of output j of engine e.
  long long OutputElements(int e, int j) const;

  VEKHANDLE engines_[kEngines] = {nullptr, nullptr, nullptr, nullptr};
  int output_dims_[kEngines][kOutputs][4] = {};
  float* output_bufs_[kEngines][kOutputs] = {};
  std::vector<std::string> base_output_names_;
  std::vector<std::string> extra_input_names_;
  std::vector<std::string> extra_output_names_;
  float scale_min_ = 0, scale_max_ = 0;
  std::list<VEKRectF_> priors_;
  VEKSSDDecoder decoder_;
};

}  // namespace vek
