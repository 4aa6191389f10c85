/*
 * Reads and writes 8-bit binary PPM and PGM files, draws lines into RGB buffers and paints a
 * synthetic test scene. Pixels are packed row by row from the top without padding, so the RGB
 * pixel (x, y) starts at byte (y * w + x) * 3, and callers must pass buffers that match the w and
 * h they give. InputOrSample ties the reader to the scene: it tries the input file first and
 * paints the scene when that fails. The functions share no state beyond their arguments.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tools/vekcli/vekcli.h"

namespace vekcli {

bool WritePPM(const std::string& path, const unsigned char* rgb, int w, int h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  // Widening w first makes the whole product size_t arithmetic instead of int.
  size_t bytes = static_cast<size_t>(w) * h * 3;
  bool ok = std::fwrite(rgb, 1, bytes, f) == bytes;
  // fclose comes first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

bool WritePGM(const std::string& path, const unsigned char* gray, int w, int h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  size_t bytes = static_cast<size_t>(w) * h;
  bool ok = std::fwrite(gray, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
}

bool ReadPPM(const std::string& path, std::vector<unsigned char>& rgb, int& w, int& h) {
  struct stat st;
  // The size check below relies on st_size, which describes the content only for a regular file,
  // so directories and pipes are turned away.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int maxval = 0;
  // fgetc takes the single whitespace byte after 255, leaving the file at the first pixel. A
  // header with a # comment does not match the format and is refused.
  bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
            w <= 16384 && h <= 16384 && std::fgetc(f) != EOF;
  // The header is the file's word only: the pixels it announces must be in the file before
  // anything is allocated for them.
  const size_t bytes = ok ? static_cast<size_t>(w) * h * 3 : 0;
  const long pixels_at = ok ? std::ftell(f) : -1;
  // Comparing the position first keeps the unsigned subtraction from wrapping. A 2 x 2 picture
  // with an 11-byte header needs 12 more bytes, so 23 in all; extra bytes at the end are accepted.
  ok = ok && pixels_at >= 0 && static_cast<uint64_t>(st.st_size) >= static_cast<uint64_t>(pixels_at) &&
       static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(pixels_at) >= bytes;
  if (ok) {
    rgb.resize(bytes);
    ok = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
  }
  std::fclose(f);
  return ok;
}

void DrawLine(std::vector<unsigned char>& rgb, int w, int h, float x0, float y0, float x1, float y1,
              const unsigned char colour[3], int radius) {
  // Converting NaN or infinity to int is undefined, so such lines are dropped before any
  // arithmetic.
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return;
  const float length = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
  // Bounds the loop: a line spanning more than 100000 pixels on either axis is not drawn at all.
  if (length > 1e5f) return;
  // Dots lie at most one pixel apart on the longer axis, so the line has no gaps. From (0, 0) to
  // (10, 4) the length is 10, giving 11 steps and 12 dots. The + 1 also keeps t from dividing by
  // zero when both ends coincide.
  const int steps = static_cast<int>(length) + 1;
  for (int i = 0; i <= steps; ++i) {
    const float t = static_cast<float>(i) / steps;
    const int x = static_cast<int>(x0 + (x1 - x0) * t), y = static_cast<int>(y0 + (y1 - y0) * t);
    // Clamping trims a dot that straddles the edge; for one wholly outside, the range is empty and
    // nothing is written.
    for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, h - 1); ++yy) {
      for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, w - 1); ++xx) {
        unsigned char* p = &rgb[(static_cast<size_t>(yy) * w + xx) * 3];
        p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
      }
    }
  }
}

// A scene with what the image functions care about: smooth gradients, hard edges, saturated
// patches, a skin-toned disc and fine texture.
std::vector<unsigned char> SampleImage(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  const unsigned char patches[6][3] = {{230, 30, 30}, {30, 200, 40}, {30, 60, 220},
                                       {240, 220, 30}, {250, 250, 250}, {10, 10, 10}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // A picture one pixel wide would divide by zero without the guard.
      p[0] = static_cast<unsigned char>(255 * x / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<unsigned char>(255 * y / (h > 1 ? h - 1 : 1));
      // Stays between 28 and 228, so it fits a byte without wrapping.
      p[2] = static_cast<unsigned char>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
      if (y > h * 3 / 4) {
        // Six equal bands across the bottom quarter: with w = 600, x = 250 gives 1500 / 600 = 2,
        // the blue patch.
        const unsigned char* c = patches[(x * 6 / w) % 6];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      }
      double dx = x - w * 0.5, dy = y - h * 0.4, r = h * 0.2;
      // The disc ends at 0.6 of the height, above the patches, so the two do not overlap.
      if (dx * dx + dy * dy < r * r) p[0] = 224, p[1] = 172, p[2] = 140;
      // Only the white squares of this 4-pixel checkerboard are painted; the others keep the
      // gradient or whatever was drawn before.
      if (((x / 4) + (y / 4)) % 2 == 0 && x < w / 8 && y < h / 8) p[0] = p[1] = p[2] = 255;
    }
  }
  return rgb;
}

// Without --input, the scene takes the size the caller put in w and h.
std::vector<unsigned char> InputOrSample(const Options& options, int& w, int& h) {
  std::vector<unsigned char> rgb;
  if (!options.input.empty() && ReadPPM(options.input, rgb, w, h)) return rgb;
  return SampleImage(w, h);
}

}  // namespace vekcli
