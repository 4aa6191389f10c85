// Person segmentation and background blending in a second process. The clients here start a
// remote calculation through the core (the child loads this library and runs the entries of
// vek/vekhumansegmentremote_entry.h), copy each frame into the shared memory, run a numbered
// command and copy the results back; settings travel as JSON texts.
//
//   VEKHumansegmentRemote                  the segmenter in the child; Init waits for it
//   VEKHumanSegmentRemoteAsync             the same, started without waiting (10012 until ready)
//   VEKHumanSegmentRemoteAsyncWithCpuMode  the asynchronous one first, a local segmenter when it
//                                          is not ready (10012) or has failed (for good)
//   VEKHumansegmentRemoteBlender           a background blender in the child
//
// The shared-memory layouts are in humanseg/vekhumansegmentremote_protocol.h.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekhumansegment_innerblender.h"
#include "vekcore/vekcore_remotecalc.h"

namespace vek {

// The blender face of a remote segmenter (vek/vekhumansegment_innerblender.h): for the remote
// segmenter the default background goes to its child; the one with the local fall-back hands it to
// both of its segmenters.
template <class Owner>
class VEKHumansegmentRemoteInnerBlender : public VEKHumansegmentInnerBlender<Owner> {
 public:
  using VEKHumansegmentInnerBlender<Owner>::VEKHumansegmentInnerBlender;
};

class VEK_API VEKHumansegmentRemote : public VEKHumanSegmentInterface {
 public:
  VEKHumansegmentRemote();
  // Releases only the base: Uninit ends the child.
  ~VEKHumansegmentRemote() override;
  VEKHumansegmentRemote(const VEKHumansegmentRemote&) = delete;
  VEKHumansegmentRemote& operator=(const VEKHumansegmentRemote&) = delete;

  // Starts the child, whose segmenter runs on a context like ctx with this mode and model
  // directory: 0; the core's or the child's code; 18 when already started.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) override;
  // Ends the child; 0.
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                unsigned int h) override;
  // NV21 and NV12 frames only (3 otherwise). *mask points into the shared memory until the next
  // call on this object.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* out,
                        int* has_person, const unsigned char** mask, unsigned char* colormap, const char* lut, int level,
                        bool flag, const _VEKRect* face) override;
  VEKErrorCode_ BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out,
                                const _VEKRect* face) override;
  VEKHumanSegmentBlenderInterface* GetBlender() override;
  VEKErrorCode_ ClearHistoryFrame() override;

  VEKErrorCode_ SetBackground(const std::string& path);
  // Not offered: 3.
  VEKErrorCode_ SetBackground(const unsigned char* rgb, int w, int h);
  VEKErrorCode_ SetCurFrameRate(int fps);
  VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb);
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst);
  // The remote calculation (null before Init and after Uninit), for diagnostics.
  void* RemoteHandle() const { return remote_handle_; }

 protected:
  // Grows the shared memory to exactly size (never shrinks): 0; 5 without a calculation.
  VEKErrorCode_ ResizeSharedMem(unsigned long long size);
  // Starts the calculation and waits for the child's initialisation.
  virtual VEKErrorCode_ CreateRemoteCalcHandle(_VEKRCParam* record);

  void* remote_handle_ = nullptr;
  unsigned char* shared_mem_ = nullptr;
  uint64_t shared_size_ = 0;
  std::unique_ptr<VEKHumansegmentRemoteInnerBlender<VEKHumansegmentRemote>> inner_blender_;
};

class VEK_API VEKHumanSegmentRemoteAsync : public VEKHumansegmentRemote {
 public:
  // The child's initialisation state (a VEK_RC_INIT_* value).
  _VEKRCInitState GetRemoteRCInitState();

 protected:
  // Starts the calculation without waiting: its calls answer 10012 until the child is ready.
  VEKErrorCode_ CreateRemoteCalcHandle(_VEKRCParam* record) override;
};

class VEK_API VEKHumanSegmentRemoteAsyncWithCpuMode : public VEKHumanSegmentInterface {
 public:
  VEKHumanSegmentRemoteAsyncWithCpuMode();
  ~VEKHumanSegmentRemoteAsyncWithCpuMode() override;
  VEKHumanSegmentRemoteAsyncWithCpuMode(const VEKHumanSegmentRemoteAsyncWithCpuMode&) = delete;
  VEKHumanSegmentRemoteAsyncWithCpuMode& operator=(const VEKHumanSegmentRemoteAsyncWithCpuMode&) = delete;

  // The local segmenter (second running mode, 26 when there is none), then the remote one.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) override;
  VEKErrorCode_ Uninit() override;
  // Remote first; 10012 is answered locally, any other failure gives the remote side up for good
  // (except from ClearHistoryFrame). Before Init and after Uninit: 5.
  VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                unsigned int h) override;
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* out,
                        int* has_person, const unsigned char** mask, unsigned char* colormap, const char* lut, int level,
                        bool flag, const _VEKRect* face) override;
  VEKErrorCode_ BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out,
                                const _VEKRect* face) override;
  VEKHumanSegmentBlenderInterface* GetBlender() override;
  VEKErrorCode_ ClearHistoryFrame() override;

  VEKErrorCode_ SetBackground(const std::string& path);
  VEKErrorCode_ SetCurFrameRate(int fps);
  // Tried on both sides; 0 whatever they answer.
  VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb);
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst);
  // VEK_RC_INIT_NONE (0) without a remote segmenter.
  _VEKRCInitState GetRemoteHumsegInitState();
  bool RemoteFailed() const { return remote_failed_; }

  // Not offered: 3.
  VEKErrorCode_ SetBackground(const unsigned char* rgb, int w, int h);
  VEKErrorCode_ SetEnableVideoBkgPreDecode(bool enable);
  VEKErrorCode_ SetMaxBkgDecodeFrameRate(int fps);
  VEKErrorCode_ SetWaitForVideoPreDecodeFinish(bool wait);
  VEKErrorCode_ SetMaxVbgDecodeSize(int size);
  VEKErrorCode_ SetMaxVbgDecodeDuration(int duration);

 private:
  friend struct VEKHumanSegmentRemoteAsyncWithCpuModePeer;  // tests

  template <class Remote, class Local>
  VEKErrorCode_ RemoteFirst(const char* remote_failed, const char* local_failed, bool gives_up, Remote remote,
                            Local local);

  std::shared_ptr<VEKHumanSegmentRemoteAsync> remote_;
  std::shared_ptr<VEKHumanSegment> local_;
  bool remote_failed_ = false;
  std::unique_ptr<VEKHumansegmentRemoteInnerBlender<VEKHumanSegmentRemoteAsyncWithCpuMode>> inner_blender_;
};

class VEK_API VEKHumansegmentRemoteBlender : public VEKHumanSegmentBlenderInterface {
 public:
  // What the constructor throws when the child cannot be started; it carries the code.
  class VEK_API VEKHumansegmentRemoteBlenderCreateException : public std::exception {
   public:
    explicit VEKHumansegmentRemoteBlenderCreateException(VEKErrorCode_ code) : code_(code) {}
    VEKErrorCode_ code() const { return code_; }
    const char* what() const noexcept override { return "the remote blender cannot be created"; }

   private:
    int32_t code_;
  };

  // w x h: the blur size of the blender in the child; has_hv as for VEKHumanSegmentBlender. Starts
  // the child and waits for it.
  VEKHumansegmentRemoteBlender(void* ctx, int w, int h, bool has_hv);
  // Ends the child.
  ~VEKHumansegmentRemoteBlender() override;
  VEKHumansegmentRemoteBlender(const VEKHumansegmentRemoteBlender&) = delete;
  VEKHumansegmentRemoteBlender& operator=(const VEKHumansegmentRemoteBlender&) = delete;

  VEKErrorCode_ SetBackground(const std::string& path) override;
  // Not offered: 3.
  VEKErrorCode_ SetBackground(const unsigned char* rgb, int w, int h) override;
  VEKErrorCode_ SetCurFrameRate(int fps) override;
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) override;
  // Not offered: throws an empty const char*.
  VEKErrorCode_ UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                unsigned int h) override;
  // NV21 and NV12 frames (3 otherwise); without small_frame the child resizes the frame itself;
  // face is not sent.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char* small_frame,
                        unsigned char* out, const unsigned char* mask, int has_mask, int need_rotate, const char* lut,
                        int level, const _VEKRect* face) override;
  VEKErrorCode_ SetDefaultBackground(const std::string& path, unsigned int argb) override;
  // Stored nowhere: 0.
  VEKErrorCode_ SetEnableVideoBkgPreDecode(bool enable) override;
  VEKErrorCode_ SetMaxBkgDecodeFrameRate(int fps) override;
  VEKErrorCode_ SetWaitForVideoPreDecodeFinish(bool wait) override;
  VEKErrorCode_ SetMaxVbgDecodeSize(int size) override;
  VEKErrorCode_ SetMaxVbgDecodeDuration(int duration) override;

 private:
  VEKErrorCode_ ResizeSharedMem(unsigned long long size);

  void* remote_handle_ = nullptr;
  unsigned char* shared_mem_ = nullptr;
  uint64_t shared_size_ = 0;
  int32_t work_width_ = 0;
  int32_t work_height_ = 0;
};

}  // namespace vek
