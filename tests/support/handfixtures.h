// Fixtures of the hand features: a drawn hand in any format and rotation, and the skin-score
// network that the hand segmenters run on it.
//
//   vek::test::TempDir dir;
//   vek::test::HandModel model;                       // version 1, 160 x 160 -> 40 x 40
//   ASSERT_TRUE(model.Write(dir.path()));             // handsegment_fcn.json/.bin + fcn.config
//   vek::test::HandDrawing hand;                      // a palm with one finger, upright 320 x 240
//   int w, h;
//   std::vector<unsigned char> frame = hand.Frame(90, VEKIMGFMT_NV12, &w, &h);
//   vek::VEKRect_ where = hand.RectIn(90);             // the hand in that frame
//
// The network weighs the planes as R - B with a bias, takes a sigmoid and averages over
// pool x pool cells: a map cell of skin scores about 0.99, blue about 0, letterbox black 0.12.
#pragma once

#include <string>
#include <vector>

#include "support/detectionmodels.h"
#include "vek/vekimgdef.h"

namespace vek {
namespace test {

// Colours of the drawing (R, G, B).
constexpr unsigned char kSkinRGB[3] = {220, 170, 140};
constexpr unsigned char kBackgroundRGB[3] = {30, 60, 200};
constexpr unsigned char kDotRGB[3] = {255, 0, 0};

struct HandModel {
  int version = 1;       // 1 feeds BGR planes, 2 RGB planes
  int input_w = 160;
  int input_h = 160;
  int pool = 4;          // map cells of pool x pool input pixels
  std::string output = "hand_prob";
  std::string config;    // "fcn.config" text; empty: DefaultConfig()
  bool marker = true;    // write "v2.md" for version 2

  // The configuration the segmenter of `version` reads, with this model's blob and sizes.
  std::string DefaultConfig() const;
  // handsegment_fcn.json and .bin, "fcn.config" and, for version 2, an empty "v2.md" in dir.
  bool Write(const std::string& dir) const;
  int map_w() const { return input_w / pool; }
  int map_h() const { return input_h / pool; }
};

// A hand in an upright picture: a palm rectangle and one finger standing on its top edge.
struct HandDrawing {
  int width = 320;
  int height = 240;
  VEKRect_ palm = {120, 128, 96, 96};   // top, left, width, height
  VEKRect_ finger = {48, 160, 24, 72};
  VEKRect_ dot = {0, 0, 0, 0};          // a red square drawn over the rest when its width is above 0

  // The upright picture, packed RGB.
  std::vector<unsigned char> UprightRGB() const;
  // The caller's frame: the upright picture turned clockwise by rotation (a multiple of 90,
  // negative or above 360 allowed) in fmt; w and h receive its size.
  std::vector<unsigned char> Frame(int rotation, _VEKImgFmt fmt, int* w, int* h) const;
  // Whether the caller's pixel (x, y) at that rotation shows the hand.
  bool IsHand(int rotation, int x, int y) const;
  // The bounding rectangle of the hand, and the fingertip (middle of the finger's top edge) and the
  // palm, in the caller's frame at that rotation.
  VEKRect_ RectIn(int rotation) const;
  VEKPointF_ FingertipIn(int rotation) const;
  VEKRect_ PalmIn(int rotation) const;
  VEKRect_ DotIn(int rotation) const;
};

// The hand detector's network ("handdetect" and "ssd.config"): an inner product of the pooled
// input with zero weights, so that its outputs are its biases whatever the picture. Every prior
// has offsets 0 and hand score 0 unless listed.
struct HandDetectModel {
  struct Prior {
    int index;         // HandPriorIndex
    float offsets[4];  // centre x, centre y, log width, log height
    float score;       // hand score (the second of the prior's two class scores)
  };
  std::vector<Prior> priors;
  int box_priors = 1477;    // priors with their four offsets in "Concat_0_0"
  int score_priors = 1477;  // priors with their two scores in "Permute_9_0"
  std::string config = "0.6\n";

  std::vector<float> BoxValues() const;    // "Concat_0_0"
  std::vector<float> ScoreValues() const;  // "Permute_9_0"
  // handdetect.json and .bin and "ssd.config" in dir.
  bool Write(const std::string& dir) const;
};
// The position of a prior in the detector's list: layer 0..3, feature-map row and column, and the
// index of its minimum size within the layer.
int HandPriorIndex(int layer, int row, int column, int size);

// The version 1 key-point network ("handskeleton_cnn" and "skeleton.config"): per channel a 1 x 1
// convolution scoring how red a pixel is (R - G), a sigmoid and pool x pool average pooling, so
// that every one of `points` channels peaks on a red dot; with `dim`, one more channel stays below
// 0.3 everywhere.
struct HandSkeletonModel {
  int input_w = 96;
  int input_h = 96;
  int pool = 4;
  int points = 3;
  bool dim = true;
  std::string output = "heatmap";
  std::string config;  // "skeleton.config" text; empty: DefaultConfig()

  int channels() const { return points + (dim ? 1 : 0); }
  std::string DefaultConfig() const;
  bool Write(const std::string& dir) const;
};

// The version 2 key-point network: constant outputs (the pairs), and "skeleton_v2.json" naming
// it. input_w is written as "nn_input_width", input_h as "nn_output_width".
struct HandSkeletonV2Model {
  std::vector<float> values = {0.25f, 0.5f, 0.75f, 0.125f};
  int input_w = 64;
  int input_h = 48;
  std::string model_name = "handskeleton_v2";
  std::string input_blob = "input";
  std::string output_blob = "points";
  std::string json;  // "skeleton_v2.json" text; empty: DefaultJson()

  std::string DefaultJson() const;
  bool Write(const std::string& dir) const;
};

// A model directory of the key-point detector: "mode.json" and the sub-directories
// "handsegment_model", "handdetect" and "handskeleton_model" (the key-point model of
// hand_skeleton's version).
struct HandPoseModel {
  int hand_detect = 1;    // 2: the hand detector
  int hand_skeleton = 1;  // 2: key points of version 2
  std::string mode_json;  // empty: DefaultModeJson()
  HandModel segmenter;
  HandDetectModel detector;
  HandSkeletonModel skeleton;
  HandSkeletonV2Model skeleton_v2;

  std::string DefaultModeJson() const;
  bool Write(const std::string& dir) const;
};

// The gesture classifier's network ("gestureclassify_cnn" and "cnn.config"): the planes averaged
// over the whole input, then an inner product to one raw score per class,
// raw[k] = weights[3k] * B + weights[3k + 1] * G + weights[3k + 2] * R + bias[k] with B, G, R the
// plane means. With means 0 and scale 1 (the default) the planes hold the bytes, so a picture of
// one colour gives exact raw scores (weights and biases in 1/64 steps keep every sum exact).
struct GestureClassifyModel {
  int input_w = 16;
  int input_h = 16;
  std::string output = "gesture_raw";
  // Default: class 0 ("finger1") follows red, 1 ("point") green, 2 ("palm") blue: byte / 64 - 2.
  std::vector<float> weights = {0.f, 0.f, 1.f / 64, 0.f, 1.f / 64, 0.f, 1.f / 64, 0.f, 0.f};
  std::vector<float> bias = {-2.f, -2.f, -2.f};
  std::vector<std::string> labels = {"finger1", "point", "palm"};
  std::string config;  // "cnn.config" text; empty: DefaultConfig()

  int classes() const { return static_cast<int>(bias.size()); }
  std::string DefaultConfig() const;
  bool Write(const std::string& dir) const;
  // The raw scores of a picture of one colour (R, G, B), summed as the network sums them.
  std::vector<float> RawFor(const unsigned char rgb[3]) const;
};

// A model directory of the gesture recogniser: "mode.config" and the sub-directories
// "handsegment_model", "handdetection_model" (object detection, version 1, second label "hand"),
// "handdetect" and "gestureclassify_model".
struct GestureModel {
  std::string mode_config = "0\n";  // "mode.config" text; empty: no file
  HandModel segmenter;
  SsdModelOptions detection = HandLabelledSsd();
  HandDetectModel hand_detector;
  GestureClassifyModel classifier;

  static SsdModelOptions HandLabelledSsd() {
    SsdModelOptions options;
    options.label1 = "hand";
    return options;
  }
  bool Write(const std::string& dir) const;
};

// A model directory of the fingertip tracker: a recogniser's directory (segmentation as its hand
// finder) with "fcn_original.config", the tracker's own segmenter configuration, beside
// "fcn.config" in "handsegment_model". By default the segmenter's map cells are one input pixel
// (pool 1), so a hand moved by a multiple of the frame-to-input ratio moves its fingertip by
// exactly as much; and the classifier's "finger1" follows the red of the crop (R / 16 - 4), so the
// drawn hand reads "finger1" and a background frame, where no hand is found, reads nothing.
struct FingerTrackerModel {
  GestureModel gesture;
  std::string original_config;  // "fcn_original.config" text; empty: the segmenter's DefaultConfig()

  // input_w x input_h: the segmenter's network input.
  explicit FingerTrackerModel(int input_w = 160, int input_h = 120);
  bool Write(const std::string& dir) const;
};

// One frame of a pointing sequence: the drawn hand moved by (dx, dy), or a background frame.
struct FingerStep {
  int dx = 0;
  int dy = 0;
  bool shown = true;
};
// The frame of a step in fmt at rotation; a hand moved partly out of the picture is cut off there.
std::vector<unsigned char> FingerFrame(const HandDrawing& hand, const FingerStep& step, int rotation, _VEKImgFmt fmt,
                                       int* w, int* h);
// The drawing with every rectangle moved by (dx, dy).
HandDrawing MovedHand(const HandDrawing& hand, int dx, int dy);
// The drawing on a picture `factor` times as large, every rectangle scaled alike.
HandDrawing ScaledHand(const HandDrawing& hand, int factor);

// A 0/1 map from rows of text: '1' or '#' a cell of the hand, anything else 0.
std::vector<std::vector<int>> MapFromText(const std::vector<std::string>& rows);
// The same cells as planar scores of a network output: 0.9 for hand cells, 0.1 elsewhere.
std::vector<float> ScoresFromText(const std::vector<std::string>& rows, float hand = 0.9f, float other = 0.1f);

}  // namespace test
}  // namespace vek
