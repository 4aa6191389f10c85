/*
 * Writes small hand-weighted networks and their configuration files, and paints the frames that go
 * with them. The SSD writers build red maps, score them with fixed kernels and save the result
 * with a matching "ssd.config"; the body writer turns distances to a colour table into heat maps.
 * Kernels, configuration text and frame colours draw on the same constants, so a change to an
 * anchor, a mean or a blob name has to be carried through each place that uses it. The directory
 * writers create the directory first, then the configuration, then the networks, and stop at the
 * first failure.
 */
#include "support/detectionmodels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/tinynet.h"

namespace vek {
namespace test {

namespace {

// Plane means of the SSD input (blue, green, red), undone by the redness layer.
constexpr float kMeans[3] = {104.0f, 117.0f, 123.0f};
// Conf score of a prior: gain * (red inside - 2 * red around - 0.5), around = two cells wide.
constexpr float kFitGain = 20.0f;
constexpr float kRingWeight = 2.0f;
constexpr float kFitThreshold = 0.5f;
// Wide enough for the longest anchor and its margins: 5 + 2 * 2 = 9 cells. A larger anchor or
// margin needs a larger kernel, or the ring is cut off.
constexpr int kFitKernel = 9;
constexpr float kMargin = 2.0f;
// Anchor boxes in cells (width, height) and their factors against a layer's three-cell square.
// Odd cell counts, so that every box edge falls on a cell edge of its map.
constexpr float kAnchorCells[3][2] = {{3, 3}, {5, 3}, {3, 5}};
// Five cells against a three-cell side is 5 / 3; these factors must follow kAnchorCells, since the
// configuration describes with them the boxes that the kernels score.
constexpr float kAnchorFactors[3][2] = {{1, 1}, {5.0f / 3, 1}, {1, 5.0f / 3}};

// Body key points: colour match = 1 - L1 distance / kColourReach, then pooled to a quarter and
// blurred; the heat map logit is kHeatGain * (match - kHeatThreshold).
constexpr float kBodyMeans[3] = {0.48145765f, 0.45469216f, 0.40384352f};
constexpr float kBodyScale = 0.0039f;
// The table's levels are 0, 128 and 255, so two different colours are at least 127 apart in L1
// distance. A pixel of one therefore matches another at 1 - 127 / 100 = -0.27 at best, which the
// ReLU turns into 0.
constexpr float kColourReach = 100.0f;
constexpr float kHeatGain = 12.0f;
// A full match gives 12 * (1 - 0.3) = 8.4 and no match gives -3.6, so the logit changes sign at a
// match of 0.3.
constexpr float kHeatThreshold = 0.3f;
constexpr int kHeatPool = 4;

// RGB order, and the row index is the key point's channel in the heat map. Rows must stay
// distinct, or two channels would peak on the same dot.
const unsigned char kKeyPointColours[][3] = {
    {0, 0, 128},     {0, 0, 255},     {0, 128, 0},     {0, 128, 128},   {0, 128, 255},   {0, 255, 0},
    {0, 255, 128},   {0, 255, 255},   {128, 0, 255},   {128, 128, 255}, {128, 255, 0},   {128, 255, 128},
    {128, 255, 255}, {255, 0, 255},   {255, 128, 255}, {255, 255, 0},   {255, 255, 128}, {255, 255, 255},
};

std::string Path(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Replaces an existing file. Binary mode keeps each "\n" as the single byte given, on Windows too.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// create_directories returns false for a directory that already exists, so success is judged by
// whether the directory is there afterwards. The error_code forms report failure without throwing.
bool MakeDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

Json::Value Params(std::initializer_list<std::pair<const char*, Json::Value>> entries) {
  Json::Value p(Json::objectValue);
  for (const auto& e : entries) p[e.first] = e.second;
  return p;
}

Json::Value IntList(std::initializer_list<int> values) {
  Json::Value list(Json::arrayValue);
  for (int v : values) list.append(v);
  return list;
}

// Seven significant digits: 48 / 320 becomes "0.15" and 5 / 3 becomes "1.666667".
std::string Num(float v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.7g", v);
  return text;
}

// The redness of the BGR input, (R - (G + B) / 2) / 255, as 0 below a third and 1 above two
// thirds, averaged over cells of 16, 32 and 64 pixels.
void AddRedMaps(TinyNet& net, const std::string& input, const std::string names[3]) {
  // With the means undone the layer yields 3 * redness - 1, which puts a third at 0 and two thirds
  // at 1. Pure red gives 2 and is clipped to 1; black gives -1 and is clipped to 0. The weights
  // follow the BGR plane order.
  std::vector<float> weights = {-1.5f / 255, -1.5f / 255, 3.0f / 255};
  // The input planes already have the means subtracted, so the bias adds back their weighted sum:
  // 3 * (123 - 110.5) / 255 - 1, about -0.853.
  const float bias = 3.0f * (kMeans[2] - (kMeans[1] + kMeans[0]) / 2) / 255 - 1.0f;
  net.Layer("Convolution", "redness", {input}, Params({{"num_output", 1}, {"kernel", 1}}),
            {{{1, 3, 1, 1}, weights}, {{1}, {bias}}});
  net.Layer("Clip", "red", {"redness"}, Params({{"min", 0.0}, {"max", 1.0}}));
  for (int k = 0; k < 3; ++k) {
    // Kernel and stride are equal, so cells tile the input without overlap: a 320 pixel side
    // becomes 20, 10 and 5 cells.
    const int cell = 16 << k;
    net.Layer("Pooling", names[k], {"red"}, Params({{"pool", "ave"}, {"kernel", cell}, {"stride", cell}}));
  }
}

// Length shared by the unit cell centred on u and an interval of the given length centred on 0.
// For length 3, u = 1 gives 1.5 - 0.5 = 1, while u = 2 gives 1.5 - 1.5 = 0; cells farther out
// would go negative and are held at 0.
float Overlap(float u, float length) {
  return std::max(0.0f, std::min(u + 0.5f, length / 2) - std::max(u - 0.5f, -length / 2));
}

// Kernel of one anchor over a map of red fractions: red inside the box minus twice the red around it.
std::vector<float> FitKernel(float bw, float bh) {
  const int r = kFitKernel / 2;
  const float ow = bw + 2 * kMargin, oh = bh + 2 * kMargin;
  // For the 3 x 3 anchor the outer box is 7 x 7, so the areas are 9 inside and 49 - 9 = 40 in the
  // ring.
  const float inner_area = bw * bh, ring_area = ow * oh - inner_area;
  std::vector<float> k(kFitKernel * kFitKernel);
  for (int v = -r; v <= r; ++v) {
    for (int u = -r; u <= r; ++u) {
      const float in = Overlap(static_cast<float>(u), bw) * Overlap(static_cast<float>(v), bh);
      const float out = Overlap(static_cast<float>(u), ow) * Overlap(static_cast<float>(v), oh);
      // Dividing by the areas makes the inner weights sum to 20 and the ring weights to -40
      // whatever the anchor's shape, so scores of different anchors compare. For 3 x 3 that is 20
      // / 9 per inner cell and -1 per ring cell.
      k[(v + r) * kFitKernel + (u + r)] = kFitGain * (in / inner_area - kRingWeight * (out - in) / ring_area);
    }
  }
  return k;
}

// Conf logits of the three anchors of one map, two classes each (anchor-major, as the permuted
// output is read). class0_logit: the background logit of every anchor.
void AddConfConv(TinyNet& net, const std::string& name, const std::string& input, float class0_logit) {
  std::vector<float> weights(6 * kFitKernel * kFitKernel, 0.0f), bias(6, 0.0f);
  for (int a = 0; a < 3; ++a) {
    const std::vector<float> k = FitKernel(kAnchorCells[a][0], kAnchorCells[a][1]);
    // Channel 2a + 1 is class 1 of anchor a. Channel 2a keeps zero weights, so its logit is the
    // bias alone, whatever the picture shows.
    std::copy(k.begin(), k.end(), weights.begin() + (2 * a + 1) * kFitKernel * kFitKernel);
    bias[2 * a] = class0_logit;
    // An exact fit scores 20 - 10 = 10, an empty area -10, and an area red all over 20 - 40 - 10 =
    // -30, so a box lying inside a larger red region is rejected.
    bias[2 * a + 1] = -kFitGain * kFitThreshold;
  }
  // Padding by half the odd kernel keeps the map's size, which gives one set of scores per cell.
  net.Layer("Convolution", name, {input}, Params({{"num_output", 6}, {"kernel", kFitKernel}, {"pad", kFitKernel / 2}}),
            {{{6, 1, kFitKernel, kFitKernel}, weights}, {{6}, bias}});
}

// Three anchors of four values make 12 channels. A convolution with zero weights is used so that
// the output takes its height and width from the map.
void AddZeroLoc(TinyNet& net, const std::string& name, const std::string& input) {
  net.Layer("Convolution", name, {input}, Params({{"num_output", 12}, {"kernel", 1}}),
            {{{12, 1, 1, 1}, std::vector<float>(12, 0.0f)}, {{12}, std::vector<float>(12, 0.0f)}});
}

// Moves the channels last, so that the values of one cell lie together, anchor after anchor.
// Without it a reader would meet one channel's whole map before the next.
void AddNhwc(TinyNet& net, const std::string& name, const std::string& input) {
  net.Layer("Permute", name, {input}, Params({{"order", IntList({0, 2, 3, 1})}}));
}

std::string AspectText(bool layer1_shrunk) {
  // The text opens with the number of entries, three layers of three anchors, and each entry
  // carries its own length of 2.
  std::string text = "9";
  for (int k = 0; k < 3; ++k) {
    // At n = 320 the middle scale 120 / n stands for 120 pixels, while three cells of 32 are 96,
    // hence 96 / 120 = 0.8. The outer scales, 48 and 192, are already three cells of 16 and of 64.
    const float f = (layer1_shrunk && k == 1) ? 0.8f : 1.0f;
    for (int a = 0; a < 3; ++a) {
      text += "  2 " + Num(f * kAnchorFactors[a][0]) + " " + Num(f * kAnchorFactors[a][1]);
    }
  }
  return text;
}

// The base and extra blob names must equal those that SsdConfigText lists for version 1.
bool WriteV1Models(const std::string& dir) {
  const std::string base_names[3] = {"base_1", "base_2", "base_3"};
  TinyNet base;
  base.Input("Input_1");
  AddRedMaps(base, "Input_1", base_names);
  for (const std::string& n : base_names) base.Output(n);

  TinyNet extra, loc, conf;
  for (int k = 1; k <= 3; ++k) {
    const std::string i = std::to_string(k);
    extra.Input("extra_in_" + i);
    // Passes the base map through unchanged, so all three scales come from the base network.
    extra.Layer("Identity", "extra_" + i, {"extra_in_" + i});
    loc.Input("Input_" + i);
    AddZeroLoc(loc, "loc_conv_" + i, "Input_" + i);
    AddNhwc(loc, "Permute_" + i, "loc_conv_" + i);
    conf.Input("Input_" + i);
    // Scores leave this model as logits. With the background at 0, a softmax over the pair (0, s)
    // equals sigmoid(s), the value that the version 2 model computes itself.
    AddConfConv(conf, "conf_conv_" + i, "Input_" + i, 0.0f);
    AddNhwc(conf, "Permute_" + i, "conf_conv_" + i);
  }
  return base.Write(Path(dir, "base")) && extra.Write(Path(dir, "extra")) && loc.Write(Path(dir, "loc")) &&
         conf.Write(Path(dir, "conf"));
}

bool WriteV2Model(const std::string& dir) {
  const std::string maps[3] = {"map_1", "map_2", "map_3"};
  TinyNet net;
  net.Input("Input_1");
  AddRedMaps(net, "Input_1", maps);
  std::vector<std::string> locs, scores;
  for (int k = 0; k < 3; ++k) {
    const std::string i = std::to_string(k + 1);
    AddZeroLoc(net, "loc_conv_" + i, maps[k]);
    AddNhwc(net, "loc_nhwc_" + i, "loc_conv_" + i);
    // 0 keeps the batch size and -1 is worked out from the rest: a 20 x 20 map with 12 channels
    // becomes 1200 rows of 4.
    net.Layer("Reshape", "loc_rows_" + i, {"loc_nhwc_" + i}, Params({{"shape", IntList({0, -1, 4})}}));
    locs.push_back("loc_rows_" + i);
    // Scores as probabilities straight from the model; background never scores.
    AddConfConv(net, "conf_conv_" + i, maps[k], -30.0f);
    net.Layer("Sigmoid", "conf_prob_" + i, {"conf_conv_" + i});
    AddNhwc(net, "conf_nhwc_" + i, "conf_prob_" + i);
    net.Layer("Reshape", "conf_rows_" + i, {"conf_nhwc_" + i}, Params({{"shape", IntList({0, -1, 2})}}));
    scores.push_back("conf_rows_" + i);
  }
  // Rows are joined layer by layer, finest map first. Locs and scores are collected in the same
  // loop, so row i of one belongs to row i of the other; for a 320 input both have 1200 + 300 + 75
  // = 1575 rows.
  net.Layer("Concat", "loc", locs, Params({{"axis", 1}}));
  net.Layer("Concat", "scores", scores, Params({{"axis", 1}}));
  net.Output("loc").Output("scores");
  return net.Write(Path(dir, "model"));
}

}  // namespace

// Three anchors per cell; for a 320 input, 3 * (400 + 100 + 25) = 1575.
int SsdModelOptions::PriorCount() const {
  int n = 0;
  for (int k = 0; k < 3; ++k) n += MapSize(k) * MapSize(k) * 3;
  return n;
}

// The order of the fields is the format: there are no keys, and name lists are preceded by their
// count. A version other than 1 gets the version 2 layout, as in WriteSsdModelDir.
std::string SsdConfigText(const SsdModelOptions& shape) {
  const int n = shape.input_size;
  std::ostringstream text;
  text << "ssd\n" << n << " " << n << "\n2\n";
  if (shape.version == 1) {
    text << "3 base_1 base_2 base_3\n3 extra_in_1 extra_in_2 extra_in_3\n3 extra_1 extra_2 extra_3\n";
    // Layer scales 48/n, 120/n and 192/n; layer 1's anchors are shrunk by 0.8 to three cells.
    text << Num(48.0f / n) << " " << Num(192.0f / n) << "\n";
  } else {
    // Version 2 states grid sizes and box sides in cells and pixels, finest layer first, where
    // version 1 gives a scale range. The blob names must match WriteV2Model.
    text << "1 Input_1\n2 loc scores\n";
    for (int k = 0; k < 3; ++k) text << shape.MapSize(k) << " " << shape.MapSize(k) << " ";
    text << "\n";
    for (int k = 0; k < 3; ++k) text << shape.BoxSide(k) << " " << shape.BoxSide(k) << " ";
    text << "\n";
  }
  text << "0.1 0.2\n" << Num(kMeans[0]) << " " << Num(kMeans[1]) << " " << Num(kMeans[2]) << "\n";
  text << Num(shape.score_threshold) << " " << Num(shape.nms_threshold) << "\n";
  text << "0.0005 0.5 1.0 0.9\n" << shape.top_k << "\n";
  // Only version 1 needs the 0.8 correction, because version 2 takes its middle box side, 96
  // pixels at layer 1, directly.
  text << AspectText(shape.version == 1) << "\n";
  text << shape.label0 << " " << shape.label1 << "\n";
  return text.str();
}

bool WriteSsdModelDir(const std::string& dir, const SsdModelOptions& shape) {
  if (!MakeDir(dir) || !WriteText(Path(dir, "ssd.config"), SsdConfigText(shape))) return false;
  if (shape.version == 1) return WriteV1Models(dir);
  // "v2.md" is created empty; its presence, not its content, sets this directory apart from a
  // version 1 one.
  return WriteText(Path(dir, "v2.md"), "") && WriteV2Model(dir);
}

int KeyPointColourCount() { return static_cast<int>(sizeof(kKeyPointColours) / sizeof(kKeyPointColours[0])); }

std::array<unsigned char, 3> KeyPointColour(int k) {
  // An index past the table wraps around, so 18 gives colour 0 again. k must not be negative.
  const unsigned char* c = kKeyPointColours[k % KeyPointColourCount()];
  return {c[0], c[1], c[2]};
}

const std::vector<std::string>& BodyKeyPointNames() {
  static const std::vector<std::string> names = {
      "nose",    "neck",   "r_shoulder", "r_elbow", "r_wrist", "l_shoulder", "l_elbow", "l_wrist", "r_hip",
      "r_knee",  "r_ankle", "l_hip",     "l_knee",  "l_ankle", "r_eye",      "l_eye",   "r_ear",   "l_ear"};
  return names;
}

bool WriteBodySkeletonModelDir(const std::string& dir, const BodySkeletonModelOptions& shape) {
  // Channels are capped at the number of colours, since a wrapped colour would make two channels
  // peak on one dot.
  const int k = std::min(shape.points, KeyPointColourCount());
  // The names can be set apart from the channel count, which yields a configuration that disagrees
  // with the network.
  const int names = shape.names < 0 ? k : shape.names;
  std::ostringstream config;
  config << shape.input_w << " " << shape.input_h << " " << names;
  for (int i = 0; i < names; ++i) {
    const std::vector<std::string>& all = BodyKeyPointNames();
    // Past the 18 known names a numbered one is used, such as "point_18".
    config << " " << (static_cast<size_t>(i) < all.size() ? all[static_cast<size_t>(i)] : "point_" + std::to_string(i));
  }
  config << "\n";
  if (!MakeDir(dir) || !WriteText(Path(dir, "bodyskeleton.config"), config.str())) return false;

  // Input planes are (x - mean) * 0.0039 of R, G, B: undone, then compared with each colour.
  TinyNet net;
  net.Input("Input_1");
  std::vector<float> diff_w(3 * k * 3, 0.0f), diff_b(3 * k);
  for (int p = 0; p < k; ++p) {
    const std::array<unsigned char, 3> colour = KeyPointColour(p);
    for (int c = 0; c < 3; ++c) {
      // Output 3p + c reads plane c alone. Dividing by the scale gives x - mean, and the bias mean
      // - colour turns that into x - colour.
      diff_w[(3 * p + c) * 3 + c] = 1.0f / kBodyScale;
      diff_b[3 * p + c] = kBodyMeans[c] - colour[c];
    }
  }
  net.Layer("Convolution", "colour_diff", {"Input_1"}, Params({{"num_output", 3 * k}, {"kernel", 1}}),
            {{{3 * k, 3, 1, 1}, diff_w}, {{3 * k}, diff_b}});
  net.Layer("AbsVal", "colour_dist", {"colour_diff"});
  std::vector<float> match_w(k * 3 * k, 0.0f), match_b(k, 1.0f);
  for (int p = 0; p < k; ++p) {
    // Row p of the weights has 3k entries, of which the three distances of colour p get -1 / 100.
    // With the bias of 1 this gives the match.
    for (int c = 0; c < 3; ++c) match_w[p * 3 * k + 3 * p + c] = -1.0f / kColourReach;
  }
  net.Layer("Convolution", "colour_match", {"colour_dist"}, Params({{"num_output", k}, {"kernel", 1}}),
            {{{k, 3 * k, 1, 1}, match_w}, {{k}, match_b}});
  // Writes back into "colour_match", so the pooling below reads the clipped values. Unclipped, a
  // pixel far from the colour would be strongly negative and drag down the average of a cell that
  // the dot only partly covers.
  net.Layer("ReLU", "match_relu", {"colour_match"}, Json::Value(Json::objectValue), {}, {"colour_match"});
  net.Layer("Pooling", "heat_cells", {"colour_match"},
            Params({{"pool", "ave"}, {"kernel", kHeatPool}, {"stride", kHeatPool}}));
  // Stride 1 with padding 1 keeps the map's size, while averaging over neighbours favours the
  // middle of a dot over its rim.
  net.Layer("Pooling", "heat_blur", {"heat_cells"}, Params({{"pool", "ave"}, {"kernel", 3}, {"stride", 1}, {"pad", 1}}));
  // One group per channel scales each heat map on its own, without mixing key points.
  net.Layer("Convolution", "Convolution_384", {"heat_blur"},
            Params({{"num_output", k}, {"kernel", 1}, {"group", k}}),
            {{{k, 1, 1, 1}, std::vector<float>(k, kHeatGain)}, {{k}, std::vector<float>(k, -kHeatGain * kHeatThreshold)}});
  net.Output("Convolution_384");
  return net.Write(Path(dir, "bodyskeleton"));
}

bool WriteBodyDetectorModelDir(const std::string& dir, const BodySkeletonModelOptions& shape) {
  // The defaults are what the body detector needs here: version 1 with "human" as the label of
  // class 1.
  SsdModelOptions ssd;
  return MakeDir(dir) && WriteSsdModelDir(Path(dir, "bodydetection_model"), ssd) &&
         WriteBodySkeletonModelDir(Path(dir, "bodyskeleton_model"), shape);
}

std::vector<unsigned char> TexturedFrame(int w, int h, unsigned seed) {
  std::vector<unsigned char> bgr(static_cast<size_t>(w) * h * 3);
  // Unsigned arithmetic wraps by definition, so one seed gives the same noise sequence on each
  // run.
  unsigned state = seed * 2654435761u + 12345u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte of the state, as the low bits of such a generator repeat quickly. The
      // result lies in -12..11.
      const int noise = static_cast<int>((state >> 24) % 24) - 12;
      const float wave = 30.0f * std::sin(x * 0.021f + std::cos(y * 0.013f) * 2.0f) + 20.0f * std::cos(y * 0.037f);
      // The waves stay within 50 of 120, so grey runs from about 58 to 181, inside the limits.
      // Blue and green lie 20 and 8 above red, which makes redness -14 / 255 and the red maps 0.
      const int grey = std::min(std::max(static_cast<int>(120 + wave) + noise, 40), 200);
      unsigned char* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(std::min(grey + 20, 255));  // a blue cast: never red
      p[1] = static_cast<unsigned char>(std::min(grey + 8, 255));
      p[2] = static_cast<unsigned char>(grey);
    }
  }
  return bgr;
}

void PaintRect(std::vector<unsigned char>& bgr, int w, int h, int x, int y, int rw, int rh,
               std::array<unsigned char, 3> bgr_colour) {
  // Clipped to the frame with exclusive ends: x = -5 and rw = 10 paint columns 0 to 4. A rectangle
  // fully outside, or with no size, paints nothing.
  for (int row = std::max(y, 0); row < std::min(y + rh, h); ++row) {
    for (int col = std::max(x, 0); col < std::min(x + rw, w); ++col) {
      unsigned char* p = &bgr[(static_cast<size_t>(row) * w + col) * 3];
      p[0] = bgr_colour[0];
      p[1] = bgr_colour[1];
      p[2] = bgr_colour[2];
    }
  }
}

void PaintDisc(std::vector<unsigned char>& bgr, int w, int h, float cx, float cy, float radius,
               std::array<unsigned char, 3> bgr_colour) {
  const int y0 = std::max(static_cast<int>(std::floor(cy - radius)), 0);
  const int y1 = std::min(static_cast<int>(std::ceil(cy + radius)), h - 1);
  const int x0 = std::max(static_cast<int>(std::floor(cx - radius)), 0);
  const int x1 = std::min(static_cast<int>(std::ceil(cx + radius)), w - 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // Distance is taken from the pixel's centre. With cx = 10 and radius 2 the box spans columns
      // 8 to 12, but column 12 has its centre 2.5 away and is skipped, so at most columns 8 to 11
      // are painted.
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      if (dx * dx + dy * dy > radius * radius) continue;
      unsigned char* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = bgr_colour[0];
      p[1] = bgr_colour[1];
      p[2] = bgr_colour[2];
    }
  }
}

}  // namespace test
}  // namespace vek
