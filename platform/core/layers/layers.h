// Builders of the layer types, one file each; the registry lists them.
#pragma once

#include "../vekcore_engine_layers.h"

namespace vek {
namespace core {

bool BuildConvolution(LayerBuild& b);
bool BuildDepthwiseConvolution(LayerBuild& b);
bool BuildDeconvolution(LayerBuild& b);
bool BuildInnerProduct(LayerBuild& b);
bool BuildPooling(LayerBuild& b);
bool BuildPadding(LayerBuild& b);
bool BuildReLU(LayerBuild& b);
bool BuildClip(LayerBuild& b);
bool BuildPReLU(LayerBuild& b);
bool BuildELU(LayerBuild& b);
bool BuildHardSigmoid(LayerBuild& b);
bool BuildPower(LayerBuild& b);
bool BuildPlainActivation(LayerBuild& b);  // Sigmoid, TanH, Swish, Mish, HardSwish, AbsVal, Exp
bool BuildSoftmax(LayerBuild& b);
bool BuildConcat(LayerBuild& b);
bool BuildEltwise(LayerBuild& b);
bool BuildResize(LayerBuild& b);
bool BuildPermute(LayerBuild& b);
bool BuildReshape(LayerBuild& b);
bool BuildSlice(LayerBuild& b);
bool BuildBatchNorm(LayerBuild& b);
bool BuildScale(LayerBuild& b);
bool BuildFlatten(LayerBuild& b);
bool BuildSplit(LayerBuild& b);
bool BuildIdentity(LayerBuild& b);
bool BuildOpenCVLayer(LayerBuild& b);
bool BuildTemporalBlend(LayerBuild& b);
bool BuildLut(LayerBuild& b);    // float table layer of face beauty (frame engines)
bool BuildLutu8(LayerBuild& b);  // its fixed-point twin
bool BuildChromaKeyDistance(LayerBuild& b);
bool BuildChromaKeyAlpha(LayerBuild& b);
void RegisterTemporalBlend();

}  // namespace core
}  // namespace vek
