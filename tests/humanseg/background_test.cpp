// The blender over replacement backgrounds: decoders by extension, the fall-backs to the default
// file and colour, the creation report, the still cache and its rotations, video pacing by the
// frame rate, the current background, NV21 frames over NV12 backgrounds, light fusion inside the
// frame, failures of the decoder, and the steady state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "blender_fixtures.h"
#include "humanseg/vekhumansegment_ops.h"
#include "support/alloccount.h"
#include "support/logcapture.h"
#include "support/reportcapture.h"
#include "support/strengthnet.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "tools/fixtures/vekfixtures.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vek/vekmediadecoder_rawrgb.h"
#include "vek/vekmediadecoder_videoasync.h"

namespace {

using blendtest::Bytes;
using blendtest::FrameBytes;
using vek::VEKHumanSegmentBlender;
using vek::VEKHumanSegmentBlenderPeer;
using vek::test::LogCapture;
using vek::test::ReportCapture;
// Tag the log checks look for on the blender's lines; where a test calls Count it matches by text
// alone, without this tag.
constexpr char kTag[] = "VEKHumanSegment";

// A decoder that hands out frames of one value per call and writes down what it was asked.
class FakeDecoder : public vek::VEKMediaDecoderInterface {
 public:
  // One recorded request. Hand fills it by position, so the field order here must match its
  // braces; t_ms is 0 for a plain "next" request.
  struct Call {
    std::string op;
    int w, h, fmt;
    float t_ms;
  };
  // The two arguments are what GetMediaType and GetFrameInfo answer later, and through them a test
  // decides how the blender treats this decoder.
  FakeDecoder(int type, float duration_ms) : type_(type), duration_ms_(duration_ms) {}
  VEKErrorCode_ Init(const std::string&, bool) override { return VEK_OK; }
  VEKErrorCode_ Init(const unsigned char*, int, int, _VEKImgFmt, bool) override { return VEK_OK; }
  // Counted rather than ignored, so that a test can tell that a replaced decoder was ended, and
  // ended once.
  VEKErrorCode_ Uninit() override {
    ++uninits;
    return VEK_OK;
  }
  // Recorded under its own name with time 0, so the pacing test can tell an unpaced step from a
  // timed one.
  VEKErrorCode_ GetNextFrame(int w, int h, _VEKImgFmt fmt, vek::VEKMediaFrame& out) override {
    return Hand("next", w, h, fmt, 0.f, out);
  }
  VEKErrorCode_ GetNextFrameWithDuration(int w, int h, _VEKImgFmt fmt, float t, vek::VEKMediaFrame& out) override {
    return Hand("duration", w, h, fmt, t, out);
  }
  // This call and GetFrameAt refuse without recording anything, so a blender that came to rely on
  // them would show up as a failure and not as an entry in calls.
  VEKErrorCode_ GetNextDurFrame(int, int, _VEKImgFmt, int, vek::VEKMediaFrame&) override { return VEK_ERR_NOT_SUPPORTED; }
  VEKErrorCode_ GetFrameAt(float, int, int, _VEKImgFmt, vek::VEKMediaFrame&) override { return VEK_ERR_NOT_SUPPORTED; }
  // Writes through all five pointers unchecked, so a caller must pass every one. Only the duration
  // varies between tests; size, frame count and rotation are fixed.
  VEKErrorCode_ GetFrameInfo(int* w, int* h, int* frames, int* rotation, float* duration) override {
    *w = 64, *h = 48, *frames = 30, *rotation = 0, *duration = duration_ms_;
    return VEK_OK;
  }
  VEKErrorCode_ GetMediaType(int* type) override {
    *type = type_;
    return VEK_OK;
  }

  std::vector<Call> calls;
  int uninits = 0;
  // Any value but VEK_OK makes Hand answer it and leave out as it was.
  VEKErrorCode_ code = VEK_OK;
  size_t short_by = 0;  // hand out this many bytes fewer than a frame

 private:
  // Both frame calls end here. Each success allocates a new buffer, so a frame the blender still
  // holds from an earlier call is never overwritten by a later one.
  VEKErrorCode_ Hand(const char* op, int w, int h, _VEKImgFmt fmt, float t, vek::VEKMediaFrame& out) {
    // Recorded before the failure check, so failed requests count too. The size after this push is
    // also the value of the frame: the first is filled with 1, the third with 3.
    calls.push_back({op, w, h, fmt, t});
    if (code != VEK_OK) return code;
    frame_ = std::make_shared<Bytes>(FrameBytes(w, h) - short_by, static_cast<unsigned char>(calls.size()));
    out = frame_;
    return VEK_OK;
  }
  int type_;
  float duration_ms_;
  vek::VEKMediaFrame frame_;
};

// Packed RGB of one colour.
Bytes Solid(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  // Widening w first makes the whole product a size_t, so a large picture can't overflow int.
  Bytes rgb(static_cast<size_t>(w) * h * 3);
  // The commas join the three channel writes into one statement, which is what keeps them all
  // inside the unbraced loop.
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
  return rgb;
}

// Each test gets its own directory and buffers. Show refills all three buffers on every call, so a
// test that wants to keep an earlier result must copy out_ first.
class Background : public testing::Test {
 protected:
  // A frame over the blender's background with mask 0 everywhere: out is the background itself.
  VEKErrorCode_ Show(VEKHumanSegmentBlender& blender, int w, int h, int rotation = 0, _VEKImgFmt fmt = VEKIMGFMT_NV12) {
    frame_ = blendtest::PatternFrame(w, h);
    mask_.assign(static_cast<size_t>(w) * h, 0);
    // The filler makes bytes that Process didn't write stand out from real output.
    out_.assign(FrameBytes(w, h), 0x5A);
    return blender.Process(frame_.data(), w, h, fmt, rotation, nullptr, out_.data(), mask_.data(), 1, 0, nullptr, 0,
                           nullptr);
  }
  // The mean RGB of a semi-planar frame.
  static std::vector<double> MeanRgb(const Bytes& yuv, int w, int h, bool nv21) {
    // Comparing in RGB makes the expected colours independent of the chroma order, but nv21 must
    // name the format the frame was produced in, or red and blue come out exchanged.
    const std::vector<uint8_t> rgb = vekfixtures::SemiPlanarToRgb(yuv.data(), w, h, nv21);
    std::vector<double> mean(3, 0);
    for (size_t i = 0; i < rgb.size(); ++i) mean[i % 3] += rgb[i];
    // Each channel has one sample per pixel, so the divisor is w * h and not the size of rgb.
    for (double& m : mean) m /= static_cast<double>(w) * h;
    return mean;
  }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed write is
  // reported, yet the path is still returned and the test runs on.
  std::string Still(const std::string& name, const Bytes& rgb, int w, int h) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(vekfixtures::WriteStill(path, rgb.data(), w, h)) << path;
    return path;
  }
  // The clip comes from the shared cache directory, not from dir_, so tests that need another name
  // take a Copy and leave the cached file alone. The default 12 frames at 30 fps last 400 ms.
  std::string Video(const std::string& ext, int frames = 12) {
    vekfixtures::VideoSpec spec;
    spec.width = 160, spec.height = 96, spec.frames = frames, spec.fps = 30;
    const std::string path = vekfixtures::CachedVideo(vekfixtures::CacheDir(), spec, ext);
    EXPECT_FALSE(path.empty());
    return path;
  }
  // The file at src copied under another name in the test's directory.
  std::string Copy(const std::string& src, const std::string& name) {
    const std::string dst = dir_.File(name);
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    return dst;
  }

  vek::test::TempDir dir_;
  Bytes frame_, mask_, out_;
};

// The upper-case names check that case doesn't matter. clip.mp4v holds the bytes of an ordinary
// mp4, so its refusal can only come from the name.
TEST_F(Background, TheExtensionChoosesTheDecoder) {
  const Bytes picture = vek::personframe::LandscapeRgb(96, 64);
  const std::string jpg = Still("bg.JPG", picture, 96, 64), png = Still("bg.png", picture, 96, 64);
  const std::string mov = Copy(Video("mov"), "clip.MOV"), mp4v = Copy(Video("mp4"), "clip.mp4v");
  enum Kind { kFile, kAsync, kNone };
  struct Case {
    std::string path;
    VEKErrorCode_ code;
    Kind kind;
    bool still;
  } cases[] = {{jpg, VEK_OK, kFile, true}, {png, VEK_OK, kFile, true}, {mov, VEK_OK, kAsync, false},
               {mp4v, VEK_ERR_BACKGROUND_FALLBACK, kNone, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
    LogCapture log;
    EXPECT_EQ(blender.SetBackground(c.path), c.code);
    // The request is logged with its path in every case, including the one that ends in the
    // fall-back.
    EXPECT_TRUE(log.Has(kTag, 1, "SetBackground:" + c.path));
    const auto& decoder = VEKHumanSegmentBlenderPeer::Decoder(blender);
    ASSERT_NE(decoder, nullptr);
    if (c.kind == kFile) {
      // The factory's choice shows only in the concrete type behind the interface, hence the
      // casts.
      EXPECT_NE(dynamic_cast<vek::VEKMediaDecoderFFMpeg*>(decoder.get()), nullptr);
    }
    if (c.kind == kAsync) {
      EXPECT_NE(dynamic_cast<vek::VEKMediaDecoderVideoAsync*>(decoder.get()), nullptr);
    }
    if (c.kind == kNone) {
      // The factory refuses mp4v; the colour stands in.
      EXPECT_TRUE(log.Has(kTag, 3, "create the decoder for " + c.path + " failed, ret:3")) << log.Dump();
      EXPECT_NE(dynamic_cast<vek::VEKMediaDecoderRawRGB*>(decoder.get()), nullptr);
    }
    EXPECT_EQ(VEKHumanSegmentBlenderPeer::Still(blender), c.still);
    // Run for the refused file too: after a fall-back the blender must still be able to produce
    // frames.
    EXPECT_EQ(Show(blender, 64, 36), VEK_OK);
  }
}

TEST_F(Background, VideosAskForHardwareDecodingAndPicturesDoNot) {
  // With hardware decoding forced on, a decoder asked for it tries the hardware first and says
  // that it falls back: the file decoder of a picture is never asked, the video's is.
  const std::string jpg = Still("bg.JPG", vek::personframe::LandscapeRgb(96, 64), 96, 64);
  const std::string mov = Copy(Video("mov"), "clip.MOV");
  // The mode is set by a free function and not on a blender, so it isn't undone when the blenders
  // go; the test sets -1 at its end.
  vek::SetHWDecodeMode(1);
  struct Case {
    std::string path;
    bool hardware;
  } cases[] = {{jpg, false}, {mov, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
    ASSERT_EQ(blender.SetBackground(c.path), VEK_OK);
    // For the video the count must be exactly one: a single hardware attempt per decoder created,
    // not one per frame or per retry.
    EXPECT_EQ(log.Count("decoder not support hardware , go back to soft decoder"), c.hardware ? 1 : 0) << log.Dump();
  }
  vek::SetHWDecodeMode(-1);
}

TEST_F(Background, EachDecoderCreationIsReported) {
  // The space in the name checks that it is reported unchanged, and the expected value below has
  // no directory part.
  const std::string mov = Copy(Video("mov", 12), "report clip.mov");
  // Must exist before SetBackground, since the decoder is created, and so reported, inside that
  // call.
  ReportCapture reports;
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  ASSERT_EQ(blender.SetBackground(mov), VEK_OK);
  vek::test::Report report;
  ASSERT_TRUE(reports.Find("vek_media_decoder_create", &report));
  EXPECT_EQ(report.level, 1);
  // Checked before the lookups, because operator[] on a map adds a missing key with an empty value
  // and would change the count.
  ASSERT_EQ(report.data.size(), 8u);
  EXPECT_EQ(report.data["file_path"], "report clip.mov");
  EXPECT_EQ(report.data["file_size"], std::to_string(std::filesystem::file_size(mov)));
  EXPECT_EQ(report.data["width"], "160");
  EXPECT_EQ(report.data["height"], "96");
  EXPECT_EQ(report.data["frames"], "12");
  EXPECT_EQ(report.data["rotate"], "0");
  float duration = 0;
  ASSERT_EQ(std::sscanf(report.data["duration"].c_str(), "%f", &duration), 1);
  // 12 frames at 30 fps give 0.4 s, so the duration is reported in milliseconds.
  EXPECT_NEAR(duration, 400.0f, 1.0f);
  // With "400.000000" the point is at index 3, and 3 + 7 equals the length of 10, which leaves
  // exactly six digits after it.
  EXPECT_EQ(report.data["duration"].find('.') + 7, report.data["duration"].size()) << "six decimals";
  EXPECT_GE(std::stoll(report.data["cost_time"]), 0);
}

// The colour in the first case is 0 while the default file is blue, so a blue result proves the
// file was used. The two colour cases have different top bytes, FF and 00, and both still expect
// the full colour.
TEST_F(Background, AMissingFileFallsBackToTheDefaultFileThenTheColour) {
  const std::string missing = dir_.File("gone.jpg");
  const std::string fallback = Still("default.png", Solid(32, 32, 0, 0, 255), 32, 32);
  struct Case {
    const char* name;
    std::string default_path;
    unsigned argb;
    std::string log;
    std::vector<double> rgb;
  } cases[] = {
      {"the default file", fallback, 0, "decode " + missing + " failed, ret:26,use default vbk:" + fallback, {0, 0, 255}},
      {"no default file: the colour", "", 0xFF00FF00u, "decode default vbk: failed, ret:26,use default color:ff00ff00",
       {0, 255, 0}},
      // The lowest byte is red, the next green, the third blue.
      {"a missing default file: the colour", dir_.File("gone too.png"), 0x00FF0000u,
       "decode default vbk:" + dir_.File("gone too.png") + " failed, ret:26,use default color:00ff0000", {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
    // Set first, because the fall-back is resolved while SetBackground runs.
    ASSERT_EQ(blender.SetDefaultBackground(c.default_path, c.argb), VEK_OK);
    LogCapture log;
    // The code is the same whether the default file or the colour stood in; only the log and the
    // picture tell them apart.
    EXPECT_EQ(blender.SetBackground(missing), VEK_ERR_BACKGROUND_FALLBACK);
    EXPECT_TRUE(log.Has(kTag, 3, "create the decoder for " + missing + " failed, ret:26")) << log.Dump();
    EXPECT_TRUE(log.Has(kTag, 3, c.log)) << log.Dump();
    ASSERT_EQ(Show(blender, 64, 36), VEK_OK);
    const std::vector<double> mean = MeanRgb(out_, 64, 36, false);
    // The tolerance of 3 absorbs the rounding of the trip through YUV and back.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], c.rgb[k], 3.0) << "channel " << k;
  }
}

TEST_F(Background, NV21FramesGetTheBackgroundsColoursNotItsSwappedPairs) {
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  // Red and blue are far apart on purpose: with swapped chroma pairs the means would land near 20
  // and 240 in the wrong channels.
  const Bytes orange = Solid(4, 4, 240, 140, 20);
  ASSERT_EQ(blender.SetBackground(orange.data(), 4, 4), VEK_OK);
  // One blender serves both formats at one size, with NV21 first. If the cached NV12 still were
  // swapped in place for NV21, the second pass would show the wrong colours.
  for (_VEKImgFmt fmt : {VEKIMGFMT_NV21, VEKIMGFMT_NV12}) {
    SCOPED_TRACE(fmt == VEKIMGFMT_NV21 ? "NV21" : "NV12");
    // Mask 0: the background copied through the blend.
    ASSERT_EQ(Show(blender, 64, 36, 0, fmt), VEK_OK);
    std::vector<double> mean = MeanRgb(out_, 64, 36, fmt == VEKIMGFMT_NV21);
    EXPECT_NEAR(mean[0], 240, 3); EXPECT_NEAR(mean[1], 140, 3); EXPECT_NEAR(mean[2], 20, 3);
    // No mask: the background copied straight.
    out_.assign(FrameBytes(64, 36), 0);
    // Reuses the frame_ that Show has just filled, this time with no mask pointer and has_mask 0.
    ASSERT_EQ(blender.Process(frame_.data(), 64, 36, fmt, 0, nullptr, out_.data(), nullptr, 0, 0, nullptr, 0, nullptr),
              VEK_OK);
    mean = MeanRgb(out_, 64, 36, fmt == VEKIMGFMT_NV21);
    EXPECT_NEAR(mean[0], 240, 3); EXPECT_NEAR(mean[1], 140, 3); EXPECT_NEAR(mean[2], 20, 3);
  }
}

TEST_F(Background, AStillIsDecodedOncePerSizeAndRotation) {
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  auto fake = std::make_shared<FakeDecoder>(vek::VEK_MEDIA_TYPE_IMAGE, 0.f);
  // The last argument marks the decoder as a still, which is what turns the cache on.
  VEKHumanSegmentBlenderPeer::Use(blender, fake, true);
  struct Step {
    int w, h, rotation;
    // The running total of decodes, not the number for this step. Going back to 64x36 at rotation
    // 0 raises it from 2 to 3, so the cache holds one entry and the turned frame had replaced the
    // first.
    size_t calls;
  } steps[] = {{64, 36, 0, 1}, {64, 36, 0, 1}, {64, 36, 90, 2}, {64, 36, 90, 2}, {64, 36, 0, 3}, {96, 54, 0, 4}};
  for (const Step& s : steps) {
    ASSERT_EQ(Show(blender, s.w, s.h, s.rotation), VEK_OK);
    EXPECT_EQ(fake->calls.size(), s.calls);
  }
  // Quarter turns decode at h x w, always as NV12.
  EXPECT_EQ(fake->calls[1].w, 36);
  EXPECT_EQ(fake->calls[1].h, 64);
  for (const auto& call : fake->calls) EXPECT_EQ(call.fmt, VEKIMGFMT_NV12);
  for (const auto& call : fake->calls) EXPECT_EQ(call.op, "next");
}

TEST_F(Background, QuarterTurnsNeverTurnTheDecodersOwnFrame) {
  // The raw RGB decoder keeps its frame per size: 90 and 270 both ask it for h x w.
  const int w = 64, h = 36;
  const Bytes picture = vek::personframe::LandscapeRgb(50, 70);
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  ASSERT_EQ(blender.SetBackground(picture.data(), 50, 70), VEK_OK);
  std::shared_ptr<vek::VEKMediaDecoderInterface> reference;
  // A second decoder made from the same picture supplies the expected frames, so nothing the
  // blender does to its own decoder's frame can leak into them.
  ASSERT_EQ(vek::VEKMediaDecoderCreate(picture.data(), 50, 70, VEKIMGFMT_RGB, false, reference), VEK_OK);
  vek::VEKMediaFrame upright;
  ASSERT_EQ(reference->GetNextFrame(h, w, VEKIMGFMT_NV12, upright), VEK_OK);
  // The order matters: 270 and the second 90 come after a quarter turn has used the same 36x64
  // frame. Had the first turn changed the decoder's frame, those passes would differ.
  for (int rotation : {90, 270, 90, 180}) {
    SCOPED_TRACE(testing::Message() << "rotation " << rotation);
    const bool quarter = rotation != 180;
    Bytes expect(FrameBytes(w, h));
    if (quarter) {
      // Copied before turning, because the Rotate calls below work in place and upright is needed
      // again for the next rotation.
      expect.assign(upright->begin(), upright->begin() + FrameBytes(w, h));
    } else {
      vek::VEKMediaFrame straight;
      ASSERT_EQ(reference->GetNextFrame(w, h, VEKIMGFMT_NV12, straight), VEK_OK);
      expect.assign(straight->begin(), straight->begin() + FrameBytes(w, h));
    }
    // The size before the turn: 36x64 for 90 and 270, and 64x36 for 180.
    const int dw = quarter ? h : w, dh = quarter ? w : h;
    vek::Rotate(expect.data(), dw, dh, 1, rotation, nullptr, nullptr, nullptr, VEKDATATYPE_U8);
    // The chroma plane starts after dw * dh luma bytes and turns as a half-size image of two
    // channels, so each chroma pair moves as a unit.
    vek::Rotate(expect.data() + dw * dh, dw / 2, dh / 2, 2, rotation, nullptr, nullptr, nullptr, VEKDATATYPE_U8);
    ASSERT_EQ(Show(blender, w, h, rotation), VEK_OK);
    int cw = 0, ch = 0;
    _VEKImgFmt fmt = VEKIMGFMT_GRAY;
    Bytes current(FrameBytes(w, h));
    // Shows that the reported background is the frame after the turn, at the size of the camera
    // frame and not at the decoding size.
    ASSERT_EQ(blender.GetCurBackground(&cw, &ch, &fmt, current.data()), VEK_OK);
    EXPECT_EQ(cw, w); EXPECT_EQ(ch, h); EXPECT_EQ(fmt, VEKIMGFMT_NV12);
    EXPECT_EQ(current, expect);
    EXPECT_EQ(out_, expect) << "mask 0 shows the background";
  }
}

// A timed step needs both a frame rate and a duration. At 25 fps it is 1000 / 25 = 40 ms; when
// either is missing the blender asks for plain next frames.
TEST_F(Background, VideosArePacedByTheFrameRate) {
  struct Case {
    const char* name;
    int fps;
    float duration;
    const char* op;
    float t_ms;
  } cases[] = {
      {"25 fps", 25, 1000.f, "duration", 40.f},
      {"30 fps", 30, 1000.f, "duration", static_cast<float>(1.0 / 30 * 1000.0)},
      {"no frame rate", 0, 1000.f, "next", 0.f},
      {"a video without duration", 25, 0.f, "next", 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
    ASSERT_EQ(blender.SetCurFrameRate(c.fps), VEK_OK);
    auto fake = std::make_shared<FakeDecoder>(vek::VEK_MEDIA_TYPE_VIDEO, c.duration);
    VEKHumanSegmentBlenderPeer::Use(blender, fake, false);
    // The third frame is turned by 90 degrees, so the loop also covers a change of rotation in the
    // middle of a video.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Show(blender, 64, 36, i == 2 ? 90 : 0), VEK_OK);
    ASSERT_EQ(fake->calls.size(), 3u) << "one step per frame, never cached";
    for (const auto& call : fake->calls) {
      EXPECT_EQ(call.op, c.op);
      // Compared exactly, which is why the 30 fps case computes its value in double and narrows it
      // to float at the end.
      EXPECT_EQ(call.t_ms, c.t_ms);
    }
    // The fake fills its n-th frame with the value n, so 3 identifies the third step whatever the
    // rotation.
    EXPECT_EQ(out_[0], 3) << "the third step's frame, turned";
    EXPECT_FLOAT_EQ(blender.LightFusion()->BackgroundLuminance(), 0.f) << "video frames are not measured";
  }
}

TEST_F(Background, ARealVideoMovesOn) {
  // The asynchronous decoder decodes ahead on its own thread: a call that comes before the next
  // frame is ready shows the last one again, so the frames shown only never go back.
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  ASSERT_EQ(blender.SetBackground(Video("mp4", 30)), VEK_OK);
  std::vector<int> shown;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Show(blender, 160, 96), VEK_OK);
    const std::vector<uint8_t> rgb = vekfixtures::SemiPlanarToRgb(out_.data(), 160, 96, false);
    double error = 0;
    // Finds which of the clip's 30 frames the output matches best; the bound on error below
    // rejects a best match that is still a poor one.
    shown.push_back(vekfixtures::MatchFrame(rgb.data(), 160, 96, 160, 96, 30, {0, 0, 160, 96}, &error));
    EXPECT_LT(error, 4.0);
    // About one frame period at 30 fps, which gives the decoding thread time to get ahead between
    // calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]);
  // The loop above would also accept a video that stands still; this check demands that it moved
  // at least once.
  EXPECT_GT(shown.back(), shown.front());
}

TEST_F(Background, TheCurrentBackgroundIsTheLastPrepared) {
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  // Starts at values the call must overwrite, so the zeros below prove that both sizes were
  // written.
  int w = -1, h = -1;
  _VEKImgFmt fmt = VEKIMGFMT_GRAY;
  ASSERT_EQ(blender.GetCurBackground(&w, &h, &fmt, nullptr), VEK_OK);
  EXPECT_EQ(w, 0); EXPECT_EQ(h, 0); EXPECT_EQ(fmt, VEKIMGFMT_NV12);

  const Bytes grey = Solid(8, 8, 100, 100, 100);
  ASSERT_EQ(blender.SetBackground(grey.data(), 8, 8), VEK_OK);
  ASSERT_EQ(Show(blender, 64, 36), VEK_OK);
  EXPECT_FLOAT_EQ(blender.LightFusion()->BackgroundLuminance(), 100.f) << "stills are measured";
  // Kept aside because the next Show overwrites out_.
  const Bytes shown = out_;
  // Blur mode again: the last frame stays reported.
  ASSERT_EQ(blender.SetBackground(""), VEK_OK);
  // One byte more than a frame, as a guard: it must still be 0xEE after the copy.
  Bytes dst(FrameBytes(64, 36) + 1, 0xEE);
  ASSERT_EQ(VEKHumanSegmentBlenderGetCurBackground(&blender, &w, &h, &fmt, dst.data()), VEK_OK);
  EXPECT_EQ(w, 64); EXPECT_EQ(h, 36);
  EXPECT_EQ(Bytes(dst.begin(), dst.end() - 1), shown);
  EXPECT_EQ(dst.back(), 0xEE);
  ASSERT_EQ(Show(blender, 64, 36), VEK_OK);
  EXPECT_EQ(out_, blendtest::ReferenceBlur(frame_, 64, 36, 32, 18)) << "mask 0 over the blurred frame";
  // A new background: nothing prepared yet.
  ASSERT_EQ(VEKHumanSegmentBlenderSetBackground(&blender, grey.data(), 8, 8), VEK_OK);
  // With the whole buffer refilled, the comparison below shows that nothing is copied when no
  // background has been prepared.
  dst.assign(dst.size(), 0xEE);
  ASSERT_EQ(blender.GetCurBackground(&w, &h, &fmt, dst.data()), VEK_OK);
  EXPECT_EQ(w, 0); EXPECT_EQ(h, 0);
  EXPECT_EQ(dst, Bytes(dst.size(), 0xEE));
  // A null picture returns to blur mode.
  ASSERT_EQ(blender.SetBackground(nullptr, 8, 8), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentBlenderPeer::Decoder(blender), nullptr);
}

// Whatever code the decoder gives, Process answers VEK_ERR_WRONG_STATE; the decoder's own code, 3
// or 18, appears only in the log.
TEST_F(Background, DecoderFailuresAnswer18AndLeaveTheOutput) {
  struct Case {
    const char* name;
    int type;
    VEKErrorCode_ code;
    size_t short_by;
    std::string log;
  } cases[] = {
      {"decoding fails", vek::VEK_MEDIA_TYPE_IMAGE, 3, 0, "decode failed, ret:3"},
      {"a video step fails", vek::VEK_MEDIA_TYPE_VIDEO, 18, 0, "decode failed, ret:18"},
      {"another media type", vek::VEK_MEDIA_TYPE_PICTURE_SEQUENCE, 0, 0, "the media type is err:5"},
      {"a frame too short", vek::VEK_MEDIA_TYPE_IMAGE, 0, 1, "GetBackgroundCache failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
    auto fake = std::make_shared<FakeDecoder>(c.type, 1000.f);
    fake->code = c.code;
    // One missing byte is enough to have the frame refused, although the decoder itself answered
    // VEK_OK.
    fake->short_by = c.short_by;
    VEKHumanSegmentBlenderPeer::Use(blender, fake, c.type == vek::VEK_MEDIA_TYPE_IMAGE);
    LogCapture log;
    // Blending and straight copying both need the background, so each must fail the same way and
    // leave the filler in out_.
    for (int has_mask : {1, 0}) {
      frame_ = blendtest::PatternFrame(64, 36);
      mask_.assign(64 * 36, 0);
      out_.assign(FrameBytes(64, 36), 0x5A);
      EXPECT_EQ(blender.Process(frame_.data(), 64, 36, VEKIMGFMT_NV12, 90, nullptr, out_.data(), mask_.data(), has_mask,
                                0, nullptr, 0, nullptr),
                VEK_ERR_WRONG_STATE);
      EXPECT_EQ(out_, Bytes(out_.size(), 0x5A));
    }
    EXPECT_TRUE(log.Has(kTag, 3, c.log)) << log.Dump();
    EXPECT_TRUE(log.Has(kTag, 3, "GetBackgroundCache failed"));
  }
  // No decoder at all, and a rotation asked for a packed format.
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  LogCapture log;
  EXPECT_TRUE(blender.GetBackgroundCache(64, 36, 0, VEKIMGFMT_NV12).empty());
  EXPECT_TRUE(log.Has(kTag, 3, "_decoder is null"));
  auto fake = std::make_shared<FakeDecoder>(vek::VEK_MEDIA_TYPE_IMAGE, 0.f);
  VEKHumanSegmentBlenderPeer::Use(blender, fake, true);
  // A failed turn is only logged here: the frame still comes back, unlike the empty result when
  // there is no decoder.
  EXPECT_FALSE(blender.GetBackgroundCache(64, 36, 90, VEKIMGFMT_RGB).empty());
  EXPECT_TRUE(log.Has(kTag, 3, "rotate error:2"));
  // A picture the raw decoder refuses keeps the decoder there was.
  EXPECT_EQ(blender.SetBackground(frame_.data(), -4, 4), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "create decoder failed, ret:2"));
  // Compares identity: the refused picture must leave this very decoder in place.
  EXPECT_EQ(VEKHumanSegmentBlenderPeer::Decoder(blender), fake);
  // Replacing a decoder ends it.
  const Bytes grey = Solid(2, 2, 90, 90, 90);
  ASSERT_EQ(blender.SetBackground(grey.data(), 2, 2), VEK_OK);
  // Exactly one also shows that the refused picture above didn't end the decoder.
  EXPECT_EQ(fake->uninits, 1);
}

TEST_F(Background, LightFusionBrightensThePersonBeforeTheBlend) {
  vek::test::TempDir model;
  vek::test::StrengthModelSpec spec;
  // With weight 0 the model's answer doesn't depend on the picture, which makes the strength
  // predictable.
  spec.weight = 0.f, spec.bias = 10.f;
  ASSERT_TRUE(vek::test::WriteStrengthModel(model.path(), spec));
  vek::test::ScopedContext ctx;
  const int w = 160, h = 96;
  VEKHumanSegmentBlender blender(ctx.get(), 32, 18, false);
  ASSERT_EQ(blender.UpdateLutParams(model.path().c_str(), 0, w, h), VEK_OK);
  const Bytes bright = Solid(8, 8, 180, 180, 180);
  ASSERT_EQ(blender.SetBackground(bright.data(), 8, 8), VEK_OK);
  // Face luma 80 against a background of 180: the range [0.1, 0.6], the model at its top.
  const _VEKRect face = {20, 60, 40, 40};
  // 128 is neutral chroma, so the frame is grey and only its luma matters.
  Bytes frame(FrameBytes(w, h), 128);
  // Paints the face block at rows 20 to 59 and columns 60 to 99, the area that face describes with
  // its row first and its column second. The rest is darker, at 50, so a measurement outside the
  // block would give another value.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[y * w + x] = (y >= 20 && y < 60 && x >= 60 && x < 100) ? 80 : 50;
  const Bytes mask = vek::personframe::PersonMask(w, h);
  // Process changes its input, so it gets a copy, and frame stays as the source for the reference
  // enhancement.
  Bytes img = frame, out(FrameBytes(w, h));
  ASSERT_EQ(blender.Process(img.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, out.data(), mask.data(), 1, 0, nullptr, 0,
                            &face),
            VEK_OK);
  EXPECT_FLOAT_EQ(blender.LightFusion()->Strength(), 0.6f);
  // The frame was enhanced in place at that strength, then blended.
  const Bytes enhanced = vek::test::LowlightEnhanced(frame, w, h, 0.6f);
  EXPECT_EQ(img, enhanced);
  Bytes background(FrameBytes(w, h));
  // The size and format pointers may be null when only the pixels are wanted.
  ASSERT_EQ(blender.GetCurBackground(nullptr, nullptr, nullptr, background.data()), VEK_OK);
  Bytes expect(FrameBytes(w, h));
  // The expectation is blended from the enhanced frame; if the blender enhanced after blending, or
  // blended the original, out would differ.
  vek::BlendSemiPlanar(enhanced.data(), background.data(), mask.data(), expect.data(), w, h, false);
  EXPECT_EQ(out, expect);
}

// Covers the blend and the straight copy, each with and without a turn, and uses NV21 so that
// adapting the NV12 background is included in what must not allocate.
TEST_F(Background, NothingComesFromTheHeapOverACachedStill) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  const int w = 320, h = 180;
  VEKHumanSegmentBlender blender(nullptr, 128, 72, false);
  const Bytes picture = vek::personframe::LandscapeRgb(200, 120);
  ASSERT_EQ(blender.SetBackground(picture.data(), 200, 120), VEK_OK);
  Bytes frame = vek::personframe::PersonNv12(w, h), out(FrameBytes(w, h));
  const Bytes mask = vek::personframe::PersonMask(w, h);
  for (int rotation : {0, 90}) {
    SCOPED_TRACE(testing::Message() << "rotation " << rotation);
    // The second pass has a null mask while has_mask stays 1, so this case must also cope with the
    // pointer alone being absent.
    for (const unsigned char* m : {mask.data(), static_cast<const unsigned char*>(nullptr)}) {
      auto run = [&] {
        return blender.Process(frame.data(), w, h, VEKIMGFMT_NV21, rotation, nullptr, out.data(), m, 1, 0, nullptr, 0,
                               nullptr);
      };
      // Early calls may allocate while the still is decoded and cached for the rotation; the
      // demand applies once that is done, and so separately for every combination.
      blendtest::ExpectNoHeapOnceWarm(run);
    }
  }
}

}  // namespace
