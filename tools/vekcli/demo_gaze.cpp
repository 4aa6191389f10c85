// Eye-contact correction on a face-like frame: the eyes look down (as at a screen below the
// camera); a generated network whose constant flow lifts the eye content turns the pupils up
// toward the centre. Writes the frame before and after, and the eye regions enlarged.
// With --input FILE.json: {"image": "face.ppm", "first_eye": [top, left, w, h], "second_eye": [...],
// optional "openness": [a, b], "scores": [a, b], "angles": [a, b, c], "landmarks": [[x, y] x 18]}.
#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vek/vekgazecorrection.h"
#include "vekcore/vekcore_context.h"

namespace {

// The gaze network: two 1x1 convolutions of the six input planes with zero weights, so that the
// flow ("Slice_0_0") and the weights ("Softmax_0") are their biases everywhere.
bool WriteModel(const std::string& dir, float fx, float fy) {
  std::filesystem::create_directories(dir);
  const char* graph = R"({
  "inputs": [ { "name": "Input_0_0", "shape": [1, 6, 32, 64] } ],
  "layers": [
    { "type": "Convolution", "name": "Slice_0_0", "bottoms": ["Input_0_0"],
      "params": { "num_output": 2, "kernel": 1 },
      "blobs": [ { "offset": 0, "shape": [2, 6, 1, 1] }, { "offset": 48, "shape": [2] } ] },
    { "type": "Convolution", "name": "Softmax_0", "bottoms": ["Input_0_0"],
      "params": { "num_output": 3, "kernel": 1 },
      "blobs": [ { "offset": 56, "shape": [3, 6, 1, 1] }, { "offset": 128, "shape": [3] } ] }
  ],
  "outputs": ["Slice_0_0", "Softmax_0"]
})";
  std::vector<float> bin(35, 0.f);
  bin[12] = fx;
  bin[13] = fy;
  bin[32] = 1.f;  // s0 = 1: the warped eye as it is
  std::ofstream(dir + "/model.json") << graph;
  std::ofstream(dir + "/model.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size() * sizeof(float)));
  std::ofstream(dir + "/config.json") << "{\"version\": \"vekcli-demo\", \"qo_net\": false}";
  return true;
}

// Skin, two almond eyes with irises and pupils drawn low, brows and a mouth.
std::vector<unsigned char> Face(int w, int h, const _VEKRect eyes[2]) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      double fx = (x - w * 0.5) / (w * 0.3), fy = (y - h * 0.5) / (h * 0.45);
      bool face = fx * fx + fy * fy < 1;
      p[0] = face ? 224 : 60;
      p[1] = face ? 180 : 70;
      p[2] = face ? 150 : 90;
      for (int e = 0; e < 2; ++e) {
        const _VEKRect& r = eyes[e];
        double ex = (x - (r.left + r.width * 0.5)) / (r.width * 0.42);
        double ey = (y - (r.top + r.height * 0.5)) / (r.height * 0.36);
        if (ex * ex + ey * ey < 1) p[0] = p[1] = p[2] = 240;
        double ix = x - (r.left + r.width * 0.5), iy = y - (r.top + r.height * 0.66);
        double d = std::sqrt(ix * ix + iy * iy);
        if (ex * ex + ey * ey < 1 && d < r.height * 0.24) p[0] = 70, p[1] = 110, p[2] = 60;
        if (ex * ex + ey * ey < 1 && d < r.height * 0.11) p[0] = p[1] = p[2] = 15;
        if (y > r.top - r.height * 0.25 && y < r.top - r.height * 0.1 && std::abs(ex) < 1) p[0] = 90, p[1] = 60, p[2] = 40;
      }
      double mx = (x - w * 0.5) / (w * 0.09), my = (y - h * 0.75) / (h * 0.03);
      if (mx * mx + my * my < 1) p[0] = 170, p[1] = 70, p[2] = 70;
    }
  }
  return rgb;
}

vek::GazeParams Measurements(const _VEKRect eyes[2]) {
  vek::GazeParams p;
  std::memset(&p, 0, sizeof(p));
  p.first_eye = eyes[0];
  p.second_eye = eyes[1];
  p.first_openness = p.second_openness = 0.05f;
  p.first_score = p.second_score = 0.9f;
  for (int e = 0; e < 2; ++e) {
    const _VEKRect& r = eyes[e];
    float cy = r.top + r.height * 0.5f;
    p.landmarks[e ? 8 : 0] = {static_cast<float>(r.left), cy};
    p.landmarks[e ? 12 : 4] = {static_cast<float>(r.left + r.width), cy};
    p.landmarks[e ? 17 : 16] = {r.left + r.width * 0.5f, cy};
  }
  return p;
}

bool ReadRect(const Json::Value& v, _VEKRect* r) {
  if (!v.isArray() || v.size() != 4) return false;
  for (const Json::Value& x : v) {
    if (!x.isInt()) return false;
  }
  *r = _VEKRect{v[0].asInt(), v[1].asInt(), v[2].asInt(), v[3].asInt()};
  return true;
}

// The --input description: the image (a PPM beside it or at its path) and the measurements.
bool ReadInput(const std::string& path, std::vector<unsigned char>& rgb, int& w, int& h, int& stride,
               vek::GazeParams& p) {
  std::ifstream in(path);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return false;
  _VEKRect eyes[2];
  if (!root["image"].isString() || !ReadRect(root["first_eye"], &eyes[0]) || !ReadRect(root["second_eye"], &eyes[1])) {
    return false;
  }
  std::filesystem::path image = std::filesystem::u8path(root["image"].asString());
  if (image.is_relative()) image = std::filesystem::u8path(path).parent_path() / image;
  if (!vekcli::ReadPPM(image.string(), rgb, w, h)) return false;
  stride = w;
  w &= ~1;  // NV12 needs even sizes: the last column or row is dropped
  h &= ~1;
  p = Measurements(eyes);
  auto floats = [&](const char* key, float* out, unsigned n) {
    const Json::Value& v = root[key];
    if (!v.isArray() || v.size() != n) return;
    for (unsigned i = 0; i < n; ++i) {
      if (v[i].isNumeric()) out[i] = v[i].asFloat();
    }
  };
  floats("openness", &p.first_openness, 2);
  floats("scores", &p.first_score, 2);
  floats("angles", p.angles, 3);
  const Json::Value& marks = root["landmarks"];
  if (marks.isArray() && marks.size() == 18) {
    for (unsigned i = 0; i < 18; ++i) p.landmarks[i] = {marks[i][0].asFloat(), marks[i][1].asFloat()};
  }
  return true;
}

// Eye regions of both frames side by side, enlarged four times.
void WriteEyes(const std::string& path, const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w,
               const _VEKRect& r) {
  const int z = 4, ow = r.width * z * 2 + 8, oh = r.height * z;
  std::vector<unsigned char> out(static_cast<size_t>(ow) * oh * 3, 255);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < r.width * z; ++x) {
      size_t src = (static_cast<size_t>(r.top + y / z) * w + r.left + x / z) * 3;
      std::memcpy(&out[(static_cast<size_t>(y) * ow + x) * 3], &a[src], 3);
      std::memcpy(&out[(static_cast<size_t>(y) * ow + x + r.width * z + 8) * 3], &b[src], 3);
    }
  }
  vekcli::WritePPM(path, out.data(), ow, oh);
}

}  // namespace

VEKCLI_DEMO(gaze, "eye-contact correction: pupils turned toward the camera") {
  int w = 640, h = 360, stride = 640;
  _VEKRect eyes[2] = {{120, 200, 96, 44}, {120, 344, 96, 44}};
  std::vector<unsigned char> rgb;
  vek::GazeParams params;
  if (!options.input.empty()) {
    if (!ReadInput(options.input, rgb, w, h, stride, params)) {
      std::fprintf(stderr, "gaze: %s is not a gaze description (JSON with image and eye rectangles)\n",
                   options.input.c_str());
      return 2;
    }
    eyes[0] = params.first_eye;
    eyes[1] = params.second_eye;
  } else {
    rgb = Face(w, h, eyes);
    params = Measurements(eyes);
  }
  // A vertical flow of fy moves the content up by fy / 32 * height / 2 pixels: 10 lifts the
  // pupils of a 44-row eye by about 7 rows, back to its middle.
  std::string model_dir = options.model_dir.empty() ? options.out_dir + "/gaze_model" : options.model_dir;
  if (options.model_dir.empty()) WriteModel(model_dir, 0.f, 10.f);

  std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 3 / 2);
  std::vector<unsigned char> packed(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) std::memcpy(&packed[static_cast<size_t>(y) * w * 3], &rgb[static_cast<size_t>(y) * stride * 3], w * 3);
  vek::CvtColor(packed.data(), VEKIMGFMT_RGB, frame.data(), VEKIMGFMT_NV12, w, h);

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  VEKInitialize(init, &ctx);
  VEKHANDLE gaze = nullptr;
  int ret = VEKGazeCorrectionCreate(ctx, model_dir.c_str(), 0, &gaze);
  if (ret != 0) {
    std::fprintf(stderr, "gaze: create failed, ret %d\n", ret);
    VEKUninitialize(ctx);
    return 1;
  }
  std::vector<unsigned char> before(packed.size()), after(packed.size());
  vek::CvtColor(frame.data(), VEKIMGFMT_NV12, before.data(), VEKIMGFMT_RGB, w, h);
  const int frames = options.quick ? 2 : 30;
  double ms = vekcli::TimeIt(
      [&] {
        std::vector<unsigned char> copy = frame;
        VEKGazeCorrectionProcess(gaze, copy.data(), w, h, VEKIMGFMT_NV12, &params);
      },
      options.quick ? 1 : 300);
  std::vector<unsigned char> corrected = frame;
  for (int i = 0; i < frames && ret == 0; ++i) {
    corrected = frame;
    ret = VEKGazeCorrectionProcess(gaze, corrected.data(), w, h, VEKIMGFMT_NV12, &params);
  }
  VEKGazeCorrectionDestroy(gaze);
  VEKUninitialize(ctx);
  if (ret != 0) {
    std::fprintf(stderr, "gaze: process failed, ret %d\n", ret);
    return 1;
  }
  vek::CvtColor(corrected.data(), VEKIMGFMT_NV12, after.data(), VEKIMGFMT_RGB, w, h);
  bool ok = vekcli::WritePPM(options.out_dir + "/gaze_before.ppm", before.data(), w, h) &&
            vekcli::WritePPM(options.out_dir + "/gaze_after.ppm", after.data(), w, h);
  for (int e = 0; e < 2; ++e) {
    WriteEyes(options.out_dir + "/gaze_eye" + std::to_string(e + 1) + "_before_after.ppm", before, after, w, eyes[e]);
  }
  std::printf("gaze: %dx%d NV12, eyes %dx%d and %dx%d, %.3f ms per frame; wrote gaze_before.ppm, gaze_after.ppm\n", w,
              h, eyes[0].width, eyes[0].height, eyes[1].width, eyes[1].height, ms);
  return ok ? 0 : 1;
}
