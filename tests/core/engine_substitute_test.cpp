// The scripted engine that feature tests put in place of a network.
#include <gtest/gtest.h>

#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"

namespace {

using vek::test::EngineRecord;
using vek::test::EngineSubstitute;
using vek::test::ScopedContext;

TEST(EngineSubstitute, ScriptedRunsAnswerTheirCodesAndOutputs) {
  ScopedContext ctx;
  // The text selects the records this substitute answers: the structure path used below contains
  // autodraw.
  EngineSubstitute substitute("autodraw");
  substitute.Blob("Convolution_5_0", {1, 2, 1, 2});
  // Each entry serves one run, in the order given. An entry without outputs answers its code and
  // writes nothing.
  substitute.Run(VEK_OK, {{1, 2, 3, 4}}).Run(VEK_CORE_RESULT_SKIPPED).Run(VEK_CORE_OUTPUT_NOT_READY);
  substitute.Run(VEK_CORE_REMOTE_NOT_READY).Run(VEK_CORE_ENGINE_LOST);

  // No file is read: the model need not exist.
  EngineRecord record("models/autodraw/model.json.en2", "models/autodraw/model.bin");
  record.Input("Input_0_0", {1, 1, 2, 2}).Output("Convolution_5_0").Mode(14);
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);
  int dims[4];
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Convolution_5_0", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 2, 1, 2}));
  ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, "Input_0_0", dims), VEK_OK);
  EXPECT_EQ(dims[1], 1);
  EXPECT_EQ(VEKModelEngineGetBlobDimension(engine, "other", dims), VEK_CORE_BLOB_MISMATCH);

  // The fill of -1 shows whether a run wrote to the output. It is put back after the first run,
  // which does write.
  std::vector<float> in = {0.5f, 1.5f, 2.5f, 3.5f}, out(4, -1.f);
  float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4}));
  out.assign(4, -1.f);
  // Five calls meet the four remaining entries, so the fifth gets VEK_CORE_ENGINE_LOST again.
  for (VEKErrorCode_ code : {VEK_CORE_RESULT_SKIPPED, VEK_CORE_OUTPUT_NOT_READY, VEK_CORE_REMOTE_NOT_READY,
                             VEK_CORE_ENGINE_LOST, VEK_CORE_ENGINE_LOST /* the last entry repeats */}) {
    EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), code);
    EXPECT_EQ(out, std::vector<float>(4, -1.f));  // entries without outputs leave them untouched
  }
  EXPECT_EQ(VEKModelEngineConfig(engine, "CKAlphaAdjust_0", "{\"similarity\":0.035}\n"), VEK_OK);
  EXPECT_EQ(VEKModelEngineClearCalcCache(engine), VEK_OK);

  ASSERT_EQ(substitute.Requests().size(), 1u);
  const vek::ModelEngineRequest req = substitute.Requests()[0];
  EXPECT_EQ(req.input_names, std::vector<std::string>{"Input_0_0"});
  EXPECT_EQ(req.input_dims[0], (std::array<int, 4>{1, 1, 2, 2}));
  EXPECT_EQ(req.running_mode, 14);
  const auto calls = substitute.Calls();
  // The one successful run plus the five of the loop: a run that answers an error code is recorded
  // too.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].Floats(0), in);
  EXPECT_EQ(substitute.Configs()[0], std::make_pair(std::string("CKAlphaAdjust_0"), std::string("{\"similarity\":0.035}\n")));
  EXPECT_EQ(substitute.ClearCacheCount(), 1);
  // The count follows creation and destruction, so a test can use it to find an engine that was
  // left open.
  EXPECT_EQ(substitute.LiveEngines(), 1);
  EXPECT_EQ(VEKModelEngineDestroy(engine), VEK_OK);
  EXPECT_EQ(substitute.LiveEngines(), 0);
}

TEST(EngineSubstitute, CreationCodesMatchingAndNesting) {
  ScopedContext ctx;
  vek::test::TempDir dir;
  EngineRecord lstm(dir.File("lstm.json"), dir.File("lstm.bin"));
  lstm.Input("Input_1", {1, 8, 1, 1}).Output("Linear_4");
  EngineRecord base(dir.File("base.json"), dir.File("base.bin"));
  base.Input("Input_1", {1, 3, 8, 8}).Output("Reshape_228");

  EngineSubstitute every;  // matches every request
  // Both blobs hold two values, so the single output {7, 8} fits whichever of the two records is
  // created.
  every.Blob("Linear_4", {1, 1, 1, 2}).Blob("Reshape_228", {1, 1, 1, 2}).Always({{7, 8}});
  {
    EngineSubstitute remote_pending("lstm");
    remote_pending.CreateCode(VEK_CORE_REMOTE_NOT_READY);
    // Starts as something other than null, so the check after the call proves that a failed
    // creation clears the handle.
    VEKHANDLE engine = reinterpret_cast<VEKHANDLE>(1);
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), lstm.get(), &engine), VEK_CORE_REMOTE_NOT_READY);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(remote_pending.Requests().size(), 1u);
    // The newest matching substitute answers; others fall to the older one.
    ASSERT_EQ(VEKModelEngineCreate(ctx.get(), base.get(), &engine), VEK_OK);
    // The base record's input shape needs 1 * 3 * 8 * 8 = 192 floats, and Reshape_228 gives 2.
    std::vector<float> in(192), out(2);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
    EXPECT_EQ(out, (std::vector<float>{7, 8}));
    VEKModelEngineDestroy(engine);

    // A bad record is refused by the core before any substitute sees it.
    VEKModelEngineParam_* bad = lstm.get();
    // Changes the record through the pointer that get() returned. The creation after this scope
    // calls get() again and expects a usable record.
    bad->fixed_word = 0;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), bad, &engine), VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(remote_pending.Requests().size(), 1u);
  }
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), lstm.get(), &engine), VEK_OK);  // the outer one again
  VEKModelEngineDestroy(engine);
  // Counts the base request and the last lstm one. The lstm request that remote_pending answered
  // and the refused record never reached this substitute.
  EXPECT_EQ(every.Requests().size(), 2u);
}

TEST(EngineSubstitute, RealNetworksLoadAgainOnceItIsGone) {
  ScopedContext ctx;
  vek::test::TempDir dir;
  EngineRecord record(dir.File("none.json"), dir.File("none.bin"));
  record.Input("data", {1, 1, 1, 1}).Output("prob");
  VEKHANDLE engine = nullptr;
  {
    EngineSubstitute substitute;
    EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_OK);
    // The engine is destroyed while its substitute still exists; afterwards only the handle
    // variable is used again.
    VEKModelEngineDestroy(engine);
  }
  vek::test::LogCapture log;
  // The record that succeeded a moment ago now fails, because nothing was ever written to dir and
  // the real loader needs the files.
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
}

}  // namespace
