// Face beauty and whitening on a portrait: the warm whitening table is written as a file, the
// image (--input, a PPM; otherwise a generated portrait with noisy skin, hair, eyes, sharp edges
// and text) is beautified in NV12 and in RGB at the levels given with --param beauty=N and
// --param whitening=N (default 70 and 50), and before and after are written side by side. The
// asynchronous engine's cost to the caller is timed beside the synchronous one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tools/luttable/luttable.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekfacebeauty.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

// Rounds first and then limits to 0..255, so 254.6 becomes 255 and -3.2 becomes 0. Without the
// limit, converting an out-of-range double to unsigned char would be undefined.
unsigned char Clamp(double v) { return static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::round(v)))); }

// 5 x 7 glyphs of the few letters the caption needs.
const char* Glyph(char c) {
  // Each string holds 35 cells, seven rows of five from the top down, with '1' for ink. Row 5 of
  // V, for instance, is "01010". Characters without a glyph, the space included, give null.
  switch (c) {
    case 'V': return "10001100011000110001100010101000100";
    case 'E': return "11111100001000011110100001000011111";
    case 'K': return "10001100101010011000101001001010001";
    case 'B': return "11110100011000111110100011000111110";
    case 'A': return "01110100011000111111100011000110001";
    case 'U': return "10001100011000110001100011000101110";
    case 'T': return "11111001000010000100001000010000100";
    case 'Y': return "10001100010101000100001000010000100";
    default: return nullptr;
  }
}

// x0, y0 is the top-left corner of the first letter. The step of 6 * scale leaves one blank column
// after each five-column glyph, and as it sits in the loop header it also happens for a character
// without a glyph, which is how a space gets its width.
void Text(std::vector<unsigned char>& rgb, int w, int h, int x0, int y0, int scale, const char* text) {
  for (int i = 0; text[i] != '\0'; ++i, x0 += 6 * scale) {
    const char* g = Glyph(text[i]);
    if (g == nullptr) continue;
    for (int gy = 0; gy < 7; ++gy) {
      for (int gx = 0; gx < 5; ++gx) {
        if (g[gy * 5 + gx] != '1') continue;
        for (int dy = 0; dy < scale; ++dy) {
          for (int dx = 0; dx < scale; ++dx) {
            const int x = x0 + gx * scale + dx, y = y0 + gy * scale + dy;
            // Clipping each pixel lets a caption run over the edge of a small image without
            // writing outside the buffer.
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = p[1] = p[2] = 250;
          }
        }
      }
    }
  }
}

// A portrait: backdrop with a window frame, dark textured hair, a shaded face with pores and
// blemishes, eyes, brows and lips, a shirt, and a caption.
std::vector<unsigned char> Portrait(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  // The fixed seed makes the portrait repeatable from run to run. Pore noise is drawn while the
  // pixels are visited, so changing the order or number of draws changes all the noise after it.
  std::mt19937 rng(12);
  std::normal_distribution<double> pores(0.0, 7.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Sizes follow the image: at 640x480 the face is an ellipse centred on (320, 240) with radii
  // 121.6 and 153.6. The layers below are painted per pixel from back to front, so a later one
  // covers an earlier one and their order matters.
  const double cx = w * 0.5, cy = h * 0.5, rx = w * 0.19, ry = h * 0.32;
  std::vector<std::pair<double, double>> spots;
  // Blemish centres lie within 0.8 rx to either side of the middle and from 0.36 ry above it to
  // 0.84 ry below.
  for (int i = 0; i < 40; ++i) spots.push_back({cx + (unit(rng) - 0.5) * 1.6 * rx, cy + (unit(rng) - 0.3) * 1.2 * ry});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double r = 90 + 40.0 * y / h, g = 105 + 35.0 * y / h, b = 130 + 30.0 * y / h;
      if (x > w * 0.75 && x < w * 0.95 && y > h * 0.1 && y < h * 0.55) {  // a window, hard edges
        const bool bar = std::abs(x - w * 0.85) < 3 || std::abs(y - h * 0.32) < 3;
        r = g = b = bar ? 40 : 225;
      }
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      // Squared distance in units of the radii: 0 at the centre, 1 on the outline. It serves both
      // as the face mask and for the shading.
      const double face = dx * dx + dy * dy;
      // The hair ellipse is wider than the face and shifted up. Inside the face outline it is
      // painted only above the hairline at cy - 0.62 ry, and the face test below starts at that
      // same height, so the two meet without overlapping.
      const double hx = (x - cx) / (rx * 1.25), hy = (y - cy + ry * 0.18) / (ry * 1.05);
      if (hx * hx + hy * hy < 1.0 && (face > 1.0 || y < cy - ry * 0.62)) {  // hair strands
        const double strand = 0.5 + 0.5 * std::sin(x * 0.9 + std::sin(y * 0.05) * 6.0);
        r = 55 + 35 * strand + pores(rng) * 0.8;
        g = 38 + 25 * strand;
        b = 28 + 15 * strand;
      }
      // The neck starts above the chin, and the face painted after it covers the overlap, so no
      // gap shows between them.
      if (std::abs(x - cx) < rx * 0.42 && y > cy + ry * 0.8 && y < h * 0.86) {  // neck
        r = 190, g = 140, b = 115;
        r += pores(rng), g += pores(rng) * 0.8, b += pores(rng) * 0.7;
      }
      if (face < 1.0 && y >= cy - ry * 0.62) {
        // Brightness falls from 1.0 at the centre to 0.78 at the outline, taking red from 222 to
        // about 173. The channels share one noise value, so pores change brightness more than hue.
        const double shade = 1.0 - 0.22 * face;
        const double noise = pores(rng);
        r = 222 * shade + noise, g = 170 * shade + noise * 0.85, b = 142 * shade + noise * 0.75;
        for (const auto& s : spots) {
          const double d = std::hypot(x - s.first, y - s.second);
          if (d < 3.0) r -= 25, g -= 30, b -= 25;  // blemishes
        }
        // Both eyes come from the same formulas, mirrored by side. White, iris and pupil overwrite
        // one another in that order, so the smallest must stay last.
        for (int side : {-1, 1}) {
          const double ex = (x - (cx + side * rx * 0.42)) / (rx * 0.23), ey = (y - (cy - ry * 0.12)) / (ry * 0.07);
          const double eye = ex * ex + ey * ey;
          if (eye < 1.0) {
            r = 238, g = 236, b = 230;
            const double iris = std::hypot(x - (cx + side * rx * 0.42), y - (cy - ry * 0.12));
            if (iris < ry * 0.07) r = 90, g = 60, b = 35;
            if (iris < ry * 0.03) r = g = b = 15;
          }
          if (eye >= 1.0 && eye < 1.5 && y < cy - ry * 0.12) r = 60, g = 40, b = 35;  // lid line
          const double bx = (x - (cx + side * rx * 0.42)) / (rx * 0.3), by = (y - (cy - ry * 0.27)) / (ry * 0.035);
          if (bx * bx + by * by < 1.0) r = 70, g = 45, b = 30;  // brows
        }
        const double lx = (x - cx) / (rx * 0.35), ly = (y - (cy + ry * 0.5)) / (ry * 0.08);
        if (lx * lx + ly * ly < 1.0) r = 185 + noise, g = 80, b = 85;
        // Multiplying instead of setting a colour keeps the shading and pores under the nose line.
        if (std::abs(x - cx) < 2 && y > cy && y < cy + ry * 0.3) r *= 0.9, g *= 0.9, b *= 0.9;  // nose
      }
      if (y >= h * 0.86) r = 40, g = 70, b = 150;  // shirt
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = Clamp(r), p[1] = Clamp(g), p[2] = Clamp(b);
    }
  }
  // At 640x480 the scale is 3, so each letter takes 18 pixels and the ten characters end near x =
  // 212. The max keeps the text visible on images less than 160 rows high.
  Text(rgb, w, h, w / 20, h * 9 / 10, std::max(1, h / 160), "VEK BEAUTY");
  return rgb;
}

// Before and after side by side.
std::vector<unsigned char> SideBySide(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w,
                                      int h) {
  // Both images must be w x h RGB. An output row is 6 * w bytes, the first image filling its first
  // 3 * w and the second the rest.
  std::vector<unsigned char> out(static_cast<size_t>(w) * 2 * h * 3);
  for (int y = 0; y < h; ++y) {
    std::copy_n(&a[static_cast<size_t>(y) * w * 3], w * 3, &out[static_cast<size_t>(y) * w * 6]);
    std::copy_n(&b[static_cast<size_t>(y) * w * 3], w * 3, &out[static_cast<size_t>(y) * w * 6 + w * 3]);
  }
  return out;
}

}  // namespace

VEKCLI_DEMO(facebeauty, "face beauty and whitening by a colour table, NV12 and RGB, local and asynchronous") {
  // Both levels are limited to 0..100 whatever is given on the command line.
  const int beauty = std::min(100, std::max(0, options.Int("beauty", 70)));
  const int whitening = std::min(100, std::max(0, options.Int("whitening", 50)));
  const std::string out = options.out_dir + "/";
  const std::string table = out + "facebeauty_warm.lut";
  // The table must be on disk before any engine is created, because the engines receive its path.
  if (!vek::luttable::Write(table, vek::luttable::WarmWhitening())) {
    std::printf("   cannot write %s\n", table.c_str());
    return 1;
  }
  int w = 640, h = 480;
  std::vector<unsigned char> rgb;
  if (!options.input.empty() && vekcli::ReadPPM(options.input, rgb, w, h)) {
    // Rows are copied one by one since the old and new strides differ: 641x481 becomes 640x480,
    // with 1923 bytes per source row and 1920 per new row. A side of 1 becomes 0 here and is
    // caught by the size check that follows.
    if (w % 2 != 0 || h % 2 != 0) {  // NV12 needs even sizes: drop a last odd column / row
      const int ew = w & ~1, eh = h & ~1;
      std::vector<unsigned char> even(static_cast<size_t>(ew) * eh * 3);
      for (int y = 0; y < eh; ++y) std::copy_n(&rgb[static_cast<size_t>(y) * w * 3], ew * 3, &even[static_cast<size_t>(y) * ew * 3]);
      rgb.swap(even);
      w = ew;
      h = eh;
    }
  } else {
    if (!options.input.empty()) std::printf("   %s is no readable PPM; using the generated portrait\n", options.input.c_str());
    rgb = Portrait(w, h);
  }
  if (w < 2 || h < 2) {
    std::printf("   image too small (%dx%d)\n", w, h);
    return 1;
  }
  std::printf("   image %dx%d (%s), beauty %d, whitening %d, table %s\n", w, h,
              options.input.empty() ? "generated portrait" : options.input.c_str(), beauty, whitening, table.c_str());

  vek::SetEmulateGpuModes(true);  // running mode 12 ("Lutu8") on the processor
  VEKInitParam_ param;
  VEKGetInitParam4CPU(1, &param);
  VEKHANDLE ctx = nullptr;
  if (VEKInitialize(param, &ctx) != VEK_OK) return 1;
  const double budget = options.quick ? 5 : 200;
  int rc = 0;

  std::vector<unsigned char> nv12(static_cast<size_t>(w) * h * 3 / 2), work, after_nv12(rgb.size()), after_rgb;
  // The NV12 "before" picture is itself taken through NV12 and back. The comparison then shows
  // what the engine did and not the loss from reduced chroma.
  vek::rgb2nv12(rgb.data(), nv12.data(), w, h);
  std::vector<unsigned char> before(rgb.size());
  vek::nv122rgb(nv12.data(), before.data(), w, h);
  struct Mode {
    int mode;
    const char* layer;
  };
  // A mode whose engine cannot be created marks the run as failed, but the other mode is still
  // tried.
  for (const Mode m : {Mode{0, "Lut"}, Mode{12, "Lutu8"}}) {
    VEKHANDLE engine = nullptr;
    int ret = VEKFaceBeautyCreateWithLutFile(ctx, w, h, beauty, whitening, table.c_str(), m.mode, &engine, false, 0);
    if (ret != VEK_OK) {
      std::printf("   mode %d: create failed (%d)\n", m.mode, ret);
      rc = 1;
      continue;
    }
    // The engine changes the frame in place, so each timed repetition starts from a fresh copy;
    // otherwise the effect would pile up. The time shown therefore includes that copy.
    const double t_nv12 = vekcli::TimeIt([&] {
      work = nv12;
      ret = VEKFaceBeautyProcess(engine, work.data(), VEKIMGFMT_NV12);
    }, budget);
    vek::nv122rgb(work.data(), after_nv12.data(), w, h);
    // The result is OR-ed in, so a failure left by the NV12 pass is not hidden by a successful RGB
    // pass.
    const double t_rgb = vekcli::TimeIt([&] {
      after_rgb = rgb;
      ret |= VEKFaceBeautyProcess(engine, after_rgb.data(), VEKIMGFMT_RGB);
    }, budget);
    if (ret != VEK_OK) rc = 1;
    std::printf("   %-5s (mode %2d): NV12 %.2f ms, RGB %.2f ms per frame\n", m.layer, m.mode, t_nv12, t_rgb);
    const std::string name = out + "facebeauty_" + m.layer;
    vekcli::WritePPM(name + "_nv12_compare.ppm", SideBySide(before, after_nv12, w, h).data(), w * 2, h);
    vekcli::WritePPM(name + "_rgb_compare.ppm", SideBySide(rgb, after_rgb, w, h).data(), w * 2, h);
    VEKFaceBeautyDestroy(engine);
  }
  vekcli::WritePPM(out + "facebeauty_before.ppm", rgb.data(), w, h);
  // after_rgb holds the RGB result of the last mode that ran, normally mode 12.
  vekcli::WritePPM(out + "facebeauty_after.ppm", after_rgb.data(), w, h);

  // Beauty alone and whitening alone, to see each.
  for (const auto& levels : {std::pair<int, int>{beauty, 0}, std::pair<int, int>{0, whitening}}) {
    VEKHANDLE engine = nullptr;
    if (VEKFaceBeautyCreateWithLutFile(ctx, w, h, levels.first, levels.second, table.c_str(), 0, &engine, false, 0) != VEK_OK) {
      rc = 1;
      continue;
    }
    // Processing overwrites its input, and rgb is needed unchanged for the second pair of levels.
    std::vector<unsigned char> frame = rgb;
    if (VEKFaceBeautyProcess(engine, frame.data(), VEKIMGFMT_RGB) != VEK_OK) rc = 1;
    vekcli::WritePPM(out + (levels.second == 0 ? "facebeauty_beauty_only.ppm" : "facebeauty_whitening_only.ppm"),
                     frame.data(), w, h);
    VEKFaceBeautyDestroy(engine);
  }

  // The asynchronous engine: the caller hands a frame over and takes the previous one's result.
  VEKHANDLE sync = nullptr, async = nullptr;
  // The asynchronous engine is created only once the synchronous one exists. Both handles start as
  // null, so the cleanup below can tell which were made.
  if (VEKFaceBeautyCreateWithLutFile(ctx, w, h, beauty, whitening, table.c_str(), 12, &sync, false, 0) == VEK_OK &&
      VEKFaceBeautyCreateWithLutFile(ctx, w, h, beauty, whitening, table.c_str(), 12, &async, true, 0) == VEK_OK) {
    const int frames = options.quick ? 3 : 20;
    double caller_ms = 0, sync_ms = 0;
    for (int i = 0; i < frames; ++i) {
      // Both engines get the same untouched frame in turn, so the two sums can be compared.
      work = nv12;
      sync_ms += vekcli::TimeIt([&] { VEKFaceBeautyProcess(sync, work.data(), VEKIMGFMT_NV12); }, 0);
      work = nv12;
      caller_ms += vekcli::TimeIt([&] { VEKFaceBeautyProcess(async, work.data(), VEKIMGFMT_NV12); }, 0);
      // Waits for 1.5 times the mean synchronous time so far: with a mean of 4 ms, about 6 ms.
      // Without this pause the next frame would arrive while the previous one may still be in
      // work, and the caller's time would include waiting for it.
      vekcli::TimeIt([] {}, sync_ms / (i + 1) * 1.5);  // frames come at camera pace
    }
    std::printf("   asynchronous: the caller spends %.2f ms per frame (synchronous: %.2f ms), one frame late\n",
                caller_ms / frames, sync_ms / frames);
  } else {
    rc = 1;
  }
  // The engines are destroyed before the context they were created from.
  if (sync) VEKFaceBeautyDestroy(sync);
  if (async) VEKFaceBeautyDestroy(async);
  VEKUninitialize(ctx);
  std::printf("   wrote facebeauty_before.ppm, facebeauty_after.ppm, facebeauty_{Lut,Lutu8}_{nv12,rgb}_compare.ppm,\n"
              "         facebeauty_beauty_only.ppm, facebeauty_whitening_only.ppm, facebeauty_warm.lut\n");
  return rc;
}
