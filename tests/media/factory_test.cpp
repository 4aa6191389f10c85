// The four decoder factories: which decoder each extension gets, what they refuse, and the state
// they leave behind after a failed Init.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/media_test_util.h"
#include "support/tempdir.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekmediadecoder_ffmpeg.h"
#include "vek/vekmediadecoder_rawrgb.h"
#include "vek/vekmediadecoder_video2picseq.h"
#include "vek/vekmediadecoder_videoasync.h"

namespace vek {
namespace test {
namespace {

// Runs the decoder factories on files that differ in name, content or existence, and identifies
// the concrete decoder behind the shared interface pointer. The fixture puts one video under
// several names, so different outcomes for those copies come from the name alone. A table drives
// the plain and asynchronous factories side by side. Further tests cover the out parameter across
// success and failure, the factory that takes a pixel buffer, and the one that makes picture
// sequences.
enum class Kind { kNone, kFile, kRawRgb, kAsync, kPicSeq };

// Tests the dynamic type behind the interface. A decoder of some other type also gives kNone, so
// where it matters that nothing was created the tests compare the pointer with nullptr as well.
Kind KindOf(const std::shared_ptr<VEKMediaDecoderInterface>& d) {
  if (d == nullptr) return Kind::kNone;
  if (dynamic_cast<VEKMediaDecoderFFMpeg*>(d.get()) != nullptr) return Kind::kFile;
  if (dynamic_cast<VEKMediaDecoderRawRGB*>(d.get()) != nullptr) return Kind::kRawRgb;
  if (dynamic_cast<VEKMediaDecoderVideoAsync*>(d.get()) != nullptr) return Kind::kAsync;
  if (dynamic_cast<VEKMediaDecoderVideo2PicSeq*>(d.get()) != nullptr) return Kind::kPicSeq;
  return Kind::kNone;
}

class FactoryTest : public ::testing::Test {
 protected:
  // Runs before each test with a new folder, since the framework builds a new fixture object every
  // time. A failed ASSERT in here keeps the test body from running on incomplete files.
  void SetUp() override {
    const std::string video = FixtureVideo(Spec(160, 96, 12));
    std::filesystem::copy_file(video, dir.File("clip.MP4"));
    std::filesystem::copy_file(video, dir.File("clip.mov"));
    std::filesystem::copy_file(video, dir.File("clip.gif"));
    std::filesystem::copy_file(video, dir.File("clip"));
    // The two extra bytes follow the familiar extension, so a match on just its beginning would
    // wrongly accept this file.
    std::filesystem::copy_file(video, dir.File("clip.mp4\xC3\x84"));
    const std::vector<uint8_t> rgb = vekfixtures::FramePicture(64, 48, 0);
    ASSERT_TRUE(vekfixtures::WriteRawRGB(dir.File("picture.BIN"), rgb.data(), 64, 48));
    ASSERT_TRUE(vekfixtures::WriteStill(dir.File("picture.jpg"), rgb.data(), 64, 48));
    // The extension selects the raw picture decoder but the content is plain text, which gives a
    // failure inside Init rather than at the choice of decoder.
    dir.Write("broken.bin", "not a raw picture");
  }
  TempDir dir;
};

struct ExtensionCase {
  const char* file;
  VEKErrorCode_ create;  // VEKMediaDecoderCreate
  Kind create_kind;
  // No kind is listed for the asynchronous factory because it follows from this code: kAsync on
  // VEK_OK, kNone otherwise.
  VEKErrorCode_ async;  // VEKAsyncMediaDecoderCreate
  bool no_decoder_line;  // "found no deocder" from VEKMediaDecoderCreate
};

// For broken.bin the two factories differ: the plain one selects the raw decoder and passes on its
// Init error, while the asynchronous one does not support that extension and answers
// VEK_ERR_NOT_SUPPORTED.
TEST_F(FactoryTest, TheLowerCasedExtensionPicksTheDecoder) {
  // clang-format off
  const ExtensionCase cases[] = {
    {"clip.MP4",      VEK_OK,                 Kind::kFile,   VEK_OK,                 false},
    {"clip.mov",      VEK_OK,                 Kind::kFile,   VEK_OK,                 false},
    {"picture.BIN",   VEK_OK,                 Kind::kRawRgb, VEK_ERR_NOT_SUPPORTED,  false},
    {"picture.jpg",   VEK_OK,                 Kind::kFile,   VEK_ERR_NOT_SUPPORTED,  false},
    {"clip.gif",      VEK_ERR_NOT_SUPPORTED,  Kind::kNone,   VEK_ERR_NOT_SUPPORTED,  true},
    {"clip",          VEK_ERR_NOT_SUPPORTED,  Kind::kNone,   VEK_ERR_NOT_SUPPORTED,  true},
    // A byte above 127 lower-cases to itself and matches nothing.
    {"clip.mp4\xC3\x84", VEK_ERR_NOT_SUPPORTED, Kind::kNone, VEK_ERR_NOT_SUPPORTED,  true},
    // A missing file is told before the extension is looked at.
    {"missing.gif",   VEK_ERR_FILE_NOT_EXIST, Kind::kNone,   VEK_ERR_FILE_NOT_EXIST, false},
    {"missing.mp4",   VEK_ERR_FILE_NOT_EXIST, Kind::kNone,   VEK_ERR_FILE_NOT_EXIST, false},
    {"missing",       VEK_ERR_FILE_NOT_EXIST, Kind::kNone,   VEK_ERR_FILE_NOT_EXIST, false},
    // An Init failure comes back unchanged.
    {"broken.bin",    VEK_ERR_WRONG_STATE,    Kind::kNone,   VEK_ERR_NOT_SUPPORTED,  false},
  };
  // clang-format on
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.File(c.file);
    LogCapture log;
    std::shared_ptr<VEKMediaDecoderInterface> decoder;
    EXPECT_EQ(VEKMediaDecoderCreate(path, false, decoder), c.create);
    EXPECT_EQ(KindOf(decoder), c.create_kind);
    // This line is expected for missing files too, so it has to be logged before the existence
    // check can return.
    EXPECT_TRUE(log.Has("vek.VEKMediaDecoderCreate", 1, "decoder the file[" + path + "]"));
    // Compares for equality, so the line must be absent where the table says false, such as for a
    // missing file or a failed Init.
    EXPECT_EQ(log.Has("vek.VEKMediaDecoderCreate", 1, "found no deocder"), c.no_decoder_line);

    std::shared_ptr<VEKMediaDecoderInterface> async;
    // The plain factory has just logged under the tag that must not appear below, so the
    // asynchronous call needs a capture of its own.
    LogCapture async_log;
    EXPECT_EQ(VEKAsyncMediaDecoderCreate(path, false, async), c.async);
    EXPECT_EQ(KindOf(async), c.async == VEK_OK ? Kind::kAsync : Kind::kNone);
    if (c.async != VEK_OK) {
      // Refused without a line of its own.
      for (const LogLine& line : async_log.Lines()) EXPECT_NE(line.tag, "vek.VEKMediaDecoderCreate") << line.text;
    }
    if (async != nullptr) { EXPECT_EQ(async->Uninit(), VEK_OK); }
  }
}

TEST_F(FactoryTest, ASuccessReplacesWhatOutHeldAndAFailureKeepsIt) {
  std::shared_ptr<VEKMediaDecoderInterface> out;
  ASSERT_EQ(VEKMediaDecoderCreate(dir.File("picture.BIN"), false, out), VEK_OK);
  // A weak pointer watches the first decoder without keeping it alive. A second shared pointer
  // here would make the expiry check at the end fail.
  std::weak_ptr<VEKMediaDecoderInterface> first = out;
  const VEKMediaDecoderInterface* held = out.get();

  LogCapture log;
  EXPECT_EQ(VEKMediaDecoderCreate(dir.File("broken.bin"), false, out), VEK_ERR_WRONG_STATE);
  // The number in the text is the value of VEK_ERR_WRONG_STATE, the same code the call returns.
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderCreate", 3, "Init the decoder ret:18"));
  EXPECT_EQ(out.get(), held);
  // The picture sequence factory must follow the same rule: its failure leaves the earlier decoder
  // in place.
  EXPECT_EQ(VEKMediaDecoderCreateVideoToPic(dir.File("missing.mp4"), false, -1, false, -1, -1, out),
            VEK_ERR_FILE_NOT_EXIST);
  EXPECT_EQ(out.get(), held);

  ASSERT_EQ(VEKMediaDecoderCreate(dir.File("clip.mov"), false, out), VEK_OK);
  EXPECT_EQ(KindOf(out), Kind::kFile);
  // Expiry proves that out was the last owner, so replacing it destroyed the raw picture decoder.
  EXPECT_TRUE(first.expired());
}

TEST_F(FactoryTest, TheBufferFactoryTakesRgbOnly) {
  const std::vector<uint8_t> rgb = vekfixtures::FramePicture(64, 48, 0);
  std::shared_ptr<VEKMediaDecoderInterface> out;
  EXPECT_EQ(VEKMediaDecoderCreate(rgb.data(), 64, 48, VEKIMGFMT_BGR, false, out), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
  LogCapture log;
  // The format is accepted this time, so the zero width gets as far as Init, whose code 2 is both
  // logged and returned.
  EXPECT_EQ(VEKMediaDecoderCreate(rgb.data(), 0, 48, VEKIMGFMT_RGB, false, out), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderCreate", 3, "Init the decoder failed, ret:2"));
  EXPECT_EQ(out, nullptr);
  // The earlier failures left out empty, so the decoder found here can come from this call alone.
  ASSERT_EQ(VEKMediaDecoderCreate(rgb.data(), 64, 48, VEKIMGFMT_RGB, false, out), VEK_OK);
  EXPECT_EQ(KindOf(out), Kind::kRawRgb);
  int type = 0;
  EXPECT_EQ(out->GetMediaType(&type), VEK_OK);
  EXPECT_EQ(type, VEK_MEDIA_TYPE_RAW_RGB);
}

TEST_F(FactoryTest, ThePictureSequenceFactoryTakesAnyExistingFile) {
  std::shared_ptr<VEKMediaDecoderInterface> out;
  ASSERT_EQ(VEKMediaDecoderCreateVideoToPic(dir.File("clip.MP4"), false, -1, false, -1, -1, out), VEK_OK);
  EXPECT_EQ(KindOf(out), Kind::kPicSeq);
  EXPECT_EQ(out->Uninit(), VEK_OK);

  // No extension check: the file decoder inside refuses what it cannot open.
  LogCapture log;
  std::shared_ptr<VEKMediaDecoderInterface> other;
  // The file has the same bytes as clip.MP4, which was accepted above, so the refusal depends on
  // the name and not on the content.
  EXPECT_EQ(VEKMediaDecoderCreateVideoToPic(dir.File("clip.gif"), true, 10, true, -1, -1, other),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderCreate", 3,
                      "init the decoder for " + dir.File("clip.gif") + " failed, enable_hwaccel:1"));
}

}  // namespace
}  // namespace test
}  // namespace vek
