// Person segmentation on a video: the segmenter's mask and its composite over the blurred
// background, over a picture and over a short video. By default the demo writes a generated model
// directory (a network that takes red for a person and magenta for a face) and a generated clip of
// a red figure with a magenta head moving over a grey texture, and runs on that clip.
// With --input VIDEO and --model DIR: a real video and a real model directory.
// Writes humanseg_blur.jpg, humanseg_picture.jpg and humanseg_video.jpg (input | mask | composite of
// the last frame); without --quick also the composite over the video as humanseg_composite.mp4.
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/humansegmodels.h"
#include "tools/fixtures/vekfixtures.h"
#include "tools/personframe/personframe.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_context.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kSheetW = 640;  // width of each of the three pictures of a sheet

// The frames of a video as NV12 at an even size of at most 1280 columns.
struct Clip {
  std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
  int w = 0, h = 0, frames = 0;
};

bool OpenClip(const std::string& path, int max_frames, Clip* clip) {
  if (vek::VEKMediaDecoderCreate(path, false, clip->decoder) != VEK_OK) {
    std::printf("   cannot open %s\n", path.c_str());
    return false;
  }
  int w = 0, h = 0, frames = 0, rotation = 0;
  float duration = 0.f;
  clip->decoder->GetFrameInfo(&w, &h, &frames, &rotation, &duration);
  if (w <= 0 || h <= 0) return false;
  if (w > 1280) {
    h = static_cast<int>(static_cast<long long>(h) * 1280 / w);
    w = 1280;
  }
  clip->w = w & ~1;
  clip->h = h & ~1;
  clip->frames = std::min(frames > 0 ? frames : max_frames, max_frames);
  return clip->w >= 2 && clip->h >= 2;
}

// NV12 to packed RGB, or a one-byte mask to grey RGB, resized to the sheet's picture size.
Bytes SheetPicture(const unsigned char* data, int w, int h, bool mask, int sw, int sh) {
  Bytes rgb(static_cast<size_t>(w) * h * 3);
  if (mask) {
    vek::gray2rgb(data, w, h, rgb.data());
  } else {
    vek::CvtColor(const_cast<unsigned char*>(data), VEKIMGFMT_NV12, rgb.data(), VEKIMGFMT_RGB, w, h);
  }
  Bytes small(static_cast<size_t>(sw) * sh * 3);
  vek::Resize(rgb.data(), w, h, small.data(), sw, sh, 3, nullptr, VEKDATATYPE_U8);
  return small;
}

bool WriteSheet(const std::string& path, const Bytes& input, const Bytes& mask, const Bytes& out, int w, int h) {
  const int sw = kSheetW, sh = std::max(2, static_cast<int>(static_cast<long long>(h) * kSheetW / w)) & ~1;
  const Bytes parts[3] = {SheetPicture(input.data(), w, h, false, sw, sh),
                          SheetPicture(mask.data(), w, h, true, sw, sh),
                          SheetPicture(out.data(), w, h, false, sw, sh)};
  Bytes sheet(static_cast<size_t>(sw) * 3 * sh * 3);
  for (int y = 0; y < sh; ++y)
    for (int k = 0; k < 3; ++k)
      std::copy_n(&parts[k][static_cast<size_t>(y) * sw * 3], sw * 3,
                  &sheet[(static_cast<size_t>(y) * sw * 3 + k * sw) * 3]);
  const VEKErrorCode_ code = VEKMediaEncoder(sheet.data(), sw * 3, sh, VEKIMGFMT_RGB, path.c_str());
  if (code != VEK_OK) {
    std::printf("   VEKMediaEncoder(%s) answered %d\n", path.c_str(), code);
    return false;
  }
  std::printf("   wrote %s\n", path.c_str());
  return true;
}

// One run of a segmenter over the clip with one background: each frame goes through the
// segmenter's Process with a mask and a composite.
class Session {
 public:
  Session(VEKHANDLE ctx, const std::string& model_dir, const char* name, Clip* clip) : name_(name), clip_(clip) {
    const VEKErrorCode_ code = VEKHumanSegmentCreate(ctx, model_dir.c_str(), 0, &handle_);
    if (code != VEK_OK) std::printf("   VEKHumanSegmentCreate(%s) answered %d\n", model_dir.c_str(), code);
    const size_t pixels = static_cast<size_t>(clip->w) * clip->h;
    out_.assign(pixels * 3 / 2, 0);
    mask_.assign(pixels, 0);
  }
  ~Session() {
    if (handle_ != nullptr) VEKHumanSegmentDestroy(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  VEKHANDLE handle() const { return handle_; }
  const Bytes& composite() const { return out_; }

  // The next frame of the clip through the segmenter; false at the end of the clip or on failure.
  bool Step() {
    if (handle_ == nullptr || done_ >= clip_->frames) return false;
    vek::VEKMediaFrame decoded;
    if (clip_->decoder->GetNextFrame(clip_->w, clip_->h, VEKIMGFMT_NV12, decoded) != VEK_OK || decoded == nullptr ||
        decoded->size() < out_.size()) {
      return false;
    }
    frame_.assign(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(out_.size()));
    auto* segmenter = static_cast<vek::VEKHumanSegmentInterface*>(handle_);
    const unsigned char* mask = nullptr;
    int has = 0;
    VEKErrorCode_ code = VEK_OK;
    total_ms_ += vekcli::TimeIt(
        [&] {
          code = segmenter->Process(frame_.data(), clip_->w, clip_->h, VEKIMGFMT_NV12, 0, out_.data(), &has, &mask,
                                    nullptr, nullptr, 0, false, nullptr);
        },
        0);
    ++done_;
    if (code != VEK_OK) {
      std::printf("   %s: frame %d answered %d\n", name_, done_ - 1, code);
      ++failures_;
      return false;
    }
    persons_ += has;
    if (has != 0 && mask != nullptr) {
      mask_.assign(mask, mask + mask_.size());
    } else {
      std::fill(mask_.begin(), mask_.end(), 0);
    }
    return true;
  }

  // Reports the run and writes the sheet of its last frame; 0 when all went well.
  int Finish(const std::string& sheet_path) {
    std::printf("   %s: %d frames of %dx%d, a person in %d, %.2f ms a frame\n", name_, done_, clip_->w, clip_->h,
                persons_, done_ > 0 ? total_ms_ / done_ : 0.0);
    const bool wrote = !frame_.empty() && WriteSheet(sheet_path, frame_, mask_, out_, clip_->w, clip_->h);
    return failures_ == 0 && wrote ? 0 : 1;
  }

 private:
  const char* name_;
  Clip* clip_;
  VEKHANDLE handle_ = nullptr;
  Bytes frame_, out_, mask_;
  int done_ = 0, persons_ = 0, failures_ = 0;
  double total_ms_ = 0;
};

struct Run {
  const char* name;
  std::function<VEKErrorCode_(VEKHANDLE segmenter)> background;
};

}  // namespace

VEKCLI_DEMO(humanseg, "person segmentation: mask, blurred, picture and video backgrounds on a clip") {
  const int max_frames = options.quick ? 8 : 60;
  std::string model_dir = options.model_dir;
  if (model_dir.empty()) {
    model_dir = options.out_dir + "/humanseg_model";
    if (!vek::test::WriteHumanSegModelDir(model_dir)) {
      std::printf("   cannot write %s\n", model_dir.c_str());
      return 1;
    }
    std::printf("   wrote %s (config.json, humanseg.json, humanseg.bin)\n", model_dir.c_str());
  }
  std::string clip_path = options.input;
  if (clip_path.empty()) {
    vekfixtures::VideoSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.frames = max_frames;
    spec.codec = vekfixtures::VideoCodec::kMpeg4;
    // The figure walks right for 20 frames and back again.
    spec.picture = [](int k) { return vek::test::HumanSegSceneRgb(1280, 720, 20 - std::abs(k % 40 - 20)); };
    clip_path = options.out_dir + "/humanseg_input.mp4";
    std::string error;
    if (!vekfixtures::WriteVideo(clip_path, spec, &error)) {
      std::printf("   cannot write %s: %s\n", clip_path.c_str(), error.c_str());
      return 1;
    }
    std::printf("   wrote %s\n", clip_path.c_str());
  }
  // The backgrounds: a generated landscape picture, and a short video of it with the sun moving.
  const int bw = 1280, bh = 720;
  const Bytes picture = vek::personframe::LandscapeRgb(bw, bh);
  const std::string video_path = options.out_dir + "/humanseg_background.mp4";
  {
    vekfixtures::VideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 24;
    spec.codec = vekfixtures::VideoCodec::kMpeg4;
    spec.picture = [](int k) { return vek::personframe::LandscapeRgb(640, 360, k / 24.0); };
    std::string error;
    if (!vekfixtures::WriteVideo(video_path, spec, &error)) {
      std::printf("   cannot write %s: %s\n", video_path.c_str(), error.c_str());
      return 1;
    }
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  const Run runs[] = {
      {"blur", [](VEKHANDLE) { return VEK_OK; }},
      {"picture", [&](VEKHANDLE s) { return VEKHumanSegmentSetBackground(s, picture.data(), bw, bh); }},
      {"video",
       [&](VEKHANDLE s) {
         VEKHANDLE blender = nullptr;
         VEKErrorCode_ code = VEKHumanSegmentGetBlender(s, &blender);
         if (code == VEK_OK) code = VEKHumanSegmentBlenderSetFrameRate(blender, 30);
         if (code == VEK_OK) code = VEKHumanSegmentBlenderSetBackgroundWithFile(blender, video_path.c_str());
         return code;
       }},
  };
  int failures = 0;
  for (const Run& run : runs) {
    Clip clip;
    if (!OpenClip(clip_path, max_frames, &clip)) {
      ++failures;
      break;
    }
    Session session(ctx, model_dir, run.name, &clip);
    if (session.handle() == nullptr) {
      ++failures;
      break;
    }
    const VEKErrorCode_ code = run.background(session.handle());
    if (code != VEK_OK) std::printf("   %s: the background answered %d\n", run.name, code);
    const bool film = !options.quick && std::string(run.name) == "video";
    if (film) {
      // The composite over the video, written frame by frame as the segmenter goes.
      vekfixtures::VideoSpec spec;
      spec.width = clip.w;
      spec.height = clip.h;
      spec.frames = clip.frames;
      spec.codec = vekfixtures::VideoCodec::kMpeg4;
      spec.picture = [&](int) {
        session.Step();
        Bytes rgb(static_cast<size_t>(clip.w) * clip.h * 3);
        vek::CvtColor(const_cast<unsigned char*>(session.composite().data()), VEKIMGFMT_NV12, rgb.data(),
                      VEKIMGFMT_RGB, clip.w, clip.h);
        return rgb;
      };
      const std::string film_path = options.out_dir + "/humanseg_composite.mp4";
      std::string error;
      if (vekfixtures::WriteVideo(film_path, spec, &error)) {
        std::printf("   wrote %s\n", film_path.c_str());
      } else {
        std::printf("   cannot write %s: %s\n", film_path.c_str(), error.c_str());
        ++failures;
      }
    } else {
      while (session.Step()) {
      }
    }
    failures += session.Finish(options.out_dir + "/humanseg_" + run.name + ".jpg");
  }
  VEKUninitialize(ctx);
  return failures;
}
