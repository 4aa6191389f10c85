/*
 * Takes a context through its life: a VEKGetInitParam4 helper fills in the parameters,
 * VEKInitialize turns them into a handle and VEKUninitialize ends it. A live context can also be
 * written to JSON and read back as parameters for a second one. The remaining tests feed in values
 * that must be refused, because a thread count or device index can arrive in a struct filled by
 * hand or in a JSON record without passing a helper. The tests share no context, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

TEST(Context, CpuContextRoundTripsThroughJson) {
  VEKInitParam_ param;
  ASSERT_EQ(VEKGetInitParam4CPU(3, &param), VEK_OK);
  VEKHANDLE ctx = nullptr;
  ASSERT_EQ(VEKInitialize(param, &ctx), VEK_OK);
  ASSERT_NE(ctx, nullptr);

  Json::Value json;
  // The 2 is supplied by the caller and must come back as running_mode, while the device and the 3
  // threads are read from the context itself.
  ASSERT_EQ(vek::GenerateInitParamJsonObject(ctx, 2, json), VEK_OK);
  EXPECT_EQ(json["device"].asString(), "cpu");
  EXPECT_EQ(json["threads"].asInt(), 3);
  EXPECT_EQ(json["running_mode"].asInt(), 2);

  // The remote side rebuilds the context from that JSON.
  VEKInitParam_ rebuilt;
  ASSERT_EQ(vek::JsonToVEKInitParam(json, true, &rebuilt), VEK_OK);
  VEKHANDLE remote = nullptr;
  ASSERT_EQ(VEKInitialize(rebuilt, &remote), VEK_OK);
  VEKInitParam_ a, b;
  // Both live contexts are queried instead of comparing param with rebuilt, so a value altered
  // inside VEKInitialize would show as well.
  ASSERT_EQ(vek::GetContextInitParam(ctx, &a), VEK_OK);
  ASSERT_EQ(vek::GetContextInitParam(remote, &b), VEK_OK);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.threads, b.threads);
  EXPECT_EQ(a.device_index, b.device_index);

  EXPECT_EQ(VEKUninitialize(remote), VEK_OK);
  EXPECT_EQ(VEKUninitialize(ctx), VEK_OK);
}

TEST(Context, DefaultThreadsAreThePhysicalCores) {
  VEKInitParam_ param;
  // Zero is an accepted request for the default. It is resolved by the time the context reports
  // its parameters, so got holds the core count and not 0.
  ASSERT_EQ(VEKGetInitParam4CPU(0, &param), VEK_OK);
  VEKHANDLE ctx = nullptr;
  ASSERT_EQ(VEKInitialize(param, &ctx), VEK_OK);
  VEKInitParam_ got;
  ASSERT_EQ(vek::GetContextInitParam(ctx, &got), VEK_OK);
  EXPECT_EQ(got.threads, vek::VEKDevInfo::GetPhysicalCpuCount());
  VEKUninitialize(ctx);
}

TEST(Context, OpenGlIsNotAvailable) {
  VEKInitParam_ param;
  ASSERT_EQ(VEKGetInitParam4OpenGL(0, &param), VEK_OK);
  VEKHANDLE ctx = nullptr;
  // Filling in the parameters succeeds even though no context can be made from them; the refusal
  // comes from VEKInitialize.
  EXPECT_EQ(VEKInitialize(param, &ctx), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(ctx, nullptr);
}

TEST(Context, RefusesBadInput) {
  VEKInitParam_ param;
  EXPECT_EQ(VEKGetInitParam4CPU(-1, &param), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGetInitParam4CPU(1, nullptr), VEK_ERR_INVALID_PARAM);
  ASSERT_EQ(VEKGetInitParam4CPU(1, &param), VEK_OK);
  EXPECT_EQ(VEKInitialize(param, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKUninitialize(nullptr), VEK_ERR_INVALID_PARAM);
  // A non-null pointer that VEKInitialize never returned: a null check alone would let it through.
  int not_a_context = 0;
  EXPECT_EQ(VEKUninitialize(&not_a_context), VEK_ERR_INVALID_PARAM);
  Json::Value json;
  EXPECT_EQ(vek::GenerateInitParamJsonObject(&not_a_context, 0, json), VEK_ERR_INVALID_PARAM);
}

TEST(Context, JsonReaderStrictness) {
  VEKInitParam_ param;
  Json::Value json(Json::objectValue);
  EXPECT_EQ(vek::JsonToVEKInitParam(json, true, &param), VEK_ERR_INVALID_PARAM);  // no device
  EXPECT_EQ(vek::JsonToVEKInitParam(json, false, &param), VEK_OK);
  EXPECT_EQ(param.device, VEK_DEVICE_CPU);
  json["device"] = "cpu";
  json["threads"] = "four";
  EXPECT_EQ(vek::JsonToVEKInitParam(json, true, &param), VEK_ERR_INVALID_PARAM);
  // Turning strictness off forgives a missing device, but not a value that is no JSON object at
  // all.
  EXPECT_EQ(vek::JsonToVEKInitParam(Json::Value("text"), false, &param), VEK_ERR_INVALID_PARAM);
  json["threads"] = 2;
  json["device"] = "opengl";
  json["device_index"] = 1;
  ASSERT_EQ(vek::JsonToVEKInitParam(json, true, &param), VEK_OK);
  EXPECT_EQ(param.device, VEK_DEVICE_OPENGL);
  EXPECT_EQ(param.device_index, 1);
}

}  // namespace

namespace {

// A context or a record asking 2^24 threads reached TBB's arena and crashed it: counts past the cap
// are refused wherever they come in.
TEST(Context, ThreadCountsPastTheCapAreRefused) {
  VEKInitParam_ param;
  EXPECT_EQ(VEKGetInitParam4CPU(VEK_MAX_THREADS, &param), VEK_OK);
  EXPECT_EQ(VEKGetInitParam4CPU(VEK_MAX_THREADS + 1, &param), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKGetInitParam4CPU(1 << 24, &param), VEK_ERR_INVALID_PARAM);
  VEKHANDLE ctx = nullptr;
  // These structs bypass VEKGetInitParam4CPU, so VEKInitialize has to check the range itself. Zero
  // is left out because it selects the default.
  for (int threads : {-1, VEK_MAX_THREADS + 1, 1 << 24}) {
    EXPECT_EQ(VEKInitialize(VEKInitParam_{VEK_DEVICE_CPU, threads, 0, 0}, &ctx), VEK_ERR_INVALID_PARAM) << threads;
  }
  ASSERT_EQ(VEKInitialize(VEKInitParam_{VEK_DEVICE_CPU, VEK_MAX_THREADS, 0, 0}, &ctx), VEK_OK);
  VEKUninitialize(ctx);
  for (bool strict : {true, false}) {
    Json::Value json(Json::objectValue);
    json["device"] = "cpu";
    json["threads"] = 1 << 24;
    EXPECT_EQ(vek::JsonToVEKInitParam(json, strict, &param), VEK_ERR_INVALID_PARAM) << strict;
    json["threads"] = VEK_MAX_THREADS;
    EXPECT_EQ(vek::JsonToVEKInitParam(json, strict, &param), VEK_OK) << strict;
    EXPECT_EQ(param.threads, VEK_MAX_THREADS);
  }
}

// A processor context whose device index is negative described itself in a form that its own
// reader refuses (found by fuzzing the record): the index is refused at creation.
TEST(Context, NegativeDeviceIndexIsRefused) {
  VEKHANDLE ctx = nullptr;
  EXPECT_EQ(VEKInitialize(VEKInitParam_{VEK_DEVICE_CPU, 1, -5, 0}, &ctx), VEK_ERR_INVALID_PARAM);
  ASSERT_EQ(VEKInitialize(VEKInitParam_{VEK_DEVICE_CPU, 1, 0, 0}, &ctx), VEK_OK);
  Json::Value json;
  VEKInitParam_ back;
  ASSERT_EQ(vek::GenerateInitParamJsonObject(ctx, VEK_RUNNING_MODE_CPU, json), VEK_OK);
  EXPECT_EQ(vek::JsonToVEKInitParam(json, true, &back), VEK_OK);
  VEKUninitialize(ctx);
}

}  // namespace
