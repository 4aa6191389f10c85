// The model engine on a real frame: a small segmentation-shaped network (3 -> 16 -> 16 -> 2
// channels, softmax) written as a structure file and weights, loaded by the core, fed the frame's
// 8-bit RGB directly, and its person-probability plane written as a mask. The weights are set by
// hand to pick out skin-like colours (red a little above green, green a little above blue), so the
// face in the sample scene lights up.
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_graph.h"
#include "vekcore/vekcore.h"

namespace {

using vekcli::Graph;

// Skin-like colours: a bump over r - g around 0.2 and one over g - b around 0.12, each made of three
// ReLU ramps, smoothed over 3x3 and combined into two logits.
Graph SkinNetwork(int w, int h) {
  Graph g;
  Json::Value input(Json::objectValue);
  input["name"] = "Input_0_0";
  for (int d : {1, 3, h, w}) input["shape"].append(d);
  input["scale"].append(1.0 / 255.0);  // the engine turns the frame's bytes into 0..1
  g.structure["inputs"].append(input);

  std::vector<float> w1(16 * 3, 0.f), b1(16, 0.f);
  const float rg[3] = {1, -1, 0}, gb[3] = {0, 1, -1};
  const float rg_at[3] = {0.1f, 0.2f, 0.3f}, gb_at[3] = {0.02f, 0.12f, 0.22f};
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      w1[i * 3 + c] = rg[c];
      w1[(3 + i) * 3 + c] = gb[c];
    }
    b1[i] = -rg_at[i];
    b1[3 + i] = -gb_at[i];
  }
  g.Conv("conv1", "Input_0_0", 3, 16, 1, w1, b1);
  g.Plain("ReLU", "relu1", "conv1");

  std::vector<float> w2(16 * 16 * 9, 0.f), b2(16, 0.f);
  const float bump[3] = {1, -2, 1};
  for (int out = 0; out < 2; ++out) {
    for (int i = 0; i < 3; ++i) {
      for (int t = 0; t < 9; ++t) w2[(out * 16 + out * 3 + i) * 9 + t] = bump[i] / 9.f;
    }
  }
  g.Conv("conv2", "relu1", 16, 16, 3, w2, b2);
  g.Plain("ReLU", "relu2", "conv2");

  std::vector<float> w3(2 * 16, 0.f), b3 = {0.f, -9.f};
  w3[16 + 0] = 60.f;
  w3[16 + 1] = 60.f;
  g.Conv("conv3", "relu2", 16, 2, 1, w3, b3);
  g.Plain("Softmax", "Softmax_0", "conv3");
  g.structure["outputs"].append("Softmax_0");
  return g;
}


}  // namespace

VEKCLI_DEMO(engine, "model engine: a segmentation-shaped network on a frame, mask out") {
  int w = 640, h = 360;
  std::vector<unsigned char> rgb = vekcli::InputOrSample(options, w, h);
  Graph net = SkinNetwork(w, h);
  std::string base = options.out_dir + "/engine_segnet";
  if (!vekcli::WriteGraph(net, base)) {
    std::printf("   cannot write %s.json / .bin\n", base.c_str());
    return 1;
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(0, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  std::string model = base + ".json", weights = base + ".bin";
  const char* in_names[] = {"Input_0_0"};
  const char* out_names[] = {"Softmax_0"};
  int dims[] = {1, 3, h, w};
  VEKModelEngineParam_ record = {};
  record.model_file = model.c_str();
  record.weight_file = weights.c_str();
  record.input_names = in_names;
  record.input_count = 1;
  record.output_names = out_names;
  record.output_count = 1;
  record.fixed_word = 1;
  record.input_dims = dims;
  record.input_data_code = VEK_DATA_U8_RGB;  // the frame's bytes as they are
  record.output_data_code = VEK_DATA_FLOAT_NCHW;
  VEKHANDLE engine = nullptr;
  double create_ms = vekcli::TimeIt([&] { VEKModelEngineCreate(ctx, &record, &engine); }, 0);
  if (engine == nullptr) {
    std::printf("   the engine was not made (see the log above)\n");
    VEKUninitialize(ctx);
    return 1;
  }
  int out_dims[4];
  VEKModelEngineGetBlobDimension(engine, "Softmax_0", out_dims);
  std::printf("   %s: input 1x3x%dx%d (8-bit RGB), output %dx%dx%dx%d, made in %.1f ms\n", model.c_str(), h, w,
              out_dims[0], out_dims[1], out_dims[2], out_dims[3], create_ms);

  std::vector<float> prob(static_cast<size_t>(2) * w * h);
  unsigned char* ins[] = {rgb.data()};
  float* outs[] = {prob.data()};
  VEKErrorCode_ ret = VEK_OK;
  double run_ms = vekcli::TimeIt([&] { ret = VEKModelEngineDoProcess(engine, reinterpret_cast<float**>(ins), outs); },
                                 options.quick ? 20 : 300);
  if (ret != VEK_OK) {
    std::printf("   run failed: %d\n", ret);
  } else {
    std::vector<unsigned char> mask(static_cast<size_t>(w) * h);
    size_t on = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      float p = prob[mask.size() + i];  // plane 1: the foreground probability
      mask[i] = static_cast<unsigned char>(p * 255.f + 0.5f);
      on += p > 0.5f;
    }
    vekcli::WritePPM(options.out_dir + "/engine_input.ppm", rgb.data(), w, h);
    vekcli::WritePGM(options.out_dir + "/engine_mask.pgm", mask.data(), w, h);
    std::printf("   %.2f ms per run (%d worker threads); %.1f%% of the frame above 0.5 -> engine_mask.pgm\n", run_ms,
                init.threads > 0 ? init.threads : vek::VEKDevInfo::GetPhysicalCpuCount(),
                100.0 * static_cast<double>(on) / static_cast<double>(mask.size()));
  }
  VEKModelEngineDestroy(engine);
  VEKUninitialize(ctx);
  return ret == VEK_OK ? 0 : 1;
}
