// Real-time video-quality scoring. Frames are sampled so that a clip of frames_per_clip frames
// spans about clip_seconds at the measured frame rate; each sampled frame runs the per-frame
// network (part 1), each full clip the clip network (part 2), whose three heads of five grades
// give the clip's score (1 to 5). The engines are borrowed per frame from the library's engine
// cache, so scorers with the same settings share them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

// Counts frames and reports their rate to its delegate every interval_s seconds.
class VEK_API VEKFrameRateMonitor {
 public:
  class VEK_API Delegate {
   public:
    virtual ~Delegate() = default;
    virtual int OnFrameRate(float fps) = 0;
  };

  // The window starts now.
  explicit VEKFrameRateMonitor(Delegate* delegate);
  // One frame: closes the window first when it has lasted interval_s seconds or more.
  void OnFrame();

 private:
  uint64_t last_us_;
  uint32_t count_ = 0;
  int interval_s_ = 3;
  Delegate* delegate_;
};

class VEK_API VEKRtvqa : public VEKFrameRateMonitor::Delegate {
 public:
  VEKRtvqa();
  ~VEKRtvqa() override;
  VEKRtvqa(const VEKRtvqa&) = delete;
  VEKRtvqa& operator=(const VEKRtvqa&) = delete;

  // model_dir holds RTVQA_v2_part1 and RTVQA_v2_part2 (.json and .bin).
  VEKErrorCode_ Init(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int clip_seconds,
                     int frames_per_clip);
  // Every frame of the video: *has_score is 1 when this frame completed a clip, with *score.
  VEKErrorCode_ DoProcess(unsigned char* img, int width, int height, _VEKImgFmt fmt, unsigned char* has_score,
                          float* score);
  // One sampled frame (RGB, BGR, NV21 or NV12).
  VEKErrorCode_ Process(unsigned char* img, int width, int height, _VEKImgFmt fmt, unsigned char* has_score,
                        float* score);
  int OnFrameRate(float fps) override;
  VEKErrorCode_ Uninit();
  static VEKUnsupportedCode_ ConfirmIsSupport(VEKRunningMode_ mode);

 private:
  VEKErrorCode_ BorrowEngines(void** part1, void** part2);
  VEKErrorCode_ PrepareInput(unsigned char* img, int width, int height, _VEKImgFmt fmt);
  VEKErrorCode_ RunParts(void* part1, void* part2, unsigned char* has_score, float* score);

  std::shared_ptr<VEKFrameRateMonitor> monitor_;
  void* ctx_ = nullptr;
  std::string model_dir_;
  VEKRunningMode_ mode_ = 0;
  int input_dims_[4] = {0, 0, 0, 0};
  int part1_dims_[4] = {0, 0, 0, 0};
  int part2_dims_[4] = {0, 0, 0, 0};
  std::vector<float> input_;
  std::vector<float> clip_features_;
  std::vector<float> grades_;
  std::vector<unsigned char> nv_scaled_, rgb_scaled_, bgr_scaled_;
  float mean_[3] = {0, 0, 0};
  float scale_[3] = {0, 0, 0};
  float fps_ = 0;
  int clip_index_ = 0;
  int frames_per_clip_ = 0, clip_seconds_ = 0;
  int skip_counter_ = 0;
  size_t part1_count_ = 0;  // values of one part-1 output
  VEKBusinessMemPool pool_;
};

}  // namespace vek

extern "C" {
// *out is written only on success.
VEK_API VEKErrorCode_ VEKRtvqaCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, int clip_seconds,
                                    int frames_per_clip, VEKHANDLE* out);
// The name is spelled so. A null handle answers 0.
VEK_API VEKErrorCode_ VEKRtvqaDestoy(VEKHANDLE h);
VEK_API VEKErrorCode_ VEKRtvqaDoProcess(VEKHANDLE h, unsigned char* img, int width, int height, _VEKImgFmt fmt,
                                       unsigned char* has_score, float* score);
VEK_API VEKUnsupportedCode_ VEKRtvqaConfirmIsSupport(VEKRunningMode_ mode);
}
