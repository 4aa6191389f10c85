/*
 * Runs a small network on a shrunken gray frame and turns its single output into one smoothed
 * value, alpha. Init reads the config for the file names, output blob and clip limits, then
 * creates the engine and two buffers. DoProcess resizes, normalizes, runs the engine, clamps the
 * output and mixes it with the previous alpha held in last_alpha_. state_ guards the order: Init
 * needs NONE, DoProcess and Uninit need READY, and Uninit goes back to NONE so that Init can run
 * again.
 */
#include "vek/veklowlight_model.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "framework/vekfeature_common.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "VEKLowlight_Model";
constexpr char kSource[] = "veklowlight_model";
constexpr char kInputName[] = "Input_0_0";
constexpr char kDefaultLightOutput[] = "Tanh_0_0";

// A key the file does not yield (absent, another type, not an object at all) reads as "" or 0.
std::string Text(const Json::Value& root, const char* key) {
  // jsoncpp's const operator[] rejects a value that is neither null nor an object, such as a
  // top-level array, so the type is tested before the lookup.
  if (!root.isObject()) return std::string();
  const Json::Value& v = root[key];
  return v.isString() ? v.asString() : std::string();
}
float Number(const Json::Value& root, const char* key) {
  if (!root.isObject()) return 0.f;
  const Json::Value& v = root[key];
  return v.isNumeric() ? v.asFloat() : 0.f;
}

}  // namespace

VEKLowlight_Model::VEKLowlight_Model() = default;
VEKLowlight_Model::~VEKLowlight_Model() = default;

// Picks the orientation from the frame size: 480x640 is portrait, 640x480 is not, and a square
// frame counts as landscape.
VEKErrorCode_ VEKLowlight_Model::Init(void* ctx, std::string model_dir, int width, int height, VEKRunningMode_ mode) {
  return Init(ctx, std::move(model_dir), height > width, false, mode);
}

VEKErrorCode_ VEKLowlight_Model::Init(void* ctx, std::string model_dir, bool portrait, bool light_output,
                                      VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init !");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  light_output_ = light_output;

  const std::string config_path = ModelDirFile(model_dir, "config.json");
  std::ifstream config;
  OpenIfstreamUtf8(config, config_path, std::ios_base::binary);
  if (!config.is_open()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no config file[%s]", config_path.c_str());
    return VEK_ERR_MODEL_MISSING;
  }
  // A text that does not parse (jsoncpp throws on nesting too deep) yields no keys.
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  try {
    if (!Json::parseFromStream(builder, config, &root, &errors)) root = Json::Value();
  } catch (const Json::Exception&) {
    root = Json::Value();
  }
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "lowlight model version: %s", Text(root, "version").c_str());
  const std::string model_file = Text(root, "model_file");
  const std::string weight_file = Text(root, "weight_file");
  clip_min_ = Number(root, "clip_min");
  clip_max_ = Number(root, "clip_max");
  // The names become paths inside the model directory: nothing may lead out of it.
  for (const std::string* name : {&model_file, &weight_file}) {
    if (!IsPlainModelFileName(*name)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "illegal model file name[%s] in %s", name->c_str(), config_path.c_str());
      return VEK_ERR_INVALID_PARAM;
    }
  }

  std::string output = light_output ? Text(root, "light_output_name") : Text(root, "output_name");
  if (light_output && output.empty()) output = kDefaultLightOutput;
  // A shortened name would name another blob.
  if (output.size() >= sizeof(output_name_)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "output name of %zu bytes is too long", output.size());
    return VEK_ERR_INVALID_PARAM;
  }
  // The size test above leaves room for at least one zero byte, so clearing first and copying
  // after keeps the name terminated for its use as a C string in output_names.
  std::memset(output_name_, 0, sizeof(output_name_));
  std::memcpy(output_name_, output.data(), output.size());

  // One fixed input size per orientation, 5184 pixels either way; DoProcess resizes a frame of any
  // other shape to it.
  input_width_ = portrait ? 54 : 96;
  input_height_ = portrait ? 96 : 54;

  const std::string model_path = ModelDirFile(model_dir, model_file);
  const std::string weight_path = ModelDirFile(model_dir, weight_file);
  const char* input_names[] = {kInputName};
  const char* output_names[] = {output_name_};
  const int dims[4] = {1, 1, input_height_, input_width_};
  VEKModelEngineParam_ record;
  FillSingleBlobRecord(&record, model_path.c_str(), weight_path.c_str(), input_names, output_names, dims, mode);

  context_ = ctx;
  VEKErrorCode_ ret = VEKModelEngineCreate(ctx, &record, &engine_);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateVEKModelEngine fail");
    return ret;
  }

  const int pixels = input_width_ * input_height_;
  gray_ = static_cast<unsigned char*>(VEKMalloc(pixels, &pool_));
  input_ = static_cast<float*>(VEKMalloc(pixels * static_cast<int>(sizeof(float)), &pool_));
  if (gray_ == nullptr || input_ == nullptr) {
    VEKFreeT(gray_, &pool_);
    VEKFreeT(input_, &pool_);
    VEKModelEngineDestroy(engine_);
    engine_ = nullptr;
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKLowlight_Model::DoProcess(const unsigned char* gray, int width, int height, float& alpha) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (gray == nullptr || width < 1 || height < 1) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "invalid input, gray:%p, width:%d, height:%d", static_cast<const void*>(gray),
           width, height);
    return VEK_ERR_INVALID_PARAM;
  }
  // The resize table is a member passed by address, so it outlives the call; Uninit frees it.
  const VEKErrorCode_ resized =
      ResizeBilinearFastU8Kept(gray, width, height, gray_, input_width_, input_height_, 1, &resize_table_, &pool_);
  if (resized != VEK_OK) return resized;
  Normalize(gray_, input_, input_width_ * input_height_, light_output_ ? IMG_DATA_RANGE_VIDEO : IMG_DATA_RANGE_FULL);

  float out = 0.f;
  input_bufs_[0] = input_;
  float* outputs[] = {&out};
  const VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, input_bufs_, outputs);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DoProcess fail");
    return ret;
  }
  // std::min returns its first argument when the comparison fails, so a NaN output becomes
  // clip_max_. The lower limit is applied last and wins if the two are crossed.
  float a = std::min(clip_max_, out);
  a = std::max(clip_min_, a);
  // A last_alpha_ of 0 means there is no earlier value, and the clamped output passes unsmoothed.
  // Otherwise, with weight_ 0.9, last_alpha_ 0.5 and a clamped output of 1.0, the result is 0.1 *
  // 1.0 + 0.9 * 0.5 = 0.55.
  if (last_alpha_ != 0.f) a = (1.0f - weight_) * a + weight_ * last_alpha_;
  last_alpha_ = a;
  alpha = a;
  return VEK_OK;
}

// Init sets both limits from the config, so an override lasts only when it is made after Init.
void VEKLowlight_Model::OverrideClip(float clip_min, float clip_max) {
  clip_min_ = clip_min;
  clip_max_ = clip_max;
}

// The weight is the share of the previous alpha: 0 turns the smoothing off, and values nearer 1
// make alpha follow the network more slowly.
void VEKLowlight_Model::OverrideWeight(float weight) { weight_ = weight; }

// Replaces the history that the next DoProcess mixes in; 0 makes that call start afresh.
void VEKLowlight_Model::SyncAlpha(float alpha) { last_alpha_ = alpha; }

VEKErrorCode_ VEKLowlight_Model::Uninit() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init !");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  VEKFreeT(gray_, &pool_);
  VEKFreeT(input_, &pool_);
  if (resize_table_ != nullptr) FreeFastResizeTable(&resize_table_, &pool_);
  const VEKErrorCode_ ret = VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
  if (ret != VEK_OK) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "uninit the engine failed, ret:%d", ret);
  // Without this the first alpha after another Init would be mixed with one from the old stream.
  last_alpha_ = 0.f;
  state_ = VEK_STATE_NONE;
  return ret;
}

}  // namespace vek
