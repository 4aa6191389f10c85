// Model directories for the detection features, generated in code: networks whose outputs follow
// the colours of the input, so that a frame painted by the test has a known answer.
//
//   SSD (both versions): the base network turns the redness of the BGR planes (means undone) into
//   three maps at three scales; each conf score rates how well a prior box fits a red region (red
//   inside the box, none around it), and every loc record is zero, so each box is its prior. A red
//   square of a prior's size comes back as one box of class 1 around it, labelled by the
//   configuration's second word.
//
//   Body key points: channel k of the heat map peaks where a dot of KeyPointColour(k) sits.
//
//   vek::test::TempDir dir;
//   vek::test::SsdModelOptions shape;                      // 320 x 320, labels "background" "human"
//   ASSERT_TRUE(vek::test::WriteSsdModelDir(dir.path(), shape));
//   int side = shape.BoxSide(1);                        // 96: a red square of this size is found
//
// Also compiled into vekcli, which writes the same directories for its demos.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vek {
namespace test {

struct SsdModelOptions {
  int version = 1;          // 1: "ssd.config" + base, extra, loc, conf; 2: "v2.md" + "ssd.config" + model
  int input_size = 320;     // square network input, a multiple of 64
  std::string label0 = "background";
  std::string label1 = "human";
  float score_threshold = 0.5f;
  float nms_threshold = 0.2f;
  int top_k = 200;

  // Feature maps of input_size / 16, / 32 and / 64 cells a side.
  int MapSize(int layer) const { return input_size / (16 << layer); }
  int CellSize(int layer) const { return 16 << layer; }
  // Anchor 0 of every layer is a square of three cells; anchor 1 is 5 x 3 cells, anchor 2 3 x 5
  // (on the coarsest layer those reach the edges and are never candidates).
  int BoxSide(int layer) const { return 3 * CellSize(layer); }
  int PriorCount() const;
};

// Writes the model directory (created when missing). False when a file cannot be written.
bool WriteSsdModelDir(const std::string& dir, const SsdModelOptions& shape = SsdModelOptions());
// The "ssd.config" text the directory gets.
std::string SsdConfigText(const SsdModelOptions& shape);

struct BodySkeletonModelOptions {
  int input_w = 192, input_h = 256;  // heat maps of a quarter of that
  int points = 18;                   // at most KeyPointColourCount()
  int names = -1;                    // key-point names in the configuration; -1: as many as points
};

int KeyPointColourCount();
// RGB colour of key point k: saturated colours far from red, grey and black.
std::array<unsigned char, 3> KeyPointColour(int k);
const std::vector<std::string>& BodyKeyPointNames();  // the 18 names

// "bodyskeleton.config" and "bodyskeleton" (.json + .bin).
bool WriteBodySkeletonModelDir(const std::string& dir, const BodySkeletonModelOptions& shape = BodySkeletonModelOptions());
// dir\bodydetection_model (version 1, label "human") and dir\bodyskeleton_model.
bool WriteBodyDetectorModelDir(const std::string& dir, const BodySkeletonModelOptions& shape = BodySkeletonModelOptions());

// Frames: three bytes per pixel in BGR order.
// A grey-blue texture with no red in it.
std::vector<unsigned char> TexturedFrame(int w, int h, unsigned seed = 1);
void PaintRect(std::vector<unsigned char>& bgr, int w, int h, int x, int y, int rw, int rh,
               std::array<unsigned char, 3> bgr_colour);
void PaintDisc(std::vector<unsigned char>& bgr, int w, int h, float cx, float cy, float radius,
               std::array<unsigned char, 3> bgr_colour);
constexpr std::array<unsigned char, 3> kBgrRed = {0, 0, 255};
inline std::array<unsigned char, 3> RgbToBgr(std::array<unsigned char, 3> rgb) { return {rgb[2], rgb[1], rgb[0]}; }

}  // namespace test
}  // namespace vek
