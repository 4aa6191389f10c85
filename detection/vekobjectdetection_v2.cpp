// The one-model SSD detector: the whole frame stretched to the network input, priors from the
// configuration's grids, the model's scores compared as they come.
#include "vek/vekobjectdetection_v2.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "detection/vekdetection_common.h"
#include "detection/vekdetection_config.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Turns one camera frame into labelled object boxes with a single network run. Init reads
// ssd.config, builds the priors, loads the engine and takes its buffers from pool_, and just after
// that does the state become READY. Process then runs a fixed chain: prepare the input, run the
// engine, decode boxes against the priors, suppress overlaps, map the survivors back to the
// caller's frame. Boxes and detections live in decoder_, which the Get calls read afterwards, so
// results last until the next Process or Uninit clears them.
constexpr char kTag[] = "VEKObjectDetection_V2";
constexpr char kSource[] = "vekobjectdetection_v2";

// The priors are built from the configuration alone, before any model is known: their number is
// bounded here.
constexpr float kMaxGridSize = 4096.0f;
// The per-side limit alone is not enough: one 4096 x 4096 grid passes it yet would ask for
// 50,331,648 priors, far above this total of 1,048,576.
constexpr long long kMaxPriors = 1 << 20;

// Indices 0, 1, ... below g.
long long GridSteps(float g) { return g > 0 ? static_cast<long long>(std::ceil(g)) : 0; }

}  // namespace

VEKObjectDetection_V2::VEKObjectDetection_V2() = default;

// The destructor body runs before the members are destroyed, so pool_ still exists when the
// buffers go back to it.
VEKObjectDetection_V2::~VEKObjectDetection_V2() { ReleaseResources(); }

// Fills the decoder settings, names, grids and priors from the file, and returns false on the
// first part that fails to read or is out of range. Init must call it before anything that needs
// the input size or the names.
bool VEKObjectDetection_V2::ParseConifg(std::string path) {
  std::ifstream in;
  if (!OpenConfig(in, path, kTag, kSource)) return false;
  ConfigTokenReader reader(in);
  // The || chain fixes the order in which the tokens are consumed: head, input names, output
  // names, grids, prior sizes, tail. Swapping two reads would shift all later values. The six
  // floats fill three rows of two, one row per layer.
  if (!ReadSsdConfigHead(reader, decoder_) || !reader.Names(&input_names_, 1, kConfigMaxNames) ||
      !reader.Names(&output_names_, 2, kConfigMaxNames) || !reader.Floats(&grid_sizes_[0][0], 6) ||
      !reader.Floats(&prior_sizes_[0][0], 6) || !ReadSsdConfigTail(reader, decoder_, mean_)) {
    return false;
  }
  // Must be set before PriorBoxLogic below, which divides by both sides.
  input_width_ = decoder_.input_w;
  input_height_ = decoder_.input_h;
  input_channels_ = 3;

  long long priors = 0;
  for (const auto& grid : grid_sizes_) {
    if (grid[0] < 0 || grid[0] > kMaxGridSize || grid[1] < 0 || grid[1] > kMaxGridSize) return false;
    // Three priors per grid cell, with a fractional side rounded up: a 2.5 x 2 grid has steps 0,
    // 1, 2 by 0, 1, so 3 * 2 * 3 = 18. A zero side adds none.
    priors += GridSteps(grid[0]) * GridSteps(grid[1]) * 3;
  }
  // Tested on the computed count, before the list allocates a node for each prior.
  if (priors > kMaxPriors) return false;
  PriorBoxLogic(priors_);
  return true;
}

void VEKObjectDetection_V2::PriorBoxLogic(std::list<VEKRectF_>& priors) {
  priors.clear();
  auto slot = priors.end();
  for (int k = 0; k < 3; ++k) {
    // The smaller of the two relative sides wins. A 60 x 60 prior size on a 300 x 600 input gives
    // min(0.2, 0.1) = 0.1.
    const float scale = std::min(prior_sizes_[k][0] / static_cast<float>(input_width_),
                                 prior_sizes_[k][1] / static_cast<float>(input_height_));
    decoder_.PutLayerPriors(k, grid_sizes_[k][0], grid_sizes_[k][1], scale, priors, slot);
  }
}

VEKErrorCode_ VEKObjectDetection_V2::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // BUSY stays in place on each failure return below, so Process refuses to run and a second Init
  // is rejected as well.
  state_ = VEK_STATE_BUSY;
  context_ = ctx;
  decoder_.ClearResults();
  engine_ = nullptr;
  model_dir_ = model_dir;

  if (!ParseConifg(ModelDirFile(model_dir, "ssd.config"))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail");
    return VEK_ERR_INVALID_PARAM;
  }
  std::string param, bin;
  if (!ConfirmModelFile(ModelDirFile(model_dir, "model"), param, bin)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file");
    return VEK_ERR_MODEL_MISSING;
  }
  // Position carries the meaning from here on: index 0 is loc and index 1 is conf, in output_dims_
  // and output_bufs_ too. Names beyond the first kOutputs are ignored.
  const std::vector<std::string> outputs(output_names_.begin(), output_names_.begin() + kOutputs);
  // The shape is batch, channels, height, width, so height comes before width.
  VEKErrorCode_ code = CreateDetectionEngine(ctx, param, bin, {input_names_[0]},
                                             {{1, 3, input_height_, input_width_}}, outputs, mode, &engine_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_base CreateVEKModelEngine fail");
    engine_ = nullptr;
    return code;
  }
  for (int j = 0; j < kOutputs; ++j) {
    code = VEKModelEngineGetBlobDimension(engine_, outputs[j].c_str(), output_dims_[j]);
    if (code != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_base GetBlobDimension of %s fail", outputs[j].c_str());
      return code;
    }
  }
  // Comes before the allocations because the output buffers are sized from the model's dimensions
  // while decoding is driven by the priors; a mismatch would pair values with the wrong prior or
  // run past a buffer.
  code = CheckOutputsAgainstPriors();
  if (code != VEK_OK) return code;

  for (int j = 0; j < kOutputs; ++j) {
    output_bufs_[j] = static_cast<float*>(VEKMalloc(static_cast<int>(OutputElements(j) * 4), &pool_));
  }
  const int pixels = input_width_ * input_height_;
  // Four bytes per float: a 300 x 300 input takes 1,080,000 bytes here and 270,000 for the byte
  // image in work_buf_.
  input_bufs_[0] = static_cast<float*>(VEKMalloc(pixels * 3 * 4, &pool_));
  work_buf_ = static_cast<unsigned char*>(VEKMalloc(pixels * 3, &pool_));
  // One test covers all four blocks; those that were obtained stay in the members, where
  // ReleaseResources finds them.
  if (output_bufs_[0] == nullptr || output_bufs_[1] == nullptr || input_bufs_[0] == nullptr || work_buf_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

long long VEKObjectDetection_V2::OutputElements(int j) const { return OutputElementCount(output_dims_[j]); }

// Output 0 must hold one loc record and output 1 one score per class for every prior of the grids.
VEKErrorCode_ VEKObjectDetection_V2::CheckOutputsAgainstPriors() {
  const long long priors = static_cast<long long>(priors_.size());
  const long long loc = OutputElements(0), conf = OutputElements(1);
  // With 1000 priors and 21 classes, loc must hold exactly 4000 values and conf 21000.
  if (loc != 4 * priors) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "model output %s holds %lld values, not 4 x %lld priors",
           output_names_[0].c_str(), loc, priors);
    return VEK_ERR_INVALID_PARAM;
  }
  if (conf != static_cast<long long>(decoder_.class_count) * priors) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "model output %s holds %lld values, not %d classes x %lld priors",
           output_names_[1].c_str(), conf, decoder_.class_count, priors);
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKObjectDetection_V2::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // Cleared before the frame is checked, so a failed call does not leave the previous frame's
  // detections to be read as its own.
  decoder_.ClearResults();
  const int r = NormalizeRotation(rotation);
  int upright_w = 0, upright_h = 0;
  VEKErrorCode_ code = PrepareInput(img, w, h, fmt, r, &upright_w, &upright_h);
  if (code != VEK_OK) return code;

  code = VEKModelEngineDoProcess(engine_, input_bufs_, output_bufs_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_base do process fail");
    return code;
  }
  // Decoding has to come first, since NmsLogic reads the boxes it writes, matched with the scores
  // of output 1.
  PriorBoxDecode(priors_, output_bufs_[0], decoder_.boxes);
  NmsLogic(decoder_.boxes, output_bufs_[1], decoder_.detections);
  // Stretched, not cropped: the "crop" is the whole upright frame.
  ProcessOutput(decoder_.detections, w, h, upright_w, upright_h, upright_w, upright_h, r);
  return VEK_OK;
}

// The caller's frame checked, converted to BGR, turned upright, stretched to the network input and
// written as planar floats minus the means into the input buffer.
VEKErrorCode_ VEKObjectDetection_V2::PrepareInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                                  int* upright_w, int* upright_h) {
  // Stretched: the picture takes the whole input, whatever its aspect.
  const NetworkReshape stretch = [](unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                                    int* inner_w, int* inner_h, VEKBusinessMemPool* pool) {
    // Each axis gets its own factor: 1280 x 720 into 300 x 300 scales x by about 0.23 and y by
    // about 0.42. Reporting the full target as the inner size says there is no padding.
    Resize(src, sw, sh, dst, dw, dh, c, pool, VEKDATATYPE_U8);
    *inner_w = dw;
    *inner_h = dh;
  };
  const NetworkInput net = {work_buf_, input_bufs_[0], input_width_, input_height_, mean_, nullptr};
  int inner_w = 0, inner_h = 0;
  // The inner size is dropped here because it equals the network input.
  return PrepareNetworkInput(img, w, h, fmt, rotation, VEKIMGFMT_BGR, stretch, net, &pool_, kTag, kSource, upright_w,
                             upright_h, &inner_w, &inner_h);
}

void VEKObjectDetection_V2::PriorBoxDecode(const std::list<VEKRectF_>& priors, float* loc,
                                           std::vector<VEKRectF_>& boxes) {
  decoder_.PriorBoxDecode(priors, loc, boxes);
}

void VEKObjectDetection_V2::NmsLogic(std::vector<VEKRectF_>& boxes, const float* conf, std::list<VEKSSDBox_>& out) {
  decoder_.NmsLogic(boxes, conf, out);
}

bool VEKObjectDetection_V2::IsNeedToDel(VEKSSDBox_& box) { return decoder_.IsNeedToDel(box); }

std::string VEKObjectDetection_V2::GetLabel(int idx) { return decoder_.GetLabel(idx); }

// Needs the caller's size as well as the upright one: at rotation 90 or 270 the two have width and
// height swapped.
void VEKObjectDetection_V2::ProcessOutput(std::list<VEKSSDBox_>& boxes, int w, int h, int upright_w, int upright_h,
                                          int crop_w, int crop_h, int rotation) {
  decoder_.ProcessOutput(boxes, w, h, upright_w, upright_h, crop_w, crop_h, rotation);
}

// A wrong state is logged but does not stop the call: the answer still comes from whatever
// decoder_ holds.
std::vector<VEKRect_> VEKObjectDetection_V2::GetObjRect(std::string label) {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  return decoder_.GetObjRect(label);
}

std::list<VEKSSDBox_> VEKObjectDetection_V2::GetObjBox(std::string label) {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  return decoder_.GetObjBox(label);
}

// Reached from both Uninit and the destructor, so it can run twice on one object; nulling engine_
// keeps the second run from destroying the engine again.
void VEKObjectDetection_V2::ReleaseResources() {
  for (float*& buffer : output_bufs_) VEKFreeT(buffer, &pool_);
  VEKFreeT(input_bufs_[0], &pool_);
  VEKFreeT(work_buf_, &pool_);
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
}

VEKErrorCode_ VEKObjectDetection_V2::Uninit() {
  // The shared helper receives state_ and context_, and the lambda supplies the cleanup particular
  // to this class.
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    decoder_.ClearResults();
    ReleaseResources();
  });
}

}  // namespace vek
