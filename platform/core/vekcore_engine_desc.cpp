// In-memory model descriptions. Each call adds to a graph of the same form a structure file holds,
// so a description and a file with the same layers build the same network.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <sstream>

#include "vekcore/vekcore_log.h"
#include "vekcore_engine_internal.h"
#include "vekcore_guard.h"

namespace vek {
namespace core {

namespace {

// Applies separately to the parameter, bottom and consumer lists of one layer.
constexpr int kMaxListLength = 1024;
// 1073741824 bytes, which still fits the int that carries the length.
constexpr int kMaxBinBytes = 1 << 30;

std::mutex g_descs_lock;

// The live descriptions. Never destroyed: hosts may release descriptions from their own static
// destructors.
std::set<ModelDesc*>& Descs() {
  static auto* descs = new std::set<ModelDesc*>;
  return *descs;
}

// A null array is accepted when the count is 0. The texts are copied, so the caller's strings need
// not outlive the call.
bool ReadTexts(int count, const char** texts, const char* what, std::vector<std::string>& out) {
  out.clear();
  if (count < 0 || count > kMaxListLength || (count > 0 && texts == nullptr)) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: bad %s list (count %d)", what, count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (texts[i] == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: %s %d is null", what, i);
      return false;
    }
    out.emplace_back(texts[i]);
  }
  return true;
}

// "12" -> 12, "0.5" -> 0.5, "true" -> true, "1,2" -> [1, 2], anything else stays text.
Json::Value ParamValue(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  // Each part is converted on its own, so "true,0.5" becomes [true, 0.5]. A trailing comma adds no
  // element: "1," becomes [1].
  if (text.find(',') != std::string::npos) {
    Json::Value list(Json::arrayValue);
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) list.append(ParamValue(part));
    return list;
  }
  // Must come before the number parsing: on an empty string strtoll stops at the terminator at
  // once, and the text would pass as the number 0.
  if (text.empty()) return text;
  char* end = nullptr;
  errno = 0;
  long long i = std::strtoll(text.c_str(), &end, 10);
  // errno is cleared first because strtoll sets it only on failure. A whole number outside the
  // 32-bit range, such as 3000000000, falls through and becomes a double, as does "1e3", where
  // strtoll stops at the e.
  if (*end == '\0' && errno == 0 && i >= INT32_MIN && i <= INT32_MAX) return static_cast<int>(i);
  errno = 0;
  double d = std::strtod(text.c_str(), &end);
  // A value that overflows a double, such as "1e999", sets errno and so stays text.
  if (*end == '\0' && errno == 0) return d;
  return text;
}

// "16x3x3x3;16" -> the shapes of the float blobs the bytes hold.
bool BlobShapes(const std::string& text, std::vector<std::vector<int>>& shapes) {
  // The outer loop splits at semicolons and the inner one at x, so the example gives [16, 3, 3, 3]
  // and [16]. On failure, shapes may still hold the blobs read before the bad one, so go by the
  // return value.
  std::stringstream blobs(text);
  std::string blob;
  while (std::getline(blobs, blob, ';')) {
    std::vector<int> shape;
    std::stringstream dims(blob);
    std::string dim;
    while (std::getline(dims, dim, 'x')) {
      char* end = nullptr;
      long v = std::strtol(dim.c_str(), &end, 10);
      // Refuses blanks, trailing characters as in "3a", zero and negatives. A number too large for
      // long comes back as LONG_MAX and fails the upper bound.
      if (dim.empty() || *end != '\0' || v <= 0 || v > (1 << 30)) return false;
      shape.push_back(static_cast<int>(v));
    }
    // An empty section between two semicolons has no dimensions and spoils the whole text.
    if (shape.empty()) return false;
    shapes.push_back(shape);
  }
  return !shapes.empty();
}

// Compares the address only, so AddLayer can test a handle before reading through it.
bool Known(ModelDesc* desc) {
  std::lock_guard<std::mutex> guard(g_descs_lock);
  return Descs().count(desc) != 0;
}

VEKErrorCode_ AddLayer(VEKHANDLE handle, const char* type, int param_count, const char** params, int bin_len,
                       const void* bin, int bottom_count, const char** bottoms, int consumer_count,
                       const char** consumers, const char* name) {
  // Both public add calls end up here, the plain one with no weights. Each refusal returns before
  // the graph or the weights are changed, so a caller can correct the arguments and try again on
  // the same description.
  auto* desc = static_cast<ModelDesc*>(handle);
  if (desc == nullptr || !Known(desc)) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: not a model description");
    return VEK_ERR_INVALID_PARAM;
  }
  if (type == nullptr || *type == '\0' || name == nullptr || *name == '\0') {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: a layer needs a type and a name");
    return VEK_ERR_INVALID_PARAM;
  }
  if (bin_len < 0 || bin_len > kMaxBinBytes || (bin_len > 0 && bin == nullptr)) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: layer %s: bad weights (%d bytes)", name,
           bin_len);
    return VEK_ERR_INVALID_PARAM;
  }
  std::vector<std::string> param_texts, bottom_names, consumer_names;
  if (!ReadTexts(param_count, params, "parameter", param_texts) || !ReadTexts(bottom_count, bottoms, "bottom", bottom_names) ||
      !ReadTexts(consumer_count, consumers, "consumer", consumer_names)) {
    return VEK_ERR_INVALID_PARAM;
  }
  try {
    Json::Value& graph = desc->graph;
    // Names are unique across inputs and layers together, because a layer's output carries the
    // layer's own name and a duplicate would make a bottom ambiguous.
    for (const char* list : {"inputs", "layers"}) {
      for (const Json::Value& entry : graph[list]) {
        if (entry["name"].asString() == name) {
          VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: the name %s is taken", name);
          return VEK_ERR_INVALID_PARAM;
        }
      }
    }
    Json::Value consumer_list(Json::arrayValue);
    for (const std::string& c : consumer_names) consumer_list.append(c);

    // Inputs go into a list of their own and never become layers.
    if (std::strcmp(type, "Input") == 0) {
      // Positional dimensions c, h, w (or n, c, h, w); 0 takes the record's.
      Json::Value input(Json::objectValue);
      input["name"] = name;
      input["consumers"] = consumer_list;
      if (!param_texts.empty()) {
        Json::Value shape(Json::arrayValue);
        // Three dimensions get a leading batch of 1, so "3", "224", "224" is stored as [1, 3, 224,
        // 224]; four are stored as given.
        if (param_texts.size() == 3) shape.append(1);
        for (const std::string& p : param_texts) {
          Json::Value v = ParamValue(p);
          // ParamValue may return a list, a fraction or text, so "1,2", "1.5" and "abc" all fail
          // the whole-number test. With no parameters this loop is skipped and the input has no
          // shape entry.
          if (!v.isInt() || v.asInt() < 0 || (param_texts.size() != 3 && param_texts.size() != 4)) {
            VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource,
                   "VEKModelDescAddLayer: input %s takes 3 or 4 whole-number dimensions", name);
            return VEK_ERR_INVALID_PARAM;
          }
          shape.append(v);
        }
        input["shape"] = shape;
      }
      if (bin_len > 0 || !bottom_names.empty()) {
        VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: input %s reads nothing and has no weights",
               name);
        return VEK_ERR_INVALID_PARAM;
      }
      graph["inputs"].append(input);
      return VEK_OK;
    }

    Json::Value layer(Json::objectValue);
    layer["type"] = type;
    layer["name"] = name;
    layer["bottoms"] = Json::Value(Json::arrayValue);
    for (const std::string& b : bottom_names) layer["bottoms"].append(b);
    layer["tops"] = Json::Value(Json::arrayValue);
    // Every layer made here has exactly one top, named after the layer itself.
    layer["tops"].append(name);
    layer["consumers"] = consumer_list;
    layer["params"] = Json::Value(Json::objectValue);
    layer["args"] = Json::Value(Json::arrayValue);
    std::string blob_shapes;
    // The first equals sign splits key from value, so "a=b=c" gives key a and value "b=c". A text
    // without one is kept, unconverted, in args by position. The key blobs is held back from
    // params, since it describes the weight bytes.
    for (const std::string& p : param_texts) {
      size_t eq = p.find('=');
      if (eq == std::string::npos) {
        layer["args"].append(p);
      } else if (p.compare(0, eq, "blobs") == 0) {
        blob_shapes = p.substr(eq + 1);
      } else {
        layer["params"][p.substr(0, eq)] = ParamValue(p.substr(eq + 1));
      }
    }
    if (bin_len > 0) {
      // Weights of all layers share one buffer, and this layer's bytes will start at its present
      // end. Blob offsets count from the start of that buffer, not from the layer.
      uint64_t base = desc->weights.size();
      Json::Value blobs(Json::arrayValue);
      // Without a blobs parameter the bytes are recorded as a single run of u8 whose one dimension
      // is the byte count.
      if (blob_shapes.empty()) {
        Json::Value blob(Json::objectValue);
        blob["offset"] = Json::UInt64(base);
        blob["shape"].append(bin_len);
        blob["dtype"] = "u8";
        blobs.append(blob);
      } else {
        std::vector<std::vector<int>> shapes;
        uint64_t total = 0;
        if (BlobShapes(blob_shapes, shapes)) {
          for (const auto& s : shapes) {
            // Starts at 4, the bytes in a float. For "16x3x3x3;16" the first blob takes 4 * 432 =
            // 1728 bytes and the second 64, so the second offset is base + 1728 and bin_len must
            // be 1792.
            uint64_t n = 4;
            for (int d : s) n *= static_cast<uint64_t>(d);
            Json::Value blob(Json::objectValue);
            blob["offset"] = Json::UInt64(base + total);
            for (int d : s) blob["shape"].append(d);
            blobs.append(blob);
            total += n;
            // Once past the end the total can only mismatch, so the remaining shapes are not worth
            // adding.
            if (total > static_cast<uint64_t>(bin_len)) break;
          }
        }
        // Also catches text that BlobShapes refused: total is then still 0, while bin_len is above
        // 0 in this branch.
        if (shapes.empty() || total != static_cast<uint64_t>(bin_len)) {
          VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource,
                 "VEKModelDescAddLayer: layer %s: \"blobs=%s\" does not describe its %d bytes of floats", name,
                 blob_shapes.c_str(), bin_len);
          return VEK_ERR_INVALID_PARAM;
        }
      }
      const auto* bytes = static_cast<const unsigned char*>(bin);
      // Appended only after the shapes are accepted, so base still matches the offsets written
      // above. The bytes are copied, and the caller keeps its own buffer.
      desc->weights.insert(desc->weights.end(), bytes, bytes + bin_len);
      layer["blobs"] = blobs;
    } else if (!blob_shapes.empty()) {
      VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: layer %s names blobs but has no weights",
             name);
      return VEK_ERR_INVALID_PARAM;
    }
    graph["layers"].append(layer);
    return VEK_OK;
  } catch (const std::bad_alloc&) {
    return VEK_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, kEngineTag, kEngineSource, "VEKModelDescAddLayer: layer %s: %s", name, e.what());
    return VEK_ERR_INVALID_PARAM;
  }
}

}  // namespace

// Erasing under the lock makes the caller the one owner. Engine creation and VEKModelDescRelease
// both claim a description this way, so whichever comes second gets null.
std::unique_ptr<ModelDesc> TakeModelDesc(VEKHANDLE handle) {
  auto* desc = static_cast<ModelDesc*>(handle);
  std::lock_guard<std::mutex> guard(g_descs_lock);
  if (Descs().erase(desc) == 0) return nullptr;
  return std::unique_ptr<ModelDesc>(desc);
}

// Copies the graph and not the weights, and leaves the description live. The lock is held during
// the copy so that the description cannot be taken and freed meanwhile.
bool PeekModelDesc(VEKHANDLE handle, Json::Value* graph) {
  auto* desc = static_cast<ModelDesc*>(handle);
  std::lock_guard<std::mutex> guard(g_descs_lock);
  if (Descs().count(desc) == 0) return false;
  *graph = desc->graph;
  return true;
}

}  // namespace core
}  // namespace vek

using vek::core::kEngineSource;
using vek::core::kEngineTag;

VEKErrorCode_ VEKGetModelDesc(VEKHANDLE* desc) {
  return vek::GuardedCall(kEngineTag, kEngineSource, "VEKGetModelDesc", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (desc == nullptr) return VEK_ERR_INVALID_PARAM;
    *desc = nullptr;
    auto* made = new (std::nothrow) vek::core::ModelDesc;
    if (made == nullptr) return VEK_ERR_NO_MEMORY;
    // Both lists exist from the start, so a description without layers still has the full form.
    made->graph["inputs"] = Json::Value(Json::arrayValue);
    made->graph["layers"] = Json::Value(Json::arrayValue);
    // Registered only once its lists are in place, so a handle that passes the lookup has a
    // complete graph.
    std::lock_guard<std::mutex> guard(vek::core::g_descs_lock);
    vek::core::Descs().insert(made);
    *desc = made;
    return VEK_OK;
  });
}

VEKErrorCode_ VEKModelDescAddLayer(VEKHANDLE desc, const char* type, int param_count, const char** params,
                                  int bottom_count, const char** bottoms, int consumer_count, const char** consumers,
                                  const char* name) {
  return vek::GuardedCall(kEngineTag, kEngineSource, "VEKModelDescAddLayer", VEK_CORE_BAD_MODEL, [&]() -> VEKErrorCode_ {
    return vek::core::AddLayer(desc, type, param_count, params, 0, nullptr, bottom_count, bottoms, consumer_count,
                               consumers, name);
  });
}

VEKErrorCode_ VEKModelDescAddLayerWithBin(VEKHANDLE desc, const char* type, int param_count, const char** params,
                                         int bin_len, const void* bin, int bottom_count, const char** bottoms,
                                         int consumer_count, const char** consumers, const char* name) {
  return vek::GuardedCall(kEngineTag, kEngineSource, "VEKModelDescAddLayerWithBin", VEK_CORE_BAD_MODEL, [&]() -> VEKErrorCode_ {
    // A bin_len of 0 makes this the same as the plain call; a blobs parameter is then refused.
    return vek::core::AddLayer(desc, type, param_count, params, bin_len, bin, bottom_count, bottoms, consumer_count,
                               consumers, name);
  });
}

VEKErrorCode_ VEKModelDescRelease(VEKHANDLE desc) {
  return vek::GuardedCall(kEngineTag, kEngineSource, "VEKModelDescRelease", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    // The description is freed when taken goes out of scope, after the registry lock is released.
    // Releasing a handle twice, or one that an engine creation has consumed, returns
    // VEK_ERR_INVALID_PARAM.
    std::unique_ptr<vek::core::ModelDesc> taken = vek::core::TakeModelDesc(desc);
    return taken ? VEK_OK : VEK_ERR_INVALID_PARAM;
  });
}
