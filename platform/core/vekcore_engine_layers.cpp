/*
 * Readers that pull typed values out of one layer's JSON parameters and copy its weights into
 * OpenCV's layer parameters, plus the queue through which run-time settings reach the core's
 * operators. Every keyed read goes through Get, which notes the key, so Finish has to come after
 * the last reader or it refuses keys that are still to be read. A failed check passes false up to
 * the builder, with the text left in error. The run-time side is a hand-over between threads:
 * Configure and RequestClear leave work behind, and TakeQueued picks it up inside a run.
 */
#include "vekcore_engine_layers.h"

#include <cmath>
#include <cstring>

namespace vek {
namespace core {

namespace {

std::string Quote(const char* key) { return std::string("\"") + key + "\""; }

}  // namespace

// The first message wins, so a later failure that merely follows from an earlier one does not hide
// the cause. The constant false lets a reader write "return Fail(...)".
bool LayerBuild::Fail(const std::string& text) {
  if (error.empty()) error = text;
  return false;
}

// The key is noted even when it is absent, which does no harm: Finish walks the keys that are
// present. Has does not note it, so a builder that tests a key with Has still needs a reader for
// it.
const Json::Value* LayerBuild::Get(const char* key) {
  read_.insert(key);
  if (!layer.params.isMember(key)) return nullptr;
  return &layer.params[key];
}

// isInt has to come before asInt, since JsonCpp throws when a value does not convert to int. It
// also accepts a real without a fraction, so 3.0 reads as 3 while 3.5 is refused. Both bounds are
// inclusive.
bool LayerBuild::Int(const char* key, int* value, int min, int max, bool required) {
  const Json::Value* v = Get(key);
  if (v == nullptr) return !required || Fail("needs the parameter " + Quote(key));
  if (!v->isInt() || v->asInt() < min || v->asInt() > max) {
    return Fail(Quote(key) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  *value = v->asInt();
  return true;
}

bool LayerBuild::Float(const char* key, float* value, bool required) {
  const Json::Value* v = Get(key);
  if (v == nullptr) return !required || Fail("needs the parameter " + Quote(key));
  if (!v->isNumeric()) return Fail(Quote(key) + " must be a number");
  // A number beyond the float range would arrive as an infinity.
  if (!std::isfinite(v->asFloat())) return Fail(Quote(key) + " must be a finite number");
  *value = v->asFloat();
  return true;
}

bool LayerBuild::Numbers(const char* const* keys, const float* defaults, int count, Json::Value* params) {
  *params = Json::Value(Json::objectValue);
  // A default takes the same path as a given value, because Float leaves value alone when the key
  // is absent. With keys {"a", "b"}, defaults {1, 2} and the parameters {"b": 5}, *params becomes
  // {"a": 1, "b": 5}.
  for (int i = 0; i < count; ++i) {
    float value = defaults[i];
    if (!Float(keys[i], &value)) return false;
    (*params)[keys[i]] = value;
  }
  return Finish() && LoadBlobs(0, 0);
}

bool LayerBuild::Bool(const char* key, bool* value) {
  const Json::Value* v = Get(key);
  if (v == nullptr) return true;
  if (!v->isBool()) return Fail(Quote(key) + " must be true or false");
  *value = v->asBool();
  return true;
}

bool LayerBuild::Pair(const char* key, int value[2], int min, bool required) {
  const Json::Value* v = Get(key);
  if (v == nullptr) return !required || Fail("needs the parameter " + Quote(key));
  std::string what = Quote(key) + " must be a whole number or a pair [h, w], each at least " + std::to_string(min);
  if (v->isInt()) {
    if (v->asInt() < min) return Fail(what);
    // One number stands for both axes: 3 gives {3, 3}, the same as [3, 3].
    value[0] = value[1] = v->asInt();
    return true;
  }
  if (!v->isArray() || v->size() != 2 || !(*v)[0].isInt() || !(*v)[1].isInt()) return Fail(what);
  if ((*v)[0].asInt() < min || (*v)[1].asInt() < min) return Fail(what);
  value[0] = (*v)[0].asInt();
  value[1] = (*v)[1].asInt();
  return true;
}

bool LayerBuild::Ints(const char* key, std::vector<int>* values, bool required) {
  const Json::Value* v = Get(key);
  if (v == nullptr) return !required || Fail("needs the parameter " + Quote(key));
  // The list may hold 1 to 16 numbers; an empty one is refused rather than treated as absent. If a
  // later element is bad, *values has already been cleared and partly filled, so use it only after
  // true.
  if (!v->isArray() || v->empty() || v->size() > 16) return Fail(Quote(key) + " must be a list of whole numbers");
  values->clear();
  for (const Json::Value& e : *v) {
    if (!e.isInt()) return Fail(Quote(key) + " must be a list of whole numbers");
    values->push_back(e.asInt());
  }
  return true;
}

bool LayerBuild::Floats(const char* key, std::vector<float>* values, bool required) {
  const Json::Value* v = Get(key);
  if (v == nullptr) return !required || Fail("needs the parameter " + Quote(key));
  if (!v->isArray() || v->empty()) return Fail(Quote(key) + " must be a list of numbers");
  values->clear();
  for (const Json::Value& e : *v) {
    if (!e.isNumeric()) return Fail(Quote(key) + " must be a list of numbers");
    values->push_back(e.asFloat());
  }
  return true;
}

bool LayerBuild::Choice(const char* key, std::string* value, std::initializer_list<const char*> choices) {
  const Json::Value* v = Get(key);
  if (v == nullptr) return true;
  // The names passed over are gathered while searching, so when nothing matches the message can
  // list every accepted choice. A value that is not a string matches none of them and ends there
  // too.
  std::string list;
  for (const char* c : choices) {
    if (v->isString() && v->asString() == c) {
      *value = c;
      return true;
    }
    list += list.empty() ? "" : ", ";
    list += Quote(c);
  }
  return Fail(Quote(key) + " must be one of " + list);
}

// When dilation is false the key is never read, so a layer that gives it anyway is refused by
// Finish as having an unknown parameter. An absent pad returns early and keeps the zeros of
// Window, which are symmetric.
bool LayerBuild::ReadWindow(Window* w, bool need_kernel, bool dilation, bool symmetric) {
  if (!Pair("kernel", w->kernel, 1, need_kernel) || !Pair("stride", w->stride, 1)) return false;
  if (dilation && !Pair("dilation", w->dilation, 1)) return false;
  const Json::Value* pad = Get("pad");
  if (pad == nullptr) return true;
  std::string what = "\"pad\" must be a whole number, [h, w] or [top, left, bottom, right], none negative";
  std::vector<int> p;
  if (pad->isInt()) {
    p.assign(4, pad->asInt());
  } else if (pad->isArray() && (pad->size() == 2 || pad->size() == 4)) {
    for (const Json::Value& e : *pad) {
      if (!e.isInt()) return Fail(what);
      p.push_back(e.asInt());
    }
    // A pair is per axis and is spread to top, left, bottom, right: [1, 2] becomes {1, 2, 1, 2}.
    // That is why the symmetric test below compares 0 with 2 and 1 with 3, not neighbours.
    if (p.size() == 2) p = {p[0], p[1], p[0], p[1]};
  } else {
    return Fail(what);
  }
  for (int v : p) {
    if (v < 0) return Fail(what);
  }
  if (symmetric && (p[0] != p[2] || p[1] != p[3])) {
    return Fail("\"pad\" must be even on opposite sides here; pad unevenly with a \"Padding\" layer before it");
  }
  for (int i = 0; i < 4; ++i) w->pad[i] = p[i];
  return true;
}

void LayerBuild::PutWindow(const Window& w, bool dilation) {
  out.set("kernel_h", w.kernel[0]);
  out.set("kernel_w", w.kernel[1]);
  out.set("stride_h", w.stride[0]);
  out.set("stride_w", w.stride[1]);
  if (dilation) {
    out.set("dilation_h", w.dilation[0]);
    out.set("dilation_w", w.dilation[1]);
  }
  // Equal opposite sides are written as one value per axis, other padding as four separate sides.
  // {1, 2, 1, 2} gives pad_h 1 and pad_w 2, while {0, 0, 1, 1} needs all four keys.
  if (w.pad[0] == w.pad[2] && w.pad[1] == w.pad[3]) {
    out.set("pad_h", w.pad[0]);
    out.set("pad_w", w.pad[1]);
  } else {
    out.set("pad_t", w.pad[0]);
    out.set("pad_l", w.pad[1]);
    out.set("pad_b", w.pad[2]);
    out.set("pad_r", w.pad[3]);
  }
}

bool LayerBuild::Bottoms(size_t min, size_t max) {
  size_t n = layer.bottoms.size();
  if (n >= min && n <= max) return true;
  if (min == max) return Fail("reads " + std::to_string(min) + " blob(s), not " + std::to_string(n));
  return Fail("reads " + std::to_string(min) + " to " + std::to_string(max) + " blobs, not " + std::to_string(n));
}

bool LayerBuild::Tops(size_t min, size_t max) {
  size_t n = layer.tops.size();
  if (n >= min && n <= max) return true;
  if (min == max) return Fail("gives " + std::to_string(min) + " blob(s), not " + std::to_string(n));
  return Fail("gives " + std::to_string(min) + " to " + std::to_string(max) + " blobs, not " + std::to_string(n));
}

// Each blob gets a Mat of its own, so nothing in out.blobs refers to the weight source after this
// returns. On failure the blobs loaded so far stay in out.blobs.
bool LayerBuild::LoadBlobs(size_t min, size_t max) {
  size_t n = layer.blobs.size();
  if (n < min || n > max) {
    return Fail("has " + std::to_string(n) + " weight blob(s); it takes " + std::to_string(min) +
                (min == max ? "" : " to " + std::to_string(max)));
  }
  if (n > 0 && weights == nullptr) return Fail("has weight blobs but the model has no weight file");
  out.blobs.clear();
  for (size_t i = 0; i < n; ++i) {
    const BlobRef& ref = layer.blobs[i];
    // end is the first byte after the blob. A blob of 40 bytes at offset 100 ends at 140, so
    // weights of 140 bytes are enough and 139 are refused.
    uint64_t end = ref.offset + ref.Bytes();
    if (end > weights->Size()) {
      return Fail("weight blob " + std::to_string(i) + " needs bytes " + std::to_string(ref.offset) + " to " +
                  std::to_string(end) + " but the weights hold " + std::to_string(weights->Size()) +
                  " (truncated weight file?)");
    }
    int type = ref.dtype == "f32" ? CV_32F : ref.dtype == "f16" ? CV_16F : CV_8U;
    cv::Mat raw(static_cast<int>(ref.shape.size()), ref.shape.data(), type);
    if (!weights->Read(ref.offset, ref.Bytes(), raw.data)) return Fail("weight blob " + std::to_string(i) + " could not be read");
    // Half floats are widened here so that builders meet 32-bit floats or bytes and never 16-bit
    // ones. Any dtype other than f32 and f16 is read as bytes.
    if (type == CV_16F) {
      cv::Mat f32;
      raw.convertTo(f32, CV_32F);
      raw = f32;
    }
    out.blobs.push_back(raw);
  }
  return true;
}

// Call it after LoadBlobs, as it looks at the loaded blobs. It compares the element total and not
// the shape: 64 values pass whether they were stored as 64 or as 8x8.
bool LayerBuild::BlobCount(size_t i, size_t count, const char* what) {
  if (i >= out.blobs.size()) return Fail(std::string("lacks its ") + what + " blob");
  if (out.blobs[i].total() == count) return true;
  return Fail(std::string(what) + " blob has " + std::to_string(out.blobs[i].total()) + " values, expected " +
              std::to_string(count));
}

bool LayerBuild::Finish() {
  // An error recorded earlier fails the layer here even if the builder did not look at that
  // reader's answer.
  if (!error.empty()) return false;
  if (!layer.args.empty()) return Fail("takes no positional parameters");
  for (const std::string& key : layer.params.getMemberNames()) {
    // Keys that begin with an underscore pass unread, so a structure can carry notes such as
    // "_note". An empty key is not exempt, and testing for it first keeps key[0] meaningful.
    if (!key.empty() && key[0] == '_') continue;
    if (read_.count(key) == 0) return Fail("has the unknown parameter \"" + key + "\"");
  }
  return true;
}

ConfigurableLayer::ConfigurableLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }

bool ConfigurableLayer::Configure(const Json::Value& params, std::string* error) {
  // The check runs before the lock and before anything is queued, so a refused call leaves earlier
  // queued values as they were.
  if (!CheckConfig(params, error)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // TakeQueued lowers the flag but leaves the old values in pending_, so the first call after a
  // run starts from an empty object. Calls between two runs merge by key: {"a": 1} and then {"a":
  // 2, "b": 3} apply once, as {"a": 2, "b": 3}.
  if (!has_pending_) pending_ = Json::Value(Json::objectValue);
  for (const std::string& key : params.getMemberNames()) pending_[key] = params[key];
  has_pending_ = true;
  return true;
}

void ConfigurableLayer::TakeQueued() {
  // exchange reads and lowers the flag in one step, so a clear requested while this one is being
  // carried out stays set for the next run. State is cleared first, then the new parameters are
  // applied under the lock, which makes a concurrent Configure wait.
  if (clear_.exchange(false)) ClearState();
  std::lock_guard<std::mutex> guard(lock_);
  if (!has_pending_) return;
  ApplyConfig(pending_);
  has_pending_ = false;
}

bool ReadCoreParams(const cv::dnn::LayerParams& params, Json::Value& out) {
  out = Json::Value(Json::objectValue);
  // No text at all means no parameters and is a success with an empty object. Text that does not
  // parse, or parses to something other than an object, is a failure.
  if (!params.has(kCoreParamsKey)) return true;
  std::string text = params.get<std::string>(kCoreParamsKey);
  return ParseJsonText(text.data(), text.data() + text.size(), out, nullptr) && out.isObject();
}

// An empty object passes, and the first bad key ends the check. error may be null when the caller
// needs just the answer.
bool CheckNumberParams(const Json::Value& params, std::initializer_list<const char*> keys, std::string* error) {
  for (const std::string& key : params.getMemberNames()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) {
      if (error) *error = "unknown parameter \"" + key + "\"";
      return false;
    }
    const Json::Value& v = params[key];
    if (!v.isNumeric() || !std::isfinite(v.asDouble())) {
      if (error) *error = "\"" + key + "\" must be a number";
      return false;
    }
  }
  return true;
}

}  // namespace core
}  // namespace vek
