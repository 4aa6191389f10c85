// What the face-beauty tests share: a context, GPU-mode emulation (modes 12 and 13 run on the
// processor), table files, and the engine kind behind a handle.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/faceframe.h"
#include "support/luttable.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekbizcfg.h"
#include "vek/vekfacebeauty.h"
#include "vekcore/vekcore_devinfo.h"

namespace fbtest {

// Shared ground for the face-beauty tests: a JSON array builder, two checks of the engine kind
// behind a handle, and a fixture holding a context, a temporary directory and one table, both as
// bytes and as a file. Set-up switches GPU emulation on; tear-down switches it off and empties
// three settings, so these do not carry over from one test to the next.
inline Json::Value List(std::initializer_list<Json::Value> items) {
  Json::Value list(Json::arrayValue);
  for (const Json::Value& item : items) list.append(item);
  return list;
}

// The static_cast has to name the interface type; dynamic_cast then asks the object for its real
// kind and gives null for the other one.
inline bool IsLocal(VEKHANDLE h) {
  return dynamic_cast<vek::VEKFaceBeautyEngineImp*>(static_cast<vek::VEKFaceBeautyEngineInterface*>(h)) != nullptr;
}
inline bool IsRemote(VEKHANDLE h) {
  return dynamic_cast<vek::VEKFaceBeautyRemoteEngineImpl*>(static_cast<vek::VEKFaceBeautyEngineInterface*>(h)) != nullptr;
}

class FaceBeautyTest : public testing::Test {
 protected:
  void SetUp() override {
    vek::SetEmulateGpuModes(true);
    warm_ = vek::luttable::WarmWhitening();
    warm_file_ = dir_.File("warm.lut");
    ASSERT_TRUE(vek::luttable::Write(warm_file_, warm_));
  }
  void TearDown() override {
    vek::SetEmulateGpuModes(false);
    for (const char* key : {"enable_fb_d3d_remote_calc", "fb_remote_calc_init_timeout", "vek_facebeauty_container_proc_key"}) {
      VEKBizConfig::GetInstance()->SetBizKVConfig(key, "");
    }
  }
  // A synchronous local engine from the warm table (bytes).
  VEKHANDLE Local(int w, int h, int beauty, int whiten, int mode = 0, bool async = false) {
    // Stays null when creation fails: the EXPECT records the failure but does not stop the helper.
    VEKHANDLE handle = nullptr;
    EXPECT_EQ(VEKFaceBeautyCreate(ctx_.get(), w, h, beauty, whiten, static_cast<int>(warm_.size()), warm_.data(), mode,
                                  &handle, async),
              VEK_OK);
    return handle;
  }

  vek::test::ScopedContext ctx_;
  vek::test::TempDir dir_;
  std::vector<unsigned char> warm_;
  std::string warm_file_;
};

}  // namespace fbtest
