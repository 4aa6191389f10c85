// The person segmenter of the complex running mode (48): a main segmenter that lives on a looper
// thread with an inference context of its own, and a direct segmenter on the caller's context and
// the second running mode. Init returns once the direct segmenter is ready; the main one is made
// and warmed up on the looper meanwhile. Until it is ready (and for good once it has failed) the
// direct segmenter answers every call; afterwards frames run on the main segmenter (the caller
// waits for the looper) and settings reach both, so that either can take over.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekhumansegment_innerblender.h"

namespace vek {

class VEKLooper;

// The looper segmenter's blender face (vek/vekhumansegment_innerblender.h).
template <class Owner>
class VEKHumansegmentComplexInnerBlender : public VEKHumansegmentInnerBlender<Owner> {
 public:
  using VEKHumansegmentInnerBlender<Owner>::VEKHumansegmentInnerBlender;
};

class VEK_API VEKHumansegmentComplex : public VEKHumanSegmentInterface {
 public:
  // Looper states.
  enum : int { kLooperIdle = 0, kLooperInitialising = 1, kLooperFailed = 2, kLooperReady = 3 };

  VEKHumansegmentComplex();
  // Stops and joins the looper before the segmenters go.
  ~VEKHumansegmentComplex() override;
  VEKHumansegmentComplex(const VEKHumansegmentComplex&) = delete;
  VEKHumansegmentComplex& operator=(const VEKHumansegmentComplex&) = delete;

  // 0 once the direct segmenter is ready (the main one keeps starting on the looper); the looper
  // start's or the direct segmenter's code otherwise; 18 when already initialised.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) override;
  // Releases the main segmenter on the looper, then the direct one, and stops the looper; 0.
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                unsigned int h) override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* out,
                        int* has_person, const unsigned char** mask, unsigned char* colormap, const char* lut, int level,
                        bool flag, const _VEKRect* face) override;
  VEKErrorCode_ BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out,
                                const _VEKRect* face) override;
  VEKHumanSegmentBlenderInterface* GetBlender() override;
  VEKErrorCode_ ClearHistoryFrame() override;

  // Settings reach the main segmenter (queued, not waited for) and the direct one, whose answer
  // is returned.
  VEKErrorCode_ SetBackground(const std::string& path);
  // Not offered: 3.
  VEKErrorCode_ SetBackground(const unsigned char* rgb, int w, int h);
  VEKErrorCode_ SetCurFrameRate(int fps);
  VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb);
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst);
  // Both segmenters forget the frames they have seen (VEKHumanSegment::ResetHistory): the next
  // frame is answered as the first one after Init.
  VEKErrorCode_ ResetHistory();

  int LooperState() const { return looper_state_.load(); }

 protected:
  // The main segmenter's context, made on the looper: a CPU context of one thread (tests replace
  // it to make it fail).
  virtual VEKErrorCode_ CreateLooperContext(void** ctx);

 private:
  friend struct VEKHumansegmentComplexPeer;  // tests

  void InitOnLooper(std::string model_dir, VEKRunningMode_ mode, bool mobile_net);
  void Fail(const char* api, VEKErrorCode_ code);
  // Runs call(segmenter) on the main segmenter when it is ready, else on the direct one.
  template <class Call>
  VEKErrorCode_ Routed(const char* failed_text, const char* api, Call call);
  // Queues call(segmenter) for the main segmenter (states 1 and 3), then runs it on the direct one.
  template <class Queued, class Call>
  VEKErrorCode_ Mirrored(Queued queued, Call call);

  std::unique_ptr<VEKHumansegmentComplexInnerBlender<VEKHumansegmentComplex>> inner_blender_;
  std::shared_ptr<VEKHumanSegment> direct_;
  std::shared_ptr<VEKHumanSegment> main_;  // touched only by looper tasks
  void* looper_context_ = nullptr;         // likewise
  std::shared_ptr<VEKLooper> looper_;
  std::atomic<int> looper_state_{kLooperIdle};
};

}  // namespace vek
