// Low light and denoise on a dark, noisy sequence: the scene (or the --input picture) is darkened
// more and more over the frames and given sensor-like noise; each frame is denoised (video
// denoise, medium strength) and then brightened by the low-light API with a strength model whose
// output rises as the thumbnail darkens. Before and after are written side by side.
#include <json/json.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vek/veklowlight_api.h"
#include "vek/veklowlight_model.h"
#include "vek/vekvideodenoise_api.h"
#include "vekcore/vekcore.h"

namespace {

// strength = 0.9 - 2 * mean(thumbnail), clipped to 0..0.9 by the configuration: a thumbnail at a
// fifth of full brightness answers 0.5, a black one 0.9.
bool WriteStrengthModel(const std::string& dir) {
  Json::Value graph(Json::objectValue);
  Json::Value input(Json::objectValue);
  input["name"] = "Input_0_0";
  for (int d : {1, 1, 0, 0}) input["shape"].append(d);
  graph["inputs"].append(input);
  Json::Value pool(Json::objectValue);
  pool["type"] = "Pooling";
  pool["name"] = "mean";
  pool["bottoms"].append("Input_0_0");
  pool["params"]["pool"] = "ave";
  pool["params"]["global"] = true;
  graph["layers"].append(pool);
  Json::Value affine(Json::objectValue);
  affine["type"] = "Power";
  affine["name"] = "strength";
  affine["bottoms"].append("mean");
  affine["params"]["scale"] = -2.0;
  affine["params"]["shift"] = 0.9;
  graph["layers"].append(affine);

  Json::Value config(Json::objectValue);
  config["version"] = "vekcli-demo-1";
  config["model_file"] = "strength.json";
  config["weight_file"] = "strength.bin";
  config["clip_min"] = 0.0;
  config["clip_max"] = 0.9;
  config["output_name"] = "strength";
  std::ofstream(dir + "/strength.json") << Json::StyledWriter().write(graph);
  std::ofstream(dir + "/strength.bin", std::ios::binary);  // no weights
  std::ofstream out(dir + "/config.json");
  out << Json::StyledWriter().write(config);
  return static_cast<bool>(out);
}

double MeanLuma(const std::vector<unsigned char>& nv12, int w, int h) {
  double sum = 0;
  for (int i = 0; i < w * h; ++i) sum += nv12[i];
  return sum / (w * h);
}

// Two NV12 frames as one RGB picture, left and right.
std::vector<unsigned char> SideBySide(std::vector<unsigned char> left, std::vector<unsigned char> right, int w, int h) {
  std::vector<unsigned char> a(static_cast<size_t>(w) * h * 3), b(a.size()), both(a.size() * 2);
  vek::nv122rgb(left.data(), a.data(), w, h);
  vek::nv122rgb(right.data(), b.data(), w, h);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&both[static_cast<size_t>(y) * w * 6], &a[static_cast<size_t>(y) * w * 3], w * 3);
    std::memcpy(&both[static_cast<size_t>(y) * w * 6 + w * 3], &b[static_cast<size_t>(y) * w * 3], w * 3);
  }
  return both;
}

}  // namespace

VEKCLI_DEMO(lowlight, "denoise and brighten a dark, noisy frame sequence; before and after side by side") {
  int w = 640, h = 360;
  std::vector<unsigned char> rgb = vekcli::InputOrSample(options, w, h);
  const int stride = w;  // semi-planar frames need even sizes: an odd last column or row is left out
  w &= ~1;
  h &= ~1;
  if (w < 16 || h < 16) {
    std::printf("   the frame is too small\n");
    return 1;
  }
  std::vector<unsigned char> crop(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&crop[static_cast<size_t>(y) * w * 3], &rgb[static_cast<size_t>(y) * stride * 3], w * 3);
  }
  std::vector<unsigned char> clean(static_cast<size_t>(w) * h * 3 / 2);
  vek::rgb2nv12(crop.data(), clean.data(), w, h);
  std::printf("   input %dx%d (%s)\n", w, h, options.input.empty() ? "sample scene" : options.input.c_str());

  std::string model_dir = options.model_dir;
  if (model_dir.empty()) {
    model_dir = options.out_dir + "/lowlight_model";
    ::mkdir(model_dir.c_str(), 0755);
    if (!WriteStrengthModel(model_dir)) {
      std::printf("   cannot write the strength model to %s\n", model_dir.c_str());
      return 1;
    }
  }

  VEKInitParam_ param;
  VEKGetInitParam4CPU(0, &param);
  VEKHANDLE ctx = nullptr;
  if (VEKInitialize(param, &ctx) != VEK_OK) return 1;
  const int mode = 1;  // a processor mode other than 0, so the strength model is used
  VEKHANDLE lowlight = nullptr, denoiser = nullptr;
  // Gains up to 4x; the black level sits at 8, below the darkest frames' mean luma.
  int rc = VEKLowLightOptCreate(ctx, w, h, 400, 8, mode, model_dir.c_str(), &lowlight);
  if (rc == VEK_OK) rc = VEKVideoDenoiseCreate(ctx, w, h, 2, mode, true, &denoiser);
  // A second strength model fed the same frames shows the strength the API applies.
  vek::VEKLowlight_Model shown;
  if (rc == VEK_OK) rc = shown.Init(ctx, model_dir, w, h, mode);
  if (rc != VEK_OK) {
    std::printf("   creation failed: %d\n", rc);
    VEKLowLightOptDestroy(lowlight);
    VEKVideoDenoiseDestroy(denoiser);
    VEKUninitialize(ctx);
    return 1;
  }

  const int frames = options.quick ? 6 : 16;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 7);
  std::printf("   %5s %9s %9s %9s %11s\n", "frame", "darkness", "luma in", "strength", "luma out");
  for (int f = 0; f < frames; ++f) {
    // From 45% of the light down to 15%.
    const double light = 0.45 - 0.30 * f / (frames - 1);
    std::vector<unsigned char> dark(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
      const bool luma = i < static_cast<size_t>(w) * h;
      const double v = luma ? clean[i] * light + noise(rng) : 128 + (clean[i] - 128) * light + noise(rng) * 0.5;
      dark[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
    }
    std::vector<unsigned char> out = dark;
    float strength = 0;
    unsigned char changed = 0;
    rc = VEKVideoDenoiseDoDenoise(denoiser, out.data(), VEKIMGFMT_NV12);
    if (rc == VEK_OK) rc = shown.DoProcess(out.data(), w, h, strength);
    if (rc == VEK_OK) rc = VEKLowLightOptProcess(lowlight, out.data(), w, h, &changed);
    if (rc != VEK_OK) break;
    std::printf("   %5d %8.0f%% %9.1f %9.3f %11.1f\n", f, 100 * (1 - light), MeanLuma(dark, w, h), strength,
                MeanLuma(out, w, h));
    if (f % (options.quick ? 1 : 3) == 0 || f == frames - 1) {
      char name[64];
      std::snprintf(name, sizeof(name), "/lowlight_%02d_before_after.ppm", f);
      vekcli::WritePPM(options.out_dir + name, SideBySide(dark, out, w, h).data(), 2 * w, h);
    }
  }
  shown.Uninit();
  VEKLowLightOptDestroy(lowlight);
  VEKVideoDenoiseDestroy(denoiser);
  VEKUninitialize(ctx);
  if (rc != VEK_OK) {
    std::printf("   processing failed: %d\n", rc);
    return 1;
  }
  std::printf("   wrote lowlight_NN_before_after.ppm (left: dark and noisy, right: denoised and brightened)\n");
  return 0;
}
