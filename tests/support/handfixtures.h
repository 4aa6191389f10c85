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

#include "vek/vekimgdef.h"

namespace vek {
namespace test {

// Colours of the drawing (R, G, B).
constexpr unsigned char kSkinRGB[3] = {220, 170, 140};
constexpr unsigned char kBackgroundRGB[3] = {30, 60, 200};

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
};

// A 0/1 map from rows of text: '1' or '#' a cell of the hand, anything else 0.
std::vector<std::vector<int>> MapFromText(const std::vector<std::string>& rows);
// The same cells as planar scores of a network output: 0.9 for hand cells, 0.1 elsewhere.
std::vector<float> ScoresFromText(const std::vector<std::string>& rows, float hand = 0.9f, float other = 0.1f);

}  // namespace test
}  // namespace vek
