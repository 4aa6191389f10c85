/*
 * Turns a video into a list of NV12 pictures in memory and plays that list in a loop. Init starts
 * a decode thread and waits for its first picture; the thread goes on storing pictures while Read
 * scales one of them per call to the wanted size, or a blurred first one when loading_blur is set
 * and decoding still runs. Both sides share a VEKVideo2PicSeq, whose running flag tells the thread
 * to end and whose finished flag tells the reader that the list will not grow. Stop has to join
 * the thread before another Init can start one.
 */
#include "vek/vekmediadecoder_video2picseq.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "vek/vekfunc.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_thread.h"

namespace vek {
namespace {

constexpr char kTag[] = "vek.vekmediadecoder_video2picseq";
constexpr char kSource[] = "vekmediadecoder_video2picseq";
constexpr int kFirstPictureWaitMs = 3000;
constexpr int kLoadingKernelMax = 72;

// int(v) for a value that may not fit: clamped, NaN as 0.
int ClampToInt(double v) {
  if (!(v == v)) return 0;
  // Casting a double outside the int range is undefined behaviour, so both ends are tested before
  // the cast.
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// A copy of a decoded picture to keep. Its pages are fresh: they are faulted in with one call
// before the copy instead of one fault per page during it (a large share of pre-decoding).
std::shared_ptr<std::vector<uint8_t>> StoredCopy(const std::vector<uint8_t>& frame) {
  auto copy = std::make_shared<std::vector<uint8_t>>();
  // Reserving gives the block its address without writing to it, and the assign below fits this
  // capacity and so does not move it.
  copy->reserve(frame.size());
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = 4096;
  // Only whole pages inside the block are populated: data at 0x1010 with 0x3000 bytes gives begin
  // 0x2000 and end 0x4000. The result of the call is ignored, as pages left out are faulted in by
  // the copy anyway.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(copy->data()) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(copy->data()) + frame.size()) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
  copy->assign(frame.begin(), frame.end());
  return copy;
}

// What Init and the decode thread share; the thread may outlive Init's wait.
struct StartRecord {
  std::string path;
  int frame_rate = -1;
  bool enable_hwaccel = false;
  int max_duration_ms = -1;
  std::shared_ptr<VEKVideo2PicSeq> sequence;
  std::shared_ptr<VEKSemaphore> started;
  std::shared_ptr<std::atomic<int>> status;
};

// Opens the file, works out rate, total and step, then stores pictures until the frames, the total
// or the running flag end the walk. The semaphore is signalled once the first picture is in the
// list, or by fail, so Init does not have to wait for the whole video.
void Decode(StartRecord& record) {
  VEKVideo2PicSeq& seq = *record.sequence;
  std::atomic<int>& status = *record.status;
  const uint64_t start = VEKGetTickCount();
  // The status is always written before the semaphore is signalled, so Init reads the outcome.
  auto fail = [&](int code) {
    status = code;
    record.started->Signal();
  };

  VEKMediaDecoderFFMpeg decoder;
  const VEKErrorCode_ opened = decoder.Init(record.path, record.enable_hwaccel);
  if (opened != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "init the ffmpeg decoder for %s failed, ret:%d", record.path.c_str(), opened);
    decoder.Uninit();
    fail(opened);
    return;
  }
  decoder.EnableLoopMode(false);

  float duration_ms = 0;
  decoder.GetFrameInfo(&seq.width, &seq.height, &seq.frames, &seq.rotation, &duration_ms);
  if (duration_ms <= 0.000001f) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the duration is to small");
    decoder.Uninit();
    fail(VEK_ERR_WRONG_STATE);
    return;
  }
  // 300 frames in 10000 ms give 30. This uses the full duration, so it has to come before the
  // limit below shortens it.
  const int fps = ClampToInt(seq.frames / (duration_ms / 1000.0));
  if (record.max_duration_ms != -1) duration_ms = std::min(static_cast<float>(record.max_duration_ms), duration_ms);
  seq.duration_ms = duration_ms;
  // With 30 fps in the source, a wish for 15 gives 15 and one for 60 gives 30, as no pictures are
  // made up between frames.
  seq.rate = record.frame_rate != -1 && record.frame_rate < fps ? record.frame_rate : fps;
  seq.total = ClampToInt(std::ceil(seq.rate * duration_ms / 1000.0));
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "_decode_frame_rate:%d, total_decode_frame_cnt:%d, total_frame:%d", seq.rate,
         seq.total, seq.frames);
  // Without a positive rate nothing is stored (the total is not positive either), and the step
  // would divide by it.
  int step = 1;
  if (seq.rate > 0) {
    const float rate_period = 1.0f / static_cast<float>(seq.rate) * 1000.0f;
    const float source_period = 1.0f / static_cast<float>(fps) * 1000.0f;
    // For 15 out of 30 fps the periods are 66.7 and 33.3 ms, so step is 2 and frames 0, 2, 4 and
    // so on are kept.
    step = std::max(1, ClampToInt(std::ceil(rate_period / source_period)));
  }

  int pw = 0, ph = 0;
  VEKVideo2PicSeq::PictureSize(seq.width, seq.height, seq.max_pixels, &pw, &ph);
  // Only every step-th source frame is kept: the frames between are passed over by the fetch itself,
  // decoded but never scaled or converted. The frames kept are those a frame-by-frame walk keeps.
  for (long long i = 0;; i += step) {
    if (i >= seq.frames) {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "decode the %s finished", record.path.c_str());
      break;
    }
    if (!seq.running) break;
    const size_t count = seq.pictures.size();
    if (static_cast<long long>(count) >= seq.total) {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "decode %d frames, break", static_cast<int>(count));
      break;
    }
    if (pw == 0 || ph == 0) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the video size is err, video_width:%d, video_height:%d", pw, ph);
      decoder.Uninit();
      fail(VEK_ERR_WRONG_STATE);
      return;
    }
    VEKMediaFrame frame;
    // Frame 0 first, then step - 1 frames passed over before each next one.
    const VEKErrorCode_ got = decoder.GetNextDurFrame(pw, ph, VEKIMGFMT_NV12, i == 0 ? 1 : step, frame);
    if (got != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetNextDurFrame failed, cur_idx:%d, ret:%d", static_cast<int>(i), got);
      decoder.Uninit();
      fail(got);
      return;
    }
    try {
      seq.pictures.push_back(StoredCopy(*frame));
    } catch (const std::bad_alloc&) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "try to malloc %llu bytes failed",
             static_cast<unsigned long long>(frame->size()));
      decoder.Uninit();
      fail(VEK_ERR_NO_MEMORY);
      return;
    }
    // Wakes Init while the rest is still being decoded. The status needs no write here, as it was
    // created as VEK_OK.
    if (i == 0) record.started->Signal();
    bool finished = false;
    if (decoder.IsDecodeFinished(&finished) == VEK_OK && finished) {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "decode the %s finished", record.path.c_str());
      break;
    }
  }
  decoder.Uninit();
  // Set after the last push_back, which is what lets Read take the count as final once it sees the
  // flag.
  seq.finished = true;
  status = VEK_OK;
  const uint64_t elapsed = VEKGetTickCount() - start;
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "decode %s costs %llu ms, %.4f ms per frame", record.path.c_str(),
         static_cast<unsigned long long>(elapsed),
         seq.frames > 0 ? static_cast<double>(elapsed) / seq.frames : 0.0);
}

// Nothing thrown here may end the process.
void DecodeThread(StartRecord record) {
  try {
    Decode(record);
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the decode thread stopped: %s", e.what());
    // Pictures stored before the exception stay playable, as Read then loops over them instead of
    // waiting for more.
    record.sequence->finished = true;
    *record.status = VEK_ERR_WRONG_STATE;
    record.started->Signal();
  }
}

bool ValidSize(int w, int h) {
  return w > 0 && h > 0 && static_cast<long long>(w) * h * 3 / 2 <= INT_MAX;
}

}  // namespace

// Scales both sides by the square root of max_pixels over the source's pixel count, then raises
// odd sides to even. 640x480 with a limit of 100000 gives s = 0.5705 and 365x273, raised to
// 366x274, so the result can pass the limit by a little. Stored pictures carry no size of their
// own: Decode, Init, BlurFirst and Read each call this with the same inputs, and it must go on
// giving all of them the same answer.
void VEKVideo2PicSeq::PictureSize(int width, int height, int max_pixels, int* w, int* h) {
  *w = width;
  *h = height;
  if (max_pixels == -1 || static_cast<long long>(width) * height <= max_pixels) return;
  // A limit below one pixel leaves no picture (the square root of a negative limit is no size).
  if (max_pixels < 1) {
    *w = *h = 0;
    return;
  }
  const float s = std::sqrt(static_cast<float>(max_pixels) / (static_cast<float>(width) * static_cast<float>(height)));
  if (s < 1.0f) {
    *w = static_cast<int>(width * s);
    *h = static_cast<int>(height * s);
    if (*w % 2 == 1) ++*w;
    if (*h % 2 == 1) ++*h;
  }
}

// A value of -1 for frame_rate, max_pixels or max_duration_ms leaves that property of the source
// unlimited.
VEKMediaDecoderVideo2PicSeq::VEKMediaDecoderVideo2PicSeq(int frame_rate, bool loading_blur, int max_pixels,
                                                         int max_duration_ms)
    : frame_rate(frame_rate), loading_blur(loading_blur), max_pixels(max_pixels), max_duration_ms(max_duration_ms) {}

VEKMediaDecoderVideo2PicSeq::~VEKMediaDecoderVideo2PicSeq() { Stop(); }

// Clears the flag before joining, since the thread looks at it between pictures. Dropping the
// thread object is what lets Init run again; _helper and its pictures stay.
void VEKMediaDecoderVideo2PicSeq::Stop() {
  if (_helper == nullptr) return;
  _helper->running = false;
  if (_helper->thread != nullptr) {
    if (_helper->thread->joinable()) _helper->thread->join();
    _helper->thread.reset();
  }
}

// After a time-out or a failed decode the thread object is still in _helper, so Uninit has to be
// called before Init is tried again.
VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::Init(const std::string& path, bool enable_hwaccel) {
  if (_helper != nullptr && _helper->thread != nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  const uint64_t start = VEKGetTickCount();
  StartRecord record;
  try {
    record.sequence = std::make_shared<VEKVideo2PicSeq>();
    record.started = std::make_shared<VEKSemaphore>(0);
    record.status = std::make_shared<std::atomic<int>>(VEK_OK);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "try to malloc the helper failed");
    return VEK_ERR_NO_MEMORY;
  }
  record.sequence->max_pixels = max_pixels;
  record.path = path;
  record.frame_rate = frame_rate;
  record.enable_hwaccel = enable_hwaccel;
  record.max_duration_ms = max_duration_ms;
  // Copied before the record is moved into the thread, as its pointers are empty afterwards.
  std::shared_ptr<VEKVideo2PicSeq> sequence = record.sequence;
  std::shared_ptr<VEKSemaphore> started = record.started;
  std::shared_ptr<std::atomic<int>> status = record.status;
  try {
    sequence->thread = std::make_shared<std::thread>(DecodeThread, std::move(record));
  } catch (const std::exception&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create thread failed");
    return VEK_ERR_WRONG_STATE;
  }
  // Kept before the wait, so that Stop can reach and join the thread if the wait times out or the
  // decode fails.
  _helper = sequence;
  ready = false;
  next_index = 0;

  if (!started->Wait(kFirstPictureWaitMs)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "decode %s timeout", path.c_str());
    return VEK_ERR_TIMEOUT;
  }
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "create the helper for %s cost %llu ms", path.c_str(),
         static_cast<unsigned long long>(VEKGetTickCount() - start));
  const VEKErrorCode_ ret = status->load();
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "init the helper for %s failed, enable_hwaccel:%d", path.c_str(),
           enable_hwaccel ? 1 : 0);
    return ret;
  }
  try {
    result = std::make_shared<std::vector<unsigned char>>();
    pool = std::make_shared<VEKBusinessMemPool>();
    if (loading_blur) {
      int pw = 0, ph = 0;
      VEKVideo2PicSeq::PictureSize(sequence->width, sequence->height, sequence->max_pixels, &pw, &ph);
      // One byte per pixel holds the luma plane, and the chroma plane needs half of that;
      // blurred_first is a whole NV12 picture.
      blur_scratch.assign(static_cast<size_t>(pw) * ph, 0);
      blurred_first.assign(static_cast<size_t>(pw) * ph * 3 / 2, 0);
    }
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "try to malloc the result buffers failed");
    return VEK_ERR_NO_MEMORY;
  }
  ready = true;
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::Init(const unsigned char*, int, int, _VEKImgFmt, bool) {
  return VEK_ERR_NOT_SUPPORTED;
}

// Only the thread and the output buffer go. _helper and ready are left as they are, so the stored
// pictures can still be read.
VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::Uninit() {
  Stop();
  result.reset();
  return VEK_OK;
}

// The kernel side follows the share still to be decoded, lowered to even and at least 1. With 35
// of 100 pictures, 0.65 * 72 = 46.8 gives 46; with 99 of 100, 0.72 becomes 0 and then 1.
int VEKMediaDecoderVideo2PicSeq::LoadingKernel(int count, int total) {
  const double left = total > 0 ? 1.0 - static_cast<double>(count) / total : 0.0;
  int k = ClampToInt(left * kLoadingKernelMax);
  if (k % 2 != 0) --k;
  return std::max(k, 1);
}

void VEKMediaDecoderVideo2PicSeq::BlurFirst(const std::vector<uint8_t>& first, int count) {
  int pw = 0, ph = 0;
  VEKVideo2PicSeq::PictureSize(_helper->width, _helper->height, _helper->max_pixels, &pw, &ph);
  const size_t luma = static_cast<size_t>(pw) * ph;
  if (first.size() < luma * 3 / 2 || blurred_first.size() < luma * 3 / 2 || blur_scratch.size() < luma) return;
  const int k = LoadingKernel(count, _helper->total);
  // The cast only fits the parameter type: the passes write to blur_scratch and blurred_first, and
  // the stored picture has to stay sharp for later playback.
  unsigned char* src = const_cast<unsigned char*>(first.data());
  // Luma, then the chroma plane behind it, each filtered twice.
  BoxfilterUchar(src, blur_scratch.data(), pw, pw, 1, pw, ph, k, k, -1, -1, true, BORDER_REFLECT_101, nullptr);
  BoxfilterUchar(blur_scratch.data(), blurred_first.data(), pw, pw, 1, pw, ph, k, k, -1, -1, true,
                 BORDER_REFLECT_101, nullptr);
  // Chroma has half the width and height with two interleaved bytes per sample, so a 640x360
  // picture has 320x180 samples in rows of 640 bytes, starting at byte 230400.
  const int cw = pw / 2, ch = ph / 2;
  BoxfilterUchar(src + luma, blur_scratch.data(), cw * 2, cw * 2, 2, cw, ch, k, k, -1, -1, true, BORDER_REFLECT_101,
                 nullptr);
  BoxfilterUchar(blur_scratch.data(), blurred_first.data() + luma, cw * 2, cw * 2, 2, cw, ch, k, k, -1, -1, true,
                 BORDER_REFLECT_101, nullptr);
}

// Writes into the one result buffer that Read hands out, so a frame got earlier is overwritten by
// the next read unless it was copied.
void VEKMediaDecoderVideo2PicSeq::Fit(const unsigned char* picture, int pw, int ph, int w, int h) {
  const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
  result->resize(bytes);
  if (pw == w && ph == h) {
    std::memcpy(result->data(), picture, bytes);
    return;
  }
  unsigned char* src = const_cast<unsigned char*>(picture);
  unsigned char* dst = result->data();
  CropReshape(src, pw, ph, dst, w, h, 1, nullptr, nullptr, pool.get());
  CropReshape(src + static_cast<size_t>(pw) * ph, pw / 2, ph / 2, dst + static_cast<size_t>(w) * h, w / 2, h / 2, 2,
              nullptr, nullptr, pool.get());
}

// Picks one stored picture, moves next_index for the following call and scales the picture into
// result. With with_duration set, the move follows the time passed in instead of being a single
// picture.
VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::Read(int w, int h, _VEKImgFmt fmt, bool with_duration, float duration_ms,
                                                VEKMediaFrame& out) {
  if (fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the fmt is not support, fmt:%d", fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  if (w % 2 == 1 || h % 2 == 1) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "do not support odd resolution, width:%d, height:%d", w, h);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // Checked before anything is sized by them.
  if (!ValidSize(w, h)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the size is not valid, width:%d, height:%d", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (_helper == nullptr || !ready) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the _helper is not inited");
    return VEK_ERR_NOT_INIT;
  }
  // The flag first: once it is set the count read after it is the final one.
  const bool finished = _helper->finished;
  const size_t count = _helper->pictures.size();
  if (count == 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "no picture is decoded yet");
    return VEK_ERR_WRONG_STATE;
  }
  int pw = 0, ph = 0;
  VEKVideo2PicSeq::PictureSize(_helper->width, _helper->height, _helper->max_pixels, &pw, &ph);
  try {
    // Uninit drops result but leaves ready set, so a read after it needs a new one.
    if (result == nullptr) result = std::make_shared<std::vector<unsigned char>>();
    if (pool == nullptr) pool = std::make_shared<VEKBusinessMemPool>();
    if (!finished && loading_blur) {
      // next_index is not moved here, so sharp playback starts at picture 0 when decoding ends.
      BlurFirst(*_helper->pictures.at(0), static_cast<int>(count));
      Fit(blurred_first.data(), pw, ph, w, h);
      out = result;
      return VEK_OK;
    }
    // Past the end, the newest picture is shown. With 10 pictures and next_index at 12 that is
    // picture 9; if decoding has finished the next read starts again at 0, else the index goes on
    // so that playback keeps its place in time.
    const bool beyond = static_cast<size_t>(next_index) >= count;
    const std::shared_ptr<std::vector<uint8_t>> picture = _helper->pictures.at(beyond ? count - 1 : next_index);
    if (beyond && finished) {
      next_index = 0;
    } else {
      int advance = 1;
      if (with_duration && _helper->rate > 0) {
        // A time that is negative or not a number moves by one picture.
        const float t = std::isfinite(duration_ms) && duration_ms > 0 ? duration_ms : 0.0f;
        // At rate 15 a picture lasts 66.7 ms, so 100 ms is 1.5 pictures and moves by 2.
        advance = std::max(ClampToInt(std::ceil(t / (1000.0f / static_cast<float>(_helper->rate)))), 1);
      }
      next_index = static_cast<int>(std::min<long long>(static_cast<long long>(next_index) + advance, INT_MAX));
    }
    Fit(picture->data(), pw, ph, w, h);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "try to malloc %llu bytes failed",
           static_cast<unsigned long long>(static_cast<size_t>(w) * h * 3 / 2));
    return VEK_ERR_NO_MEMORY;
  }
  out = result;
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::GetNextFrame(int w, int h, _VEKImgFmt fmt, VEKMediaFrame& out) {
  return Read(w, h, fmt, false, 0.0f, out);
}

VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::GetNextFrameWithDuration(int w, int h, _VEKImgFmt fmt, float duration_ms,
                                                                    VEKMediaFrame& out) {
  return Read(w, h, fmt, true, duration_ms, out);
}

VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::GetNextDurFrame(int, int, _VEKImgFmt, int, VEKMediaFrame&) {
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::GetFrameAt(float, int, int, _VEKImgFmt, VEKMediaFrame&) {
  return VEK_ERR_NOT_SUPPORTED;
}

// Width and height are those of the source, not of the stored pictures, and the frame count grows
// while decoding goes on.
VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::GetFrameInfo(int* w, int* h, int* frames, int* rotation,
                                                        float* duration_ms) {
  if (_helper == nullptr || !ready) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the _helper is not inited");
    return VEK_ERR_NOT_INIT;
  }
  if (w != nullptr) *w = _helper->width;
  if (h != nullptr) *h = _helper->height;
  if (frames != nullptr) *frames = static_cast<int>(_helper->pictures.size());
  if (rotation != nullptr) *rotation = _helper->rotation;
  if (duration_ms != nullptr) *duration_ms = _helper->duration_ms;
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::GetMediaType(int* type) {
  if (type == nullptr) return VEK_ERR_INVALID_PARAM;
  *type = VEK_MEDIA_TYPE_PICTURE_SEQUENCE;
  return VEK_OK;
}

VEKErrorCode_ VEKMediaDecoderVideo2PicSeq::IsDecodeFinished(bool* finished) {
  if (_helper == nullptr || !ready) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the _helper is not inited yet");
    return VEK_ERR_NOT_INIT;
  }
  if (finished != nullptr) *finished = _helper->finished;
  return VEK_OK;
}

}  // namespace vek
