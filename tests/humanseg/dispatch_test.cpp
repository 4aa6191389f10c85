// The creation functions of the segmenter flat API: which segmenter VEKHumanSegmentCreate makes for
// each running mode, remote setting and second mode, the looper variant of mode 48, and creations
// whose Init fails (handle null, nothing left alive).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote_fixtures.h"
#include "support/enginesubstitute.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_complex.h"
#include "vek/vekhumansegmentremote.h"

namespace {

using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::RemoteCalcSubstitute;

// Log tag the creation functions write their choice under. The dispatch table filters on it, so
// lines of other tags don't disturb the comparison.
constexpr char kWrapper[] = "vek.vekHumanSegment_wrapper";

enum class Kind { kLocal, kLooper, kRemote, kRemoteWithLocal };

// Tells the made segmenter by its run-time type. The looper and the combined remote type are tried
// before the plain remote one: a type that derived from the plain one would otherwise be taken for
// it. A handle of none of the four types fails the expectation and still comes back as kLocal.
Kind KindOf(VEKHANDLE handle) {
  // The handle carries no type, so it has to be read back as the interface before the dynamic
  // casts can look at the object behind it.
  auto* s = static_cast<vek::VEKHumanSegmentInterface*>(handle);
  if (dynamic_cast<vek::VEKHumansegmentComplex*>(s) != nullptr) return Kind::kLooper;
  if (dynamic_cast<vek::VEKHumanSegmentRemoteAsyncWithCpuMode*>(s) != nullptr) return Kind::kRemoteWithLocal;
  if (dynamic_cast<vek::VEKHumansegmentRemote*>(s) != nullptr) return Kind::kRemote;
  EXPECT_NE(dynamic_cast<vek::VEKHumanSegment*>(s), nullptr);
  return Kind::kLocal;
}

class Dispatch : public testing::Test {
 protected:
  // The engine's output "0" is two planes of 36 rows by 64 columns, the size of the frames used
  // here.
  void SetUp() override { engine_.Blob("0", {1, 2, 36, 64}); }

  remotetest::ScopedSettings settings_;
  segtest::ScopedGpuEmulation gpu_;
  vek::test::ScopedContext ctx_;
  segtest::ModelDir dir_{remotetest::AnyModeModel()};
  EngineSubstitute engine_{"humanseg"};
  RemoteCalcSubstitute remote_;
};

// Each row makes one segmenter through the dispatch, checks its type, the remote start-ups and the
// logged choice, then destroys it, so the next row starts with nothing alive.
TEST_F(Dispatch, ChoosesBySettingModeAndSecondMode) {
  struct Row {
    int mode;
    const char* value;  // null: no key
    bool second_mode;
    bool complex;
    Kind kind;
    const char* line;  // the information line of the choice, or null
  };
  // The setting is compared as a whole: "1" chooses the remote one, "01" and "11" don't. With "2"
  // the second mode decides: mode 12 with one gets the remote client plus a local segmenter,
  // without one the plain remote client and a line of its own. Modes 0 and 3 stay local even with
  // "1", and mode 48 becomes the looper through the complex switch, not the key.
  const std::vector<Row> rows = {
      {12, "1", false, false, Kind::kRemote, "use remote humseg"},
      {12, "01", false, false, Kind::kLocal, nullptr},
      {12, "11", false, false, Kind::kLocal, nullptr},
      {12, nullptr, false, false, Kind::kLocal, nullptr},
      {12, "2", false, false, Kind::kRemote, "use remote humseg because of no second running mode"},
      {12, "2", true, false, Kind::kRemoteWithLocal, "use remote humseg async with cpu"},
      {13, "1", false, false, Kind::kRemote, "use remote humseg"},
      {39, "1", false, false, Kind::kRemote, "use remote humseg"},
      {40, "1", false, false, Kind::kRemote, "use remote humseg"},
      {45, "1", false, false, Kind::kRemote, "use remote humseg"},
      {46, "1", false, false, Kind::kRemote, "use remote humseg"},
      {52, "1", false, false, Kind::kRemote, "use remote humseg"},
      {0, "1", false, false, Kind::kLocal, nullptr},
      {3, "1", false, false, Kind::kLocal, nullptr},
      {48, "1", false, true, Kind::kLooper, nullptr},
      {48, nullptr, false, false, Kind::kLocal, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", value " << (row.value ? row.value : "(none)")
                                    << (row.second_mode ? ", second mode" : "") << (row.complex ? ", complex" : ""));
    // Scoped to the row, so that a row without a key does not depend on what an earlier row has
    // set.
    remotetest::ScopedSettings settings;
    if (row.value != nullptr) settings.Set("enable_humseg_d3d_remote_calc", row.value);
    if (row.second_mode) {
      // The order matters: setting gives the first mode, pushing then adds 0 as the second one
      // that value "2" asks for.
      VEKBizConfig::GetInstance()->SetBizRunningMode(VEK_BIZ_HUMAN_SEGMENT, row.mode);
      VEKBizConfig::GetInstance()->PushBizRunningMode(VEK_BIZ_HUMAN_SEGMENT, 0);
    }
    // The switch lies outside the handle and is read during the creation, so it is set before it
    // and put back right after.
    vek::SetEnableDefaultComplexMode(row.complex);
    LogCapture log;
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
    // The substitute lives as long as the fixture and its count keeps growing, so the row compares
    // the difference: one start-up for a remote kind, none for a local or looper one.
    const int startups = remote_.Startups();
    ASSERT_EQ(VEKHumanSegmentCreate(ctx_.get(), dir_.path().c_str(), row.mode, &h), VEK_OK) << log.Dump();
    vek::SetEnableDefaultComplexMode(false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KindOf(h), row.kind);
    const bool remote = row.kind == Kind::kRemote || row.kind == Kind::kRemoteWithLocal;
    EXPECT_EQ(remote_.Startups(), startups + (remote ? 1 : 0));
    if (remote) {
      EXPECT_EQ(remote_.StartedAsync(), row.kind == Kind::kRemoteWithLocal);
    }
    // The whole list is compared, so a second information line, or one in a row that expects none,
    // fails as well.
    std::vector<std::string> info;
    for (const vek::test::LogLine& l : log.Lines()) {
      if (l.tag == kWrapper && l.level == 1) info.push_back(l.text);
    }
    EXPECT_EQ(info, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    EXPECT_EQ(VEKHumanSegmentDestroy(h), VEK_OK);
    EXPECT_EQ(remote_.Live(), 0);
    EXPECT_EQ(engine_.LiveEngines(), 0);
  }
}

// Makes each creation function fail in its Init and checks three things: the code comes through
// unchanged, the handle becomes null, and no remote client or engine stays alive.
TEST_F(Dispatch, FailingInitLeavesNothing) {
  struct Row {
    const char* name;
    std::function<VEKErrorCode_(VEKHANDLE*)> create;
    std::function<void()> prepare;
    VEKErrorCode_ code;
  };
  // The missing directory gives the model error 8 to the local, mobile and looper rows. The remote
  // rows take the good directory, so their code can come from the remote start-up.
  const std::string dir = dir_.path(), missing = dir_.path() + "/missing";
  void* ctx = ctx_.get();
  const std::vector<Row> rows = {
      {"local", [&](VEKHANDLE* h) { return VEKHumanSegmentCreateLocal(ctx, missing.c_str(), 0, h); }, [] {}, 8},
      {"mobile", [&](VEKHANDLE* h) { return VEKHumanSegmentMobileNetCreate(ctx, missing.c_str(), 0, h); }, [] {}, 8},
      {"remote", [&](VEKHANDLE* h) { return VEKHumanSegmentCreateRemote(ctx, dir.c_str(), 12, h); },
       [this] { remote_.StartupCode(25); }, 25},
      {"remote with a local one", [&](VEKHANDLE* h) { return VEKHumanSegmentCreateRemoteWithCpu(ctx, dir.c_str(), 12, h); },
       [this] { remote_.StartupCode(10004); }, 10004},
      {"looper", [&](VEKHANDLE* h) {
         // The looper row goes through the local creation function. The switch is put back before
         // the lambda returns, so the dispatch row after it is not affected.
         vek::SetEnableDefaultComplexMode(true);
         const VEKErrorCode_ ret = VEKHumanSegmentCreateLocal(ctx, missing.c_str(), 48, h);
         vek::SetEnableDefaultComplexMode(false);
         return ret;
       },
       [] {}, 8},
      {"through the dispatch", [&](VEKHANDLE* h) { return VEKHumanSegmentCreate(ctx, dir.c_str(), 45, h); },
       [this] {
         remote_.StartupCode(25);
         VEKSetBizKVConfig("enable_humseg_d3d_remote_calc", "1");
       },
       25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made before prepare runs, because the last row sets its key there and the key has to end
    // with the row.
    remotetest::ScopedSettings settings;
    // The substitute is shared by the rows: without this a start-up code of an earlier row, such
    // as 25, could reach the next one.
    remote_.StartupCode(VEK_OK);
    row.prepare();
    // Starts as a non-null value, so a null handle afterwards shows that the failing creation has
    // written it.
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
    EXPECT_EQ(row.create(&h), row.code);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(remote_.Live(), 0);
    EXPECT_EQ(engine_.LiveEngines(), 0);
  }
  // Without a place for the handle the call is refused. A null directory is refused with the same
  // code, but there the handle is still set to null.
  EXPECT_EQ(VEKHumanSegmentCreateRemote(ctx, dir.c_str(), 12, nullptr), VEK_ERR_INVALID_PARAM);
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKHumanSegmentCreateRemoteWithCpu(ctx, nullptr, 12, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(h, nullptr);
}

TEST_F(Dispatch, FlatCallsReachTheRemoteClient) {
  VEKSetBizKVConfig("enable_humseg_d3d_remote_calc", "1");
  VEKHANDLE h = nullptr;
  ASSERT_EQ(VEKHumanSegmentCreate(ctx_.get(), dir_.path().c_str(), 12, &h), VEK_OK);
  // Answers the frame command by writing into the memory shared with the client. For 64 x 36, 3456
  // is the NV12 size (64 * 36 * 3 / 2) and 2304 the luma size, so the 1 lands 2 * 3456 + 4 * 2304
  // = 16128 bytes after m + 624. The client hands it out as has_person.
  remote_.Command(VEK_OK, [](int, unsigned char* m, uint64_t) {
    vek::humseg_remote::Put32(m + 624, 2 * 3456 + 4 * 2304, 1);
    return VEK_OK;
  });
  segtest::Bytes frame = segtest::GreyFrame(64, 36);
  const unsigned char* mask = nullptr;
  int has_person = 0;
  EXPECT_EQ(VEKHumanSegmentProcess(h, frame.data(), 64, 36, VEKIMGFMT_NV12, 0, &mask, &has_person), VEK_OK);
  EXPECT_EQ(has_person, 1);
  EXPECT_NE(mask, nullptr);
  VEKHANDLE blender = nullptr;
  EXPECT_EQ(VEKHumanSegmentGetBlender(h, &blender), VEK_OK);
  // The flat call gives out the segmenter's own blender, not a new object: destroying h alone
  // leaves nothing alive.
  EXPECT_EQ(blender, static_cast<vek::VEKHumanSegmentInterface*>(h)->GetBlender());
  EXPECT_EQ(VEKHumanSegmentSetBackground(h, frame.data(), 2, 2), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VEKHumanSegmentClearHistoryFrame(h), VEK_OK);
  // Two commands for four calls: 1 from the frame and 5 from clearing the history. Fetching the
  // blender and the refused pixel background send nothing.
  EXPECT_EQ(remote_.CommandNumbers(), (std::vector<int>{1, 5}));
  EXPECT_EQ(VEKHumanSegmentDestroy(h), VEK_OK);
  EXPECT_EQ(remote_.Live(), 0);
}

}  // namespace
