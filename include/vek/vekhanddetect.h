// Hand detection with a small single-shot detector: the frame is letterboxed into a 160 x 160
// canvas, the network answers box offsets and hand scores for 1,477 fixed prior boxes, and the
// decoded boxes go through a candidate threshold, a top-200 cut, suppression of overlaps above 0.4
// and the score threshold of "ssd.config" before they are mapped back into frame pixels. The
// model directory holds "ssd.config" (one float, clamped into [0, 1]) and the network
// "handdetect". Boxes are not clipped to the frame: top or left may be negative.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

// The prior boxes of the detector, layer by layer.
struct PriorBoxes {
  unsigned char flip = 0;
  unsigned char clip = 0;
  std::vector<std::vector<int>> min_sizes;     // per layer
  std::vector<std::vector<int>> feature_maps;  // per layer: {rows, columns}
  std::vector<int> steps;                      // per layer
  std::vector<int> aspect_ratios;              // unused, empty
  int image_width = 0;
  int image_height = 0;
};

// A prior: (centre x, centre y, width, height) as fractions of the image; a decoded box:
// (x1, y1, x2, y2) in canvas pixels.
struct BboxF_ {
  float v0;
  float v1;
  float v2;
  float v3;
};

// A box in whole canvas pixels with its score, as suppression sees it.
struct NmsBoxes {
  int x1;
  int y1;
  int x2;
  int y2;
  float score;
};

class VEK_API VEKHandDetect : private VEKBusiness {
 public:
  VEKHandDetect();
  ~VEKHandDetect() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  // The frame is used as it stands (no rotation). Answers 0 also when no hand was found.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt);
  // The boxes of the last Process, {top, left, width, height} in frame pixels, best first.
  std::vector<VEKRect_> GetBoxes();
  VEKErrorCode_ Uninit();

 private:
  friend struct VEKHandDetectPeer;

  bool ParseConifg(std::string path);
  void PriorBoxForward(PriorBoxes priors, std::list<BboxF_>& out);
  // loc_count: the values loc holds; a prior without its four offsets is not decoded. With scores
  // (two per prior, score_count values), a prior whose hand score makes it no candidate gets an
  // empty box, and its exponentials are not computed.
  void PriorBoxDecode(const std::list<BboxF_>& priors, float* loc, std::vector<BboxF_>& out, float* scale,
                      int loc_count, const float* scores = nullptr, int score_count = 0);
  std::vector<NmsBoxes> Nms(std::vector<NmsBoxes>& boxes, float threshold);

  void FillPriorDescription();
  // The description, its priors, and room for a frame's candidates and boxes.
  void PreparePriors();
  bool EnsureBuffer(unsigned char*& buffer, int& capacity, int64_t bytes);
  void PrepareCanvas(const unsigned char* scaled, int nw, int nh, int w, int h);
  // Steps after inference: decoding, candidates, top-k, suppression, mapping into the frame.
  void DecodeBoxes();
  void ReleaseResources();

  float target_size_ = 160.f;
  int canvas_side_ = 160;
  float center_variance_ = 0.1f;
  float size_variance_ = 0.2f;
  float candidate_threshold_ = 0.02f;
  float overlap_threshold_ = 0.4f;
  float score_threshold_ = 0.6f;
  int keep_top_k_ = 200;
  int keep_after_nms_ = 200;

  std::string loc_blob_name_;
  std::string conf_blob_name_;
  unsigned char* colour_frame_ = nullptr;
  int colour_capacity_ = 0;
  unsigned char* scaled_frame_ = nullptr;
  int scaled_capacity_ = 0;
  unsigned char* canvas_ = nullptr;
  float* outputs_[2] = {nullptr, nullptr};  // box offsets, class scores
  int output_counts_[2] = {0, 0};
  PriorBoxes prior_description_;
  std::list<BboxF_> priors_;
  float x_offset_ = 0.f;
  float y_offset_ = 0.f;
  float inverse_scale_ = 1.f;
  std::vector<VEKRect_> boxes_;

  // A candidate with the index of its prior: equal scores keep the prior order.
  struct ScoredBox {
    NmsBoxes box;
    int prior;
  };

  // Per-frame scratch, kept so that a frame allocates nothing once they have grown.
  std::vector<BboxF_> decoded_;
  std::vector<ScoredBox> scored_;
  std::vector<NmsBoxes> candidates_;
  std::vector<NmsBoxes> kept_;
};

}  // namespace vek

extern "C" {
// *out is set to null first and to the detector when its Init succeeded; otherwise the Init code
// (2 configuration, 8 model files, or the engine's code) is answered.
VEK_API VEKErrorCode_ VEKHandDetectCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
// One frame (fmt: _VEKImgFmt). The boxes are read through the class (GetBoxes).
VEK_API VEKErrorCode_ VEKHandDetectProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt);
// Uninit and delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKHandDetectDestroy(VEKHANDLE handle);
}
