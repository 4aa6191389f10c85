// Face beauty in a child process: the client through the real remote host (which runs the entry of
// business type 2 and an ordinary local engine there), and the entry itself in this process.
#include <cstdlib>
#include <cstring>

#include "facebeauty_fixtures.h"
#include "support/logcapture.h"
#include "vek/vekbiz_remotecalc_entry.h"
#include "vek/vekfacebeauty_remotecalc_entry.h"
#include "vekcore/vekcore_context.h"

namespace {

using fbtest::FaceBeautyTest;
using fbtest::IsRemote;
using vek::test::FaceFrame;
using vek::test::LogCapture;

// Holds a remote engine to the bytes a local one produces. The client tests create a handle whose
// frames are processed in a child, change levels and size, and check the frames as well as the log
// lines of both sides. The entry tests build the start-up record by hand and call init, process,
// runtime update and uninit directly, so each refusal can be provoked without starting a child. In
// both fixtures Expected() supplies the reference by running the same frame through a fresh
// synchronous local engine.
constexpr char kTag[] = "vek.VEKFaceBeauty";
constexpr char kStubTag[] = "vek.VEKFacebeautyRemoteCalcStub";

class FaceBeautyRemote : public FaceBeautyTest {
 protected:
  void SetUp() override {
    FaceBeautyTest::SetUp();
    setenv("VEK_EMULATE_GPU", "1", 1);  // the child runs modes 12 and 13 on the processor too
  }
  void TearDown() override {
    // The environment belongs to the whole process and is inherited by children, so the variable
    // must go before other tests start theirs.
    unsetenv("VEK_EMULATE_GPU");
    FaceBeautyTest::TearDown();
  }
  // The frame as a synchronous local engine of these settings makes it.
  std::vector<uint8_t> Expected(const std::vector<uint8_t>& frame, int w, int h, int beauty, int whiten, int mode) {
    VEKHANDLE local = Local(w, h, beauty, whiten, mode);
    std::vector<uint8_t> out = frame;
    EXPECT_EQ(VEKFaceBeautyProcess(local, out.data(), VEKIMGFMT_NV12), VEK_OK);
    VEKFaceBeautyDestroy(local);
    return out;
  }
  VEKHANDLE Remote(int w, int h, int beauty, int whiten, const std::string& lut, int mode = 12) {
    VEKHANDLE handle = nullptr;
    // The last two arguments ask for a synchronous engine and, with 1, for the remote one whatever
    // the setting says. IsRemote then guards against a local engine passing the byte comparisons
    // unnoticed.
    EXPECT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), w, h, beauty, whiten, lut.c_str(), mode, &handle, false, 1),
              VEK_OK);
    EXPECT_TRUE(IsRemote(handle));
    return handle;
  }
};

TEST_F(FaceBeautyRemote, CreateProcessChangeLevelAndSizeDestroy) {
  LogCapture log;
  VEKHANDLE h = Remote(640, 360, 50, 30, warm_file_);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(log.Has("vek.VEKFaceBeautyWrapper", 1, "enable facebeauty remote calc by function parameter"));
  const std::vector<uint8_t> frame = FaceFrame(640, 360, 4).nv12;
  std::vector<uint8_t> bytes = frame;
  ASSERT_EQ(VEKFaceBeautyProcess(h, bytes.data(), VEKIMGFMT_NV12), VEK_OK) << log.Dump();
  EXPECT_EQ(bytes, Expected(frame, 640, 360, 50, 30, 12));

  // Goes through the live handle without a new create; the frame is reset first because processing
  // overwrites it in place.
  ASSERT_EQ(VEKFaceBeautySetWhiteningLevel(h, 80), VEK_OK);
  bytes = frame;
  ASSERT_EQ(VEKFaceBeautyProcess(h, bytes.data(), VEKIMGFMT_NV12), VEK_OK);
  EXPECT_EQ(bytes, Expected(frame, 640, 360, 50, 80, 12));

  log.Clear();
  EXPECT_EQ(VEKFaceBeautyUpdateImgSize(h, 640, 360), VEK_OK);  // the same size: nothing sent
  EXPECT_EQ(log.Count("UpdateImgSize"), 0);
  ASSERT_EQ(VEKFaceBeautyUpdateImgSize(h, 320, 180), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "UpdateImgSize, width:320, height:180"));
  // This line is written by the stub in the child, so finding it here shows that the new size
  // arrived there and not just that the client accepted it.
  EXPECT_TRUE(log.Has(kStubTag, 1, "set to new size, width:320, height:180")) << log.Dump();
  const std::vector<uint8_t> small = FaceFrame(320, 180, 5).nv12;
  bytes = small;
  ASSERT_EQ(VEKFaceBeautyProcess(h, bytes.data(), VEKIMGFMT_NV12), VEK_OK);
  EXPECT_EQ(bytes, Expected(small, 320, 180, 50, 80, 12));  // the kept level on the new engine

  log.Clear();
  bytes = small;
  // The buffer holds an NV12 frame of 320 x 180 x 3 / 2 = 86400 bytes, while RGB would need
  // 172800. The refusal must therefore come before the frame is read.
  EXPECT_EQ(VEKFaceBeautyProcess(h, bytes.data(), VEKIMGFMT_RGB), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has(kTag, 3, "the imgfmt:2 is not support"));
  EXPECT_EQ(bytes, small);
  EXPECT_EQ(VEKFaceWhiteningSetLut(h, warm_file_.c_str()), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

TEST_F(FaceBeautyRemote, ChosenByTheSetting) {
  // With a control value of 2 the setting decides, and "1" selects the child; the create call
  // itself does not force it.
  VEKBizConfig::GetInstance()->SetBizKVConfig("enable_fb_d3d_remote_calc", "1");
  LogCapture log;
  VEKHANDLE h = nullptr;
  ASSERT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), 64, 32, 0, 0, warm_file_.c_str(), 13, &h, false, 2), VEK_OK);
  EXPECT_TRUE(IsRemote(h));
  EXPECT_TRUE(log.Has("vek.VEKFaceBeautyWrapper", 1, "by config"));
  EXPECT_TRUE(log.Has("vek.VEKFaceBeautyWrapper", 1, "use remote calc"));
  EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
}

TEST_F(FaceBeautyRemote, StartUpSettings) {
  struct Case {
    const char* timeout;
    const char* line;
  };
  // A timeout that cannot be used is logged but does not stop start-up: "abc" has no digits and
  // 99999999999 exceeds a 32-bit int. " 20000ms" is accepted without complaint, so a leading space
  // and trailing letters are tolerated. A null line means no message is expected.
  const Case cases[] = {
      {"abc", "the remote_calc_timeout_str:abc is not number"},
      {"99999999999", "the remote_calc_timeout_str:99999999999 is out of range"},
      {" 20000ms", nullptr},
  };
  const std::string key = "fb-container-7f3a9c41";
  VEKBizConfig::GetInstance()->SetBizKVConfig("vek_facebeauty_container_proc_key", key);
  for (const Case& c : cases) {
    VEKBizConfig::GetInstance()->SetBizKVConfig("fb_remote_calc_init_timeout", c.timeout);
    LogCapture log;
    VEKHANDLE h = Remote(64, 32, 10, 10, warm_file_);  // start-up goes on
    if (c.line) {
      EXPECT_TRUE(log.Has(kTag, 3, c.line)) << log.Dump();
    } else {
      EXPECT_EQ(log.Count("remote_calc_timeout_str"), 0);
    }
    EXPECT_EQ(VEKFaceBeautyDestroy(h), VEK_OK);
    // The container key must not show up in any captured line, whichever timeout was given. A
    // distinctive value keeps the search from matching by accident.
    for (const vek::test::LogLine& l : log.Lines()) EXPECT_EQ(l.text.find(key), std::string::npos) << l.text;
  }
}

TEST_F(FaceBeautyRemote, StartUpTextTooLongForTheRecordIsRefused) {
  LogCapture log;
  // 33000 characters in the path alone make the start-up JSON too long for its field. The refusal
  // has to precede the launch: no "startup remote calc" line may appear, and the marker 0x99 must
  // still be in the handle.
  const std::string path = dir_.File(std::string(33000, 'a'));
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x99);
  EXPECT_EQ(VEKFaceBeautyCreateWithLutFile(ctx_.get(), 64, 32, 0, 0, path.c_str(), 12, &h, false, 1),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(h, reinterpret_cast<VEKHANDLE>(0x99));
  EXPECT_EQ(log.Count("the startup json is too long:"), 1) << log.Dump();
  EXPECT_EQ(log.Count("startup remote calc"), 0);
}

TEST_F(FaceBeautyRemote, ClientWithoutAChild) {
  vek::VEKFaceBeautyRemoteEngineImpl client;
  LogCapture log;
  std::vector<uint8_t> frame(64 * 32 * 3 / 2, 3);
  EXPECT_EQ(client.Init(ctx_.get(), 64, 32, 0, 0, static_cast<int>(warm_.size()), warm_.data(), 12, false),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(client.SetLut("x"), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(client.Process(frame.data(), VEKIMGFMT_NV12), VEK_ERR_NOT_INIT);
  EXPECT_EQ(client.UpdateImgSize(32, 16), VEK_ERR_NOT_INIT);
  EXPECT_EQ(client.Uninit(), VEK_ERR_NOT_INIT);
  // Process, UpdateImgSize and Uninit each log this once; Init and SetLut are refused as
  // unsupported before they look for a child.
  EXPECT_EQ(log.Count("the _remote_calc_handle is nullptr"), 3);
  // Zero and negative sides are refused, and so is 40000 x 40000: its 1.6e9 pixels still fit a
  // 32-bit int, but the 2.4e9 bytes of its 4:2:0 frame do not.
  for (const std::pair<int, int>& size : {std::pair<int, int>{0, 32}, {64, -1}, {40000, 40000}}) {
    EXPECT_EQ(client.InitWithLutFile(ctx_.get(), size.first, size.second, 0, 0, warm_file_.c_str(), 12, false),
              VEK_ERR_INVALID_PARAM);
  }
}

// ---- The entry, in this process ----

class FaceBeautyEntry : public FaceBeautyTest {
 protected:
  // Either block can be left out to provoke its own refusal. The sizes matter only when fb_param
  // is written.
  std::string Startup(bool with_init_param, bool with_fb_param, int w, int h) {
    Json::Value root;
    root["biz_type"] = 2;
    if (with_init_param) {
      Json::Value init;
      EXPECT_EQ(vek::GenerateInitParamJsonObject(ctx_.get(), 0, init), VEK_OK);
      root["init_param"] = init;
    }
    if (with_fb_param) {
      Json::Value& fb = root["fb_param"];
      fb["width"] = w;
      fb["height"] = h;
      fb["beauty_level"] = 50;
      fb["whiten_level"] = 30;
      fb["running_mode"] = 0;
      fb["lut_file"] = warm_file_;
      fb["is_async"] = 0;
    }
    return root.toStyledString();
  }
  std::vector<unsigned char> Record(const std::string& text) {
    // The zero fill also ends the copied text, so the text must be shorter than the startup_json
    // field. The entry names go in at the start of the record.
    std::vector<unsigned char> record(sizeof(_VEKRCParam), 0);
    vek::FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record.data()));
    std::memcpy(record.data() + offsetof(_VEKRCParam, startup_json), text.data(), text.size());
    return record;
  }
  std::vector<uint8_t> Expected(const std::vector<uint8_t>& frame, int w, int h, int beauty, int whiten) {
    VEKHANDLE local = Local(w, h, beauty, whiten);
    std::vector<uint8_t> out = frame;
    EXPECT_EQ(VEKFaceBeautyProcess(local, out.data(), VEKIMGFMT_NV12), VEK_OK);
    VEKFaceBeautyDestroy(local);
    return out;
  }
  // The command number doubles as the image format: 6 is NV12. The frame is changed in place,
  // which is why the output slot is null.
  static int Run(VEKHANDLE entry, unsigned command, std::vector<uint8_t>& frame) {
    void* in[] = {frame.data()};
    void* out[] = {nullptr};
    return VEKBiz_VEKRemoteCalcEntryDoProcess(entry, command, in, out);
  }
};

TEST_F(FaceBeautyEntry, WithoutInitParamOrFbParam) {
  struct Case {
    bool init_param, fb_param;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {false, true, {"parse ctx param failed", "init failed, ret:18", "initiazlie the customhandle failed, ret:18"}},
      {true, false, {"no fb param", "initiazlie the customhandle failed, ret:18"}},
  };
  // The complete list of lines is compared, so both their order and the absence of further lines
  // count. Even a failed init hands out an entry: it answers later calls with "not init" and still
  // has to be released with Uninit.
  for (const Case& c : cases) {
    LogCapture log;
    VEKHANDLE entry = nullptr;
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryInit(Record(Startup(c.init_param, c.fb_param, 64, 32)).data(), &entry),
              VEK_ERR_WRONG_STATE);
    ASSERT_NE(entry, nullptr);  // held for Uninit
    std::vector<std::string> lines;
    for (const vek::test::LogLine& l : log.Lines()) lines.push_back(l.text);
    EXPECT_EQ(lines, c.lines);
    std::vector<uint8_t> frame(64 * 32 * 3 / 2);
    EXPECT_EQ(Run(entry, 6, frame), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has(kStubTag, 3, "the stub is not inited"));
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, "{}"), VEK_ERR_NOT_INIT);
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUninit(entry), VEK_OK);
  }
}

TEST_F(FaceBeautyEntry, CommandsAndRuntimeTexts) {
  VEKHANDLE entry = nullptr;
  ASSERT_EQ(VEKBiz_VEKRemoteCalcEntryInit(Record(Startup(true, true, 1280, 720)).data(), &entry), VEK_OK);
  const std::vector<uint8_t> big = FaceFrame(1280, 720, 6).nv12, small = FaceFrame(640, 360, 7).nv12;
  std::vector<uint8_t> frame = big;
  ASSERT_EQ(Run(entry, 6, frame), VEK_OK);
  const std::vector<uint8_t> first = Expected(big, 1280, 720, 50, 30);
  EXPECT_EQ(frame, first);

  LogCapture log;
  frame = big;
  EXPECT_EQ(Run(entry, 10, frame), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kStubTag, 3, "unknown fmt:10"));
  EXPECT_EQ(frame, big);

  // The level is a string here, not a number. The call succeeds but changes nothing, so the next
  // frame must equal the first result at levels 50 and 30.
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, R"({"beauty_level": "30"})"), VEK_OK);  // ignored
  frame = big;
  ASSERT_EQ(Run(entry, 6, frame), VEK_OK);
  EXPECT_EQ(frame, first);

  log.Clear();
  // The text carries a comment line, which the parser accepts, and leaves out beauty_level, which
  // therefore keeps its 50.
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, "// levels\n{\"whiten_level\": 80, \"width\": 640, \"height\": 360}"),
            VEK_OK);
  EXPECT_TRUE(log.Has(kStubTag, 1, "set to new size, width:640, height:360")) << log.Dump();
  frame = small;
  ASSERT_EQ(Run(entry, 6, frame), VEK_OK);
  EXPECT_EQ(frame, Expected(small, 640, 360, 50, 80));  // level first, then the new engine

  log.Clear();
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, "{whiten"), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kStubTag, 3, "parse runtime param failed:{whiten"));
  // Keys left out keep their current value, so width 0 is tried with the height 360 set before, as
  // the log shows. The failed change does not bring the 640 x 360 engine back; the next frame
  // finds none.
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, R"({"width": 0})"), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kStubTag, 3, "create facebeauty engine failed"));
  EXPECT_TRUE(log.Has(kStubTag, 3, "update to new size, width:0, height:360 failed, ret:2"));
  EXPECT_EQ(Run(entry, 6, frame), VEK_ERR_NOT_INIT);  // left without engine
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUninit(entry), VEK_OK);
}

}  // namespace
