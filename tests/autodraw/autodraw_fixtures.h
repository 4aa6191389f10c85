// Fixtures of the shape-recogniser tests: the test model key, model directories with a generated
// classifier or a substitute engine, one-hot scores and record helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "autodraw/autodraw_peer.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/shapenet.h"
#include "support/strokes.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekautodraw.h"
#include "vekcore/vekcore_seal.h"

namespace vek {
namespace test {

using Points = std::vector<_VEKPointF>;

// The key the tests seal their classifiers with; never a product key.
inline const unsigned char* TestModelKey() {
  static unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0xa5 ^ (i * 7));
  return key;
}

// Scores of a substitute classifier run: `value` at cls, 0 elsewhere.
inline std::vector<float> OneHot(int cls, float value = 10.f) {
  std::vector<float> s(32, 0.f);
  s[static_cast<size_t>(cls)] = value;
  return s;
}

inline bool IsAllZero(const _VEKAutoDrawData& r) {
  _VEKAutoDrawData zero;
  std::memset(&zero, 0, sizeof(zero));
  return std::memcmp(&r, &zero, sizeof(r)) == 0;
}

inline _VEKAutoDrawData ZeroRecord() {
  _VEKAutoDrawData r;
  std::memset(&r, 0, sizeof(r));
  return r;
}

// Every test starts with the test key set (and none from the environment) and forgets it at the end.
class AutoDrawTest : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VEK_MODEL_KEY");
    ASSERT_EQ(VEKSetModelKey(TestModelKey(), 32), VEK_OK);
  }
  void TearDown() override { VEKSetModelKey(nullptr, 0); }

  // A model directory whose config.json holds text (none when text is null); no model files: the
  // substitute engine answers for every model under "autodraw_model".
  std::string ConfigDir(const char* text, const std::string& name = "autodraw_model") {
    std::string dir = dir_.File(name);
    if (text != nullptr) {
      dir_.Write(name + "/config.json", text);
    } else {
      dir_.Write(name + "/readme.txt", "no configuration");
    }
    return dir;
  }
  // A model directory with a sealed generated classifier.
  std::string NetDir(const ShapeNet& net, const std::string& name) {
    std::string dir = dir_.File(name);
    EXPECT_EQ(WriteShapeModel(dir, net), 0);
    return dir;
  }
  // A ready recogniser over the substitute engine (32 outputs unless told otherwise).
  void Ready(VEKAutoDraw& d, const char* config = nullptr) {
    sub_.Blob("Convolution_5_0", {1, 32, 1, 1});
    ASSERT_EQ(d.Init(ctx_.get(), ConfigDir(config), 0), VEK_OK);
  }

  TempDir dir_;
  ScopedContext ctx_;
  EngineSubstitute sub_{"autodraw_model"};
};

}  // namespace test
}  // namespace vek
