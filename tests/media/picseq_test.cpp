// The picture-sequence decoder: what the decode thread stores (rate, total, step, picture size),
// the reads with their advance and wrap, the fit, the loading blur, and starting and stopping from
// any state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/media_test_util.h"
#include "vek/vekfunc.h"
#include "vek/vekmediadecoder_video2picseq.h"

namespace vek {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot bend the limits the tests put on
// it. The cast drops the fraction: 1999.9 ms counts as 1999.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Adds the frame rate to Spec, which leaves it at the default. The tests need it where the kept
// frames depend on the source rate, as in 10 of 30 per second.
vekfixtures::VideoSpec Clip(int w, int h, int frames, int fps) {
  vekfixtures::VideoSpec spec = Spec(w, h, frames);
  spec.fps = fps;
  return spec;
}

// Polls every 5 ms until the decode thread has stored its last picture. False means either that
// the time ran out or that the decoder refused the question, so callers assert on the result
// before they count pictures or read the log.
bool WaitFinished(VEKMediaDecoderVideo2PicSeq& decoder, int timeout_ms = 60000) {
  const Clock::time_point start = Clock::now();
  bool finished = false;
  while (MsSince(start) < timeout_ms) {
    // A decoder that is not initialised answers with an error here, and no waiting would change
    // that, so the wait ends at once instead of using up the whole minute.
    if (decoder.IsDecodeFinished(&finished) != VEK_OK) return false;
    if (finished) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The source frame a picture shows.
int SourceFrame(const VEKMediaFrame& picture, int w, int h, const vekfixtures::VideoSpec& spec) {
  // The bytes are read as NV12, so the picture must have been asked for in that format and at
  // exactly w x h.
  const std::vector<unsigned char> rgb = AsRgb(*picture, w, h, VEKIMGFMT_NV12);
  double error = 0;
  // The rectangle is the whole source picture: the caller must have read at the source's aspect,
  // because a cropped picture would be compared with the wrong cells.
  const int frame = vekfixtures::MatchFrame(rgb.data(), w, h, spec.width, spec.height, spec.frames,
                                            {0, 0, static_cast<double>(spec.width), static_cast<double>(spec.height)},
                                            &error);
  // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns an int. A poor match is reported, and the best frame number still goes back to
  // the caller.
  EXPECT_LT(error, kFrameTolerance);
  return frame;
}

// One source clip, the two limits given to the decoder, and what should be stored. In the limits
// -1 means no limit. 300 frames at 30 per second stored at 10 keep every third frame, which gives
// 100 pictures; 250 frames at 25 limited to 4000 ms keep the first 100.
struct StoreCase {
  const char* name;
  int fps, frames;  // the source
  int frame_rate, max_duration_ms;
  int rate, total, step;  // expected
};

// GoogleTest finds this overload by argument lookup and prints the case by its name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class StoreTest : public ::testing::TestWithParam<StoreCase> {};

// Checks the same numbers from three sides: the line the decode thread logs, the frames the media
// library hands out, and the pictures a reader gets back. The log is only read after the wait,
// when the thread has no more frames to add.
TEST_P(StoreTest, TheThreadStoresEveryStepthFrameUpToTheTotal) {
  const StoreCase& c = GetParam();
  const vekfixtures::VideoSpec spec = Clip(160, 96, c.frames, c.fps);
  const std::string path = FixtureVideo(spec);
  LogCapture log;
  VEKMediaDecoderVideo2PicSeq decoder(c.frame_rate, false, -1, c.max_duration_ms);
  ASSERT_EQ(decoder.Init(path, false), VEK_OK) << log.Dump();
  ASSERT_TRUE(WaitFinished(decoder));
  EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 1,
                      "_decode_frame_rate:" + std::to_string(c.rate) + ", total_decode_frame_cnt:" +
                          std::to_string(c.total) + ", total_frame:" + std::to_string(c.frames)))
      << log.Dump();
  // Only the frames kept are handed out by the media library (scaled and converted); the others
  // are passed over.
  const std::vector<Decoded> decoded = DecodedFrames(log);
  // Passed-over frames leave no such line, so at 10 of 30 per second the log holds 100 entries for
  // 300 source frames, numbered 0, 3, 6 up to 297.
  ASSERT_EQ(decoded.size(), static_cast<size_t>(c.total));
  for (size_t k = 0; k < decoded.size(); ++k) EXPECT_EQ(decoded[k].frame, static_cast<int>(k) * c.step);
  int w = 0, h = 0, count = 0, rotation = -1;
  float duration = 0;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &count, &rotation, &duration), VEK_OK);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 96);
  EXPECT_EQ(count, c.total);
  EXPECT_EQ(rotation, 0);
  // A play time limit is reported as it was given, 4000 ms in the last case. Otherwise the
  // duration is that of the source, whatever rate is stored: 300 frames at 30 per second are 10000
  // ms, also when only 100 pictures are kept.
  EXPECT_FLOAT_EQ(duration, c.max_duration_ms != -1 ? c.max_duration_ms : c.frames * 1000.0f / c.fps);
  // Exactly count reads, so each picture is seen once and the repeat at the end of the sequence is
  // not reached.
  for (int k = 0; k < count; ++k) {
    VEKMediaFrame picture;
    ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_NV12, picture), VEK_OK);
    ASSERT_EQ(SourceFrame(picture, 160, 96, spec), k * c.step) << "picture " << k;
  }
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
}

// clang-format off
const StoreCase kStores[] = {
  {"rate_10_of_30",         30, 300, 10, -1,    10, 100, 3},
  {"source_rate",           30, 300, -1, -1,    30, 300, 1},
  {"rate_above_the_source", 30, 300, 60, -1,    30, 300, 1},
  {"play_time_limited",     25, 250, -1, 4000,  25, 100, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rates, StoreTest, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

// The expected sizes keep the aspect and have even sides. 1000x999 limited to 500000 scales by
// about 0.707 to 707.5 x 706.8, which becomes 708x706, or 499848 pixels. A picture exactly at the
// limit keeps its size, -1 means no limit, and 0 or another negative limit gives 0x0.
TEST(PictureSequence, ThePictureSizeStaysUnderTheLimit) {
  struct Case {
    int w, h, max_pixels;
    int pw, ph;
  };
  for (Case c : {Case{1920, 1080, 921600, 1280, 720}, Case{1000, 999, 500000, 708, 706},
                 Case{1920, 1080, -1, 1920, 1080}, Case{640, 360, 230400, 640, 360}, Case{640, 360, 0, 0, 0},
                 Case{640, 360, -7, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " / " + std::to_string(c.max_pixels));
    // Start values that no case expects, so a call that leaves its outputs unwritten fails even
    // where 0x0 is the right answer.
    int pw = -1, ph = -1;
    VEKVideo2PicSeq::PictureSize(c.w, c.h, c.max_pixels, &pw, &ph);
    EXPECT_EQ(pw, c.pw);
    EXPECT_EQ(ph, c.ph);
  }
}

TEST(PictureSequence, PicturesAreDecodedAtThePictureSize) {
  const std::string path = FixtureVideo(Spec(320, 180, 12));
  LogCapture log;
  // 320x180 has 57600 pixels, so a limit of 14400 halves both sides to 160x90. The size must show
  // up in the library's own lines, which proves that the scaling is done while decoding and not at
  // the read.
  VEKMediaDecoderVideo2PicSeq decoder(-1, false, 14400, -1);  // a quarter of the pixels
  ASSERT_EQ(decoder.Init(path, false), VEK_OK);
  ASSERT_TRUE(WaitFinished(decoder));
  const std::vector<Decoded> decoded = DecodedFrames(log);
  ASSERT_EQ(decoded.size(), 12u);
  for (const Decoded& d : decoded) {
    EXPECT_EQ(d.w, 160);
    EXPECT_EQ(d.h, 90);
    EXPECT_EQ(d.code, 1);  // NV12
  }
}

// Makes two reads more than the 100 stored pictures, to pass the end of the sequence and come back
// to its start.
TEST(PictureSequence, ReadsStepThroughThePicturesAndWrap) {
  const vekfixtures::VideoSpec spec = Clip(160, 96, 300, 30);
  VEKMediaDecoderVideo2PicSeq decoder(10, false, -1, -1);
  ASSERT_EQ(decoder.Init(FixtureVideo(spec), false), VEK_OK);
  ASSERT_TRUE(WaitFinished(decoder));
  std::vector<int> shown;
  for (int k = 0; k < 102; ++k) {
    VEKMediaFrame picture;
    ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_NV12, picture), VEK_OK);
    // At 10 of 30 per second picture k is source frame 3k, so a third of the frame number is the
    // index of the picture.
    shown.push_back(SourceFrame(picture, 160, 96, spec) / 3);
  }
  std::vector<int> expected;
  for (int k = 0; k < 100; ++k) expected.push_back(k);
  expected.push_back(99);  // the last once more, then the wrap
  expected.push_back(0);
  EXPECT_EQ(shown, expected);
}

// A read returns the current picture first and moves afterwards, by the duration divided by 100 ms
// and rounded up, but by at least one: 101 ms moves 2, 250 ms moves 3. Zero, negative and
// non-finite durations move by one.
TEST(PictureSequence, TheDurationAdvancesByThePicturesItSpans) {
  const vekfixtures::VideoSpec spec = Clip(160, 96, 300, 30);
  VEKMediaDecoderVideo2PicSeq decoder(10, false, -1, -1);  // a picture per 100 ms
  ASSERT_EQ(decoder.Init(FixtureVideo(spec), false), VEK_OK);
  ASSERT_TRUE(WaitFinished(decoder));
  struct Step {
    float duration_ms;
    int advance;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Index of the picture the next read should show. The reads start at 0, 1, 2, 4, 7, 8, 9, 10, 11
  // and 12, and the last step leads to 22, far enough from 100 to keep the wrap out of this test.
  int at = 0;
  for (Step s : {Step{0, 1}, Step{100, 1}, Step{101, 2}, Step{250, 3}, Step{40, 1}, Step{-300, 1}, Step{nan, 1},
                 Step{inf, 1}, Step{-inf, 1}, Step{1000, 10}}) {
    SCOPED_TRACE(s.duration_ms);
    VEKMediaFrame picture;
    ASSERT_EQ(decoder.GetNextFrameWithDuration(160, 96, VEKIMGFMT_NV12, s.duration_ms, picture), VEK_OK);
    EXPECT_EQ(SourceFrame(picture, 160, 96, spec), at * 3);
    at += s.advance;
  }
  VEKMediaFrame picture;
  // An advance only shows in the read that follows it, so the last step of 10 needs this extra
  // read: picture 22, source frame 66.
  ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_NV12, picture), VEK_OK);
  EXPECT_EQ(SourceFrame(picture, 160, 96, spec), at * 3);
}

TEST(PictureSequence, APictureIsFittedByACentredCropOfBothPlanes) {
  const vekfixtures::VideoSpec spec = Clip(160, 96, 6, 30);
  VEKMediaDecoderVideo2PicSeq decoder(-1, false, -1, -1);
  ASSERT_EQ(decoder.Init(FixtureVideo(spec), false), VEK_OK);
  ASSERT_TRUE(WaitFinished(decoder));
  // Pictures 0 to 5 as stored, the last once more, then picture 0 at another aspect as NV21:
  // the chroma keeps its NV12 order.
  VEKMediaFrame out;
  std::vector<unsigned char> picture0;
  // Seven reads for six pictures use up the repeat of the last one, so the next read wraps to
  // picture 0, the one kept for the comparison.
  for (int k = 0; k < 7; ++k) {
    ASSERT_EQ(decoder.GetNextFrame(160, 96, VEKIMGFMT_NV12, out), VEK_OK);
    if (k == 0) picture0 = *out;
  }
  ASSERT_EQ(decoder.GetNextFrame(96, 96, VEKIMGFMT_NV21, out), VEK_OK);
  std::vector<unsigned char> expected(96 * 96 * 3 / 2);
  VEKBusinessMemPool pool;
  // Luma goes from 160x96 to 96x96: the height stays, and a centred crop takes 32 columns off each
  // side. The chroma call does the same at half size with two bytes per sample, 16 pairs off each
  // side, and starts behind the 160 * 96 and 96 * 96 luma bytes.
  CropReshape(picture0.data(), 160, 96, expected.data(), 96, 96, 1, nullptr, nullptr, &pool);
  CropReshape(picture0.data() + 160 * 96, 80, 48, expected.data() + 96 * 96, 48, 48, 2, nullptr, nullptr, &pool);
  EXPECT_EQ(*out, expected);
}

TEST(PictureSequence, ReadsRefuseFormatsAndSizes) {
  VEKMediaDecoderVideo2PicSeq decoder(-1, false, -1, -1);
  VEKMediaFrame out;
  // A null line means that only the error code is checked. 65536x65536 is there because its pixel
  // count, 2^32, does not fit in 32 bits; -2 is even, so it gets past a check for odd sizes and
  // must be caught as a bad value.
  struct Case {
    int w, h;
    _VEKImgFmt fmt;
    VEKErrorCode_ code;
    const char* line;
  };
  // Before Init the format and size are checked first.
  for (Case c : {Case{640, 480, VEKIMGFMT_RGB, VEK_ERR_NOT_SUPPORTED, "the fmt is not support, fmt:2"},
                 Case{641, 480, VEKIMGFMT_NV12, VEK_ERR_NOT_SUPPORTED,
                      "do not support odd resolution, width:641, height:480"},
                 Case{640, 481, VEKIMGFMT_NV21, VEK_ERR_NOT_SUPPORTED,
                      "do not support odd resolution, width:640, height:481"},
                 Case{-2, 480, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM, nullptr},
                 Case{0, 0, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM, nullptr},
                 Case{65536, 65536, VEKIMGFMT_NV12, VEK_ERR_INVALID_PARAM, nullptr},
                 Case{640, 480, VEKIMGFMT_NV12, VEK_ERR_NOT_INIT, "the _helper is not inited"}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    LogCapture log;
    // Both kinds of read must refuse in the same way and with the same code. The log is new for
    // each case, so a line from an earlier case cannot satisfy the check.
    EXPECT_EQ(decoder.GetNextFrame(c.w, c.h, c.fmt, out), c.code);
    EXPECT_EQ(decoder.GetNextFrameWithDuration(c.w, c.h, c.fmt, 40, out), c.code);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 3, c.line)) << log.Dump();
    }
  }
  // No refused read may have put a picture into the caller's pointer.
  EXPECT_EQ(out, nullptr);
  LogCapture log;
  int w = 0;
  bool finished = false;
  EXPECT_EQ(decoder.GetFrameInfo(&w, nullptr, nullptr, nullptr, nullptr), VEK_ERR_NOT_INIT);
  EXPECT_EQ(decoder.IsDecodeFinished(&finished), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 3, "the _helper is not inited yet"));
  int type = 0;
  EXPECT_EQ(decoder.GetMediaType(&type), VEK_OK);
  EXPECT_EQ(type, VEK_MEDIA_TYPE_PICTURE_SEQUENCE);
  // These calls are refused as unsupported although the decoder is not initialised, so the answer
  // does not depend on its state. The braced list makes all four calls, left to right, before the
  // loop body runs.
  for (VEKErrorCode_ code : {decoder.GetNextDurFrame(64, 64, VEKIMGFMT_NV12, 1, out),
                             decoder.GetFrameAt(0.5f, 64, 64, VEKIMGFMT_NV12, out), decoder.EnableLoopMode(true),
                             decoder.Init(nullptr, 64, 64, VEKIMGFMT_RGB, false)}) {
    EXPECT_EQ(code, VEK_ERR_NOT_SUPPORTED);
  }
}

// The values fit 72 times the share still missing, brought down to an even number and never below
// 1. 27 of 72 leaves 45 and gives 44; 99 of 100 leaves 0.72 and gives 1. A total of 0 also gives
// 1, with no division by zero.
TEST(PictureSequence, TheLoadingKernelShrinksAsPicturesArrive) {
  struct Case {
    int count, total, kernel;
  };
  for (Case c : {Case{0, 100, 72}, Case{50, 100, 36}, Case{99, 100, 1}, Case{100, 100, 1}, Case{27, 72, 44},
                 Case{10, 0, 1}}) {
    EXPECT_EQ(VEKMediaDecoderVideo2PicSeq::LoadingKernel(c.count, c.total), c.kernel)
        << c.count << " of " << c.total;
  }
}

// The blur depends on how many pictures are stored at the moment of the read, and the thread keeps
// storing. The test therefore catches a view whose kernel is certain, waits for the end of
// loading, and then builds the same view from the sharp picture 0.
TEST(PictureSequence, WhileLoadingTheFirstPictureIsShownBlurred) {
  const vekfixtures::VideoSpec spec = Clip(320, 180, 300, 30);
  VEKMediaDecoderVideo2PicSeq decoder(-1, true, -1, -1);
  ASSERT_EQ(decoder.Init(FixtureVideo(spec), false), VEK_OK);
  // A view made while the count kept one kernel shows that kernel.
  bool checked = false;
  std::vector<unsigned char> view;
  int before = 0, after = 0;
  for (int attempt = 0; attempt < 50 && !checked; ++attempt) {
    bool finished = true;
    ASSERT_EQ(decoder.IsDecodeFinished(&finished), VEK_OK);
    if (finished) break;
    // The count is taken before and after the read. With 300 pictures the kernel drops by 2 about
    // every 8 pictures, so the two counts mostly give the same kernel, and a pair that does not is
    // tried again.
    ASSERT_EQ(decoder.GetFrameInfo(nullptr, nullptr, &before, nullptr, nullptr), VEK_OK);
    VEKMediaFrame out;
    ASSERT_EQ(decoder.GetNextFrame(320, 180, VEKIMGFMT_NV12, out), VEK_OK);
    ASSERT_EQ(decoder.GetFrameInfo(nullptr, nullptr, &after, nullptr, nullptr), VEK_OK);
    // Asked again after the read: if loading ended in between, the view may already be a sharp
    // picture, and it is not used.
    ASSERT_EQ(decoder.IsDecodeFinished(&finished), VEK_OK);
    if (VEKMediaDecoderVideo2PicSeq::LoadingKernel(before, 300) ==
            VEKMediaDecoderVideo2PicSeq::LoadingKernel(after, 300) &&
        !finished) {
      view = *out;
      checked = true;
    }
  }
  ASSERT_TRUE(checked) << "the sequence finished loading before a view could be taken";
  ASSERT_TRUE(WaitFinished(decoder));
  // Loading reads did not move: the first read afterwards is picture 0.
  VEKMediaFrame first;
  // Read at the stored size, so no crop or scaling comes between this picture and the blurred
  // view, and it can serve as the source for the expected bytes.
  ASSERT_EQ(decoder.GetNextFrame(320, 180, VEKIMGFMT_NV12, first), VEK_OK);
  EXPECT_EQ(SourceFrame(first, 320, 180, spec), 0);

  const int k = VEKMediaDecoderVideo2PicSeq::LoadingKernel(before, 300);
  std::vector<unsigned char> src = *first, scratch(320 * 180), expected(320 * 180 * 3 / 2);
  // Each plane is box filtered twice with the same kernel, through scratch. The chroma plane is
  // 160x90 pairs, again 320 bytes per row, and its kernel is not halved. The comparison is exact,
  // so the order of passes and the border mode must match the decoder's.
  BoxfilterUchar(src.data(), scratch.data(), 320, 320, 1, 320, 180, k, k, -1, -1, true, 2, nullptr);
  BoxfilterUchar(scratch.data(), expected.data(), 320, 320, 1, 320, 180, k, k, -1, -1, true, 2, nullptr);
  BoxfilterUchar(src.data() + 320 * 180, scratch.data(), 320, 320, 2, 160, 90, k, k, -1, -1, true, 2, nullptr);
  BoxfilterUchar(scratch.data(), expected.data() + 320 * 180, 320, 320, 2, 160, 90, k, k, -1, -1, true, 2, nullptr);
  EXPECT_EQ(view, expected) << "kernel " << k << " at " << before << " pictures";
}

// ---- starting and stopping ----

TEST(PictureSequenceStart, AFileThatDoesNotOpenAnswersThroughTheStatus) {
  LogCapture log;
  VEKMediaDecoderVideo2PicSeq decoder(-1, false, -1, -1);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(decoder.Init("/no/such/clip.mp4", true), VEK_ERR_NOT_SUPPORTED);
  // Well below the 3000 ms after which Init gives up waiting, so the failure must have come back
  // as a status and not through the timeout.
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 3,
                      "init the ffmpeg decoder for /no/such/clip.mp4 failed, ret:3"));
  EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 3,
                      "init the helper for /no/such/clip.mp4 failed, enable_hwaccel:1"));
  VEKMediaFrame out;
  // A failed Init leaves the decoder as if it had never been started: reads are refused, and
  // Uninit is still accepted.
  EXPECT_EQ(decoder.GetNextFrame(64, 64, VEKIMGFMT_NV12, out), VEK_ERR_NOT_INIT);
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
}

TEST(PictureSequenceStart, APictureSizeOfZeroFailsBeforeItSignals) {
  LogCapture log;
  // A pixel limit of 0 gives a picture size of 0x0. The size in the expected log line is this one,
  // not the 160x96 of the file.
  VEKMediaDecoderVideo2PicSeq decoder(-1, false, 0, -1);
  EXPECT_EQ(decoder.Init(FixtureVideo(Spec(160, 96, 6)), false), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 3,
                      "the video size is err, video_width:0, video_height:0"));
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
}

TEST(PictureSequenceStart, ATotalOfZeroTimesOutAfter3000Ms) {
  LogCapture log;
  // The fixture may have to be made first, so it is fetched before the clock starts; otherwise
  // that time could hide a wait that is too short.
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  VEKMediaDecoderVideo2PicSeq decoder(0, false, -1, -1);  // a rate of 0 stores nothing
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(decoder.Init(path, false), VEK_ERR_TIMEOUT);
  // Leaves 10 ms below the nominal 3000 for rounding and timer differences.
  EXPECT_GE(MsSince(start), 2990);
  EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 3, "decode " + path + " timeout"));
  EXPECT_TRUE(log.Has("vek.vekmediadecoder_video2picseq", 1, "decode 0 frames, break"));
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
}

// Init returns while the 300 frames are still being decoded, so Uninit meets a thread at work. It
// must stop that thread early but keep the pictures already stored.
TEST(PictureSequenceStart, UninitDuringLoadingStopsTheThreadPromptly) {
  const vekfixtures::VideoSpec spec = Clip(640, 360, 300, 30);
  const std::string path = FixtureVideo(spec);
  VEKMediaDecoderVideo2PicSeq decoder(-1, true, -1, -1);
  ASSERT_EQ(decoder.Init(path, false), VEK_OK);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
  EXPECT_LT(MsSince(start), 1000);
  int count = 0;
  ASSERT_EQ(decoder.GetFrameInfo(nullptr, nullptr, &count, nullptr, nullptr), VEK_OK);
  EXPECT_LT(count, 300);
  // Time enough for a thread that was still running to store more pictures and change the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int later = 0;
  ASSERT_EQ(decoder.GetFrameInfo(nullptr, nullptr, &later, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(later, count);  // the thread is gone
  // The pictures made stay readable.
  VEKMediaFrame out;
  EXPECT_EQ(decoder.GetNextFrame(320, 180, VEKIMGFMT_NV12, out), VEK_OK);
  // A second Uninit, with the thread already stopped, is accepted too.
  EXPECT_EQ(decoder.Uninit(), VEK_OK);
}

TEST(PictureSequenceStart, ADecoderDroppedWithoutUninitStopsItsThread) {
  const std::string path = FixtureVideo(Clip(640, 360, 300, 30));
  for (int round = 0; round < 3; ++round) {
    // Held by pointer so that the destructor runs at a chosen point and can be timed. It has to
    // stop the thread by itself, since nothing here calls Uninit.
    auto decoder = std::make_unique<VEKMediaDecoderVideo2PicSeq>(-1, false, -1, -1);
    ASSERT_EQ(decoder->Init(path, false), VEK_OK);
    EXPECT_EQ(decoder->Init(path, false), VEK_ERR_WRONG_STATE);  // the thread already runs
    const Clock::time_point start = Clock::now();
    decoder.reset();
    EXPECT_LT(MsSince(start), 1000);
  }
}

}  // namespace
}  // namespace test
}  // namespace vek
