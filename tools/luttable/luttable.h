// Colour look-up tables of face whitening, written by our own code for tests, the demo and the
// benchmarks. A table is a side x side RGBA image of a colour cube: side 512 holds 64 levels in
// 8 x 8 tiles of 64 x 64, blue choosing the tile in row order, red running across it and green
// down (alpha 255). A table file holds exactly those side x side x 4 bytes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vek {
namespace luttable {

constexpr int kSide = 512;  // the side the face-beauty engine uses (1 MiB)

// Levels of a side: n^2 for a side of n^3; 0 when the side is not such a cube.
int LevelsOfSide(int side);

// The table whose cube holds colour(r, g, b) at every level, all values 0..1.
std::vector<unsigned char> Make(int side, const std::function<void(double r, double g, double b, double out[3])>& colour);
// Every colour maps to itself.
std::vector<unsigned char> Identity(int side = kSide);
// Whitening with a warm tint: each channel lifted by a soft curve, red most and blue least.
std::vector<unsigned char> WarmWhitening(int side = kSide);
// The colour WarmWhitening holds for a colour (0..255 each), before rounding to bytes.
void WarmWhiteningColour(double r, double g, double b, double out[3]);

// Writes the bytes to path; false when the file cannot be written.
bool Write(const std::string& path, const std::vector<unsigned char>& table);

}  // namespace luttable
}  // namespace vek
