// 2x super resolution of the luma plane of a gray, NV21 or NV12 frame: the network enlarges the
// luma (an 8-bit quantised model through a depth-to-space step), an optional sharpening follows,
// and the chroma plane is enlarged bilinearly. The local object runs the network in this process;
// the remote client runs it in a child process through shared memory. The flat API picks one of
// them by the business configuration's "enable_sr_remote_calc".
#pragma once

#include <string>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

// The name is spelled so.
class VEK_API VEKSupserResolutionInterface : public VEKBusiness {
 public:
  ~VEKSupserResolutionInterface() override = default;
  // Prepares for width x height frames; out_width / out_height (either may be null) receive the
  // size of the enlarged frame, which the caller sizes its output from.
  virtual VEKErrorCode_ Init(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width, int height,
                             const std::string& running_dir, int* out_width, int* out_height) = 0;
  virtual VEKErrorCode_ InitAsync(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width,
                                  int height, const std::string& running_dir, int* out_width, int* out_height) = 0;
  virtual VEKErrorCode_ Uninit() = 0;
  // in: a frame of the Init size in fmt (0 gray, 5 NV21, 6 NV12); out: out_width x out_height luma
  // bytes, then for NV21 / NV12 the chroma pairs at half that size, in the input's order.
  virtual VEKErrorCode_ DoProcess(const unsigned char* in, _VEKImgFmt fmt, unsigned char* out) = 0;
};

class VEK_API VEKSuperResolution : public VEKSupserResolutionInterface {
 public:
  VEKSuperResolution() = default;
  ~VEKSuperResolution() override;

  // config.json of model_dir names the blobs, the model files, the sharpening and whether the
  // model is 8-bit quantised. running_dir is not used here.
  VEKErrorCode_ Init(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width, int height,
                     const std::string& running_dir, int* out_width, int* out_height) override;
  // Not supported by the local object: 3.
  VEKErrorCode_ InitAsync(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width, int height,
                          const std::string& running_dir, int* out_width, int* out_height) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ DoProcess(const unsigned char* in, _VEKImgFmt fmt, unsigned char* out) override;

 private:
  VEKErrorCode_ ReadConfig(const std::string& model_dir);
  VEKErrorCode_ ReadOutputSize(int* out_width, int* out_height);
  void ReleaseEngine();
  VEKErrorCode_ SharpenFloat(float* plane, unsigned char* luma);
  VEKErrorCode_ SharpenBytes(unsigned char* plane);

  unsigned char* in_buf_ = nullptr;   // floats, or the luma bytes of a quantised model
  unsigned char* out_buf_ = nullptr;  // the whole output blob
  int element_size_ = 4;
  int sharp_mode_ = 0;
  bool qat_ = false;
  int running_mode_ = VEK_RUNNING_MODE_NONE;
  std::string model_name_, mlmodel_name_;
};

class VEK_API VEKSuperResolutionRemote : public VEKSupserResolutionInterface {
 public:
  VEKSuperResolutionRemote() = default;
  ~VEKSuperResolutionRemote() override;

  // Checks the model here (a temporary local object gives the output size), then starts the
  // child process and waits for its initialisation. running_dir: the directory the record names
  // as the host executable's ("<running_dir>\VekExternal.exe"); the core never runs it.
  VEKErrorCode_ Init(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width, int height,
                     const std::string& running_dir, int* out_width, int* out_height) override;
  // The same without waiting: until the child is ready, DoProcess answers 10012.
  VEKErrorCode_ InitAsync(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width, int height,
                          const std::string& running_dir, int* out_width, int* out_height) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ DoProcess(const unsigned char* in, _VEKImgFmt fmt, unsigned char* out) override;

 private:
  VEKErrorCode_ Startup(bool async, void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width,
                        int height, const std::string& running_dir, int* out_width, int* out_height);
  VEKErrorCode_ UpdateSharedMem(_VEKImgFmt fmt);
  void FrameSizes(_VEKImgFmt fmt, uint64_t* in_size, uint64_t* out_size) const;

  VEKHANDLE remote_ = nullptr;
  unsigned char* shared_mem_ = nullptr;
  int in_width_ = 0, in_height_ = 0;
  int out_width_ = 0, out_height_ = 0;
  int last_fmt_ = -1;
};

}  // namespace vek

extern "C" {
// Local, remote or asynchronous remote by "enable_sr_remote_calc" ("1", "2", anything else); the
// remote forms use "sr_remote_running_dir" in place of running_dir when it is set. *out is null
// unless the answer is 0. model_dir and running_dir must be texts (running_dir may be empty).
VEK_API VEKErrorCode_ VEKSuperResolutionCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, int width,
                                              int height, int* out_width, int* out_height, const char* running_dir,
                                              VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKSuperResolutionCreateLocal(void* ctx, const char* model_dir, VEKRunningMode_ mode, int width,
                                                   int height, int* out_width, int* out_height, VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKSuperResolutionCreateRemote(void* ctx, const char* model_dir, VEKRunningMode_ mode, int width,
                                                    int height, int* out_width, int* out_height,
                                                    const char* running_dir, VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKSuperResolutionCreateRemoteAsync(void* ctx, const char* model_dir, VEKRunningMode_ mode,
                                                         int width, int height, int* out_width, int* out_height,
                                                         const char* running_dir, VEKHANDLE* out);
VEK_API VEKErrorCode_ VEKSuperResolutionDoProcess(VEKHANDLE h, const unsigned char* in, _VEKImgFmt fmt,
                                                 unsigned char* out);
VEK_API VEKErrorCode_ VEKSuperResolutionDestroy(VEKHANDLE h);
}
