// Background blending of a person over (a) the blurred frame itself, (b) a picture and (c) a short
// video, through the blender's flat API: a generated 1280 x 720 frame of a person-like figure (or
// the --input picture, PPM or any picture the decoders read) with a generated soft person mask.
// Writes bgblend_blur.jpg, bgblend_picture.jpg and bgblend_video.jpg and prints the time per frame.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/fixtures/vekfixtures.h"
#include "tools/personframe/personframe.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediaencoder.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kBlurW = 256, kBlurH = 144;  // the size a segmenter's network sees

using Bytes = std::vector<unsigned char>;

// The --input picture as NV12 of kW x kH (cropped to the aspect), or the generated figure.
Bytes Frame(const vekcli::Options& options, std::string* what) {
  if (!options.input.empty()) {
    int w = 0, h = 0;
    Bytes rgb;
    std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
    if (vekcli::ReadPPM(options.input, rgb, w, h) && w > 1 && h > 1) {
      vek::VEKMediaDecoderCreate(rgb.data(), w, h, VEKIMGFMT_RGB, false, decoder);
    } else {
      vek::VEKMediaDecoderCreate(options.input, false, decoder);
    }
    vek::VEKMediaFrame frame;
    if (decoder != nullptr && decoder->GetNextFrame(kW, kH, VEKIMGFMT_NV12, frame) == VEK_OK && frame != nullptr &&
        frame->size() >= static_cast<size_t>(kW) * kH * 3 / 2) {
      *what = options.input;
      return Bytes(frame->begin(), frame->begin() + kW * kH * 3 / 2);
    }
    std::printf("   %s does not decode; using the generated figure\n", options.input.c_str());
  }
  *what = "a generated person-like figure";
  return vek::personframe::PersonNv12(kW, kH);
}

// Composites `frames` frames and writes the last one; answers the mean time per frame in ms.
double Composite(VEKHANDLE blender, const Bytes& frame, const Bytes& mask, int frames, const std::string& path) {
  Bytes img = frame, out(frame.size());
  double total_ms = 0;
  for (int i = 0; i < frames; ++i) {
    img = frame;  // the blender may change the frame in place (relighting, light fusion)
    const auto t0 = std::chrono::steady_clock::now();
    const VEKErrorCode_ ret = VEKHumanSegmentBlenderProcess(blender, img.data(), kW, kH, VEKIMGFMT_NV12, 0, out.data(),
                                                            mask.data(), 0, nullptr, 0, nullptr);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ret != VEK_OK) {
      std::printf("   Process answered %d\n", ret);
      return -1;
    }
  }
  if (VEKMediaEncoder(out.data(), kW, kH, VEKIMGFMT_NV12, path.c_str()) != VEK_OK) {
    std::printf("   could not write %s\n", path.c_str());
    return -1;
  }
  return total_ms / frames;
}

}  // namespace

VEKCLI_DEMO(bgblend, "background blur, picture and video replacement of a person, through the blender") {
  std::string what;
  const Bytes frame = Frame(options, &what);
  const Bytes mask = vek::personframe::PersonMask(kW, kH);
  const std::string out = options.out_dir + "/";
  const int frames = options.quick ? 5 : 60;
  std::printf("bgblend: %s, %dx%d NV12, blurred at %dx%d, %d frames per background\n", what.c_str(), kW, kH, kBlurW,
              kBlurH, frames);

  // Backgrounds, made here: a landscape picture and a short video of the fixture writer.
  const std::string picture = out + "bgblend_background.jpg";
  const Bytes landscape = vek::personframe::LandscapeRgb(kW, kH);
  if (VEKMediaEncoder(landscape.data(), kW, kH, VEKIMGFMT_RGB, picture.c_str()) != VEK_OK) {
    std::printf("   could not write %s\n", picture.c_str());
    return 1;
  }
  vekfixtures::VideoSpec spec;
  spec.width = 640, spec.height = 360, spec.frames = options.quick ? 15 : 90, spec.fps = 30;
  const std::string video = out + "bgblend_background.mp4";
  std::string error;
  if (!vekfixtures::WriteVideo(video, spec, &error)) {
    std::printf("   could not write %s: %s\n", video.c_str(), error.c_str());
    return 1;
  }

  VEKHANDLE blender = nullptr;
  if (VEKHumanSegmentCreateBlender(nullptr, kBlurW, kBlurH, 0, &blender) != VEK_OK) return 1;
  int status = 0;
  struct Step {
    const char* name;
    std::string background;  // "" = blur mode
    std::string result;
  } steps[] = {{"blur", "", out + "bgblend_blur.jpg"},
               {"picture", picture, out + "bgblend_picture.jpg"},
               {"video", video, out + "bgblend_video.jpg"}};
  VEKHumanSegmentBlenderSetFrameRate(blender, 30);
  for (const Step& step : steps) {
    const VEKErrorCode_ set = VEKHumanSegmentBlenderSetBackgroundWithFile(blender, step.background.c_str());
    if (set != VEK_OK) {
      std::printf("   %-8s background %s answered %d\n", step.name, step.background.c_str(), set);
      status = 1;
      continue;
    }
    const double ms = Composite(blender, frame, mask, frames, step.result);
    if (ms < 0) {
      status = 1;
      continue;
    }
    int bw = 0, bh = 0;
    _VEKImgFmt fmt = VEKIMGFMT_NV12;
    VEKHumanSegmentBlenderGetCurBackground(blender, &bw, &bh, &fmt, nullptr);
    std::printf("   %-8s %7.2f ms per frame  background %dx%d  -> %s\n", step.name, ms, bw, bh, step.result.c_str());
  }
  VEKHumanSegmentDestroyBlender(blender);
  return status;
}
