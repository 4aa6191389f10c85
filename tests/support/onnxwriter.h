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
    bool single = false;        // an INT attribute: ints[0]
  };

  OnnxModel& Input(const std::string& name, std::vector<int64_t> shape);
  OnnxModel& Output(const std::string& name, std::vector<int64_t> shape);
  OnnxModel& Initializer(const std::string& name, std::vector<int64_t> shape, std::vector<float> values);
  // An initializer of any element type with exactly these raw bytes (for models that lie about
  // their sizes).
  OnnxModel& RawInitializer(const std::string& name, std::vector<int64_t> shape, const std::string& raw,
                            int data_type = 1);
  // The opset of the default domain (11 unless set).
  OnnxModel& Opset(int64_t version);
  OnnxModel& Node(const std::string& op, std::vector<std::string> inputs, std::vector<std::string> outputs,
                  std::vector<Attribute> attributes = {});
  // IR version 7.
  std::vector<unsigned char> Bytes() const;
  bool Write(const std::string& path) const;

 private:
  std::vector<std::string> inputs_, outputs_, initializers_, nodes_;  // encoded messages
  int64_t opset_ = 11;
};

}  // namespace test
}  // namespace vek
