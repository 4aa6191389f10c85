// The file decoder on real files: rotation, looping and finishing, stills, refusals, damaged files,
// the play-time and position arithmetic, and the library's log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media/media_test_util.h"
#include "support/reportcapture.h"
#include "support/tempdir.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace test {
namespace {

// Tests compare pictures rather than trust the decoder's own counters: each fixture frame can be
// recognised from its pixels, even after scaling.
class FileDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { VEKMediaSetDecoderThreads(1); }

  // The frame index a decoder handed out, read from the picture.
  static int FrameShown(const VEKMediaFrame& out, int w, int h, const vekfixtures::VideoSpec& spec) {
    // The frame is dereferenced here, so callers must first have seen VEK_OK. w and h are the size
    // asked for and may differ from the video's; spec must be the one the video was made from,
    // since its size and frame count drive the match.
    const std::vector<unsigned char> rgb = AsRgb(*out, w, h, VEKIMGFMT_RGB);
    double error = 0;
    const int frame = vekfixtures::MatchFrame(rgb.data(), w, h, spec.width, spec.height, spec.frames,
                                              {0, 0, double(spec.width), double(spec.height)}, &error);
    // A poor match is recorded as a failure, but the index is still returned and the calling test
    // goes on.
    EXPECT_LT(error, kFrameTolerance);
    return frame;
  }
};

// An unrotated video serves as reference, and each rotated one must give the same picture at the
// same display size.
TEST_F(FileDecoderTest, RotatedVideosComeOutUpright) {
  const vekfixtures::VideoSpec upright = Spec(320, 180, 4);
  VEKMediaDecoderFFMpeg reference;
  ASSERT_EQ(reference.Init(FixtureVideo(upright), false), VEK_OK);
  VEKMediaFrame expected_frame;
  // Position 0.5 of 4 frames is frame 2, the index passed to FrameError further down.
  ASSERT_EQ(reference.GetFrameAt(0.5f, 320, 180, VEKIMGFMT_RGB, expected_frame), VEK_OK);
  // A copy of the bytes, so the reference does not depend on what becomes of the decoder's frame.
  const std::vector<unsigned char> expected = *expected_frame;

  for (int rotation : {90, 180, 270}) {
    SCOPED_TRACE(rotation);
    // The display picture is 320 x 180 whatever the rotation; the stored one is turned.
    vekfixtures::VideoSpec spec = upright;
    spec.rotation = rotation;
    VEKMediaDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Init(FixtureVideo(spec), false), VEK_OK);
    int w = 0, h = 0, r = 0;
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, nullptr, &r, nullptr), VEK_OK);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    EXPECT_EQ(r, rotation);
    for (_VEKImgFmt fmt : {VEKIMGFMT_RGB, VEKIMGFMT_NV12}) {
      VEKMediaFrame out;
      ASSERT_EQ(decoder.GetFrameAt(0.5f, 320, 180, fmt, out), VEK_OK);
      const std::vector<unsigned char> rgb = AsRgb(*out, 320, 180, fmt);
      EXPECT_LT(vekfixtures::FrameError(rgb.data(), 320, 180, 320, 180, 2, {0, 0, 320, 180}), kFrameTolerance);
      // The reference was fetched as RGB, so only the RGB output is held against it. NV12 is
      // checked against the drawn picture alone, after conversion back.
      if (fmt == VEKIMGFMT_RGB) {
        EXPECT_GT(vekfixtures::Psnr(rgb.data(), expected.data(), expected.size()), 30.0);
      }
    }
  }
}

// The two blocks open the same file afresh, so the second starts at frame 0 with looping still at
// its default until it is switched off.
TEST_F(FileDecoderTest, SequentialReadsLoopUnlessLoopingIsOff) {
  const vekfixtures::VideoSpec spec = Spec(160, 96, 10);
  const std::string path = FixtureVideo(spec);
  VEKMediaFrame out;
  {
    VEKMediaDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Init(path, false), VEK_OK);
    // Starts as true, so the check below also proves that the call wrote its answer.
    bool finished = true;
    ASSERT_EQ(decoder.IsDecodeFinished(&finished), VEK_OK);
    EXPECT_FALSE(finished);
    std::vector<int> shown, finished_after;
    // 23 reads of 10 frames are two full passes and the frames 0, 1 and 2 of a third.
    for (int i = 0; i < 23; ++i) {
      ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_RGB, out), VEK_OK);
      shown.push_back(FrameShown(out, 160, 96, spec));
      ASSERT_EQ(decoder.IsDecodeFinished(&finished), VEK_OK);
      // Noting the frame at which the flag is up shows that it rises with the last frame and drops
      // again when the loop returns to frame 0; hence 9 twice.
      if (finished) finished_after.push_back(shown.back());
    }
    const std::vector<int> looped = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
    EXPECT_EQ(shown, looped);
    EXPECT_EQ(finished_after, (std::vector<int>{9, 9}));
  }
  {
    VEKMediaDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Init(path, false), VEK_OK);
    ASSERT_EQ(decoder.EnableLoopMode(false), VEK_OK);
    std::vector<int> shown;
    bool finished = false;
    // Two reads more than there are frames: they still answer VEK_OK and repeat frame 9, and the
    // flag stays up from the tenth read on.
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_RGB, out), VEK_OK);
      shown.push_back(FrameShown(out, 160, 96, spec));
      ASSERT_EQ(decoder.IsDecodeFinished(&finished), VEK_OK);
      EXPECT_EQ(finished, i >= 9) << i;
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}));
  }
}

TEST_F(FileDecoderTest, SeeksLandOnTheFrameInPresentationOrder) {
  // Key frames every 12; the encoder reorders with B-frames.
  const vekfixtures::VideoSpec spec = Spec(160, 96, 40);
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(FixtureVideo(spec), false), VEK_OK);
  VEKMediaFrame out;
  // The order mixes long jumps back and forth with the awkward neighbours: key frame 12 and then
  // 11, the last frame of the group before it, and 39, the last frame, followed by a step back to
  // 38.
  for (int wanted : {37, 5, 12, 11, 0, 39, 38, 20}) {
    // The half frame aims at the middle of the wanted one: 37.5 / 40 is 0.9375, which times 40
    // truncates to 37. Aiming at 37 / 40 exactly, float rounding could land on 36.
    ASSERT_EQ(decoder.GetFrameAt((wanted + 0.5f) / 40, 160, 96, VEKIMGFMT_RGB, out), VEK_OK);
    EXPECT_EQ(FrameShown(out, 160, 96, spec), wanted);
  }
  // Sequential reads go on from the frame handed out last.
  ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_RGB, out), VEK_OK);
  EXPECT_EQ(FrameShown(out, 160, 96, spec), 21);
  ASSERT_EQ(decoder.GetNextDurFrame(160, 96, VEKIMGFMT_RGB, 30, out), VEK_OK);
  EXPECT_EQ(FrameShown(out, 160, 96, spec), 11);  // 22 + 29 frames passed over, looping at 40
}

// The extension names both the file and the test, so it must be letters and digits only. "JPEG" in
// capitals covers the recognition of extensions regardless of case.
struct StillCase {
  const char* ext;
  double tolerance;
};

class StillTest : public FileDecoderTest, public ::testing::WithParamInterface<StillCase> {};

// Init asks for hardware, yet a still must not send the decoder report that a video sends. Every
// way of fetching must then give the one picture.
TEST_P(StillTest, HandsOutItsPictureOnEveryCallWithoutAReport) {
  TempDir dir;
  // 77 selects the picture to draw; the comparison at the end must name the same number.
  const std::vector<uint8_t> picture = vekfixtures::FramePicture(200, 120, 77);
  const std::string path = dir.File(std::string("still.") + GetParam().ext);
  ASSERT_TRUE(vekfixtures::WriteStill(path, picture.data(), 200, 120));
  ReportCapture reports;
  LogCapture log;
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(path, true), VEK_OK);
  int type = 0, frames = 0;
  // Starts at -1, so the expected 0 shows that the call wrote it.
  float duration = -1;
  ASSERT_EQ(decoder.GetMediaType(&type), VEK_OK);
  EXPECT_EQ(type, VEK_MEDIA_TYPE_IMAGE);
  // Null pointers are accepted for the facts a caller does not want.
  ASSERT_EQ(decoder.GetFrameInfo(nullptr, nullptr, &frames, nullptr, &duration), VEK_OK);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(duration, 0.0f);
  Report report;
  EXPECT_FALSE(reports.Find("vekmedia_decoder", &report));

  VEKMediaFrame out;
  // The four fetches would move a video by 5 frames, by 12345 ms, to 90 percent and by one frame.
  // For a still each of them comes down to frame 0.
  ASSERT_EQ(decoder.GetNextDurFrame(100, 60, VEKIMGFMT_RGB, 5, out), VEK_OK);
  ASSERT_EQ(decoder.GetNextFrameWithDuration(100, 60, VEKIMGFMT_RGB, 12345.0f, out), VEK_OK);
  ASSERT_EQ(decoder.GetFrameAt(0.9f, 100, 60, VEKIMGFMT_RGB, out), VEK_OK);
  ASSERT_EQ(decoder.GetNextFrame(100, 60, VEKIMGFMT_NV12, out), VEK_OK);
  for (const Decoded& d : DecodedFrames(log)) {
    EXPECT_EQ(d.asked, 0);
    EXPECT_EQ(d.frame, 0);
  }
  // out holds the result of the last fetch, which was NV12 and not RGB like the others.
  const std::vector<unsigned char> rgb = AsRgb(*out, 100, 60, VEKIMGFMT_NV12);
  EXPECT_LT(vekfixtures::FrameError(rgb.data(), 100, 60, 200, 120, 77, {0, 0, 200, 120}), GetParam().tolerance);
  bool finished = false;
  ASSERT_EQ(decoder.IsDecodeFinished(&finished), VEK_OK);
  EXPECT_TRUE(finished);
}

INSTANTIATE_TEST_SUITE_P(Stills, StillTest,
                         ::testing::Values(StillCase{"jpg", kFrameTolerance}, StillCase{"JPEG", kFrameTolerance},
                                           StillCase{"png", kFrameTolerance}, StillCase{"bmp", kFrameTolerance}),
                         [](const ::testing::TestParamInfo<StillCase>& info) { return std::string(info.param.ext); });

// The limit is on the ratio of the sides and holds in both directions: 100 to 1 is still accepted,
// 101 to 1 is not.
TEST_F(FileDecoderTest, PicturesOfExtremeOrEmptyShapeAreRefused) {
  struct Shape {
    int w, h;
    VEKErrorCode_ code;
  };
  TempDir dir;
  for (Shape s : {Shape{101, 1, VEK_ERR_NOT_SUPPORTED}, Shape{1, 101, VEK_ERR_NOT_SUPPORTED}, Shape{100, 1, VEK_OK}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // The cast makes the product a size_t from the first factor on, so it is not computed as int.
    const std::vector<uint8_t> picture(static_cast<size_t>(s.w) * s.h * 3, 128);
    const std::string path = dir.File("shape_" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".png");
    ASSERT_TRUE(vekfixtures::WriteStill(path, picture.data(), s.w, s.h));
    LogCapture log;
    VEKMediaDecoderFFMpeg decoder;
    EXPECT_EQ(decoder.Init(path, false), s.code);
    const std::string line = "decoder video/image fail, image is Irregular resolution:[" + std::to_string(s.w) + "," +
                             std::to_string(s.h) + "]";
    // The line must appear for the refused shapes and be absent for the accepted one.
    EXPECT_EQ(log.Has("vek.VEKMediaDecoderFFMpeg", 3, line), s.code != VEK_OK) << log.Dump();
    // Closing answers VEK_OK after a refused Init as well.
    EXPECT_EQ(decoder.Uninit(), VEK_OK);
  }
}

TEST_F(FileDecoderTest, FetchesAreCheckedBeforeAnythingIsDecoded) {
  struct Refusal {
    int w, h;
    _VEKImgFmt fmt;
    VEKErrorCode_ code;
  };
  // The rows cover formats not handed out, sides of zero or less, sizes whose byte count passes
  // INT_MAX (40000 x 40000 x 3 is 4.8 billion, 60000 x 30000 x 3 / 2 is 2.7 billion), and odd
  // sides, which NV12 and NV21 cannot have because their chroma is halved both ways.
  const Refusal refusals[] = {
      {64, 64, VEKIMGFMT_RGBA, VEK_ERR_NOT_SUPPORTED},      {64, 64, VEKIMGFMT_GRAY, VEK_ERR_NOT_SUPPORTED},
      {64, 64, VEKIMGFMT_NV12_VIDEORANGE, VEK_ERR_NOT_SUPPORTED},
      {0, 64, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM},        {64, -2, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM},
      {40000, 40000, VEKIMGFMT_RGB, VEK_ERR_INVALID_PARAM}, {60000, 30000, VEKIMGFMT_NV21, VEK_ERR_INVALID_PARAM},
      {65, 64, VEKIMGFMT_NV12, VEK_ERR_NOT_SUPPORTED},      {64, 33, VEKIMGFMT_NV21, VEK_ERR_NOT_SUPPORTED},
  };
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(FixtureVideo(Spec(320, 180)), false), VEK_OK);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " fmt " + std::to_string(r.fmt));
    LogCapture log;
    VEKMediaFrame out;
    EXPECT_EQ(decoder.GetNextFrame(r.w, r.h, r.fmt, out), r.code);
    // The same request goes through the sequential and the positioned fetch, and both must refuse
    // it with the same code.
    EXPECT_EQ(decoder.GetFrameAt(0.5f, r.w, r.h, r.fmt, out), r.code);
    // A refusal leaves the caller's frame as it was, here null.
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(DecodedFrames(log).empty());
  }
  // Nothing was consumed: the next fetch is frame 0.
  LogCapture log;
  VEKMediaFrame out;
  ASSERT_EQ(decoder.GetNextFrame(64, 36, VEKIMGFMT_RGB, out), VEK_OK);
  // One logged decode in all, and its frame is 0: the eighteen refused fetches did not move the
  // position.
  ASSERT_EQ(DecodedFrames(log).size(), 1u);
  EXPECT_EQ(DecodedFrames(log)[0].frame, 0);
}

TEST_F(FileDecoderTest, PlayTimesAndPositionsThatAreNoNumberAskTheNextFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(FixtureVideo(Spec(320, 180)), false), VEK_OK);
  LogCapture log;
  VEKMediaFrame out;
  // 1e12 ms is a finite float but far outside what an int can hold as a frame count, so it belongs
  // with the infinities. -5 is refused as a time and also asks 0.
  for (float t : {nan, inf, -inf, -5.0f, 1e12f, 2000.0f, 1000.0f}) {
    ASSERT_EQ(decoder.GetNextFrameWithDuration(32, 18, VEKIMGFMT_RGB, t, out), VEK_OK) << t;
  }
  // Position 1e12 of 30 frames is 3e13, beyond int, and asks 0. 2.0 gives 60, which fits an int
  // and is limited to 30.
  for (float p : {nan, inf, -0.5f, 1e12f, 0.03f, 2.0f}) {
    ASSERT_EQ(decoder.GetFrameAt(p, 32, 18, VEKIMGFMT_RGB, out), VEK_OK) << p;
  }
  std::vector<int> asked;
  // The first seven entries come from the play times, the other six from the positions.
  for (const Decoded& d : DecodedFrames(log)) asked.push_back(d.asked);
  // 2000 ms of a 1000 ms video: 60 modulo 30 is 0; 1000 ms likewise. Positions: 0.03 gives
  // int(0.9) = 0 and 2.0 is limited to the frame count.
  EXPECT_EQ(asked, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30}));
}

TEST_F(FileDecoderTest, DamagedVideosFailWithACodeAndNeverHang) {
  TempDir dir;
  vekfixtures::VideoSpec spec = Spec(160, 96, 30);
  const std::string good = FixtureVideo(spec);
  // Only the place of the index changes. Cut in half, this file loses its index, while the one
  // above keeps it and loses frames.
  spec.index_first = false;
  const std::string index_last = FixtureVideo(spec);
  struct Damage {
    const char* name;
    std::string path;
  };
  // The first four entries only reserve a path; the copies are written to them below by position,
  // so the order of this list matters. The last two files are written right here.
  std::vector<Damage> damaged = {{"truncated_index_first", dir.File("t1.mp4")},
                                 {"truncated_index_last", dir.File("t2.mp4")},
                                 {"corrupted", dir.File("c1.mp4")},
                                 {"corrupted_other_seed", dir.File("c2.mp4")},
                                 {"empty", dir.Write("e.mp4", "")},
                                 {"not_a_video", dir.Write("n.mov", std::string(5000, 'v'))}};
  ASSERT_TRUE(vekfixtures::WriteTruncatedCopy(good, damaged[0].path, 0.5));
  ASSERT_TRUE(vekfixtures::WriteTruncatedCopy(index_last, damaged[1].path, 0.5));
  ASSERT_TRUE(vekfixtures::WriteCorruptedCopy(good, damaged[2].path, 1));
  ASSERT_TRUE(vekfixtures::WriteCorruptedCopy(good, damaged[3].path, 7));
  for (const Damage& d : damaged) {
    SCOPED_TRACE(d.name);
    VEKMediaDecoderFFMpeg decoder;
    const VEKErrorCode_ ret = decoder.Init(d.path, false);
    // Damage may or may not show at opening, so both answers are allowed, but no other code is.
    EXPECT_TRUE(ret == VEK_OK || ret == VEK_ERR_NOT_SUPPORTED) << ret;
    VEKMediaFrame out;
    // Fetches go on even if Init failed. Every third one seeks, the rest read on, and i / 40 stays
    // below 1 (39 / 40 is 0.975), so both paths meet the damaged data.
    for (int i = 0; i < 40; ++i) {
      const VEKErrorCode_ got = i % 3 == 0 ? decoder.GetFrameAt(i / 40.0f, 80, 48, VEKIMGFMT_NV12, out)
                                           : decoder.GetNextFrame(80, 48, VEKIMGFMT_RGB, out);
      // VEK_ERR_WRONG_STATE is allowed only when Init failed; a decoder that opened must not
      // answer it.
      EXPECT_TRUE(got == VEK_OK || got == VEK_ERR_NOT_SUPPORTED || (ret != VEK_OK && got == VEK_ERR_WRONG_STATE))
          << got;
    }
    decoder.Uninit();
  }
  // The truncated copy with its index first opens: the frames it still holds decode, and reads past
  // them hand out its last frame.
  VEKMediaDecoderFFMpeg decoder;
  ASSERT_EQ(decoder.Init(damaged[0].path, false), VEK_OK);
  ASSERT_EQ(decoder.EnableLoopMode(false), VEK_OK);
  VEKMediaFrame out;
  ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_RGB, out), VEK_OK);
  spec.index_first = true;
  EXPECT_EQ(FrameShown(out, 160, 96, spec), 0);
}

// A failed Init leaves the decoder closed, and the calls after it show what a closed decoder
// answers.
TEST_F(FileDecoderTest, MissingFilesAndClosedDecodersAnswerCodes) {
  LogCapture log;
  VEKMediaDecoderFFMpeg decoder;
  EXPECT_EQ(decoder.Init("/no/such/dir/video.mp4", false), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderFFMpeg", 3, "decoder video/image fail, ErrorCode = 4")) << log.Dump();
  bool finished = false;
  EXPECT_EQ(decoder.IsDecodeFinished(&finished), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderFFMpeg", 3, "the _handle is nullptr"));
  VEKMediaFrame out;
  EXPECT_EQ(decoder.GetNextFrame(64, 64, VEKIMGFMT_RGB, out), VEK_ERR_WRONG_STATE);
  // Unlike the fetches, the loop switch is accepted without an open video.
  EXPECT_EQ(decoder.EnableLoopMode(true), VEK_OK);
  // This overload takes raw pixels, which the file decoder does not support whatever its
  // arguments.
  EXPECT_EQ(decoder.Init(nullptr, 1, 1, VEKIMGFMT_RGB, false), VEK_ERR_NOT_SUPPORTED);
}

TEST_F(FileDecoderTest, LibraryLinesReachTheLogAtMappedLevels) {
  VEKMediaDecoderFFMpeg decoder;  // registers the library's log callback
  struct Level {
    int av_level;
    int level;  // -1: dropped
  };
  // libav's log level is process-wide, so it is saved here and put back once the mapping is
  // checked.
  const int saved = av_log_get_level();
  // At AV_LOG_TRACE the level itself admits every line sent below, so a missing trace line is down
  // to the mapping.
  av_log_set_level(AV_LOG_TRACE);
  LogCapture log;
  for (Level l : {Level{AV_LOG_FATAL, 3}, Level{AV_LOG_ERROR, 3}, Level{AV_LOG_WARNING, 2}, Level{AV_LOG_INFO, 1},
                  Level{AV_LOG_VERBOSE, 0}, Level{AV_LOG_DEBUG, 0}, Level{AV_LOG_TRACE, -1}}) {
    const std::string text = "line at libav level " + std::to_string(l.av_level);
    // Handed over in two pieces, as libav does with its prefixes: one line comes out.
    av_log(nullptr, l.av_level, "line at libav ");
    // The newline ends the line. The piece before it has none and must be held back until this one
    // arrives.
    av_log(nullptr, l.av_level, "level %d\n", l.av_level);
    LogLine line;
    // One condition covers both outcomes: lines with a mapped level must be found, the -1 line
    // must not.
    EXPECT_EQ(log.Find(text, &line), l.level >= 0) << text << "\n" << log.Dump();
    if (l.level >= 0) {
      EXPECT_EQ(line.tag, "vek_media");
      EXPECT_EQ(line.level, l.level);
    }
  }
  av_log_set_level(saved);

  // A real file's complaint arrives the same way.
  TempDir dir;
  const std::string broken = dir.File("broken.mp4");
  ASSERT_TRUE(vekfixtures::WriteCorruptedCopy(FixtureVideo(Spec(160, 96)), broken, 3));
  // Drops the hand-made lines, which would otherwise be counted as complaints about the file.
  log.Clear();
  // The damage may show at opening or only while decoding, so a failed Init is accepted and fetch
  // results are ignored. What counts is that libav's complaint got through.
  if (decoder.Init(broken, false) == VEK_OK) {
    VEKMediaFrame out;
    for (int i = 0; i < 30; ++i) decoder.GetNextFrame(80, 48, VEKIMGFMT_RGB, out);
  }
  int libav_errors = 0;
  // The conditional applies to the whole && expression, so this adds 1 for each libav line at
  // level 2 or above, warnings included.
  for (const LogLine& l : log.Lines()) libav_errors += l.tag == "vek_media" && l.level >= 2 ? 1 : 0;
  EXPECT_GT(libav_errors, 0) << log.Dump();
}

}  // namespace
}  // namespace test
}  // namespace vek
