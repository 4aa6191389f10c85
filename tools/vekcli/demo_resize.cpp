// Resize and letterbox a real frame the way the features prepare network inputs, write what comes
// out, and time each kernel path the processor has.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

struct Output {
  const char* file;
  int w, h;
  std::vector<unsigned char> rgb;
};

}  // namespace

VEKCLI_DEMO(resize, "bilinear and fast resize, centre crop and letterbox, timed per kernel path") {
  int w = 1280, h = 720;
  std::vector<unsigned char> frame = vekcli::InputOrSample(options, w, h);
  unsigned char* src = frame.data();
  vek::VEKBusinessMemPool pool;
  // The floor of 1 keeps a one-pixel side from halving to 0.
  const int hw = w / 2 > 0 ? w / 2 : 1, hh = h / 2 > 0 ? h / 2 : 1;
  const int uw = w * 3 / 2, uh = h * 3 / 2;
  const int net = 256;
  std::printf("   input %dx%d (%s)\n", w, h, options.input.empty() ? "sample scene" : options.input.c_str());

  // The order is fixed: the switch in run, labels and per_path use the same index, so a new entry
  // has to be added to all of them and to the loop bounds of 5.
  Output outputs[] = {
      {"resize_half.ppm", hw, hh, {}},     {"resize_up.ppm", uw, uh, {}},        {"resize_fast_half.ppm", hw, hh, {}},
      {"letterbox_256.ppm", net, net, {}}, {"centrecrop_256.ppm", net, net, {}},
  };
  for (Output& o : outputs) o.rgb.assign(static_cast<size_t>(o.w) * o.h * 3, 0);
  int pic_w = 0, pic_h = 0, crop_w = 0, crop_h = 0;
  // Works on the buffers by reference, so each run overwrites the same output and, for letterbox
  // and centre crop, the sizes printed at the end. Cases 0 and 1 share a call and differ only in
  // target size.
  auto run = [&](int which) {
    Output& o = outputs[which];
    switch (which) {
      case 0:
      case 1:
        vek::ResizeBilinearU8(src, w, h, o.rgb.data(), o.w, o.h, 3, &pool);
        break;
      case 2:
        vek::ResizeBilinearFastU8(src, w, h, o.rgb.data(), o.w, o.h, 3, &pool);
        break;
      case 3:
        vek::BlankReshape(src, w, h, o.rgb.data(), o.w, o.h, 3, &pic_w, &pic_h, &pool);
        break;
      default:
        vek::CropReshape(src, w, h, o.rgb.data(), o.w, o.h, 3, &crop_w, &crop_h, &pool);
    }
  };

  const char* labels[] = {"bilinear to half", "bilinear to 1.5x", "fast to half", "letterbox 256", "centre crop 256"};
  const double budget = options.quick ? 10 : 150;
  std::printf("   %-18s", "ms per frame");
  const int top = vek::VEKDevInfo::GetHardwareSimdLevel();
  for (int level = VEK_SIMD_SCALAR; level <= top; ++level) std::printf(" %8s", vek::VEKDevInfo::SimdLevelName(level));
  std::printf("\n");
  std::vector<std::vector<unsigned char>> per_path(5);
  bool bilinear_same = true;
  for (int which = 0; which < 5; ++which) {
    std::printf("   %-18s", labels[which]);
    for (int level = VEK_SIMD_SCALAR; level <= top; ++level) {
      // The limit has to be set before the timing starts, and it is put back to the default after
      // the loops.
      vek::SetSimdLimit(level);
      double ms = vekcli::TimeIt([&] { run(which); }, budget);
      std::printf(" %8.3f", ms);
      // The bilinear kernels give the same bytes on every path; the fast one rounds differently
      // without a vector unit.
      if (which != 2 && level > VEK_SIMD_SCALAR) bilinear_same = bilinear_same && outputs[which].rgb == per_path[which];
      // Stored after the comparison, so each level is checked against the one below it, and
      // equality at each step means all agree with scalar. The scalar level is left out of the
      // test because nothing is stored yet.
      per_path[which] = outputs[which].rgb;
    }
    std::printf("\n");
  }
  vek::SetSimdLimit(VEK_SIMD_DEFAULT);
  // Runs once more under the default limit, so the files and printed sizes do not come from the
  // last level timed.
  for (int which = 0; which < 5; ++which) run(which);
  std::printf("   letterbox: picture %dx%d inside %dx%d; centre crop: %dx%d of the frame\n", pic_w, pic_h, net, net,
              crop_w, crop_h);
  std::printf("   bilinear results identical on every path: %s\n", bilinear_same ? "yes" : "NO");

  // Differing bytes count as a failure, not just as a printed NO, and each unwritten file below
  // adds one more.
  int failures = bilinear_same ? 0 : 1;
  for (const Output& o : outputs) {
    std::string path = options.out_dir + "/" + o.file;
    if (!vekcli::WritePPM(path, o.rgb.data(), o.w, o.h)) {
      std::printf("   could not write %s\n", path.c_str());
      ++failures;
    } else {
      std::printf("   wrote %s (%dx%d)\n", path.c_str(), o.w, o.h);
    }
  }
  return failures;
}
