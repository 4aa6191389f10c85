// Gesture classification: the picture letterboxed into the network input, one raw score per class
// read from the first value of each output channel, averaged over up to three frames, passed
// through the logistic, and the best class named when it reaches the threshold.
#include "vek/vekgestureclassify.h"

#include <cmath>
#include <fstream>
#include <new>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKGestureClassify";
constexpr char kSource[] = "vekgestureclassify";
constexpr float kDefaultThreshold = 0.8f;
// Earlier frames kept, so with the current one an average spans three at most.
constexpr size_t kHistoryFrames = 2;
// One byte less than the getters' buffer, for the terminating zero.
constexpr size_t kLongestLabel = VEK_GESTURE_LABEL_BUFFER_SIZE - 1;
constexpr char kNoGesture[] = "nothing";
}  // namespace

VEKGestureClassify::VEKGestureClassify() = default;

VEKGestureClassify::~VEKGestureClassify() {
  // A classifier deleted without Uninit still gives its engine back.
  ReleaseResources();
}

void VEKGestureClassify::ReleaseResources() {
  VEKFreeT(work_buf_, &pool_);
  VEKFreeT(input_bufs_[0], &pool_);
  VEKFreeT(output_buf_, &pool_);
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  // Nulled because this runs on a failed Init, from Uninit and once more from the destructor, and
  // the engine must be destroyed once.
  engine_ = nullptr;
}

// Drops the labels too. Init therefore calls it before ParseConifg, which appends: labels left
// from an earlier life would shift the class numbers.
void VEKGestureClassify::ClearResults() {
  label_.clear();
  score_ = 0.f;
  history_.clear();
  history_count_ = 0;
  labels_.clear();
}

// Reads tokens by position: output blob name, input width, input height, the means, one scale
// shared by the channels, then labels up to the end of the file. The place of a label is its class
// number, so the first one names output channel 0.
bool VEKGestureClassify::ParseConifg(std::string path) {
  std::ifstream in;
  OpenIfstreamUtf8(in, path, std::ios_base::in);
  if (!in.is_open()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the config is not exist");
    return false;
  }
  ReadConfigToken(in, output_blob_name_);
  ReadConfigToken(in, input_width_);
  ReadConfigToken(in, input_height_);
  float scale = 0.f;
  for (float& mean : mean_) ReadConfigToken(in, mean);
  ReadConfigToken(in, scale);
  for (float& s : scale_) s = scale;
  input_channels_ = 3;
  std::string label;
  while (in >> label) {
    // The label getters copy into buffers of a fixed size.
    if (label.size() > kLongestLabel) return false;
    labels_.push_back(label);
  }
  score_threshold_ = kDefaultThreshold;
  // Checked before Init multiplies these numbers as ints. The float input is the larger of the two
  // buffers sized by them: 12 bytes a pixel against 3 for work_buf_.
  return HandBufferFits(input_width_, input_height_, 3, sizeof(float));
}

// A failure after the first check leaves state_ at VEK_STATE_BUSY, so Process refuses the object
// and so does another Init.
VEKErrorCode_ VEKGestureClassify::Init(void* ctx, std::string model_dir, bool stability, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  try {
    context_ = ctx;
    ClearResults();
    stability_ = stability;
    point_input_supported_ = 0;
    input_blob_name_ = "data";
    model_dir_ = model_dir;
    if (!ParseConifg(ModelDirFile(model_dir, "cnn.config"))) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse cnn.config fail");
      labels_.clear();
      return VEK_ERR_INVALID_PARAM;
    }
    int dims[4] = {0, 0, 0, 0};
    const VEKErrorCode_ ret =
        CreateHandEngine(kTag, kSource, ctx, ModelDirFile(model_dir, "gestureclassify_cnn"), input_blob_name_,
                         output_blob_name_, input_width_, input_height_, mode, &engine_, dims);
    if (ret != VEK_OK) return ret;
    // The engine reports its output shape as batch, channels, height, width. ParseOutput relies on
    // that order when it steps from channel to channel.
    output_width_ = dims[3];
    output_height_ = dims[2];
    output_channels_ = dims[1];
    output_buf_ = static_cast<float*>(VEKMalloc(
        output_channels_ * output_height_ * output_width_ * static_cast<int>(sizeof(float)), &pool_));
    input_bufs_[0] =
        static_cast<float*>(VEKMalloc(input_height_ * 3 * input_width_ * static_cast<int>(sizeof(float)), &pool_));
    work_buf_ = static_cast<unsigned char*>(VEKMalloc(input_height_ * input_width_ * 3, &pool_));
    if (output_buf_ == nullptr || input_bufs_[0] == nullptr || work_buf_ == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
      ReleaseResources();
      return VEK_ERR_NO_MEMORY;
    }
    // Room for a frame's scores, the history and the longest label, so frames allocate nothing.
    raw_.assign(output_channels_, 0.f);
    label_.reserve(kLongestLabel);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    ReleaseResources();
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKGestureClassify::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    ClearResults();
    point_input_supported_ = 0;
    stability_ = false;
    ReleaseResources();
  });
}

// Label and score are cleared first, so after a failed frame the getters return an empty label and
// 0. A frame that was processed without a clear winner has the label "nothing" instead.
VEKErrorCode_ VEKGestureClassify::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  label_.clear();
  score_ = 0.f;
  rotation = ReduceHandRotation(rotation);
  HandFrame frame;
  VEKErrorCode_ ret = PrepareHandFrame(kTag, kSource, img, w, h, fmt, rotation, VEKIMGFMT_BGR, &pool_, &frame);
  if (ret != VEK_OK) return ret;
  int inner_w = 0, inner_h = 0;
  ret = LetterboxHandInput(kTag, kSource, frame, work_buf_, input_bufs_[0], input_width_, input_height_, mean_, scale_,
                           input_width_, input_height_, &pool_, &inner_w, &inner_h);
  if (ret == VEK_OK) {
    ret = VEKModelEngineDoProcess(engine_, input_bufs_, &output_buf_);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DoProcess fail");
    } else {
      ParseOutput();
    }
  }
  // Reached by a failed letterbox or engine run as well, so a prepared frame goes back to the pool
  // on those paths too.
  ReleaseHandFrame(&frame, &pool_);
  return ret;
}

void VEKGestureClassify::ParseOutput() {
  // Channels lie one after the other, so channel k starts at k * plane. With a 7 x 7 output, class
  // 2 is read from index 98.
  const size_t plane = static_cast<size_t>(output_width_) * output_height_;
  for (int k = 0; k < output_channels_; ++k) raw_[k] = output_buf_[k * plane];

  const float frames = static_cast<float>(history_count_ + 1);
  float best = -1.f;
  int best_class = -1;
  for (int k = 0; k < output_channels_; ++k) {
    // The raw scores are averaged, and the logistic comes after. Earlier scores 1 and 2 with a
    // current 3 give a mean of 2 and p of about 0.88, which reaches the default threshold; a mean
    // of 1 gives 0.73 and does not.
    float sum = raw_[k];
    for (const std::vector<float>& earlier : history_) sum += earlier[k];
    const float p = 1.f / (1.f + std::exp(-(sum / frames)));
    // A probability that is not a number never wins.
    if (p > best) {
      best = p;
      best_class = k;
    }
  }

  // The history is updated after the average, or the current frame would count twice. The scores
  // stored are the raw ones, not the averages, so an old frame drops out completely after two
  // more.
  if (stability_) {
    if (history_.size() >= kHistoryFrames) {
      // The oldest entry's storage becomes the newest: the history slides without allocating.
      history_.splice(history_.end(), history_, history_.begin());
      history_.back() = raw_;
    } else {
      history_.push_back(raw_);
    }
    history_count_ = history_.size();
  }

  // The score is kept even when it misses the threshold, so "nothing" can come with a score above
  // 0. If no class gave a number, it is 0.
  score_ = best_class >= 0 ? best : 0.f;
  // The last test covers a network with more output channels than the config has labels: a winner
  // without a name is reported as "nothing".
  if (best_class >= 0 && score_ >= score_threshold_ && static_cast<size_t>(best_class) < labels_.size()) {
    label_ = labels_[best_class];
  } else {
    label_ = kNoGesture;
  }
}

// This classifier takes pictures only. The overload refuses points whatever they hold, but reports
// a missing Init first.
VEKErrorCode_ VEKGestureClassify::Process(std::vector<VEKPointF_>& points) {
  (void)points;
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Process BySkeletonPoints not support");
  return VEK_ERR_NOT_SUPPORTED;
}

std::string VEKGestureClassify::GetGestureLabel() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return std::string();
  }
  if (label_.empty()) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "no gesture label ");
    return std::string();
  }
  return label_;
}

float VEKGestureClassify::GetGestureScore() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return 0.f;
  }
  if (label_.empty()) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "no gesture score ");
    return 0.f;
  }
  return score_;
}

// Works on a ready object only, and the value lasts until the next Init, when ParseConifg sets the
// default again.
void VEKGestureClassify::SetScoreThreshold(float threshold) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return;
  }
  VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "SetScoreThreshold: %f", threshold);
  // NaN would slip through the clamp below, as both comparisons are false, and then no score could
  // reach the threshold.
  if (std::isnan(threshold)) return;
  score_threshold_ = threshold < 0.f ? 0.f : (threshold > 1.f ? 1.f : threshold);
}

// Needs no ready state, but Init overwrites the value with its own argument, so a call made before
// Init has no effect.
void VEKGestureClassify::SetStability(bool stability) { stability_ = stability; }

}  // namespace vek
