// Video scene classification: frames sampled over the video run the frame network; long videos
// then run the recurrent network over the frame features, short ones average the frame scores.
#include "vek/veksceneclassify.h"

#include <cstring>
#include <fstream>

#include "detection/vekdetection_common.h"
#include "detection/vekdetection_config.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Labels a video from a sample of its frames. Init reads the config, builds the input table,
// creates the engines and takes the buffers; Reset then picks the sampling interval for one video.
// Process turns each sampled frame into a float input slot and runs the networks once the cache is
// full or the last frame arrives. The long strategy keeps the recurrent network's newest output,
// while the short one adds up scores to be averaged. GetFinalResultLabel gives the best label only
// after a frame has been passed as the last.
constexpr char kTag[] = "VEKSceneClassify";
constexpr char kSource[] = "veksceneclassify";

constexpr int kMaxLabels = 1024;
// The lowest finite float, so any ordinary score beats it in the search for the best label.
constexpr float kLowestScore = -3.4028235e38f;

// Sampling intervals of the long-video strategy.
constexpr int kShortestLongVideo = 150;
// Serves both as the upper limit of the fixed 30-frame interval and as the unit by which the
// interval grows beyond it.
constexpr int kLongVideoStep = 9000;

// The short-video input: (x - mean) / deviation on every plane.
constexpr double kShortMean = 114.75;
// With these values byte 0 maps to -2 and byte 255 to about 2.44.
constexpr double kShortStd = 57.375;
}  // namespace

VEKSceneClassify::VEKSceneClassify() = default;

// Frees buffers and engines even if Uninit was not called.
VEKSceneClassify::~VEKSceneClassify() { ReleaseResources(); }

// Reads the model type, width, height and label names in that order, stopping at the first field
// that is absent or out of range. The labels go through a local list, so labels_ changes only when
// the whole config was read.
bool VEKSceneClassify::ParseConifg(std::string path) {
  std::ifstream in;
  if (!OpenConfig(in, path, kTag, kSource)) return false;
  ConfigTokenReader reader(in);
  std::vector<std::string> labels;
  if (!reader.Word(&model_type_) || !reader.Int(&input_width_, 1, kConfigMaxInputSide) ||
      !reader.Int(&input_height_, 1, kConfigMaxInputSide) || !reader.Names(&labels, 0, kMaxLabels)) {
    return false;
  }
  labels_.insert(labels_.end(), labels.begin(), labels.end());
  input_channels_ = 3;
  return true;
}

VEKErrorCode_ VEKSceneClassify::Init(void* ctx, std::string model_dir, VideoSceneStrategy strategy,
                                     VEKRunningMode_ mode) {
  // Only an object in the NONE state may be initialised, so live engines and buffers are not
  // overwritten.
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  finished_ = false;
  // With an interval of 1 every frame is sampled, which is what happens if Process is called
  // before any Reset.
  interval_ = 1;
  cache_size_ = 1;
  cached_ = 0;
  frame_count_ = 0;
  frames_run_ = 0;
  lstm_runs_ = 0;
  strategy_ = strategy;
  context_ = ctx;
  model_dir_ = model_dir;
  // A new Init reads its labels afresh (appending to those of an earlier Init would never match the
  // network's output again).
  labels_.clear();
  summed_scores_.clear();

  if (!ParseConifg(ModelDirFile(model_dir, "scenedetection.config"))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail");
    return VEK_ERR_INVALID_PARAM;
  }
  // The two strategies use different output blobs and input scaling, so a model of the other type
  // is refused before an engine is created.
  if ((strategy == kVideoSceneLong && model_type_ != "long") ||
      (strategy == kVideoSceneShort && model_type_ != "short")) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "modeltype is not equal scene strategy");
    return VEK_ERR_INVALID_PARAM;
  }
  if (IsLongVideo()) {
    ImageNetInputTable(input_table_);
  } else {
    // One entry per byte value and channel, so ProcessInput needs a lookup instead of a division
    // for each sample.
    for (int c = 0; c < 3; ++c) {
      for (int x = 0; x < 256; ++x) input_table_[c][x] = static_cast<float>((x - kShortMean) / kShortStd);
    }
  }
  VEKErrorCode_ code = CreateEngines(mode);
  // GetFinalResultLabel uses the score's position as an index into labels_, and the short strategy
  // sizes its sums by the label count, so both lengths must agree.
  if (code == VEK_OK && output_width_ != static_cast<int>(labels_.size())) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "output length is not equal label size");
    code = VEK_ERR_INVALID_PARAM;
  }
  // Comes after the engines because the output slots are sized from base_dims_, which
  // CreateEngines fills in.
  if (code == VEK_OK) code = TakeBuffers();
  if (code != VEK_OK) {
    // Frees whatever the failed step had already created; the steps themselves return without
    // cleaning up.
    ReleaseResources();
    return code;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

// Creates the frame network and, for long videos, the recurrent network fed by its output. The
// output sizes are first those of the frame network and are replaced by the recurrent network's,
// so they describe whichever network gives the final scores.
VEKErrorCode_ VEKSceneClassify::CreateEngines(VEKRunningMode_ mode) {
  input_blob_name_ = "Input_1";
  output_blob_name_ = IsLongVideo() ? "Reshape_228" : "Linear_229";
  std::string param, bin;
  if (!ConfirmModelFile(ModelDirFile(model_dir_, "base"), param, bin)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file");
    return VEK_ERR_MODEL_MISSING;
  }
  VEKErrorCode_ code = CreateDetectionEngine(context_, param, bin, {input_blob_name_},
                                             {{1, 3, input_height_, input_width_}}, {output_blob_name_}, mode, &engine_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateVEKModelEngine base fail");
    // Keeps ReleaseResources from destroying an engine that was not created.
    engine_ = nullptr;
    return code;
  }
  code = VEKModelEngineGetBlobDimension(engine_, output_blob_name_.c_str(), base_dims_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetBlobDimension fail");
    return code;
  }
  // A negative count marks dimensions that cannot be used; it must be caught here because
  // TakeBuffers turns this count into a byte size.
  if (BlobElementCount(base_dims_) < 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "output %s has unusable dimensions {%d, %d, %d, %d}", output_blob_name_.c_str(),
           base_dims_[0], base_dims_[1], base_dims_[2], base_dims_[3]);
    return VEK_ERR_INVALID_PARAM;
  }
  output_width_ = base_dims_[3];
  output_height_ = base_dims_[2];
  output_channels_ = base_dims_[1];
  if (!IsLongVideo()) return VEK_OK;

  if (!ConfirmModelFile(ModelDirFile(model_dir_, "lstm"), param, bin)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file");
    return VEK_ERR_MODEL_MISSING;
  }
  // The recurrent network runs where the core supports it best, whatever the caller's mode.
  bool supported = false;
  lstm_mode_ = VEK_RUNNING_MODE_CPU;
  // Mode 2 is tried first, then mode 1, and the CPU remains if neither is reported as supported.
  if (VEKIsSupportModelRunningMode(static_cast<VEKRunningMode_>(2), &supported) == VEK_OK && supported) {
    lstm_mode_ = static_cast<VEKRunningMode_>(2);
  } else if (VEKIsSupportModelRunningMode(static_cast<VEKRunningMode_>(1), &supported) == VEK_OK && supported) {
    lstm_mode_ = static_cast<VEKRunningMode_>(1);
  }
  // The input shape is the frame network's output shape, so its features are passed on without
  // copying or reshaping.
  code = CreateDetectionEngine(context_, param, bin, {"Input_1"}, {{1, base_dims_[1], base_dims_[2], base_dims_[3]}},
                               {"Linear_4"}, lstm_mode_, &lstm_engine_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateVEKModelEngine lstm fail");
    lstm_engine_ = nullptr;
    return code;
  }
  code = VEKModelEngineGetBlobDimension(lstm_engine_, "Linear_4", lstm_dims_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetBlobDimension fail");
    return code;
  }
  const long long elements = BlobElementCount(lstm_dims_);
  if (elements < 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "output Linear_4 has unusable dimensions {%d, %d, %d, %d}", lstm_dims_[0],
           lstm_dims_[1], lstm_dims_[2], lstm_dims_[3]);
    return VEK_ERR_INVALID_PARAM;
  }
  output_width_ = lstm_dims_[3];
  output_height_ = lstm_dims_[2];
  output_channels_ = lstm_dims_[1];
  // Four bytes per float. One buffer is enough, as each run overwrites the previous scores.
  lstm_output_ = static_cast<float*>(VEKMalloc(static_cast<int>(elements * 4), &pool_));
  if (lstm_output_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  return VEK_OK;
}

// Takes one byte image for the resized frame, plus an input and an output block for each cache
// slot. For a 224x224 input the byte image has 150528 bytes and each input slot 602112.
VEKErrorCode_ VEKSceneClassify::TakeBuffers() {
  const int pixels = input_width_ * input_height_;
  const int slots_bytes = static_cast<int>(sizeof(float*)) * cache_size_;
  work_buf_ = static_cast<unsigned char*>(VEKMalloc(pixels * 3, &pool_));
  // A block reused from the pool keeps old contents: the slot arrays start empty.
  inputs_ = static_cast<float**>(VEKMalloc(slots_bytes, &pool_));
  // Cleared slots let ReleaseResources walk the whole array even if a later allocation fails
  // halfway.
  if (inputs_ != nullptr) std::memset(inputs_, 0, slots_bytes);
  base_outputs_ = static_cast<float**>(VEKMalloc(slots_bytes, &pool_));
  if (base_outputs_ != nullptr) std::memset(base_outputs_, 0, slots_bytes);
  if (work_buf_ == nullptr || inputs_ == nullptr || base_outputs_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  const int output_bytes = static_cast<int>(BlobElementCount(base_dims_) * 4);
  for (int slot = 0; slot < cache_size_; ++slot) {
    inputs_[slot] = static_cast<float*>(VEKMalloc(pixels * 3 * 4, &pool_));
    base_outputs_[slot] = static_cast<float*>(VEKMalloc(output_bytes, &pool_));
    if (inputs_[slot] == nullptr || base_outputs_[slot] == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
      return VEK_ERR_NO_MEMORY;
    }
  }
  return VEK_OK;
}

// Starts a new video: drops the previous results and derives the sampling interval from the
// expected frame count. A negative count is taken as 0.
void VEKSceneClassify::Reset(int total_frames) {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (total_frames < 0) total_frames = 0;
  finished_ = false;
  cached_ = 0;
  frame_count_ = 0;
  frames_run_ = 0;
  lstm_runs_ = 0;
  summed_scores_.clear();
  if (IsLongVideo()) {
    if (total_frames < kShortestLongVideo) {
      // Short clips are sampled densely: 149 frames give 50 samples.
      interval_ = 3;
    } else if (total_frames <= kLongVideoStep) {
      interval_ = 30;
    } else {
      // The integer division comes first, so the interval grows in steps of 30: 20000 frames give
      // 2 * 30 = 60, while 9001 still give 30.
      interval_ = total_frames / kLongVideoStep * 30;
    }
    // Clears what the recurrent engine cached while running the previous video.
    if (lstm_engine_ != nullptr) VEKModelEngineClearCalcCache(lstm_engine_);
  } else {
    // Aims at about four samples: 100 frames give an interval of 25, but 10 frames give 2 and so
    // five samples. Fewer than 4 frames would give 0, which the modulo in Process cannot take.
    interval_ = total_frames / 4;
    if (interval_ == 0) interval_ = 1;
  }
}

// Takes the frames of a video in order. Frames that are not sampled are only checked and counted,
// yet the last one still triggers the run of anything cached.
VEKErrorCode_ VEKSceneClassify::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, bool is_last) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  VEKErrorCode_ code = CheckFrame(img, w, h, fmt, VEKIMGFMT_RGB, kTag, kSource);
  if (code != VEK_OK) return code;

  const int k = frame_count_ % interval_;
  // Stops at the largest int, since overflow would be undefined.
  if (frame_count_ < 0x7fffffff) ++frame_count_;
  // Long videos take the first frame of each interval, short ones the last: with an interval of 25
  // that is frames 0, 25, 50 against 24, 49, 74, counting from 0.
  const bool sampled = IsLongVideo() ? k == 0 : (k == interval_ - 1 || interval_ == 1);
  if (sampled) {
    UprightFrame rgb(&pool_);
    code = rgb.Make(img, w, h, fmt, 0, VEKIMGFMT_RGB);
    if (code != VEK_OK) {
      if (code == VEK_ERR_NO_MEMORY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
      return code;
    }
    // The width and height still hold for the RGB frame because it was made with rotation 0. The
    // picture is stretched to the network's size without keeping its proportions.
    Resize(rgb.data, w, h, work_buf_, input_width_, input_height_, 3, &pool_, VEKDATATYPE_U8);
    ProcessInput(cached_);
    ++cached_;
  }
  finished_ = is_last;
  // Init sets the cache size to 1, so each sampled frame runs at once; a larger cache would have
  // its remainder run on the last frame.
  if (cached_ < cache_size_ && !is_last) return VEK_OK;
  code = IsLongVideo() ? CalcCachedFramesLongVideo() : CalcCachedFramesShortVideo();
  // Emptied on failure too, so a failed batch is not run again with the next frame.
  cached_ = 0;
  return code;
}

void VEKSceneClassify::ProcessInput(int index) {
  const size_t plane = static_cast<size_t>(input_width_) * input_height_;
  float* dst = inputs_[index];
  const unsigned char* src = work_buf_;
  for (int c = 0; c < 3; ++c) {
    const float* table = input_table_[c];
    float* out = dst + c * plane;
    // Splits interleaved RGB into three planes: for channel 2, pixel 5 is read from byte 17 and
    // written to entry 5 of the third plane.
    for (size_t i = 0; i < plane; ++i) out[i] = table[src[i * 3 + c]];
  }
}

VEKErrorCode_ VEKSceneClassify::RunFrameNetwork() {
  // Every cached frame runs before a failure is reported, the first failing slot first.
  VEKErrorCode_ first = VEK_OK;
  int failed = -1;
  for (int slot = 0; slot < cached_; ++slot) {
    const VEKErrorCode_ code = VEKModelEngineDoProcess(engine_, &inputs_[slot], &base_outputs_[slot]);
    if (code != VEK_OK && failed < 0) {
      failed = slot;
      first = code;
    }
  }
  if (failed >= 0) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "base[%d] DoProcess fail", failed);
  return first;
}

// Feeds the frame features to the recurrent network one by one in frame order. If the frame
// network fails on any slot, none of the batch reaches the recurrent network.
VEKErrorCode_ VEKSceneClassify::CalcCachedFramesLongVideo() {
  VEKErrorCode_ code = RunFrameNetwork();
  if (code != VEK_OK) return code;
  const int elements = static_cast<int>(BlobElementCount(lstm_dims_));
  for (int slot = 0; slot < cached_; ++slot) {
    code = VEKModelEngineDoProcess(lstm_engine_, &base_outputs_[slot], &lstm_output_);
    if (code != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "lstm DoProcess fail");
      return code;
    }
    // Turns the raw outputs into scores in place; after the last frame these are the scores
    // GetFinalResultLabel reads.
    Sigmoid(lstm_output_, elements, 1, 1);
    ++lstm_runs_;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKSceneClassify::CalcCachedFramesShortVideo() {
  // The last frame may arrive with nothing sampled since the previous run.
  if (cached_ == 0) return VEK_OK;
  const VEKErrorCode_ code = RunFrameNetwork();
  // Only frames whose scores are summed count toward the average.
  if (code != VEK_OK) return code;
  // Reset leaves the sums empty, so the first batch of each video starts them from zero.
  if (summed_scores_.empty()) summed_scores_.assign(labels_.size(), 0.0f);
  const int elements = static_cast<int>(BlobElementCount(base_dims_));
  for (int slot = 0; slot < cached_; ++slot) {
    float* scores = base_outputs_[slot];
    Sigmoid(scores, elements, 1, 1);
    for (int i = 0; i < output_width_; ++i) summed_scores_[static_cast<size_t>(i)] += scores[i];
  }
  frames_run_ += cached_;
  return VEK_OK;
}

// Picks the highest score. Label and score are written only on success.
VEKErrorCode_ VEKSceneClassify::GetFinalResultLabel(std::string& label, float& score) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (!finished_) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "call get final resultLabel when the _isFinished is false");
    return VEK_ERR_INVALID_PARAM;
  }
  const float* scores = nullptr;
  int divisor = 1;
  if (IsLongVideo()) {
    // The buffer may hold an earlier video's scores, so it counts only if the recurrent network
    // has run since Reset.
    if (lstm_runs_ > 0) scores = lstm_output_;
  } else if (frames_run_ > 0 && !summed_scores_.empty()) {
    scores = summed_scores_.data();
    // Dividing by the frame count cannot change which label wins, so it is left until the end: a
    // sum of 2.4 over 3 frames gives 0.8.
    divisor = frames_run_;
  }
  if (scores == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "no frame of this video has been run, no result");
    return VEK_ERR_WRONG_STATE;
  }
  float best = kLowestScore;
  int index = 0;
  for (int i = 0; i < output_width_; ++i) {
    // The strict comparison keeps the earlier label on a tie.
    if (scores[i] > best) {
      best = scores[i];
      index = i;
    }
  }
  label = labels_[static_cast<size_t>(index)];
  score = best / static_cast<float>(divisor);
  return VEK_OK;
}

void VEKSceneClassify::ReleaseResources() {
  if (inputs_ != nullptr) {
    // The blocks inside the slot arrays go first, as their pointers are lost once the arrays are
    // freed.
    for (int slot = 0; slot < cache_size_; ++slot) VEKFreeT(inputs_[slot], &pool_);
  }
  if (base_outputs_ != nullptr) {
    for (int slot = 0; slot < cache_size_; ++slot) VEKFreeT(base_outputs_[slot], &pool_);
  }
  VEKFreeT(inputs_, &pool_);
  VEKFreeT(base_outputs_, &pool_);
  VEKFreeT(lstm_output_, &pool_);
  VEKFreeT(work_buf_, &pool_);
  if (lstm_engine_ != nullptr) VEKModelEngineDestroy(lstm_engine_);
  // Nulled so that a second call, such as the destructor's after Uninit, does not destroy the
  // engine twice.
  lstm_engine_ = nullptr;
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
}

VEKErrorCode_ VEKSceneClassify::Uninit() {
  // The labels and the input table stay; the next Init replaces them.
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    finished_ = false;
    interval_ = 1;
    cached_ = 0;
    frames_run_ = 0;
    lstm_runs_ = 0;
    ReleaseResources();
  });
}

}  // namespace vek
