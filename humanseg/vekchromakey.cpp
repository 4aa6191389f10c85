// The chroma keyer: support check, set-up of both networks and the blender, the key colour (its
// estimation by k-means and a similarity sweep through the search network, and the per-frame
// refinement), the frame pipeline, and the flat API.
#include "vek/vekchromakey.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "framework/vekfeature_common.h"
#include "humanseg/vekchromakey_internal.h"
#include "vek/vekbizcfg.h"
#include "vek/vekchromakey_api.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekmediadecoder.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace {

// Keys a screen colour out of frames. Process scales each frame to the main network's size,
// settles a missing or requested key, runs the network for alpha and spill, refines the key for
// the next frame, scales both maps back and composites on request. The key setters only leave a
// request, because an estimate needs a picture. key_r_, key_g_ and key_b_ hold the settled key,
// while the refined one goes to the engine alone. The alpha bytes stay behind for
// ProcessByLastFrame. Engines, buffers and blender are made in Init and last until Uninit or
// destruction.
constexpr char kTag[] = "VEKChromaKey";
constexpr char kSource[] = "vekchromakey";
#define CK_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

}  // namespace

namespace vek {

namespace {

// The size of the main network's input and of both its output maps. Frames are stretched to it
// without keeping their proportions: 1000 x 1000 also becomes 640 x 360.
constexpr int kMainW = 640, kMainH = 360;
constexpr char kInputName[] = "Input_0_0";
constexpr char kMainAlpha[] = "CKAlphaMap_1_0";
constexpr char kMainSpill[] = "Filter_0_0";
constexpr char kSearchAlpha[] = "CKAlphaMap_0_0";
constexpr char kSearchKeyLayer[] = "CKSUVDistance_0";
constexpr char kSearchAlphaLayer[] = "CKAlphaAdjust_0";
constexpr char kVersionFile[] = "/System/Library/CoreServices/SystemVersion.plist";
constexpr int kMinVersion = 10012;  // 10.12
constexpr char kRemoteSetting[] = "enable_chromakey_d3d_remote_calc";
constexpr char kTimeoutSetting[] = "chromakey_remote_calc_init_timeout";
constexpr char kContainerSetting[] = "vek_chroma_container_proc_key";
constexpr char kDefaultContainer[] = "vek_chroma";
constexpr float kByteScale = 0.00392156f;  // the system's 1 / 255
constexpr float kLumaWeight = 0.24f;
// The similarity sweep: s / 1000 for s = 35 .. 200; the choice stays within 50 below the best.
constexpr int kSweepFirst = 35, kSweepLast = 200, kSweepReach = 50;
// A similarity is good enough once its ratio exceeds this share of the best one: with a best of
// 0.90 the bar is 0.783.
constexpr float kSweepShare = 0.87f;

// ConfirmIsSupport lists the same four modes, so a new one has to be added in both places.
bool IsRemoteMode(VEKRunningMode_ mode) { return mode == 12 || mode == 13 || mode == 39 || mode == 40; }

// The value of a key/value setting; empty when it is absent.
std::string Setting(const char* key, bool* present = nullptr) {
  std::string value;
  // Absent and empty are different answers: Init falls back to kDefaultContainer only for an
  // absent key and passes an empty setting on as it is.
  const bool found = VEKBizConfig::GetInstance()->GetBizKVConfig(key, value) == VEK_OK;
  if (present != nullptr) *present = found;
  return value;
}

// A decimal time-out in ms; 0 when it is absent, empty or not a number (logged), or beyond an int.
int RemoteTimeout() {
  const std::string text = Setting(kTimeoutSetting);
  if (text.empty()) return 0;
  // strtoll sets errno only on failure, so a value left by an earlier call would look like a range
  // error. Text after the digits is ignored: "500ms" gives 500.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) {
    CK_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is not number", text.c_str());
    return 0;
  }
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    CK_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is out of range", text.c_str());
    return 0;
  }
  return static_cast<int>(value);
}

// The text of a JSON member when it is a string, else empty.
std::string Text(const Json::Value& root, const char* key) {
  const Json::Value& v = root[key];
  return v.isString() ? v.asString() : std::string();
}

// "net.bin" for a frame of w x h becomes "net_<w>_<h>.bin"; a name without '.' gets the size at
// its end.
std::string SizedFileName(const std::string& name, unsigned w, unsigned h) {
  const std::string size = "_" + std::to_string(w) + "_" + std::to_string(h);
  // The first dot counts, not the last: "net.v2.bin" at 640 x 360 becomes "net_640_360.v2.bin".
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return name + size;
  return name.substr(0, dot) + size + name.substr(dot);
}

// A JSON object for a layer of the engine; the answer is the core's.
VEKErrorCode_ SendParams(void* engine, const std::string& layer, const Json::Value& params) {
  const std::string text = Json::FastWriter().write(params);
  return VEKModelEngineConfig(engine, layer.c_str(), text.c_str());
}

// The key of a keying layer, {"r", "g", "b", "h_weight", "luma_weight"}. Written into a buffer of
// its own: the refinement sends it on every frame, which must not touch the heap.
VEKErrorCode_ SendKey(void* engine, const char* layer, unsigned r, unsigned g, unsigned b, float h_weight,
                      float luma_weight) {
  char text[160];
  // Nine significant digits bring any finite float back exactly. Even with ten digits for each
  // colour the text stays well below 160 bytes.
  std::snprintf(text, sizeof(text), "{\"r\":%u,\"g\":%u,\"b\":%u,\"h_weight\":%.9g,\"luma_weight\":%.9g}", r, g, b,
                static_cast<double>(h_weight), static_cast<double>(luma_weight));
  return VEKModelEngineConfig(engine, layer, text);
}

// Decimal number at text[at..] (an optional sign, then digits) within the text's own bytes.
bool ParseNumber(const std::string& text, size_t at, long long* value) {
  // value is written only on success, so a caller's default survives a text without a number.
  if (at >= text.size()) return false;
  size_t i = at;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  // Saturating at INT_MAX after every digit keeps v * 10 far inside 64 bits, however long the run
  // of digits is.
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min<long long>(v * 10 + (text[i] - '0'), INT_MAX);
  *value = negative ? -v : v;
  return true;
}

// The byte of an alpha value of 0..255: trunc(alpha * 0.00392156 * 256), clamped; NaN gives 0.
inline unsigned char AlphaToByte(float alpha) {
  // 255 comes out just below 256 and is clamped to 255; 128 gives about 128.5 and becomes 128. The
  // test is written as !(v > 0) so that NaN takes this branch too, since converting NaN to an int
  // is undefined.
  const float v = alpha * kByteScale * 256.0f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(static_cast<int>(v));
}

// Cuts without rounding, so 213.75 gives 213. NaN and negative values give 0.
inline unsigned char TruncByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(static_cast<int>(v));
}

// count is in elements, not bytes. The block goes back through VEKFreeT with the same pool, and
// callers must test for null.
template <class T>
T* Take(size_t count, VEKBusinessMemPool* pool) {
  return static_cast<T*>(VEKMalloc(static_cast<int>(count * sizeof(T)), pool));
}

// Tests a range of the enum, so a format inserted between these two values would be let through as
// well.
bool CanConvertToRgb(_VEKImgFmt fmt) { return fmt >= VEKIMGFMT_GRAY && fmt <= VEKIMGFMT_NV12_VIDEORANGE; }
bool IsSemiPlanar(_VEKImgFmt fmt) {
  return fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV12_VIDEORANGE;
}
// The formats a composite is handed back in: the semi-planar ones the blender takes, and the two
// the NV12 result converts to.
bool IsBlendFormat(_VEKImgFmt fmt) {
  return fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR || fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12;
}

}  // namespace

// ---- Operating-system version ----

int ReadChromaKeySystemVersion(const std::string& path) {
  // Looks for the line with ProductVersion and reads the number behind the first '>' of the line
  // after it. For 10.12.6 that is major 10 and minor 12, so the answer is 10 * 1000 + 12 = 10012.
  // A file that does not open or lacks the line gives 0, which ConfirmIsSupport treats as too old.
  std::ifstream file;
  OpenIfstreamUtf8(file, path, std::ios::in);
  int major = 0, minor = 0;
  std::string line;
  while (file.is_open() && std::getline(file, line)) {
    if (line.find("ProductVersion") == std::string::npos) continue;
    CK_LOG(VEK_LOG_INFO, "%s", line.c_str());
    std::string value;
    if (!std::getline(file, value)) break;
    const size_t open = value.find('>');
    long long number = 0;
    if (open != std::string::npos && ParseNumber(value, open + 1, &number)) {
      major = static_cast<int>(number);
      // Steps over two major digits and the dot. Where no number follows, minor stays 0.
      if (ParseNumber(value, open + 1 + 3, &number)) minor = static_cast<int>(number);
    }
    break;
  }
  // major can be as large as INT_MAX, so the product is formed in 64 bits and clamped before it
  // becomes an int.
  const long long version = std::clamp<long long>(static_cast<long long>(major) * 1000 + minor, INT_MIN, INT_MAX);
  CK_LOG(VEK_LOG_INFO, "system version:%d.%d->%d", major, minor, static_cast<int>(version));
  return static_cast<int>(version);
}

// ---- Object, support, set-up ----

VEKChromaKey::VEKChromaKey() { input_width_ = kMainW, input_height_ = kMainH; }

// Engines and blender still held (an object destroyed without Uninit) are released here too.
VEKChromaKey::~VEKChromaKey() { ReleaseAll(); }

// For 3, 4, 37 and 38 the core is asked first, then the platform, and only then is the version
// file read, so the answer names the first obstacle in that order.
VEKUnsupportedCode_ VEKChromaKey::ConfirmIsSupport(VEKRunningMode_ mode) {
  switch (mode) {
    case 0:
      return VEK_SUPPORTED;
    case 12:
    case 13:
    case 39:
    case 40:
      return CoreModeSupport(mode, false);
    case 2:
      return CoreModeSupport(mode, true);
    case 3:
    case 4:
    case 37:
    case 38: {
      const VEKUnsupportedCode_ code = CoreModeSupport(mode, false);
      if (code != VEK_SUPPORTED) return code;
      if (VEKGetRunningPlatform() == 4) return VEK_UNSUPPORTED_MODE;
      return ReadChromaKeySystemVersion(kVersionFile) < kMinVersion ? VEK_UNSUPPORTED_OS_VERSION : VEK_SUPPORTED;
    }
    default:  // 1, 5, 6, 35, 36 and every mode not listed
      return VEK_UNSUPPORTED_MODE;
  }
}

// Pairs the mode with a recommended second one when the complex mode is enabled, the mode is a GPU
// one and a recommendation exists; otherwise creates a plain engine. The second record is a copy
// that differs in its running mode only.
VEKErrorCode_ VEKChromaKey::CreateEngine(void* ctx, const VEKModelEngineParam_& param, VEKRunningMode_ mode,
                                         void** engine) {
  int second = VEK_RUNNING_MODE_NONE;
  VEKErrorCode_ ret;
  if (GetEnableDefaultComplexMode() && IsGpuRunningMode(mode) &&
      VEKBizConfig::GetInstance()->GetRecommendSecondRunningMode(VEK_BIZ_CHROMA_KEY, mode, &second) == VEK_OK &&
      second != VEK_RUNNING_MODE_NONE) {
    VEKModelEngineParam_ second_param = param;
    second_param.running_mode = second;
    ret = VEKModelEngineComplexCreate(ctx, &param, &second_param, 0, engine);
  } else {
    ret = VEKModelEngineCreate(ctx, &param, engine);
  }
  // A failed creation must leave a null engine, because ReleaseAll destroys whatever is not null.
  if (ret != VEK_OK) {
    CK_LOG(VEK_LOG_ERROR, "CreateVEKModelEngine fail");
    *engine = nullptr;
  }
  return ret;
}

// Works in the order configuration, main engine, buffers, search engine, key state, blender. A
// refused size or file name returns before anything is created; from the first blob query on, a
// failure gives everything back through ReleaseAll. Process later accepts frames of exactly w x h.
VEKErrorCode_ VEKChromaKey::Init(void* ctx, std::string model_dir, unsigned int w, unsigned int h,
                                 VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    CK_LOG(VEK_LOG_ERROR, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  // The frame buffers are sized by w x h: nothing is taken for a size they cannot have.
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h * 3 > static_cast<uint64_t>(INT_MAX)) {
    CK_LOG(VEK_LOG_ERROR, "the frame size is not valid, width:%u, height:%u", w, h);
    return VEK_ERR_INVALID_PARAM;
  }

  Json::Value root;
  {
    std::ifstream config;
    OpenIfstreamUtf8(config, ModelDirFile(model_dir, "config.json"), std::ios::in);
    Json::CharReaderBuilder builder;
    std::string errors;
    // A missing file or text that does not parse leaves every value empty.
    bool parsed = false;
    // The reader can throw, for example on nesting beyond its limit; that counts as text that does
    // not parse.
    try {
      parsed = config.is_open() && Json::parseFromStream(builder, config, &root, &errors);
    } catch (const Json::Exception&) {
      parsed = false;
    }
    // Looking up a key in an array or a number is an error in JsonCpp, so everything but an object
    // is replaced before Text reads from it.
    if (!parsed || !root.isObject()) root = Json::Value(Json::objectValue);
  }
  model_type_ = Text(root, "model_type");
  color_adjust_layer_ = Text(root, "color_adjust_node");
  key_adjust_layer_ = Text(root, "key_adjust_node");
  std::string names[4];
  const char* const keys[4] = {"model_file", "weight_file", "search_model_file", "search_weight_file"};
  for (int i = 0; i < 4; ++i) {
    names[i] = Text(root, keys[i]);
    // The names become paths: they must stay inside the model directory.
    if (!IsPlainModelFileName(names[i])) {
      CK_LOG(VEK_LOG_ERROR, "the %s of config.json is not a plain file name", keys[i]);
      return VEK_ERR_MODEL_MISSING;
    }
  }
  // Runs after the name check, which is enough because the suffix adds only underscores and
  // digits. The search network's names get no size.
  if (model_type_ == "const_size") {
    names[0] = SizedFileName(names[0], w, h);
    names[1] = SizedFileName(names[1], w, h);
  }
  // Both paths stay in locals because the record is given bare character pointers, which must
  // remain valid while the engine is created.
  const std::string model_path = ModelDirFile(model_dir, names[0]);
  const std::string weight_path = ModelDirFile(model_dir, names[1]);
  model_dir_ = model_dir;

  const char* input_names[] = {kInputName};
  // Process hands over main_alpha_ and main_spill_ in this same order; a change here must be made
  // there too.
  const char* output_names[] = {kMainAlpha, kMainSpill};
  const int input_dims[] = {1, 3, kMainH, kMainW};
  VEKModelEngineParam_ param;
  FillSingleBlobRecord(&param, model_path.c_str(), weight_path.c_str(), input_names, output_names, input_dims, mode);
  param.output_count = 2;
  param.input_data_code = VEK_DATA_U8_RGB;  // the 8-bit RGB main input, handed in as it is
  if (IsRemoteMode(mode) && Setting(kRemoteSetting) == "1") {
    CK_LOG(VEK_LOG_INFO, "chromakey use remote calc");
    param.remote = 1;
    param.remote_timeout_ms = RemoteTimeout();
    bool present = false;
    // Held in a member, so the pointer stored in param outlives this block and also serves the
    // search engine.
    container_key_ = Setting(kContainerSetting, &present);
    if (!present) container_key_ = kDefaultContainer;
    param.container_key = container_key_.c_str();
  }

  context_ = ctx;
  VEKErrorCode_ ret = CreateEngine(ctx, param, mode, &engine_);
  if (ret != VEK_OK) return ret;
  // The dimensions arrive as n, c, h, w, so the width is dims[3].
  int dims[4] = {0, 0, 0, 0};
  ret = VEKModelEngineGetBlobDimension(engine_, kMainAlpha, dims);
  if (ret != VEK_OK) {
    CK_LOG(VEK_LOG_ERROR, "GetBlobDimension fail");
    ReleaseAll();
    return ret;
  }
  output_width_ = dims[3];
  output_height_ = dims[2];
  output_channels_ = dims[1];

  frame_width_ = static_cast<int>(w);
  frame_height_ = static_cast<int>(h);
  const size_t frame = static_cast<size_t>(w) * h;
  const size_t main = static_cast<size_t>(kMainW) * kMainH;
  const size_t search = static_cast<size_t>(search_width_) * search_height_;
  frame_rgb_ = Take<unsigned char>(frame * 3, &pool_);
  main_input_ = Take<unsigned char>(main * 3, &pool_);
  search_rgb_ = Take<unsigned char>(search * 3, &pool_);
  search_alpha_ = Take<float>(search, &pool_);
  eroded_alpha_ = Take<float>(static_cast<size_t>(kMainW) * kMainW, &pool_);
  hue_weights_ = Take<float>(search, &pool_);
  main_alpha_ = Take<float>(main, &pool_);
  frame_alpha_ = Take<float>(frame, &pool_);
  main_spill_ = Take<float>(main, &pool_);
  frame_spill_ = Take<float>(frame, &pool_);
  const bool taken = frame_rgb_ && main_input_ && search_rgb_ && search_alpha_ && eroded_alpha_ && hue_weights_ &&
                     main_alpha_ && frame_alpha_ && main_spill_ && frame_spill_;
  // The output must match the main size exactly, because Process lets the engine write into
  // buffers of that size without another check. A network of another size therefore shares the
  // answer and log text of a failed allocation.
  if (!taken || output_width_ != kMainW || output_height_ != kMainH) {
    CK_LOG(VEK_LOG_ERROR, "alloc memery fail");
    ReleaseAll();
    return VEK_ERR_NO_MEMORY;
  }
  // param goes by value, so the search network inherits the mode, the input name, the input type
  // and the remote settings.
  ret = InitSmallModel(ctx, param, ModelDirFile(model_dir, names[2]), ModelDirFile(model_dir, names[3]));
  if (ret != VEK_OK) {
    CK_LOG(VEK_LOG_ERROR, "InitSmallModel fail");
    ReleaseAll();
    return ret;
  }

  // Also drops key requests made before Init, which have to be made again. An alpha width of 0
  // tells ProcessByLastFrame that there is no alpha yet.
  has_key_ = key_requested_ = position_requested_ = luma_key_ = false;
  similarity_ = 0.3f;
  alpha_width_ = alpha_height_ = 0;
  state_ = VEK_STATE_READY;
  // A missing blender does not fail Init: keying to an alpha still works, while calls that
  // composite or set a background are refused.
  blender_ = new (std::nothrow) VEKHumanSegmentBlender(ctx, kMainW, kMainH, false);
  if (blender_ == nullptr) CK_LOG(VEK_LOG_ERROR, "New VEKHumanSegmentBlender failed!");
  return VEK_OK;
}

// Replaces the files, the output and the input size in its copy of the record. It releases nothing
// on failure; Init does that for both engines.
VEKErrorCode_ VEKChromaKey::InitSmallModel(void* ctx, VEKModelEngineParam_ param, std::string model,
                                           std::string weights) {
  const char* output_names[] = {kSearchAlpha};
  const int input_dims[] = {1, 3, search_height_, search_width_};
  param.model_file = model.c_str();
  param.weight_file = weights.c_str();
  param.output_names = output_names;
  param.output_count = 1;
  param.input_dims = input_dims;
  VEKErrorCode_ ret = CreateEngine(ctx, param, param.running_mode, &search_engine_);
  if (ret != VEK_OK) return ret;
  int dims[4] = {0, 0, 0, 0};
  ret = VEKModelEngineGetBlobDimension(search_engine_, kSearchAlpha, dims);
  if (ret != VEK_OK) {
    CK_LOG(VEK_LOG_ERROR, "GetBlobDimension fail");
    return ret;
  }
  // SweepSimilarity and its caller size the alpha buffer by the search size, so the network's
  // output has to match it.
  if (dims[3] != search_width_ || dims[2] != search_height_) {
    CK_LOG(VEK_LOG_ERROR, "alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  return VEK_OK;
}

void VEKChromaKey::FreeBuffers() {
  for (unsigned char** p : {&frame_rgb_, &main_input_, &search_rgb_}) VEKFreeT(*p, &pool_);
  for (float** p : {&search_alpha_, &eroded_alpha_, &hue_weights_, &main_alpha_, &frame_alpha_, &main_spill_,
                    &frame_spill_}) {
    VEKFreeT(*p, &pool_);
  }
}

// Serves failures in Init and the destructor. The pointers are cleared because both can run on one
// object: a failed Init is followed by destruction, which must not destroy an engine twice.
void VEKChromaKey::ReleaseAll() {
  FreeBuffers();
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  if (search_engine_ != nullptr) VEKModelEngineDestroy(search_engine_);
  engine_ = search_engine_ = nullptr;
  delete blender_;
  blender_ = nullptr;
}

// Refused unless Init has completed. Afterwards the state is back at VEK_STATE_NONE, so the object
// can be initialised again.
VEKErrorCode_ VEKChromaKey::Uninit() {
  if (state_ != VEK_STATE_READY) {
    CK_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  FreeBuffers();
  VEKErrorCode_ ret = VEKModelEngineDestroy(engine_);
  if (ret != VEK_OK) CK_LOG(VEK_LOG_ERROR, "uninit the engine failed, ret:%d", ret);
  engine_ = nullptr;
  ret = VEKModelEngineDestroy(search_engine_);
  if (ret != VEK_OK) CK_LOG(VEK_LOG_ERROR, "uninit the _smallengine failed, ret:%d", ret);
  search_engine_ = nullptr;
  if (own_background_decoder_ != nullptr) {
    ret = own_background_decoder_->Uninit();
    if (ret != VEK_OK) CK_LOG(VEK_LOG_ERROR, "uninit the decoder failed, ret:%d", ret);
  }
  delete blender_;
  blender_ = nullptr;
  state_ = VEK_STATE_NONE;
  return ret;
}

// ---- Accessors ----

VEKErrorCode_ VEKChromaKey::GetBlender(void** blender) {
  // The pointer is converted to the interface before it becomes a void pointer, so a caller must
  // cast it back to that interface and to no other type. The keyer remains the owner, and Uninit
  // ends the blender's life.
  if (blender_ == nullptr || blender == nullptr) return VEK_ERR_NO_MEMORY;
  *blender = static_cast<VEKHumanSegmentBlenderInterface*>(blender_);
  return VEK_OK;
}

VEKHumanSegmentBlender* VEKChromaKey::GetBlender() { return blender_; }

// Each out pointer may be null and is then skipped. The last argument is not used: sizes and
// format are reported, no pixels.
VEKErrorCode_ VEKChromaKey::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char*) {
  if (w != nullptr) *w = own_background_width_;
  if (h != nullptr) *h = own_background_height_;
  if (fmt != nullptr) *fmt = VEKIMGFMT_NV12;
  return VEK_OK;
}

// Gives the settled key, or the requested colour while a request from SetKeyRGB waits for its
// frame. The small moves of the refinement never show here.
VEKErrorCode_ VEKChromaKey::GetKeyRGB(unsigned char& r, unsigned char& g, unsigned char& b) {
  r = key_r_;
  g = key_g_;
  b = key_b_;
  return VEK_OK;
}

VEKErrorCode_ VEKChromaKey::SetBackground(const std::string& path) {
  if (blender_ == nullptr) return VEK_ERR_WRONG_STATE;
  return blender_->SetBackground(path);
}

VEKErrorCode_ VEKChromaKey::SetCurFrameRate(int fps) {
  if (blender_ == nullptr) return VEK_ERR_WRONG_STATE;
  return blender_->SetCurFrameRate(fps);
}

// ---- The key colour ----

VEKErrorCode_ VEKChromaKey::SetKeyRGB(unsigned char r, unsigned char g, unsigned char b) {
  // Takes effect in the next Process, where SettleKey uses the colour as a starting point. The key
  // that results is mostly the measured screen colour, so GetKeyRGB may then answer something
  // else.
  CK_LOG(VEK_LOG_INFO, "SetKeyRGB [%d %d %d]", r, g, b);
  key_r_ = r;
  key_g_ = g;
  key_b_ = b;
  key_requested_ = true;
  return VEK_OK;
}

// x and y are pixels of the full frame, not of the 640 x 360 picture. The position is checked only
// when the next frame is sampled.
VEKErrorCode_ VEKChromaKey::SetKeyRGBByPosition(unsigned int x, unsigned int y) {
  CK_LOG(VEK_LOG_INFO, "SetKeyRGBByPosition [%d %d]", static_cast<int>(x), static_cast<int>(y));
  requested_x_ = static_cast<int>(x);
  requested_y_ = static_cast<int>(y);
  position_requested_ = true;
  return VEK_OK;
}

// The next Process estimates the key anew from its picture, unless a request is waiting, which
// then takes the place of the automatic estimate. The old colour stays in the engine until then.
VEKErrorCode_ VEKChromaKey::Reset() {
  CK_LOG(VEK_LOG_INFO, "Reset Chromakey");
  has_key_ = false;
  return VEK_OK;
}

// Chooses between keying by hue and keying by brightness. Brightness is used when red leads or
// when no channel reaches the mean plus 20. (30, 213, 45) has mean 96 and bound 116, so green
// stands out and hue is used; (120, 125, 130) stays below 145 and goes by brightness. The
// refinement calls this on each frame, so luma_key_ can change during a clip.
VEKErrorCode_ VEKChromaKey::SetNetKeyRGB(unsigned int r, unsigned int g, unsigned int b) {
  const float mean = static_cast<float>(r + g + b) / 3.0f;
  const float bound = mean + 20.0f;
  const bool brightness = (r > g && r > b) || (r < bound && g < bound && b < bound);
  luma_key_ = brightness;
  const VEKErrorCode_ ret = SendKey(engine_, key_adjust_layer_.c_str(), r, g, b, brightness ? 0.0f : 1.0f,
                                    brightness ? kLumaWeight : 0.0f);
  if (ret == VEK_OK) has_key_ = true;
  return ret;
}

// Estimates the key from a picture: k-means clusters, a mix of the chosen cluster's centre with
// the requested colour, then a mask of screen pixels for the similarity sweep. A channel of -1
// asks for the automatic choice. The request is stored in key_r_, key_g_ and key_b_ first, because
// the clustering and the distances read it from there.
VEKErrorCode_ VEKChromaKey::SetDefaultKeyRGB(unsigned char* rgb, int w, int h, int r, int g, int b) {
  key_r_ = static_cast<unsigned char>(r);
  key_g_ = static_cast<unsigned char>(g);
  key_b_ = static_cast<unsigned char>(b);
  const int sw = search_width_, sh = search_height_;
  const size_t n = static_cast<size_t>(sw) * sh;
  unsigned char* image = Take<unsigned char>(n * 3, &pool_);
  float* alpha = Take<float>(n, &pool_);
  float* mask = Take<float>(n, &pool_);
  // Hands the three blocks back on every return below, including the early ones. It refers to the
  // pointers, so it has to be declared after them.
  struct Scratch {
    VEKBusinessMemPool* pool;
    unsigned char*& image;
    float*& alpha;
    float*& mask;
    ~Scratch() {
      VEKFreeT(image, pool);
      VEKFreeT(alpha, pool);
      VEKFreeT(mask, pool);
    }
  } scratch{&pool_, image, alpha, mask};
  if (image == nullptr || alpha == nullptr || mask == nullptr || rgb == nullptr) return VEK_ERR_NO_MEMORY;
  std::fill(mask, mask + n, 0.0f);
  Resize(rgb, w, h, image, sw, sh, 3, &pool_, VEKDATATYPE_U8);

  // The screen's cluster: the fullest one, or the one nearest to the colour asked for.
  const bool automatic = r == -1 || g == -1 || b == -1;
  // The first three entries hold the pixels of the clusters; entry 3 holds their centres in the
  // same order.
  std::vector<std::vector<RGBColor>> clusters;
  unsigned char reference[3];
  if (automatic) {
    clusters = RGBKMeans(image, sw, sh, 0.0001f, 40, 100, 100, 100);
  } else {
    clusters = RGBKMeans(image, sw, sh, 0.0001f, 40, key_r_, key_g_, key_b_);
  }
  // Cluster 0 is kept when no centre is nearer than 500.
  size_t chosen = 0;
  float nearest = 500.0f;
  for (size_t i = 0; i < 3; ++i) {
    const RGBColor& c = clusters[3][i];
    if (automatic) {
      CK_LOG(VEK_LOG_INFO, "set user kmeans %d [%d, %d, %d] %d", static_cast<int>(i), c.c0, c.c1, c.c2,
             static_cast<int>(clusters[i].size()));
      if (clusters[i].size() > clusters[chosen].size()) chosen = i;
    } else {
      CK_LOG(VEK_LOG_INFO, "kmeans %d [%d, %d, %d] %d ", static_cast<int>(i), c.c0, c.c1, c.c2,
             static_cast<int>(clusters[i].size()));
      const float d = GetRGBHSVDistance(c.c0, c.c1, c.c2, key_r_, key_g_, key_b_);
      if (d < nearest) {
        nearest = d;
        chosen = i;
      }
    }
  }
  const RGBColor& centre = clusters[3][chosen];
  if (automatic) {
    reference[0] = centre.c0, reference[1] = centre.c1, reference[2] = centre.c2;
  } else {
    reference[0] = key_r_, reference[1] = key_g_, reference[2] = key_b_;
  }
  // A quarter of the reference and three quarters of the measured centre: a request of (0, 255, 0)
  // with a centre of (40, 200, 60) gives (30, 213, 45). In the automatic case both are the centre,
  // which is then kept unchanged.
  estimated_r_ = TruncByte(0.25f * reference[0] + 0.75f * centre.c0);
  estimated_g_ = TruncByte(0.25f * reference[1] + 0.75f * centre.c1);
  estimated_b_ = TruncByte(0.25f * reference[2] + 0.75f * centre.c2);
  key_r_ = estimated_r_, key_g_ = estimated_g_, key_b_ = estimated_b_;
  SetNetKeyRGB(estimated_r_, estimated_g_, estimated_b_);
  CK_LOG(VEK_LOG_INFO, "SetDefaultKeyRGB [%d, %d, %d]", estimated_r_, estimated_g_, estimated_b_);

  // The search network keys by hue when one channel stands out and red does not lead.
  const float mean = static_cast<float>(estimated_r_ + estimated_g_ + estimated_b_) / 3.0f;
  const bool stands_out = estimated_r_ > mean + 20.0f || estimated_g_ > mean + 20.0f || estimated_b_ > mean + 20.0f;
  const bool red_leads = estimated_r_ > estimated_g_ && estimated_r_ > estimated_b_;
  const bool hue = stands_out && !red_leads;
  // Replaces the value SetNetKeyRGB has just stored, so this choice is the one that holds until
  // the first refinement.
  luma_key_ = !hue;
  SendKey(search_engine_, kSearchKeyLayer, estimated_r_, estimated_g_, estimated_b_, hue ? 1.0f : 0.0f,
          hue ? 0.0f : kLumaWeight);

  // The cluster's dominant colour, and its pixels near it: the screen the sweep keys against.
  int histogram[512] = {0};
  int best_bin = 0, best_count = 0;
  for (const RGBColor& p : clusters[chosen]) {
    // Dividing by 32 leaves 3 bits per channel, 512 bins in all: (30, 213, 45) falls into 0 * 64 +
    // 6 * 8 + 1 = 49.
    const int bin = static_cast<int>(p.c0 * 0.03125f) * 64 + static_cast<int>(p.c1 * 0.03125f) * 8 +
                    static_cast<int>(p.c2 * 0.03125f);
    // On a tie the bin that reached the count first stays.
    if (++histogram[bin] > best_count) {
      best_count = histogram[bin];
      best_bin = bin;
    }
  }
  // Turns the bin back into its darkest corner, not its middle: bin 49 becomes (0, 192, 32).
  const unsigned char bin_r = static_cast<unsigned char>((best_bin >> 6) * 32);
  const unsigned char bin_g = static_cast<unsigned char>(((best_bin >> 3) & 7) * 32);
  const unsigned char bin_b = static_cast<unsigned char>((best_bin & 7) * 32);
  for (const RGBColor& p : clusters[chosen]) {
    // The position tests keep the write inside the sw x sh mask.
    if (GetRGBDistance(p.c0, p.c1, p.c2, bin_r, bin_g, bin_b) < 280.0f && p.x >= 0 && p.x < sw && p.y >= 0 &&
        p.y < sh) {
      mask[static_cast<size_t>(p.y) * sw + p.x] = 1.0f;
    }
  }

  // has_key_ may already be set by SetNetKeyRGB at this point, so a failed sweep does not by
  // itself cause a new estimate on the next frame.
  const VEKErrorCode_ ret = SweepSimilarity(image, alpha, mask);
  if (ret != VEK_OK) return ret;
  has_key_ = true;
  return VEK_OK;
}

// Runs the search network once for each s, 166 times in all, which makes a frame that settles a
// key far slower than the others. It scores every alpha against the screen mask, then picks a
// small similarity whose score is close to the best. An engine failure ends the sweep and leaves
// similarity_ as it was.
VEKErrorCode_ VEKChromaKey::SweepSimilarity(unsigned char* search_image, float* search_alpha,
                                            const float* screen_mask) {
  const size_t n = static_cast<size_t>(search_width_) * search_height_;
  // Indexed by s itself, so the entries below kSweepFirst stay unused.
  float ratios[kSweepLast + 1] = {0.0f};
  float best = 0.0f;
  int best_s = kSweepFirst;
  for (int s = kSweepFirst; s <= kSweepLast; ++s) {
    Json::Value params(Json::objectValue);
    params["similarity"] = static_cast<double>(static_cast<float>(s) * 0.001f);
    SendParams(search_engine_, kSearchAlphaLayer, params);
    unsigned char* inputs[] = {search_image};
    float* outputs[] = {search_alpha};
    const VEKErrorCode_ ret = VEKModelEngineDoProcess(search_engine_, reinterpret_cast<float**>(inputs), outputs);
    if (ret != VEK_OK) {
      CK_LOG(VEK_LOG_ERROR, "smallengine DoProcess fail");
      return ret;
    }
    // Screen pixels keyed as foreground count against, foreground pixels keyed firmly for.
    size_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
      // A pixel off the screen starts at 1 and one on it at 0; alpha adds up to 1. Pixels off the
      // screen thus always count in a, and in b only with an alpha above about 229.5. Screen
      // pixels count in a once their alpha passes about 127.5, and never in b.
      const float v = (1.0f - screen_mask[i]) + search_alpha[i] * kByteScale;
      a += static_cast<double>(v) > 0.5;
      b += static_cast<double>(v) > 1.9;
    }
    // With 1000 pixels off the screen, 900 of them firmly kept, and 200 screen pixels wrongly
    // kept, the ratio is 900 / 1200 = 0.75. A perfect cut gives 1.
    ratios[s] = a == 0 ? 0.0f : static_cast<float>(b) / static_cast<float>(a);
    if (ratios[s] > best) {
      best = ratios[s];
      best_s = s;
    }
  }
  // Takes the smallest s above the bar. When every ratio is 0 nothing passes the strict
  // comparison, and the earlier similarity stays in force.
  for (int s = kSweepFirst; s <= kSweepLast; ++s) {
    if (!(ratios[s] > kSweepShare * best)) continue;
    // With the best at 120 and the first good one at 60 the choice is 70; with the first good one
    // at 90 it is 90.
    const int chosen = s < best_s - kSweepReach ? best_s - kSweepReach : s;
    // Stored as well as sent: AdjustColor reads the member, while SetSimilarity only informs the
    // engine.
    similarity_ = static_cast<float>(chosen) * 0.001f;
    SetSimilarity(similarity_);
    break;
  }
  return VEK_OK;
}

// Follows slow changes of the screen's light. It averages the background pixels of the frame,
// favouring those close in hue to the estimate, and sends the engine a colour that lies within two
// limits of the settled key. That key itself is not rewritten, so the moves of many frames cannot
// add up. Whenever no usable average exists, the engine keeps its last key.
VEKErrorCode_ VEKChromaKey::UpdateKeyRGB(unsigned char* rgb, float* alpha, int w, int h) {
  const int sw = search_width_, sh = search_height_;
  const size_t n = static_cast<size_t>(sw) * sh;
  ResizeFast(rgb, w, h, search_rgb_, sw, sh, 3, &pool_, VEKDATATYPE_U8);
  ResizeFast(alpha, w, h, search_alpha_, sw, sh, 1, &pool_, VEKDATATYPE_F32);

  // Background pixels, weighted so that those whose hue is nearest the estimate count most.
  const float key_hue = GetHFromRGB(estimated_r_, estimated_g_, estimated_b_);
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    // Only pixels that are almost fully transparent count as background. The rest are marked with
    // -1, which the loops below recognise by its sign.
    if (search_alpha_[i] < 0.1f) {
      const unsigned char* p = search_rgb_ + 3 * i;
      const float d = GetHDistance(GetHFromRGB(p[0], p[1], p[2]), key_hue);
      hue_weights_[i] = d;
      sum += d;
    } else {
      hue_weights_[i] = -1.0f;
    }
  }
  // Either there is no background or every background pixel already has the key's hue.
  if (sum == 0.0f) return VEK_OK;
  float total = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    if (hue_weights_[i] >= 0.0f) {
      // Turns a distance into a weight: distances 2 and 8 have the sum 10 and get the weights 8
      // and 2, which become the shares 0.8 and 0.2.
      hue_weights_[i] = sum - hue_weights_[i];
      total += hue_weights_[i];
    }
  }
  // Happens with a single background pixel, whose weight is its distance minus itself; dividing by
  // this total would give no number.
  if (total == 0.0f) return VEK_OK;
  const float inv_total = 1.0f / total;
  float target[3] = {0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < n; ++i) {
    if (hue_weights_[i] < 0.0f) continue;
    const float share = hue_weights_[i] * inv_total;
    for (int c = 0; c < 3; ++c) target[c] += search_rgb_[3 * i + c] * share;
  }
  // Written so that NaN fails as well. The conversions to unsigned char below need values within
  // the byte range.
  for (float t : target) {
    if (!(t >= 0.0f && t <= 255.0f)) return VEK_OK;
  }
  const float key[3] = {static_cast<float>(key_r_), static_cast<float>(key_g_), static_cast<float>(key_b_)};
  const float hue_distance =
      GetRGBH001Distance(static_cast<unsigned char>(target[0]), static_cast<unsigned char>(target[1]),
                         static_cast<unsigned char>(target[2]), key_r_, key_g_, key_b_);
  // All three channels shrink by the same factor, so the direction of the move is kept: at three
  // times the limit, a channel going from 100 to 160 stops at 120.
  if (hue_distance > hue_move_limit_) {
    for (int c = 0; c < 3; ++c) target[c] = key[c] + (target[c] - key[c]) * hue_move_limit_ / hue_distance;
  }
  // The second limit looks at the channel that moves most, after the hue limit has been applied.
  // If that channel moves four times too far, every move is cut to a quarter.
  float largest = 0.0f;
  for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(target[c] - key[c]));
  if (largest > channel_move_limit_) {
    for (int c = 0; c < 3; ++c) target[c] = key[c] + (target[c] - key[c]) * channel_move_limit_ / largest;
  }
  SetNetKeyRGB(static_cast<unsigned>(target[0]), static_cast<unsigned>(target[1]), static_cast<unsigned>(target[2]));
  return VEK_OK;
}

// Needs main_input_ and frame_rgb_ of the current frame, so Process fills both first. When a
// colour and a position are both waiting, the colour is settled first and the position then
// replaces it, at the price of two sweeps.
void VEKChromaKey::SettleKey(int w, int h) {
  if (!has_key_ && !key_requested_ && !position_requested_) SetDefaultKeyRGB(main_input_, kMainW, kMainH, -1, -1, -1);
  // The flag is cleared before the work, so an estimate that fails is not repeated on every frame.
  if (key_requested_) {
    key_requested_ = false;
    SetDefaultKeyRGB(main_input_, kMainW, kMainH, key_r_, key_g_, key_b_);
  }
  if (position_requested_) {
    position_requested_ = false;
    // 4 x 4 pixels around the point; offsets in 64 bits, so far positions never wrap into the frame.
    const int64_t bytes = static_cast<int64_t>(w) * h * 3;
    int64_t sum[3] = {0, 0, 0};
    int count = 0;
    // A position above INT_MAX was stored as a negative int; going back through unsigned restores
    // it, so it lies beyond the frame and not before it. For y = 10 the rows are 8 to 11.
    for (int64_t row = static_cast<int64_t>(static_cast<unsigned>(requested_y_)) - 2;
         row <= static_cast<int64_t>(static_cast<unsigned>(requested_y_)) + 1; ++row) {
      for (int64_t col = static_cast<int64_t>(static_cast<unsigned>(requested_x_)) - 2;
           col <= static_cast<int64_t>(static_cast<unsigned>(requested_x_)) + 1; ++col) {
        const int64_t at = (row * w + col) * 3;
        if (at < 0 || at >= bytes) continue;
        for (int c = 0; c < 3; ++c) sum[c] += frame_rgb_[at + c];
        ++count;
      }
    }
    // A position outside the frame leaves the key as it is. If there was none, the next frame
    // makes the automatic estimate, since no request is waiting any more.
    if (count == 0) {
      CK_LOG(VEK_LOG_ERROR, "can not update key by position:[%d %d]", requested_x_, requested_y_);
      return;
    }
    const int r = static_cast<int>(sum[0] / count), g = static_cast<int>(sum[1] / count),
              b = static_cast<int>(sum[2] / count);
    CK_LOG(VEK_LOG_INFO, "rgb in update_key_by_position [%d %d %d]", r, g, b);
    SetDefaultKeyRGB(main_input_, kMainW, kMainH, r, g, b);
  }
}

// ---- Frames ----

VEKErrorCode_ VEKChromaKey::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out_blend,
                                    const unsigned char** out_alpha) {
  // The steps build on each other through shared buffers: the key must be settled before the
  // network runs, and the alpha bytes must exist before Composite. Unless a check or the main
  // engine stops the frame, the new alpha is stored even when compositing fails afterwards.
  if (state_ != VEK_STATE_READY) {
    CK_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // Everything the frame needs is checked before any work: the buffers have Init's size.
  if (img == nullptr || w != frame_width_ || h != frame_height_) {
    CK_LOG(VEK_LOG_ERROR, "the frame does not fit, img:%p, width:%d, height:%d (init %dx%d)", static_cast<void*>(img),
           w, h, frame_width_, frame_height_);
    return VEK_ERR_INVALID_PARAM;
  }
  if (!CanConvertToRgb(fmt)) {
    CK_LOG(VEK_LOG_ERROR, "the imgfmt:%d can not be keyed", static_cast<int>(fmt));
    return VEK_ERR_IMGFMT_NOT_ALLOWED;
  }
  // Semi-planar formats share one chroma pair among 2 x 2 pixels. Compositing always passes
  // through NV12, so it needs even sizes even for an RGB frame.
  const bool odd = ((w | h) & 1) != 0;
  if (out_blend != nullptr && !IsBlendFormat(fmt)) {
    CK_LOG(VEK_LOG_ERROR, "the imgfmt:%d can not be composited", static_cast<int>(fmt));
    return VEK_ERR_IMGFMT_NOT_ALLOWED;
  }
  if (odd && (IsSemiPlanar(fmt) || out_blend != nullptr)) {
    CK_LOG(VEK_LOG_ERROR, "the frame needs even sizes, width:%d, height:%d", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (out_blend != nullptr && blender_ == nullptr) {
    CK_LOG(VEK_LOG_ERROR, "blender is null");
    return VEK_ERR_WRONG_STATE;
  }

  const size_t pixels = static_cast<size_t>(w) * h;
  // working_format_ has 3 bytes per pixel, so a frame already in it is copied as it stands.
  if (fmt == working_format_) {
    std::memcpy(frame_rgb_, img, pixels * 3);
  } else {
    CvtColor(img, fmt, frame_rgb_, working_format_, w, h);
  }
  if (w == kMainW && h == kMainH) {
    std::memcpy(main_input_, frame_rgb_, pixels * 3);
  } else {
    ResizeFast(frame_rgb_, w, h, main_input_, kMainW, kMainH, 3, &pool_, VEKDATATYPE_U8);
  }
  SettleKey(w, h);

  unsigned char* inputs[] = {main_input_};
  float* outputs[] = {main_alpha_, main_spill_};
  const VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, reinterpret_cast<float**>(inputs), outputs);
  if (ret != VEK_OK) return ret;  // out_blend and the alpha bytes keep what they held
  static unsigned char element[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // A 3 x 3 erosion gives each pixel the lowest alpha around it, which trims the foreground's edge
  // by one pixel.
  ErodeFloat(main_alpha_, eroded_alpha_, kMainW, kMainH, 1, element, 3, 3, BORDER_REFLECT_101, &pool_);
  // Runs after the network, so the refined key shapes the next frame's alpha. It may change
  // luma_key_, however, and that already decides about AdjustColor in this frame.
  UpdateKeyRGB(main_input_, eroded_alpha_, kMainW, kMainH);
  // Softens the trimmed edge and puts the result back into main_alpha_, from where it is scaled
  // up. The refinement above has seen the alpha before this blur.
  GaussianBlurFloat(eroded_alpha_, main_alpha_, kMainW, kMainH, 1, 3, -1.0f, BORDER_REPLICATE, &pool_);
  Resize(main_alpha_, kMainW, kMainH, frame_alpha_, w, h, 1, &pool_, VEKDATATYPE_F32);
  Resize(main_spill_, kMainW, kMainH, frame_spill_, w, h, 1, &pool_, VEKDATATYPE_F32);
  // Skipped for a key that goes by brightness. It is given the full-size buffers from which the
  // alpha bytes and the composite are made next.
  if (!luma_key_) {
    AdjustColor(static_cast<unsigned>(w), static_cast<unsigned>(h), frame_rgb_, adjust_range_, similarity_,
                frame_alpha_, frame_spill_);
  }
  // Only ever grows, so frames of a constant size allocate once.
  if (alpha_bytes_.size() < pixels) alpha_bytes_.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) alpha_bytes_[i] = AlphaToByte(frame_alpha_[i]);
  alpha_width_ = w;
  alpha_height_ = h;
  // The caller gets a pointer into the keyer's own buffer: the next Process overwrites it, and it
  // dies with the keyer.
  if (out_alpha != nullptr) *out_alpha = alpha_bytes_.data();
  if (out_blend == nullptr) return VEK_OK;
  return Composite(w, h, fmt, out_blend);
}

// Turns frame_rgb_, not the caller's image, into NV12, lets the blender work on that and converts
// the result to the caller's format. Process has already made sure of the format, the even sizes
// and the blender.
VEKErrorCode_ VEKChromaKey::Composite(int w, int h, _VEKImgFmt fmt, unsigned char* out_blend) {
  const size_t pixels = static_cast<size_t>(w) * h;
  const size_t frame_bytes = pixels * 3 / 2;
  if (blend_frame_.size() < frame_bytes) blend_frame_.resize(frame_bytes);
  CvtColor(frame_rgb_, working_format_, blend_frame_.data(), VEKIMGFMT_NV12, w, h);
  // An NV12 caller receives the blender's output directly; otherwise the blender writes over its
  // own input, which is converted afterwards.
  unsigned char* target = fmt == VEKIMGFMT_NV12 ? out_blend : blend_frame_.data();
  const VEKErrorCode_ ret = blender_->Process(blend_frame_.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, target,
                                              alpha_bytes_.data(), 1, 0, nullptr, 100, nullptr);
  if (ret != VEK_OK) {
    CK_LOG(VEK_LOG_ERROR, "blender faild:%d", ret);
    return ret;
  }
  if (fmt == VEKIMGFMT_NV21) {
    // NV12 to NV21: the same luma, each chroma pair swapped.
    std::memcpy(out_blend, blend_frame_.data(), pixels);
    const unsigned char* s = blend_frame_.data() + pixels;
    unsigned char* d = out_blend + pixels;
    // At 640 x 360 there are 230400 luma bytes followed by 115200 chroma bytes, taken two at a
    // time.
    for (size_t k = 0; k + 1 < frame_bytes - pixels; k += 2) {
      d[k] = s[k + 1];
      d[k + 1] = s[k];
    }
  } else if (fmt != VEKIMGFMT_NV12) {
    CvtColor(blend_frame_.data(), VEKIMGFMT_NV12, out_blend, fmt, w, h);
  }
  return VEK_OK;
}

// Composites a new image with the alpha of the last keyed frame. No network runs and the key is
// left alone, which makes it much cheaper than Process.
VEKErrorCode_ VEKChromaKey::ProcessByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                               unsigned char* out) {
  if (state_ != VEK_STATE_READY) {
    CK_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // Without a target there is nothing to do, and this counts as success before format and size are
  // looked at.
  if (out == nullptr) return VEK_OK;
  if (fmt != VEKIMGFMT_NV12 && fmt != VEKIMGFMT_NV21) {
    CK_LOG(VEK_LOG_ERROR, "the imgfmt:%d can not be composited", static_cast<int>(fmt));
    return VEK_ERR_IMGFMT_NOT_ALLOWED;
  }
  // Before the first keyed frame there is no alpha: the blender then gets a null pointer with a 0
  // beside it, and the size is not compared with anything.
  const bool has_alpha = alpha_width_ > 0;
  if (img == nullptr || (has_alpha && (w != alpha_width_ || h != alpha_height_))) {
    CK_LOG(VEK_LOG_ERROR, "the frame does not fit the last alpha, width:%d, height:%d (last %dx%d)", w, h,
           alpha_width_, alpha_height_);
    return VEK_ERR_INVALID_PARAM;
  }
  if (blender_ == nullptr) {
    CK_LOG(VEK_LOG_ERROR, "blender is null");
    return VEK_ERR_WRONG_STATE;
  }
  return blender_->Process(img, w, h, fmt, 0, nullptr, out, has_alpha ? alpha_bytes_.data() : nullptr,
                           has_alpha ? 1 : 0, 0, nullptr, 0, nullptr);
}

// Goes to the layer that config.json names as color_adjust_node. A later sweep sends its own value
// to the same layer and so replaces this one.
VEKErrorCode_ VEKChromaKey::SetSimilarity(float similarity) {
  CK_LOG(VEK_LOG_INFO, "SetSimilarity [%f]", similarity);
  Json::Value params(Json::objectValue);
  params["similarity"] = similarity;
  SendParams(engine_, color_adjust_layer_, params);
  return VEK_OK;
}

// Sends just this one value, so the text for the layer does not mention similarity or spill.
VEKErrorCode_ VEKChromaKey::SetSmoothness(float smoothness) {
  Json::Value params(Json::objectValue);
  params["smoothness"] = smoothness;
  SendParams(engine_, color_adjust_layer_, params);
  return VEK_OK;
}

VEKErrorCode_ VEKChromaKey::SetSpill(float spill) {
  Json::Value params(Json::objectValue);
  params["spill"] = spill;
  SendParams(engine_, color_adjust_layer_, params);
  return VEK_OK;
}

}  // namespace vek

// ---- Flat API ----

namespace {

using vek::VEKChromaKey;

// The common front of the calls on a handle: refuses null, then runs the call inside
// GuardedFlatCall. The cast checks nothing, so the handle must come from VEKChromaKeyCreate and
// must not have been destroyed.
template <class Call>
VEKErrorCode_ OnKeyer(VEKHANDLE handle, Call call) {
  if (handle == nullptr) {
    CK_LOG(VEK_LOG_ERROR, "the handle is null");
    return VEK_ERR_INVALID_PARAM;
  }
  auto* keyer = static_cast<VEKChromaKey*>(handle);
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ { return call(keyer); });
}

}  // namespace

VEKUnsupportedCode_ VEKChromaKeyConfirmIsSupport(VEKRunningMode_ mode) { return VEKChromaKey::ConfirmIsSupport(mode); }

VEKErrorCode_ VEKChromaKeyCreate(void* ctx, const char* model_dir, unsigned int w, unsigned int h,
                                 VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    CK_LOG(VEK_LOG_ERROR, "the out handle or the model directory is null");
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::GuardedFlatCall(kTag, kSource, [&]() -> VEKErrorCode_ {
    // Owned here until Init succeeds. On a failure the destructor releases whatever was set up,
    // and the caller's handle stays null.
    std::unique_ptr<VEKChromaKey> keyer(new VEKChromaKey());
    const VEKErrorCode_ ret = keyer->Init(ctx, model_dir, w, h, mode);
    if (ret != VEK_OK) return ret;
    *out = keyer.release();
    return VEK_OK;
  });
}

// The keyer is deleted whatever Uninit answers, so the handle is dead even after an error code and
// must not be passed in again.
VEKErrorCode_ VEKChromaKeyDestroy(VEKHANDLE handle) {
  return OnKeyer(handle, [](VEKChromaKey* k) {
    const VEKErrorCode_ ret = k->Uninit();
    delete k;
    return ret;
  });
}

VEKErrorCode_ VEKChromaKeyProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                  unsigned char* out_blend, const unsigned char** out_alpha) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->Process(img, w, h, fmt, out_blend, out_alpha); });
}

VEKErrorCode_ VEKChromaKeyProcessByLastFrame(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                             unsigned char* out) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->ProcessByLastFrame(img, w, h, fmt, out); });
}

VEKErrorCode_ VEKChromaKeySetBackground(VEKHANDLE handle, const char* path) {
  return OnKeyer(handle, [&](VEKChromaKey* k) -> VEKErrorCode_ {
    // Tested here because building the std::string parameter from a null pointer is undefined.
    if (path == nullptr) return VEK_ERR_INVALID_PARAM;
    return k->SetBackground(path);
  });
}

VEKErrorCode_ VEKChromaKeySetFrameRate(VEKHANDLE handle, int fps) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->SetCurFrameRate(fps); });
}

VEKErrorCode_ VEKChromaKeyGetCurBackground(VEKHANDLE handle, int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->GetCurBackground(w, h, fmt, dst); });
}

VEKErrorCode_ VEKChromaKeyGetBlender(VEKHANDLE handle, void** blender) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->GetBlender(blender); });
}

// r, g and b keep their values when the handle is null.
VEKErrorCode_ VEKChromaKeyGetKeyRGB(VEKHANDLE handle, unsigned char& r, unsigned char& g, unsigned char& b) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->GetKeyRGB(r, g, b); });
}

VEKErrorCode_ VEKChromaKeySetKeyRGB(VEKHANDLE handle, unsigned char r, unsigned char g, unsigned char b) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->SetKeyRGB(r, g, b); });
}

VEKErrorCode_ VEKChromaKeySetKeyRGBByPosition(VEKHANDLE handle, unsigned int x, unsigned int y) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->SetKeyRGBByPosition(x, y); });
}

VEKErrorCode_ VEKChromaKeyReset(VEKHANDLE handle) {
  return OnKeyer(handle, [](VEKChromaKey* k) { return k->Reset(); });
}

VEKErrorCode_ VEKChromaKeySetSimilarity(VEKHANDLE handle, float similarity) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->SetSimilarity(similarity); });
}

VEKErrorCode_ VEKChromaKeySetSmoothness(VEKHANDLE handle, float smoothness) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->SetSmoothness(smoothness); });
}

VEKErrorCode_ VEKChromaKeySetSpill(VEKHANDLE handle, float spill) {
  return OnKeyer(handle, [&](VEKChromaKey* k) { return k->SetSpill(spill); });
}
