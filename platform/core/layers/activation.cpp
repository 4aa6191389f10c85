// Element-wise activations.
//   "ReLU" (negative_slope: leaky), "Clip" (min, max; ReLU6 by default), "PReLU" (one slope per
//   channel, weight blob [C]), "ELU" (alpha), "HardSigmoid" (alpha, beta), "Power" ((shift + scale x) ^ power),
//   and "Sigmoid", "TanH", "Swish", "Mish", "HardSwish", "AbsVal", "Exp" without parameters.
#include "layers.h"

namespace vek {
namespace core {

namespace {

bool OneToOne(LayerBuild& b) { return b.Bottoms(1, 1) && b.Tops(1, 1); }

}  // namespace

bool BuildReLU(LayerBuild& b) {
  float slope = 0.f;
  if (!OneToOne(b) || !b.Float("negative_slope", &slope) || !b.Finish() || !b.LoadBlobs(0, 0)) return false;
  b.out.type = "ReLU";
  b.out.set("negative_slope", slope);
  return true;
}

bool BuildClip(LayerBuild& b) {
  float lo = 0.f, hi = 6.f;
  if (!OneToOne(b) || !b.Float("min", &lo) || !b.Float("max", &hi) || !b.Finish() || !b.LoadBlobs(0, 0)) return false;
  if (!(lo <= hi)) return b.Fail("\"min\" must not exceed \"max\"");
  b.out.type = "ReLU6";
  b.out.set("min_value", lo);
  b.out.set("max_value", hi);
  return true;
}

bool BuildPReLU(LayerBuild& b) {
  if (!OneToOne(b) || !b.Finish() || !b.LoadBlobs(1, 1)) return false;
  b.out.blobs[0] = b.out.blobs[0].reshape(1, 1);
  b.out.type = "PReLU";
  return true;
}

bool BuildELU(LayerBuild& b) {
  float alpha = 1.f;
  if (!OneToOne(b) || !b.Float("alpha", &alpha) || !b.Finish() || !b.LoadBlobs(0, 0)) return false;
  b.out.type = "ELU";
  b.out.set("alpha", alpha);
  return true;
}

bool BuildHardSigmoid(LayerBuild& b) {
  float alpha = 0.2f, beta = 0.5f;
  if (!OneToOne(b) || !b.Float("alpha", &alpha) || !b.Float("beta", &beta) || !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  b.out.type = "HardSigmoid";
  b.out.set("alpha", alpha);
  b.out.set("beta", beta);
  return true;
}

bool BuildPower(LayerBuild& b) {
  float power = 1.f, scale = 1.f, shift = 0.f;
  if (!OneToOne(b) || !b.Float("power", &power) || !b.Float("scale", &scale) || !b.Float("shift", &shift) ||
      !b.Finish() || !b.LoadBlobs(0, 0)) {
    return false;
  }
  b.out.type = "Power";
  b.out.set("power", power);
  b.out.set("scale", scale);
  b.out.set("shift", shift);
  return true;
}

bool BuildPlainActivation(LayerBuild& b) {
  if (!OneToOne(b) || !b.Finish() || !b.LoadBlobs(0, 0)) return false;
  b.out.type = b.layer.type;  // these types carry OpenCV's names
  return true;
}

}  // namespace core
}  // namespace vek
