/*
 * Samples a colour function on a regular cube and lays the samples out as one square RGBA image.
 * The two ready-made tables only hand Make a different function, and a side that is not a suitable
 * cube comes back as an empty vector, which callers should test for. Write stores the raw bytes
 * with no header.
 */
#include "tools/luttable/luttable.h"

#include <cmath>
#include <fstream>

namespace vek {
namespace luttable {

namespace {

// Lift of a value 0..1 by a soft curve that keeps black and white: x + k x (1 - x).
double Lift(double x, double k) { return x + k * x * (1.0 - x); }

unsigned char Byte(double v) {
  // The clamp comes before the cast because converting a double outside 0..255 to a byte is
  // undefined.
  const double scaled = std::round(v * 255.0);
  return static_cast<unsigned char>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
}

}  // namespace

int LevelsOfSide(int side) {
  for (int n = 2; n <= 16; ++n) {
    // Side 512 matches at n = 8 and returns 64, which is the level count and also the edge of a
    // tile in pixels.
    if (n * n * n == side) return n * n;
  }
  return 0;
}

std::vector<unsigned char> Make(int side, const std::function<void(double, double, double, double[3])>& colour) {
  const int n = LevelsOfSide(side);
  if (n == 0) return {};
  const int tiles = side / n;
  std::vector<unsigned char> table(static_cast<size_t>(side) * side * 4);
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        double out[3];
        // Dividing by n - 1 makes the last level exactly 1.0, so pure white is in the table; n is
        // at least 4 here.
        colour(r / double(n - 1), g / double(n - 1), b / double(n - 1), out);
        // With side 512, b = 10, g = 3, r = 5 lands in tile column 2 of row 1: x = 2 * 64 + 5 =
        // 133, y = 64 + 3 = 67.
        const int x = (b % tiles) * n + r, y = (b / tiles) * n + g;
        unsigned char* p = &table[(static_cast<size_t>(y) * side + x) * 4];
        p[0] = Byte(out[0]);
        p[1] = Byte(out[1]);
        p[2] = Byte(out[2]);
        p[3] = 255;
      }
    }
  }
  return table;
}

std::vector<unsigned char> Identity(int side) {
  return Make(side, [](double r, double g, double b, double out[3]) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
  });
}

void WarmWhiteningColour(double r, double g, double b, double out[3]) {
  out[0] = Lift(r / 255.0, 0.45) * 255.0;
  out[1] = Lift(g / 255.0, 0.38) * 255.0;
  out[2] = Lift(b / 255.0, 0.28) * 255.0;
}

std::vector<unsigned char> WarmWhitening(int side) {
  return Make(side, [](double r, double g, double b, double out[3]) {
    WarmWhiteningColour(r * 255.0, g * 255.0, b * 255.0, out);
    for (int c = 0; c < 3; ++c) out[c] /= 255.0;
  });
}

bool Write(const std::string& path, const std::vector<unsigned char>& table) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  return static_cast<bool>(out);
}

}  // namespace luttable
}  // namespace vek
