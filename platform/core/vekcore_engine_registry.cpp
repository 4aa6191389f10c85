// The layer types of the model format, one line per operator (layers/*.cpp).
#include <mutex>

#include "layers/layers.h"

namespace vek {
namespace core {

namespace {

// Maps the layer type names of a model to the functions that build them. FindLayerType searches
// this table first and then the OpenCV prefix entry, while RegisterCoreLayers separately runs the
// TemporalBlend registration once per process.
const LayerType kLayerTypes[] = {
    {"Convolution", BuildConvolution},
    {"DepthwiseConvolution", BuildDepthwiseConvolution},
    {"Deconvolution", BuildDeconvolution},
    {"InnerProduct", BuildInnerProduct},
    {"Pooling", BuildPooling},
    {"Padding", BuildPadding},
    {"ReLU", BuildReLU},
    {"Clip", BuildClip},
    {"PReLU", BuildPReLU},
    {"ELU", BuildELU},
    {"HardSigmoid", BuildHardSigmoid},
    {"Power", BuildPower},
    {"Sigmoid", BuildPlainActivation},
    {"TanH", BuildPlainActivation},
    {"Swish", BuildPlainActivation},
    {"Mish", BuildPlainActivation},
    {"HardSwish", BuildPlainActivation},
    {"AbsVal", BuildPlainActivation},
    {"Exp", BuildPlainActivation},
    {"Softmax", BuildSoftmax},
    {"Concat", BuildConcat},
    {"Eltwise", BuildEltwise},
    {"Resize", BuildResize},
    {"Permute", BuildPermute},
    {"Reshape", BuildReshape},
    {"Slice", BuildSlice},
    {"BatchNorm", BuildBatchNorm},
    {"Scale", BuildScale},
    {"Flatten", BuildFlatten},
    {"Split", BuildSplit},
    {"Identity", BuildIdentity},
    {"Dropout", BuildIdentity},
    {"TemporalBlend", BuildTemporalBlend},
    {"Lut", BuildLut},
    {"Lutu8", BuildLutu8},
    {"ChromaKeyDistance", BuildChromaKeyDistance},
    {"ChromaKeyAlpha", BuildChromaKeyAlpha},
};

const LayerType kOpenCVLayer = {"opencv:", BuildOpenCVLayer};

}  // namespace

const LayerType* FindLayerType(const std::string& name) {
  for (const LayerType& t : kLayerTypes) {
    if (name == t.name) return &t;
  }
  // The prefix has 7 characters, so "opencv:Foo" puts "Foo" to the allow-list. A shorter name
  // already fails the comparison, which keeps substr(7) from throwing. The shared entry holds just
  // the prefix, so the caller still needs the full name to know which layer was meant.
  if (name.compare(0, 7, kOpenCVLayer.name) == 0 && IsAllowedOpenCVLayer(name.substr(7))) return &kOpenCVLayer;
  return nullptr;
}

// Registered to the end of the process (OpenCV's factory may be destroyed before our statics).
void RegisterCoreLayers() {
  static std::once_flag once;
  // Later calls do nothing; if the registration throws, the flag stays unset and the next call
  // tries again.
  std::call_once(once, [] { RegisterTemporalBlend(); });
}

}  // namespace core
}  // namespace vek
