// "opencv:<Type>": a layer of OpenCV's DNN module by its own type name, for operators the format
// does not name. OpenCV checks the parameters of few of its layers (a bad one crashes it in shape
// inference or the first run), so only the types listed here are handed over, each with its own
// parameters (finite numbers) and blob and input counts checked; any other type is unknown.
#include <cmath>
#include <mutex>

#include "layers.h"
#include "../vekcore_testhooks.h"

namespace vek {
namespace core {

namespace {

// Element-wise activations: one input, one output, no weights.
struct OpenCVType {
  const char* name;
  std::vector<const char*> floats;  // the parameters it takes, all optional
};

const std::vector<OpenCVType>& OpenCVTypes() {
  static const std::vector<OpenCVType> types = {
      {"AbsVal", {}},
      {"BNLL", {}},
      {"TanH", {}},
      {"Sigmoid", {}},
      {"Swish", {}},
      {"Mish", {}},
      {"ELU", {"alpha"}},
      {"ReLU6", {"min_value", "max_value"}},
      {"Power", {"power", "scale", "shift"}},
      {"Exp", {"base", "scale", "shift"}},
  };
  return types;
}

std::mutex g_test_types_lock;
std::set<std::string>& TestTypes() {
  static auto* types = new std::set<std::string>;
  return *types;
}

}  // namespace

bool IsAllowedOpenCVLayer(const std::string& type) {
  for (const OpenCVType& t : OpenCVTypes()) {
    if (type == t.name) return true;
  }
  std::lock_guard<std::mutex> guard(g_test_types_lock);
  return TestTypes().count(type) != 0;
}

bool BuildOpenCVLayer(LayerBuild& b) {
  const std::string type = b.layer.type.substr(std::string("opencv:").size());
  const OpenCVType* known = nullptr;
  for (const OpenCVType& t : OpenCVTypes()) {
    if (type == t.name) known = &t;
  }
  if (known == nullptr && !IsAllowedOpenCVLayer(type)) return b.Fail("names an OpenCV layer type that is not handed over");
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1)) return false;
  if (known != nullptr) {
    for (const char* key : known->floats) {
      float value = 0.0f;
      if (!b.Has(key)) continue;
      if (!b.Float(key, &value)) return false;
      if (!std::isfinite(value)) return b.Fail(std::string("\"") + key + "\" must be finite");
      b.out.set(key, value);
    }
  }
  if (!b.LoadBlobs(0, 0)) return false;
  if (!b.Finish()) return false;
  b.out.type = type;
  return true;
}

}  // namespace core

void AllowOpenCVLayerForTests(const std::string& type) {
  std::lock_guard<std::mutex> guard(core::g_test_types_lock);
  core::TestTypes().insert(type);
}

}  // namespace vek
