// The complex-mode segmenter: the main segmenter on a looper thread, the direct one in the
// caller's thread, and which of them answers.
#include "vek/vekhumansegment_complex.h"

#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "vek/vekbizcfg.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_report.h"
#include "vekcore/vekcore_thread.h"

namespace vek {

namespace {

constexpr char kTag[] = "vek.vekhumansegment_complex";
constexpr char kSource[] = "vekhumansegment_complex";
#define COMPLEX_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

// The warm-up frame: one 1280 x 720 NV12 frame, sent landscape and portrait three times each.
constexpr int kWarmUpLong = 1280, kWarmUpShort = 720;
constexpr size_t kWarmUpBytes = static_cast<size_t>(kWarmUpLong) * kWarmUpShort * 3 / 2;
constexpr int kWarmUpRounds = 3;

}  // namespace

VEKHumansegmentComplex::VEKHumansegmentComplex() = default;

VEKHumansegmentComplex::~VEKHumansegmentComplex() {
  // No task may outlive the fields: the looper is stopped and joined first.
  if (looper_ != nullptr) looper_->Stop();
  looper_.reset();
  main_.reset();
  // Released after main_, which was initialised on this context. The context of direct_ came from
  // the host and stays the host's to release.
  if (looper_context_ != nullptr) VEKUninitialize(looper_context_);
  looper_context_ = nullptr;
  direct_.reset();
}

// Called on the looper thread during start-up and on the caller's thread from Routed. After it,
// Routed answers from direct_ and Mirrored posts nothing more to main_; the way back is Uninit
// followed by a new Init.
void VEKHumansegmentComplex::Fail(const char* api, VEKErrorCode_ code) {
  looper_state_ = kLooperFailed;
  std::map<std::string, std::string> pairs;
  pairs["looper_humseg_api"] = api;
  pairs["looper_humseg_ret"] = std::to_string(code);
  ReportKeyValueData("vek_api_not_succ", pairs);
}

// Returns once direct_ can serve, while main_ may still be under construction on the looper, so a
// failure there shows in the log and in Fail's report but not in the return value. If direct_
// fails to initialise, the looper keeps running and direct_ stays set, so Uninit has to be called
// before another Init is accepted.
VEKErrorCode_ VEKHumansegmentComplex::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) {
  // A second Init would leave a looper thread and two segmenters behind.
  if ((looper_ != nullptr && looper_->IsRunning()) || direct_ != nullptr) {
    COMPLEX_LOG(VEK_LOG_ERROR, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  try {
    looper_ = std::make_shared<VEKLooper>();
  } catch (const std::bad_alloc&) {
    COMPLEX_LOG(VEK_LOG_ERROR, "start the looper failed, ret:%d", VEK_ERR_NO_MEMORY);
    return VEK_ERR_NO_MEMORY;
  }
  VEKErrorCode_ ret = looper_->Start(1);
  if (ret != VEK_OK) {
    COMPLEX_LOG(VEK_LOG_ERROR, "start the looper failed, ret:%d", ret);
    return ret;
  }
  // Captures the arguments by value, because the task can still be running after Init has returned
  // and they are gone.
  looper_->PostTask([this, model_dir, mode, mobile_net] { InitOnLooper(model_dir, mode, mobile_net); });

  int second = 0;
  VEKBizConfig::GetInstance()->GetRecommendSecondRunningMode(VEK_BIZ_HUMAN_SEGMENT, mode, &second);
  direct_ = std::make_shared<VEKHumanSegment>();
  // The direct segmenter works on the host's context and in the second mode suggested for the main
  // one's mode; main_ gets a context of its own.
  ret = direct_->Init(ctx, model_dir, second, mobile_net);
  if (ret != VEK_OK) {
    COMPLEX_LOG(VEK_LOG_ERROR, "init the direct humseg failed, ret:%d", ret);
    return ret;
  }
  inner_blender_.reset(new VEKHumansegmentComplexInnerBlender<VEKHumansegmentComplex>(this));
  return VEK_OK;
}

VEKErrorCode_ VEKHumansegmentComplex::CreateLooperContext(void** ctx) {
  VEKInitParam_ param{};
  const VEKErrorCode_ ret = VEKGetInitParam4CPU(1, &param);
  return ret != VEK_OK ? ret : VEKInitialize(param, ctx);
}

// Runs as the looper's first task: context, main_, then warm-up, since each step uses the one
// before. A failure that is noticed ends in Fail and leaves direct_ in service.
void VEKHumansegmentComplex::InitOnLooper(std::string model_dir, VEKRunningMode_ mode, bool mobile_net) {
  looper_state_ = kLooperInitialising;
  VEKErrorCode_ ret = CreateLooperContext(&looper_context_);
  if (ret != VEK_OK) {
    // Nulled so that Uninit and the destructor do not release a context that was never made.
    looper_context_ = nullptr;
    COMPLEX_LOG(VEK_LOG_INFO, "init the looper ctx failed, ret:%d", ret);
    Fail("VEKInitialize", ret);
    return;
  }
  COMPLEX_LOG(VEK_LOG_INFO, "init the looper ctx success.");

  main_ = std::make_shared<VEKHumanSegment>();
  ret = main_->Init(looper_context_, model_dir, mode, mobile_net);
  looper_state_ = kLooperInitialising;
  if (ret != VEK_OK) {
    COMPLEX_LOG(VEK_LOG_INFO, "init the looper_humseg failed, ret:%d", ret);
    Fail("VEKHumansegmentComplexInit", ret);
    return;
  }
  COMPLEX_LOG(VEK_LOG_INFO, "init the looper_humseg success.");

  // The first inferences are slow: they run here while the direct segmenter serves the host.
  std::vector<unsigned char> frame(kWarmUpBytes, 0), out(kWarmUpBytes, 0);
  for (int round = 0; round < kWarmUpRounds; ++round) {
    ret = main_->Process(frame.data(), kWarmUpLong, kWarmUpShort, VEKIMGFMT_NV12, 0, out.data(), nullptr, nullptr,
                         nullptr, nullptr, 100, false, nullptr);
    ret = main_->Process(frame.data(), kWarmUpShort, kWarmUpLong, VEKIMGFMT_NV12, 270, out.data(), nullptr, nullptr,
                         nullptr, nullptr, 100, false, nullptr);
  }
  if (ret != VEK_OK) {
    COMPLEX_LOG(VEK_LOG_INFO, "looper_humseg Process failed, ret:%d", ret);
    Fail("VEKHumansegmentComplexProcessWarmUp", ret);
    return;
  }
  COMPLEX_LOG(VEK_LOG_INFO, "warm up, looper_humseg Process success.");
  // Set last, so no frame reaches main_ before the warm-up is over. Settings posted in the
  // meantime wait in the queue behind this task, and a frame sent by Routed waits behind them, so
  // main_ has seen them by then.
  looper_state_ = kLooperReady;
}

// One request, one answer: main_ on the looper when it is ready, otherwise direct_ in the caller's
// thread. A failed call is not repeated on direct_; its code goes back to the caller and the next
// call takes the direct route. Any code but VEK_OK counts as such a failure.
template <class Call>
VEKErrorCode_ VEKHumansegmentComplex::Routed(const char* failed_text, const char* api, Call call) {
  if (looper_state_ != kLooperReady) {
    if (direct_ == nullptr) {
      COMPLEX_LOG(VEK_LOG_ERROR, "it is not init");
      return VEK_ERR_NOT_INIT;
    }
    return call(direct_.get());
  }
  // The looper works on the caller's buffers while the caller waits; a task that cannot run
  // leaves 18 at once.
  VEKErrorCode_ ret = VEK_ERR_WRONG_STATE;
  looper_->PostTaskAndWait([&] { ret = call(main_.get()); });
  if (ret != VEK_OK) {
    // failed_text is the format string itself, so each caller's text needs exactly one %d for ret.
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, failed_text, ret);
    Fail(api, ret);
  }
  return ret;
}

// Settings go to both segmenters, so that either can take the next frame with the same ones. The
// queued call runs later and its result is dropped; the caller gets the code of direct_. queued
// must own its arguments, while call runs before the return and may refer to the caller's.
template <class Queued, class Call>
VEKErrorCode_ VEKHumansegmentComplex::Mirrored(Queued queued, Call call) {
  // Read once, so that both comparisons see the same value even if the looper thread changes the
  // state in between.
  const int state = looper_state_;
  if (looper_ != nullptr && (state == kLooperInitialising || state == kLooperReady)) {
    // The task holds copies of the arguments; it finds no main segmenter when the looper context
    // could not be made.
    looper_->PostTask([this, queued] {
      if (main_ != nullptr) queued(main_.get());
    });
  }
  if (direct_ == nullptr) {
    COMPLEX_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  return call(direct_.get());
}

VEKErrorCode_ VEKHumansegmentComplex::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                              unsigned char* out, int* has_person, const unsigned char** mask,
                                              unsigned char* colormap, const char* lut, int level, bool flag,
                                              const _VEKRect* face) {
  return Routed("looper_humseg Process failed, ret:%d", "VEKHumansegmentComplexProcess", [&](VEKHumanSegment* s) {
    return s->Process(img, w, h, fmt, rotation, out, has_person, mask, colormap, lut, level, flag, face);
  });
}

VEKErrorCode_ VEKHumansegmentComplex::BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                                      unsigned char* out, const _VEKRect* face) {
  return Routed("looper_humseg BlurByLastFrame failed, ret:%d", "VEKHumansegmentComplexBlurByLastFrame",
                [&](VEKHumanSegment* s) { return s->BlurByLastFrame(img, w, h, fmt, out, face); });
}

// Routed and not mirrored: the answer has to come from the segmenter that is producing the frames.
// An error here moves later calls to direct_ as well.
VEKErrorCode_ VEKHumansegmentComplex::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) {
  return Routed("looper_humseg GetCurBackground failed, ret:%d", "VEKHumansegmentComplexGetCurBackground",
                [&](VEKHumanSegment* s) { return s->GetCurBackground(w, h, fmt, dst); });
}

VEKErrorCode_ VEKHumansegmentComplex::SetBackground(const std::string& path) {
  return Mirrored([path](VEKHumanSegment* s) { s->SetBackground(path); },
                  [&](VEKHumanSegment* s) { return s->SetBackground(path); });
}

// Refused without touching either segmenter, so the present background stays.
VEKErrorCode_ VEKHumansegmentComplex::SetBackground(const unsigned char*, int, int) { return VEK_ERR_NOT_SUPPORTED; }

VEKErrorCode_ VEKHumansegmentComplex::SetCurFrameRate(int fps) {
  return Mirrored([fps](VEKHumanSegment* s) { s->SetCurFrameRate(fps); },
                  [&](VEKHumanSegment* s) { return s->SetCurFrameRate(fps); });
}

VEKErrorCode_ VEKHumansegmentComplex::SetDefaultBackground(const std::string& path, unsigned int argb) {
  return Mirrored([path, argb](VEKHumanSegment* s) { s->SetDefaultBackground(path, argb); },
                  [&](VEKHumanSegment* s) { return s->SetDefaultBackground(path, argb); });
}

VEKErrorCode_ VEKHumansegmentComplex::UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode,
                                                      unsigned int w, unsigned int h) {
  // A std::string cannot hold a null pointer, so the flag remembers it: a null path reaches main_
  // as null and an empty one as an empty string, just as direct_ receives them.
  const bool has_path = lowlight_model_path != nullptr;
  const std::string path = has_path ? lowlight_model_path : "";
  return Mirrored(
      [has_path, path, mode, w, h](VEKHumanSegment* s) { s->UpdateLutParams(has_path ? path.c_str() : nullptr, mode, w, h); },
      [&](VEKHumanSegment* s) { return s->UpdateLutParams(lowlight_model_path, mode, w, h); });
}

VEKErrorCode_ VEKHumansegmentComplex::ClearHistoryFrame() {
  return Mirrored([](VEKHumanSegment* s) { s->ClearHistoryFrame(); },
                  [](VEKHumanSegment* s) { return s->ClearHistoryFrame(); });
}

VEKErrorCode_ VEKHumansegmentComplex::ResetHistory() {
  return Mirrored([](VEKHumanSegment* s) { s->ResetHistory(); },
                  [](VEKHumanSegment* s) {
                    s->ResetHistory();
                    return VEK_OK;
                  });
}

// The blender stays owned here: the result is null until Init has succeeded, and a pointer taken
// earlier is dead after Uninit.
VEKHumanSegmentBlenderInterface* VEKHumansegmentComplex::GetBlender() { return inner_blender_.get(); }

// Closes main_ on the looper thread, where it was made, and direct_ in the caller's. Afterwards
// the looper is stopped and direct_ is null, which is what Init checks, so the object can be
// initialised again.
VEKErrorCode_ VEKHumansegmentComplex::Uninit() {
  // Never initialised, or closed already: nothing to wait for.
  if (looper_ == nullptr || !looper_->IsRunning()) return VEK_OK;
  // The closing task runs after every task posted before it (the warm-up included).
  looper_->PostTaskAndWait([this] {
    if (main_ != nullptr) {
      main_->Uninit();
      main_.reset();
    }
    if (looper_context_ != nullptr) VEKUninitialize(looper_context_);
    looper_context_ = nullptr;
  });
  if (direct_ != nullptr) {
    direct_->Uninit();
    direct_.reset();
  }
  inner_blender_.reset();
  looper_->Stop();
  // A closing task that could not run: the looper is joined, so this thread may release them.
  if (main_ != nullptr) {
    main_->Uninit();
    main_.reset();
  }
  if (looper_context_ != nullptr) VEKUninitialize(looper_context_);
  looper_context_ = nullptr;
  // With the state idle and direct_ null, Routed and Mirrored answer VEK_ERR_NOT_INIT.
  looper_state_ = kLooperIdle;
  return VEK_OK;
}

}  // namespace vek
