// Replaces the core's device answers for a scope (see vek::SetDeviceAnswers):
//   vek::test::ScopedDeviceAnswers answers("cpus=1;mode2=1,0;gpu=vendor:ARM,model:Mali-T880,name:x,");
#pragma once

#include <gtest/gtest.h>

#include "vekcore/vekcore_devinfo.h"

namespace vek {
namespace test {

class ScopedDeviceAnswers {
 public:
  explicit ScopedDeviceAnswers(const char* text) { EXPECT_TRUE(vek::SetDeviceAnswers(text)) << text; }
  ~ScopedDeviceAnswers() { vek::SetDeviceAnswers(nullptr); }
  ScopedDeviceAnswers(const ScopedDeviceAnswers&) = delete;
  ScopedDeviceAnswers& operator=(const ScopedDeviceAnswers&) = delete;
};

}  // namespace test
}  // namespace vek
