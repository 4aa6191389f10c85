/*
 * Builds tiny networks whose outputs are plain colour differences, and paints pictures in colours
 * that drive them, so a test can work out the expected mask by hand. HumanSegNet turns the options
 * into layers; WriteHumanSegModelDir saves that network, once more for the "_hv" name if asked,
 * and then the configuration naming it. On the picture side, HumanSegSceneFrame paints the upright
 * scene, turns it and converts it to luma and chroma planes. Nothing is kept between calls, so
 * equal arguments give equal results.
 */
#include "support/humansegmodels.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace vek {
namespace test {

namespace {

// A failed open leaves the stream in a failed state, the insertion then does nothing, and the
// result is false.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

Json::Value ConvParams(int outputs) {
  Json::Value p(Json::objectValue);
  p["num_output"] = outputs;
  p["kernel"] = 1;
  return p;
}

Json::Value ClipParams() {
  Json::Value p(Json::objectValue);
  p["min"] = 0.0;
  p["max"] = 1.0;
  return p;
}

// A two-plane head over `inputs` channels: plane 1 = the given weights and bias, plane 0 = 1 minus
// it, both clipped.
void AddHead(TinyNet& net, const std::string& bottom, int inputs, const std::vector<float>& plane1, float bias1,
             const std::string& name) {
  // Row 0 of the 2 x inputs matrix feeds plane 0, row 1 plane 1. Negated weights with bias 1 -
  // bias1 give 1 - x where plane 1 gives x, and this survives the clip: x = 2.67 becomes 1 and
  // -1.67 becomes 0, so the planes still sum to 1.
  std::vector<float> weights(2 * inputs);
  for (int c = 0; c < inputs; ++c) {
    weights[c] = -plane1[c];
    weights[inputs + c] = plane1[c];
  }
  net.Layer("Convolution", name + "_conv", {bottom}, ConvParams(2),
            {{{2, inputs, 1, 1}, weights}, {{2}, {1.f - bias1, bias1}}});
  net.Layer("Clip", name, {name + "_conv"}, ClipParams());
}

// Rounds before clamping, and clamps before the cast, because converting an out-of-range double to
// a byte is undefined.
unsigned char ClampByte(double v) { return static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::round(v)))); }

}  // namespace

// Dividing by the scale cancels the normalisation's factor, and the bias gives back the means it
// subtracted. For gain 4 with a = 0, b = 1 the weights are 4 * 0.229 = 0.916 and -4 * 0.224 =
// -0.896, the bias 4 * (0.485 - 0.456) = 0.116.
PlaneWeights DifferenceWeights(float gain, int a, int b) {
  PlaneWeights p{{0.f, 0.f, 0.f}, 0.f};
  p.w[a] += gain / kSegScale[a];
  p.w[b] -= gain / kSegScale[b];
  p.bias = gain * (kSegMean[a] - kSegMean[b]);
  return p;
}

TinyNet HumanSegNet(const HumanSegModelOptions& o) {
  TinyNet net;
  const PlaneWeights person = DifferenceWeights(o.gain, 0, 1);
  const PlaneWeights face = DifferenceWeights(o.gain, 2, 1);
  if (!o.ch7) {
    net.Input("Input_0_0");
    AddHead(net, "Input_0_0", 3, {person.w[0], person.w[1], person.w[2]}, person.bias, o.mask_blob);
    if (o.use_face) AddHead(net, "Input_0_0", 3, {face.w[0], face.w[1], face.w[2]}, face.bias, o.face_blob);
  } else {
    // Channels: previous frame (3), previous mask (1), current frame (3).
    net.Input("Input_0_0").Input("Input_1_0").Input("Input_2_0");
    net.Layer("Concat", "ch7_inputs", {"Input_0_0", "Input_1_0", "Input_2_0"});
    const float before = kCh7PreviousWeight;
    // The order must match the Concat above: three previous planes, the mask, three current
    // planes.
    std::vector<float> plane1 = {before * person.w[0], before * person.w[1], before * person.w[2], kCh7MaskWeight,
                                 person.w[0],          person.w[1],          person.w[2]};
    // Both frames had their means subtracted, the previous one weighted by before, so the bias is
    // needed 1 + before times: 0.116 * 0.5 = 0.058 at gain 4. The mask channel adds no bias.
    AddHead(net, "ch7_inputs", 7, plane1, person.bias * (1.f + before), o.mask_blob);
    if (o.use_face) {
      AddHead(net, "ch7_inputs", 7, {0.f, 0.f, 0.f, 0.f, face.w[0], face.w[1], face.w[2]}, face.bias, o.face_blob);
    }
  }
  net.Output(o.mask_blob);
  if (o.use_face) net.Output(o.face_blob);
  return net;
}

Json::Value HumanSegConfig(const HumanSegModelOptions& o) {
  Json::Value config(Json::objectValue);
  config["version"] = "generated-1";
  if (o.ch7) config["model_type"] = "ch7";
  config["width"] = o.width;
  config["height"] = o.height;
  // Appending to the absent key makes it an array; the mask name comes first, as in the network's
  // outputs.
  config["output_name"].append(o.mask_blob);
  config["output_name"].append(o.face_blob);
  config["name"] = o.name;
  config["use_face"] = o.use_face;
  if (o.hv) config["hv_model"] = o.name + "_hv";
  // Runs last so that extra wins. It changes the configuration alone: HumanSegNet does not read
  // it.
  for (const std::string& key : o.extra.getMemberNames()) config[key] = o.extra[key];
  return config;
}

bool WriteHumanSegModelDir(const std::string& dir, const HumanSegModelOptions& o, const std::string& file_name) {
  std::error_code ec;
  // The error_code overload reports through ec instead of throwing; a directory that already
  // exists is fine.
  std::filesystem::create_directories(dir, ec);
  const TinyNet net = HumanSegNet(o);
  if (!net.Write(dir + "/" + o.name)) return false;
  if (o.hv && !net.Write(dir + "/" + o.name + "_hv")) return false;
  Json::StreamWriterBuilder writer;
  return WriteText(dir + "/" + file_name, Json::writeString(writer, HumanSegConfig(o)));
}

std::vector<unsigned char> HumanSegSceneRgb(int w, int h, int index, const HumanSegScene& s) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  // Only horizontal centres scale with w; sizes and heights scale with h, so the figure keeps its
  // proportions at any aspect ratio. At w = 1280, index 10 gives (0.35 + 0.12) * 1280 = 601.6.
  const double cx = (s.figure_x + s.figure_step * index) * w;
  const double head_y = s.head_y * h, head_r = s.head_radius * h;
  const double body_w = s.body_half_width * h, body_top = s.body_top * h;
  const double blob_x = s.blob_x * w, blob_y = s.blob_y * h, blob_r = s.blob_radius * h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // A grey texture: the same value on all three channels, so it is no person and no face.
      const double t = 120 + 30 * std::sin(x * 0.21) * std::cos(y * 0.17) + 20 * std::sin((x + 2 * y) * 0.05);
      p[0] = p[1] = p[2] = ClampByte(t);
      // Distances are taken from the pixel's centre, hence the 0.5.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - head_y;
      const std::array<unsigned char, 3>* colour = nullptr;
      // Body: shoulders rounded off the top edge of a block down to the bottom.
      if (y + 0.5 >= body_top && std::fabs(dx) <= body_w) {
        const double corner = body_w * 0.4;
        // ex and ey measure how far the pixel lies into the corner square, sideways and upwards.
        // Only when both are positive does the quarter circle decide; at h = 720 the corner is
        // 40.32, and a pixel near the block's tip, about 40 off both ways, stays grey.
        const double ex = std::fabs(dx) - (body_w - corner), ey = body_top + corner - (y + 0.5);
        if (ex <= 0 || ey <= 0 || ex * ex + ey * ey <= corner * corner) colour = &s.body;
      }
      // Tested after the body, so the head wins where the two overlap.
      if (dx * dx + dy * dy <= head_r * head_r) colour = &s.head;
      const double bx = x + 0.5 - blob_x, by = y + 0.5 - blob_y;
      if (bx * bx + by * by <= blob_r * blob_r) colour = &s.body;
      if (colour != nullptr) {
        p[0] = (*colour)[0];
        p[1] = (*colour)[1];
        p[2] = (*colour)[2];
      }
    }
  }
  return rgb;
}

std::vector<unsigned char> TurnClockwise(const std::vector<unsigned char>& img, int& w, int& h, int c, int rotation) {
  // Brings negative and larger angles into 0..359 first: -90 becomes 270, three turns. Zero turns
  // return a plain copy.
  const int turns = ((rotation % 360) + 360) % 360 / 90;
  std::vector<unsigned char> cur = img;
  for (int t = 0; t < turns; ++t) {
    std::vector<unsigned char> next(cur.size());
    // Clockwise: (x, y) of a w x h picture goes to (h - 1 - y, x) of the h x w one.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t from = (static_cast<size_t>(y) * w + x) * c;
        // The new rows are h pixels long. In a 4 x 2 picture, (0, 0) lands at (1, 0), pixel index
        // 1.
        const size_t to = (static_cast<size_t>(x) * h + (h - 1 - y)) * c;
        std::copy_n(&cur[from], c, &next[to]);
      }
    }
    cur.swap(next);
    // The next turn and the caller both rely on w and h describing the current buffer.
    std::swap(w, h);
  }
  return cur;
}

std::vector<unsigned char> RgbToSemiPlanar(const std::vector<unsigned char>& rgb, int w, int h, _VEKImgFmt fmt) {
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3 / 2);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    out[i] = ClampByte(0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2]);
  }
  unsigned char* chroma = out.data() + static_cast<size_t>(w) * h;
  for (int j = 0; j < h / 2; ++j) {
    for (int i = 0; i < w / 2; ++i) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        // k walks the 2 x 2 block: k / 2 is the row offset, k % 2 the column offset.
        const size_t p = (static_cast<size_t>(2 * j + k / 2) * w + 2 * i + k % 2) * 3;
        r += rgb[p] / 4.0;
        g += rgb[p + 1] / 4.0;
        b += rgb[p + 2] / 4.0;
      }
      // The weights sum to zero, so grey gives 128. Pure blue gives 255.5, which rounds to 256 and
      // needs the clamp.
      const unsigned char u = ClampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
      const unsigned char v = ClampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
      // A chroma row holds w / 2 pairs, so its stride is w bytes, as for luma.
      unsigned char* pair = chroma + static_cast<size_t>(j) * w + 2 * i;
      pair[0] = fmt == VEKIMGFMT_NV21 ? v : u;
      pair[1] = fmt == VEKIMGFMT_NV21 ? u : v;
    }
  }
  return out;
}

std::vector<unsigned char> HumanSegSceneFrame(int w, int h, int index, int rotation, _VEKImgFmt fmt,
                                              const HumanSegScene& scene) {
  const bool quarter = rotation % 180 != 0;
  // A quarter turn swaps the sides, so the scene is painted with them swapped: a 1280 x 720 frame
  // at 90 starts as 720 x 1280. TurnClockwise then updates uw and uh to the final size.
  int uw = quarter ? h : w, uh = quarter ? w : h;
  std::vector<unsigned char> turned = TurnClockwise(HumanSegSceneRgb(uw, uh, index, scene), uw, uh, 3, rotation);
  return RgbToSemiPlanar(turned, uw, uh, fmt);
}

}  // namespace test
}  // namespace vek
