/*
 * Draws hand pictures and writes the small networks and configuration files whose answers on those
 * pictures can be worked out by hand. HandDrawing paints upright, then turns and converts the
 * result; its rectangle and point methods apply the same turn, so expected positions match the
 * pixels. Each model's Write puts a network and its text files into an existing directory, and the
 * composite models create their sub-directories before calling the Write of their parts. Plane
 * order, weights and configuration text depend on each other, so a change to one usually needs a
 * change to the others.
 */
#include "support/handfixtures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

#include "support/tinynet.h"
#include "vek/vekbusiness.h"
#include "vek/vekfunc.h"

namespace vek {
namespace test {

namespace {

// The remainder of a negative angle is negative in C++, hence the added 360: -90 becomes 270 and
// gives 3, and 450 gives 1. Angles between quarter turns are rounded down.
int QuarterTurns(int rotation) {
  int r = rotation % 360;
  if (r < 0) r += 360;
  return r / 90;
}

// Right and bottom edges are exclusive, so a rectangle of width or height 0 contains no pixel.
bool Inside(const VEKRect_& r, int x, int y) {
  return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
}

// An upright rectangle in the caller's frame (pixel ranges turned with the picture).
VEKRect_ TurnRect(const VEKRect_& r, int turns, int uw, int uh) {
  // VEKRect_ is filled as top, left, width, height. uw and uh are the upright picture's size, not
  // the turned one's. The finger {48, 160, 24, 72} in 320 x 240 becomes {160, 240 - 48 - 72 = 120,
  // 72, 24} after one turn.
  switch (turns) {
    case 1:
      return {r.left, uh - r.top - r.height, r.height, r.width};
    case 2:
      return {uh - r.top - r.height, uw - r.left - r.width, r.width, r.height};
    case 3:
      return {uw - r.left - r.width, r.top, r.height, r.width};
    default:
      return r;
  }
}

// The directory must exist, since opening a file does not create it; a failed open makes the
// result false. Empty text still creates an empty file, which the "v2.md" marker relies on.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// The text is cut at 255 characters, so the output name has to stay short.
std::string HandModel::DefaultConfig() const {
  char text[256];
  if (version == 2) {
    // blob, input size, means, norm, minimum side, minimum fill
    std::snprintf(text, sizeof(text), "%s %d %d\n0 0 0 0.00392157\n4 0.3\n", output.c_str(), input_w, input_h);
  } else {
    // blob, input size, means, norm, channel, map flag, colour, fill, confirm, margin, skin rate,
    // five channel thresholds, minimum size, hot-point rate
    std::snprintf(text, sizeof(text),
                  "%s %d %d\n0 0 0 0.00392157\n0 1\n220 170 140\n3 3 3\n0.5\n0.4 0.4 0.4 0.4 0.4\n32\n0.2\n",
                  output.c_str(), input_w, input_h);
  }
  return text;
}

// With planes scaled to 0..1, skin scores 20 * (220 - 140) / 255 - 2 = 4.27, which the sigmoid
// turns into 0.99; black leaves only the bias, and sigmoid(-2) is 0.12.
bool HandModel::Write(const std::string& dir) const {
  // R - B over the planes in the order the version feeds them.
  const float gain = 20.f, bias = -2.f;
  // The weights follow the plane order, R first for version 2 and B first otherwise. Swapping them
  // would make the blue background score as the hand.
  std::vector<float> weights = version == 2 ? std::vector<float>{gain, 0.f, -gain} : std::vector<float>{-gain, 0.f, gain};
  TinyNet net = TinyNet::SigmoidHead("data", {1, 3, input_h, input_w}, output + "_score", weights, {bias});
  Json::Value pooling(Json::objectValue);
  pooling["pool"] = "ave";
  // Kernel and stride are equal, so cells do not overlap and 160 input pixels with pool 4 give 40
  // cells.
  pooling["kernel"] = pool;
  pooling["stride"] = pool;
  net.Layer("Pooling", output, {output + "_score"}, pooling);
  net.Output(output);
  const std::string base = dir + "/handsegment_fcn";
  if (!net.Write(base)) return false;
  if (!WriteText(dir + "/fcn.config", config.empty() ? DefaultConfig() : config)) return false;
  if (version == 2 && marker && !WriteText(dir + "/v2.md", "")) return false;
  return true;
}

std::vector<unsigned char> HandDrawing::UprightRGB() const {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* c = Inside(palm, x, y) || Inside(finger, x, y) ? kSkinRGB : kBackgroundRGB;
      // The dot is tested last so that it covers palm and finger.
      if (dot.width > 0 && Inside(dot, x, y)) c = kDotRGB;
      unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  }
  return rgb;
}

// Each upright pixel is copied to its turned place, then the RGB result is converted. At 90
// degrees a 320 x 240 picture becomes 240 x 320, and upright (0, 0) lands at (239, 0). w and h are
// set before the format is chosen, so every return path fills them; neither may be null.
std::vector<unsigned char> HandDrawing::Frame(int rotation, _VEKImgFmt fmt, int* w, int* h) const {
  const int turns = QuarterTurns(rotation);
  const std::vector<unsigned char> upright = UprightRGB();
  const int fw = turns % 2 ? height : width, fh = turns % 2 ? width : height;
  std::vector<unsigned char> rgb(upright.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int tx = x, ty = y;
      if (turns == 1) tx = height - 1 - y, ty = x;
      if (turns == 2) tx = width - 1 - x, ty = height - 1 - y;
      if (turns == 3) tx = y, ty = width - 1 - x;
      for (int k = 0; k < 3; ++k) {
        rgb[(static_cast<size_t>(ty) * fw + tx) * 3 + k] = upright[(static_cast<size_t>(y) * width + x) * 3 + k];
      }
    }
  }
  *w = fw;
  *h = fh;
  const size_t pixels = static_cast<size_t>(fw) * fh;
  std::vector<unsigned char> out;
  switch (fmt) {
    case VEKIMGFMT_RGB:
      return rgb;
    case VEKIMGFMT_BGR:
    case VEKIMGFMT_RGBA:
    case VEKIMGFMT_BGRA: {
      // Among these three formats only RGBA keeps red first, and only BGR has no alpha byte.
      const bool swap = fmt != VEKIMGFMT_RGBA, alpha = fmt != VEKIMGFMT_BGR;
      const int c = alpha ? 4 : 3;
      out.resize(pixels * c);
      for (size_t i = 0; i < pixels; ++i) {
        out[i * c + 0] = rgb[i * 3 + (swap ? 2 : 0)];
        out[i * c + 1] = rgb[i * 3 + 1];
        out[i * c + 2] = rgb[i * 3 + (swap ? 0 : 2)];
        if (alpha) out[i * c + 3] = 255;
      }
      return out;
    }
    case VEKIMGFMT_GRAY:
      out.resize(pixels);
      CvtColor(rgb.data(), VEKIMGFMT_RGB, out.data(), VEKIMGFMT_GRAY, fw, fh);
      return out;
    case VEKIMGFMT_NV12:
    case VEKIMGFMT_NV12_VIDEORANGE:
      out.resize(pixels * 3 / 2);
      CvtColor(rgb.data(), VEKIMGFMT_RGB, out.data(), fmt, fw, fh);
      return out;
    case VEKIMGFMT_NV21: {
      // The inner call takes the BGR case, which returns directly, so the recursion is one level
      // deep and writes the same w and h again.
      std::vector<unsigned char> bgr = Frame(rotation, VEKIMGFMT_BGR, w, h);
      out.resize(pixels * 3 / 2);
      CvtColor(bgr.data(), VEKIMGFMT_BGR, out.data(), VEKIMGFMT_NV21, fw, fh);
      return out;
    }
    default:
      // Formats no conversion reads: the RGB bytes, so that the buffer is large enough.
      return rgb;
  }
}

// This is the inverse of the mapping in Frame, and the two must change together. At 90 degrees the
// caller's (239, 0) leads back to upright (0, 0). The dot does not count: where it lies outside
// palm and finger the answer is false.
bool HandDrawing::IsHand(int rotation, int x, int y) const {
  const int turns = QuarterTurns(rotation);
  int ux = x, uy = y;  // the upright pixel shown at (x, y)
  if (turns == 1) ux = y, uy = height - 1 - x;
  if (turns == 2) ux = width - 1 - x, uy = height - 1 - y;
  if (turns == 3) ux = width - 1 - y, uy = x;
  return Inside(palm, ux, uy) || Inside(finger, ux, uy);
}

// The union of palm and finger is formed upright and turned once: the default hand gives {48, 128,
// 96, 168}, and {128, 24, 168, 96} at 90 degrees. An emptied rectangle still contributes its
// corner, so clearing just one of the two at {0, 0, 0, 0} stretches the result to the origin.
// Nothing is clipped to the picture.
VEKRect_ HandDrawing::RectIn(int rotation) const {
  const int top = std::min(palm.top, finger.top), left = std::min(palm.left, finger.left);
  const int bottom = std::max(palm.top + palm.height, finger.top + finger.height);
  const int right = std::max(palm.left + palm.width, finger.left + finger.width);
  return TurnRect({top, left, right - left, bottom - top}, QuarterTurns(rotation), width, height);
}

VEKRect_ HandDrawing::PalmIn(int rotation) const { return TurnRect(palm, QuarterTurns(rotation), width, height); }

VEKRect_ HandDrawing::DotIn(int rotation) const { return TurnRect(dot, QuarterTurns(rotation), width, height); }

// The tip is a point on the pixel grid's edges, not a pixel index, so the turns use height - y
// without the extra 1. The default tip (172, 48) becomes (192, 172) at 90 degrees, the middle of
// the turned finger's right edge.
VEKPointF_ HandDrawing::FingertipIn(int rotation) const {
  const float x = finger.left + finger.width / 2.f, y = static_cast<float>(finger.top);
  switch (QuarterTurns(rotation)) {
    case 1:
      return {height - y, x};
    case 2:
      return {width - x, height - y};
    case 3:
      return {y, width - x};
    default:
      return {x, y};
  }
}

namespace {

// Cells per side of each layer's square map, and below it the priors per cell. Together they give
// 1200 + 200 + 50 + 27 = 1477 priors, the default of box_priors and score_priors.
constexpr int kLayerMaps[4] = {20, 10, 5, 3};
constexpr int kLayerSizes[4] = {3, 2, 2, 3};

}  // namespace

// Size runs fastest, then column, row and layer. Layer 1, row 2, column 3, size 1 gives 1200 + (2
// * 10 + 3) * 2 + 1 = 1247. The arguments are not checked; layer must be 0 to 3.
int HandPriorIndex(int layer, int row, int column, int size) {
  int index = 0;
  for (int l = 0; l < layer; ++l) index += kLayerMaps[l] * kLayerMaps[l] * kLayerSizes[l];
  return index + (row * kLayerMaps[layer] + column) * kLayerSizes[layer] + size;
}

std::vector<float> HandDetectModel::BoxValues() const {
  std::vector<float> values(static_cast<size_t>(box_priors) * 4, 0.f);
  for (const Prior& p : priors) {
    // Priors beyond the blob are skipped, so box_priors can be set below a listed index. Indexes
    // must not be negative, and of two entries with one index the later wins.
    if (p.index >= box_priors) continue;
    for (int k = 0; k < 4; ++k) values[static_cast<size_t>(p.index) * 4 + k] = p.offsets[k];
  }
  return values;
}

std::vector<float> HandDetectModel::ScoreValues() const {
  std::vector<float> values(static_cast<size_t>(score_priors) * 2, 0.f);
  for (const Prior& p : priors) {
    if (p.index >= score_priors) continue;
    // A listed prior's two scores add up to 1, for example 0.1 and 0.9; unlisted ones keep 0 in
    // both.
    values[static_cast<size_t>(p.index) * 2] = 1.f - p.score;
    values[static_cast<size_t>(p.index) * 2 + 1] = p.score;
  }
  return values;
}

bool HandDetectModel::Write(const std::string& dir) const {
  TinyNet net;
  net.Input("Input_0_0", {1, 3, 160, 160});
  Json::Value pooling(Json::objectValue);
  pooling["pool"] = "ave";
  pooling["global"] = true;
  net.Layer("Pooling", "pooled", {"Input_0_0"}, pooling);
  const std::vector<float> boxes = BoxValues(), scores = ScoreValues();
  // Both outputs hang on the same three pooled means. The n x 3 weights are zero, so the bias
  // vector alone comes out, and its length sets the blob's size: 5908 box values and 2954 scores
  // by default.
  for (const auto& out : {std::make_pair(std::string("Concat_0_0"), &boxes),
                          std::make_pair(std::string("Permute_9_0"), &scores)}) {
    const int n = static_cast<int>(out.second->size());
    Json::Value inner(Json::objectValue);
    inner["num_output"] = n;
    net.Layer("InnerProduct", out.first, {"pooled"}, inner,
              {{{n, 3}, std::vector<float>(static_cast<size_t>(n) * 3, 0.f)}, {{n}, *out.second}});
    net.Output(out.first);
  }
  return net.Write(dir + "/handdetect") && WriteText(dir + "/ssd.config", config);
}

std::string HandSkeletonModel::DefaultConfig() const {
  return output + " " + std::to_string(input_w) + " " + std::to_string(input_h) + " " + std::to_string(channels()) +
         "\n";
}

// With byte values in the planes, a red dot scores 0.1 * 255 - 15 = 10.5, close to 1 after the
// sigmoid, while skin scores 0.1 * 50 - 15 = -10, close to 0. The dim channel has zero weights and
// stays at sigmoid(-5), about 0.007.
bool HandSkeletonModel::Write(const std::string& dir) const {
  // Planes in BGR order: R - G for the dot channels, nothing but a low bias for the dim one.
  std::vector<float> weights, bias;
  for (int k = 0; k < channels(); ++k) {
    // The dim channel comes after the lit ones, so channel numbers below points do not depend on
    // it.
    const bool lit = k < points;
    weights.insert(weights.end(), {0.f, lit ? -0.1f : 0.f, lit ? 0.1f : 0.f});
    bias.push_back(lit ? -15.f : -5.f);
  }
  TinyNet net = TinyNet::SigmoidHead("data", {1, 3, input_h, input_w}, output + "_score", weights, bias);
  Json::Value pooling(Json::objectValue);
  pooling["pool"] = "ave";
  pooling["kernel"] = pool;
  pooling["stride"] = pool;
  net.Layer("Pooling", output, {output + "_score"}, pooling);
  net.Output(output);
  return net.Write(dir + "/handskeleton_cnn") &&
         WriteText(dir + "/skeleton.config", config.empty() ? DefaultConfig() : config);
}

std::string HandSkeletonV2Model::DefaultJson() const {
  Json::Value root(Json::objectValue);
  root["version"] = "2.0.test";
  root["model_name"] = model_name;
  root["nn_inputblob_name"] = input_blob;
  root["nn_outputblob_name"] = output_blob;
  root["nn_input_width"] = input_w;
  root["nn_output_width"] = input_h;
  return Json::StyledWriter().write(root);
}

// The network's file name comes from model_name, so a custom json text has to name the same model
// and blobs.
bool HandSkeletonV2Model::Write(const std::string& dir) const {
  TinyNet net = TinyNet::Constant(input_blob, {1, 3, input_h, input_w}, output_blob, values, false);
  net.Output(output_blob);
  return net.Write(dir + "/" + model_name) && WriteText(dir + "/skeleton_v2.json", json.empty() ? DefaultJson() : json);
}

std::string HandPoseModel::DefaultModeJson() const {
  Json::Value root(Json::objectValue);
  root["version"] = "1.0.test";
  root["hand_detect"] = hand_detect;
  root["hand_skeleton"] = hand_skeleton;
  return Json::StyledWriter().write(root);
}

bool HandPoseModel::Write(const std::string& dir) const {
  const std::string seg = dir + "/handsegment_model", det = dir + "/handdetect", skel = dir + "/handskeleton_model";
  // The parent comes first because mkdir makes one level only. Its result is ignored so that an
  // existing directory can be reused; if creation really failed, the writes into it fail.
  for (const std::string& d : {dir, seg, det, skel}) ::mkdir(d.c_str(), 0755);
  // Only the key-point model depends on the mode. Segmenter and detector are both written whatever
  // hand_detect says.
  const bool skeleton_written = hand_skeleton == 2 ? skeleton_v2.Write(skel) : skeleton.Write(skel);
  return skeleton_written && segmenter.Write(seg) && detector.Write(det) &&
         WriteText(dir + "/mode.json", mode_json.empty() ? DefaultModeJson() : mode_json);
}

std::string GestureClassifyModel::DefaultConfig() const {
  // blob, input size, three means, one scale, the labels
  std::string text = output + " " + std::to_string(input_w) + " " + std::to_string(input_h) + "\n0 0 0 1\n";
  // The order of the lines ties each label to its class number, so labels must follow the order of
  // weights and bias.
  for (const std::string& label : labels) text += label + "\n";
  return text;
}

// The length of bias sets the number of classes, and weights must hold three values for each of
// them.
bool GestureClassifyModel::Write(const std::string& dir) const {
  TinyNet net;
  net.Input("data", {1, 3, input_h, input_w});
  Json::Value pooling(Json::objectValue);
  pooling["pool"] = "ave";
  pooling["global"] = true;
  net.Layer("Pooling", "plane_means", {"data"}, pooling);
  Json::Value inner(Json::objectValue);
  inner["num_output"] = classes();
  net.Layer("InnerProduct", output + "_scores", {"plane_means"}, inner,
            {{{classes(), 3}, weights}, {{classes()}, bias}});
  // One class per channel: {1, K, 1, 1}.
  Json::Value shape(Json::objectValue);
  shape["shape"] = Json::Value(Json::arrayValue);
  for (int d : {0, -1, 1, 1}) shape["shape"].append(d);
  net.Layer("Reshape", output, {output + "_scores"}, shape);
  net.Output(output);
  return net.Write(dir + "/gestureclassify_cnn") &&
         WriteText(dir + "/cnn.config", config.empty() ? DefaultConfig() : config);
}

std::vector<float> GestureClassifyModel::RawFor(const unsigned char rgb[3]) const {
  std::vector<float> raw;
  // The colour arrives as R, G, B and is reversed to the plane order of the weights. By default
  // skin (220, 170, 140) gives 1.4375, 0.65625 and 0.1875. The config text is not consulted, so
  // this holds for means 0 and scale 1 only.
  const float planes[3] = {static_cast<float>(rgb[2]), static_cast<float>(rgb[1]), static_cast<float>(rgb[0])};
  for (int k = 0; k < classes(); ++k) {
    raw.push_back(weights[3 * k] * planes[0] + weights[3 * k + 1] * planes[1] + weights[3 * k + 2] * planes[2] +
                  bias[k]);
  }
  return raw;
}

bool GestureModel::Write(const std::string& dir) const {
  const std::string seg = dir + "/handsegment_model", ssd = dir + "/handdetection_model", det = dir + "/handdetect",
                    cls = dir + "/gestureclassify_model";
  for (const std::string& d : {dir, seg, ssd, det, cls}) ::mkdir(d.c_str(), 0755);
  // An empty mode_config writes nothing but does not remove a "mode.config" already in the
  // directory.
  if (!mode_config.empty() && !WriteText(dir + "/mode.config", mode_config)) return false;
  return segmenter.Write(seg) && WriteSsdModelDir(ssd, detection) && hand_detector.Write(det) && classifier.Write(cls);
}

FingerTrackerModel::FingerTrackerModel(int input_w, int input_h) {
  gesture.segmenter.input_w = input_w;
  gesture.segmenter.input_h = input_h;
  gesture.segmenter.pool = 1;
  // B, G, R weights per class: "finger1" R / 16 - 4; "point" never; "palm" B / 64 - 2.
  gesture.classifier.weights = {0.f, 0.f, 1.f / 16, 0.f, 0.f, 0.f, 1.f / 64, 0.f, 0.f};
  gesture.classifier.bias = {-4.f, -4.f, -2.f};
}

bool FingerTrackerModel::Write(const std::string& dir) const {
  // The recogniser goes first because it creates "handsegment_model". The fallback is the
  // segmenter's DefaultConfig(), even when its own config text has been replaced.
  return gesture.Write(dir) &&
         WriteText(dir + "/handsegment_model/fcn_original.config",
                   original_config.empty() ? gesture.segmenter.DefaultConfig() : original_config);
}

// The picture size stays, and rectangles may leave it: the painter then shows just the part
// inside, while RectIn and FingertipIn still report the unclipped position.
HandDrawing MovedHand(const HandDrawing& hand, int dx, int dy) {
  HandDrawing moved = hand;
  for (VEKRect_* r : {&moved.palm, &moved.finger, &moved.dot}) {
    r->left += dx;
    r->top += dy;
  }
  return moved;
}

// Picture and rectangles grow together, so proportions stay: factor 2 gives 640 x 480 with the
// palm at {240, 256, 192, 192}. The original drawing is left unchanged.
HandDrawing ScaledHand(const HandDrawing& hand, int factor) {
  HandDrawing scaled = hand;
  scaled.width *= factor;
  scaled.height *= factor;
  for (VEKRect_* r : {&scaled.palm, &scaled.finger, &scaled.dot}) {
    *r = {r->top * factor, r->left * factor, r->width * factor, r->height * factor};
  }
  return scaled;
}

std::vector<unsigned char> FingerFrame(const HandDrawing& hand, const FingerStep& step, int rotation, _VEKImgFmt fmt,
                                       int* w, int* h) {
  HandDrawing drawn = MovedHand(hand, step.dx, step.dy);
  // All three rectangles are emptied, the dot included, since a remaining red square would keep
  // the frame from being plain background.
  if (!step.shown) drawn.palm = drawn.finger = drawn.dot = {0, 0, 0, 0};
  return drawn.Frame(rotation, fmt, w, h);
}

std::vector<std::vector<int>> MapFromText(const std::vector<std::string>& rows) {
  std::vector<std::vector<int>> map;
  for (const std::string& row : rows) {
    std::vector<int> cells;
    for (char c : row) cells.push_back(c == '1' || c == '#' ? 1 : 0);
    map.push_back(cells);
  }
  return map;
}

// Cells are appended row after row without padding, so rows should be equally long or later cells
// shift against the map's width. {"1.", ".1"} gives 0.9, 0.1, 0.1, 0.9.
std::vector<float> ScoresFromText(const std::vector<std::string>& rows, float hand, float other) {
  std::vector<float> scores;
  for (const std::string& row : rows) {
    for (char c : row) scores.push_back(c == '1' || c == '#' ? hand : other);
  }
  return scores;
}

}  // namespace test
}  // namespace vek
