// Face beauty and whitening of whole frames by a colour look-up table, which the core runs as a
// one-layer network ("Lut", or "Lutu8" in running modes 12 and 13). The local engine runs on the
// caller's thread or, asynchronously, on a worker of its own one frame late; the remote client runs
// it in a child process. The flat API creates either kind behind one handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "vek/vekdefs.h"
#include "vek/vekimgdef.h"
#include "vek/veksystematic.h"

namespace vek {

class VEK_API VEKFaceBeautyEngineInterface {
 public:
  virtual ~VEKFaceBeautyEngineInterface() = default;
  // The table read from a file (1 MiB, missing bytes zero) and Init with it.
  virtual VEKErrorCode_ InitWithLutFile(void* ctx, int width, int height, int beauty_level, int whiten_level,
                                        const char* lut_path, VEKRunningMode_ mode, bool async) = 0;
  virtual VEKErrorCode_ Init(void* ctx, int width, int height, int beauty_level, int whiten_level, int lut_len,
                             const void* lut, VEKRunningMode_ mode, bool async) = 0;
  virtual VEKErrorCode_ UpdateImgSize(int width, int height) = 0;
  virtual VEKErrorCode_ Uninit() = 0;
  // The frame is changed in place.
  virtual VEKErrorCode_ Process(unsigned char* frame, _VEKImgFmt fmt) = 0;
  virtual VEKErrorCode_ SetWhiteningLevel(int level) = 0;
  virtual VEKErrorCode_ SetBeautyLevel(int level) = 0;
  virtual VEKErrorCode_ SetLut(const char* lut) = 0;
};

// The local engine. Synchronous: Process runs the frame on the caller's thread. Asynchronous: each
// Process hands its frame (NV12 or NV21) to the worker and returns the latest finished result,
// normally the previous frame's; the first call returns its frame unchanged.
class VEK_API VEKFaceBeautyEngineImp : public VEKFaceBeautyEngineInterface {
 public:
  VEKFaceBeautyEngineImp();
  ~VEKFaceBeautyEngineImp() override;

  VEKErrorCode_ InitWithLutFile(void* ctx, int width, int height, int beauty_level, int whiten_level,
                                const char* lut_path, VEKRunningMode_ mode, bool async) override;
  VEKErrorCode_ Init(void* ctx, int width, int height, int beauty_level, int whiten_level, int lut_len, const void* lut,
                     VEKRunningMode_ mode, bool async) override;
  // Not supported by the local engine: 3.
  VEKErrorCode_ UpdateImgSize(int width, int height) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ Process(unsigned char* frame, _VEKImgFmt fmt) override;
  VEKErrorCode_ SetWhiteningLevel(int level) override;
  VEKErrorCode_ SetBeautyLevel(int level) override;
  // Hands the text (a table path) to the table layer; the stored table is kept for rebuilds.
  VEKErrorCode_ SetLut(const char* lut) override;

 private:
  struct Build {
    void* ctx;
    int width, height;
    int lut_len;
    VEKRunningMode_ mode;
  };

  VEKErrorCode_ BuildNetwork(const Build& build, const void* lut, int beauty, int whiten, void** engine);
  VEKErrorCode_ SendLevel(const char* key, int level, int* stored);
  VEKErrorCode_ TellFormat(int fmt);
  VEKErrorCode_ ProcessAsync(unsigned char* frame, _VEKImgFmt fmt);
  void WorkerLoop(Build build);
  void Release();

  int width_ = 0, height_ = 0;
  void* engine_ = nullptr;
  std::shared_ptr<VEKBusinessMemPool> pool_;
  std::mutex mutex_;                   // the hand-over
  std::condition_variable frame_cond_;   // a frame waits for the worker
  std::condition_variable result_cond_;  // a result waits for the caller
  bool first_frame_ = true;
  bool frame_pending_ = false;
  bool output_ready_ = false;
  std::atomic<bool> running_{true};
  bool async_ = false;
  bool worker_alive_ = false;  // under the mutex
  unsigned char* input_buf_ = nullptr;
  unsigned char* output_buf_ = nullptr;
  unsigned char* lut_copy_ = nullptr;
  int lut_len_ = 0;
  std::thread worker_;
  int beauty_level_ = 0, whiten_level_ = 0;
  int frame_bytes_ = 0;
  int pending_fmt_ = VEKIMGFMT_NV12;  // the format of the frame in the input buffer
  int told_fmt_ = -1;                 // the format the table layer was last told
};

// The client of a face-beauty engine in a child process: frames (NV12 or NV21) through shared
// memory, levels and size as runtime texts.
class VEK_API VEKFaceBeautyRemoteEngineImpl : public VEKFaceBeautyEngineInterface {
 public:
  VEKFaceBeautyRemoteEngineImpl() = default;
  ~VEKFaceBeautyRemoteEngineImpl() override = default;

  VEKErrorCode_ InitWithLutFile(void* ctx, int width, int height, int beauty_level, int whiten_level,
                                const char* lut_path, VEKRunningMode_ mode, bool async) override;
  // Not supported by the client: 3.
  VEKErrorCode_ Init(void* ctx, int width, int height, int beauty_level, int whiten_level, int lut_len, const void* lut,
                     VEKRunningMode_ mode, bool async) override;
  VEKErrorCode_ UpdateImgSize(int width, int height) override;
  VEKErrorCode_ Uninit() override;
  VEKErrorCode_ Process(unsigned char* frame, _VEKImgFmt fmt) override;
  VEKErrorCode_ SetWhiteningLevel(int level) override;
  VEKErrorCode_ SetBeautyLevel(int level) override;
  // Not supported by the client: 3.
  VEKErrorCode_ SetLut(const char* lut) override;

 private:
  VEKErrorCode_ ResizeSharedMemory(int width, int height);
  VEKErrorCode_ SendRuntimeParam(const char* json);

  void* remote_handle_ = nullptr;
  unsigned char* shared_mem_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace vek

extern "C" {
// Whether face beauty runs in the mode here: a VEKUnsupportedCode_.
VEK_API VEKUnsupportedCode_ VEKFaceBeautyConfirmIsSupport(VEKRunningMode_ mode);
// A local engine from table bytes. *out is written only on success; 2 for a null out.
VEK_API VEKErrorCode_ VEKFaceBeautyCreate(void* ctx, int width, int height, int beauty_level, int whiten_level,
                                         int lut_len, const void* lut, VEKRunningMode_ mode, VEKHANDLE* out, bool async);
// A local or (modes 12 and 13) remote engine from a table file. remote_ctrl: 0 local, 1 remote, 2
// as the setting "enable_fb_d3d_remote_calc" says ("1": remote).
VEK_API VEKErrorCode_ VEKFaceBeautyCreateWithLutFile(void* ctx, int width, int height, int beauty_level,
                                                    int whiten_level, const char* lut_path, VEKRunningMode_ mode,
                                                    VEKHANDLE* out, bool async, int remote_ctrl);
VEK_API VEKErrorCode_ VEKFaceBeautyRemoteCreateWithLutFile(void* ctx, int width, int height, int beauty_level,
                                                          int whiten_level, const char* lut_path, VEKRunningMode_ mode,
                                                          VEKHANDLE* out, bool async);
VEK_API VEKErrorCode_ VEKFaceBeautyProcess(VEKHANDLE h, unsigned char* frame, _VEKImgFmt fmt);
VEK_API VEKErrorCode_ VEKFaceBeautySetBeautyLevel(VEKHANDLE h, int level);
VEK_API VEKErrorCode_ VEKFaceBeautySetWhiteningLevel(VEKHANDLE h, int level);
VEK_API VEKErrorCode_ VEKFaceBeautyUpdateImgSize(VEKHANDLE h, int width, int height);
VEK_API VEKErrorCode_ VEKFaceWhiteningSetLut(VEKHANDLE h, const char* lut);
// Uninit, then delete; answers Uninit's code (5 for a null handle).
VEK_API VEKErrorCode_ VEKFaceBeautyDestroy(VEKHANDLE h);
}
