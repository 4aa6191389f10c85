/*
 * Serialises small ONNX models by hand, without a protobuf library. The builder methods each
 * encode their part at once and append the bytes to a list; Bytes wraps those lists into a graph
 * and the graph into a model, and Write saves the result. Nested messages are built from the
 * inside out, because a field's length precedes its content.
 */
#include "support/onnxwriter.h"

#include <cstring>
#include <fstream>

namespace vek {
namespace test {

namespace {

// Protobuf wire format: varints (type 0) and length-delimited fields (type 2).
void Varint(std::string& out, uint64_t v) {
  // Seven bits at a time, lowest first, with the high bit set on all but the last byte: 300
  // becomes 0xAC 0x02. Zero still yields one byte.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void IntField(std::string& out, int field, int64_t v) {
  // The key is the field number shifted by three, with wire type 0 in the low bits: field 1 gives
  // 8, field 20 gives 160 and so takes two bytes.
  Varint(out, static_cast<uint64_t>(field) << 3);
  // A negative value is written as its 64-bit two's complement, which takes ten bytes.
  Varint(out, static_cast<uint64_t>(v));
}

void BytesField(std::string& out, int field, const std::string& bytes) {
  // Wire type 2 serves strings, raw bytes and nested messages alike; field 2 gives the key 0x12.
  Varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  Varint(out, bytes.size());
  out += bytes;
}

// ValueInfoProto{name = 1, type = 2: TypeProto{tensor_type = 1: {elem_type = 1, shape = 2}}}.
std::string ValueInfo(const std::string& name, const std::vector<int64_t>& shape) {
  std::string dims;
  for (int64_t d : shape) {
    std::string dim;
    IntField(dim, 1, d);  // Dimension.dim_value
    BytesField(dims, 1, dim);
  }
  std::string tensor;
  IntField(tensor, 1, 1);  // FLOAT
  // Written even for an empty shape, which then reads as a known shape with no dimensions, a
  // scalar.
  BytesField(tensor, 2, dims);
  std::string type;
  BytesField(type, 1, tensor);
  std::string info;
  BytesField(info, 1, name);
  BytesField(info, 2, type);
  return info;
}

}  // namespace

OnnxModel& OnnxModel::Input(const std::string& name, std::vector<int64_t> shape) {
  inputs_.push_back(ValueInfo(name, shape));
  return *this;
}

OnnxModel& OnnxModel::Output(const std::string& name, std::vector<int64_t> shape) {
  outputs_.push_back(ValueInfo(name, shape));
  return *this;
}

// TensorProto{dims = 1, data_type = 2, name = 8, raw_data = 9}.
OnnxModel& OnnxModel::Initializer(const std::string& name, std::vector<int64_t> shape, std::vector<float> values) {
  std::string tensor;
  for (int64_t d : shape) IntField(tensor, 1, d);
  IntField(tensor, 2, 1);
  BytesField(tensor, 8, name);
  // Copies the floats as they lie in memory; raw_data is little-endian, so this relies on a
  // little-endian host. The count is not checked against the shape: {2, 3} needs six values, 24
  // bytes.
  BytesField(tensor, 9, std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
  initializers_.push_back(tensor);
  return *this;
}

OnnxModel& OnnxModel::RawInitializer(const std::string& name, std::vector<int64_t> shape, const std::string& raw,
                                     int data_type) {
  // Shape, type code and bytes go in as given, with no check that they agree, so a test can also
  // store types other than float.
  std::string tensor;
  for (int64_t d : shape) IntField(tensor, 1, d);
  IntField(tensor, 2, data_type);
  BytesField(tensor, 8, name);
  BytesField(tensor, 9, raw);
  initializers_.push_back(tensor);
  return *this;
}

OnnxModel& OnnxModel::Opset(int64_t version) {
  opset_ = version;
  return *this;
}

// NodeProto{input = 1, output = 2, name = 3, op_type = 4, attribute = 5: {name = 1, ints = 8, type = 20}}.
OnnxModel& OnnxModel::Node(const std::string& op, std::vector<std::string> inputs, std::vector<std::string> outputs,
                           std::vector<Attribute> attributes) {
  std::string node;
  for (const std::string& i : inputs) BytesField(node, 1, i);
  for (const std::string& o : outputs) BytesField(node, 2, o);
  // The running index keeps node names distinct: a Conv added first is "Conv_0", a second one
  // right after it "Conv_1".
  BytesField(node, 3, op + "_" + std::to_string(nodes_.size()));
  BytesField(node, 4, op);
  for (const Attribute& a : attributes) {
    std::string attr;
    BytesField(attr, 1, a.name);
    // A single attribute with no value falls through to the list form and becomes an empty INTS.
    if (a.single && !a.ints.empty()) {
      IntField(attr, 3, a.ints[0]);
      IntField(attr, 20, 2);  // INT
    } else {
      for (int64_t v : a.ints) IntField(attr, 8, v);
      IntField(attr, 20, 7);  // INTS
    }
    BytesField(node, 5, attr);
  }
  nodes_.push_back(node);
  return *this;
}

// ModelProto{ir_version = 1, producer_name = 2, graph = 7, opset_import = 8: {domain = 1, version = 2}};
// GraphProto{node = 1, name = 2, initializer = 5, input = 11, output = 12}.
std::vector<unsigned char> OnnxModel::Bytes() const {
  std::string graph;
  // Nodes keep the order of the Node calls. ONNX wants them sorted topologically, so callers must
  // add a producer before its consumers.
  for (const std::string& n : nodes_) BytesField(graph, 1, n);
  BytesField(graph, 2, "vek_test");
  for (const std::string& t : initializers_) BytesField(graph, 5, t);
  for (const std::string& i : inputs_) BytesField(graph, 11, i);
  for (const std::string& o : outputs_) BytesField(graph, 12, o);
  std::string opset;
  BytesField(opset, 1, "");
  IntField(opset, 2, opset_);
  std::string model;
  IntField(model, 1, 7);
  BytesField(model, 2, "vek tests");
  BytesField(model, 7, graph);
  BytesField(model, 8, opset);
  return std::vector<unsigned char>(model.begin(), model.end());
}

// Encodes everything in memory first; if the path cannot be opened, the write does nothing and the
// result is false.
bool OnnxModel::Write(const std::string& path) const {
  std::vector<unsigned char> bytes = Bytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace test
}  // namespace vek
