// After the first frames, super resolution and video-quality scoring take nothing from the heap:
// their scratch comes from their pools, the engine cache lends pairs without allocating.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "enhance_nets.h"
#include "support/alloccount.h"
#include "support/blobengine.h"
#include "vek/vekrtvqa.h"
#include "vek/veksuperresolution.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

class SteadyState : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp leaves out the test body, so no count is checked where the hooks can't
    // work.
    if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
    vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest& r, VEKErrorCode_* code, vek::VEKEngine** engine) {
      std::map<std::string, std::array<int, 4>> blobs;
      // Inputs take the requested shapes, so one interceptor serves each input size. The output
      // names of all networks are offered together, and an engine is asked only for its own.
      for (size_t i = 0; i < r.input_names.size(); ++i) blobs[r.input_names[i]] = r.input_dims[i];
      const std::array<int, 4>& in = r.input_dims[0];
      // Both shapes hold the same number of values for a doubled picture: four channels of h x w,
      // or one plane of 2h x 2w.
      blobs["Output_0_0"] = r.input_data_code == VEK_DATA_SR_U8_IN ? std::array<int, 4>{1, 4, in[2], in[3]}
                                                                    : std::array<int, 4>{1, 1, 2 * in[2], 2 * in[3]};
      blobs["Pooling_0_0"] = {1, 256, 1, 1};
      blobs["Concat_6_0"] = {1, 3, 5, 1};
      *code = VEK_OK;
      *engine = new vek::test::BlobEngine(blobs);
      return true;
    });
  }
  // The interceptor is global, so it must be removed or it would answer for later tests too.
  void TearDown() override { vek::SetModelEngineInterceptor(nullptr); }

  vek::test::TempDir dir_;
  vek::test::ScopedContext ctx_;
};

TEST_F(SteadyState, SuperResolutionFrames) {
  for (bool qat : {false, true}) {
    SCOPED_TRACE(qat ? "quantised" : "float");
    Json::Value cfg = vek::test::SrConfig(qat);
    cfg["sharp_mode"] = 1;
    vek::test::WriteSrDir(dir_, qat ? vek::test::QatSrNet() : vek::test::FloatSrNet(), cfg, qat);
    VEKHANDLE h = nullptr;
    ASSERT_EQ(VEKSuperResolutionCreateLocal(ctx_.get(), dir_.path().c_str(), qat ? 42 : 0, 320, 180, nullptr, nullptr,
                                            &h),
              VEK_OK);
    std::vector<unsigned char> in(320 * 180 * 3 / 2, 90), out(640 * 360 * 3 / 2);
    // Warm-up: the scratch buffers are allocated on these frames and have to be reused from then
    // on.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(VEKSuperResolutionDoProcess(h, in.data(), VEKIMGFMT_NV12, out.data()), VEK_OK);
    vek::test::AllocationCounter counter;
    counter.Start();
    for (int i = 0; i < 3; ++i) VEKSuperResolutionDoProcess(h, in.data(), VEKIMGFMT_NV12, out.data());
    counter.Stop();
    EXPECT_EQ(counter.count(), 0u);
    // Released before the next round writes the other network into the same directory.
    VEKSuperResolutionDestroy(h);
  }
}

TEST_F(SteadyState, VideoQualityFrames) {
  VEKHANDLE h = nullptr;
  // The directory holds no model files; the interceptor supplies the engines instead. A clip is
  // four frames long.
  ASSERT_EQ(VEKRtvqaCreate(ctx_.get(), dir_.path().c_str(), 0, 0, 4, &h), VEK_OK);
  std::vector<unsigned char> frame(640 * 360 * 3 / 2, 120);
  unsigned char has = 0;
  float score = 0;
  // Two warm-up frames leave the clip half full. The counted frames complete it at the second and
  // sixth, so scoring runs of part 2 fall inside the counted stretch as well.
  for (int i = 0; i < 2; ++i) VEKRtvqaDoProcess(h, frame.data(), 640, 360, VEKIMGFMT_NV12, &has, &score);
  vek::test::AllocationCounter counter;
  counter.Start();
  int clips = 0;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(VEKRtvqaDoProcess(h, frame.data(), 640, 360, VEKIMGFMT_NV12, &has, &score), VEK_OK);
    // has is 0 or 1, so the sum is the number of clips scored. It guards against a zero allocation
    // count that came merely from frames being passed over.
    clips += has;
  }
  counter.Stop();
  EXPECT_EQ(clips, 2);
  EXPECT_EQ(counter.count(), 0u);
  VEKRtvqaDestoy(h);
}

}  // namespace
