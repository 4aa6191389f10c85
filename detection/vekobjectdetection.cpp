// The four-model SSD detector: base and extra networks give three feature maps, the loc and conf
// networks their box offsets and class scores, decoded against priors built from the map sizes.
#include "vek/vekobjectdetection.h"

#include <climits>
#include <cstring>
#include <fstream>

#include "detection/vekdetection_common.h"
#include "detection/vekdetection_config.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKObjectDetection";
constexpr char kSource[] = "vekobjectdetection";

// This table and the two message tables below are indexed by engine number, so their order has to
// match kBase, kExtra, kLoc and kConf.
const char* const kModelNames[] = {"base", "extra", "loc", "conf"};
const char* const kCreateFailures[] = {"_base CreateVEKModelEngine fail", "_extra CreateVEKModelEngine fail",
                                       "_loc Initialize fail", "_conf Initialize fail"};
const char* const kRunFailures[] = {"_base do process fail", "_extra do process fail", "_loc do process fail",
                                    "_conf do process fail"};
// The loc and conf networks use these fixed blob names, while the base and extra names come from
// the configuration.
const std::vector<std::string> kHeadInputs = {"Input_1", "Input_2", "Input_3"};
const std::vector<std::string> kHeadOutputs = {"Permute_1", "Permute_2", "Permute_3"};

// Needs at least three names, which ParseConifg guarantees by its minimum count. Surplus names in
// the file are accepted and ignored.
std::vector<std::string> FirstThree(const std::vector<std::string>& names) {
  return std::vector<std::string>(names.begin(), names.begin() + 3);
}

}  // namespace

VEKObjectDetection_interface::~VEKObjectDetection_interface() = default;

VEKObjectDetection::VEKObjectDetection() = default;

// Frees what a failed Init left behind as well, without depending on the state.
VEKObjectDetection::~VEKObjectDetection() { ReleaseResources(); }

bool VEKObjectDetection::ParseConifg(std::string path) {
  std::ifstream in;
  if (!OpenConfig(in, path, kTag, kSource)) return false;
  ConfigTokenReader reader(in);
  // The short-circuit chain reads the tokens strictly left to right, so reordering its terms would
  // change the file format it accepts.
  if (!ReadSsdConfigHead(reader, decoder_) || !reader.Names(&base_output_names_, 3, kConfigMaxNames) ||
      !reader.Names(&extra_input_names_, 3, kConfigMaxNames) ||
      !reader.Names(&extra_output_names_, 3, kConfigMaxNames) || !reader.Float(&scale_min_) ||
      !reader.Float(&scale_max_) || !ReadSsdConfigTail(reader, decoder_, mean_)) {
    return false;
  }
  // The engine input shape and the buffer sizes use these members, while decoding uses the
  // decoder's own fields; both must hold the same size.
  input_width_ = decoder_.input_w;
  input_height_ = decoder_.input_h;
  input_channels_ = 3;
  return true;
}

VEKErrorCode_ VEKObjectDetection::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // Stays BUSY on every failure below, so Process refuses to run on a partly built object.
  state_ = VEK_STATE_BUSY;
  context_ = ctx;
  decoder_.ClearResults();
  // Nulled before any step that can fail, so ReleaseResources destroys only engines that were
  // really created.
  for (VEKHANDLE& engine : engines_) engine = nullptr;
  model_dir_ = model_dir;

  if (!ParseConifg(ModelDirFile(model_dir, "ssd.config"))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail");
    return VEK_ERR_INVALID_PARAM;
  }
  // The engines come first because they alone tell the output dimensions. Those are checked before
  // they size any buffer.
  VEKErrorCode_ code = CreateEngines(mode);
  if (code != VEK_OK) return code;
  code = CheckOutputsAgainstPriors();
  if (code != VEK_OK) return code;

  bool allocated = true;
  for (int e = 0; e < kEngines; ++e) {
    for (int j = 0; j < kOutputs; ++j) {
      // The check above has ruled out the -1 answer and capped each count at INT_MAX / 4, so the
      // byte count fits an int.
      output_bufs_[e][j] = static_cast<float*>(VEKMalloc(static_cast<int>(OutputElements(e, j) * 4), &pool_));
      // The loop goes on after a failure and the outcome is judged once below; whatever was
      // obtained remains in the members for ReleaseResources.
      allocated = allocated && output_bufs_[e][j] != nullptr;
    }
  }
  // Both sides are at most 4096, so even the float buffer takes no more than 201326592 bytes and
  // the int products cannot overflow.
  const int pixels = input_width_ * input_height_;
  input_bufs_[0] = static_cast<float*>(VEKMalloc(pixels * 3 * 4, &pool_));
  work_buf_ = static_cast<unsigned char*>(VEKMalloc(pixels * 3, &pool_));
  if (!allocated || input_bufs_[0] == nullptr || work_buf_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

// Creates the engines in order, because each one after the base takes its input shapes from
// outputs measured earlier: extra from base, then loc and conf both from extra.
VEKErrorCode_ VEKObjectDetection::CreateEngines(VEKRunningMode_ mode) {
  for (int e = 0; e < kEngines; ++e) {
    std::string param, bin;
    if (!ConfirmModelFile(ModelDirFile(model_dir_, kModelNames[e]), param, bin)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file");
      return VEK_ERR_MODEL_MISSING;
    }
    std::vector<std::string> inputs, outputs;
    std::vector<std::array<int, 4>> dims;
    if (e == kBase) {
      inputs = {"Input_1"};
      // Height comes before width, following the {n, c, h, w} layout.
      dims = {{1, 3, input_height_, input_width_}};
      outputs = FirstThree(base_output_names_);
    } else {
      // Each input takes the dimensions of the same position's output of the model before.
      const int from = e == kExtra ? kBase : kExtra;
      inputs = e == kExtra ? FirstThree(extra_input_names_) : kHeadInputs;
      outputs = e == kExtra ? FirstThree(extra_output_names_) : kHeadOutputs;
      for (int j = 0; j < kOutputs; ++j) {
        const int* d = output_dims_[from][j];
        dims.push_back({d[0], d[1], d[2], d[3]});
      }
    }
    VEKErrorCode_ code =
        CreateDetectionEngine(context_, param, bin, inputs, dims, outputs, mode, &engines_[e]);
    if (code != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s", kCreateFailures[e]);
      // Reset so that the later release does not destroy an engine whose creation failed.
      engines_[e] = nullptr;
      return code;
    }
    for (int j = 0; j < kOutputs; ++j) {
      // Asked of the engine itself rather than the configuration. The answers shape the next
      // engines' inputs, size the buffers and set the number of priors.
      code = VEKModelEngineGetBlobDimension(engines_[e], outputs[j].c_str(), output_dims_[e][j]);
      if (code != VEK_OK) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_%s GetBlobDimension of %s fail", kModelNames[e], outputs[j].c_str());
        return code;
      }
    }
  }
  return VEK_OK;
}

long long VEKObjectDetection::OutputElements(int e, int j) const { return OutputElementCount(output_dims_[e][j]); }

// The loc and conf networks must give one record per prior of the extra maps, so that decoding
// stays inside their outputs.
VEKErrorCode_ VEKObjectDetection::CheckOutputsAgainstPriors() {
  // Unusable dimensions are refused first, since the -1 they produce would otherwise be added into
  // the sums below.
  for (int e = 0; e < kEngines; ++e) {
    for (int j = 0; j < kOutputs; ++j) {
      if (OutputElements(e, j) < 0) {
        const int* d = output_dims_[e][j];
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_%s output %d has unusable dimensions {%d, %d, %d, %d}", kModelNames[e],
               j + 1, d[0], d[1], d[2], d[3]);
        return VEK_ERR_INVALID_PARAM;
      }
    }
  }
  long long priors = 0, loc = 0, conf = 0;
  for (int j = 0; j < kOutputs; ++j) {
    // Three priors stand on each map cell. Maps of 20 x 20, 10 x 10 and 5 x 5 give 525 cells and
    // 1575 priors, so loc must hold 6300 values and conf, with two classes, 3150.
    priors += static_cast<long long>(output_dims_[kExtra][j][2]) * output_dims_[kExtra][j][3] * 3;
    loc += OutputElements(kLoc, j);
    conf += OutputElements(kConf, j);
  }
  // The upper limit applies to the sum of the three outputs because Process joins them in one
  // block with an int byte count.
  if (loc != 4 * priors || loc > INT_MAX / 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_loc outputs hold %lld values, not 4 x %lld priors", loc, priors);
    return VEK_ERR_INVALID_PARAM;
  }
  // The loc test has already limited priors to INT_MAX / 16, so this product fits a long long even
  // for the largest class count the file may state.
  if (conf != static_cast<long long>(decoder_.class_count) * priors || conf > INT_MAX / 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_conf outputs hold %lld values, not %d classes x %lld priors", conf,
           decoder_.class_count, priors);
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKObjectDetection::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // Cleared before the frame is examined, so any failure below leaves an empty result instead of
  // the last frame's boxes.
  decoder_.ClearResults();
  const int r = NormalizeRotation(rotation);
  int upright_w = 0, upright_h = 0, crop_w = 0, crop_h = 0;
  VEKErrorCode_ code = PrepareInput(img, w, h, fmt, r, &upright_w, &upright_h, &crop_w, &crop_h);
  if (code != VEK_OK) return code;

  code = RunEngines();
  if (code != VEK_OK) return code;

  long long conf_total = 0, loc_total = 0;
  for (int j = 0; j < kOutputs; ++j) {
    conf_total += OutputElements(kConf, j);
    loc_total += OutputElements(kLoc, j);
  }
  // Divides without remainder, as Init has matched the conf total to class_count x priors: 3150
  // values with two classes give 1575.
  const int prior_count = static_cast<int>(conf_total / decoder_.class_count);
  float* conf = static_cast<float*>(VEKMalloc(decoder_.class_count * prior_count * 4, &pool_));
  float* loc = static_cast<float*>(VEKMalloc(static_cast<int>(loc_total * 4), &pool_));
  if (conf == nullptr || loc == nullptr) {
    // Either request may have succeeded alone, so both are handed back.
    VEKFreeT(conf, &pool_);
    VEKFreeT(loc, &pool_);
    return VEK_ERR_NO_MEMORY;
  }
  // The order matters: scores and offsets are joined first, priors are built from the map sizes,
  // offsets are decoded against them, boxes are suppressed by score, and the survivors are mapped
  // into the caller's frame.
  ParseConfandLoc(conf, prior_count, loc);
  PriorBoxLogic(priors_);
  PriorBoxDecode(priors_, loc, decoder_.boxes);
  NmsLogic(decoder_.boxes, conf, decoder_.detections);
  ProcessOutput(decoder_.detections, w, h, upright_w, upright_h, crop_w, crop_h, r);
  // Both scratch blocks are finished with here, as the results live in the decoder's own
  // containers.
  VEKFreeT(conf, &pool_);
  VEKFreeT(loc, &pool_);
  return VEK_OK;
}

// The caller's frame checked, converted to BGR, turned upright, centre-cropped to the network's
// aspect, resized and written as planar floats minus the means into the input buffer.
VEKErrorCode_ VEKObjectDetection::PrepareInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                               int* upright_w, int* upright_h, int* crop_w, int* crop_h) {
  // The null scale means the means are subtracted and nothing is multiplied, so the network sees
  // values on the 0 to 255 scale shifted by the means.
  const NetworkInput net = {work_buf_, input_bufs_[0], input_width_, input_height_, mean_, nullptr};
  return PrepareNetworkInput(img, w, h, fmt, rotation, VEKIMGFMT_BGR, CropReshape, net, &pool_, kTag, kSource,
                             upright_w, upright_h, crop_w, crop_h);
}

VEKErrorCode_ VEKObjectDetection::RunEngines() {
  float* inputs[] = {input_bufs_[0]};
  // Output buffers of one network serve directly as inputs of the next, without copying. Both loc
  // and conf read the three extra maps, so neither depends on the other.
  float** feeds[kEngines] = {inputs, output_bufs_[kBase], output_bufs_[kExtra], output_bufs_[kExtra]};
  // Base must run before extra, and extra before the two heads. Stopping at the first failure
  // keeps later networks from reading stale buffers.
  for (int e = 0; e < kEngines; ++e) {
    const VEKErrorCode_ code = VEKModelEngineDoProcess(engines_[e], feeds[e], output_bufs_[e]);
    if (code != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s", kRunFailures[e]);
      return code;
    }
  }
  return VEK_OK;
}

// Joins the three maps' outputs end to end in map order. PriorBoxLogic walks the maps in the same
// order, which is what makes record i belong to prior i; changing one order requires changing the
// other.
void VEKObjectDetection::ParseConfandLoc(float* conf, int prior_count, float* loc) {
  float* to = conf;
  for (int j = 0; j < kOutputs; ++j) {
    const size_t n = static_cast<size_t>(OutputElements(kConf, j));
    std::memcpy(to, output_bufs_[kConf][j], n * sizeof(float));
    to += n;
  }
  // Applied once to the joined scores, so the call covers every prior of all three maps. The loc
  // values below stay raw because decoding expects offsets, not probabilities.
  TorchSoftmax(conf, decoder_.class_count, 1, prior_count);
  to = loc;
  for (int j = 0; j < kOutputs; ++j) {
    const size_t n = static_cast<size_t>(OutputElements(kLoc, j));
    std::memcpy(to, output_bufs_[kLoc][j], n * sizeof(float));
    to += n;
  }
}

void VEKObjectDetection::PriorBoxLogic(std::list<VEKRectF_>& priors) {
  // Nodes of the last frame are written over, so a steady stream of frames allocates nothing.
  auto slot = priors.begin();
  for (int k = 0; k < 3; ++k) {
    // Scales run evenly from minimum to maximum: 0.2 and 0.8 give 0.2, 0.5 and 0.8 for the three
    // maps.
    const float scale = scale_min_ + (scale_max_ - scale_min_) * static_cast<float>(k) * 0.5f;
    // Width is dimension 3 and height dimension 2 of the extra output. The slot carries the write
    // position from one map to the next.
    decoder_.PutLayerPriors(k, output_dims_[kExtra][k][3], output_dims_[kExtra][k][2], scale, priors, slot);
  }
  // Drops nodes left from a longer earlier run, so the list length matches the priors just
  // written. When none are left over, this erases an empty range.
  priors.erase(slot, priors.end());
}

void VEKObjectDetection::PriorBoxDecode(const std::list<VEKRectF_>& priors, float* loc,
                                        std::vector<VEKRectF_>& boxes) {
  decoder_.PriorBoxDecode(priors, loc, boxes);
}

void VEKObjectDetection::NmsLogic(std::vector<VEKRectF_>& boxes, const float* conf, std::list<VEKSSDBox_>& out) {
  decoder_.NmsLogic(boxes, conf, out);
}

bool VEKObjectDetection::IsNeedToDel(VEKSSDBox_& box) { return decoder_.IsNeedToDel(box); }

std::string VEKObjectDetection::GetLabel(int idx) { return decoder_.GetLabel(idx); }

// Needs three sizes to undo the preparation in reverse: the crop, the upright frame and the
// caller's frame, plus the normalised rotation.
void VEKObjectDetection::ProcessOutput(std::list<VEKSSDBox_>& boxes, int w, int h, int upright_w, int upright_h,
                                       int crop_w, int crop_h, int rotation) {
  decoder_.ProcessOutput(boxes, w, h, upright_w, upright_h, crop_w, crop_h, rotation);
}

std::vector<VEKRect_> VEKObjectDetection::GetObjRect(std::string label) {
  // Only logs; the lookup still runs and answers from whatever the decoder holds.
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  return decoder_.GetObjRect(label);
}

std::list<VEKSSDBox_> VEKObjectDetection::GetObjBox(std::string label) {
  // As with the rectangles, a wrong state is logged but does not stop the lookup.
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  return decoder_.GetObjBox(label);
}

// Runs from Uninit and again from the destructor, so the buffers are passed by reference and each
// engine handle is nulled once destroyed.
void VEKObjectDetection::ReleaseResources() {
  for (auto& buffers : output_bufs_) {
    for (float*& buffer : buffers) VEKFreeT(buffer, &pool_);
  }
  // Only slot 0 is released because Init allocates no other input buffer; the later networks read
  // output buffers.
  VEKFreeT(input_bufs_[0], &pool_);
  VEKFreeT(work_buf_, &pool_);
  for (VEKHANDLE& engine : engines_) {
    if (engine != nullptr) VEKModelEngineDestroy(engine);
    engine = nullptr;
  }
}

VEKErrorCode_ VEKObjectDetection::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    // Results go together with the engines, so no boxes of the old model remain for the getters.
    decoder_.ClearResults();
    ReleaseResources();
  });
}

}  // namespace vek
