// The shape recogniser's classifier, made in code: one 64 x 64 convolution of the stroke raster
// ("Input_0_0" {1, 1, 64, 64}) to 32 channels, "Convolution_5_0" {1, 32, 1, 1}.
//
//   vek::test::ShapeNet net = vek::test::ShapeNet::Constant(9);   // always class 9
//   vek::test::ShapeNet net = vek::test::ShapeNet::Templates();   // tells a circle from a square
//   vek::test::WriteShapeModel(dir, net);   // dir/model.json.en2 (sealed with the key set now), dir/model.bin
//
// Header-only: the demo program uses it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vekcore/vekcore_seal.h"

namespace vek {
namespace test {

struct ShapeNet {
  static constexpr int kClasses = 32;
  static constexpr int kSide = 64;
  static constexpr int kCells = kSide * kSide;

  std::vector<float> weights = std::vector<float>(static_cast<size_t>(kClasses) * kCells, 0.f);  // [class][row][col]
  std::vector<float> bias = std::vector<float>(kClasses, 0.f);

  // Zero weights, one large bias: every stroke gets class cls.
  static ShapeNet Constant(int cls, float score = 100.f) {
    ShapeNet net;
    net.bias[cls] = score;
    return net;
  }

  // Class 2 scores the stroke cells on a ring, class 4 those on an upright square outline, both of
  // the size a prepared stroke fills (cells 4 to 60); class 1 (a free stroke) wins when a stroke
  // lies on neither. Weights 0.5 on the band and a bias of half the band's size make the score
  // the number of stroke cells in the band, since the raster holds +1 on the stroke, -1 elsewhere.
  static ShapeNet Templates() {
    ShapeNet net;
    net.bias.assign(kClasses, -1.f);
    net.bias[1] = 1.f;
    auto band = [&](int cls, bool square) {
      int members = 0;
      for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
          double dx = c + 0.5 - 32.0, dy = r + 0.5 - 32.0;
          double d = square ? std::max(std::fabs(dx), std::fabs(dy)) : std::sqrt(dx * dx + dy * dy);
          if (std::fabs(d - 28.0) <= (square ? 3.0 : 2.0)) {
            net.weights[static_cast<size_t>(cls) * kCells + r * kSide + c] = 0.5f;
            ++members;
          }
        }
      }
      net.bias[cls] = 0.5f * members;
    };
    band(2, false);
    band(4, true);
    return net;
  }

  std::string Structure() const {
    return R"({
  "inputs": [ { "name": "Input_0_0", "shape": [1, 1, 64, 64] } ],
  "layers": [
    { "type": "Convolution", "name": "Convolution_5_0", "bottoms": ["Input_0_0"],
      "params": { "num_output": 32, "kernel": 64 },
      "blobs": [ { "offset": 0, "shape": [32, 1, 64, 64] }, { "offset": 524288, "shape": [32] } ] }
  ],
  "outputs": ["Convolution_5_0"]
})";
  }

  std::vector<unsigned char> Weights() const {
    std::vector<unsigned char> bytes((weights.size() + bias.size()) * sizeof(float));
    std::memcpy(bytes.data(), weights.data(), weights.size() * sizeof(float));
    std::memcpy(bytes.data() + weights.size() * sizeof(float), bias.data(), bias.size() * sizeof(float));
    return bytes;
  }
};

// Writes dir/model.json.en2 (the structure sealed with the model key set now) and dir/model.bin
// (plain weights). Answers the sealing code (10003 without a key) or 26 when a file cannot be
// written; the directory is created.
inline int WriteShapeModel(const std::string& dir, const ShapeNet& net) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(dir), ec);
  std::string text = net.Structure();
  std::vector<unsigned char> sealed;
  int code = SealModelBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sealed);
  if (code != 0) return code;
  std::ofstream structure(std::filesystem::u8path(dir + "/model.json.en2"), std::ios::binary);
  structure.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
  std::vector<unsigned char> bin = net.Weights();
  std::ofstream weights(std::filesystem::u8path(dir + "/model.bin"), std::ios::binary);
  weights.write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
  return structure.good() && weights.good() ? 0 : 26;
}

}  // namespace test
}  // namespace vek
