// Chroma-key footage made by our own code: a figure in red and skin tones in front of an uneven
// green (or blue) screen, brighter on one side, darker at the bottom, with sensor noise, and the
// figure's edge tinted by the light the screen throws on it. The tests, the benchmark and
// vekcli's chroma-key demo key it; phase moves the figure, so consecutive phases make a clip.
//   auto rgb = vek::test::ScreenFrameRgb(1280, 720);            // w x h x 3 bytes, RGB
//   auto truth = vek::test::ScreenFrameCoverage(1280, 720);      // 255 on the figure, 0 on the screen
#pragma once

#include <vector>

namespace vek {
namespace test {

enum class Screen { kGreen, kBlue };

// Packed RGB, w x h (any positive size).
std::vector<unsigned char> ScreenFrameRgb(int w, int h, Screen screen = Screen::kGreen, double phase = 0.0);
// How much of each pixel the figure covers: 255 inside, 0 where only the screen shows, a ramp of a
// few pixels across the outline.
std::vector<unsigned char> ScreenFrameCoverage(int w, int h, double phase = 0.0);
// Whether the pixel lies in the figure's spill band (inside, near the outline), where the screen's
// light tints it.
bool InSpillBand(int w, int h, int x, int y, double phase = 0.0);
// The screen's colour before shading and noise.
void ScreenColour(Screen screen, unsigned char rgb[3]);

}  // namespace test
}  // namespace vek
