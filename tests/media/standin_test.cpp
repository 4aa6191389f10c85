// vek_media itself: the stream facts, what each frame call writes and refuses, the handed-through
// calls (media information, whole-file I420), JPEG writing, the settings and the faulty hardware
// decoder the test setting stands in for.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/media_test_util.h"
#include "support/tempdir.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace test {
namespace {

// The thread count, the hardware mode and the JPEG quality belong to the library and not to a
// handle, so one test's change would reach the next. One decoder thread and the real hardware mode
// are set before each test; the hardware mode and the quality are put back after it, also when an
// ASSERT ended it early.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKMediaSetDecoderThreads(1);
    VEKMediaSetHardwareTest(VEKMEDIA_HW_REAL);
  }
  void TearDown() override {
    VEKMediaSetHardwareTest(VEKMEDIA_HW_REAL);
    // 0 is not a quality but selects the default, 90.
    VEKMediaSetJpegQuality(0);
  }
};

TEST_F(StandInTest, ReportsTheStoredSizeAndTheTurnThatMakesItUpright) {
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    void* handle = nullptr;
    ASSERT_EQ(InitDecoder(FixtureVideo(Spec(160, 96, 12, rotation)).c_str(), &handle, 0, -1), VEKMEDIA_OK);
    int w = 0, h = 0, r = -1, frames = 0;
    float duration = 0;
    ASSERT_EQ(GetFrameRawInfo(handle, &w, &h, &r, &frames, &duration), VEKMEDIA_OK);
    // The spec gives the upright size, 160x96. A file that needs a quarter turn stores its sides
    // swapped, and the library reports those stored sides together with the turn, leaving the
    // turning to the caller.
    const bool turned = rotation == 90 || rotation == 270;
    EXPECT_EQ(w, turned ? 96 : 160);
    EXPECT_EQ(h, turned ? 160 : 96);
    EXPECT_EQ(r, rotation);
    EXPECT_EQ(frames, 12);
    // 12 frames at 30 per second are 400 ms.
    EXPECT_NEAR(duration, 400.0f, 0.5f);
    EXPECT_EQ(IsDecodeImg(handle), 0);
    EXPECT_EQ(IsHwaccel(handle), 0);
    UnInitDecoder(handle);
  }
}

TEST_F(StandInTest, CountsFramesByDemuxingWhenTheContainerHasNoIndex) {
  vekfixtures::VideoSpec spec = Spec(160, 96, 26);
  // A fragmented file spreads its frame tables over the fragments, so the header alone does not
  // give the number of frames.
  spec.fragmented = true;
  void* handle = nullptr;
  ASSERT_EQ(InitDecoder(FixtureVideo(spec).c_str(), &handle, 0, -1), VEKMEDIA_OK);
  int frames = 0;
  float duration = 0;
  // Outputs the caller does not want may be null.
  ASSERT_EQ(GetFrameRawInfo(handle, nullptr, nullptr, nullptr, &frames, &duration), VEKMEDIA_OK);
  EXPECT_EQ(frames, 26);
  EXPECT_NEAR(duration, 26 * 1000.0f / 30, 1.0f);
  // The count pass rewound the file: the first read is frame 0, a seek lands where asked.
  std::vector<unsigned char> rgb(160 * 96 * 3);
  ASSERT_EQ(GetDecoderFrame(handle, 160, 96, VEKMEDIA_FMT_RGB, 0, 0, rgb.data()), VEKMEDIA_OK);
  EXPECT_EQ(vekfixtures::MatchFrame(rgb.data(), 160, 96, 160, 96, 26, {0, 0, 160, 96}), 0);
  // A jump forward, one back, and the last frame, so a seek cannot pass merely by reading on.
  for (int index : {17, 3, 25}) {
    ASSERT_EQ(GetDecoderFrame(handle, 160, 96, VEKMEDIA_FMT_RGB, 1, index, rgb.data()), VEKMEDIA_OK);
    EXPECT_EQ(vekfixtures::MatchFrame(rgb.data(), 160, 96, 160, 96, 26, {0, 0, 160, 96}), index);
  }
  UnInitDecoder(handle);
}

// Covers the four formats and each kind of refusal. Odd sizes are fine for RGB and BGR but not for
// the 4:2:0 formats, an index past the 12 frames still answers OK, and 40000x20000 is refused
// because its 2.4 billion RGB bytes exceed a 32-bit int.
TEST_F(StandInTest, FrameCallsWriteExactlyTheFrameOrNothing) {
  void* handle = nullptr;
  ASSERT_EQ(InitDecoder(FixtureVideo(Spec(160, 96, 12)).c_str(), &handle, 0, -1), VEKMEDIA_OK);
  struct Call {
    void* handle;
    int w, h, code, seek, index;
    int answer;
    size_t bytes;  // written on success
  };
  const Call calls[] = {
      {handle, 33, 17, VEKMEDIA_FMT_RGB, 0, 0, VEKMEDIA_OK, 33 * 17 * 3},
      {handle, 33, 17, VEKMEDIA_FMT_BGR, 1, 5, VEKMEDIA_OK, 33 * 17 * 3},
      {handle, 34, 18, VEKMEDIA_FMT_NV12, 1, 99, VEKMEDIA_OK, 34 * 18 * 3 / 2},
      {handle, 34, 18, VEKMEDIA_FMT_NV21, 0, 3, VEKMEDIA_OK, 34 * 18 * 3 / 2},
      {nullptr, 34, 18, VEKMEDIA_FMT_RGB, 0, 0, VEKMEDIA_ERR_INVALID_ARG, 0},
      {handle, 0, 18, VEKMEDIA_FMT_RGB, 0, 0, VEKMEDIA_ERR_INVALID_ARG, 0},
      {handle, 34, -2, VEKMEDIA_FMT_NV12, 0, 0, VEKMEDIA_ERR_INVALID_ARG, 0},
      {handle, 33, 18, VEKMEDIA_FMT_NV12, 0, 0, VEKMEDIA_ERR_INVALID_ARG, 0},
      {handle, 34, 17, VEKMEDIA_FMT_NV21, 0, 0, VEKMEDIA_ERR_INVALID_ARG, 0},
      {handle, 40000, 20000, VEKMEDIA_FMT_RGB, 0, 0, VEKMEDIA_ERR_INVALID_ARG, 0},
      {handle, 34, 18, 4, 0, 0, VEKMEDIA_ERR_UNSUPPORTED, 0},
      {handle, 34, 18, -1, 0, 0, VEKMEDIA_ERR_UNSUPPORTED, 0},
      {handle, 34, 18, VEKMEDIA_FMT_RGB, 0, -1, VEKMEDIA_ERR_INVALID_ARG, 0},
      {handle, 34, 18, VEKMEDIA_FMT_RGB, 2, 0, VEKMEDIA_ERR_INVALID_ARG, 0},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " code " + std::to_string(c.code));
    // 64 marker bytes lie behind the frame. For a refused call bytes is 0 and the buffer is
    // markers alone, so any write at all shows.
    std::vector<unsigned char> dst(c.bytes + 64, 0xA5);
    EXPECT_EQ(GetDecoderFrame(c.handle, c.w, c.h, c.code, c.seek, c.index, dst.data()), c.answer);
    // Counts the marker bytes still in place from the end backwards.
    size_t untouched = 0;
    while (untouched < dst.size() && dst[dst.size() - 1 - untouched] == 0xA5) ++untouched;
    if (c.answer == VEKMEDIA_OK) {
      EXPECT_GE(untouched, 64u);
      // Picture bytes can happen to equal the marker, so up to a quarter of the frame may look
      // untouched. For 33x17 RGB, 1683 bytes, the count must lie between 64 and 483.
      EXPECT_LT(untouched, 64u + c.bytes / 4);  // the frame itself was written
    } else {
      EXPECT_EQ(untouched, dst.size());
    }
  }
  // Tested apart from the table, whose loop hands over a real buffer each time.
  EXPECT_EQ(GetDecoderFrame(handle, 34, 18, VEKMEDIA_FMT_RGB, 0, 0, nullptr), VEKMEDIA_ERR_INVALID_ARG);
  UnInitDecoder(handle);
}

// A window holds the bytes of the same window cut from the whole frame, in every format, and
// nothing behind them; windows outside the picture or at odd chroma positions are refused.
TEST_F(StandInTest, WindowIsTheCutOfTheWholeFrame) {
  void* handle = nullptr;
  ASSERT_EQ(InitDecoder(FixtureVideo(Spec(160, 96, 12)).c_str(), &handle, 0, -1), VEKMEDIA_OK);
  // Scaled, and at the stored size, where the window alone is converted.
  for (auto size : {std::pair<int, int>{64, 40}, {160, 96}}) {
    for (int code : {VEKMEDIA_FMT_RGB, VEKMEDIA_FMT_BGR, VEKMEDIA_FMT_NV12, VEKMEDIA_FMT_NV21}) {
      const int W = size.first, H = size.second;
      SCOPED_TRACE("code " + std::to_string(code) + " at " + std::to_string(W) + "x" + std::to_string(H));
      const bool semi = code == VEKMEDIA_FMT_NV12 || code == VEKMEDIA_FMT_NV21;
      // Position and size are all even, so the same window is valid for the 4:2:0 formats, and it
      // ends at 40x28, inside the smaller picture.
      const int x = 10, y = 6, w = 30, h = 22;
      // Three bytes per pixel is the most that any of the four formats needs.
      std::vector<unsigned char> whole(static_cast<size_t>(W) * H * 3);
      ASSERT_EQ(GetDecoderFrame(handle, W, H, code, 1, 4, whole.data()), VEKMEDIA_OK);
      std::vector<unsigned char> expected;
      // Bytes per pixel in the first plane: the semi-planar formats start with one luma byte per
      // pixel, the others hold three packed bytes.
      const int pixel = semi ? 1 : 3;
      for (int r = 0; r < h; ++r) {
        const unsigned char* row = whole.data() + (static_cast<size_t>(y + r) * W + x) * pixel;
        expected.insert(expected.end(), row, row + w * pixel);
      }
      // Chroma has half the rows, but each is W bytes long, because the W / 2 pairs take two bytes
      // each. So y is halved while x and w stay as byte counts, and x must be even to start on a
      // pair. The 30x22 window comes to 660 luma and 330 chroma bytes.
      for (int r = 0; semi && r < h / 2; ++r) {
        const unsigned char* row = whole.data() + static_cast<size_t>(W) * H + static_cast<size_t>(y / 2 + r) * W + x;
        expected.insert(expected.end(), row, row + w);
      }
      std::vector<unsigned char> window(expected.size() + 64, 0xA5);
      // Seeks to the same index as the whole frame did, so both calls show the same picture and
      // can be compared byte for byte. The rows of the window are expected without gaps.
      ASSERT_EQ(GetDecoderFrameWindow(handle, W, H, code, 1, 4, x, y, w, h, window.data()), VEKMEDIA_OK);
      EXPECT_EQ(std::vector<unsigned char>(window.begin(), window.begin() + expected.size()), expected);
      EXPECT_EQ(std::vector<unsigned char>(window.begin() + expected.size(), window.end()),
                std::vector<unsigned char>(64, 0xA5));
    }
  }
  const int W = 64, H = 40;
  // Windows past each edge of 64x40 (58 + 8 is 66, 34 + 8 is 42), odd positions and an odd width
  // for the 4:2:0 formats, an empty window, and an unknown format code.
  struct Refused {
    int x, y, w, h, code;
  } refused[] = {{-2, 0, 8, 8, VEKMEDIA_FMT_RGB},  {0, 0, 66, 8, VEKMEDIA_FMT_RGB}, {58, 0, 8, 8, VEKMEDIA_FMT_BGR},
                 {0, 34, 8, 8, VEKMEDIA_FMT_RGB},  {1, 0, 8, 8, VEKMEDIA_FMT_NV12}, {0, 3, 8, 8, VEKMEDIA_FMT_NV21},
                 {0, 0, 7, 8, VEKMEDIA_FMT_NV12},  {0, 0, 0, 8, VEKMEDIA_FMT_RGB},  {0, 0, 8, 8, 4}};
  for (const Refused& r : refused) {
    std::vector<unsigned char> dst(256, 0xA5);
    // Which error comes back is left open; what counts is that the call is refused and the buffer
    // stays as it was.
    EXPECT_NE(GetDecoderFrameWindow(handle, W, H, r.code, 1, 0, r.x, r.y, r.w, r.h, dst.data()), VEKMEDIA_OK)
        << r.x << "," << r.y << " " << r.w << "x" << r.h << " code " << r.code;
    EXPECT_EQ(dst, std::vector<unsigned char>(256, 0xA5));
  }
  UnInitDecoder(handle);
}

TEST_F(StandInTest, OpensOnlyMediaFilesOfTheirKind) {
  TempDir dir;
  const std::vector<uint8_t> picture = vekfixtures::FramePicture(64, 48, 3);
  const std::string png = dir.File("p.png");
  ASSERT_TRUE(vekfixtures::WriteStill(png, picture.data(), 64, 48));
  std::filesystem::copy_file(png, dir.File("png_named.jpg"));
  std::filesystem::copy_file(png, dir.File("still.mp4"));
  std::filesystem::copy_file(FixtureVideo(Spec(160, 96, 12)), dir.File("video.png"));
  std::filesystem::copy_file(FixtureVideo(Spec(160, 96, 12)), dir.File("video.gif"));
  // A playlist that names another file: only files are opened, and only by the demuxers of their
  // kind, so its content cannot send the library elsewhere.
  const std::string playlist = dir.Write("list.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + png + "\n");
  struct Open {
    std::string path;
    int answer;
  };
  for (const Open& o : {Open{png, VEKMEDIA_OK}, Open{dir.File("png_named.jpg"), VEKMEDIA_OK},
                        Open{dir.File("still.mp4"), VEKMEDIA_ERR_OPEN}, Open{dir.File("video.png"), VEKMEDIA_ERR_OPEN},
                        Open{dir.File("video.gif"), VEKMEDIA_ERR_UNSUPPORTED}, Open{playlist, VEKMEDIA_ERR_OPEN},
                        Open{dir.File("missing.mp4"), VEKMEDIA_ERR_OPEN}, Open{"", VEKMEDIA_ERR_INVALID_ARG}}) {
    SCOPED_TRACE(o.path);
    // Starts as a non-null value, so a failing open must clear the handle itself to pass the check
    // below.
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(InitDecoder(o.path.c_str(), &handle, 0, -1), o.answer);
    EXPECT_EQ(handle == nullptr, o.answer != VEKMEDIA_OK);
    // After a failed open the handle is null, so this also calls the release with null.
    UnInitDecoder(handle);
  }
  EXPECT_EQ(InitDecoder(png.c_str(), nullptr, 0, -1), VEKMEDIA_ERR_INVALID_ARG);
}

TEST_F(StandInTest, DescribesAFileWhenTheTextFits) {
  const std::string path = FixtureVideo(Spec(160, 96, 12, 90));
  // Asking with no buffer is the way to learn the length, which counts the terminating zero.
  int length = -1;
  EXPECT_EQ(InquireMediaInfo(path.c_str(), nullptr, 0, &length), VEKMEDIA_ERR_TOO_SMALL);
  ASSERT_GT(length, 1);
  std::vector<char> text(length, 'x');
  // One byte too few must leave the buffer alone, not fill it with a cut-off text. The size is
  // passed by value, so the call can write length again through the pointer.
  EXPECT_EQ(InquireMediaInfo(path.c_str(), text.data(), length - 1, &length), VEKMEDIA_ERR_TOO_SMALL);
  EXPECT_EQ(text, std::vector<char>(length, 'x'));  // untouched
  ASSERT_EQ(InquireMediaInfo(path.c_str(), text.data(), length, &length), VEKMEDIA_OK);
  EXPECT_EQ(std::strlen(text.data()) + 1, static_cast<size_t>(length));
  Json::Value info;
  ASSERT_TRUE(Json::Reader().parse(text.data(), info)) << text.data();
  EXPECT_NE(info["container"].asString().find("mp4"), std::string::npos);
  EXPECT_NEAR(info["duration_ms"].asDouble(), 400.0, 1.0);
  ASSERT_EQ(info["streams"].size(), 1u);
  const Json::Value& video = info["streams"][0];
  EXPECT_EQ(video["type"].asString(), "video");
  // Which of the two codecs the fixture has depends on the encoder that made it.
  EXPECT_TRUE(video["codec"].asString() == "h264" || video["codec"].asString() == "mpeg4");
  // The spec's 160x96 with a turn of 90 is stored as 96x160, the same convention as in
  // GetFrameRawInfo.
  EXPECT_EQ(video["width"].asInt(), 96);
  EXPECT_EQ(video["height"].asInt(), 160);
  EXPECT_EQ(video["rotation"].asInt(), 90);
  EXPECT_EQ(video["frames"].asInt(), 12);
  EXPECT_DOUBLE_EQ(video["rate"].asDouble(), 30.0);

  TempDir dir;
  const std::vector<uint8_t> picture = vekfixtures::FramePicture(64, 48, 3);
  ASSERT_TRUE(vekfixtures::WriteStill(dir.File("s.bmp"), picture.data(), 64, 48));
  std::vector<char> still(512);
  ASSERT_EQ(InquireMediaInfo(dir.File("s.bmp").c_str(), still.data(), 512, &length), VEKMEDIA_OK);
  ASSERT_TRUE(Json::Reader().parse(still.data(), info));
  EXPECT_EQ(info["streams"][0]["codec"].asString(), "bmp");
  // A still is described like a video of one frame with no duration.
  EXPECT_EQ(info["streams"][0]["frames"].asInt(), 1);
  EXPECT_EQ(info["duration_ms"].asDouble(), 0.0);
  EXPECT_EQ(InquireMediaInfo(dir.File("none.mp4").c_str(), still.data(), 512, &length), VEKMEDIA_ERR_OPEN);
  // A failed open resets the length, so the value of the previous call cannot be taken for a valid
  // one.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(InquireMediaInfo(nullptr, still.data(), 512, &length), VEKMEDIA_ERR_INVALID_ARG);
}

TEST_F(StandInTest, DecodesAWholeVideoToI420) {
  TempDir dir;
  const std::string video = FixtureVideo(Spec(160, 96, 12));
  struct Raw {
    int w, h;
    int answer;
    uintmax_t bytes;
  };
  int n = 0;
  // Width and height both 0 mean the stored size; a single 0 is refused, as is an odd side. The
  // sizes are twelve frames of 3 / 2 bytes per pixel, 276480 bytes at 160x96 and 41472 at 64x36.
  for (Raw r : {Raw{0, 0, VEKMEDIA_OK, 12u * 160 * 96 * 3 / 2}, Raw{64, 36, VEKMEDIA_OK, 12u * 64 * 36 * 3 / 2},
                Raw{63, 36, VEKMEDIA_ERR_INVALID_ARG, 0}, Raw{64, 0, VEKMEDIA_ERR_INVALID_ARG, 0}}) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    const std::string out = dir.File("raw" + std::to_string(n++) + ".yuv");
    EXPECT_EQ(DecodeVideoFileToRawYUV420P(video.c_str(), out.c_str(), r.w, r.h), r.answer);
    // A refused call must not leave even an empty output file.
    EXPECT_EQ(std::filesystem::exists(out), r.answer == VEKMEDIA_OK);
    if (r.answer == VEKMEDIA_OK) {
      EXPECT_EQ(std::filesystem::file_size(out), r.bytes);
    }
  }
  // The first frame's luma is frame 0 of the fixture (video range, as stored).
  std::vector<unsigned char> luma(160 * 96);
  FILE* f = std::fopen(dir.File("raw0.yuv").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(luma.data(), 1, luma.size(), f), luma.size());
  std::fclose(f);
  const std::vector<uint8_t> picture = vekfixtures::FramePicture(160, 96, 0);
  const int x = 8, y = 8;  // inside the first cell
  const uint8_t* p = &picture[(y * 160 + x) * 3];
  // The BT.601 luma weights, moved into video range: black becomes 16 and white 235. Comparing
  // against full range would be off by up to 20.
  const double expected = 16 + 219 / 255.0 * (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
  EXPECT_NEAR(luma[y * 160 + x], expected, 4.0);

  // Failures leave no file.
  const std::string existing = dir.Write("keep.yuv", "old");
  // The output already exists here, and its 3 bytes must survive an input that cannot be opened.
  EXPECT_EQ(DecodeVideoFileToRawYUV420P(dir.File("none.mp4").c_str(), existing.c_str(), 0, 0), VEKMEDIA_ERR_OPEN);
  EXPECT_EQ(std::filesystem::file_size(existing), 3u);
  // Writing onto the input would destroy the video being read, and this one is a cached fixture
  // that other tests use.
  EXPECT_EQ(DecodeVideoFileToRawYUV420P(video.c_str(), video.c_str(), 0, 0), VEKMEDIA_ERR_INVALID_ARG);
  EXPECT_EQ(DecodeVideoFileToRawYUV420P(video.c_str(), dir.File("no/dir.yuv").c_str(), 0, 0), VEKMEDIA_ERR_WRITE);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names.size(), 3u);  // raw0, raw1, keep: no partial files
}

TEST_F(StandInTest, JpegQualityIsASetting) {
  TempDir dir;
  const std::vector<unsigned char> rgb = vekfixtures::SmoothPicture(256, 192);
  // Holds only if no earlier test left another quality behind, which is why TearDown resets it.
  EXPECT_EQ(VEKMediaGetJpegQuality(), 90);
  ASSERT_EQ(EncoderImage(rgb.data(), 256, 192, VEKMEDIA_FMT_RGB, 256, 192, dir.File("q90.jpg").c_str()), VEKMEDIA_OK);
  VEKMediaSetJpegQuality(20);
  EXPECT_EQ(VEKMediaGetJpegQuality(), 20);
  ASSERT_EQ(EncoderImage(rgb.data(), 256, 192, VEKMEDIA_FMT_RGB, 256, 192, dir.File("q20.jpg").c_str()), VEKMEDIA_OK);
  // The same picture at a lower quality must give a smaller file, which shows that the setting
  // reaches the encoder and not only the getter.
  EXPECT_LT(std::filesystem::file_size(dir.File("q20.jpg")), std::filesystem::file_size(dir.File("q90.jpg")));
  VEKMediaSetJpegQuality(0);
  EXPECT_EQ(VEKMediaGetJpegQuality(), 90);
  // An existing file is replaced only by a whole new one.
  const std::string target = dir.Write("keep.jpg", "old");
  // The output width of 255 is odd, which NV12 does not allow. This and the two refusals below
  // must all leave the 3 bytes of the old file in place.
  EXPECT_EQ(EncoderImage(rgb.data(), 256, 192, VEKMEDIA_FMT_NV12, 255, 192, target.c_str()), VEKMEDIA_ERR_INVALID_ARG);
  EXPECT_EQ(std::filesystem::file_size(target), 3u);
  EXPECT_EQ(EncoderImage(nullptr, 256, 192, VEKMEDIA_FMT_RGB, 256, 192, target.c_str()), VEKMEDIA_ERR_INVALID_ARG);
  EXPECT_EQ(EncoderImage(rgb.data(), 256, 192, 7, 256, 192, target.c_str()), VEKMEDIA_ERR_UNSUPPORTED);
  EXPECT_EQ(std::filesystem::file_size(target), 3u);
}

TEST_F(StandInTest, DecoderThreadsAreASetting) {
  VEKMediaSetDecoderThreads(0);
  // With 0 the library chooses the count itself, between 1 and 16. The value is kept to check at
  // the end that 0 brings back the same choice after an explicit 3.
  const int physical = VEKMediaGetDecoderThreads();
  EXPECT_GE(physical, 1);
  EXPECT_LE(physical, 16);
  VEKMediaSetDecoderThreads(3);
  EXPECT_EQ(VEKMediaGetDecoderThreads(), 3);
  LogCapture log;
  VEKMediaDecoderFFMpeg decoder;  // its library lines reach the log
  ASSERT_EQ(decoder.Init(FixtureVideo(Spec(160, 96, 12)), false), VEK_OK);
  // The count is taken up when a file is opened, so the setting must be made before Init.
  EXPECT_EQ(log.Count("software decoding, 3 threads"), 1) << log.Dump();
  VEKMediaSetDecoderThreads(0);
  EXPECT_EQ(VEKMediaGetDecoderThreads(), physical);
}

TEST_F(StandInTest, HardwareOpensFailHereUnlessEmulated) {
  const std::string path = FixtureVideo(Spec(160, 96, 12));
  void* handle = reinterpret_cast<void*>(1);
  // A hardware open that cannot be served is an error of its own and does not quietly fall back to
  // software; the handle is cleared.
  EXPECT_EQ(InitDecoder(path.c_str(), &handle, 1, -1), VEKMEDIA_ERR_NO_HWACCEL);
  EXPECT_EQ(handle, nullptr);
  VEKMediaSetHardwareTest(VEKMEDIA_HW_EMULATE);
  ASSERT_EQ(InitDecoder(path.c_str(), &handle, 1, -1), VEKMEDIA_OK);
  EXPECT_EQ(IsHwaccel(handle), 1);
  std::vector<unsigned char> frame(80 * 48 * 3);
  // An emulated hardware handle must also deliver frames, scaled like those of a software one.
  EXPECT_EQ(GetDecoderFrame(handle, 80, 48, VEKMEDIA_FMT_RGB, 0, 0, frame.data()), VEKMEDIA_OK);
  UnInitDecoder(handle);
}

TEST_F(StandInTest, TheFaultyHardwareDecoderCrashesOrHangs) {
  // In this style the child starts the test program anew and runs this test up to the death
  // statement, instead of continuing from a plain fork, which is unreliable once the process has
  // other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = FixtureVideo(Spec(160, 96, 12));
  // The statement runs in a child process, so the crash setting made inside it never reaches this
  // one and has to be made again below. The empty pattern accepts any error output.
  EXPECT_DEATH(
      {
        VEKMediaSetHardwareTest(VEKMEDIA_HW_CRASH);
        void* handle = nullptr;
        InitDecoder(path.c_str(), &handle, 1, -1);
      },
      "");
  // Software opens are not affected.
  VEKMediaSetHardwareTest(VEKMEDIA_HW_CRASH);
  void* handle = nullptr;
  ASSERT_EQ(InitDecoder(path.c_str(), &handle, 0, -1), VEKMEDIA_OK);
  UnInitDecoder(handle);

  VEKMediaSetHardwareTest(VEKMEDIA_HW_HANG);
  // The child inherits the hang setting. A separate process is needed because an open that never
  // returns could not be ended from within the test.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    void* h = nullptr;
    InitDecoder(path.c_str(), &h, 1, -1);
    // If the open did return, the child must leave without running the exit handlers and the
    // remaining tests it copied from the parent.
    _exit(0);  // never reached while the setting holds
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  int status = 0;
  // With WNOHANG the answer is 0 while the child still runs; had the open returned within the 800
  // ms, this would be the child's id. An EXPECT, so that the child is killed below even when the
  // check fails.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still inside the open
  kill(child, SIGKILL);
  // Collects the killed child, which would otherwise remain as a zombie until the test program
  // ends.
  waitpid(child, &status, 0);
}

}  // namespace
}  // namespace test
}  // namespace vek
