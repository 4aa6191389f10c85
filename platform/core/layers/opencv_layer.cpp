// "opencv:<Type>": any layer of OpenCV's DNN module by its own type name, for operators the format
// does not name. Parameters pass unchanged (numbers, texts, booleans, lists of numbers); blobs load
// as floats. Nothing is checked here: OpenCV refuses what it does not understand.
#include "layers.h"

namespace vek {
namespace core {

bool BuildOpenCVLayer(LayerBuild& b) {
  std::string type = b.layer.type.substr(std::string("opencv:").size());
  if (type.empty()) return b.Fail("names no OpenCV layer type");
  for (const std::string& key : b.layer.params.getMemberNames()) {
    const Json::Value& v = b.layer.params[key];
    if (v.isBool()) {
      b.out.set(key, v.asBool());
    } else if (v.isInt()) {
      b.out.set(key, v.asInt());
    } else if (v.isNumeric()) {
      b.out.set(key, v.asDouble());
    } else if (v.isString()) {
      b.out.set(key, v.asString());
    } else if (v.isArray() && !v.empty()) {
      bool ints = true;
      std::vector<double> values;
      for (const Json::Value& e : v) {
        if (!e.isNumeric()) return b.Fail("parameter \"" + key + "\": lists must hold numbers");
        ints = ints && e.isInt();
        values.push_back(e.asDouble());
      }
      if (ints) {
        std::vector<int> iv(values.begin(), values.end());
        b.out.set(key, cv::dnn::DictValue::arrayInt(iv.data(), static_cast<int>(iv.size())));
      } else {
        b.out.set(key, cv::dnn::DictValue::arrayReal(values.data(), static_cast<int>(values.size())));
      }
    } else {
      return b.Fail("parameter \"" + key + "\" must be a number, text, boolean or list of numbers");
    }
  }
  if (!b.layer.args.empty()) return b.Fail("takes no positional parameters");
  if (!b.LoadBlobs(0, 64)) return false;
  b.out.type = type;
  return true;
}

}  // namespace core
}  // namespace vek
