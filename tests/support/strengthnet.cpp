/*
 * Builds a network of a global average pool feeding a scale-and-shift layer, and saves it with the
 * settings that point at it. A second helper runs the core's own engine on a frame, so tests
 * compare against its real output and not a copy of its maths.
 */
#include "support/strengthnet.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/tinynet.h"
#include "vekcore/vekcore_enhance.h"

namespace vek {
namespace test {

bool WriteStrengthModel(const std::string& dir, const StrengthModelSpec& spec) {
  TinyNet net;
  net.Input("Input_0_0", {1, 1, 0, 0});
  Json::Value pool(Json::objectValue);
  pool["pool"] = "ave";
  pool["global"] = true;
  net.Layer("Pooling", "thumbnail_mean", {"Input_0_0"}, pool);
  Json::Value affine(Json::objectValue);
  affine["scale"] = spec.weight;
  affine["shift"] = spec.bias;
  net.Layer("Power", spec.blob, {"thumbnail_mean"}, affine);
  // Write() appends .json and .bin to this base, so it must stay in step with model_file and
  // weight_file below.
  if (!net.Write(dir + "/lowlight")) return false;

  Json::Value config(Json::objectValue);
  config["version"] = "test";
  config["model_file"] = "lowlight.json";
  config["weight_file"] = "lowlight.bin";
  config["clip_min"] = 0.0;
  config["clip_max"] = 1.0;
  config["output_name"] = spec.blob;
  config["light_output_name"] = spec.blob;
  for (const std::string& key : spec.config.getMemberNames()) {
    if (spec.config[key].isNull()) {
      config.removeMember(key);
    } else {
      config[key] = spec.config[key];
    }
  }
  std::ofstream out(dir + "/config.json", std::ios::binary | std::ios::trunc);
  out << Json::StyledWriter().write(config);
  return static_cast<bool>(out);
}

// The by-value frame is both input and output, so the caller's pixels stay untouched. EXPECT is
// used because gtest's ASSERT macros need a void function.
std::vector<unsigned char> LowlightEnhanced(std::vector<unsigned char> frame, int w, int h, float strength) {
  ScopedContext ctx;
  VEKHANDLE engine = nullptr;
  EXPECT_EQ(VEKLowlightEngineCreate(ctx.get(), w, h, 200, 15, 0, &engine), VEK_OK);
  void* in[] = {frame.data(), &strength};
  void* out[] = {frame.data(), nullptr};
  EXPECT_EQ(VEKLowlightEngineDoProcess(engine, in, out), VEK_OK);
  VEKLowlightEngineDestroy(engine);
  return frame;
}

}  // namespace test
}  // namespace vek
