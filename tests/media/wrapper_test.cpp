// The decoder flat API: handles kept in the registry, whole frames copied into the host's buffer,
// the hardware-decoding mode, the two whole-file calls and what null pointers answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/veklibstatics.h"
#include "media/media_test_util.h"
#include "support/tempdir.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vek/vekmediadecoder_wrapper.h"

namespace vek {
namespace test {
namespace {

constexpr char kTag[] = "vek.VEKMediaDecoderWrapper";

// Reads the size under the registry's own lock. The registry outlives a single test, so the exact
// counts checked below (0 or 1) hold only while every test destroys the handles it creates.
size_t RegistrySize() {
  std::lock_guard<std::mutex> guard(MediaDecoderRegistryLock());
  return MediaDecoderRegistry().size();
}

TEST(DecoderFlatApi, FramesAreCopiedWholeIntoTheHostsBuffer) {
  const vekfixtures::VideoSpec spec = Spec(160, 96, 10);
  const std::string path = FixtureVideo(spec);
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(::VEKMediaDecoderCreate(path.c_str(), false, &handle), VEK_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(RegistrySize(), 1u);
  // A second decoder on the same file, used directly instead of through a handle. It has to be
  // read once for every frame the handle gives out in the loop below; one extra read on either
  // side would compare different frames.
  VEKMediaDecoderFFMpeg reference;
  ASSERT_EQ(reference.Init(path, false), VEK_OK);

  struct Case {
    _VEKImgFmt fmt;
    size_t bytes;
  };
  // At 80 x 48 the packed formats take 11520 bytes and the two NV formats 5760. The vector
  // comparison in the loop covers length as well as content, so these figures must also be the
  // reference frame's exact size.
  for (Case c : {Case{VEKIMGFMT_RGB, 80 * 48 * 3}, Case{VEKIMGFMT_BGR, 80 * 48 * 3},
                 Case{VEKIMGFMT_NV21, 80 * 48 * 3 / 2}, Case{VEKIMGFMT_NV12, 80 * 48 * 3 / 2}}) {
    SCOPED_TRACE(c.fmt);
    // The 64 bytes past the frame hold 0xAB as a guard: a copy that runs over the frame's end
    // changes them, and the last loop names the first byte hit.
    std::vector<unsigned char> host(c.bytes + 64, 0xAB);
    ASSERT_EQ(VEKMediaDecoderGetNextFrame(handle, 80, 48, c.fmt, host.data()), VEK_OK);
    VEKMediaFrame expected;
    ASSERT_EQ(reference.GetNextFrame(80, 48, c.fmt, expected), VEK_OK);
    EXPECT_EQ(std::vector<unsigned char>(host.begin(), host.begin() + c.bytes), *expected);
    for (size_t i = c.bytes; i < host.size(); ++i) ASSERT_EQ(host[i], 0xAB) << "byte " << i;
  }
  // Room for a full 160 x 96 RGB frame, 46080 bytes, which the calls below share.
  std::vector<unsigned char> host(160 * 96 * 3);
  EXPECT_EQ(VEKMediaDecoderGetNextFrameWithDuration(handle, 160, 96, VEKIMGFMT_RGB, 100, host.data()), VEK_OK);
  // Frames 0 to 3 were handed out; 100 ms of 10 frames over 333 ms passes over 3 more.
  EXPECT_EQ(vekfixtures::MatchFrame(host.data(), 160, 96, 160, 96, 10, {0, 0, 160, 96}), 7);
  // The position is a share of the clip, not a time: 0.5 of 10 frames is frame 5. It does not
  // depend on the frame 7 reached just before.
  EXPECT_EQ(VEKMediaDecoderGetFrameAt(handle, 0.5f, 160, 96, VEKIMGFMT_RGB, host.data()), VEK_OK);
  EXPECT_EQ(vekfixtures::MatchFrame(host.data(), 160, 96, 160, 96, 10, {0, 0, 160, 96}), 5);

  LogCapture log;
  EXPECT_EQ(VEKMediaDecoderGetNextFrame(handle, 80, 48, VEKIMGFMT_RGBA, host.data()), VEK_ERR_NOT_SUPPORTED);
  // The number in the line is the value of the code returned, here VEK_ERR_NOT_SUPPORTED.
  EXPECT_TRUE(log.Has(kTag, 3, "get next frame failed, ret:3"));
  int w = 0, h = 0, frames = 0, rotation = -1;
  float duration = 0;
  bool finished = true;
  EXPECT_EQ(VEKMediaDecoderGetFrameInfo(handle, &w, &h, &frames, &rotation, &duration), VEK_OK);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(VEKMediaDecoderIsDecodeFinished(handle, &finished), VEK_OK);

  EXPECT_EQ(VEKMediaDecoderDestroy(handle), VEK_OK);
  EXPECT_EQ(RegistrySize(), 0u);
  char text[32];
  // The handle's value is now only text and a key to look up; the decoder behind it is gone. The
  // second destroy finds no entry, logs this pointer and still answers VEK_OK.
  std::snprintf(text, sizeof(text), "%p", handle);
  EXPECT_EQ(VEKMediaDecoderDestroy(handle), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 3, std::string("no decoder created, decoder:") + text));
}

TEST(DecoderFlatApi, APictureSequenceIsReachedByHandle) {
  const std::string path = FixtureVideo(Spec(160, 96, 30));
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKMediaDecoderCreateVideo2PicSeq(path.c_str(), false, 10, false, -1, -1, &handle), VEK_OK);
  std::vector<unsigned char> host(64 * 64 * 3 / 2);
  EXPECT_EQ(VEKMediaDecoderGetNextFrameWithDuration(handle, 64, 64, VEKIMGFMT_NV12, 100, host.data()), VEK_OK);
  LogCapture log;
  // A picture sequence is read forward only and refuses a jump to a position. The wrapper's line
  // for a failed GetFrameAt also says "get next frame".
  EXPECT_EQ(VEKMediaDecoderGetFrameAt(handle, 0.5f, 64, 64, VEKIMGFMT_NV12, host.data()), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has(kTag, 3, "get next frame failed, ret:3"));
  bool finished = false;
  EXPECT_EQ(VEKMediaDecoderIsDecodeFinished(handle, &finished), VEK_OK);
  EXPECT_EQ(VEKMediaDecoderDestroy(handle), VEK_OK);  // stops and joins the decode thread
  EXPECT_EQ(RegistrySize(), 0u);
}

TEST(DecoderFlatApi, AFailedCreateLeavesOutAsItWas) {
  LogCapture log;
  // A made-up value that is never used as a handle. Starting from null would not show whether a
  // failed create had cleared the output.
  VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1234);
  EXPECT_EQ(::VEKMediaDecoderCreate("/no/such/clip.mp4", false, &handle), VEK_ERR_FILE_NOT_EXIST);
  EXPECT_EQ(VEKMediaDecoderCreateVideo2PicSeq("/no/such/clip.mp4", false, -1, false, -1, -1, &handle),
            VEK_ERR_FILE_NOT_EXIST);
  EXPECT_EQ(handle, reinterpret_cast<VEKHANDLE>(0x1234));
  // Both create calls log the same text, so one line from each makes 2.
  EXPECT_EQ(log.Count("create the decoder for file:/no/such/clip.mp4 failed, ret:26"), 2);
  EXPECT_EQ(RegistrySize(), 0u);
}

TEST(DecoderFlatApi, NullPointersAnswerInvalidParam) {
  const std::string path = FixtureVideo(Spec(160, 96, 10));
  VEKHANDLE handle = nullptr;
  // A working handle, so that in each call below the null argument is the only reason to refuse.
  // The refused creates are given its address too and must leave it alone, since later entries and
  // the final destroy still use it.
  ASSERT_EQ(::VEKMediaDecoderCreate(path.c_str(), false, &handle), VEK_OK);
  std::vector<unsigned char> host(64 * 64 * 3);
  int i = 0;
  float f = 0;
  bool b = false;
  LogCapture log;
  // clang-format off
  const VEKErrorCode_ codes[] = {
    ::VEKMediaDecoderCreate(nullptr, false, &handle),
    ::VEKMediaDecoderCreate(path.c_str(), false, nullptr),
    VEKMediaDecoderCreateVideo2PicSeq(nullptr, false, -1, false, -1, -1, &handle),
    VEKMediaDecoderCreateVideo2PicSeq(path.c_str(), false, -1, false, -1, -1, nullptr),
    VEKMediaDecoderDestroy(nullptr),
    VEKMediaDecoderGetNextFrame(nullptr, 64, 64, VEKIMGFMT_RGB, host.data()),
    VEKMediaDecoderGetNextFrame(handle, 64, 64, VEKIMGFMT_RGB, nullptr),
    VEKMediaDecoderGetNextFrameWithDuration(nullptr, 64, 64, VEKIMGFMT_RGB, 40, host.data()),
    VEKMediaDecoderGetNextFrameWithDuration(handle, 64, 64, VEKIMGFMT_RGB, 40, nullptr),
    VEKMediaDecoderGetFrameAt(nullptr, 0.5f, 64, 64, VEKIMGFMT_RGB, host.data()),
    VEKMediaDecoderGetFrameAt(handle, 0.5f, 64, 64, VEKIMGFMT_RGB, nullptr),
    VEKMediaDecoderGetFrameInfo(nullptr, &i, &i, &i, &i, &f),
    VEKMediaDecoderGetFrameInfo(handle, nullptr, &i, &i, &i, &f),
    VEKMediaDecoderGetFrameInfo(handle, &i, &i, &i, &i, nullptr),
    VEKMediaDecoderIsDecodeFinished(nullptr, &b),
    VEKMediaDecoderIsDecodeFinished(handle, nullptr),
    VEKMediaInquireInfo(nullptr, nullptr, 0, &i),
    VEKMediaDecodeSingleFile(nullptr, "/tmp/x.yuv", 0, 0),
    VEKMediaDecodeSingleFile(path.c_str(), nullptr, 0, 0),
  };
  // clang-format on
  for (size_t k = 0; k < sizeof(codes) / sizeof(codes[0]); ++k) EXPECT_EQ(codes[k], VEK_ERR_INVALID_PARAM) << k;
  // Each refused call owes one error line under the wrapper's tag, so the total must equal the
  // number of entries in the table.
  int error_lines = 0;
  for (const LogLine& line : log.Lines()) error_lines += line.tag == kTag && line.level == 3;
  EXPECT_EQ(error_lines, static_cast<int>(sizeof(codes) / sizeof(codes[0])));
  // Only the decoder opened at the top is registered; the refused creates added nothing.
  EXPECT_EQ(RegistrySize(), 1u);
  EXPECT_EQ(VEKMediaDecoderDestroy(handle), VEK_OK);
}

// The mode is one setting for the whole process. The test expects to find it at -1 and puts -1
// back at the end, so other tests see the starting value.
TEST(DecoderFlatApi, TheHardwareModeTakesMinusOneZeroOrOne) {
  EXPECT_EQ(GetHWDecodeMode(), -1);
  LogCapture log;
  EXPECT_EQ(VEKMediaDecoderSetHWDecode(1), VEK_OK);
  EXPECT_EQ(VEKMediaDecoderSetHWDecode(2), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "the decode mode is not support, v:2"));
  // The refused 2 left the earlier 1 in place. Setting 1 first is what makes this visible, as it
  // differs from the starting -1.
  EXPECT_EQ(GetHWDecodeMode(), 1);
  EXPECT_EQ(VEKMediaDecoderSetHWDecode(0), VEK_OK);
  EXPECT_EQ(GetHWDecodeMode(), 0);
  EXPECT_EQ(VEKMediaDecoderSetHWDecode(-2), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKMediaDecoderSetHWDecode(-1), VEK_OK);
  EXPECT_EQ(GetHWDecodeMode(), -1);
}

TEST(DecoderFlatApi, WholeFileCallsAnswerTheirOutcome) {
  const std::string path = FixtureVideo(Spec(160, 96, 10));
  TempDir dir;
  LogCapture log;
  // A failure is not reported as success: the library's code comes back.
  const VEKErrorCode_ missing = VEKMediaDecodeSingleFile("/no/such/clip.mp4", dir.File("a.yuv").c_str(), 0, 0);
  EXPECT_NE(missing, VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 3, "DecodeVideoFileToRawYUV420P fail, ErrorCode = " + std::to_string(missing)));
  // The failed call must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.yuv")));
  EXPECT_EQ(VEKMediaDecodeSingleFile(path.c_str(), dir.File("b.yuv").c_str(), 80, 48), VEK_OK);
  // Ten frames of 80 x 48 at 12 bits a pixel: 5760 bytes each, 57600 in all. The size follows the
  // one asked for, not the 160 x 96 source.
  EXPECT_EQ(std::filesystem::file_size(dir.File("b.yuv")), 10u * 80 * 48 * 3 / 2);

  std::vector<char> json(4096);
  int length = 0;
  EXPECT_EQ(VEKMediaInquireInfo(path.c_str(), json.data(), static_cast<int>(json.size()), &length), VEK_OK);
  EXPECT_NE(std::string(json.data()).find("\"streams\""), std::string::npos);
  // Inquiring about a missing file answers VEK_ERR_WRONG_STATE, where creating a decoder for one
  // answers VEK_ERR_FILE_NOT_EXIST.
  EXPECT_EQ(VEKMediaInquireInfo("/no/such/clip.mp4", json.data(), static_cast<int>(json.size()), &length),
            VEK_ERR_WRONG_STATE);
  // The capture has run since before both inquiries, so a count of 1 also shows that the
  // successful one logged no failure.
  EXPECT_EQ(log.Count("InquireMediaInfo fail, ErrorCode = "), 1);
}

}  // namespace
}  // namespace test
}  // namespace vek
