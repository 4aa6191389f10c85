/*
 * Plays a video with its decoding done ahead on a producer thread. Init starts the thread and
 * waits until the first frame is queued or has failed; after that the producer adds NV12 frames up
 * to max_waiting and sleeps on wakeup. GetNextFrameWithDuration records the wanted size and
 * interval, takes the oldest queued frame, wakes the producer and copies or scales the frame for
 * the caller. size_lock guards the wanted size and list_lock the queue. The thread uses members of
 * this object, so Stop joins it before they go.
 */
#include "vek/vekmediadecoder_videoasync.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "media/vekmediadecoder_common.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {
namespace {

constexpr char kTag[] = "vek.VEKMediaDecoderVideoAsync";
constexpr char kSource[] = "vekmediadecoder_videoasync";
// The producer's status when the pool has no block for a frame.
constexpr int kNoFrameBlock = 28;

int ClampToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

size_t Nv12Bytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

// Source frame reached at a play time: int(frames * t / duration + 0.5).
int FrameAt(int frames, float duration_ms, float t) {
  const float at = static_cast<float>(frames) * t / duration_ms;
  return ClampToInt(static_cast<double>(at) + 0.5);
}

}  // namespace

// The block is set only for a positive size and an existing pool, and the pool may have none to
// give, so users of a buffer test data first.
VEKMediaDecoderVideoAsync::CacheNV12Buff::CacheNV12Buff(int w, int h, const std::shared_ptr<VEKBusinessMemPool>& p)
    : width(w), height(h), pool(p) {
  if (p != nullptr && w > 0 && h > 0) data = static_cast<unsigned char*>(p->Malloc(Nv12Bytes(w, h)));
}

VEKMediaDecoderVideoAsync::CacheNV12Buff::~CacheNV12Buff() {
  if (data == nullptr) return;
  // The buffer holds only a weak reference to the pool, so it does not keep the pool alive and
  // frees nothing once the pool is gone.
  if (std::shared_ptr<VEKBusinessMemPool> p = pool.lock()) p->Free(data);
}

VEKMediaDecoderVideoAsync::VEKMediaDecoderVideoAsync() : pool(std::make_shared<VEKBusinessMemPool>()) {}

VEKMediaDecoderVideoAsync::~VEKMediaDecoderVideoAsync() { Stop(); }

void VEKMediaDecoderVideoAsync::Stop() {
  // Cleared before the signal: a producer woken from its wait must find it false, or it would
  // sleep again and the join would hang.
  running = false;
  if (producer != nullptr) {
    wakeup.Signal();
    if (producer->joinable()) producer->join();
    producer.reset();
  }
}

// Moves the play time by one interval and returns how many source frames that passes. For 300
// frames in 10000 ms at time 1000, an interval of 100 goes from frame 30 to 33 and returns 3, and
// one of 10 returns 0.
int VEKMediaDecoderVideoAsync::PlayStep(int frames, float duration_ms, float interval_ms, float* play_time_ms) {
  // Without a duration there is no position to move through: the next frame each time.
  if (!(duration_ms > 0) || !std::isfinite(duration_ms)) return 0;
  const int before = FrameAt(frames, duration_ms, *play_time_ms);
  *play_time_ms += interval_ms;
  // Taken before the wrap, so a step over the end stays positive: from 9980 by 40 ms it goes from
  // frame 299 to 301 and gives 2, and the time then wraps to 20.
  const int after = FrameAt(frames, duration_ms, *play_time_ms);
  if (*play_time_ms > duration_ms) *play_time_ms -= duration_ms;
  return static_cast<int>(std::max<long long>(static_cast<long long>(after) - before, 0));
}

void VEKMediaDecoderVideoAsync::Produce(std::string path, bool enable_hwaccel, std::shared_ptr<VEKSemaphore> started,
                                        std::shared_ptr<std::atomic<int>> status_out) {
  // Nothing thrown here may end the process; Init is told when it happens before the first frame.
  try {
    ProduceFrames(path, enable_hwaccel, started, status_out);
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the producer stopped: %s", e.what());
    // ProduceFrames takes started by reference and resets it after signalling Init, so a non-null
    // pointer here means Init is still waiting.
    if (started != nullptr) {
      *status_out = VEK_ERR_WRONG_STATE;
      started->Signal();
    }
  }
}

void VEKMediaDecoderVideoAsync::ProduceFrames(const std::string& path, bool enable_hwaccel,
                                              std::shared_ptr<VEKSemaphore>& started,
                                              std::shared_ptr<std::atomic<int>>& status_out) {
  width = height = rotation = frame_count = 0;
  duration_ms = 0;
  play_time_ms = 0;
  std::shared_ptr<VEKMediaDecoderInterface> inner;
  int status = VEKMediaDecoderCreate(path, enable_hwaccel, inner);
  if (status == VEK_OK) status = inner->GetFrameInfo(&width, &height, &frame_count, &rotation, &duration_ms);
  if (status != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create decoder failed, ret:%d", status);
  } else {
    {
      std::lock_guard<std::mutex> guard(size_lock);
      out_width = width;
      out_height = height;
    }
    std::shared_ptr<CacheNV12Buff> first;
    try {
      first = std::make_shared<CacheNV12Buff>(width, height, pool);
    } catch (const std::bad_alloc&) {
    }
    if (first == nullptr || first->data == nullptr) {
      status = kNoFrameBlock;
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "cache is null:%d", kNoFrameBlock);
    } else {
      VEKMediaFrame frame;
      status = inner->GetNextFrameWithDuration(width, height, frame_fmt, frame_interval_ms, frame);
      if (status != VEK_OK) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "decode the first frame failed, ret:%d", status);
      } else {
        play_time_ms += frame_interval_ms;
        std::memcpy(first->data, frame->data(), std::min(frame->size(), Nv12Bytes(width, height)));
        std::lock_guard<std::mutex> guard(list_lock);
        frames.push_back(first);
      }
    }
  }
  *status_out = status;
  // Init returns now; the semaphore and the status are not touched again.
  started->Signal();
  started.reset();
  status_out.reset();

  // A failed start skips this loop and goes straight to the release of inner. Each round adds at
  // most one frame and then sleeps until a read or Stop signals.
  while (status == VEK_OK && running) {
    size_t waiting = 0;
    {
      std::lock_guard<std::mutex> guard(list_lock);
      waiting = frames.size();
    }
    if (waiting < static_cast<size_t>(max_waiting)) {
      int ow = 0, oh = 0;
      {
        std::lock_guard<std::mutex> guard(size_lock);
        ow = out_width;
        oh = out_height;
      }
      // The block first: a round without one is skipped before the play time moves, and tried
      // again after the next wake-up.
      std::shared_ptr<CacheNV12Buff> block;
      try {
        block = std::make_shared<CacheNV12Buff>(ow, oh, pool);
      } catch (const std::bad_alloc&) {
      }
      if (block == nullptr || block->data == nullptr) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "cache is null:%d", kNoFrameBlock);
      } else {
        const int step = PlayStep(frame_count, duration_ms, frame_interval_ms, &play_time_ms);
        VEKMediaFrame frame;
        // Decoded at the size wanted at this moment; frames queued before a size change keep their
        // old size and are scaled when read.
        const VEKErrorCode_ got = inner->GetNextDurFrame(ow, oh, frame_fmt, step, frame);
        if (got != VEK_OK) {
          VEKLOG(VEK_LOG_ERROR, kTag, kSource, "decode the first frame failed, ret:%d", got);
          // Ends the thread; readers then use up the queue and go on getting the last frame.
          break;
        }
        std::memcpy(block->data, frame->data(), std::min(frame->size(), Nv12Bytes(ow, oh)));
        std::lock_guard<std::mutex> guard(list_lock);
        frames.push_back(std::move(block));
      }
    }
    wakeup.Wait();
  }
  if (inner != nullptr) inner->Uninit();
  inner.reset();
}

// When the first frame could not be decoded, producer is still set, so Uninit has to come before
// another Init.
VEKErrorCode_ VEKMediaDecoderVideoAsync::Init(const std::string& path, bool enable_hwaccel) {
  if (producer != nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  std::shared_ptr<VEKSemaphore> started;
  std::shared_ptr<std::atomic<int>> status;
  try {
    started = std::make_shared<VEKSemaphore>(0);
    status = std::make_shared<std::atomic<int>>(VEK_OK);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create thread failed");
    return VEK_ERR_WRONG_STATE;
  }
  // Set before the thread starts, as its loop ends at once if it finds running false.
  running = true;
  try {
    producer = std::make_shared<std::thread>(&VEKMediaDecoderVideoAsync::Produce, this, path, enable_hwaccel, started,
                                             status);
  } catch (const std::exception&) {
    running = false;
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create thread failed");
    return VEK_ERR_WRONG_STATE;
  }
  // Released by ProduceFrames on success and on failure, or by the handler in Produce.
  started->Wait();
  const VEKErrorCode_ ret = status->load();
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create the decoder failed, ret:%d", ret);
    return ret;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::Init(const unsigned char*, int, int, _VEKImgFmt, bool) {
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::Uninit() {
  // Comes first, so that no producer is left to push into the list that is cleared below.
  Stop();
  _cur_frame.reset();
  std::lock_guard<std::mutex> guard(list_lock);
  frames.clear();
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::Buffer(size_t bytes, VEKMediaFrame& out) {
  return SizedFrameBuffer(buffers, bytes, kTag, kSource, out);
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::GetNextFrameWithDuration(int w, int h, _VEKImgFmt fmt, float duration_ms,
                                                                  VEKMediaFrame& out) {
  if (fmt != frame_fmt && fmt != VEKIMGFMT_RGB && fmt != VEKIMGFMT_BGR) return VEK_ERR_NOT_SUPPORTED;
  if (w % 2 != 0 || h % 2 != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Decoder cannot output odd size[%d,%d]\n", w, h);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // Checked before the producer's size changes or a buffer is sized by it.
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h * 3 > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the output size [%d,%d] is not valid", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  // An interval of 0 makes PlayStep leave the play time where it is.
  frame_interval_ms = std::isfinite(duration_ms) && duration_ms > 0 ? duration_ms : 0.0f;
  {
    std::lock_guard<std::mutex> guard(size_lock);
    out_width = w;
    out_height = h;
  }
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> guard(list_lock);
    waiting = frames.size();
  }
  // With nothing queued, _cur_frame stays and is shown again, so a slow decoder repeats a frame
  // instead of blocking the caller.
  if (waiting > 0) {
    {
      std::lock_guard<std::mutex> guard(list_lock);
      _cur_frame = frames.front();
    }
    // The producer only adds at the back, so the front is still the frame taken above.
    std::lock_guard<std::mutex> guard(list_lock);
    frames.pop_front();
  }
  // Signalled also when nothing was taken, so a producer that got no block in its last round tries
  // again.
  wakeup.Signal();
  if (_cur_frame == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the _cur_frame is nullptr");
    return VEK_ERR_WRONG_STATE;
  }

  VEKErrorCode_ ret = Buffer(Nv12Bytes(w, h), out);
  if (ret != VEK_OK) return ret;
  const CacheNV12Buff& cur = *_cur_frame;
  // Blocks carry the size they were decoded at, which differs after a size change and may differ
  // for the first frame, decoded at the source size.
  if (cur.width != w || cur.height != h) {
    CropReshape(cur.data, cur.width, cur.height, out->data(), w, h, 1, nullptr, nullptr, pool.get());
    CropReshape(cur.data + static_cast<size_t>(cur.width) * cur.height, cur.width / 2, cur.height / 2,
                out->data() + static_cast<size_t>(w) * h, w / 2, h / 2, 2, nullptr, nullptr, pool.get());
  } else {
    std::memcpy(out->data(), cur.data, Nv12Bytes(w, h));
  }
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    // Kept per byte size like the NV12 buffer, so steady playback allocates nothing.
    VEKMediaFrame packed;
    // out holds the NV12 picture until the conversion is done, so the packed picture needs a
    // buffer of its own.
    ret = Buffer(static_cast<size_t>(w) * h * 3, packed);
    if (ret != VEK_OK) return ret;
    CvtColor(out->data(), VEKIMGFMT_NV12, packed->data(), fmt, w, h);
    out = packed;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::GetNextFrame(int w, int h, _VEKImgFmt fmt, VEKMediaFrame& out) {
  return GetNextFrameWithDuration(w, h, fmt, 0.0f, out);
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::GetNextDurFrame(int, int, _VEKImgFmt, int, VEKMediaFrame&) {
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::GetFrameAt(float, int, int, _VEKImgFmt, VEKMediaFrame&) {
  return VEK_ERR_NOT_SUPPORTED;
}

// Describes the source as the producer found it before Init returned, whatever size the caller
// asks frames in.
VEKErrorCode_ VEKMediaDecoderVideoAsync::GetFrameInfo(int* w, int* h, int* count, int* rot, float* duration) {
  return AnswerFrameInfo(w, h, count, rot, duration, width, height, frame_count, rotation, duration_ms);
}

VEKErrorCode_ VEKMediaDecoderVideoAsync::GetMediaType(int* type) {
  if (type == nullptr) return VEK_ERR_INVALID_PARAM;
  *type = VEK_MEDIA_TYPE_VIDEO;
  return VEK_OK;
}

}  // namespace vek
