// Playback of a background video the way the compositor does it: pre-decoded into a picture
// sequence (the blurred first picture while it loads, then the sequence), played by the
// asynchronous decoder (the consumer's cost per frame printed), and the out-of-process
// hardware-decode check of the file with its answer.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/fixtures/vekfixtures.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediadecoder_video2picseq.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_media.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds on the steady clock, which does not go backwards when the system time is
// set, so a span cannot come out negative.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Frames are read at this very size, and ToRgb and the sheets rely on it. Both numbers are even,
// as the half-size chroma of NV12 needs.
constexpr int kCellW = 320, kCellH = 180;

// Writes the sheet as JPEG; false on failure.
bool WriteSheet(const vekcli::Sheet& sheet, const std::string& path) {
  const VEKErrorCode_ ret = VEKMediaEncoder(sheet.rgb.data(), sheet.w, sheet.h, VEKIMGFMT_RGB, path.c_str());
  if (ret != VEK_OK) {
    std::printf("   writing %s failed (%d)\n", path.c_str(), ret);
    return false;
  }
  std::printf("   wrote %s (%dx%d)\n", path.c_str(), sheet.w, sheet.h);
  return true;
}

// The frame must have been read as NV12 at exactly w x h, since its size is not tested here: a 320
// x 180 cell takes 86400 bytes in and gives 172800. Callers hand on data() of the returned
// temporary, which lives until the end of that statement.
std::vector<unsigned char> ToRgb(const vek::VEKMediaFrame& nv12, int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  vek::CvtColor(nv12->data(), VEKIMGFMT_NV12, rgb.data(), VEKIMGFMT_RGB, w, h);
  return rgb;
}

// Answers a count of failures: 1 at once when the decoder cannot be created, else one for each
// unwritten sheet and each failed sequence read. The order matters: views are taken while loading
// runs, and the sequence is read after the wait for its end.
int PictureSequence(const std::string& path, const vekcli::Options& options) {
  std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
  const Clock::time_point start = Clock::now();
  // Rate 10, pictures of at most 640 x 360, the whole play time.
  VEKErrorCode_ ret = vek::VEKMediaDecoderCreateVideoToPic(path, true, 10, true, 640 * 360, -1, decoder);
  if (ret != VEK_OK) {
    std::printf("   picture sequence: create failed (%d)\n", ret);
    return 1;
  }
  std::printf("   picture sequence: first picture after %.1f ms\n", MsSince(start));

  // While it loads: the first picture, blurred less as pictures arrive.
  constexpr int kViews = 4;
  vekcli::Sheet loading(1, kViews, kCellW, kCellH);
  // -1 differs from a real count, so the first poll takes a view even at 0 pictures.
  int views = 0, last_count = -1;
  bool finished = false;
  while (views < kViews && decoder->IsDecodeFinished(&finished) == VEK_OK && !finished) {
    int count = 0;
    decoder->GetFrameInfo(nullptr, nullptr, &count, nullptr, nullptr);
    // One view per change seen, not per picture: a jump from 3 to 7 between two polls gives a
    // single view. The count is remembered even when the read fails, so that read is not repeated
    // until the count changes.
    if (count != last_count) {
      vek::VEKMediaFrame out;
      if (decoder->GetNextFrame(kCellW, kCellH, VEKIMGFMT_NV12, out) == VEK_OK) {
        loading.Put(0, views++, ToRgb(out, kCellW, kCellH).data());
        std::printf("   loading view %d at %d pictures\n", views, count);
      }
      last_count = count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.quick ? 2 : 15));
  }
  // Waits out the rest of the load. There is no time limit, but a code other than VEK_OK also ends
  // it, and the reads below then report their own codes.
  while (decoder->IsDecodeFinished(&finished) == VEK_OK && !finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int w = 0, h = 0, pictures = 0;
  float duration = 0;
  decoder->GetFrameInfo(&w, &h, &pictures, nullptr, &duration);
  std::printf("   picture sequence: %d pictures of a %dx%d, %.0f ms video, loaded in %.1f ms\n", pictures, w, h,
              duration, MsSince(start));
  // The condition groups as (views > 0 && !WriteSheet(...)) ? 1 : 0, so a load too fast for a view
  // writes no sheet and is no failure.
  int failures = views > 0 && !WriteSheet(loading, options.out_dir + "/playback_loading.jpg") ? 1 : 0;
  if (views == 0) std::printf("   loading finished before a view was taken\n");

  // The sequence, half a second (five pictures) per cell, and the cost of one fitted read.
  constexpr int kColumns = 6;
  vekcli::Sheet sequence(1, kColumns, kCellW, kCellH);
  double read_ms = 0;
  for (int column = 0; column < kColumns; ++column) {
    vek::VEKMediaFrame out;
    const Clock::time_point read = Clock::now();
    ret = decoder->GetNextFrameWithDuration(kCellW, kCellH, VEKIMGFMT_NV12, 500, out);
    // Added before the result is tested, so failed reads count too and the division by kColumns
    // stays right.
    read_ms += MsSince(read);
    if (ret != VEK_OK) {
      std::printf("   sequence read failed (%d)\n", ret);
      ++failures;
      continue;
    }
    sequence.Put(0, column, ToRgb(out, kCellW, kCellH).data());
  }
  std::printf("   picture sequence: %.3f ms per fitted read\n", read_ms / kColumns);
  if (!WriteSheet(sequence, options.out_dir + "/playback_sequence.jpg")) ++failures;
  decoder->Uninit();
  return failures;
}

int Asynchronous(const std::string& path, const vekcli::Options& options) {
  std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
  VEKErrorCode_ ret = vek::VEKAsyncMediaDecoderCreate(path, true, decoder);
  if (ret != VEK_OK) {
    std::printf("   asynchronous decoder: create failed (%d)\n", ret);
    return 1;
  }
  // A frame loop at 30 frames a second; the consumer's own cost is what is measured.
  const int frames = options.quick ? 30 : 150;
  constexpr int kColumns = 6;
  vekcli::Sheet sheet(1, kColumns, kCellW, kCellH);
  double total_ms = 0, worst_ms = 0;
  int column = 0, failures = 0;
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < frames; ++k) {
    vek::VEKMediaFrame out;
    const Clock::time_point call = Clock::now();
    ret = decoder->GetNextFrameWithDuration(kCellW, kCellH, VEKIMGFMT_NV12, 33.3f, out);
    // Taken right after the call, which keeps the colour conversion, the sheet and the sleep out
    // of the cost.
    const double ms = MsSince(call);
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    if (ret != VEK_OK) {
      ++failures;
      continue;
    }
    // Spreads the cells over the run: 150 / 6 gives frames 0, 25, ... 125, and a quick run frames
    // 0, 5, ... 25. A failed frame at such a place leaves no gap, as column moves on only with a
    // filled cell.
    if (k % (frames / kColumns) == 0 && column < kColumns) sheet.Put(0, column++, ToRgb(out, kCellW, kCellH).data());
    // The deadline counts from start, not from the last frame, so delays do not add up: frame 0
    // waits until 33.3 ms and frame 29 until about 1000 ms.
    std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * (k + 1)));
  }
  decoder->Uninit();
  std::printf("   asynchronous decoder: %d frames, consumer %.3f ms per frame on average, %.3f ms at most\n", frames,
              total_ms / frames, worst_ms);
  if (failures > 0) std::printf("   %d frames failed\n", failures);
  if (!WriteSheet(sheet, options.out_dir + "/playback_async.jpg")) ++failures;
  return failures;
}

// Only the returned code decides the result; supported merely chooses the printed words.
int HardwareCheck(const std::string& path) {
  vek::VEKHWDecodeRemoteCheck check;
  check.wait_time = 2000;
  bool supported = false;
  const Clock::time_point start = Clock::now();
  const VEKErrorCode_ ret = check.Check(path, supported);
  std::printf("   out-of-process hardware-decode check: code %d, %s, %.1f ms\n", ret,
              supported ? "hardware decoding works for the file" : "hardware decoding is not used", MsSince(start));
  // A machine without a device still answers: the child falls back to software and says so.
  return ret == VEK_OK ? 0 : 1;
}

}  // namespace

VEKCLI_DEMO(playback, "pre-decode a video into a picture sequence, play it asynchronously, check hardware decoding") {
  std::string path = options.input;
  std::string ext = path.empty() ? std::string() : vek::FileExtName(path);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and a plain char above 127 can be negative. Lower case lets MP4 pass as mp4.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (path.empty() || (ext != "mp4" && ext != "mov")) {
    if (!path.empty()) std::printf("   %s is no mp4 or mov video: a generated one is played\n", path.c_str());
    vekfixtures::VideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = options.quick ? 90 : 300;
    path = vekfixtures::CachedVideo(vekfixtures::CacheDir(), spec);
    if (path.empty()) {
      std::printf("   no video could be made\n");
      return 1;
    }
  }
  std::printf("   video %s\n", path.c_str());
  int failures = PictureSequence(path, options);
  failures += Asynchronous(path, options);
  failures += HardwareCheck(path);
  return failures;
}
