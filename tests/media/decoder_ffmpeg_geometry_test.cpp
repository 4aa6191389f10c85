// Which frame the file decoder asks for, at which size it decodes, which window it crops and how it
// turns the picture, read from the library's own account of each decode and from the pixels of
// fixtures that show their frame index and their coordinates.
#include <gtest/gtest.h>

#include <string>

#include "media/media_test_util.h"
#include "support/reportcapture.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace test {
namespace {

enum class Fetch { kNext, kDuration, kDurStep, kAt };

struct GeometryCase {
  const char* name;
  int src_w, src_h, frames, rotation;  // display size of the fixture
  int w, h;
  _VEKImgFmt fmt;
  Fetch fetch;
  float param;  // play time (ms), step, or position
  int fetches;  // the last of this many equal fetches is checked
  // expected
  int decode_w, decode_h;  // handed to the library (stored orientation)
  int asked;               // index handed to the library
  int win_x, win_y;        // crop window in the decoded picture (display orientation), 0, 0 when none
  int frame;               // frame that comes out
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

// The window of the source's display picture that a fetch of w x h shows, from the decoded size in
// display orientation (dw x dh) and the crop offset in it.
vekfixtures::Window SourceWindow(const GeometryCase& c) {
  const bool turned = c.rotation == 90 || c.rotation == 270;
  const double dw = turned ? c.decode_h : c.decode_w, dh = turned ? c.decode_w : c.decode_h;
  const double sx = c.src_w / dw, sy = c.src_h / dh;
  return {c.win_x * sx, c.win_y * sy, c.w * sx, c.h * sy};
}

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, DecodesCropsAndTurnsAsAsked) {
  const GeometryCase& c = GetParam();
  VEKMediaSetDecoderThreads(1);
  const std::string path = FixtureVideo(Spec(c.src_w, c.src_h, c.frames, c.rotation));
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(path, false), VEK_OK);
  int w = 0, h = 0, frames = 0, rotation = -1;
  float duration = 0;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &frames, &rotation, &duration), VEK_OK);
  EXPECT_EQ(w, c.src_w);
  EXPECT_EQ(h, c.src_h);
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(rotation, c.rotation);

  LogCapture log;
  VEKMediaFrame out;
  for (int i = 0; i < c.fetches; ++i) {
    VEKErrorCode_ ret = VEK_OK;
    switch (c.fetch) {
      case Fetch::kNext: ret = decoder.GetNextFrame(c.w, c.h, c.fmt, out); break;
      case Fetch::kDuration: ret = decoder.GetNextFrameWithDuration(c.w, c.h, c.fmt, c.param, out); break;
      case Fetch::kDurStep: ret = decoder.GetNextDurFrame(c.w, c.h, c.fmt, static_cast<int>(c.param), out); break;
      case Fetch::kAt: ret = decoder.GetFrameAt(c.param, c.w, c.h, c.fmt, out); break;
    }
    ASSERT_EQ(ret, VEK_OK) << log.Dump();
  }
  const std::vector<Decoded> decoded = DecodedFrames(log);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(c.fetches)) << log.Dump();
  EXPECT_EQ(decoded.back().w, c.decode_w);
  EXPECT_EQ(decoded.back().h, c.decode_h);
  EXPECT_EQ(decoded.back().asked, c.asked);
  EXPECT_EQ(decoded.back().frame, c.frame);
  EXPECT_EQ(decoded.back().seek, c.fetch == Fetch::kAt ? 1 : 0);

  const size_t bytes = c.fmt == VEKIMGFMT_NV12 || c.fmt == VEKIMGFMT_NV21 ? static_cast<size_t>(c.w) * c.h * 3 / 2
                                                                          : static_cast<size_t>(c.w) * c.h * 3;
  ASSERT_EQ(out->size(), bytes);
  const std::vector<unsigned char> rgb = AsRgb(*out, c.w, c.h, c.fmt);
  const vekfixtures::Window window = SourceWindow(c);
  const double error = vekfixtures::FrameError(rgb.data(), c.w, c.h, c.src_w, c.src_h, c.frame, window);
  EXPECT_GE(error, 0);
  EXPECT_LT(error, kFrameTolerance) << "window " << window.x << "," << window.y << " " << window.w << "x" << window.h;
}

// clang-format off
const GeometryCase kGeometry[] = {
  // 1920 x 1080 to a square NV12 frame: decoded whole, the centre window cut out (chroma at 210).
  {"full_hd_square_nv12", 1920, 1080, 3, 0, 1080, 1080, VEKIMGFMT_NV12, Fetch::kNext, 0, 1, 1920, 1080, 0, 420, 0, 0},
  // Same aspect: decoded straight at the requested size, nothing cut.
  {"hd_half_nv12", 1280, 720, 3, 0, 640, 360, VEKIMGFMT_NV12, Fetch::kNext, 0, 1, 640, 360, 0, 0, 0, 0},
  {"hd_half_bgr", 1280, 720, 3, 0, 640, 360, VEKIMGFMT_BGR, Fetch::kNext, 0, 2, 640, 360, 0, 0, 0, 1},
  // Stored 1920 x 1080 turned by 90: decoded in stored orientation, then turned upright.
  {"rotation_90_full", 1080, 1920, 2, 90, 1080, 1920, VEKIMGFMT_NV12, Fetch::kNext, 0, 1, 1920, 1080, 0, 0, 0, 0},
  {"rotation_90_crop_rgb", 180, 320, 30, 90, 180, 180, VEKIMGFMT_RGB, Fetch::kNext, 0, 1, 320, 180, 0, 0, 70, 0},
  {"rotation_180_crop_nv21", 320, 180, 30, 180, 180, 180, VEKIMGFMT_NV21, Fetch::kNext, 0, 1, 320, 180, 0, 70, 0, 0},
  {"rotation_270_crop_rgb", 180, 320, 30, 270, 180, 180, VEKIMGFMT_RGB, Fetch::kNext, 0, 1, 320, 180, 0, 0, 70, 0},
  // GetFrameAt never crops: the whole picture is stretched to the size.
  {"frame_at_stretches", 320, 180, 30, 0, 100, 100, VEKIMGFMT_RGB, Fetch::kAt, 0.5f, 1, 100, 100, 15, 0, 0, 15},
  {"frame_at_end", 128, 96, 300, 0, 128, 96, VEKIMGFMT_RGB, Fetch::kAt, 1.0f, 1, 128, 96, 300, 0, 0, 299},
  {"frame_at_start", 128, 96, 300, 0, 128, 96, VEKIMGFMT_RGB, Fetch::kAt, 0.002f, 1, 128, 96, 0, 0, 0, 0},
  // Play time: int(30 * 500 / 1000) = 15, taken after the frame before it.
  {"duration_picks_frame", 320, 180, 30, 0, 160, 90, VEKIMGFMT_RGB, Fetch::kDuration, 500.0f, 1, 160, 90, 15, 0, 0, 15},
  // Steps 0 and 1 both hand out the next frame; step 3 passes over two.
  {"dur_step_0", 320, 180, 30, 0, 160, 90, VEKIMGFMT_RGB, Fetch::kDurStep, 0, 2, 160, 90, 0, 0, 0, 1},
  {"dur_step_1", 320, 180, 30, 0, 160, 90, VEKIMGFMT_RGB, Fetch::kDurStep, 1, 2, 160, 90, 0, 0, 0, 1},
  {"dur_step_3", 320, 180, 30, 0, 160, 90, VEKIMGFMT_RGB, Fetch::kDurStep, 3, 2, 160, 90, 2, 0, 0, 5},
  // Odd RGB sides: the decoded side is the requested one where even() would fall short of it.
  {"odd_square_rgb", 320, 180, 30, 0, 101, 101, VEKIMGFMT_RGB, Fetch::kNext, 0, 1, 178, 101, 0, 38, 0, 0},
  {"odd_wide_rgb", 320, 180, 30, 0, 301, 99, VEKIMGFMT_BGR, Fetch::kNext, 0, 1, 301, 168, 0, 0, 34, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Fetches, GeometryTest, ::testing::ValuesIn(kGeometry),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace vek
