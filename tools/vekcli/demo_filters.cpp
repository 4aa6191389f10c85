// Blur, dilate, erode and guided-filter a real frame the way the compositing features do, write
// what comes out, and time each kernel path the processor has.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

// One output image: `data` holds w * h * c bytes without row padding, and `c` picks the writer at
// the end, PPM for 3 and PGM otherwise.
struct Picture {
  const char* file;
  int w, h, c;
  std::vector<unsigned char> data;
};

// The integer luma weights 77, 150 and 29 add up to 256, so the shift by 8 keeps the range: white
// gives 255 * 256 >> 8 = 255 and the cast cannot overflow.
std::vector<unsigned char> Gray(const std::vector<unsigned char>& rgb, int w, int h) {
  std::vector<unsigned char> gray(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < gray.size(); ++i)
    gray[i] = static_cast<unsigned char>((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
  return gray;
}

std::vector<float> ToFloat(const std::vector<unsigned char>& bytes) {
  std::vector<float> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i] / 255.0f;
  return out;
}

// The inverse of ToFloat. Adding 0.5 makes the truncating cast round to nearest, so 0.5 becomes
// 127.5 + 0.5 = 128. Values are clamped before the cast because converting an out-of-range float
// to unsigned char is undefined.
std::vector<unsigned char> ToBytes(const std::vector<float>& floats) {
  std::vector<unsigned char> out(floats.size());
  for (size_t i = 0; i < floats.size(); ++i) {
    const float v = floats[i] * 255.0f + 0.5f;
    out[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return out;
}

}  // namespace

VEKCLI_DEMO(filters, "box and Gaussian blur, dilation and erosion, guided mask refinement, timed per kernel path") {
  int w = 1280, h = 720;
  const std::vector<unsigned char> frame = vekcli::InputOrSample(options, w, h);
  std::printf("   input %dx%d (%s)\n", w, h, options.input.empty() ? "sample scene" : options.input.c_str());
  if (w < 16 || h < 16) {
    std::printf("   the frame is too small for these filters\n");
    return 1;
  }
  vek::VEKBusinessMemPool pool;
  // The filters take non-const pointers. `frame` is a const object and the source for each path's
  // run, so it must stay unmodified.
  unsigned char* rgb = const_cast<unsigned char*>(frame.data());
  const std::vector<unsigned char> gray = Gray(frame, w, h);

  // A person-mask stand-in: the bright part of the frame, cut coarsely at 32x18 and brought to
  // the 256x144 working size of the segmentation models, so its edges are blocky.
  const int mw = 256, mh = 144;
  std::vector<unsigned char> gray_small(mw * mh), coarse(32 * 18), mask_small(mw * mh);
  vek::ResizeBilinearU8(gray.data(), w, h, gray_small.data(), mw, mh, 1, &pool);
  vek::ResizeBilinearU8(gray.data(), w, h, coarse.data(), 32, 18, 1, &pool);
  // Thresholding comes before the enlargement: each coarse cell then covers 8x8 pixels of the
  // working size, and interpolation leaves intermediate values between cells.
  for (unsigned char& v : coarse) v = v > 128 ? 255 : 0;
  vek::ResizeBilinearU8(coarse.data(), 32, 18, mask_small.data(), mw, mh, 1, &pool);
  const std::vector<float> guide = ToFloat(gray_small), coarse_mask = ToFloat(mask_small);

  // Morphology works on this full-size mask, which holds 0 or 255 per pixel; a gray value of
  // exactly 128 becomes 0.
  std::vector<unsigned char> mask(gray.size());
  for (size_t i = 0; i < gray.size(); ++i) mask[i] = gray[i] > 128 ? 255 : 0;
  unsigned char ones[25];
  for (unsigned char& v : ones) v = 1;

  // Order matters: `run` and `result` address these entries by position. Entries 2 and 5 are
  // inputs saved for comparison; the others are sized here because the filters write through raw
  // pointers.
  Picture pictures[] = {
      {"filters_box_9x9_twice.ppm", w, h, 3, std::vector<unsigned char>(frame.size())},
      {"filters_gauss_15.ppm", w, h, 3, std::vector<unsigned char>(frame.size())},
      {"filters_mask.pgm", w, h, 1, mask},
      {"filters_mask_dilated_5x5.pgm", w, h, 1, std::vector<unsigned char>(mask.size())},
      {"filters_mask_eroded_5x5.pgm", w, h, 1, std::vector<unsigned char>(mask.size())},
      {"filters_coarse_mask_256x144.pgm", mw, mh, 1, mask_small},
      {"filters_guided_mask_256x144.pgm", mw, mh, 1, std::vector<unsigned char>(mask_small.size())},
  };
  // Holds the first box pass so that the second can read it while writing to the picture.
  std::vector<unsigned char> scratch(frame.size());
  std::vector<float> refined(guide.size());
  auto run = [&](int which) {
    switch (which) {
      case 0:  // the cheap blur of the segmentation blender: two 9x9 box passes
        vek::BoxfilterUchar(rgb, scratch.data(), w * 3, w * 3, 3, w, h, 9, 9, -1, -1, true, 2, &pool);
        vek::BoxfilterUchar(scratch.data(), pictures[0].data.data(), w * 3, w * 3, 3, w, h, 9, 9, -1, -1, true, 2,
                            &pool);
        break;
      case 1:
        vek::GaussianBlurUhar(rgb, pictures[1].data.data(), w, h, 3, 15, 0, vek::BORDER_REFLECT_101, &pool);
        break;
      case 2:
        vek::DilateUhcar(mask.data(), pictures[3].data.data(), w, h, 1, ones, 5, 5, vek::BORDER_REFLECT_101, &pool);
        break;
      case 3:
        vek::ErodeUhcar(mask.data(), pictures[4].data.data(), w, h, 1, ones, 5, 5, vek::BORDER_REFLECT_101, &pool);
        break;
      default:
        // The output stays in float here; `result` converts it to bytes, which keeps that
        // conversion out of the timing.
        vek::FastGuidedFilterFloat(const_cast<float*>(guide.data()), const_cast<float*>(coarse_mask.data()),
                                   refined.data(), 5, 1e-6f, mw, mh, 1, &pool);
    }
  };
  // Maps a filter number to its output, for example 2 to pictures[3]. The reference is to a buffer
  // that the next run of the same filter overwrites.
  auto result = [&](int which) -> const std::vector<unsigned char>& {
    static const int kPicture[] = {0, 1, 3, 4};
    if (which < 4) return pictures[kPicture[which]].data;
    pictures[6].data = ToBytes(refined);
    return pictures[6].data;
  };

  const char* labels[] = {"box 9x9 twice, rgb", "gaussian 15, rgb", "dilate 5x5, mask", "erode 5x5, mask",
                          "fast guided 256x144"};
  const double budget = options.quick ? 10 : 150;
  const int top = vek::VEKDevInfo::GetHardwareSimdLevel();
  std::printf("   %-20s", "ms per frame");
  for (int level = VEK_SIMD_SCALAR; level <= top; ++level) std::printf(" %8s", vek::VEKDevInfo::SimdLevelName(level));
  std::printf("\n");
  bool exact_same = true;
  for (int which = 0; which < 5; ++which) {
    std::printf("   %-20s", labels[which]);
    std::vector<unsigned char> scalar;
    for (int level = VEK_SIMD_SCALAR; level <= top; ++level) {
      // The limit has to be set before the timed run, since it selects the path being measured.
      vek::SetSimdLimit(level);
      std::printf(" %8.3f", vekcli::TimeIt([&] { run(which); }, budget));
      // The Gaussian and morphology paths give the same bytes; the box filter's vector blocks
      // round halves to even and the guided filter's box means may differ in the last bit.
      if (level == VEK_SIMD_SCALAR) scalar = result(which);
      if ((which == 1 || which == 2 || which == 3) && result(which) != scalar) exact_same = false;
    }
    std::printf("\n");
  }
  // The loop leaves the last level's output in the buffers, so after restoring the default limit
  // each filter runs again for the saved pictures. `result` is called for its side effect of
  // filling the guided picture.
  vek::SetSimdLimit(VEK_SIMD_DEFAULT);
  for (int which = 0; which < 5; ++which) {
    run(which);
    result(which);
  }
  std::printf("   gaussian, dilation and erosion identical on every path: %s\n", exact_same ? "yes" : "NO");

  // A mismatch between paths counts as one failure and each unwritten picture adds another,
  // without stopping the remaining writes.
  int failures = exact_same ? 0 : 1;
  for (const Picture& p : pictures) {
    const std::string path = options.out_dir + "/" + p.file;
    const bool ok =
        p.c == 3 ? vekcli::WritePPM(path, p.data.data(), p.w, p.h) : vekcli::WritePGM(path, p.data.data(), p.w, p.h);
    if (!ok) {
      std::printf("   could not write %s\n", path.c_str());
      ++failures;
    } else {
      std::printf("   wrote %s (%dx%d)\n", path.c_str(), p.w, p.h);
    }
  }
  return failures;
}
