// What a remote engine's two sides agree on: the request text and the size of a blob's buffer.
// Built into both vek_core and vek_remote_host.
#include <json/json.h>

#include <memory>

#include "vekcore_engine_remote.h"

namespace vek {
namespace core {

namespace {

// Turns an engine request into one line of JSON and back, and works out how blobs lie in shared
// memory. The reading side does not rely on the writer: small readers check each field's type, and
// RequestFromText stops at the first one that fails. The size functions depend on their arguments
// alone, so both processes get the same byte counts from the same shapes and codes.
constexpr int kMaxBlobs = 64;

bool ReadText(const Json::Value& from, const char* key, std::string* out, std::string* error) {
  const Json::Value& v = from[key];
  // A missing or null key passes and leaves the default in out, unlike in ReadInt, where the key
  // is required.
  if (v.isNull()) return true;
  if (!v.isString()) {
    *error = std::string(key) + " is not a text";
    return false;
  }
  *out = v.asString();
  return true;
}

bool ReadInt(const Json::Value& from, const char* key, int* out, std::string* error) {
  const Json::Value& v = from[key];
  if (!v.isInt()) {
    *error = std::string(key) + " is not an int";
    return false;
  }
  *out = v.asInt();
  return true;
}

bool ReadNames(const Json::Value& from, const char* key, std::vector<std::string>* out, std::string* error) {
  const Json::Value& v = from[key];
  if (!v.isArray() || v.size() < 1 || v.size() > kMaxBlobs) {
    *error = std::string(key) + " is not a list of 1 to 64 names";
    return false;
  }
  for (const Json::Value& name : v) {
    if (!name.isString() || name.asString().empty()) {
      *error = std::string(key) + " holds an empty or non-text name";
      return false;
    }
    // Appends, so out has to start empty; RequestFromText ensures that by resetting the request
    // first.
    out->push_back(name.asString());
  }
  return true;
}

}  // namespace

uint64_t BlobBytes(const std::array<int, 4>& dims, int data_code) {
  uint64_t count = 1;
  for (int d : dims) {
    if (d <= 0) return 0;
    count *= static_cast<uint64_t>(d);
    if (count > VEK_RC_MAX_SHARED_BYTES) return 0;
  }
  const bool byte_elements =
      data_code == VEK_DATA_U8_RGB || data_code == VEK_DATA_SR_U8_IN || data_code == VEK_DATA_SR_U8_OUT;
  // A {1, 3, 720, 1280} blob has 2,764,800 elements: that many bytes for the byte codes,
  // 11,059,200 as floats.
  uint64_t bytes = byte_elements ? count : count * sizeof(float);
  return bytes > VEK_RC_MAX_SHARED_BYTES ? 0 : bytes;
}

uint64_t LayoutBlobs(const std::vector<uint64_t>& bytes, std::vector<uint64_t>* offsets) {
  offsets->clear();
  uint64_t at = 0;
  for (uint64_t b : bytes) {
    // Rounds up to the next multiple of 64. Sizes 100 and 200 get offsets 0 and 128, and the area
    // ends unpadded at 328.
    at = (at + 63) / 64 * 64;
    offsets->push_back(at);
    if (b > VEK_RC_MAX_SHARED_BYTES - at) return 0;
    at += b;
  }
  return at;
}

std::string RequestToText(const ModelEngineRequest& r) {
  // container_key and remote_timeout_ms do not cross; the host uses them itself, and the child's
  // request keeps their defaults.
  Json::Value v(Json::objectValue);
  v["model_file"] = r.model_file;
  v["weight_file"] = r.weight_file;
  v["extra_file"] = r.extra_file;
  v["has_extra_file"] = r.has_extra_file;
  for (const std::string& name : r.input_names) v["input_names"].append(name);
  for (const std::string& name : r.output_names) v["output_names"].append(name);
  // Set even when there are no shapes, because the reader insists on an array.
  v["input_dims"] = Json::Value(Json::arrayValue);
  for (const auto& dims : r.input_dims) {
    Json::Value d(Json::arrayValue);
    for (int x : dims) d.append(x);
    v["input_dims"].append(d);
  }
  v["running_mode"] = r.running_mode;
  v["second_running_mode"] = r.second_running_mode;
  v["input_data_code"] = r.input_data_code;
  v["output_data_code"] = r.output_data_code;
  v["model_name"] = r.model_name;
  v["threads"] = r.threads;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, v);
}

bool RequestFromText(const char* text, size_t length, ModelEngineRequest* r, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["strictRoot"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string why;
  if (!reader->parse(text, text + length, &v, &why) || !v.isObject()) {
    *error = "the request does not parse: " + why;
    return false;
  }
  *r = ModelEngineRequest();
  // A failure from here on leaves the request partly filled, so callers may use it only after
  // true.
  if (!ReadText(v, "model_file", &r->model_file, error) || !ReadText(v, "weight_file", &r->weight_file, error) ||
      !ReadText(v, "extra_file", &r->extra_file, error) || !ReadText(v, "model_name", &r->model_name, error) ||
      !ReadNames(v, "input_names", &r->input_names, error) || !ReadNames(v, "output_names", &r->output_names, error) ||
      !ReadInt(v, "running_mode", &r->running_mode, error) ||
      !ReadInt(v, "second_running_mode", &r->second_running_mode, error) ||
      !ReadInt(v, "input_data_code", &r->input_data_code, error) ||
      !ReadInt(v, "output_data_code", &r->output_data_code, error) || !ReadInt(v, "threads", &r->threads, error)) {
    return false;
  }
  if (!v["has_extra_file"].isBool()) {
    *error = "has_extra_file is not a bool";
    return false;
  }
  r->has_extra_file = v["has_extra_file"].asBool();
  const Json::Value& dims = v["input_dims"];
  // Relies on the names read above. No shapes at all is accepted; otherwise there must be one per
  // input.
  if (!dims.isArray() || (dims.size() != 0 && dims.size() != r->input_names.size())) {
    *error = "input_dims does not give one shape per input";
    return false;
  }
  for (const Json::Value& d : dims) {
    std::array<int, 4> shape{};
    if (!d.isArray() || d.size() != 4) {
      *error = "an input shape is not four ints";
      return false;
    }
    for (Json::ArrayIndex k = 0; k < 4; ++k) {
      // isInt comes first because asInt throws on a value that does not fit an int.
      if (!d[k].isInt() || d[k].asInt() <= 0) {
        *error = "an input shape holds a dimension that is not a positive int";
        return false;
      }
      shape[k] = d[k].asInt();
    }
    r->input_dims.push_back(shape);
  }
  // Zero or negative thread counts are raised to 1 rather than refused.
  if (r->threads < 1) r->threads = 1;
  return true;
}

}  // namespace core
}  // namespace vek
