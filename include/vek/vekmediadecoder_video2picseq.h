// The picture-sequence decoder: a whole video decoded ahead of use, on a thread of its own, into
// NV12 pictures thinned to a decode rate, limited in number by a play time and in size by a pixel
// count, then stepped through cheaply and in a loop. While the sequence is still loading the caller
// can be shown the first picture blurred, the blur growing weaker as loading progresses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vek/vekmediadecoder.h"
#include "vek/veksystematic.h"

namespace vek {

// A vector whose size, append and read by index each take its own lock: the decode thread appends
// while the caller's thread reads.
template <class T>
class VEKAtomicVector {
 public:
  VEKAtomicVector() = default;
  virtual ~VEKAtomicVector() = default;
  VEKAtomicVector(const VEKAtomicVector&) = delete;
  VEKAtomicVector& operator=(const VEKAtomicVector&) = delete;

  size_t size() {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
  }
  void push_back(T item) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(std::move(item));
  }
  // A copy of item i; i must be below size().
  T at(size_t i) {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.at(i);
  }

 private:
  std::vector<T> items_;
  std::mutex lock_;
};

// The decode thread and the pictures it made. The source's facts, rate and total are written by
// the thread before it first signals Init and never after.
class VEK_API VEKVideo2PicSeq {
 public:
  std::shared_ptr<std::thread> thread;
  VEKAtomicVector<std::shared_ptr<std::vector<uint8_t>>> pictures;
  std::atomic<bool> running{true};
  std::atomic<bool> finished{false};
  int width = 0;
  int height = 0;
  int rotation = 0;
  int frames = 0;
  int rate = 0;        // decode rate
  int total = 0;       // most pictures stored
  int max_pixels = -1;
  float duration_ms = 0;  // source duration, limited by the decoder's max_duration_ms

  // The size every picture has: the source size when max_pixels is -1 or not exceeded, else each
  // side scaled by sqrt(max_pixels / pixels) and made even upwards. 0 x 0 for max_pixels below 1.
  static void PictureSize(int width, int height, int max_pixels, int* w, int* h);
};

class VEK_API VEKMediaDecoderVideo2PicSeq : public VEKMediaDecoderInterface {
 public:
  // frame_rate -1: the source rate; max_pixels, max_duration_ms -1: no limit.
  VEKMediaDecoderVideo2PicSeq(int frame_rate, bool loading_blur, int max_pixels, int max_duration_ms);
  // Stops and joins the decode thread when the owner did not run Uninit.
  ~VEKMediaDecoderVideo2PicSeq() override;
  VEKMediaDecoderVideo2PicSeq(const VEKMediaDecoderVideo2PicSeq&) = delete;
  VEKMediaDecoderVideo2PicSeq& operator=(const VEKMediaDecoderVideo2PicSeq&) = delete;

  // Starts the decode thread and waits up to 3000 ms for the first picture: 0 once it exists; 25
  // without it in time (the thread goes on until Uninit); the thread's code when it failed first
  // (the file decoder's Init, 18 for a tiny duration or a picture size of 0, a fetch's code); 18
  // when the thread cannot be started or already runs.
  VEKErrorCode_ Init(const std::string& path, bool enable_hwaccel) override;
  VEKErrorCode_ Init(const unsigned char* rgb, int width, int height, _VEKImgFmt fmt, bool flag) override;
  // Stops and joins the thread; the pictures stay until the decoder is destroyed. 0.
  VEKErrorCode_ Uninit() override;
  // NV21 or NV12 (the chroma stays in NV12 order for both), fitted to the size by a centred crop;
  // 3 for another format or an odd size, 2 for a size that is not positive or too large, 5 before
  // Init, 18 while no picture exists. While loading with loading_blur: the blurred first picture.
  VEKErrorCode_ GetNextFrame(int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  // As GetNextFrame, advancing by the pictures duration_ms spans at the decode rate (at least 1).
  VEKErrorCode_ GetNextFrameWithDuration(int width, int height, _VEKImgFmt fmt, float duration_ms,
                                         VEKMediaFrame& out) override;
  VEKErrorCode_ GetNextDurFrame(int width, int height, _VEKImgFmt fmt, int step, VEKMediaFrame& out) override;
  VEKErrorCode_ GetFrameAt(float position, int width, int height, _VEKImgFmt fmt, VEKMediaFrame& out) override;
  // The source's size, the pictures made so far, the rotation and the (limited) duration.
  VEKErrorCode_ GetFrameInfo(int* width, int* height, int* frames, int* rotation, float* duration_ms) override;
  VEKErrorCode_ GetMediaType(int* type) override;
  VEKErrorCode_ IsDecodeFinished(bool* finished) override;

  // The loading blur's window for count pictures of total: 72 with none, shrinking to 1, even.
  static int LoadingKernel(int count, int total);

 private:
  VEKErrorCode_ Read(int w, int h, _VEKImgFmt fmt, bool with_duration, float duration_ms, VEKMediaFrame& out);
  void Fit(const unsigned char* picture, int pw, int ph, int w, int h);
  void BlurFirst(const std::vector<uint8_t>& first, int count);
  void Stop();

  std::shared_ptr<VEKVideo2PicSeq> _helper;
  int frame_rate;
  VEKMediaFrame result;
  int next_index = 0;
  std::shared_ptr<VEKBusinessMemPool> pool;
  bool loading_blur;
  std::vector<unsigned char> blurred_first;
  std::vector<unsigned char> blur_scratch;
  int max_pixels;
  int max_duration_ms;
  // Init succeeded, so the thread has written the sequence's facts (a thread that outlived Init's
  // wait may still be writing them).
  bool ready = false;
};

}  // namespace vek
