// Nothing thrown inside an exported call leaves it: the guard answers the call's code and logs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/core/vekcore_guard.h"
#include "platform/core/vekcore_testhooks.h"
#include "support/logcapture.h"
#include "support/tinynet.h"

namespace {

// The fourth argument is the answer after an exception, in the call's own return type: a code,
// false or a text. For a call that returns a code, std::bad_alloc is the exception to this and
// answers VEK_ERR_NO_MEMORY.
TEST(CallGuard, AnswersTheCallsCodeAndLogsWhatEscaped) {
  vek::test::LogCapture log;
  EXPECT_EQ(vek::GuardedCall("T", "s", "Call", VEK_ERR_WRONG_STATE, []() -> int { throw std::runtime_error("boom"); }),
            VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has("T", 3, "Call: stopped an exception: boom")) << log.Dump();
  EXPECT_EQ(vek::GuardedCall("T", "s", "Call", VEK_ERR_WRONG_STATE, []() -> int { throw std::bad_alloc(); }),
            VEK_ERR_NO_MEMORY);
  EXPECT_TRUE(log.Has("T", 3, "Call: stopped an exception: out of memory"));
  EXPECT_FALSE(vek::GuardedCall("T", "s", "Flag", false, []() -> bool { throw 7; }));
  EXPECT_TRUE(log.Has("T", 3, "Flag: stopped an exception: an exception of unknown type"));
  EXPECT_STREQ(vek::GuardedCall("T", "s", "Text", "", []() -> const char* { throw std::bad_alloc(); }), "");
  // With nothing thrown, the function's own result passes through and the fallback is not used.
  EXPECT_EQ(vek::GuardedCall("T", "s", "Call", VEK_ERR_WRONG_STATE, [] { return 0; }), VEK_OK);
}

// An inner call of the flat API that throws something that is not even an exception class.
TEST(CallGuard, EngineCreateStopsAnythingAnInnerCallThrows) {
  vek::test::LogCapture log;
  // The interceptor is called during creation, so its throw starts inside the exported call.
  vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest&, VEKErrorCode_*, vek::VEKEngine**) -> bool {
    throw 42;
  });
  vek::test::ScopedContext ctx;
  vek::test::EngineRecord record("net.json", "net.bin");
  record.Input("in", {1, 3, 4, 4}).Output("out");
  VEKHANDLE engine = reinterpret_cast<VEKHANDLE>(1);
  // The answer is the code for a bad model, and the handle that began as 1 comes back null.
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
  EXPECT_EQ(engine, nullptr);
  EXPECT_TRUE(log.Has("VEKModelEngine", 3, "VEKModelEngineCreate: an exception of unknown type")) << log.Dump();
  // The interceptor stays installed beyond this test unless it is removed, and would throw into
  // later creations.
  vek::SetModelEngineInterceptor(nullptr);
}

}  // namespace
