/*
 * Turns the JSON of a structure into a checked GraphDef and reads byte ranges from the weights it
 * refers to. ParseJsonText makes the JSON tree, then ParseGraph reads inputs, layers, outputs,
 * consumers and states in that order, since the later parts are checked against the names gathered
 * by the earlier ones. The small readers stop at the first fault and leave its reason in the error
 * text. Blob offsets are only recorded while parsing; whether the bytes exist shows when a
 * WeightSource is read.
 */
#include "vekcore_engine_graph.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include "vekcore/vekcore_file.h"

namespace vek {
namespace core {

namespace {

// A shape whose floats would pass the blob cap (VEK_MAX_BLOB_BYTES) is refused rather than allocated.
bool FitsBlobCap(uint64_t elements) { return CheckedSize({elements, sizeof(float)}, GetMaxBlobBytes(), nullptr); }

// Returns false whatever the text, so a reader can report and leave in one statement. A null error
// just drops the reason.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Counterpart of Fail for functions that return an engine code instead of a bool.
VEKErrorCode_ BadModel(std::string* error, const std::string& text) {
  Fail(error, text);
  return VEK_CORE_BAD_MODEL;
}

// Keys starting with '_' are the author's notes and are skipped everywhere.
bool OnlyKeys(const Json::Value& object, std::initializer_list<const char*> allowed, const std::string& where,
              std::string* error) {
  // The value must be an object, as getMemberNames throws on a list or a text; callers check that
  // first. Refusing unknown keys means a misspelt "shpae" is reported instead of being silently
  // ignored.
  for (const std::string& key : object.getMemberNames()) {
    if (!key.empty() && key[0] == '_') continue;
    bool known = false;
    for (const char* a : allowed) known = known || key == a;
    if (!known) return Fail(error, where + ": unknown key \"" + key + "\"");
  }
  return true;
}

bool ReadName(const Json::Value& value, const std::string& where, std::string& out, std::string* error) {
  // A missing key reads as a null value, which is no string, so absent and wrongly typed names
  // fail here alike.
  if (!value.isString() || value.asString().empty()) return Fail(error, where + " must be a non-empty text");
  out = value.asString();
  return true;
}

bool ReadNames(const Json::Value& value, const std::string& where, std::vector<std::string>& out, std::string* error) {
  out.clear();
  // An absent list is valid and gives no names; callers that need at least one check for that
  // themselves.
  if (value.isNull()) return true;
  if (!value.isArray()) return Fail(error, where + " must be a list of names");
  for (const Json::Value& v : value) {
    std::string name;
    if (!ReadName(v, where + " entries", name, error)) return false;
    out.push_back(name);
  }
  return true;
}

// dims: whole numbers; wildcard allows 0 and -1 (taken from the record).
bool ReadShape(const Json::Value& value, const std::string& where, bool wildcard, std::vector<int>& out,
               std::string* error) {
  out.clear();
  if (!value.isArray() || value.empty() || value.size() > 8) return Fail(error, where + " must be a list of 1 to 8 dimensions");
  uint64_t count = 1;
  for (const Json::Value& v : value) {
    // isInt is also true for 3.0, and false for numbers outside the int range, so asInt cannot
    // fail on what passes.
    if (!v.isInt()) return Fail(error, where + " must hold whole numbers");
    int d = v.asInt();
    // Open dimensions are left out of the product: {1, 3, -1, -1} counts 3 elements, while {1, 3,
    // 1024, 1024} counts 3145728, or 12582912 bytes as floats. Testing after each factor keeps
    // count small enough that the next multiplication cannot wrap.
    if (d > 0) {
      count *= static_cast<uint64_t>(d);  // at most 8 dimensions below 2^31 each, each step checked
      if (!FitsBlobCap(count)) return Fail(error, where + " is too large: past the blob cap of " +
                                                     std::to_string(GetMaxBlobBytes()) + " bytes");
    } else if (!wildcard || d < -1) {
      return Fail(error, where + " must hold positive dimensions");
    }
    out.push_back(d);
  }
  return true;
}

// An absent list is accepted and leaves out empty, but a list that is present must hold a number.
// Its length is not compared with the channel count here.
bool ReadFloats(const Json::Value& value, const std::string& where, std::vector<float>& out, std::string* error) {
  out.clear();
  if (value.isNull()) return true;
  if (!value.isArray() || value.empty()) return Fail(error, where + " must be a list of numbers");
  for (const Json::Value& v : value) {
    if (!v.isNumeric()) return Fail(error, where + " must be a list of numbers");
    out.push_back(v.asFloat());
  }
  return true;
}

bool ReadBlob(const Json::Value& value, const std::string& where, BlobRef& blob, std::string* error) {
  if (!value.isObject()) return Fail(error, where + " must be an object");
  if (!OnlyKeys(value, {"offset", "shape", "dtype"}, where, error)) return false;
  const Json::Value& offset = value["offset"];
  if (!offset.isIntegral() || offset.asLargestInt() < 0) return Fail(error, where + ": \"offset\" must be a byte offset");
  // Not compared with the size of the weights, which the parser does not know; WeightSource::Read
  // refuses a range that runs past the end.
  blob.offset = offset.asLargestUInt();
  // No open dimensions here: Count multiplies the entries, so a 0 or -1 would spoil the byte size.
  if (!ReadShape(value["shape"], where + ": \"shape\"", false, blob.shape, error)) return false;
  blob.dtype = value.isMember("dtype") ? value["dtype"].asString() : "f32";
  if (blob.dtype != "f32" && blob.dtype != "f16" && blob.dtype != "u8") {
    return Fail(error, where + ": \"dtype\" must be \"f32\", \"f16\" or \"u8\"");
  }
  return true;
}

bool ReadInput(const Json::Value& value, size_t index, bool onnx, InputDef& input, std::string* error) {
  std::string where = "input " + std::to_string(index);
  // Short form: a plain text is the input's name, and its shape, mean and scale stay empty.
  if (value.isString()) {
    input.name = value.asString();
    return !input.name.empty() || Fail(error, where + " needs a name");
  }
  if (!value.isObject()) return Fail(error, where + " must be an object");
  if (!OnlyKeys(value, {"name", "shape", "onnx", "mean", "scale", "consumers"}, where, error)) return false;
  if (!ReadName(value["name"], where + ": \"name\"", input.name, error)) return false;
  where = "input " + input.name;
  if (value.isMember("onnx")) {
    if (!onnx) return Fail(error, where + ": \"onnx\" names belong to ONNX structures");
    if (!ReadName(value["onnx"], where + ": \"onnx\"", input.model_name, error)) return false;
  }
  // Testing for the key first lets an absent shape mean "take the record's", while an explicit
  // null or an empty list is refused by ReadShape.
  if (value.isMember("shape") && !ReadShape(value["shape"], where + ": \"shape\"", true, input.shape, error)) return false;
  if (!ReadFloats(value["mean"], where + ": \"mean\"", input.mean, error)) return false;
  if (!ReadFloats(value["scale"], where + ": \"scale\"", input.scale, error)) return false;
  return true;
}

bool ReadLayer(const Json::Value& value, size_t index, LayerDef& layer, std::string* error) {
  std::string where = "layer " + std::to_string(index);
  if (!value.isObject()) return Fail(error, where + " must be an object");
  // Read before the keys are checked, so the messages from here on can give the layer's name
  // instead of its index.
  if (!ReadName(value["name"], where + ": \"name\"", layer.name, error)) return false;
  where = "layer " + layer.name;
  if (!OnlyKeys(value, {"type", "name", "bottoms", "tops", "params", "args", "blobs", "consumers"}, where, error)) {
    return false;
  }
  if (!ReadName(value["type"], where + ": \"type\"", layer.type, error)) return false;
  if (!ReadNames(value["bottoms"], where + ": \"bottoms\"", layer.bottoms, error)) return false;
  // Absent and empty differ: without the key the layer gives one blob under its own name, so
  // "conv1" gives blob "conv1", but an empty or null list is an error. Either way tops has an
  // entry after this.
  if (value.isMember("tops")) {
    if (!ReadNames(value["tops"], where + ": \"tops\"", layer.tops, error)) return false;
    if (layer.tops.empty()) return Fail(error, where + ": \"tops\" must name at least one blob");
  } else {
    layer.tops = {layer.name};
  }
  const Json::Value& params = value["params"];
  if (!params.isNull() && !params.isObject()) return Fail(error, where + ": \"params\" must be an object");
  // Without "params" the member keeps its default empty object, so it is an object for every layer
  // that was read.
  if (params.isObject()) layer.params = params;
  const Json::Value& args = value["args"];
  if (!args.isNull()) {
    if (!args.isArray()) return Fail(error, where + ": \"args\" must be a list of texts");
    for (const Json::Value& a : args) {
      if (!a.isString()) return Fail(error, where + ": \"args\" must be a list of texts");
      layer.args.push_back(a.asString());
    }
  }
  const Json::Value& blobs = value["blobs"];
  if (!blobs.isNull()) {
    if (!blobs.isArray()) return Fail(error, where + ": \"blobs\" must be a list");
    for (Json::ArrayIndex i = 0; i < blobs.size(); ++i) {
      BlobRef blob;
      if (!ReadBlob(blobs[i], where + ": blob " + std::to_string(i), blob, error)) return false;
      layer.blobs.push_back(blob);
    }
  }
  return true;
}

// Every consumer a layer (or input) names must read it: in-memory descriptions list both ends.
bool CheckConsumers(const Json::Value& root, const GraphDef& graph, std::string* error) {
  // Runs once all layers are read, because consumers point forward to layers later in the list. An
  // entry without the key, or an input given as a plain text, has nothing to check.
  auto check = [&](const Json::Value& entry, const std::string& name) {
    if (!entry.isObject() || !entry.isMember("consumers")) return true;
    std::vector<std::string> consumers;
    if (!ReadNames(entry["consumers"], "\"" + name + "\": \"consumers\"", consumers, error)) return false;
    for (const std::string& c : consumers) {
      const LayerDef* reader = nullptr;
      for (const LayerDef& l : graph.layers) {
        if (l.name == c) reader = &l;
      }
      if (reader == nullptr) return Fail(error, "\"" + name + "\" names the consumer " + c + ", which is not a layer");
      bool reads = false;
      for (const std::string& b : reader->bottoms) reads = reads || b == name;
      if (!reads) return Fail(error, "\"" + name + "\" names the consumer " + c + ", which does not read it");
    }
    return true;
  };
  const Json::Value& inputs = root["inputs"];
  for (Json::ArrayIndex i = 0; i < inputs.size(); ++i) {
    // The index fits both lists, since ParseGraph added exactly one definition per JSON entry and
    // in the same order.
    if (!check(inputs[i], graph.inputs[i].name)) return false;
  }
  const Json::Value& layers = root["layers"];
  for (Json::ArrayIndex i = 0; i < layers.size(); ++i) {
    if (!check(layers[i], graph.layers[i].name)) return false;
  }
  return true;
}

// "states": [{"input": <an input>, "output": <a blob>}, ...]. Each input of a fixed shape, used by one
// pair only; graph outputs must be blobs of the graph (an ONNX model's are checked when it loads).
bool ReadStates(const Json::Value& value, GraphDef& graph, const std::set<std::string>& blobs, std::string* error) {
  if (value.isNull()) return true;
  if (!value.isArray() || value.empty()) return Fail(error, "\"states\" must list the state pairs");
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    const Json::Value& v = value[i];
    std::string where = "state " + std::to_string(i);
    if (!v.isObject()) return Fail(error, where + " must be an object");
    if (!OnlyKeys(v, {"input", "output"}, where, error)) return false;
    StateDef state;
    if (!ReadName(v["input"], where + ": \"input\"", state.input, error) ||
        !ReadName(v["output"], where + ": \"output\"", state.output, error)) {
      return false;
    }
    // Points into graph.inputs, which this loop does not change; only graph.states grows.
    const InputDef* input = nullptr;
    for (const InputDef& in : graph.inputs) {
      if (in.name == state.input) input = &in;
    }
    if (input == nullptr) return Fail(error, where + ": " + state.input + " is not an input of the structure");
    if (input->shape.empty()) return Fail(error, where + ": state input " + state.input + " needs a \"shape\"");
    for (int d : input->shape) {
      // The record does not name state inputs, so nothing could fill in an open dimension later.
      if (d <= 0) return Fail(error, where + ": state input " + state.input + " needs a shape without open dimensions");
    }
    // Sees the pairs that earlier rounds added, so a second pair for the same input fails here.
    // One output may still feed several inputs.
    if (graph.StateOfInput(state.input) != nullptr) {
      return Fail(error, where + ": state input " + state.input + " is fed by two pairs");
    }
    // For ONNX the set holds just the input names, so the test would refuse valid node outputs.
    if (graph.kind == GraphDef::kGraph && blobs.count(state.output) == 0) {
      return Fail(error, where + ": output " + state.output + " is not a blob of the graph");
    }
    graph.states.push_back(state);
  }
  return true;
}

}  // namespace

// Each dimension is widened before multiplying, so the product is not formed in int: {64, 3, 3, 3}
// gives 1728. An empty shape gives 1.
size_t BlobRef::Count() const {
  size_t n = 1;
  for (int d : shape) n *= static_cast<size_t>(d);
  return n;
}

// 1728 elements take 6912 bytes as f32, 3456 as f16 and 1728 as u8. Any other dtype would count as
// one byte each, but ReadBlob lets no other through.
size_t BlobRef::Bytes() const { return Count() * (dtype == "f32" ? 4 : dtype == "f16" ? 2 : 1); }

bool ParseJsonText(const char* begin, const char* end, Json::Value& root, std::string* error) {
  Json::CharReaderBuilder builder;
  // Must come before newCharReader, which builds the reader from the settings as they are at that
  // moment.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The parser reports over several lines; trailing breaks are cut and the others become spaces,
  // so the reason fits on one log line.
  if (!reader->parse(begin, end, &root, &errors)) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    size_t nl;
    while ((nl = errors.find('\n')) != std::string::npos) errors[nl] = ' ';
    return Fail(error, "does not parse as JSON (" + errors + ")");
  }
  return true;
}

VEKErrorCode_ ParseGraph(const Json::Value& root, GraphDef& graph, std::string* error) {
  // Clears what an earlier call left behind. After a failure graph holds the parts read so far and
  // should not be used.
  graph = GraphDef();
  if (!root.isObject()) return BadModel(error, "the structure is not a JSON object");
  if (!OnlyKeys(root, {"format", "version", "name", "inputs", "layers", "outputs", "states"}, "structure", error)) {
    return VEK_CORE_BAD_MODEL;
  }
  const Json::Value& format = root["format"];
  // A structure without "format" counts as a graph; a "format" that is not a text is refused.
  if (format.isNull() || (format.isString() && format.asString() == "vek-graph")) {
    graph.kind = GraphDef::kGraph;
  } else if (format.isString() && format.asString() == "onnx") {
    graph.kind = GraphDef::kOnnx;
  } else {
    return BadModel(error, "\"format\" must be \"vek-graph\" or \"onnx\"");
  }
  const Json::Value& version = root["version"];
  if (!version.isNull() && !(version.isInt() && version.asInt() == 1)) {
    return BadModel(error, "\"version\" must be 1");
  }
  bool onnx = graph.kind == GraphDef::kOnnx;

  const Json::Value& inputs = root["inputs"];
  if (!inputs.isArray() || inputs.empty()) return BadModel(error, "\"inputs\" must list the input blobs");
  // Names of the blobs known so far: the inputs first, then the tops of each layer as it is read.
  // This running set is what makes the order of the list matter.
  std::set<std::string> blobs;
  for (Json::ArrayIndex i = 0; i < inputs.size(); ++i) {
    InputDef input;
    if (!ReadInput(inputs[i], i, onnx, input, error)) return VEK_CORE_BAD_MODEL;
    if (!blobs.insert(input.name).second) return BadModel(error, "input " + input.name + " is declared twice");
    graph.inputs.push_back(input);
  }

  const Json::Value& layers = root["layers"];
  if (onnx) {
    if (!layers.isNull()) return BadModel(error, "an ONNX structure has no \"layers\": they are in the .bin");
  } else {
    if (!layers.isArray() || layers.empty()) return BadModel(error, "\"layers\" must list the layers");
    std::set<std::string> names;
    for (Json::ArrayIndex i = 0; i < layers.size(); ++i) {
      LayerDef layer;
      if (!ReadLayer(layers[i], i, layer, error)) return VEK_CORE_BAD_MODEL;
      if (!names.insert(layer.name).second) return BadModel(error, "layer name " + layer.name + " is used twice");
      // Checked before this layer's own tops are added, so a layer can read only inputs and the
      // blobs of layers above it. The list is therefore already in running order and has no
      // cycles.
      for (const std::string& b : layer.bottoms) {
        if (blobs.count(b) == 0) {
          return BadModel(error, "layer " + layer.name + " reads blob " + b + ", which no input or earlier layer gives");
        }
      }
      for (const std::string& t : layer.tops) {
        bool in_place = false;
        for (const std::string& b : layer.bottoms) in_place = in_place || b == t;
        // A repeated name is allowed only for a layer that also reads it: reading "x" and giving
        // "x" works in place, while giving "x" after reading "y" would hide the earlier blob and
        // is refused.
        if (!blobs.insert(t).second && !in_place) {
          return BadModel(error, "layer " + layer.name + " gives blob " + t + ", which already exists");
        }
      }
      graph.layers.push_back(layer);
    }
  }

  const Json::Value& outputs = root["outputs"];
  if (!outputs.isNull()) {
    if (!outputs.isArray()) return BadModel(error, "\"outputs\" must be a list");
    for (Json::ArrayIndex i = 0; i < outputs.size(); ++i) {
      const Json::Value& v = outputs[i];
      OutputDef output;
      std::string where = "output " + std::to_string(i);
      // Only ONNX outputs have an object form, which can add the model's own name. In a graph an
      // object falls through to ReadName and fails, as it is not a text.
      if (v.isObject() && onnx) {
        if (!OnlyKeys(v, {"name", "onnx"}, where, error)) return VEK_CORE_BAD_MODEL;
        if (!ReadName(v["name"], where + ": \"name\"", output.name, error)) return VEK_CORE_BAD_MODEL;
        if (v.isMember("onnx") && !ReadName(v["onnx"], where + ": \"onnx\"", output.model_name, error)) {
          return VEK_CORE_BAD_MODEL;
        }
      } else if (!ReadName(v, where, output.name, error)) {
        return VEK_CORE_BAD_MODEL;
      }
      // An input's name passes too, as the set includes the inputs. ONNX names cannot be checked
      // here because the node outputs are not in the set.
      if (!onnx && blobs.count(output.name) == 0) {
        return BadModel(error, "output " + output.name + " is not a blob of the graph");
      }
      graph.outputs.push_back(output);
    }
  }
  // Both checks need the complete lists, so they come last; consumers are skipped for ONNX, which
  // has no layers to look up.
  if (!onnx && !CheckConsumers(root, graph, error)) return VEK_CORE_BAD_MODEL;
  if (!ReadStates(root["states"], graph, blobs, error)) return VEK_CORE_BAD_MODEL;
  return VEK_OK;
}

bool MemoryWeights::Read(uint64_t offset, size_t bytes, void* dst) {
  // Compares with what is left after offset instead of adding, as offset + bytes could wrap: with
  // 100 bytes held, offset 90 and 20 bytes give 20 > 10 and fail.
  if (offset > bytes_.size() || bytes > bytes_.size() - offset) return false;
  // For zero bytes dst and the vector's data may be null, which memcpy does not allow.
  if (bytes) std::memcpy(dst, bytes_.data() + offset, bytes);
  return true;
}

FileWeights::~FileWeights() {
  if (file_) std::fclose(file_);
}

// The reasons are the tail of a sentence, so that a caller can put the file's name in front. The
// size seen here is the limit for later reads.
bool FileWeights::Open(const std::string& path, std::string* error) {
  std::string native = ToNativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return Fail(error, "cannot be opened (" + std::string(std::strerror(errno)) + ")");
  // fopen can succeed on a directory on some systems, so the kind of file is settled before
  // opening.
  if (!S_ISREG(st.st_mode)) return Fail(error, "is not a regular file");
  file_ = std::fopen(native.c_str(), "rb");
  if (file_ == nullptr) return Fail(error, "cannot be opened (" + std::string(std::strerror(errno)) + ")");
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

// The seek and the read use the one position of the open file, so two threads must not read
// through the same object at once.
bool FileWeights::Read(uint64_t offset, size_t bytes, void* dst) {
  if (file_ == nullptr || offset > size_ || bytes > size_ - offset) return false;
  // fseek takes a long, which has 32 bits on some platforms. There an offset past 2147483647 is
  // refused rather than cut to a wrong position.
  if (offset > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
  // A file that became shorter after Open gives fewer bytes than asked, which counts as a failure;
  // dst may be partly written by then.
  return std::fread(dst, 1, bytes, file_) == bytes;
}

bool ReadWholeFile(const std::string& path, uint64_t max_bytes, std::vector<unsigned char>& out, std::string* error) {
  FileWeights file;
  if (!file.Open(path, error)) return false;
  // Tested before the resize, so an oversized file costs no memory. An empty file succeeds with an
  // empty out, and the local FileWeights closes the file on every return.
  if (file.Size() > max_bytes) return Fail(error, "is larger than this core reads (" + std::to_string(file.Size()) + " bytes)");
  out.resize(static_cast<size_t>(file.Size()));
  if (!file.Read(0, out.size(), out.data())) return Fail(error, "could not be read to its end");
  return true;
}

}  // namespace core
}  // namespace vek
