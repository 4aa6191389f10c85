// The remote blender client: its start-up record, the shared memory of a frame, the answers of its
// slots, its creation through the flat API; then through the real child, frames and backgrounds
// equal to a local blender's.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remote_fixtures.h"
#include "support/alloccount.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegmentremote.h"
#include "vek/vekmediaencoder.h"

namespace {

using remotetest::Bytes;
using remotetest::I32;
using remotetest::Text;
using remotetest::U64;
using vek::test::LogCapture;
using vek::test::RemoteCalcSubstitute;
using Blender = vek::VEKHumansegmentRemoteBlender;
namespace proto = vek::humseg_remote;

// Checks the client byte by byte against a substitute that records what would reach the child,
// then compares pictures with a local blender through a real child. Process and GetCurBackground
// use shared memory with a 592-byte header and send a command, while the settings that are passed
// on go as JSON runtime texts. The memory is kept between frames of one size, so bytes of an
// earlier frame can still be there and the header tells which areas count. Offsets are plain
// numbers here and must follow a change of the layout.
constexpr char kTag[] = "vek.VEKHumansegmentRemote";

Json::Value StartupText(const RemoteCalcSubstitute& remote) {
  const Bytes r = remote.StartupRecord();
  Json::Value v;
  // The JSON field starts at byte 764 and is 32768 bytes long, so the key read in the next test
  // starts at 764 + 32768 = 33532. A failed parse does not stop the caller, since ASSERT_TRUE
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(Json::Reader().parse(Text(r, 764, 32768), v));
  return v;
}

TEST(RemoteBlenderClient, StartupRecord) {
  remotetest::ScopedSettings settings;
  settings.Set("vek_humsegblender_container_proc_key", "blend-secret");
  vek::test::ScopedContext ctx;
  for (bool emulate : {true, false}) {
    SCOPED_TRACE(emulate ? "mode 13 runs" : "mode 13 does not run");
    RemoteCalcSubstitute remote;
    // Has to be set before the constructor, which picks the running mode and starts the child. The
    // switch is global, so it is turned off again right after.
    vek::SetEmulateGpuModes(emulate);
    LogCapture log;
    {
      Blender blender(ctx.get(), 288, 160, true);
      vek::SetEmulateGpuModes(false);
      const Bytes r = remote.StartupRecord();
      EXPECT_EQ(Text(r, 255, 255), "vek.dll");
      EXPECT_EQ(Text(r, 710, 50), "VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam");
      EXPECT_EQ(I32(r, 760), 0);
      EXPECT_EQ(Text(r, 33532, 50), "blend-secret");
      const std::string text = Text(r, 764, 32768);
      const Json::Value v = StartupText(remote);
      EXPECT_EQ(text, Json::StyledWriter().write(v));
      EXPECT_EQ(v["biz_type"].asInt(), 11);
      EXPECT_EQ(v["init_param"]["running_mode"].asInt(), emulate ? 13 : 26);
      EXPECT_EQ(v["nn_width"].asInt(), 288);
      EXPECT_EQ(v["nn_height"].asInt(), 160);
      // asBool also converts numbers, so isBool is what rules out a 1 in place of true.
      EXPECT_TRUE(v["need_rotation"].isBool());
      EXPECT_TRUE(v["need_rotation"].asBool());
      EXPECT_FALSE(remote.StartedAsync());
      EXPECT_EQ(remote.Live(), 1);
    }
    EXPECT_EQ(remote.Live(), 0);  // the destructor ends the child
    for (const vek::test::LogLine& l : log.Lines()) EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
  }
}

TEST(RemoteBlenderClient, CreationFailuresCarryTheirCode) {
  remotetest::ScopedSettings settings;
  vek::test::ScopedContext ctx;
  RemoteCalcSubstitute remote;
  remote.StartupCode(10004);
  LogCapture log;
  try {
    // A constructor has no return value, so the code travels in the exception; the flat API
    // function turns it back into its return code.
    Blender blender(ctx.get(), 32, 18, false);
    ADD_FAILURE() << "no exception";
  } catch (const Blender::VEKHumansegmentRemoteBlenderCreateException& e) {
    EXPECT_EQ(e.code(), 10004);
  }
  EXPECT_TRUE(log.Has(kTag, 3, "startup the remote proc failed, ret:10004"));
  VEKHANDLE out = reinterpret_cast<VEKHANDLE>(0x77);
  log.Clear();
  EXPECT_EQ(VEKHumanSegmentCreateBlenderRemote(ctx.get(), 32, 18, 0, &out), 10004);
  EXPECT_EQ(out, reinterpret_cast<VEKHANDLE>(0x77));
  EXPECT_TRUE(log.Has("vek.vekHumanSegment_wrapper", 3, "create blender failed, ret:10004"));
  // A context the core does not know.
  EXPECT_EQ(VEKHumanSegmentCreateBlenderRemote(reinterpret_cast<void*>(0x10), 32, 18, 0, &out), VEK_ERR_INVALID_PARAM);
  // This stops at the init param, before a start is tried: otherwise the code would be the
  // scripted 10004.
  EXPECT_TRUE(log.Has(kTag, 3, "gen the ctx init param failed, ret:2"));
  EXPECT_EQ(VEKHumanSegmentCreateBlenderRemote(ctx.get(), 32, 18, 0, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(out, reinterpret_cast<VEKHANDLE>(0x77));
  EXPECT_EQ(remote.Live(), 0);
}

class RemoteBlenderBytes : public testing::Test {
 protected:
  remotetest::ScopedSettings settings_;
  vek::test::ScopedContext ctx_;
  RemoteCalcSubstitute remote_;
  Blender blender_{ctx_.get(), 288, 160, false};
};

TEST_F(RemoteBlenderBytes, LayoutOfA720pFrameOverA288x160Blur) {
  // The frame takes 1280 * 720 * 3 / 2 = 1382400 bytes, the small frame 288 * 160 * 3 / 2 = 69120,
  // the mask 1280 * 720 = 921600. With the header and an output area as large as the frame this
  // makes 592 + 1382400 + 69120 + 1382400 + 921600 = 3756112.
  constexpr uint64_t kF = 1382400, kA = 69120, kN = 921600;
  remote_.Command(VEK_OK, [](int, unsigned char* m, uint64_t size) {
    EXPECT_EQ(size, 3756112u);
    // Plays the child: the output area begins after the frame and the small frame, at 1382400 +
    // 69120 = 1451520 past the header. Process must copy it to the caller's buffer.
    std::memset(m + 592 + 1451520, 42, kF);
    return VEK_OK;
  });
  Bytes img(kF, 10), small(kA, 20), mask(kN, 30), out(kF, 0);
  ASSERT_EQ(blender_.Process(img.data(), 1280, 720, VEKIMGFMT_NV21, 270, small.data(), out.data(), mask.data(), 5, 3,
                             "/luts/cool.png", 60, nullptr),
            VEK_OK);
  EXPECT_EQ(remote_.MemInfos().at(0).input_size, 3756112u);
  EXPECT_EQ(out, Bytes(kF, 42));
  const Bytes m = remote_.Commands().at(0).memory;
  EXPECT_EQ(I32(m, 0), 1280);
  EXPECT_EQ(I32(m, 4), 720);
  EXPECT_EQ(I32(m, 8), 5);
  EXPECT_EQ(I32(m, 12), 270);
  EXPECT_EQ(Text(m, 16, 512), "/luts/cool.png");
  EXPECT_EQ(I32(m, 528), 60);
  // The flags are stored as 0 or 1: the 5 and the 3 passed for mask and rotation both arrive as 1.
  EXPECT_EQ(Bytes(m.begin() + 532, m.begin() + 536), (Bytes{0, 0, 1, 1}));
  // The frame's size comes first, without an offset because the frame is at 0; then offset and
  // size follow in pairs for the small frame, the output and the mask. Offsets count from the end
  // of the header, and the seventh field ends at 536 + 7 * 8 = 592.
  const uint64_t fields[] = {kF, kF, kA, kF + kA, kF, 2 * kF + kA, kN};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(U64(m, 536 + 8 * i), fields[i]) << "header byte " << 536 + 8 * i;
  EXPECT_EQ(m[592], 10);
  EXPECT_EQ(m[592 + kF], 20);
  EXPECT_EQ(m[592 + kF + kA - 1], 20);
  EXPECT_EQ(m[592 + 2 * kF + kA], 30);
  EXPECT_EQ(m[592 + 2 * kF + kA + kN - 1], 30);

  // No small frame: its size is 0 (the other side then resizes the frame), the offsets stay. No
  // mask: its area stays as it was; a mask flag without a mask is sent as no mask.
  ASSERT_EQ(blender_.Process(img.data(), 1280, 720, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 1, 0, nullptr, 0,
                             nullptr),
            VEK_OK);
  EXPECT_EQ(remote_.MemInfos().size(), 1u);
  const Bytes m2 = remote_.Commands().at(1).memory;
  EXPECT_EQ(U64(m2, 544), kF);
  EXPECT_EQ(U64(m2, 552), 0u);
  EXPECT_EQ(U64(m2, 560), kF + kA);
  EXPECT_EQ(m2[534], 0);
  EXPECT_EQ(m2[535], 0);
  EXPECT_EQ(Text(m2, 16, 512), "");
  // The mask bytes of the first frame are still there; only the cleared flag tells that they do
  // not count.
  EXPECT_EQ(m2[592 + 2 * kF + kA], 30);
  EXPECT_EQ(m2[592 + 2 * kF + kA + kN - 1], 30);
}

TEST_F(RemoteBlenderBytes, SlotsAndChecks) {
  Bytes img(3456, 0), out(3456), rgb(12);
  LogCapture log;
  EXPECT_EQ(blender_.Process(img.data(), 64, 36, VEKIMGFMT_RGB, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0,
                             nullptr),
            VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log.Has(kTag, 3, "the img fmt is 2"));
  EXPECT_EQ(blender_.Process(img.data(), 63, 36, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0,
                             nullptr),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(blender_.Process(nullptr, 64, 36, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0,
                             nullptr),
            VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(remote_.MemInfos().empty());
  EXPECT_EQ(blender_.SetBackground(rgb.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(blender_.SetEnableVideoBkgPreDecode(true), VEK_OK);
  EXPECT_EQ(blender_.SetMaxBkgDecodeFrameRate(15), VEK_OK);
  EXPECT_EQ(blender_.SetWaitForVideoPreDecodeFinish(true), VEK_OK);
  EXPECT_EQ(blender_.SetMaxVbgDecodeSize(4), VEK_OK);
  EXPECT_EQ(blender_.SetMaxVbgDecodeDuration(4), VEK_OK);
  EXPECT_TRUE(remote_.RuntimeTexts().empty());
  // Without this flag a call that returns normally would pass, since the check in the handler
  // would not run.
  bool thrown = false;
  try {
    blender_.UpdateLutParams("/ll", 0, 1, 1);
  } catch (const char* text) {
    thrown = true;
    EXPECT_STREQ(text, "");
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(remote_.RuntimeTexts().empty());

  // One answer for each of the three settings that follow; a refused text is still recorded, so
  // the third is at index 2.
  remote_.Runtime(9).Runtime(9).Runtime(9);
  EXPECT_EQ(blender_.SetBackground(std::string("/bg.jpg")), 9);
  EXPECT_EQ(blender_.SetCurFrameRate(30), 9);
  EXPECT_EQ(blender_.SetDefaultBackground("/d.jpg", 0xFF0000FFu), 9);
  EXPECT_TRUE(log.Has(kTag, 3, "update bkg failed, path:/bg.jpg, ret:9"));
  EXPECT_TRUE(log.Has(kTag, 3, "set framerate failed, frame_rate:30, ret:9"));
  // The log prints the colour as a signed number: 0xFF0000FF is 4278190335, less 4294967296 gives
  // -16776961. The JSON text keeps it unsigned.
  EXPECT_TRUE(log.Has(kTag, 3, "set default bkg failed, default_file:/d.jpg default_color:-16776961, ret:9"));
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(remote_.RuntimeTexts().at(2), v));
  EXPECT_EQ(v["runtime_param_type"].asInt(), 3);
  EXPECT_EQ(v["default_bkg_color"].asUInt(), 0xFF0000FFu);

  // The background's size from the other side, with its 592-byte header.
  remote_.Command(VEK_OK, [](int, unsigned char* m, uint64_t) {
    proto::Put32(m, 0, 40000);
    return VEK_OK;
  });
  int w = 0;
  // The command itself succeeds, but the client checks the reply: 40000 is refused and w stays at
  // 0. The last memory asked for is only the header, so the picture was not fetched.
  EXPECT_EQ(blender_.GetCurBackground(&w, nullptr, nullptr, out.data()), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(remote_.MemInfos().back().input_size, 592u);
}

TEST_F(RemoteBlenderBytes, SteadyStateTouchesNoHeap) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation counting needs the sanitizer build";
  // Recording a copy of the memory for each command would allocate and be counted.
  remote_.KeepMemory(false);
  Bytes img(1382400, 1), out(1382400), mask(921600, 100);
  // The first frame may allocate, as it sets up the shared memory; the five counted ones have the
  // same size and reuse it.
  ASSERT_EQ(blender_.Process(img.data(), 1280, 720, VEKIMGFMT_NV12, 0, nullptr, out.data(), mask.data(), 1, 0, nullptr,
                             0, nullptr),
            VEK_OK);
  vek::test::AllocationCounter counter;
  counter.Start();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(blender_.Process(img.data(), 1280, 720, VEKIMGFMT_NV12, 0, nullptr, out.data(), mask.data(), 1, 0,
                               nullptr, 0, nullptr),
              VEK_OK);
  }
  counter.Stop();
  EXPECT_EQ(counter.count(), 0u);
}

// Through the real child: the remote blender composites as a local one does.
TEST(RemoteBlenderChild, FramesAndBackgroundsEqualALocalBlender) {
  remotetest::ScopedSettings settings;
  vek::test::ScopedContext ctx;
  LogCapture log;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKHumanSegmentCreateBlenderRemote(ctx.get(), 32, 18, 0, &handle), VEK_OK) << log.Dump();
  vek::VEKHumanSegmentBlender local(ctx.get(), 32, 18, false);
  constexpr int kW = 64, kH = 36;
  const Bytes frame = vek::test::HumanSegSceneFrame(kW, kH, 1, 0, VEKIMGFMT_NV12);
  Bytes mask(kW * kH);
  // A ramp from 0 to 63 * 4 = 252 in each row, which fits a byte and covers nearly the whole range
  // of mask values.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<unsigned char>((i % kW) * 4);
  Bytes small(864);
  vek::ResizeNV21(const_cast<unsigned char*>(frame.data()), kW, kH, small.data(), 32, 18, nullptr);
  auto* remote = static_cast<vek::VEKHumanSegmentBlenderInterface*>(handle);
  // The blenders get separate copies because Process takes writable buffers, so a change by one
  // cannot reach the other. A failing ASSERT leaves only this lambda, and the test goes on with
  // the next case.
  auto both = [&](const Bytes* small_frame, const unsigned char* m, int need_rotate, int rotation) {
    Bytes a = frame, b = frame, ra(frame.size()), rb(frame.size()), sa = small, sb = small;
    const int has_mask = m != nullptr ? 1 : 0;
    ASSERT_EQ(remote->Process(a.data(), kW, kH, VEKIMGFMT_NV12, rotation, small_frame ? sa.data() : nullptr, ra.data(),
                              m, has_mask, need_rotate, nullptr, 0, nullptr),
              VEK_OK)
        << log.Dump();
    ASSERT_EQ(local.Process(b.data(), kW, kH, VEKIMGFMT_NV12, rotation, small_frame ? sb.data() : nullptr, rb.data(),
                            m, has_mask, need_rotate, nullptr, 0, nullptr),
              VEK_OK);
    EXPECT_EQ(ra, rb);
  };
  {
    SCOPED_TRACE("blur without a small frame");
    both(nullptr, mask.data(), 0, 0);
  }
  {
    SCOPED_TRACE("blur with a small frame");
    both(&small, mask.data(), 0, 0);
  }
  {
    SCOPED_TRACE("mirrored, no mask");
    both(nullptr, nullptr, 1, 0);
  }
  // A picture background on both sides.
  vek::test::TempDir dir;
  const Bytes rgb = vek::test::HumanSegSceneRgb(kW, kH, 5);
  const std::string picture = dir.File("bg.jpg");
  ASSERT_EQ(vek::VEKMediaEncodeImage(rgb.data(), kW, kH, VEKIMGFMT_RGB, picture), VEK_OK);
  ASSERT_EQ(VEKHumanSegmentBlenderSetBackgroundWithFile(handle, picture.c_str()), VEK_OK) << log.Dump();
  ASSERT_EQ(local.SetBackground(picture), VEK_OK);
  // Only the remote side gets these two settings, yet the next frame must still equal the local
  // one: over a picture neither may change the output.
  EXPECT_EQ(VEKHumanSegmentBlenderSetFrameRate(handle, 25), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentBlenderSetDefaultBackground(handle, "", 0xFF00FF00u), VEK_OK);
  {
    SCOPED_TRACE("picture background");
    both(nullptr, mask.data(), 0, 0);
  }
  int w = 0, h = 0;
  _VEKImgFmt fmt = VEKIMGFMT_GRAY;
  // Asking without a buffer gives the size first, from which the buffer for the second call is
  // made: w * h * 3 / 2 bytes.
  ASSERT_EQ(VEKHumanSegmentBlenderGetCurBackground(handle, &w, &h, &fmt, nullptr), VEK_OK);
  int lw = 0, lh = 0;
  _VEKImgFmt lfmt = VEKIMGFMT_GRAY;
  ASSERT_EQ(local.GetCurBackground(&lw, &lh, &lfmt, nullptr), VEK_OK);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(lw, lh));
  EXPECT_EQ(fmt, lfmt);
  Bytes bg(static_cast<size_t>(w) * h * 3 / 2), lbg(bg.size());
  ASSERT_EQ(VEKHumanSegmentBlenderGetCurBackground(handle, nullptr, nullptr, nullptr, bg.data()), VEK_OK);
  ASSERT_EQ(local.GetCurBackground(nullptr, nullptr, nullptr, lbg.data()), VEK_OK);
  EXPECT_EQ(bg, lbg);
  EXPECT_EQ(VEKHumanSegmentDestroyBlender(handle), VEK_OK);
}

}  // namespace
