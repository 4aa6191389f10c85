/*
 * Scores a stream of float samples with a network that takes a fixed window and gives one value
 * per frame. DoProcess accepts chunks of any length, fills window_ and calls RunWindow when it is
 * full; that appends the last frame's score to the caller's list and carries half a frame into the
 * next window. filled_ keeps the position between calls, so chunk borders do not change the
 * windows. Init must succeed first, and the destructor calls Uninit.
 */
#include "vek/veklsqa.h"

#include <climits>
#include <cstring>

#include "framework/vekfeature_common.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "VEKLsqa";
constexpr char kSource[] = "veklsqa";

#define LSQA_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

constexpr char kInputBlob[] = "Input_1";
constexpr char kOutputBlob[] = "Linear_4";

// In other modes Init ignores extra_file even when one is given.
bool UsesExtraFile(VEKRunningMode_ mode) { return mode == 14 || mode == 15 || mode == 16; }

}  // namespace

VEKLsqa::~VEKLsqa() { Uninit(); }

VEKErrorCode_ VEKLsqa::Init(void* ctx, VEKRunningMode_ mode, const std::string& model_file,
                            const std::string& weight_file, int frame_len, int frame_count,
                            const std::string& extra_file) {
  if (state_ != VEK_STATE_NONE) {
    LSQA_LOG("it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // A window holds frame_count + 1 half-frames; a half-frame of 0 samples would hold nothing.
  const int64_t window = (static_cast<int64_t>(frame_count) + 1) * (frame_len / 2);
  // The product is 64-bit, so it cannot overflow before this test. With frame_len 320 and
  // frame_count 10 the window is 11 * 160 = 1760 samples; an odd frame_len of 321 gives the same.
  if (frame_len < 2 || frame_count < 1 || window > INT_MAX) {
    LSQA_LOG("frame_len %d and frame_count %d make no window", frame_len, frame_count);
    return VEK_ERR_INVALID_PARAM;
  }
  frame_len_ = frame_len;
  ctx_ = ctx;
  state_ = VEK_STATE_BUSY;
  window_len_ = static_cast<int>(window);
  filled_ = 0;
  window_.assign(static_cast<size_t>(window_len_), 0.f);
  scores_.assign(static_cast<size_t>(frame_count), 0.f);

  const char* in_names[1] = {kInputBlob};
  const char* out_names[1] = {kOutputBlob};
  const int dims[4] = {1, 1, 1, window_len_};
  VEKModelEngineParam_ record;
  FillSingleBlobRecord(&record, model_file.c_str(), weight_file.c_str(), in_names, out_names, dims, mode);
  if (!extra_file.empty() && UsesExtraFile(mode)) {
    record.extra_file = extra_file.c_str();
    record.has_extra_file = 1;
  }
  VEKHANDLE engine = nullptr;
  VEKErrorCode_ ret = VEKModelEngineCreate(ctx, &record, &engine);
  if (ret != VEK_OK) return ret;
  if (engine == nullptr) return VEK_ERR_WRONG_STATE;

  // The scores are read from the network's output as they stand: it must hold one per frame.
  int out_dims[4] = {0, 0, 0, 0};
  ret = VEKModelEngineGetBlobDimension(engine, kOutputBlob, out_dims);
  const int64_t values = static_cast<int64_t>(out_dims[0]) * out_dims[1] * out_dims[2] * out_dims[3];
  if (ret != VEK_OK || values != frame_count) {
    LSQA_LOG("the output blob %s holds %lld values, not %d", kOutputBlob, static_cast<long long>(values), frame_count);
    // The engine is still a local here, out of Uninit's reach, so it has to be destroyed before
    // returning.
    VEKModelEngineDestroy(engine);
    return VEK_ERR_WRONG_STATE;
  }
  model_engine_ = engine;
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKLsqa::RunWindow(bool* has_result, std::list<float>& results) {
  float* inputs[1] = {window_.data()};
  float* outputs[1] = {scores_.data()};
  VEKErrorCode_ ret = VEKModelEngineDoProcess(model_engine_, inputs, outputs);
  if (ret != VEK_OK) return ret;
  VEKModelEngineClearCalcCache(model_engine_);
  results.push_back(scores_.back());
  *has_result = true;
  const int hop = frame_len_ / 2;
  // With a window of 1760 and a hop of 160, samples 1600 to 1759 move to the front and 1600 new
  // ones complete the next window.
  std::memmove(window_.data(), window_.data() + (window_len_ - hop), static_cast<size_t>(hop) * sizeof(float));
  filled_ = hop;
  return VEK_OK;
}

VEKErrorCode_ VEKLsqa::DoProcess(float* samples, int n, bool* has_result, std::list<float>& results) {
  if (state_ != VEK_STATE_READY) {
    LSQA_LOG("it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (has_result == nullptr || (n > 0 && samples == nullptr)) {
    LSQA_LOG("samples or has_result is null");
    return VEK_ERR_INVALID_PARAM;
  }
  *has_result = false;
  if (n < 1) return VEK_OK;
  for (int i = 0; i < n; ++i) {
    // A window left full by a failed run is run again before it takes another sample.
    if (filled_ == window_len_) {
      VEKErrorCode_ ret = RunWindow(has_result, results);
      if (ret != VEK_OK) return ret;
    }
    window_[filled_++] = samples[i];
    // Tested inside the loop because one call can complete several windows: if the window holds
    // 1760 samples, a first call with 3360 yields two scores, at samples 1760 and 3360.
    if (filled_ == window_len_) {
      VEKErrorCode_ ret = RunWindow(has_result, results);
      if (ret != VEK_OK) return ret;
    }
  }
  return VEK_OK;
}

VEKErrorCode_ VEKLsqa::Uninit() {
  // A null engine counts as done, so a second call, or the destructor after an explicit Uninit,
  // gets VEK_OK.
  if (model_engine_ == nullptr) return VEK_OK;
  if (state_ != VEK_STATE_READY) {
    LSQA_LOG("it is not init");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  VEKErrorCode_ ret = VEKModelEngineDestroy(model_engine_);
  model_engine_ = nullptr;
  state_ = VEK_STATE_NONE;
  return ret;
}

// Modes 0 and 14 are accepted without asking the core; 1 and 16 depend on its answer, and 2 and 15
// also need two processors.
VEKUnsupportedCode_ VEKLsqa::ConfirmIsSupport(VEKRunningMode_ mode) {
  switch (mode) {
    case 0:
    case 14:
      return VEK_SUPPORTED;
    case 1:
    case 16:
      return CoreModeSupport(mode, false);
    case 2:
    case 15:
      return CoreModeSupport(mode, true);
    default:
      return VEK_UNSUPPORTED_MODE;
  }
}

}  // namespace vek
