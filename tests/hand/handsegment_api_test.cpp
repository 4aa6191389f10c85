// The hand-segmentation flat API: the version marker, Create's failures, the argument rules, and
// version 1 segmenters on two threads.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/veklibstatics.h"
#include "support/enginesubstitute.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekhandsegment_api.h"

namespace {

using vek::test::HandDrawing;
using vek::test::HandModel;
using vek::test::LogCapture;
using vek::test::TempDir;

// Tests write a model directory into a temporary folder, open a handle on it and judge the
// segmenter by the codes and values that come back through the handle. The order of calls is
// Create, Process, the getters, then Destroy, and the getters answer for the last processed frame.
// Tests about results run the generated network on a drawn hand. Tests about error codes put an
// EngineSubstitute in its place before Create, so that they can choose the engine's answer and
// count its runs and live engines.
constexpr char kWrapperTag[] = "vek.vekHandSegment_wrapper";

// The array starts as 7s, which no case expects, so a getter that answers VEK_OK without writing
// still fails the comparison.
std::array<int, 4> Rect(VEKHANDLE handle) {
  std::array<int, 4> rect = {7, 7, 7, 7};
  EXPECT_EQ(VEKHandSegmentGetRect(handle, rect.data()), VEK_OK);
  return rect;
}

struct MarkerCase {
  const char* name;
  const char* subdir;  // the model directory inside the temporary one
  bool marker;
  // Becomes the content of v2.md. Both "2" and an empty text are expected to select version 2, so
  // the file's presence decides and not what it says.
  const char* marker_text;
  std::array<int, 4> rect_before_any_hand;
};

class VersionMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(VersionMarker, SelectsTheSegmenter) {
  const MarkerCase& c = GetParam();
  TempDir root;
  const std::string dir = root.File(c.subdir);
  // Writing a file under the subdirectory first means that the directory exists when the model is
  // written into it.
  root.Write(std::string(c.subdir) + "/placeholder");
  HandModel model;
  model.version = c.marker ? 2 : 1;
  // The model's own marker is off, so v2.md can only come from the conditional write below, with
  // the case's text.
  model.marker = false;
  ASSERT_TRUE(model.Write(dir));
  if (c.marker) root.Write(std::string(c.subdir) + "/v2.md", c.marker_text);
  vek::test::ScopedContext ctx;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKHandSegmentCreate(ctx.get(), dir.c_str(), 0, &handle), VEK_OK);
  ASSERT_NE(handle, nullptr);
  // Before the first Process the rectangle still holds its initial values, which differ by
  // version: {0, 0, 0, 0} for 1 and {-1, -1, 0, 0} for 2. That tells which segmenter Create chose.
  EXPECT_EQ(Rect(handle), c.rect_before_any_hand);

  // The drawn hand is found either way.
  HandDrawing hand;
  int w, h;
  std::vector<unsigned char> frame = hand.Frame(0, VEKIMGFMT_RGB, &w, &h);
  ASSERT_EQ(VEKHandSegmentProcess(handle, frame.data(), w, h, VEKIMGFMT_RGB, 0), VEK_OK);
  EXPECT_GT(Rect(handle)[2], 0);
  _VEKPointF finger = {0, 0};
  EXPECT_EQ(VEKHandSegmentGetKeyPointsByName(handle, "finger", &finger), VEK_OK);
  EXPECT_NEAR(finger.x, hand.FingertipIn(0).x, 16);
  EXPECT_NEAR(finger.y, hand.FingertipIn(0).y, 16);
  // An unknown name is no error: the call answers VEK_OK and the point (-1, -1). Starting from (0,
  // 0) proves that the -1s were written.
  _VEKPointF none = {0, 0};
  EXPECT_EQ(VEKHandSegmentGetKeyPointsByName(handle, "thumb", &none), VEK_OK);
  EXPECT_EQ(none.x, -1.f);
  EXPECT_EQ(none.y, -1.f);
  EXPECT_EQ(VEKHandSegmentDestroy(handle), VEK_OK);
}

// The case name becomes part of the test name, where only ASCII letters, digits and underscores
// are allowed, so the non-ASCII text stays in subdir. A hex escape runs on through every hex digit
// that follows; here each ends at a backslash, a space, a quote or the letter n.
INSTANTIATE_TEST_SUITE_P(
    Dirs, VersionMarker,
    testing::Values(MarkerCase{"noMarker", "model", false, "", {0, 0, 0, 0}},
                    MarkerCase{"marker", "model", true, "2", {-1, -1, 0, 0}},
                    MarkerCase{"emptyMarker", "model", true, "", {-1, -1, 0, 0}},
                    MarkerCase{"nonAsciiDirectory", "h\xC3\xA4nde \xE6\xA8\xA1\xE5\x9E\x8B", true, "",
                               {-1, -1, 0, 0}},
                    MarkerCase{"nonAsciiDirectoryNoMarker", "h\xC3\xA4nde \xE6\xA8\xA1\xE5\x9E\x8B", false, "",
                               {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

struct CreateCase {
  const char* name;
  int version;
  std::string config;  // empty: the model's own
  bool models;
  VEKErrorCode_ engine_code;  // 0: the generated network
  VEKErrorCode_ code;
};

class CreateFailures : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateFailures, LeaveTheHandleNull) {
  const CreateCase& c = GetParam();
  TempDir dir;
  HandModel model;
  model.version = c.version;
  model.config = c.config;
  ASSERT_TRUE(model.Write(dir.path()));
  // The file goes only after a complete model was written, so its absence alone must produce
  // VEK_ERR_MODEL_MISSING.
  if (!c.models) std::remove(dir.File("handsegment_fcn.bin").c_str());
  // Rows without an engine code leave this null and use the generated network. It has to be set up
  // before Create and outlive it, so that the live engines can be counted afterwards.
  std::unique_ptr<vek::test::EngineSubstitute> engine;
  if (c.engine_code != VEK_OK) {
    engine.reset(new vek::test::EngineSubstitute("handsegment_fcn"));
    engine->CreateCode(c.engine_code);
  }
  vek::test::ScopedContext ctx;
  int sentinel = 0;
  // The handle starts at a non-null address, so finding null afterwards proves that the failed
  // Create cleared it.
  VEKHANDLE handle = &sentinel;
  EXPECT_EQ(VEKHandSegmentCreate(ctx.get(), dir.path().c_str(), 0, &handle), c.code);
  EXPECT_EQ(handle, nullptr);
  if (engine) {
    EXPECT_EQ(engine->LiveEngines(), 0);
  }
}

// The engine rows expect the very code that was injected, 10001 or 10021, so Create must pass it
// on without mapping it to one of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFailures,
    testing::Values(CreateCase{"v1MissingModels", 1, "", false, VEK_OK, VEK_ERR_MODEL_MISSING},
                    CreateCase{"v2MissingModels", 2, "", false, VEK_OK, VEK_ERR_MODEL_MISSING},
                    CreateCase{"v1ConfigWidth0", 1, "hand_prob 0 160 0 0 0 1", true, VEK_OK, VEK_ERR_INVALID_PARAM},
                    CreateCase{"v2ConfigWidth0", 2, "hand_prob 0 160 0 0 0 1 4 0.3", true, VEK_OK,
                               VEK_ERR_INVALID_PARAM},
                    CreateCase{"v1EngineCode", 1, "", true, 10001, 10001},
                    CreateCase{"v2EngineCode", 2, "", true, 10021, 10021}),
    [](const testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

TEST(HandSegmentApi, NullArgumentsAnswer2AndAreLogged) {
  LogCapture log;
  int sentinel = 0;
  VEKHANDLE handle = &sentinel;
  EXPECT_EQ(VEKHandSegmentCreate(nullptr, nullptr, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(VEKHandSegmentCreate(nullptr, "dir", 0, nullptr), VEK_ERR_INVALID_PARAM);
  unsigned char frame[12] = {};
  int rect[4];
  _VEKPointF point;
  EXPECT_EQ(VEKHandSegmentProcess(nullptr, frame, 2, 2, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSegmentGetRect(nullptr, rect), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSegmentGetKeyPointsByName(nullptr, "finger", &point), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSegmentDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  // One line each from Process, GetRect, GetKeyPointsByName and Destroy; the two failed Creates
  // above must not add to this count.
  EXPECT_EQ(log.Count("the handle is null"), 4);

  TempDir dir;
  ASSERT_TRUE(HandModel().Write(dir.path()));
  vek::test::ScopedContext ctx;
  ASSERT_EQ(VEKHandSegmentCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  // Dropping the earlier lines means the checks below can only be met by calls on the live handle.
  log.Clear();
  EXPECT_EQ(VEKHandSegmentProcess(handle, nullptr, 2, 2, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSegmentGetRect(handle, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSegmentGetKeyPointsByName(handle, nullptr, &point), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHandSegmentGetKeyPointsByName(handle, "finger", nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has("VEKHandSegment", 3, "the frame is null"));
  EXPECT_TRUE(log.Has(kWrapperTag, 3, "VEKHandSegmentGetRect: the out pointer is null"));
  EXPECT_EQ(VEKHandSegmentDestroy(handle), VEK_OK);
}

TEST(HandSegmentApi, FrameRulesAndInjectedCodes) {
  for (int version : {1, 2}) {
    TempDir dir;
    HandModel model;
    model.version = version;
    ASSERT_TRUE(model.Write(dir.path()));
    vek::test::EngineSubstitute engine("handsegment_fcn");
    engine.Blob("hand_prob", {1, 1, 40, 40});
    vek::test::ScopedContext ctx;
    VEKHANDLE handle = nullptr;
    ASSERT_EQ(VEKHandSegmentCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
    // 6000 bytes hold the largest frame described below, 2 x 1000 in BGR; 16 x 16 needs 1024 in
    // ARGB and 384 in NV12.
    std::vector<unsigned char> frame(2 * 1000 * 3, 128);
    EXPECT_EQ(VEKHandSegmentProcess(handle, frame.data(), 2, 1000, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(VEKHandSegmentProcess(handle, frame.data(), 15, 16, VEKIMGFMT_NV12, 0), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(VEKHandSegmentProcess(handle, frame.data(), 16, 16, VEKIMGFMT_ARGB, 0), VEK_ERR_IMGFMT_NOT_ALLOWED);
    // The three refusals must come before the engine is run, not after a wasted pass.
    EXPECT_EQ(engine.Calls().size(), 0u);
    // The code is set only now, so the next frame, which is valid, reaches the engine once and its
    // 10022 comes back unchanged.
    engine.Run(10022);
    EXPECT_EQ(VEKHandSegmentProcess(handle, frame.data(), 16, 16, VEKIMGFMT_NV12, 90), 10022);
    EXPECT_EQ(engine.Calls().size(), 1u);
    EXPECT_EQ(VEKHandSegmentDestroy(handle), VEK_OK);
    EXPECT_EQ(engine.LiveEngines(), 0);
  }
}

// Each thread drives its own version 1 segmenter; the finders share the process-wide registry.
TEST(HandSegmentThreads, TwoSegmentersMatchARunOneAfterTheOther) {
  TempDir dir;
  ASSERT_TRUE(HandModel().Write(dir.path()));
  vek::test::ScopedContext ctx;
  HandDrawing a, b;
  b.palm = {90, 40, 110, 100};
  b.finger = {20, 60, 24, 70};
  int w, h;
  // Both calls write the same w and h. Only the palm and finger differ between the drawings, so
  // one pair of sizes serves both frames.
  const std::vector<unsigned char> frames[2] = {a.Frame(90, VEKIMGFMT_BGR, &w, &h), b.Frame(90, VEKIMGFMT_BGR, &w, &h)};
  VEKHANDLE handles[2] = {nullptr, nullptr};
  for (VEKHANDLE& handle : handles) ASSERT_EQ(VEKHandSegmentCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);

  // Returns ten floats: four from the rectangle and x and y of three points. The checks inside are
  // EXPECTs because ASSERT needs a function that returns void.
  auto answers = [&](int k) {
    std::vector<unsigned char> frame = frames[k];
    EXPECT_EQ(VEKHandSegmentProcess(handles[k], frame.data(), w, h, VEKIMGFMT_BGR, 90), VEK_OK);
    std::array<int, 4> rect = Rect(handles[k]);
    std::vector<float> out(rect.begin(), rect.end());
    for (const char* name : {"barycenter", "finger", "qheart"}) {
      _VEKPointF p;
      VEKHandSegmentGetKeyPointsByName(handles[k], name, &p);
      out.push_back(p.x);
      out.push_back(p.y);
    }
    return out;
  };
  const std::vector<float> expected[2] = {answers(0), answers(1)};
  // If both hands gave the same answers, results swapped between the two handles would go
  // unnoticed.
  ASSERT_NE(expected[0], expected[1]);
  int mismatches[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    // k is copied because the loop goes on changing it. Each thread writes only its own element of
    // mismatches, so no lock is needed, and the join below comes before the counts are read.
    threads.emplace_back([&, k] {
      for (int i = 0; i < 40; ++i) mismatches[k] += answers(k) != expected[k];
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
  // The handles are still alive here, so finders must leave the registry by the end of a run and
  // not wait for Destroy.
  EXPECT_TRUE(vek::PointSearcherRegistry().empty());
  for (VEKHANDLE handle : handles) EXPECT_EQ(VEKHandSegmentDestroy(handle), VEK_OK);
}

}  // namespace
