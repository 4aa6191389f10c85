// The asynchronous video decoder: a producer thread decodes NV12 frames at the size the consumer
// asked for last and keeps at most two of them waiting, so that a frame is ready when the next
// call comes. The consumer passes the time since its previous frame; the producer moves through
// the source by play time and wraps at the end of the stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vek/vekmediadecoder.h"
#include "vek/veksystematic.h"
#include "vekcore/vekcore_thread.h"

namespace vek {

class VEK_API VEKMediaDecoderVideoAsync : public VEKMediaDecoderInterface {
 public:
  // One decoded frame in a block of the decoder's pool; the block goes back to the pool when the
  // last reference drops (and the pool still exists).
  struct VEK_API CacheNV12Buff {
    CacheNV12Buff(int width, int height, const std::shared_ptr<VEKBusinessMemPool>& pool);
    ~CacheNV12Buff();
    CacheNV12Buff(const CacheNV12Buff&) = delete;
    CacheNV12Buff& operator=(const CacheNV12Buff&) = delete;

    unsigned char* data = nullptr;  // width * height * 3 / 2 bytes, null when the pool had none
    int width = 0;
    int height = 0;
    std::weak_ptr<VEKBusinessMemPool> pool;
  };

  VEKMediaDecoderVideoAsync();
  // Stops and joins the producer when the owner did not run Uninit.
  ~VEKMediaDecoderVideoAsync() override;
  VEKMediaDecoderVideoAsync(const VEKMediaDecoderVideoAsync&) = delete;
  VEKMediaDecoderVideoAsync& operator=(const VEKMediaDecoderVideoAsync&) = delete;

  // Starts the producer and waits, without a time-out, until the first frame is decoded or the
  // start failed: 0, or the producer's code (the factory's, the facts query's, 28 without a frame
  // block, the first decode's); 18 when the thread cannot be started or already runs.
  VEKErrorCode_ Init(const std::string& path, bool enable_hwaccel) override;
  VEKErrorCode_ Init(const unsigned char* rgb, int width, int height, _VEKImgFmt fmt, bool flag) override;
  // Stops and joins the producer and drops every frame. 0.
  VEKErrorCode_ Uninit() override;
  // GetNextFrameWithDuration with duration 0.
  VEKErrorCode_ GetNextFrame(int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  // The oldest waiting frame (the previous one again when none waits), fitted to the size by a
  // centred crop. NV12, RGB or BGR (else 3); 3 for an odd size, 2 for a size that is not positive
  // or too large, 18 before any frame exists. duration_ms (negative or not finite: 0) is the time
  // since the previous frame; the size is the one the producer decodes at from now on.
  VEKErrorCode_ GetNextFrameWithDuration(int width, int height, _VEKImgFmt fmt, float duration_ms,
                                         VEKMediaFrame& out) override;
  VEKErrorCode_ GetNextDurFrame(int width, int height, _VEKImgFmt fmt, int step, VEKMediaFrame& out) override;
  VEKErrorCode_ GetFrameAt(float position, int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  VEKErrorCode_ GetFrameInfo(int* width, int* height, int* frames, int* rotation, float* duration_ms) override;
  VEKErrorCode_ GetMediaType(int* type) override;

  // One step of the producer's play time: moves *play_time_ms on by interval_ms (wrapping past
  // duration_ms) and answers how many source frames the move spans (0 without a duration).
  static int PlayStep(int frames, float duration_ms, float interval_ms, float* play_time_ms);

 private:
  void Produce(std::string path, bool enable_hwaccel, std::shared_ptr<VEKSemaphore> started,
               std::shared_ptr<std::atomic<int>> status);
  // Clears started and status once it has signalled.
  void ProduceFrames(const std::string& path, bool enable_hwaccel, std::shared_ptr<VEKSemaphore>& started,
                     std::shared_ptr<std::atomic<int>>& status);
  VEKErrorCode_ Buffer(size_t bytes, VEKMediaFrame& out);
  void Stop();

  std::shared_ptr<CacheNV12Buff> _cur_frame;
  std::map<size_t, VEKMediaFrame> buffers;
  std::mutex size_lock;
  std::mutex list_lock;
  std::list<std::shared_ptr<CacheNV12Buff>> frames;
  VEKSemaphore wakeup{0};
  std::atomic<bool> running{false};
  std::atomic<float> frame_interval_ms{33.3333f};
  float play_time_ms = 0;
  std::shared_ptr<VEKBusinessMemPool> pool;
  int width = 0;
  int height = 0;
  int rotation = 0;
  int frame_count = 0;
  float duration_ms = 0;
  int out_width = 0;
  int out_height = 0;
  std::shared_ptr<std::thread> producer;
  int max_waiting = 2;
  _VEKImgFmt frame_fmt = VEKIMGFMT_NV12;
};

}  // namespace vek
