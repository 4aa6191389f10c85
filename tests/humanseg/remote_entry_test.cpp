// The remote entries of person segmentation and blending, called in this process through the
// exported entry points, on shared memory of exactly the mapped size (so the sanitizers see any
// access outside it): Init, the commands as tabled, headers broken in every field, the runtime
// texts, Uninit.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "remote_fixtures.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegmentremote_entry.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

using remotetest::Bytes;
using remotetest::CpuInitParam;
using remotetest::StartupRecord;
using vek::test::LogCapture;
namespace proto = vek::humseg_remote;
namespace seg = vek::humseg_remote::seg;
namespace blend = vek::humseg_remote::blend;

// The tag of the entry itself; the stub around it logs under another tag, which is spelled out
// where it is expected.
constexpr char kTag[] = "vek.VEKHumansegRemoteCalcEntry";
constexpr int kW = 64, kH = 36;
// For 64 x 36 these are 3456 frame bytes and 2304 pixels, the numbers behind the offsets in the
// tables below.
constexpr uint64_t kF = kW * kH * 3 / 2, kPixels = kW * kH;

// The extra text is pasted in behind the last object as it is, so it has to begin with a comma.
std::string SegStartup(const std::string& model_dir, const std::string& extra = "") {
  return R"({"biz_type": 3, "init_param": )" + CpuInitParam() + R"(, "hum_seg_param": {"model_path": ")" + model_dir +
         R"(", "running_mode": 0, "is_mobile_net": 0})" + extra + "}";
}
// The fields are raw JSON so that tests can leave some out or give them a wrong type. The default
// of 32 x 18 matches the 864 bytes of the small frame used below.
std::string BlendStartup(const std::string& fields = R"("nn_width": 32, "nn_height": 18, "need_rotation": false)") {
  return R"({"biz_type": 11, "init_param": )" + CpuInitParam() + ", " + fields + "}";
}

// The shared memory of one command: exactly size bytes, the size behind in[1].
struct Shared {
  // The vector allocates exactly the mapped size, so a read or write one byte beyond it leaves the
  // allocation and is seen by the sanitizer.
  explicit Shared(uint64_t bytes) : memory(bytes, 0), size(bytes) {}
  Bytes memory;
  uint64_t size;
  uint64_t zero = 0;
  unsigned char* p(uint64_t header) { return memory.data() + header; }
  int Run(VEKHANDLE entry, unsigned command) {
    void* in[2] = {memory.empty() ? nullptr : memory.data(), &size};
    // The output pointer stands one past the end with size zero: results belong in the input area,
    // and any write through this pointer is out of bounds.
    void* out[2] = {memory.data() + memory.size(), &zero};
    return VEKBiz_VEKRemoteCalcEntryDoProcess(entry, command, in, out);
  }
};

// A command-1 header of the segmentation layout for a w x h frame, as the client writes it.
void WriteSegHeader(unsigned char* m, int w, int h, int fmt, bool out, bool colormap) {
  // F is the frame size and N the pixel count. The product is widened to 64 bits before it is
  // multiplied, as the offsets are 64-bit fields.
  const uint64_t f = static_cast<uint64_t>(w) * h * 3 / 2, n = static_cast<uint64_t>(w) * h;
  // Only the header is cleared; the payload stays as the caller filled it.
  std::memset(m, 0, seg::kHeader);
  proto::Put32(m, 0, w);
  proto::Put32(m, 4, h);
  proto::Put32(m, 8, fmt);
  proto::Put32(m, 528, 100);
  m[533] = out ? 1 : 0;
  m[534] = m[536] = 1;
  m[535] = colormap ? 1 : 0;
  // The payload is frame at 0, output at F, mask at 2F, colour map at 2F + N and the person flag
  // at 2F + 4N. For 64 x 36 these are 0, 3456, 6912, 9216 and 16128.
  const uint64_t sizes[] = {f, f, f, 2 * f, n, 2 * f + n, 3 * n, 2 * f + 4 * n};
  for (int i = 0; i < 8; ++i) proto::Put64(m, 544 + 8 * i, sizes[i]);
}
// Header and person flag make 624 + 4 = 628, so a 64 x 36 frame needs 628 + 6912 + 9216 = 16756
// bytes.
uint64_t SegShared(int w, int h) {
  const uint64_t f = static_cast<uint64_t>(w) * h * 3 / 2;
  return 628 + 2 * f + 4 * static_cast<uint64_t>(w) * h;
}

// The blender's header is 592 bytes and its payload is frame, small frame, output, mask. The small
// frame's 864 bytes stay reserved even when its size is given as 0, so the later offsets do not
// move.
void WriteBlendHeader(unsigned char* m, int w, int h, uint64_t small, bool has_mask) {
  const uint64_t f = static_cast<uint64_t>(w) * h * 3 / 2, n = static_cast<uint64_t>(w) * h;
  const uint64_t a = 32 * 18 * 3 / 2;
  std::memset(m, 0, blend::kHeader);
  proto::Put32(m, 0, w);
  proto::Put32(m, 4, h);
  proto::Put32(m, 8, VEKIMGFMT_NV12);
  m[534] = has_mask ? 1 : 0;
  const uint64_t fields[] = {f, f, small, f + a, f, 2 * f + a, n};
  for (int i = 0; i < 7; ++i) proto::Put64(m, 536 + 8 * i, fields[i]);
}
// For 64 x 36: 592 + 6912 + 864 + 2304 = 10672 bytes.
uint64_t BlendShared(int w, int h) { return 592 + 2 * static_cast<uint64_t>(w) * h * 3 / 2 + 864 + w * h; }

// Collects the handles of all entries a test opens and releases them at the end, failed ones
// included. TearDown runs before the members are destroyed, so the model directory outlives the
// entries.
class RemoteEntry : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vek::test::WriteHumanSegModelDir(dir_.path(), remotetest::AnyModeModel())); }
  void TearDown() override {
    for (VEKHANDLE e : entries_) EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUninit(e), 0);
  }
  // A failing Init can still hand out an entry, so the handle is kept by whether it is set and not
  // by the code. Forgetting it would leak the entry.
  VEKHANDLE Open(const std::string& startup, int expect = VEK_OK) {
    VEKHANDLE entry = nullptr;
    // The record is a temporary that ends with this statement; the entry may not hold on to a
    // pointer into it.
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryInit(StartupRecord(startup).data(), &entry), expect);
    if (entry != nullptr) entries_.push_back(entry);
    return entry;
  }
  VEKHANDLE Segmenter() { return Open(SegStartup(dir_.path())); }
  VEKHANDLE Blender() { return Open(BlendStartup()); }

  remotetest::ScopedSettings settings_;
  vek::test::TempDir dir_;
  std::vector<VEKHANDLE> entries_;
};

TEST_F(RemoteEntry, SegmentationInit) {
  {
    // An integral real is business type 3; without "init_param" the entry refuses, and the
    // export still hands it out for the release.
    LogCapture log;
    VEKHANDLE e = Open(R"({"biz_type": 3.0})", VEK_ERR_WRONG_STATE);
    EXPECT_NE(e, nullptr);
    EXPECT_TRUE(log.Has("vek.VEKBizRemoteCalcStub", 3, "parse ctx param failed"));
    EXPECT_TRUE(log.Has(kTag, 3, "initialize failed, ret:18")) << log.Dump();
  }
  {
    LogCapture log;
    // A number where an object is expected counts as missing parameters and gives 2. The entry
    // stays usable as a handle, but it has no segmenter behind it.
    VEKHANDLE e = Open(R"({"biz_type": 3, "init_param": )" + CpuInitParam() + R"(, "hum_seg_param": 5})", 2);
    EXPECT_TRUE(log.Has(kTag, 3, "no humseg init params"));
    // No segmenter: every command and runtime text answers 5.
    Shared shared(SegShared(kW, kH));
    log.Clear();
    EXPECT_EQ(shared.Run(e, 1), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has(kTag, 3, "the _vek_humseg is nullptr"));
    EXPECT_TRUE(log.Has(kTag, 3, "doprocess failed, custom_param:1, ret:5"));
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(e, R"({"runtime_param_type": 2, "frame_rate": 1})"), 5);
  }
  {
    // A segmenter whose Init fails stays with the entry until Uninit.
    LogCapture log;
    Open(SegStartup(dir_.File("missing")), VEK_ERR_MODEL_MISSING);
    EXPECT_TRUE(log.Has(kTag, 3, "init _vek_humseg failed, ret:8")) << log.Dump();
  }
  {
    LogCapture log;
    // The directory sent by the client has to take effect in this process, so it is read back
    // through the public getter.
    EXPECT_NE(Open(SegStartup(dir_.path(), R"(, "vek_core_plugin_dir": "/opt/vek/plugins")")), nullptr) << log.Dump();
    char dir[260] = {};
    EXPECT_EQ(VEKGetPluginDir(dir, sizeof(dir), "openvino"), VEK_OK);
    EXPECT_STREQ(dir, "/opt/vek/plugins");
    // The setting belongs to the process and would otherwise stay for the tests that follow.
    VEKSetPluginDir("", "openvino");
  }
}

// The fields are checked in the order width, height, rotation, and the first bad one is named:
// with width 32.5 and height "x" the line is about the width. A wrong type counts as missing, so a
// quoted 18 and a rotation of 1 instead of a boolean are refused too.
TEST_F(RemoteEntry, BlenderInitNamesTheFirstFieldThatIsMissing) {
  const struct {
    const char* fields;
    const char* line;
  } rows[] = {
      {R"("nn_width": 32, "nn_height": "18", "need_rotation": false)", "no nn_height field"},
      {R"("nn_height": 18, "need_rotation": false)", "no nn_width field"},
      {R"("nn_width": 32.5, "nn_height": "x")", "no nn_width field"},
      {R"("nn_width": 32, "nn_height": 18, "need_rotation": 1)", "no need_rotation field"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fields);
    LogCapture log;
    VEKHANDLE e = Open(BlendStartup(row.fields), VEK_ERR_INVALID_PARAM);
    EXPECT_TRUE(log.Has(kTag, 3, row.line)) << log.Dump();
    Shared shared(BlendShared(kW, kH));
    // The entry exists without a blender, so commands and runtime texts must answer
    // VEK_ERR_NOT_INIT and not reach for it.
    EXPECT_EQ(shared.Run(e, 1), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has(kTag, 3, "the _vek_humseg_blender is nullptr"));
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(e, R"({"runtime_param_type": 2})"), VEK_ERR_NOT_INIT);
  }
}

// Compares the entry with a local segmenter on the same frame and model, so the test needs no
// stored results: both must agree on person, mask and colour map.
TEST_F(RemoteEntry, ProcessWithoutAnOutputFrameStillWritesThePersonAndTheMask) {
  VEKHANDLE e = Segmenter();
  ASSERT_NE(e, nullptr);
  Shared shared(SegShared(kW, kH));
  const Bytes frame = vek::test::HumanSegSceneFrame(kW, kH, 0, 0, VEKIMGFMT_NV12);
  WriteSegHeader(shared.memory.data(), kW, kH, VEKIMGFMT_NV12, false, true);
  std::memcpy(shared.p(624), frame.data(), kF);
  // The bytes of the output area before the command, to show afterwards that it was left alone.
  const Bytes out_area_before(shared.p(624) + kF, shared.p(624) + 2 * kF);
  LogCapture log;
  ASSERT_EQ(shared.Run(e, 1), VEK_OK) << log.Dump();

  // The same frame through a local segmenter.
  vek::test::ScopedContext ctx;
  vek::VEKHumanSegment local;
  ASSERT_EQ(local.Init(ctx.get(), dir_.path(), 0, false), VEK_OK);
  // Process takes a frame it may write to, so the local run gets its own copy.
  Bytes copy = frame, colormap(3 * kPixels);
  int has_person = 0;
  const unsigned char* mask = nullptr;
  ASSERT_EQ(local.Process(copy.data(), kW, kH, VEKIMGFMT_NV12, 0, nullptr, &has_person, &mask, colormap.data(), nullptr,
                          100, false, nullptr),
            VEK_OK);
  // Checked first, as comparing the results would say little on a frame where nobody is found.
  ASSERT_EQ(has_person, 1);
  // The person flag is a 4-byte integer at 2F + 4N = 16128, the last four bytes of the memory.
  EXPECT_EQ(proto::Get32(shared.p(624), 2 * kF + 4 * kPixels), 1);
  EXPECT_EQ(Bytes(shared.p(624) + 2 * kF, shared.p(624) + 2 * kF + kPixels), Bytes(mask, mask + kPixels));
  EXPECT_EQ(Bytes(shared.p(624) + 2 * kF + kPixels, shared.p(624) + 2 * kF + 4 * kPixels), colormap);
  EXPECT_EQ(Bytes(shared.p(624) + kF, shared.p(624) + 2 * kF), out_area_before);  // no output frame asked for
}

// One table of broken headers: each answers 2, and nothing of the memory changes.
TEST_F(RemoteEntry, BrokenSegmentationHeadersAreRefused) {
  VEKHANDLE e = Segmenter();
  ASSERT_NE(e, nullptr);
  struct Row {
    const char* name;
    unsigned command;
    std::function<void(unsigned char*)> change;  // applied to a valid header
    uint64_t mapped;                              // 0: the size the header asks for
  };
  const uint64_t size = SegShared(kW, kH);
  // Each row breaks one rule of a valid header: the area must hold the header and the frame, the
  // stored sizes must match width and height, and each part must end inside the memory. The person
  // row is the tightest: 16128 + 2 + 4 = 16134 passes the payload's end at 16132 by two bytes.
  const std::vector<Row> rows = {
      {"memory below the header", 1, nullptr, 600},
      {"no memory for the frame", 1, nullptr, 624 + kF - 1},
      {"zero width", 1, [](unsigned char* m) { proto::Put32(m, 0, 0); }, 0},
      {"negative height", 1, [](unsigned char* m) { proto::Put32(m, 4, -36); }, 0},
      {"huge sizes", 1,
       [](unsigned char* m) {
         // The product of two INT_MAX does not fit 32 bits, so the frame size has to be worked out
         // in a wider type before it is compared.
         proto::Put32(m, 0, INT_MAX);
         proto::Put32(m, 4, INT_MAX);
       },
       0},
      {"frame size other than F", 1, [](unsigned char* m) { proto::Put64(m, 544, kF - 2); }, 0},
      {"sizes larger than sent", 1,
       [](unsigned char* m) {
         // This header agrees with itself, as 1280 * 720 * 3 / 2 = 1382400; only the comparison
         // with the 16756 mapped bytes can refuse it.
         proto::Put32(m, 0, 1280);
         proto::Put32(m, 4, 720);
         proto::Put64(m, 544, 1382400);
       },
       0},
      {"RGB frame", 1, [](unsigned char* m) { proto::Put32(m, 8, VEKIMGFMT_RGB); }, 0},
      {"output past the memory", 1, [](unsigned char* m) { proto::Put64(m, 552, 5 * kF); }, 0},
      {"output offset wrapping", 1, [](unsigned char* m) { proto::Put64(m, 552, UINT64_MAX - 10); }, 0},
      {"output size short", 1, [](unsigned char* m) { proto::Put64(m, 560, kF - 1); }, 0},
      {"mask length other than W x H", 1, [](unsigned char* m) { proto::Put64(m, 576, kPixels + 1); }, 0},
      {"mask past the memory", 1, [](unsigned char* m) { proto::Put64(m, 568, 2 * kF + 4 * kPixels); }, 0},
      {"colour map past the memory", 1, [](unsigned char* m) { proto::Put64(m, 584, 2 * kF + 2 * kPixels); }, 0},
      {"colour map short", 1, [](unsigned char* m) { proto::Put64(m, 592, 3 * kPixels - 3); }, 0},
      {"has_person at the end", 1, [](unsigned char* m) { proto::Put64(m, 600, 2 * kF + 4 * kPixels + 2); }, 0},
      {"lut without terminator", 1, [](unsigned char* m) { std::memset(m + 16, 'a', 512); }, 0},
      {"blur: output past the memory", 2, [](unsigned char* m) { proto::Put64(m, 552, 2 * kF + 4 * kPixels); }, 0},
      {"blur: frame size other than F", 2, [](unsigned char* m) { proto::Put64(m, 544, 0); }, 0},
      {"background size below the header", 3, nullptr, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shared shared(row.mapped != 0 ? row.mapped : size);
    // Built apart from the shared memory, because some rows map less than a whole header and
    // writing it in place would overrun them.
    Bytes header(seg::kHeader);
    WriteSegHeader(header.data(), kW, kH, VEKIMGFMT_NV12, true, true);
    if (row.change) row.change(header.data());
    std::memcpy(shared.memory.data(), header.data(), std::min<uint64_t>(seg::kHeader, shared.size));
    // A varying pattern behind the header, so a stray write is very likely to change a byte that
    // the comparison sees.
    for (uint64_t i = seg::kHeader; i < shared.size; ++i) shared.memory[i] = static_cast<unsigned char>(i * 31);
    const Bytes before = shared.memory;
    LogCapture log;
    EXPECT_EQ(shared.Run(e, row.command), VEK_ERR_INVALID_PARAM);
    EXPECT_TRUE(log.Has(kTag, 3, "doprocess failed, custom_param:" + std::to_string(row.command) + ", ret:2"))
        << log.Dump();
    // The header is compared as well: a refused command may not even write back its fields.
    EXPECT_TRUE(shared.memory == before);
  }
  // A null area, or no size beside it.
  Shared shared(size);
  // The size lies behind the second pointer, so the entry must check that pointer itself, and the
  // array too, before it reads either.
  void* in[2] = {shared.memory.data(), nullptr};
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryDoProcess(e, 1, in, in), VEK_ERR_INVALID_PARAM);
  void* none[2] = {nullptr, &shared.size};
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryDoProcess(e, 4, none, none), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryDoProcess(e, 1, nullptr, nullptr), VEK_ERR_INVALID_PARAM);
  LogCapture log;
  // The area is valid here, so the refusal is about the command number alone: 7 and 0 are not in
  // the table.
  EXPECT_EQ(shared.Run(e, 7), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "the custom_param is 7, err"));
  EXPECT_EQ(shared.Run(e, 0), VEK_ERR_INVALID_PARAM);
}

// Command 3 tells the size of the current background and command 4 copies its pixels. Both depend
// on a frame having been blended first, so the order of the steps matters.
TEST_F(RemoteEntry, BackgroundCommandsAndABackgroundThatDoesNotFit) {
  VEKHANDLE e = Segmenter();
  ASSERT_NE(e, nullptr);
  // A picture background, prepared by a frame with an output.
  const Bytes rgb = vek::test::HumanSegSceneRgb(kW, kH, 3);
  const std::string picture = dir_.File("bg.jpg");
  ASSERT_EQ(vek::VEKMediaEncodeImage(rgb.data(), kW, kH, VEKIMGFMT_RGB, picture), VEK_OK);
  // The path is pasted into the JSON without escaping, which works as long as it holds no quote or
  // backslash.
  const std::string text = R"({"runtime_param_type": 1, "back_ground_file": ")" + picture + "\"}";
  LogCapture log;
  ASSERT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(e, text.c_str()), VEK_OK) << log.Dump();
  Shared frame(SegShared(kW, kH));
  // The output flag is set, because the background is prepared when a frame is blended into an
  // output.
  WriteSegHeader(frame.memory.data(), kW, kH, VEKIMGFMT_NV12, true, false);
  ASSERT_EQ(frame.Run(e, 1), VEK_OK) << log.Dump();

  // The size query needs no payload, so the bare header of 624 bytes is enough.
  Shared dims(624);
  ASSERT_EQ(dims.Run(e, 3), VEK_OK);
  EXPECT_EQ(proto::Get32(dims.memory.data(), 0), kW);
  EXPECT_EQ(proto::Get32(dims.memory.data(), 4), kH);
  EXPECT_EQ(proto::Get32(dims.memory.data(), 8), VEKIMGFMT_NV12);
  // One byte less than header and frame: the copy must be refused as a whole and not cut, so the
  // memory stays zero.
  Shared short_area(624 + kF - 1);
  EXPECT_EQ(short_area.Run(e, 4), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(short_area.memory, Bytes(624 + kF - 1, 0));
  Shared pixels(624 + kF);
  ASSERT_EQ(pixels.Run(e, 4), VEK_OK);
  // The memory was zero, so any other content shows that pixels were written.
  EXPECT_NE(Bytes(pixels.p(624), pixels.p(624) + kF), Bytes(kF, 0));
  EXPECT_EQ(pixels.Run(e, 5), VEK_OK);
}

// Codes from the segmenter, such as 28 for a picture that is not there, are passed on unchanged; 2
// stands for a text the entry itself cannot use. All rows share one entry, so a refused text must
// not spoil it for the next.
TEST_F(RemoteEntry, RuntimeTexts) {
  VEKHANDLE e = Segmenter();
  ASSERT_NE(e, nullptr);
  const struct {
    const char* text;
    int code;
    const char* line;
  } rows[] = {
      {"not json", 2, "parse json failed, json:not json"},
      {"[1, 2]", 2, "no runtime param type field"},
      {R"({"runtime_param_type": "2"})", 2, "no runtime param type field"},
      {R"({"runtime_param_type": 9})", 2, "unknown param type:9"},
      {R"({"runtime_param_type": 2, "frame_rate": 25})", 0, nullptr},
      {R"({"runtime_param_type": 3, "default_bkg_file": "", "default_bkg_color": 4278255360})", 0, nullptr},
      {R"({"runtime_param_type": 1, "back_ground_file": "/missing/bg.png"})", 28, nullptr},
      {R"({"runtime_param_type": 4, "low_light_path": "", "running_mode": 0, "width": 64, "height": 36})", 5,
       "udpate lut params failed, lowlight_path:, running_mode:0, width:64, height:36, ret:5"},
      {R"({"runtime_param_type": 1, "back_ground_file": ""})", 0, nullptr},
  };
  // The expected lines are compared as text, so they repeat the spelling of the log exactly.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    LogCapture log;
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(e, row.text), row.code) << log.Dump();
    if (row.line != nullptr) {
      EXPECT_TRUE(log.Has(kTag, 3, row.line)) << log.Dump();
    }
  }
}

TEST_F(RemoteEntry, BlenderCommands) {
  VEKHANDLE e = Blender();
  ASSERT_NE(e, nullptr);
  LogCapture log;
  Shared shared(BlendShared(kW, kH));
  // These numbers mean nothing to the blender, although 2 and 5 are commands of the segmenter; the
  // error line has to name the number.
  for (unsigned command : {2u, 5u, 0u}) {
    EXPECT_EQ(shared.Run(e, command), VEK_ERR_INVALID_PARAM);
    EXPECT_TRUE(log.Has(kTag, 3, "the custom_param is " + std::to_string(command) + ", err"));
  }
  // Lut parameters belong to the segmenter alone, so type 4 is unknown here, while the frame rate
  // below is accepted.
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(e, R"({"runtime_param_type": 4, "low_light_path": ""})"), 2);
  EXPECT_TRUE(log.Has(kTag, 3, "unknown param type:4"));
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(e, R"({"runtime_param_type": 2, "frame_rate": 30})"), 0);
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(e, "{"), 2);
  EXPECT_TRUE(log.Has(kTag, 3, "parse json failed, json:{"));

  // A frame over the blur of itself, with and without the small frame: the local blender's result.
  const Bytes frame = vek::test::HumanSegSceneFrame(kW, kH, 0, 0, VEKIMGFMT_NV12);
  const Bytes mask(kPixels, 160);
  vek::test::ScopedContext ctx;
  // Made with the same 32 x 18 and no rotation as the default start-up text; with other values the
  // two results could not be compared.
  vek::VEKHumanSegmentBlender local(ctx.get(), 32, 18, false);
  Bytes small(864);
  // The small frame is made from the frame itself, in the size the blender was started with: 32 *
  // 18 * 3 / 2 = 864 bytes.
  vek::ResizeNV21(const_cast<unsigned char*>(frame.data()), kW, kH, small.data(), 32, 18, nullptr);
  for (bool with_small : {true, false}) {
    SCOPED_TRACE(with_small ? "small frame" : "no small frame");
    // A size of 0 says there is no small frame. The local call gets a null pointer in the same
    // case.
    WriteBlendHeader(shared.memory.data(), kW, kH, with_small ? 864 : 0, true);
    std::memcpy(shared.p(592), frame.data(), kF);
    // Without a small frame its area holds something else: it must not be used.
    if (with_small) {
      std::memcpy(shared.p(592) + kF, small.data(), 864);
    } else {
      std::memset(shared.p(592) + kF, 255, 864);
    }
    // The mask lies behind frame, small frame area and output, at 2F + 864 = 7776, whether or not
    // a small frame was sent.
    std::memcpy(shared.p(592) + 2 * kF + 864, mask.data(), kPixels);
    ASSERT_EQ(shared.Run(e, 1), VEK_OK) << log.Dump();
    // Fresh copies in each round, as the local blender takes writable buffers and must not carry
    // changes into the next comparison.
    Bytes img = frame, out(kF), local_small = small;
    ASSERT_EQ(local.Process(img.data(), kW, kH, VEKIMGFMT_NV12, 0, with_small ? local_small.data() : nullptr,
                            out.data(), mask.data(), 1, 0, nullptr, 0, nullptr),
              VEK_OK);
    // The output starts at F + 864 = 4320 of the payload.
    EXPECT_EQ(Bytes(shared.p(592) + kF + 864, shared.p(592) + 2 * kF + 864), out);
  }

  struct Row {
    const char* name;
    std::function<void(unsigned char*)> change;
  };
  // The payload is 10672 - 592 = 10080 bytes. The small frame moved to 2F + N + 1 = 9217 would end
  // at 10081, one byte too far, and a mask at UINT64_MAX wraps around to a small end unless the
  // sum is checked for overflow.
  const std::vector<Row> rows = {
      {"small frame of another size", [](unsigned char* m) { proto::Put64(m, 552, 100); }},
      {"small frame past the memory", [](unsigned char* m) { proto::Put64(m, 544, 2 * kF + kPixels + 1); }},
      {"output past the memory", [](unsigned char* m) { proto::Put64(m, 560, 2 * kF); }},
      {"output size short", [](unsigned char* m) { proto::Put64(m, 568, 16); }},
      {"mask length other than W x H", [](unsigned char* m) { proto::Put64(m, 584, 7); }},
      {"mask past the memory", [](unsigned char* m) { proto::Put64(m, 576, UINT64_MAX); }},
      {"frame size other than F", [](unsigned char* m) { proto::Put64(m, 536, kF + 2); }},
      {"negative width", [](unsigned char* m) { proto::Put32(m, 0, -64); }},
      {"lut without terminator", [](unsigned char* m) { std::memset(m + 16, 'z', 512); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Writes the whole header again, so the fault of one row does not stay for the next.
    WriteBlendHeader(shared.memory.data(), kW, kH, 864, true);
    row.change(shared.memory.data());
    const Bytes before = shared.memory;
    EXPECT_EQ(shared.Run(e, 1), VEK_ERR_INVALID_PARAM);
    EXPECT_TRUE(shared.memory == before);
  }
  Shared dims(592);
  // The size query succeeds without a background and answers a width of 0, which the caller has to
  // read as none.
  EXPECT_EQ(dims.Run(e, 3), VEK_OK);
  EXPECT_EQ(proto::Get32(dims.memory.data(), 0), 0);  // blur mode: no background
}

}  // namespace
