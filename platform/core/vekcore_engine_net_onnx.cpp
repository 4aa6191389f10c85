// The check every ONNX model passes before OpenCV's importer sees it. The importer trusts the
// bytes: an initializer shorter than its dims, or a dim past the int range, reads past the heap or
// is narrowed. The ONNX project's own checker runs first, then the sizes OpenCV relies on.
#include <onnx/checker.h>
#include <onnx/onnx_pb.h>

#include <climits>
#include <set>
#include <string>

#include "vekcore/vekcore_file.h"
#include "vekcore_engine_internal.h"

namespace vek {
namespace core {

namespace {

// Opsets of the default domain that OpenCV 4.6's importer reads.
constexpr int64_t kMinOnnxOpset = 1;
constexpr int64_t kMaxOnnxOpset = 17;

struct Check {
  std::string* reason;
  bool Fail(const std::string& text) {
    if (reason != nullptr && reason->empty()) *reason = text;
    return false;
  }
};

// Bytes per element; 0 for the types OpenCV does not import (texts, complex numbers).
size_t ElementBytes(int type) {
  switch (type) {
    case onnx::TensorProto_DataType_UINT8:
    case onnx::TensorProto_DataType_INT8:
    case onnx::TensorProto_DataType_BOOL: return 1;
    case onnx::TensorProto_DataType_UINT16:
    case onnx::TensorProto_DataType_INT16:
    case onnx::TensorProto_DataType_FLOAT16:
    case onnx::TensorProto_DataType_BFLOAT16: return 2;
    case onnx::TensorProto_DataType_FLOAT:
    case onnx::TensorProto_DataType_INT32:
    case onnx::TensorProto_DataType_UINT32: return 4;
    case onnx::TensorProto_DataType_INT64:
    case onnx::TensorProto_DataType_DOUBLE:
    case onnx::TensorProto_DataType_UINT64: return 8;
    default: return 0;
  }
}

// The elements a typed field holds for a tensor of this type (-1: the type keeps none there).
int64_t TypedCount(const onnx::TensorProto& t) {
  switch (t.data_type()) {
    case onnx::TensorProto_DataType_FLOAT: return t.float_data_size();
    case onnx::TensorProto_DataType_DOUBLE: return t.double_data_size();
    case onnx::TensorProto_DataType_INT64: return t.int64_data_size();
    case onnx::TensorProto_DataType_UINT32:
    case onnx::TensorProto_DataType_UINT64: return t.uint64_data_size();
    default: return t.int32_data_size();  // the 8- and 16-bit types, int32 and bool
  }
}

bool IsEmpty(const onnx::TensorProto& t) {
  for (int64_t d : t.dims()) {
    if (d == 0) return true;
  }
  return false;
}

bool CheckTensor(const onnx::TensorProto& t, const std::string& where, Check& c) {
  const std::string what = where + " " + (t.name().empty() ? std::string("(unnamed)") : t.name());
  if (t.data_location() == onnx::TensorProto_DataLocation_EXTERNAL || t.external_data_size() > 0) {
    return c.Fail(what + " keeps its data in an external file");
  }
  const size_t element = ElementBytes(t.data_type());
  if (element == 0) return c.Fail(what + " has the element type " + std::to_string(t.data_type()) + ", which is not read");
  uint64_t count = 1;
  for (int64_t d : t.dims()) {
    if (d < 0 || d > INT_MAX) return c.Fail(what + " has the dimension " + std::to_string(d));
    if (!CheckedSize({count, static_cast<uint64_t>(d)}, UINT64_MAX, &count)) return c.Fail(what + " is too large");
  }
  uint64_t bytes = 0;
  if (!CheckedSize({count, element}, GetMaxBlobBytes(), &bytes)) {
    return c.Fail(what + " is too large: past the blob cap of " + std::to_string(GetMaxBlobBytes()) + " bytes");
  }
  if (t.has_raw_data()) {
    if (t.raw_data().size() != bytes) {
      return c.Fail(what + " holds " + std::to_string(t.raw_data().size()) + " bytes where its dims need " +
                    std::to_string(bytes));
    }
  } else if (static_cast<uint64_t>(TypedCount(t)) != count) {
    return c.Fail(what + " holds " + std::to_string(TypedCount(t)) + " values where its dims need " + std::to_string(count));
  }
  return true;
}

bool CheckValueInfo(const onnx::ValueInfoProto& v, const std::string& where, Check& c) {
  if (!v.type().has_tensor_type() || !v.type().tensor_type().has_shape()) return true;
  uint64_t count = 1;
  for (const onnx::TensorShapeProto_Dimension& d : v.type().tensor_type().shape().dim()) {
    if (!d.has_dim_value()) continue;  // a named (open) dimension
    const int64_t value = d.dim_value();
    if (value < 0 || value > INT_MAX || (value == 0 && where == "input")) {
      return c.Fail(where + " " + v.name() + " has the dimension " + std::to_string(value));
    }
    if (!CheckedSize({count, static_cast<uint64_t>(value), sizeof(float)}, GetMaxBlobBytes(), nullptr)) {
      return c.Fail(where + " " + v.name() + " is too large: past the blob cap of " + std::to_string(GetMaxBlobBytes()) +
                    " bytes");
    }
    count *= static_cast<uint64_t>(value);
  }
  return true;
}

bool CheckGraph(const onnx::GraphProto& graph, Check& c) {
  if (graph.sparse_initializer_size() > 0) return c.Fail("the graph has sparse initializers, which are not read");
  std::set<std::string> known;
  // Tensors without elements: only Resize and Upsample take one (an unused roi or scales); OpenCV's
  // other layers divide by their sizes.
  std::set<std::string> empty;
  for (const onnx::TensorProto& t : graph.initializer()) {
    if (IsEmpty(t)) empty.insert(t.name());
  }
  for (const onnx::ValueInfoProto& v : graph.input()) {
    if (!CheckValueInfo(v, "input", c)) return false;
    known.insert(v.name());
  }
  // Constants: initializers and what Constant nodes give.
  std::set<std::string> constant;
  for (const onnx::TensorProto& t : graph.initializer()) {
    if (!CheckTensor(t, "initializer", c)) return false;
    known.insert(t.name());
    constant.insert(t.name());
  }
  for (const onnx::ValueInfoProto& v : graph.output()) {
    if (!CheckValueInfo(v, "output", c)) return false;
  }
  for (const onnx::ValueInfoProto& v : graph.value_info()) {
    if (!CheckValueInfo(v, "value", c)) return false;
  }
  for (int i = 0; i < graph.node_size(); ++i) {
    const onnx::NodeProto& node = graph.node(i);
    const std::string where = "node " + std::to_string(i) + " (" + node.op_type() + ")";
    if (!node.domain().empty() && node.domain() != "ai.onnx") {
      return c.Fail(where + " is of the domain " + node.domain() + ", which is not read");
    }
    const bool takes_empty = node.op_type() == "Resize" || node.op_type() == "Upsample";
    for (const std::string& input : node.input()) {
      // An empty name is an optional input left out.
      if (!input.empty() && known.count(input) == 0) {
        return c.Fail(where + " reads " + input + ", which no earlier node, input or initializer gives");
      }
      if (!takes_empty && empty.count(input)) return c.Fail(where + " reads the empty tensor " + input);
    }
    // OpenCV's importer takes a convolution's channels and kernel from its weight; a weight that is
    // only known at run time leaves them to the declared shapes, which may be open, and it divides
    // by them.
    if ((node.op_type() == "Conv" || node.op_type() == "ConvTranspose") &&
        (node.input_size() < 2 || constant.count(node.input(1)) == 0)) {
      return c.Fail(where + " takes its weight from no initializer");
    }
    if (node.op_type() == "Constant") {
      for (const std::string& output : node.output()) constant.insert(output);
    }
    if (node.op_type() == "Constant") {
      for (const onnx::AttributeProto& a : node.attribute()) {
        if (a.has_t() && IsEmpty(a.t())) {
          for (const std::string& output : node.output()) empty.insert(output);
        }
      }
    }
    for (const onnx::AttributeProto& a : node.attribute()) {
      if (a.type() == onnx::AttributeProto_AttributeType_GRAPH || a.type() == onnx::AttributeProto_AttributeType_GRAPHS ||
          a.has_g() || a.graphs_size() > 0) {
        return c.Fail(where + " holds a subgraph, which is not read");
      }
      if (a.has_t() && !CheckTensor(a.t(), where + " attribute " + a.name() + " tensor", c)) return false;
      for (const onnx::TensorProto& t : a.tensors()) {
        if (!CheckTensor(t, where + " attribute " + a.name() + " tensor", c)) return false;
      }
      if (a.has_sparse_tensor() || a.sparse_tensors_size() > 0) return c.Fail(where + " holds a sparse tensor");
    }
    for (const std::string& output : node.output()) {
      if (!output.empty()) known.insert(output);
    }
  }
  // OpenCV's importer makes one output for most operators; a later output that something reads
  // (Dropout's mask, for one) would be a blob of no defined shape.
  std::set<std::string> used;
  for (const onnx::NodeProto& node : graph.node()) used.insert(node.input().begin(), node.input().end());
  for (const onnx::ValueInfoProto& v : graph.output()) used.insert(v.name());
  for (int i = 0; i < graph.node_size(); ++i) {
    const onnx::NodeProto& node = graph.node(i);
    if (node.op_type() == "Split" || node.op_type() == "LSTM" || node.op_type() == "GRU") continue;
    for (int k = 1; k < node.output_size(); ++k) {
      if (!node.output(k).empty() && used.count(node.output(k))) {
        return c.Fail("node " + std::to_string(i) + " (" + node.op_type() + ") output " + node.output(k) +
                      " is not one OpenCV makes");
      }
    }
  }
  return true;
}

}  // namespace

bool CheckOnnxModel(const unsigned char* data, size_t size, std::string* reason) {
  Check c{reason};
  if (size > static_cast<size_t>(INT_MAX)) return c.Fail("it is larger than a protobuf message can be");
  onnx::ModelProto model;
  if (!model.ParseFromArray(data, static_cast<int>(size))) return c.Fail("its bytes are not an ONNX protobuf message");
  if (!model.has_graph()) return c.Fail("it holds no graph");
  if (model.functions_size() > 0) return c.Fail("it defines local functions, which are not read");
  bool have_default = false;
  for (const onnx::OperatorSetIdProto& opset : model.opset_import()) {
    if (opset.domain().empty() || opset.domain() == "ai.onnx") {
      have_default = true;
      if (opset.version() < kMinOnnxOpset || opset.version() > kMaxOnnxOpset) {
        return c.Fail("its opset " + std::to_string(opset.version()) + " is outside " + std::to_string(kMinOnnxOpset) +
                      " to " + std::to_string(kMaxOnnxOpset));
      }
    }
  }
  if (!have_default) return c.Fail("it imports no opset of the default domain");
  // The sizes first: the checker itself walks the tensors.
  if (!CheckGraph(model.graph(), c)) return false;
  try {
    onnx::checker::check_model(model);
  } catch (const std::exception& e) {
    std::string text = e.what();
    const size_t end = text.find('\n');
    return c.Fail("the ONNX checker refuses it: " + text.substr(0, end));
  }
  return true;
}

}  // namespace core
}  // namespace vek
