// Tiny ONNX models written byte by byte (the protobuf encoding of ModelProto), so that tests of the
// ONNX path need no converter and no download.
//
//   vek::test::OnnxModel m;
//   m.Input("x", {1, 3, 4, 4}).Output("y", {1, 2, 4, 4});
//   m.Initializer("w", {2, 3, 1, 1}, weights).Initializer("b", {2}, bias);
//   m.Node("Conv", {"x", "w", "b"}, {"c"}).Node("Sigmoid", {"c"}, {"y"});
//   std::vector<unsigned char> bytes = m.Bytes();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vek {
namespace test {

class OnnxModel {
 public:
  struct Attribute {
    std::string name;
    std::vector<int64_t> ints;  // an INTS attribute
  };

  OnnxModel& Input(const std::string& name, std::vector<int64_t> shape);
  OnnxModel& Output(const std::string& name, std::vector<int64_t> shape);
  OnnxModel& Initializer(const std::string& name, std::vector<int64_t> shape, std::vector<float> values);
  OnnxModel& Node(const std::string& op, std::vector<std::string> inputs, std::vector<std::string> outputs,
                  std::vector<Attribute> attributes = {});
  // Opset 11, IR version 7.
  std::vector<unsigned char> Bytes() const;
  bool Write(const std::string& path) const;

 private:
  std::vector<std::string> inputs_, outputs_, initializers_, nodes_;  // encoded messages
};

}  // namespace test
}  // namespace vek
