// The remote segmentation client byte by byte, against the remote-calculation substitute (no child):
// the start-up record and its text, the memory record, the shared memory of every command, the
// runtime texts, the checks of the frame and of the sizes the other side answers, the rules of
// logging 10012, Uninit, the blender face and the steady state.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remote_fixtures.h"
#include "support/alloccount.h"
#include "vek/vekhumansegmentremote.h"

namespace {

using remotetest::Bytes;
using remotetest::I32;
using remotetest::Text;
using remotetest::U64;
using vek::test::LogCapture;
using vek::test::RemoteCalcSubstitute;
namespace proto = vek::humseg_remote;
namespace seg = vek::humseg_remote::seg;

// The client's log tag; the log checks match on tag, level and text together, so a line from
// another component cannot satisfy them.
constexpr char kTag[] = "vek.VEKHumansegmentRemote";
constexpr int kW = 1280, kH = 720;
// Bytes of one 1280 x 720 frame with 12 bits a pixel: 1280 * 720 * 3 / 2 = 1382400.
constexpr uint64_t kF = 1382400;

// A text that does not parse fails the test without ending it, and the text itself is printed; the
// caller then goes on with whatever value the reader left.
Json::Value ParseText(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
  return v;
}

// Members are destroyed in reverse order of declaration, so client_ goes first, while the
// substitute and the context it was started with still exist. Keep client_ last when adding
// members.
class RemoteClient : public testing::Test {
 protected:
  // The defaults give a start that succeeds, so a test passes just the argument it is about. The
  // code is returned rather than checked, because some tests expect the start to fail.
  VEKErrorCode_ Start(const std::string& model_dir = "/models/seg", VEKRunningMode_ mode = 12, bool mobile = false) {
    return client_.Init(ctx_.get(), model_dir, mode, mobile);
  }
  // Gives the record of the latest start, which is why the tables below can start a new client in
  // each row and read its record through the fixture's substitute.
  Bytes Record() const { return remote_.StartupRecord(); }
  // Cuts the text out by the position and size of the struct member, while the layout test below
  // uses plain numbers, so a moved field fails there and not in each test that reads the text.
  Json::Value StartupText() const {
    const Bytes r = Record();
    return ParseText(Text(r, offsetof(_VEKRCParam, startup_json), sizeof(_VEKRCParam::startup_json)));
  }
  // By default nothing optional is asked for: null outputs, no lut, no face. The fixed 90 has to
  // turn up at header byte 12 of command 1.
  VEKErrorCode_ Frame(Bytes& img, int w, int h, _VEKImgFmt fmt = VEKIMGFMT_NV12, unsigned char* out = nullptr,
                      int* has_person = nullptr, const unsigned char** mask = nullptr,
                      unsigned char* colormap = nullptr, const char* lut = nullptr, int level = 100, bool flag = false,
                      const _VEKRect* face = nullptr) {
    return client_.Process(img.data(), w, h, fmt, 90, out, has_person, mask, colormap, lut, level, flag, face);
  }

  remotetest::ScopedSettings settings_;
  vek::test::ScopedContext ctx_;
  RemoteCalcSubstitute remote_;
  vek::VEKHumansegmentRemote client_;
};

// The fields lie back to back: 255 bytes of host path, 255 of library name, five entry names of 50
// bytes each from 510, the time-out at 760, the text at 764 and the key at 764 + 32768 = 33532.
// The offsets are written out because the other process reads the record by position.
TEST_F(RemoteClient, StartupRecordHoldsTheNamesTheTextAndTheKey) {
  settings_.Set("vek_humseg_container_proc_key", "container-secret");
  // This directory is process-wide and not part of the context, so it is set before Init reads it
  // and emptied again further down; otherwise later tests would find it in their start-up text.
  VEKSetPluginDir("/opt/plugins", "openvino");
  LogCapture log;
  ASSERT_EQ(Start("/models/seg", 12, true), VEK_OK) << log.Dump();
  const Bytes r = Record();
  ASSERT_EQ(r.size(), sizeof(_VEKRCParam));
  EXPECT_FALSE(remote_.StartedAsync());
  const struct {
    uint64_t at;
    const char* text;
  } names[] = {{255, "vek.dll"},
               {510, "VEKBiz_VEKRemoteCalcEntrySetLogCallback"},
               {560, "VEKBiz_VEKRemoteCalcEntryInit"},
               {610, "VEKBiz_VEKRemoteCalcEntryUninit"},
               {660, "VEKBiz_VEKRemoteCalcEntryDoProcess"},
               {710, "VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam"}};
  for (const auto& n : names) EXPECT_EQ(Text(r, n.at, 50), n.text) << n.at;
  // No host path is configured here, so the whole field has to be zero and not only its first
  // byte.
  for (uint64_t i = 0; i < 255; ++i) ASSERT_EQ(r[i], 0) << "host path byte " << i;
  EXPECT_EQ(I32(r, 760), 0);  // no time-out setting
  EXPECT_EQ(Text(r, 33532, 50), "container-secret");
  // The key field ends at 33532 + 50 = 33582; whatever follows, padding included, must be zero and
  // carry no leftover bytes to the other process.
  for (uint64_t i = 33582; i < r.size(); ++i) ASSERT_EQ(r[i], 0) << i;

  const std::string text = Text(r, 764, 32768);
  const Json::Value startup = ParseText(text);
  // Parsing and writing the text again must give the same characters, which pins the styled form
  // with its line breaks and key order and not just the values.
  EXPECT_EQ(text, Json::StyledWriter().write(startup));
  EXPECT_EQ(startup["biz_type"].asInt(), 3);
  EXPECT_TRUE(startup["init_param"].isObject());
  EXPECT_EQ(startup["init_param"]["device"].asString(), "cpu");
  EXPECT_EQ(startup["hum_seg_param"]["model_path"].asString(), "/models/seg");
  EXPECT_EQ(startup["hum_seg_param"]["running_mode"].asInt(), 12);
  EXPECT_EQ(startup["hum_seg_param"]["is_mobile_net"].asInt(), 1);
  EXPECT_EQ(startup["vek_core_plugin_dir"].asString(), "/opt/plugins");
  VEKSetPluginDir("", "openvino");
  // The key is never logged, in full or in part.
  for (const vek::test::LogLine& l : log.Lines()) EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
  // The blender face exists only after a successful start; the failure and Uninit tests check that
  // it is null otherwise.
  EXPECT_NE(client_.GetBlender(), nullptr);
  // A second Init would leave the first child behind.
  EXPECT_EQ(Start(), VEK_ERR_WRONG_STATE);
  // The count shows that the second Init was refused before anything was started, not started and
  // then given up.
  EXPECT_EQ(remote_.Startups(), 1);
}

// The setting is text and is read like a number at the start of a string: "  -20ms" skips the
// blanks, stops at the letters and gives -20. A missing or empty setting gives 0, while text
// without a number, or one beyond 32 bits such as 99999999999, gives 2000 and an error line.
TEST_F(RemoteClient, InitTimeoutComesFromTheSetting) {
  const struct {
    const char* value;  // null: no key
    int32_t expect;
    const char* line;
  } rows[] = {
      {nullptr, 0, nullptr},
      {"", 0, nullptr},
      {"1500", 1500, nullptr},
      {"  -20ms", -20, nullptr},
      {"letters", 2000, "the remote_calc_timeout_str:letters is not number"},
      {"99999999999", 2000, "the remote_calc_timeout_str:99999999999 is out of range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(none)");
    // Scoped to the row, so that the value of one row is gone before the next; the fixture's own
    // settings stay untouched.
    remotetest::ScopedSettings settings;
    if (row.value != nullptr) settings.Set("humseg_remote_calc_init_timeout", row.value);
    LogCapture log;
    // A started client refuses a second Init, so each row needs its own.
    vek::VEKHumansegmentRemote client;
    ASSERT_EQ(client.Init(ctx_.get(), "/m", 0, false), VEK_OK);
    EXPECT_EQ(I32(Record(), 760), row.expect);
    if (row.line != nullptr) {
      EXPECT_TRUE(log.Has(kTag, 3, row.line)) << log.Dump();
    }
    client.Uninit();
  }
}

// Two running modes travel in the text. The one in init_param depends on the face beauty support
// code: code 0 turns the requested 39 into 12, codes 5 and 6 leave 39. The one in hum_seg_param is
// always the mode the caller asked for.
TEST_F(RemoteClient, ContextModeFollowsFaceBeautySupport) {
  const struct {
    const char* name;
    int configured;  // -1: none
    bool emulate;
    int expect_mode;
    const char* line;
  } rows[] = {
      {"configured supported", 0, false, 12, "get beauty supported code by config:0"},
      {"configured unsupported", 5, false, 39, "get beauty supported code by config:5"},
      {"mode 12 runs", -1, true, 12, "beauty supported code by default:0"},
      {"mode 12 does not run", -1, false, 39, "beauty supported code by default:6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    remotetest::ScopedSettings settings;
    // A configured code wins over the probing of mode 12. The last two rows configure none and so
    // reach the default, which is 0 when mode 12 runs and 6 when it does not.
    if (row.configured >= 0) VEKBizConfig::GetInstance()->SetBizSupport(VEK_BIZ_FACE_BEAUTY, row.configured);
    vek::SetEmulateGpuModes(row.emulate);
    LogCapture log;
    vek::VEKHumansegmentRemote client;
    ASSERT_EQ(client.Init(ctx_.get(), "/m", 39, false), VEK_OK);
    // The switch is global, so it is turned off as soon as Init has used it; the next row and the
    // later tests expect real behaviour.
    vek::SetEmulateGpuModes(false);
    EXPECT_EQ(StartupText()["init_param"]["running_mode"].asInt(), row.expect_mode);
    // The segmenter's own mode stays 39 even in the rows where the context was moved to 12.
    EXPECT_EQ(StartupText()["hum_seg_param"]["running_mode"].asInt(), 39);
    EXPECT_TRUE(log.Has(kTag, 1, row.line)) << log.Dump();
  }
}

TEST_F(RemoteClient, FailuresOfTheStart) {
  {
    // A model path that leaves the start-up text no room for its terminator is refused.
    LogCapture log;
    // 33000 characters of path alone exceed the 32768 bytes of the text field. The refusal comes
    // before the start, so the substitute counts no start-up.
    EXPECT_EQ(Start(std::string(33000, 'm')), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(remote_.Startups(), 0);
    EXPECT_EQ(log.Count("does not fit the record"), 1);
  }
  {
    LogCapture log;
    // The same client is used again after the refused Init, so a failed start must leave it as if
    // Init had never been called.
    EXPECT_EQ(Start("/m", 12, false), VEK_OK);  // well below the field
    // Without this the Start below would answer the wrong-state code of a second Init instead of
    // the scripted 25.
    client_.Uninit();
  }
  remote_.StartupCode(25);
  LogCapture log;
  // The code of the failed start is handed up unchanged, and no blender may be left behind by it.
  EXPECT_EQ(Start(), 25);
  EXPECT_TRUE(log.Has(kTag, 3, "startup the remote calc failed, ret:25"));
  EXPECT_EQ(client_.GetBlender(), nullptr);
  // A context the core does not know cannot be described.
  vek::VEKHumansegmentRemote other;
  // The address is only a value that no context has; it must be looked up and never followed. The
  // 2 in the log line is the returned VEK_ERR_INVALID_PARAM.
  EXPECT_EQ(other.Init(reinterpret_cast<void*>(0x10), "/m", 12, false), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "gen init_param json obj failed, ret:2"));
}

// Fixes the whole layout of command 1 with all options on. With F = 1382400 and N = 921600, the
// payload behind the 624-byte header holds frame, output, mask, colour map and a 4-byte person
// flag: 2F + 4N + 4 = 6451204, so 6451828 bytes in all.
TEST_F(RemoteClient, ProcessLayoutOfA720pFrame) {
  ASSERT_EQ(Start(), VEK_OK);
  // The other side: a person, a mask, a colour map, the processed frame and an output frame.
  remote_.Command(VEK_OK, [](int, unsigned char* m, uint64_t size) {
    EXPECT_EQ(size, 6451828u);
    // Offsets in the header count from the payload start at 624, not from the start of the memory.
    unsigned char* p = m + 624;
    std::memset(p, 7, kF);               // the frame, returned processed
    std::memset(p + kF, 9, kF);          // output frame
    std::memset(p + 2 * kF, 200, 1280 * 720);
    std::memset(p + 2 * kF + 1280 * 720, 33, 3 * 1280 * 720);
    // The person flag lies behind the colour map, at 2F + 4N = 2764800 + 3686400 = 6451200.
    proto::Put32(p, 6451200, 1);
    return VEK_OK;
  });
  Bytes img = segtest::GreyFrame(kW, kH), out(kF), colormap(3 * kW * kH);
  // One odd byte in a grey frame, so that the copy in shared memory can be checked for its
  // position and not only its content.
  img[5] = 1;
  int has_person = -1;
  const unsigned char* mask = nullptr;
  const char lut[] = "/luts/warm.png";
  const _VEKRect face{10, 20, 30, 40};
  ASSERT_EQ(Frame(img, kW, kH, VEKIMGFMT_NV12, out.data(), &has_person, &mask, colormap.data(), lut, 70, true, &face),
            VEK_OK);

  ASSERT_EQ(remote_.MemInfos().size(), 1u);
  const _VEKRCMemInfo info = remote_.MemInfos()[0];
  // The record is compared as raw bytes because the other side gets it that way; padding and
  // unused fields count too.
  Bytes info_bytes(reinterpret_cast<const unsigned char*>(&info), reinterpret_cast<const unsigned char*>(&info) + 408);
  EXPECT_EQ(U64(info_bytes, 256), 6451828u);
  EXPECT_EQ(I32(info_bytes, 272), 1);
  // Everything but the 8-byte size at 256 and the 4-byte value at 272 has to be zero.
  for (size_t i = 0; i < info_bytes.size(); ++i) {
    if ((i >= 256 && i < 264) || (i >= 272 && i < 276)) continue;
    ASSERT_EQ(info_bytes[i], 0) << "memory record byte " << i;
  }

  // The kept copy shows the memory as the client sent it, before the script ran: byte 629 is still
  // the 1 set above, although the script fills the frame with 7.
  const Bytes m = remote_.Commands().at(0).memory;
  EXPECT_EQ(remote_.Commands()[0].command, 1);
  EXPECT_EQ(I32(m, 0), kW);
  EXPECT_EQ(I32(m, 4), kH);
  EXPECT_EQ(I32(m, 8), 6);
  EXPECT_EQ(I32(m, 12), 90);
  EXPECT_EQ(Text(m, 16, 512), lut);
  EXPECT_EQ(I32(m, 528), 70);
  // Five flags, all set because each option was asked for, followed by seven zero bytes up to the
  // sizes at 544.
  EXPECT_EQ(Bytes(m.begin() + 532, m.begin() + 544), (Bytes{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  // In order: frame size, output offset and size, mask offset and size, colour map offset and
  // size, person offset. The output follows the frame, so its offset equals F, and the mask starts
  // at 2F.
  const uint64_t sizes[] = {kF, kF, kF, 2 * kF, 921600, 2 * kF + 921600, 3 * 921600, 6451200};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(U64(m, 544 + 8 * i), sizes[i]) << "header byte " << 544 + 8 * i;
  EXPECT_EQ((std::vector<int32_t>{I32(m, 608), I32(m, 612), I32(m, 616), I32(m, 620)}),
            (std::vector<int32_t>{10, 20, 30, 40}));
  EXPECT_EQ(m[624 + 5], 1);  // the frame at the payload start

  EXPECT_EQ(has_person, 1);
  // The processed frame comes back into the caller's own buffer, apart from the separate output
  // frame.
  EXPECT_EQ(img, Bytes(kF, 7));
  EXPECT_EQ(out, Bytes(kF, 9));
  EXPECT_EQ(colormap, Bytes(3 * kW * kH, 33));
  // The caller gets a pointer, not a copy into its own buffer; the first and last of the 921600
  // mask bytes are read to show that the full length is behind it.
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask[0], 200);
  EXPECT_EQ(mask[921599], 200);

  // A smaller frame needs no larger memory: no new memory record. Nothing wanted: no flags.
  Bytes small = segtest::GreyFrame(640, 360);
  // This frame needs 628 + 2 * 345600 + 4 * 230400 = 1613428 bytes, far below the 6451828 already
  // there, so the memory is kept and never shrunk.
  ASSERT_EQ(Frame(small, 640, 360), VEK_OK);
  EXPECT_EQ(remote_.MemInfos().size(), 1u);
  const Bytes m2 = remote_.Commands().at(1).memory;
  // The lut, the flags and the face of the first frame must not survive in the reused memory, or
  // the other side would apply them to this frame.
  EXPECT_EQ(Bytes(m2.begin() + 16, m2.begin() + 528), Bytes(512, 0));
  EXPECT_EQ(Bytes(m2.begin() + 532, m2.begin() + 537), Bytes(5, 0));
  EXPECT_EQ(Bytes(m2.begin() + 608, m2.begin() + 624), Bytes(16, 0));
  // The offsets follow the new frame and not the larger memory: 2F + 4N for 640 x 360 is 1612800.
  EXPECT_EQ(U64(m2, 600), 2 * 345600u + 4 * 230400u);
}

// Refusals must come before the memory is sized and before the frame is read, since the buffer is
// far smaller than some of the sizes claimed for it.
TEST_F(RemoteClient, FramesThatCannotBeSentReachNothing) {
  ASSERT_EQ(Start(), VEK_OK);
  Bytes frame(64 * 36 * 3, 0);
  LogCapture log;
  EXPECT_EQ(Frame(frame, 64, 36, VEKIMGFMT_RGB), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has(kTag, 3, "the img fmt is 2"));
  // Zero, negative and odd sizes, a null frame, and a size that is even and positive but too
  // large. The 40000 x 20000 row would need 628 + 2F + 4N = 5600000628 bytes, more than 32 bits
  // can hold.
  const struct {
    int w, h;
    bool null_img;
  } rows[] = {{0, 36, false}, {64, -2, false}, {63, 36, false}, {64, 35, false}, {64, 36, true}, {40000, 20000, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
    EXPECT_EQ(client_.Process(r.null_img ? nullptr : frame.data(), r.w, r.h, VEKIMGFMT_NV21, 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 100, false, nullptr),
              VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(client_.BlurByLastFrame(r.null_img ? nullptr : frame.data(), r.w, r.h, VEKIMGFMT_NV21, nullptr, nullptr),
              VEK_ERR_INVALID_PARAM);
  }
  EXPECT_EQ(client_.BlurByLastFrame(frame.data(), 64, 36, VEKIMGFMT_GRAY, nullptr, nullptr), VEK_ERR_NOT_SUPPORTED);
  // Not even a memory record may go out, as that would already be visible to the other process.
  EXPECT_TRUE(remote_.MemInfos().empty());
  EXPECT_TRUE(remote_.Commands().empty());
}

// The lut field is 512 bytes with its terminator, so 511 of the 700 characters arrive. The call
// still succeeds; a long name is cut, not refused.
TEST_F(RemoteClient, LongLutIsCutToItsField) {
  ASSERT_EQ(Start(), VEK_OK);
  Bytes img = segtest::GreyFrame(64, 36);
  const std::string lut(700, 'l');
  ASSERT_EQ(Frame(img, 64, 36, VEKIMGFMT_NV12, nullptr, nullptr, nullptr, nullptr, lut.c_str()), VEK_OK);
  const Bytes m = remote_.Commands().at(0).memory;
  EXPECT_EQ(Text(m, 16, 512), std::string(511, 'l'));
  EXPECT_EQ(m[16 + 511], 0);
}

// Command 2 uses the same header as command 1 but fills only part of it, so the test compares all
// 624 bytes against a header built from zero.
TEST_F(RemoteClient, BlurByLastFrameWritesOnlyItsFields) {
  ASSERT_EQ(Start(), VEK_OK);
  // A frame first leaves its header behind; command 2 clears it.
  Bytes big = segtest::GreyFrame(128, 72);
  const _VEKRect face{1, 2, 3, 4};
  // Lut, level, flag and face are all given so that leftovers of each would show in the header of
  // the next command.
  ASSERT_EQ(Frame(big, 128, 72, VEKIMGFMT_NV12, nullptr, nullptr, nullptr, nullptr, "lut", 9, true, &face), VEK_OK);
  remote_.Command(VEK_OK, [](int, unsigned char* m, uint64_t) {
    std::memset(m + 624, 5, 64 * 36 * 3 / 2);
    std::memset(m + 624 + 64 * 36 * 3 / 2, 6, 64 * 36 * 3 / 2);
    return VEK_OK;
  });
  Bytes img = segtest::GreyFrame(64, 36), out(64 * 36 * 3 / 2);
  const _VEKRect face2{5, 6, 7, 8};
  ASSERT_EQ(client_.BlurByLastFrame(img.data(), 64, 36, VEKIMGFMT_NV21, out.data(), &face2), VEK_OK);
  // The first frame took 628 + 2 * 13824 + 4 * 9216 = 65140 bytes; this command needs 624 + 2 *
  // 3456 = 7536.
  EXPECT_EQ(remote_.MemInfos().size(), 1u);  // 624 + 2F fits the memory of the first frame
  const Bytes m = remote_.Commands().at(1).memory;
  EXPECT_EQ(remote_.Commands()[1].command, 2);
  Bytes expect(624, 0);
  proto::Put32(expect.data(), 0, 64);
  proto::Put32(expect.data(), 4, 36);
  proto::Put32(expect.data(), 8, 5);
  // Of the five flags only the one for the output frame is set, because an output buffer was
  // passed.
  expect[533] = 1;
  // Frame size, output offset and output size are all F = 64 * 36 * 3 / 2 = 3456, as the output
  // lies directly behind the frame.
  for (uint64_t at : {544, 552, 560}) proto::Put64(expect.data(), at, 3456);
  const int32_t rect[4] = {5, 6, 7, 8};
  std::memcpy(expect.data() + 608, rect, sizeof(rect));
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 624), expect);
  EXPECT_EQ(img, Bytes(3456, 5));
  EXPECT_EQ(out, Bytes(3456, 6));
}

// The background is fetched in two steps: command 3 answers width, height and format in the
// header, and command 4 brings the pixels once the memory has been sized from that answer.
TEST_F(RemoteClient, CurrentBackgroundAndTheSizesTheOtherSideAnswers) {
  ASSERT_EQ(Start(), VEK_OK);
  // Plays the other side of command 3 and writes any size, including ones a sound peer would never
  // send.
  auto dims = [](int32_t w, int32_t h) {
    return [w, h](int, unsigned char* m, uint64_t) {
      proto::Put32(m, 0, w);
      proto::Put32(m, 4, h);
      proto::Put32(m, 8, 6);
      return VEK_OK;
    };
  };
  // Two answers are queued because the second call asks for the size again before it fetches: the
  // commands are 3, then 3 and 4.
  remote_.Command(VEK_OK, dims(32, 16));
  remote_.Command(VEK_OK, dims(32, 16));
  remote_.Command(VEK_OK, [](int, unsigned char* m, uint64_t size) {
    // 32 x 16 pixels take 32 * 16 * 3 / 2 = 768 bytes behind the header.
    EXPECT_EQ(size, 624u + 768u);
    for (int i = 0; i < 768; ++i) m[624 + i] = static_cast<unsigned char>(i);
    return VEK_OK;
  });
  int w = 0, h = 0;
  _VEKImgFmt fmt = VEKIMGFMT_GRAY;
  ASSERT_EQ(client_.GetCurBackground(&w, &h, &fmt, nullptr), VEK_OK);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 16);
  EXPECT_EQ(fmt, VEKIMGFMT_NV12);
  Bytes dst(768);
  // Each of the three results may be null when the caller only wants the pixels.
  ASSERT_EQ(client_.GetCurBackground(nullptr, nullptr, nullptr, dst.data()), VEK_OK);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(dst[i], static_cast<unsigned char>(i));
  EXPECT_EQ(remote_.CommandNumbers(), (std::vector<int>{3, 3, 4}));
  const Bytes m = remote_.Commands()[0].memory;
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 624), Bytes(624, 0));  // command 3 finds its header zeroed
  // The memory of the size query was just the header, so fetching the pixels had to enlarge it.
  EXPECT_EQ(remote_.MemInfos().back().input_size, 624u + 768u);

  // Sizes from the other process are checked before anything is sized or copied by them.
  for (auto bad : {std::make_pair(-1, 16), std::make_pair(16, -5), std::make_pair(16385, 2), std::make_pair(2, 16385),
                   std::make_pair(INT32_MAX, INT32_MAX)}) {
    SCOPED_TRACE(testing::Message() << bad.first << " x " << bad.second);
    remote_.Command(VEK_OK, dims(bad.first, bad.second));
    LogCapture log;
    // Marks that must survive: a refused size may not reach the caller's variables.
    int bw = 7, bh = 7;
    EXPECT_EQ(client_.GetCurBackground(&bw, &bh, nullptr, dst.data()), VEK_ERR_WRONG_STATE);
    EXPECT_EQ(bw, 7);
    EXPECT_EQ(bh, 7);
    EXPECT_TRUE(log.Has(kTag, 3, "get bkg dim failed, ret:18")) << log.Dump();
  }
  // A destination was passed in each row, so command 4 would have followed had one of the sizes
  // been accepted.
  EXPECT_EQ(remote_.CommandNumbers().back(), 3);
  // 16384 x 16384 is the largest accepted size (nothing fetched without dst).
  remote_.Command(VEK_OK, dims(16384, 16384));
  EXPECT_EQ(client_.GetCurBackground(&w, &h, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(w, 16384);
}

// Each setter becomes one JSON text whose runtime_param_type tells the other side which fields to
// read: 1 background, 2 frame rate, 3 default background, 4 lut parameters.
TEST_F(RemoteClient, RuntimeTexts) {
  ASSERT_EQ(Start(), VEK_OK);
  EXPECT_EQ(client_.SetBackground(std::string("/bg/beach.jpg")), VEK_OK);
  EXPECT_EQ(client_.SetCurFrameRate(25), VEK_OK);
  EXPECT_EQ(client_.SetDefaultBackground("/bg/default.png", 0x00FF00), VEK_OK);
  // A null path must be sent as an empty string, not as a JSON null, so the reader finds a string
  // in that field.
  EXPECT_EQ(client_.UpdateLutParams(nullptr, 12, 1280, 720), VEK_OK);
  // The blender face sends through the same channel as the client. The colour has its top bit set
  // and would turn negative if it passed through a signed integer.
  EXPECT_EQ(client_.GetBlender()->SetDefaultBackground("", 0xFF00FF00u), VEK_OK);
  const std::vector<std::string> texts = remote_.RuntimeTexts();
  ASSERT_EQ(texts.size(), 5u);
  for (const std::string& t : texts) EXPECT_EQ(t, Json::StyledWriter().write(ParseText(t)));
  Json::Value v = ParseText(texts[0]);
  EXPECT_EQ(v["runtime_param_type"].asInt(), 1);
  EXPECT_EQ(v["back_ground_file"].asString(), "/bg/beach.jpg");
  v = ParseText(texts[1]);
  EXPECT_EQ(v["runtime_param_type"].asInt(), 2);
  EXPECT_EQ(v["frame_rate"].asInt(), 25);
  v = ParseText(texts[2]);
  EXPECT_EQ(v["runtime_param_type"].asInt(), 3);
  EXPECT_EQ(v["default_bkg_file"].asString(), "/bg/default.png");
  EXPECT_TRUE(v["default_bkg_color"].isUInt());
  EXPECT_EQ(v["default_bkg_color"].asUInt(), 65280u);
  v = ParseText(texts[3]);
  EXPECT_EQ(v["runtime_param_type"].asInt(), 4);
  EXPECT_TRUE(v["low_light_path"].isString());
  EXPECT_EQ(v["low_light_path"].asString(), "");
  EXPECT_EQ(v["running_mode"].asInt(), 12);
  EXPECT_EQ(v["width"].asUInt(), 1280u);
  EXPECT_EQ(v["height"].asUInt(), 720u);
  EXPECT_EQ(ParseText(texts[4])["default_bkg_color"].asUInt(), 0xFF00FF00u);

  // One scripted failure for each of the four calls below; each must return the 5 unchanged and
  // log its own line.
  remote_.Runtime(5).Runtime(5).Runtime(5).Runtime(5);
  LogCapture log;
  EXPECT_EQ(client_.SetBackground(std::string("/x.png")), 5);
  EXPECT_EQ(client_.SetCurFrameRate(30), 5);
  EXPECT_EQ(client_.SetDefaultBackground("/d.png", 7), 5);
  EXPECT_EQ(client_.UpdateLutParams("/ll", 0, 1, 2), 5);
  EXPECT_TRUE(log.Has(kTag, 3, "update bkg failed, path:/x.png, ret:5"));
  EXPECT_TRUE(log.Has(kTag, 3, "set framerate failed, frame_rate:30, ret:5"));
  EXPECT_TRUE(log.Has(kTag, 3, "set default bkg failed, default_file:/d.png default_color:7, ret:5"));
  EXPECT_TRUE(log.Has(kTag, 3, "update runtime param failed, ret:5"));
}

// Which failures are logged: 10012 is passed up silently except where the client logs it.
TEST_F(RemoteClient, NotReadyIsLoggedOnlyWhereItIsSaid) {
  // One row scripts a single failure, makes one call and lists the complete error output, so a
  // missing line fails as much as an extra one.
  struct Row {
    const char* name;
    std::function<void(RemoteCalcSubstitute&)> script;
    std::function<VEKErrorCode_(vek::VEKHumansegmentRemote&)> call;
    VEKErrorCode_ code;
    std::vector<std::string> lines;  // exactly these error lines
  };
  auto process = [](vek::VEKHumansegmentRemote& c) {
    Bytes img = segtest::GreyFrame(64, 36);
    return c.Process(img.data(), 64, 36, VEKIMGFMT_NV12, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                     nullptr);
  };
  auto blur = [](vek::VEKHumansegmentRemote& c) {
    Bytes img = segtest::GreyFrame(64, 36), out(3456);
    return c.BlurByLastFrame(img.data(), 64, 36, VEKIMGFMT_NV12, out.data(), nullptr);
  };
  auto dims = [](vek::VEKHumansegmentRemote& c) {
    int w, h;
    return c.GetCurBackground(&w, &h, nullptr, nullptr);
  };
  auto pixels = [](vek::VEKHumansegmentRemote& c) {
    unsigned char dst[16];
    return c.GetCurBackground(nullptr, nullptr, nullptr, dst);
  };
  // What Process asks for at 64 x 36: 628 + 2 * 3456 + 4 * 2304 = 16756. The number is part of the
  // expected log text.
  const uint64_t size = 628 + 2 * 3456 + 4 * 2304;
  const std::string resize = "resize shared mem to " + std::to_string(size);
  const std::string blur_resize = "resize shared mem to " + std::to_string(624 + 2 * 3456);
  // The rules differ by call. Process is silent on 10012 in both steps; the blur is silent on the
  // resize but logs the command; the background logs the resize and the pixel command but not the
  // size query. Other codes are logged everywhere they are tried here.
  std::vector<Row> rows = {
      {"Process resize 10012", [](RemoteCalcSubstitute& r) { r.MemInfo(10012); }, process, 10012, {}},
      {"Process command 10012", [](RemoteCalcSubstitute& r) { r.Command(10012); }, process, 10012, {}},
      {"Process resize 2", [](RemoteCalcSubstitute& r) { r.MemInfo(2); }, process, 2,
       {"update mem size to " + std::to_string(size) + " failed, ret:2", resize + " failed, ret:2"}},
      {"Process command 5", [](RemoteCalcSubstitute& r) { r.Command(5); }, process, 5, {"doprocess failed, ret:5"}},
      {"Blur resize 10012", [](RemoteCalcSubstitute& r) { r.MemInfo(10012); }, blur, 10012, {}},
      {"Blur command 10012", [](RemoteCalcSubstitute& r) { r.Command(10012); }, blur, 10012,
       {"doprocess failed, ret:10012"}},
      {"background resize 10012", [](RemoteCalcSubstitute& r) { r.MemInfo(10012); }, dims, 10012,
       {"resize shared mem to 624 failed, ret:10012"}},
      {"background size 10012", [](RemoteCalcSubstitute& r) { r.Command(10012); }, dims, 10012, {}},
      {"background size 5", [](RemoteCalcSubstitute& r) { r.Command(5); }, dims, 5, {"get bkg dim failed, ret:5"}},
      {"background pixels 10012",
       [](RemoteCalcSubstitute& r) {
         // The size query has to succeed for the pixel command to be reached. 2 x 2 needs 6 bytes,
         // which fits the 16-byte destination of the call.
         r.Command(0, [](int, unsigned char* m, uint64_t) {
           proto::Put32(m, 0, 2);
           proto::Put32(m, 4, 2);
           return 0;
         });
         r.Command(10012);
       },
       pixels, 10012, {"get bkg failed, ret:10012"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new substitute for each row, so an answer that was scripted but not used cannot leak into
    // the next row.
    RemoteCalcSubstitute remote;
    vek::VEKHumansegmentRemote client;
    ASSERT_EQ(client.Init(ctx_.get(), "/m", 0, false), VEK_OK);
    row.script(remote);
    // Opened after Init, so lines written by the start do not count.
    LogCapture log;
    EXPECT_EQ(row.call(client), row.code);
    std::vector<std::string> errors;
    for (const vek::test::LogLine& l : log.Lines()) {
      // Only error lines under the client's own tag are collected; other levels and components may
      // log freely.
      if (l.level == 3 && l.tag == kTag) errors.push_back(l.text);
    }
    EXPECT_EQ(errors, row.lines) << log.Dump();
    client.Uninit();
  }
}

TEST_F(RemoteClient, ClearHistoryFrameIsCommandFiveWithoutALine) {
  ASSERT_EQ(Start(), VEK_OK);
  // Only the first call is scripted to fail; the second falls back to the substitute's default
  // success.
  remote_.Command(5);
  LogCapture log;
  EXPECT_EQ(client_.ClearHistoryFrame(), 5);
  EXPECT_EQ(client_.ClearHistoryFrame(), VEK_OK);
  EXPECT_EQ(remote_.CommandNumbers(), (std::vector<int>{5, 5}));
  // The command carries no data, so it must work before any memory was ever announced.
  EXPECT_TRUE(remote_.MemInfos().empty());
  // Silent even for the failed call: the code alone tells the caller.
  EXPECT_TRUE(log.Empty()) << log.Dump();
}

TEST_F(RemoteClient, UninitEndsTheCalculationAndForgetsTheMemory) {
  ASSERT_EQ(Start(), VEK_OK);
  Bytes img = segtest::GreyFrame(64, 36);
  ASSERT_EQ(Frame(img, 64, 36), VEK_OK);
  // The substitute counts the calculations still running, so zero shows that the client really
  // released its own. A second Uninit must be harmless and report success.
  EXPECT_EQ(client_.Uninit(), VEK_OK);
  EXPECT_EQ(remote_.Live(), 0);
  EXPECT_EQ(client_.GetBlender(), nullptr);
  EXPECT_EQ(client_.Uninit(), VEK_OK);
  // Nothing reaches memory that went with the calculation.
  LogCapture log;
  // The client is used after Uninit on purpose: the mapping it once wrote frames to is gone, so
  // the missing handle has to be noticed before the frame is copied.
  EXPECT_EQ(Frame(img, 64, 36), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "the remote calc handle is nullptr"));
  EXPECT_EQ(client_.ClearHistoryFrame(), VEK_ERR_NOT_INIT);
  EXPECT_EQ(client_.SetCurFrameRate(25), VEK_ERR_NOT_INIT);
  // Still the one frame from before Uninit; none of the refused calls got through.
  EXPECT_EQ(remote_.Commands().size(), 1u);
  {
    // A client deleted without Uninit still ends its calculation.
    vek::VEKHumansegmentRemote dropped;
    ASSERT_EQ(dropped.Init(ctx_.get(), "/m", 0, false), VEK_OK);
    // Shows that the dropped client was really running, without which the zero after its scope
    // would prove nothing.
    EXPECT_EQ(remote_.Live(), 1);
  }
  EXPECT_EQ(remote_.Live(), 0);
}

// The blender face forwards what has a runtime text and refuses the rest with
// VEK_ERR_NOT_SUPPORTED. The refused calls must not send a command, as a caller may try them on
// any blender.
TEST_F(RemoteClient, BlenderFace) {
  ASSERT_EQ(Start(), VEK_OK);
  vek::VEKHumanSegmentBlenderInterface* b = client_.GetBlender();
  ASSERT_NE(b, nullptr);
  Bytes img = segtest::GreyFrame(64, 36), out(3456), rgb(12, 0);
  // Pixels have no runtime text, only a file name does; the refusal is the same through the client
  // and through its blender face.
  EXPECT_EQ(client_.SetBackground(rgb.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetBackground(rgb.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->Process(img.data(), 64, 36, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0, nullptr),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetEnableVideoBkgPreDecode(true), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetMaxBkgDecodeFrameRate(30), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetWaitForVideoPreDecodeFinish(true), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetMaxVbgDecodeSize(1), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b->SetMaxVbgDecodeDuration(1), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(remote_.Commands().empty());
  EXPECT_EQ(b->SetBackground(std::string("/b.png")), VEK_OK);
  EXPECT_EQ(b->SetCurFrameRate(24), VEK_OK);
  EXPECT_EQ(b->UpdateLutParams("/ll", 0, 2, 2), VEK_OK);
  ASSERT_EQ(remote_.RuntimeTexts().size(), 3u);
  EXPECT_EQ(ParseText(remote_.RuntimeTexts()[0])["back_ground_file"].asString(), "/b.png");
  EXPECT_EQ(ParseText(remote_.RuntimeTexts()[1])["frame_rate"].asInt(), 24);
  EXPECT_EQ(ParseText(remote_.RuntimeTexts()[2])["runtime_param_type"].asInt(), 4);
}

// Once the memory has its size, frames of that size must not allocate. Any new allocation on the
// path of Process or BlurByLastFrame fails this test.
TEST_F(RemoteClient, SteadyStateTouchesNoHeap) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation counting needs the sanitizer build";
  // The substitute otherwise keeps a copy of the memory of each command, and those copies would be
  // counted as the client's allocations.
  remote_.KeepMemory(false);
  ASSERT_EQ(Start(), VEK_OK);
  Bytes img = segtest::GreyFrame(kW, kH), out(kF);
  int has_person = 0;
  const unsigned char* mask = nullptr;
  // The first frame sizes the shared memory and is allowed to allocate, so it runs before the
  // counter starts.
  ASSERT_EQ(Frame(img, kW, kH, VEKIMGFMT_NV12, out.data(), &has_person, &mask), VEK_OK);
  vek::test::AllocationCounter counter;
  counter.Start();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Frame(img, kW, kH, VEKIMGFMT_NV12, out.data(), &has_person, &mask), VEK_OK);
    // The blur needs 2F behind the header and fits the memory of the frames, so alternating the
    // two must not resize anything.
    ASSERT_EQ(client_.BlurByLastFrame(img.data(), kW, kH, VEKIMGFMT_NV12, out.data(), nullptr), VEK_OK);
  }
  counter.Stop();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
