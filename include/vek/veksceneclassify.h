// Video scene classification: one scene label for a whole video. The host tells the classifier how
// many frames the video has (Reset), feeds them in order marking the last one, and asks for the
// label. Frames are sampled at an interval that grows with the length; each sampled frame runs the
// frame network ("base"). Long-video strategy: the frame features then run the recurrent network
// ("lstm"), whose last answer scores the video. Short-video strategy: the frame scores are averaged.
#pragma once

#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

// 0 long video, 1 short video; any other value behaves as the short one.
using VideoSceneStrategy = int;
constexpr VideoSceneStrategy kVideoSceneLong = 0;
constexpr VideoSceneStrategy kVideoSceneShort = 1;

struct SceneTestAccess;

class VEK_API VEKSceneClassify : public VEKBusiness {
 public:
  VEKSceneClassify();
  ~VEKSceneClassify() override;

  // Reads "scenedetection.config" and builds the networks of the strategy.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VideoSceneStrategy strategy, VEKRunningMode_ mode);
  // Starts a video of total_frames frames (a negative count counts as 0).
  void Reset(int total_frames);
  // The next frame of the video; is_last marks the video's last frame.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, bool is_last);
  // The label with the highest score once the last frame has been processed.
  VEKErrorCode_ GetFinalResultLabel(std::string& label, float& score);
  VEKErrorCode_ Uninit();

 private:
  friend struct SceneTestAccess;

  bool ParseConifg(std::string path);
  VEKErrorCode_ CreateEngines(VEKRunningMode_ mode);
  VEKErrorCode_ TakeBuffers();
  void ProcessInput(int index);
  VEKErrorCode_ RunFrameNetwork();
  VEKErrorCode_ CalcCachedFramesLongVideo();
  VEKErrorCode_ CalcCachedFramesShortVideo();
  bool IsLongVideo() const { return strategy_ == kVideoSceneLong; }
  void ReleaseResources();

  VideoSceneStrategy strategy_ = kVideoSceneShort;
  std::string model_type_;
  std::vector<std::string> labels_;
  void* lstm_engine_ = nullptr;  // the frame network is engine_
  int base_dims_[4] = {};        // the frame network's output {n, c, h, w}
  int lstm_dims_[4] = {};        // the recurrent network's output
  VEKRunningMode_ lstm_mode_ = VEK_RUNNING_MODE_CPU;

  int interval_ = 1;
  int frame_count_ = 0;  // frames seen since Reset
  int cached_ = 0;
  int cache_size_ = 1;
  int frames_run_ = 0;   // short video: frames whose scores are summed
  int lstm_runs_ = 0;    // long video: recurrent runs since Reset
  bool finished_ = false;

  float** inputs_ = nullptr;        // per cache slot, W_in x H_in x 3 planar floats
  float** base_outputs_ = nullptr;  // per cache slot, the frame network's output
  float* lstm_output_ = nullptr;
  std::vector<float> summed_scores_;
  float input_table_[3][256] = {};  // the normalised value of each byte, per plane
};

}  // namespace vek
