// Helpers of the media tests: fixture files, the frames the library says it decoded, and decoded
// pictures brought to RGB for the fixture comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "tools/fixtures/vekfixtures.h"
#include "vek/vekimgdef.h"

namespace vek {
namespace test {

// A cached fixture video (made on first use, kept between runs).
inline std::string FixtureVideo(const vekfixtures::VideoSpec& spec, const std::string& ext = "mp4") {
  std::string path = vekfixtures::CachedVideo(vekfixtures::CacheDir(), spec, ext);
  EXPECT_FALSE(path.empty()) << spec.FileName(ext);
  return path;
}

inline vekfixtures::VideoSpec Spec(int w, int h, int frames = 30, int rotation = 0) {
  vekfixtures::VideoSpec spec;
  spec.width = w;
  spec.height = h;
  spec.frames = frames;
  spec.rotation = rotation;
  return spec;
}

// What vek_media reports for every frame it hands out (its debug line).
struct Decoded {
  int seek = -1, asked = -1, frame = -1, w = 0, h = 0, code = -1;
};

inline std::vector<Decoded> DecodedFrames(const LogCapture& log) {
  std::vector<Decoded> out;
  for (const LogLine& line : log.Lines()) {
    Decoded d;
    if (line.tag == "vek_media" &&
        std::sscanf(line.text.c_str(), "GetDecoderFrame seek %d index %d -> frame %d, %dx%d code %d", &d.seek,
                    &d.asked, &d.frame, &d.w, &d.h, &d.code) == 6) {
      out.push_back(d);
    }
  }
  return out;
}

// A decoded frame as packed RGB.
inline std::vector<unsigned char> AsRgb(const std::vector<unsigned char>& frame, int w, int h, _VEKImgFmt fmt) {
  if (fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV21) {
    return vekfixtures::SemiPlanarToRgb(frame.data(), w, h, fmt == VEKIMGFMT_NV21);
  }
  std::vector<unsigned char> rgb(frame.begin(), frame.begin() + static_cast<size_t>(w) * h * 3);
  if (fmt == VEKIMGFMT_BGR) {
    for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  }
  return rgb;
}

// The largest FrameError a correctly decoded frame shows (lossy coding, 4:2:0, scaling: about 2 is
// usual). The next frame differs in at least one ninth of the cells by 192 in blue, about 7.
constexpr double kFrameTolerance = 4.0;

}  // namespace test
}  // namespace vek
