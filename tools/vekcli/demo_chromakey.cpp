// Chroma key on a real video: the model directory is written (or --model names one), a
// green-screen clip is generated and written as MP4 (or --input names a video), every frame is
// decoded from the file, keyed and composited over a landscape, and chromakey.jpg shows input,
// alpha and composite side by side; without --quick the composited clip is written as MP4 too.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/screenframe.h"
#include "tools/chromakeymodel/chromakeymodel.h"
#include "tools/fixtures/vekfixtures.h"
#include "tools/personframe/personframe.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekchromakey.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore.h"

namespace {

// Lower-casing lets callers compare with "mp4" alone and still accept "MP4".
std::string LowerExtension(const std::string& path) {
  std::string ext = vek::FileExtName(path);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Returns a new tightly packed buffer, so the result outlives the frame it came from. The
// const_cast is there because the converter is handed a non-const source pointer.
std::vector<unsigned char> ToRgb(const unsigned char* nv12, int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  vek::CvtColor(const_cast<unsigned char*>(nv12), VEKIMGFMT_NV12, rgb.data(), VEKIMGFMT_RGB, w, h);
  return rgb;
}

// Three pictures of w x h side by side at half size, 8-pixel gaps.
std::vector<unsigned char> Sheet(const std::vector<std::vector<unsigned char>>& cells, int w, int h, int* sw, int* sh) {
  constexpr int kGap = 8;
  // Halved and rounded down to even: 1280 x 720 gives cells of 640 x 360. With three cells the
  // sheet is 3 * (640 + 8) + 8 = 1952 wide and 360 + 16 = 376 high.
  const int cw = (w / 2) & ~1, ch = (h / 2) & ~1;
  *sw = static_cast<int>(cells.size()) * (cw + kGap) + kGap;
  *sh = ch + 2 * kGap;
  // The value 32 shows as dark gray in the gaps and the outer margin. The small buffer is reused,
  // since each cell is copied into the sheet before the next one is scaled.
  std::vector<unsigned char> sheet(static_cast<size_t>(*sw) * *sh * 3, 32), small(static_cast<size_t>(cw) * ch * 3);
  for (size_t k = 0; k < cells.size(); ++k) {
    vek::ResizeFast(const_cast<unsigned char*>(cells[k].data()), w, h, small.data(), cw, ch, 3, nullptr,
                    VEKDATATYPE_U8);
    // The left edge of cell k: 8, 656 and 1304 for cells 640 wide.
    const int x0 = kGap + static_cast<int>(k) * (cw + kGap);
    for (int y = 0; y < ch; ++y) {
      std::copy_n(&small[static_cast<size_t>(y) * cw * 3], cw * 3, &sheet[(static_cast<size_t>(y + kGap) * *sw + x0) * 3]);
    }
  }
  return sheet;
}

}  // namespace

// Data runs from the model directory and the clip through the decoder to the keyer, one NV12 frame
// at a time; selected results are kept as RGB for the sheet and the output clip. Set-up failures
// return 1 at once, while later ones are collected in status so that the remaining output and the
// teardown still happen.
VEKCLI_DEMO(chromakey, "green-screen keying of a video onto a landscape, with its alpha") {
  const std::string out = options.out_dir + "/";
  // The model directory.
  std::string model = options.model_dir;
  if (model.empty()) {
    model = options.out_dir + "/chromakey_model";
    ::mkdir(model.c_str(), 0755);
    std::string error;
    if (!vek::chromakeymodel::WriteModelDir(model, vek::chromakeymodel::Settings(), &error)) {
      std::printf("   %s\n", error.c_str());
      return 1;
    }
    std::printf("   model directory %s (config.json, main and search networks)\n", model.c_str());
  }

  // The video: the --input one, else a generated green-screen clip written as MP4.
  std::string video = options.input;
  // The choice rests on the file name's extension alone, not on the content. A still picture given
  // as input is therefore reported and replaced by the generated clip.
  if (video.empty() || (LowerExtension(video) != "mp4" && LowerExtension(video) != "mov")) {
    if (!video.empty()) std::printf("   %s is not a video: keying the generated clip\n", video.c_str());
    vekfixtures::VideoSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.frames = options.quick ? 6 : 60;
    spec.fps = 30;
    // The lambda reads spec by reference although it is stored inside it, so spec must stay alive
    // and in place until WriteVideo returns. The last argument is the progress through the clip:
    // frame 30 of 60 gives 0.5, and it stays below 1.
    spec.picture = [&](int k) {
      return vek::test::ScreenFrameRgb(spec.width, spec.height, vek::test::Screen::kGreen,
                                       static_cast<double>(k) / spec.frames);
    };
    video = out + "chromakey_input.mp4";
    std::string error;
    if (!vekfixtures::WriteVideo(video, spec, &error)) {
      std::printf("   the clip was not written: %s\n", error.c_str());
      return 1;
    }
    std::printf("   generated clip %s (%d frames, 1280x720)\n", video.c_str(), spec.frames);
  }
  std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
  if (vek::VEKMediaDecoderCreate(video, false, decoder) != VEK_OK) {
    std::printf("   %s does not open\n", video.c_str());
    return 1;
  }
  int w = 0, h = 0, frames = 0, rotation = 0;
  float duration = 0;
  decoder->GetFrameInfo(&w, &h, &frames, &rotation, &duration);
  // A quarter turn exchanges the sides, so a 1920 x 1080 clip with rotation 90 is requested as
  // 1080 x 1920.
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  // NV12 stores chroma for blocks of 2 x 2 pixels, so odd sizes are cut to even ones. The check
  // below also catches sizes still at 0 because the decoder reported none.
  w &= ~1;
  h &= ~1;
  if (w < 2 || h < 2) {
    std::printf("   %s has no usable frames\n", video.c_str());
    return 1;
  }
  // A video background decoder starts again at the end: one pass over the file.
  const int limit = std::min(options.quick ? 6 : 300, frames > 0 ? frames : 300);

  VEKInitParam_ init;
  VEKGetInitParam4CPU(0, &init);
  VEKHANDLE ctx = nullptr;
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  int status = 0;
  {
    // The keyer lives in a block of its own so that, after the loop, it is gone before the context
    // it was initialised with is uninitialised.
    vek::VEKChromaKey keyer;
    VEKErrorCode_ ret = keyer.Init(ctx, model, static_cast<unsigned>(w), static_cast<unsigned>(h), 0);
    if (ret != VEK_OK) {
      std::printf("   the keyer was not created: %d\n", ret);
      VEKUninitialize(ctx);
      return 1;
    }
    const std::vector<unsigned char> landscape = vek::personframe::LandscapeRgb(w, h);
    // The background has the same w x h as the frames, and its buffer lives until the end of the
    // block, as long as the frames are being processed.
    keyer.GetBlender()->SetBackground(landscape.data(), w, h);

    std::vector<std::vector<unsigned char>> composited;
    std::vector<unsigned char> composite(static_cast<size_t>(w) * h * 3 / 2), sample_in, sample_alpha, sample_out;
    double total_ms = 0;
    int keyed = 0;
    const int sample_at = limit / 2;
    for (int k = 0; k < limit; ++k) {
      vek::VEKMediaFrame frame;
      // Running out of frames early is no error: the loop just ends and keyed holds the real
      // count. The size test protects the copy below, which takes composite.size() bytes from the
      // frame.
      if (decoder->GetNextFrame(w, h, VEKIMGFMT_NV12, frame) != VEK_OK || frame == nullptr ||
          frame->size() < composite.size()) {
        break;
      }
      std::vector<unsigned char> nv12(frame->begin(), frame->begin() + static_cast<long>(composite.size()));
      const unsigned char* alpha = nullptr;
      const double ms = vekcli::TimeIt([&] {
        // The result code and the alpha pointer leave the lambda through its references. The demo
        // doesn't free the alpha plane and reads it before the next Process call.
        ret = keyer.Process(nv12.data(), w, h, VEKIMGFMT_NV12, composite.data(), &alpha);
      }, 0);
      if (ret != VEK_OK) {
        std::printf("   frame %d: Process answered %d\n", k, ret);
        status = 1;
        break;
      }
      if (k > 0) total_ms += ms;  // the first frame estimates the key
      ++keyed;
      // The first frame is always taken as the sample and replaced when the middle one arrives, so
      // a clip that ends early still yields a sheet. With a limit of 6, frames 0 and 3 are
      // sampled.
      if (k == sample_at || sample_in.empty()) {
        sample_in = ToRgb(nv12.data(), w, h);
        sample_alpha.assign(static_cast<size_t>(w) * h * 3, 0);
        // Each alpha byte is written three times, which turns the single-channel plane into a gray
        // RGB picture that Sheet can treat like the other two.
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) std::fill_n(&sample_alpha[3 * i], 3, alpha[i]);
        sample_out = ToRgb(composite.data(), w, h);
      }
      // Every composited frame stays in memory as RGB until the clip is written: 2764800 bytes
      // each at 1280 x 720, about 829 MB at the limit of 300 frames. Raising the limit raises this
      // in step.
      if (!options.quick) composited.push_back(ToRgb(composite.data(), w, h));
    }
    unsigned char r = 0, g = 0, b = 0;
    // Read after the loop because the key is estimated while the first frame is processed.
    keyer.GetKeyRGB(r, g, b);
    // The first frame is left out of both the sum and the divisor: 60 keyed frames are averaged
    // over 59. With one frame or none the guard prints 0.0 instead of dividing by zero.
    std::printf("   %d frames of %dx%d keyed, key colour (%d, %d, %d), %.2f ms per frame after the first\n", keyed, w,
                h, r, g, b, keyed > 1 ? total_ms / (keyed - 1) : 0.0);
    if (keyed == 0) status = 1;

    if (!sample_in.empty()) {
      int sw = 0, sh = 0;
      const std::vector<unsigned char> sheet = Sheet({sample_in, sample_alpha, sample_out}, w, h, &sw, &sh);
      const VEKErrorCode_ written =
          VEKMediaEncoder(sheet.data(), sw, sh, VEKIMGFMT_RGB, (out + "chromakey.jpg").c_str());
      std::printf("   input | alpha | composite -> chromakey.jpg%s\n", written == VEK_OK ? "" : " (not written)");
      if (written != VEK_OK) status = 1;
    }
    if (!composited.empty()) {
      vekfixtures::VideoSpec spec;
      spec.width = w;
      spec.height = h;
      // Taking the count from the stored frames keeps the index in the picture callback within
      // range, also when the loop ended before its limit.
      spec.frames = static_cast<int>(composited.size());
      spec.fps = 30;
      spec.picture = [&](int k) { return composited[static_cast<size_t>(k)]; };
      std::string error;
      if (vekfixtures::WriteVideo(out + "chromakey.mp4", spec, &error)) {
        std::printf("   composited clip -> chromakey.mp4\n");
      } else {
        std::printf("   the composited clip was not written: %s\n", error.c_str());
        status = 1;
      }
    }
    keyer.Uninit();
  }
  VEKUninitialize(ctx);
  return status;
}
