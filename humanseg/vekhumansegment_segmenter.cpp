// The person segmenter's set-up: the configuration file, the model files of each running mode,
// the engine records (main and portrait engine), the output checks, the work buffers and the
// blender; Uninit, the destructor and the blender forwarders. The frame pipeline is in
// vekhumansegment_segmenter_process.cpp, the mask refinement in vekhumansegment_segmenter_refine.cpp.
#include <json/json.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "humanseg/vekhumansegment_ops.h"
#include "humanseg/vekhumansegment_segmenter.h"
#include "vek/vekbizcfg.h"
#include "vek/vekhumansegment.h"
#include "vekcore/vekcore_devinfo.h"

namespace vek {

namespace {

// Init copies these into mean_ and scale_, one value per channel. The scale is kept as a
// reciprocal (1 / 0.229 is about 4.367), so whoever applies it has to multiply by it and not
// divide.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kScale[3] = {1.f / 0.229f, 1.f / 0.224f, 1.f / 0.225f};

bool IsOpenVinoMode(VEKRunningMode_ mode) { return mode >= 50 && mode <= 52; }
// These modes get two things together: LocateModelFiles swaps in the int8 model when one is
// configured, and FillEngineRecord sets has_extra_file. A mode added here gets both.
bool IsInt8Mode(VEKRunningMode_ mode) { return mode == 42 || mode == 43; }

// Typed reads of the configuration object. A key of the wrong type is remembered (the first one)
// and the read answers the fall-back, so Init can refuse the file with the key's name.
class ConfigReader {
 public:
  // Keeps a reference, so the Json::Value must outlive the reader. It must also be an object
  // before the first read, because isMember does not accept an array or a plain value.
  explicit ConfigReader(const Json::Value& root) : root_(root) {}

  // An explicit null counts as absent, so it gives the fall-back and is not reported as a wrong
  // type.
  bool Has(const char* key) const { return root_.isMember(key) && !root_[key].isNull(); }

  // An absent key reads as an empty string without an error. The reads never stop the parse
  // themselves: a wrong type only leaves its key in wrong_key(), which the caller must check after
  // a group of reads.
  std::string Text(const char* key) {
    if (!Has(key)) return std::string();
    const Json::Value& v = root_[key];
    if (!v.isString()) return Wrong(key), std::string();
    return v.asString();
  }
  // A fractional number inside the int range is accepted and truncated, so 512.7 reads as 512.
  // 3000000000 does not fit an int and is recorded as wrong. Booleans are refused explicitly,
  // since JsonCpp would convert them to 0 or 1.
  int Int(const char* key, int fallback) {
    if (!Has(key)) return fallback;
    const Json::Value& v = root_[key];
    if (!v.isNumeric() || v.isBool() || !v.isConvertibleTo(Json::intValue)) return Wrong(key), fallback;
    return v.asInt();
  }
  float Float(const char* key, float fallback) {
    if (!Has(key)) return fallback;
    const Json::Value& v = root_[key];
    if (!v.isNumeric() || v.isBool()) return Wrong(key), fallback;
    return v.asFloat();
  }
  // Besides true and false this takes whole numbers, with every non-zero value as true. A string
  // such as "true" is a wrong type.
  bool Bool(const char* key, bool fallback) {
    if (!Has(key)) return fallback;
    const Json::Value& v = root_[key];
    if (v.isBool()) return v.asBool();
    if (v.isIntegral()) return v.asInt64() != 0;
    return Wrong(key), fallback;
  }
  // An array shorter than index + 1 gives an empty string and no error, which lets a model with
  // one output list a single name.
  std::string TextAt(const char* key, unsigned index) {
    if (!Has(key)) return std::string();
    const Json::Value& v = root_[key];
    if (!v.isArray()) return Wrong(key), std::string();
    if (index >= v.size()) return std::string();
    if (!v[index].isString()) return Wrong(key), std::string();
    return v[index].asString();
  }
  // Whether the array of ints under key holds value.
  bool ListHolds(const char* key, int value) {
    // The loop does not stop at a match: later elements are still checked, so [17, "x"] asked for
    // 17 records the key as wrong and answers false.
    if (!Has(key)) return false;
    const Json::Value& v = root_[key];
    if (!v.isArray()) return Wrong(key), false;
    bool found = false;
    for (const Json::Value& e : v) {
      if (!e.isNumeric() || e.isBool() || !e.isConvertibleTo(Json::intValue)) return Wrong(key), false;
      if (e.asInt() == value) found = true;
    }
    return found;
  }

  const std::string& wrong_key() const { return wrong_; }

 private:
  // Later wrong keys are dropped, so the log names the first one met in reading order, which need
  // not be the first in the file.
  void Wrong(const char* key) {
    if (wrong_.empty()) wrong_ = key;
  }
  const Json::Value& root_;
  std::string wrong_;
};

// Copies a blob name into its 64-byte field; false (logged with the key) when it does not fit.
bool StoreBlobName(char (&field)[64], const std::string& name, const char* key) {
  // Clearing the whole field first supplies the terminating zero for the copy below and leaves an
  // empty name when the function refuses. With 64 bytes the longest accepted name has 63
  // characters; 64 is refused because no room would be left for the zero.
  std::memset(field, 0, sizeof(field));
  if (name.size() >= sizeof(field)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "blob name of %s is longer than %d bytes", key, static_cast<int>(sizeof(field)) - 1);
    return false;
  }
  std::memcpy(field, name.data(), name.size());
  return true;
}

// A file that opens, probed as the other model files are.
bool FileOpens(const std::string& path) {
  FILE* f = FopenUtf8(path.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

// ---- Construction ----

VEKHumanSegmentInterface::VEKHumanSegmentInterface() = default;
VEKHumanSegmentInterface::~VEKHumanSegmentInterface() = default;

VEKHumanSegment::VEKHumanSegment() = default;

VEKHumanSegment::~VEKHumanSegment() {
  // A segmenter deleted without Uninit still gives back its engines and blender.
  ReleaseAll();
}

bool VEKHumanSegment::IsOpenGLRunningMode(VEKRunningMode_ mode) { return mode == 17 || mode == 18; }
bool VEKHumanSegment::IsOpenVINORunningMode(VEKRunningMode_ mode) const { return IsOpenVinoMode(mode); }

VEKErrorCode_ VEKHumanSegment::GetModelInfo(int&, int&, int&) { return VEK_OK; }

VEKErrorCode_ VEKHumanSegment::CreateComplexEngineLogic(void* ctx, VEKModelEngineParam_& param, void*& engine) {
  // The default stays in place when no second mode is recommended, and then a plain single engine
  // is created. Otherwise the engine is made from two records that differ only in running_mode;
  // the caller's record is not changed.
  int second = VEK_RUNNING_MODE_NONE;
  VEKBizConfig::GetInstance()->GetRecommendSecondRunningMode(VEK_BIZ_HUMAN_SEGMENT, param.running_mode, &second);
  if (second != VEK_RUNNING_MODE_NONE) {
    VEKModelEngineParam_ copy = param;
    copy.running_mode = second;
    return VEKModelEngineComplexCreate(ctx, &param, &copy, 0, &engine);
  }
  return VEKModelEngineCreate(ctx, &param, &engine);
}

// ---- Init ----

VEKErrorCode_ VEKHumanSegment::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) {
  // These checks come before state_ is touched, so a refusal here leaves the object as it was and
  // Init can be tried again. A failure after state_ becomes VEK_STATE_BUSY does not allow that.
  if (IsOpenVinoMode(mode)) {
    VEKUnsupportedCode_ code = VEK_SUPPORTED;
    if (!VEKDevInfo::IsSupportOpenVINO(&code)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "[ERROR] Not support OpenVINO, running_mode: %d", mode);
      return VEK_ERR_NOT_SUPPORTED;
    }
    if (!LoadOpenVINOLib()) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "[ERROR] Load OpenVINO lib failed");
      return VEK_ERR_WRONG_STATE;
    }
  }
  if (state_ != VEK_STATE_NONE) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // From here each step runs only while ret is VEK_OK, and the order matters: the configuration
  // gives names and sizes, these give the files and the engine record, the engine gives the output
  // size, and the buffers and the blender are sized from that. All failures meet at the single
  // clean-up below.
  state_ = VEK_STATE_BUSY;
  VEKErrorCode_ ret = VEK_OK;
  try {
    mobile_net_ = mobile_net;
    context_ = ctx;
    model_dir_ = model_dir;
    has_person_ = false;
    // The pointers are simply overwritten. state_ was VEK_STATE_NONE at this point, and Uninit
    // sets that only after ReleaseAll has given the blocks back.
    alpha_ = nullptr;
    mask8_ = nullptr;
    frame_copies_[0] = frame_copies_[1] = nullptr;
    frame_pixels_ = 0;
    frame_width_ = frame_height_ = 0;
    frame_format_ = -1;
    last_width_ = last_height_ = 0;
    smooth_count_ = 0;
    smoothed_ = false;
    gamma_enabled_ = true;
    basic_mode_level_ = 0;
    // ResetHistory sets the smoothing counters, these face counts and the rotation to the same
    // start values; keep the two places in step.
    face_counts_[0] = face_counts_[1] = face_counts_[2] = 100;
    _history_rotation = -1;
    std::memset(&record_, 0, sizeof(record_));

    const std::string config_path =
        ModelDirFile(model_dir, IsOpenVinoMode(mode) ? "config_openvino_npu.json" : "config.json");
    // Must run before LocateModelFiles, which looks files up by the names read here, and before
    // FillEngineRecord, which needs the input size and the use_face and model type flags.
    ret = ReadConfiguration(config_path, mode);
    if (ret == VEK_OK) ret = LocateModelFiles(mode);
    if (ret == VEK_OK) {
      for (int k = 0; k < 3; ++k) {
        mean_[k] = kMean[k];
        scale_[k] = kScale[k];
      }
      FillEngineRecord(mode);
      if (mode == 47) {
        // The compiled-model folder has no engine on this platform.
        HUMANSEG_LOG(VEK_LOG_ERROR, "CreateVEKModelEngine fail");
        ret = VEK_ERR_NOT_SUPPORTED;
      }
    }
    if (ret == VEK_OK) ret = CreateEngine(record_, mode, &engine_);
    // hv_model is the switch for the second engine in every mode. Modes 48 and 49 then look its
    // files up by hv_npu_name_, so naming only the hv NPU model in the configuration creates no
    // second engine.
    if (ret == VEK_OK && !hv_model_.empty()) {
      ret = LocateHvModelFiles(mode, &hv_model_file_, &hv_weight_file_);
      if (ret == VEK_OK) {
        HUMANSEG_LOG(VEK_LOG_INFO, "humansegment has hv model");
        // The copy shares blob names, counts and running mode with the main record and replaces
        // only the files and the dimensions. The two paths are members, so the pointers stay valid
        // after this block ends.
        VEKModelEngineParam_ hv_record = record_;
        hv_record.model_file = hv_model_file_.c_str();
        hv_record.weight_file = hv_weight_file_.c_str();
        hv_record.input_dims = hv_input_dims_;
        ret = CreateEngine(hv_record, mode, &hv_engine_);
      }
    }
    if (ret == VEK_OK) ret = ReadOutputDimensions();
    if (ret == VEK_OK) ret = TakeWorkBuffers();
    if (ret == VEK_OK) {
      running_mode_ = mode;
      // A failed allocation here does not fail Init. The inner catch keeps the exception from the
      // outer one, Init still answers VEK_OK, and segmentation is available with a null blender_,
      // which each forwarder checks for.
      try {
        blender_ = new VEKHumanSegmentBlender(ctx, input_width_, input_height_, !hv_model_.empty());
      } catch (const std::bad_alloc&) {
        blender_ = nullptr;
      }
      if (blender_ == nullptr) HUMANSEG_LOG(VEK_LOG_ERROR, "New VEKHumanSegmentBlender failed!");
    }
  } catch (const std::bad_alloc&) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "alloc memery fail");
    ret = VEK_ERR_NO_MEMORY;
  }
  if (ret != VEK_OK) {
    // What this Init made goes back; the state stays 1, as after every failed Init.
    ReleaseAll();
    return ret;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegment::ReadConfiguration(const std::string& config_path, VEKRunningMode_ mode) {
  std::ifstream config;
  OpenIfstreamUtf8(config, config_path, std::ios_base::in);
  if (!config.is_open()) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "found no config file[%s]", config_path.c_str());
    return VEK_ERR_MODEL_MISSING;
  }
  // A text that does not parse reads as an object without keys.
  Json::Value root;
  // Together with the fall-back to an empty object below, a broken file is not reported as
  // missing. Its width and height read as 0, and the size check answers VEK_ERR_INVALID_PARAM.
  try {
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, config, &root, &errors)) root = Json::Value();
  } catch (const Json::Exception&) {
    root = Json::Value();
  }
  if (!root.isObject()) root = Json::Value(Json::objectValue);
  ConfigReader cfg(root);

  HUMANSEG_LOG(VEK_LOG_INFO, "model version %s", cfg.Text("version").c_str());
  is_ch7_model_ = cfg.Text("model_type") == "ch7";
  HUMANSEG_LOG(VEK_LOG_INFO, is_ch7_model_ ? "is_ch7_model = true" : "is_ch7_model = false");

  // Input names and size.
  const bool npu_names = mode == 47 || mode == 49;
  // Names from the file can be too long and are checked. The fixed names in the other branch are
  // short literals, so the results there are ignored.
  bool names_ok = true;
  if (npu_names || IsOpenVinoMode(mode)) {
    const char* key = npu_names ? "npu_input_name" : "input_name";
    names_ok = StoreBlobName(input_names_[0], cfg.Text(key), key) && StoreBlobName(input_names_[1], "", key) &&
               StoreBlobName(input_names_[2], "", key);
  } else {
    StoreBlobName(input_names_[0], "Input_0_0", "");
    StoreBlobName(input_names_[1], is_ch7_model_ ? "Input_1_0" : "", "");
    StoreBlobName(input_names_[2], is_ch7_model_ ? "Input_2_0" : "", "");
  }
  if (!names_ok) return VEK_ERR_INVALID_PARAM;
  input_width_ = cfg.Int("width", 0);
  input_height_ = cfg.Int("height", 0);
  // The NPU keys override the general size one by one. A file with only npu_input_width keeps its
  // general height.
  if (IsNPURunningMode(mode)) {
    input_width_ = cfg.Int("npu_input_width", input_width_);
    input_height_ = cfg.Int("npu_input_height", input_height_);
  }
  input_channels_ = 3;
  // Checked before the size test so that a width given as text is reported under its key and not
  // as a size of 0.
  if (!cfg.wrong_key().empty()) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "config key %s has a wrong type", cfg.wrong_key().c_str());
    return VEK_ERR_INVALID_PARAM;
  }
  // The quarter-size planes of the smoothing need four pixels a side, the semi-planar small frames
  // even sides; the float input must stay within the pool's int sizes.
  if (input_width_ < 4 || input_height_ < 4 || input_width_ % 2 != 0 || input_height_ % 2 != 0 ||
      static_cast<int64_t>(input_width_) * input_height_ * 3 * static_cast<int64_t>(sizeof(float)) >
          INT_MAX / 2) {
    // Missing sizes arrive here as 0. The product is formed in 64 bits, so a huge size cannot wrap
    // around and pass. With 12 bytes a pixel the limit is 89478485 pixels: 8192 x 8192 needs
    // 805306368 bytes and passes, 10240 x 10240 needs 1258291200 and is refused.
    HUMANSEG_LOG(VEK_LOG_ERROR, "input size (w:%d, h:%d) refused", input_width_, input_height_);
    return VEK_ERR_INVALID_PARAM;
  }

  if (cfg.Has("basic_mode_level")) {
    // The value is a set of bits: 1 turns relighting off, 2 turns gamma off, 3 turns both off, and
    // 0 changes neither.
    basic_mode_level_ = cfg.Int("basic_mode_level", 0);
    if ((basic_mode_level_ & 1) != 0) {
      HUMANSEG_LOG(VEK_LOG_INFO, "Disable relighting ...");
      relighting_enabled_ = false;
    }
    if ((basic_mode_level_ & 2) != 0) {
      HUMANSEG_LOG(VEK_LOG_INFO, "Disable gamma ...");
      gamma_enabled_ = false;
    }
    HUMANSEG_LOG(VEK_LOG_INFO, "running basic_mode_level:%d", basic_mode_level_);
  }
  _physical_cpu_count = VEKDevInfo::GetPhysicalCpuCount();
  HUMANSEG_LOG(VEK_LOG_INFO, "_physical_cpu_count:%d", _physical_cpu_count);

  // Output names.
  if (mode == 48) {
    StoreBlobName(output_names_[0], "0", "");
    StoreBlobName(output_names_[1], "1", "");
  } else {
    // With a single name in the list the second field becomes an empty string. FillEngineRecord
    // passes the second name to the engine only with use_face.
    const char* key = npu_names ? "npu_output_name" : "output_name";
    if (!StoreBlobName(output_names_[0], cfg.TextAt(key, 0), key) ||
        !StoreBlobName(output_names_[1], cfg.TextAt(key, 1), key)) {
      return VEK_ERR_INVALID_PARAM;
    }
  }
  gpu_model_.clear();
  gpu_hv_model_.clear();
  // The GPU names count only when the list contains the current mode. Otherwise they stay empty,
  // and the Locate methods take an empty name as no replacement.
  const bool gpu_listed = cfg.Has("gpu_model_runningmode") && cfg.ListHolds("gpu_model_runningmode", mode);
  if (gpu_listed && cfg.Has("gpu_model")) gpu_model_ = cfg.Text("gpu_model");
  hv_model_ = cfg.Text("hv_model");
  if (gpu_listed && cfg.Has("gpu_hv_model")) gpu_hv_model_ = cfg.Text("gpu_hv_model");
  use_face_ = cfg.Bool("use_face", false);
  HUMANSEG_LOG(VEK_LOG_INFO, "use_face :%d", use_face_ ? 1 : 0);

  // The names the model files are looked up by, and the smoothing settings.
  if (mode == 48) {
    model_name_ = cfg.Text("npu_model_name");
    hv_npu_name_ = cfg.Text("hv_npu_model_name");
  } else if (mode == 49) {
    model_name_ = cfg.Text("qnn_model_name");
    hv_npu_name_ = cfg.Text("hv_qnn_model_name");
  } else if (mode == 47) {
    model_name_ = cfg.Text("mlmodel_name");
  } else {
    model_name_ = cfg.Text("name");
  }
  int8_model_ = cfg.Text("int8_model");
  // The member's present value is the fall-back, so a file without these keys leaves the setting
  // unchanged.
  ema_thres_diff_ = cfg.Float("ema_thres_diff", ema_thres_diff_);
  ema_smooth_coff_ = cfg.Float("ema_smooth_coff", ema_smooth_coff_);
  // The second check covers the keys read since the first one. A key read after this point would
  // have its type error ignored.
  if (!cfg.wrong_key().empty()) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "config key %s has a wrong type", cfg.wrong_key().c_str());
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

// Fills model_file_, weight_file_ and table_file_ in layers: first the base model, then the GPU
// model's files, then the int8 model's, so int8 comes last when both apply. Modes 47, 49 and 48
// leave before the replacements. FillEngineRecord stores pointers into these strings, so they must
// not change after it.
VEKErrorCode_ VEKHumanSegment::LocateModelFiles(VEKRunningMode_ mode) {
  model_file_.clear();
  weight_file_.clear();
  table_file_.clear();
  // Every configured name stays inside the model directory.
  auto plain = [](const std::string& name) { return IsPlainModelFileName(name); };
  if (mode == 47) {
    const std::string folder = ModelDirFile(model_dir_, model_name_ + ".mlmodelc");
    for (const char* file : {"model.espresso.net.en2", "model.espresso.shape.en2"}) {
      const std::string path = ModelDirFile(folder, file);
      // The path is built earlier for the log as well, but the name test comes first in the
      // condition, so a refused name is never opened.
      if (!plain(model_name_) || !FileOpens(path)) {
        HUMANSEG_LOG(VEK_LOG_ERROR, "found no %s", path.c_str());
        return VEK_ERR_MODEL_MISSING;
      }
    }
    return VEK_OK;
  }
  if (mode == 49) return LocateNpuModel(model_name_, &model_file_, &weight_file_);
  if (!plain(model_name_) || !ConfirmModelFile(ModelDirFile(model_dir_, model_name_), model_file_, weight_file_)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "found no model file");
    return VEK_ERR_MODEL_MISSING;
  }
  if (mode == 48) return VEK_OK;
  if (!gpu_model_.empty()) {
    const std::string base = ModelDirFile(model_dir_, gpu_model_);
    if (!plain(gpu_model_) || !UpdateModelParam(base, model_file_)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "found no gpu model json");
      return VEK_ERR_MODEL_MISSING;
    }
    UpdateModelBin(base, weight_file_);  // without its own weights the model's stay
    HUMANSEG_LOG(VEK_LOG_INFO, "humansegment using gpu model");
  }
  if (IsInt8Mode(mode) && !int8_model_.empty()) {
    const std::string base = ModelDirFile(model_dir_, int8_model_);
    // These three strings only serve to check that the int8 model is complete and are then
    // dropped. The paths the engine uses are written by the Update calls below, and each of those
    // must succeed, unlike the GPU weights above.
    std::string param, bin, table;
    if (!plain(int8_model_) || !ConfirmModelFile(base, param, bin, table)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "found no model file");
      return VEK_ERR_MODEL_MISSING;
    }
    if (!UpdateModelParam(base, model_file_)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "found no int8 model json");
      return VEK_ERR_MODEL_MISSING;
    }
    if (!UpdateModelBin(base, weight_file_)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "found no model bin");
      return VEK_ERR_MODEL_MISSING;
    }
    if (!UpdateModelTable(base, table_file_)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "found no model table");
      return VEK_ERR_MODEL_MISSING;
    }
  }
  return VEK_OK;
}

// Mode 49: the weights file name + ".bin"; the model directory stands for the structure.
VEKErrorCode_ VEKHumanSegment::LocateNpuModel(const std::string& name, std::string* param, std::string* bin) {
  // For the name "net" this looks for net.bin in the model directory. The outputs are written only
  // on success, so a caller that cleared them still has empty strings after a failure.
  const std::string path = ModelDirFile(model_dir_, name + ".bin");
  if (!IsPlainModelFileName(name) || !FileOpens(path)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "found no %s", path.c_str());
    return VEK_ERR_MODEL_MISSING;
  }
  *param = model_dir_;
  *bin = path;
  return VEK_OK;
}

// The counterpart of LocateModelFiles for the second engine, with the same special cases for modes
// 48 and 49. It has no int8 step, and mode 47 needs no case because Init has already failed by
// then.
VEKErrorCode_ VEKHumanSegment::LocateHvModelFiles(VEKRunningMode_ mode, std::string* param, std::string* bin) {
  param->clear();
  bin->clear();
  if (mode == 48) {
    if (!IsPlainModelFileName(hv_npu_name_) ||
        !ConfirmModelFile(ModelDirFile(model_dir_, hv_npu_name_), *param, *bin)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "found no model file");
      return VEK_ERR_MODEL_MISSING;
    }
    return VEK_OK;
  }
  if (mode == 49) return LocateNpuModel(hv_npu_name_, param, bin);
  if (!IsPlainModelFileName(hv_model_) || !ConfirmModelFile(ModelDirFile(model_dir_, hv_model_), *param, *bin)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "found no hv model file");
    return VEK_ERR_MODEL_MISSING;
  }
  // As with the main model, the structure file is required once a GPU model is named, while its
  // weights are optional and their result is ignored.
  if (!gpu_hv_model_.empty()) {
    const std::string base = ModelDirFile(model_dir_, gpu_hv_model_);
    if (!IsPlainModelFileName(gpu_hv_model_) || !UpdateModelParam(base, *param)) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "found no hv gpu model json");
      return VEK_ERR_MODEL_MISSING;
    }
    UpdateModelBin(base, *bin);
    HUMANSEG_LOG(VEK_LOG_INFO, "humansegment using hv gpu model");
  }
  return VEK_OK;
}

void VEKHumanSegment::FillEngineRecord(VEKRunningMode_ mode) {
  std::memset(&record_, 0, sizeof(record_));
  // The record borrows the characters of the member strings and owns nothing. Assigning to one of
  // these strings later would leave a dangling pointer, so this method must follow
  // LocateModelFiles.
  record_.model_file = model_file_.c_str();
  record_.weight_file = weight_file_.c_str();
  record_.extra_file = table_file_.c_str();
  record_.has_extra_file = IsInt8Mode(mode) ? 1 : 0;
  const int inputs = is_ch7_model_ ? 3 : 1;
  // The engine takes arrays of pointers, while the names live in fixed fields of this object. The
  // pointer tables are members as well, so they remain valid as long as the record does.
  for (int k = 0; k < 3; ++k) input_name_ptrs_[k] = input_names_[k];
  for (int k = 0; k < 2; ++k) output_name_ptrs_[k] = output_names_[k];
  record_.input_names = input_name_ptrs_;
  record_.input_count = inputs;
  record_.output_names = output_name_ptrs_;
  record_.output_count = use_face_ ? 2 : 1;
  record_.fixed_word = 1;
  // Input 0 and 2: the frame's three planes; input 1: the previous mask.
  const int channels[3] = {3, 1, 3};
  // All three shapes are filled whatever the input count, and input_count tells the engine how
  // many to read. The order is batch, channels, height, width. A 256 x 144 input gives {1, 3, 144,
  // 256}, and the turned shape for the portrait engine is {1, 3, 256, 144}.
  for (int k = 0; k < 3; ++k) {
    const int dims[4] = {1, channels[k], input_height_, input_width_};
    const int turned[4] = {1, channels[k], input_width_, input_height_};
    std::memcpy(input_dims_ + 4 * k, dims, sizeof(dims));
    std::memcpy(hv_input_dims_ + 4 * k, turned, sizeof(turned));
  }
  record_.input_dims = input_dims_;
  record_.running_mode = mode;
  record_.input_data_code = VEK_DATA_FLOAT_NCHW;
  record_.output_data_code = VEK_DATA_FLOAT_NCHW;
}

VEKErrorCode_ VEKHumanSegment::CreateEngine(VEKModelEngineParam_& record, VEKRunningMode_ mode, void** engine) {
  VEKErrorCode_ ret;
  // The two-mode engine needs both the global default switch and a GPU mode. In all other cases
  // the engine is created directly for the one mode.
  if (GetEnableDefaultComplexMode() && IsGpuRunningMode(mode)) {
    ret = CreateComplexEngineLogic(context_, record, *engine);
  } else {
    ret = VEKModelEngineCreate(context_, &record, engine);
  }
  // The handle is reset on failure so that ReleaseAll, which destroys every non-null handle, does
  // not touch one that was never completed.
  if (ret != VEK_OK) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "CreateVEKModelEngine fail");
    *engine = nullptr;
  }
  return ret;
}

VEKErrorCode_ VEKHumanSegment::ReadOutputDimensions() {
  int dims[2][4] = {};
  const int outputs = use_face_ ? 2 : 1;
  // Output 1 is queried only with use_face, since otherwise the engine was not asked for it.
  // Dimensions are read as batch, planes, height, width.
  for (int k = 0; k < outputs; ++k) {
    const VEKErrorCode_ ret = VEKModelEngineGetBlobDimension(engine_, output_names_[k], dims[k]);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "GetBlobDimension fail");
      return ret;
    }
  }
  // Plane 1 of each output is read; output 1 is walked with output 0's size.
  if (dims[0][1] < 2) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "output %s has %d planes, 2 are needed", output_names_[0], dims[0][1]);
    return VEK_ERR_INVALID_PARAM;
  }
  if (use_face_ && (dims[1][1] != dims[0][1] || dims[1][2] != dims[0][2] || dims[1][3] != dims[0][3])) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "output %s is not the size of output %s", output_names_[1], output_names_[0]);
    return VEK_ERR_INVALID_PARAM;
  }
  // The portrait engine writes into the same buffers, turned.
  if (hv_engine_ != nullptr) {
    for (int k = 0; k < outputs; ++k) {
      int hv[4] = {};
      const VEKErrorCode_ ret = VEKModelEngineGetBlobDimension(hv_engine_, output_names_[k], hv);
      if (ret != VEK_OK) {
        HUMANSEG_LOG(VEK_LOG_ERROR, "GetBlobDimension fail");
        return ret;
      }
      // Height and width are compared crosswise. If the main output is {1, 2, 144, 256}, the
      // portrait one must be {1, 2, 256, 144}; both then hold the same number of floats and fit
      // one buffer.
      if (hv[1] != dims[0][1] || hv[2] != dims[0][3] || hv[3] != dims[0][2]) {
        HUMANSEG_LOG(VEK_LOG_ERROR, "hv output %s is not output %s turned", output_names_[k], output_names_[k]);
        return VEK_ERR_INVALID_PARAM;
      }
    }
  }
  output_width_ = dims[0][3];
  output_height_ = dims[0][2];
  output_channels_ = dims[0][1];
  // The mask must have exactly the input's size, so no resize is needed between the network's
  // input and its output. A 256 x 144 input with a 128 x 72 output is refused.
  if (output_width_ != input_width_ || output_height_ != input_height_) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "alloc memery fail input(w:%d,h%d) output(w:%d, h:%d)", input_width_, input_height_,
            output_width_, output_height_);
    return VEK_ERR_NO_MEMORY;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegment::TakeWorkBuffers() {
  // Counts are 64-bit so that the products below are not formed in int. For 256 x 144, n and in
  // are both 36864. A buffer added here also needs an entry in the check below and in ReleaseAll.
  const int64_t n = static_cast<int64_t>(output_width_) * output_height_;
  const int64_t in = static_cast<int64_t>(input_width_) * input_height_;
  output_buf_ = TakeRounded<float>(n * output_channels_, &pool_);
  face_output_ = TakeRounded<float>(n * output_channels_, &pool_);
  for (float*& h : history_masks_) h = TakeRounded<float>(n, &pool_);
  input_bufs_[0] = TakeRounded<float>(in * 3, &pool_);
  if (is_ch7_model_) input_bufs_[1] = TakeRounded<float>(in * 3, &pool_);
  // A semi-planar frame has a full luma plane and half as many chroma bytes, 55296 bytes for 256 x
  // 144. The even sides demanded by ReadConfiguration make this division exact.
  small_frames_[0] = TakeRounded<unsigned char>(in * 3 / 2, &pool_);
  small_frames_[1] = TakeRounded<unsigned char>(in * 3 / 2, &pool_);
  work_buf_ = TakeRounded<unsigned char>(in * 3, &pool_);
  float_scratch_ = TakeRounded<float>(in, &pool_);
  face_map_ = TakeRounded<unsigned char>(n, &pool_);
  cleaned_mask_ = TakeRounded<float>(n, &pool_);
  dilated_region_ = TakeRounded<unsigned char>(n, &pool_);
  kept_region_ = TakeRounded<unsigned char>(n, &pool_);
  person_map_ = TakeRounded<unsigned char>(n, &pool_);
  blur_scratch_ = TakeRounded<unsigned char>(in, &pool_);
  labels_ = TakeRounded<int>(n, &pool_);
  // A quarter of each side gives a sixteenth of the pixels: 256 x 144 becomes 64 x 36, which is
  // 2304 floats. The minimum side of 4 guarantees at least one element.
  quarter_luma_ = TakeRounded<float>(n / 16, &pool_);
  quarter_mask_ = TakeRounded<float>(n / 16, &pool_);
  smoothed_mask_ = TakeRounded<float>(n, &pool_);
  // All blocks are requested before any is checked. If one is missing, those already taken stay in
  // their members and Init returns them through ReleaseAll.
  bool ok = output_buf_ && face_output_ && input_bufs_[0] && (!is_ch7_model_ || input_bufs_[1]) && small_frames_[0] &&
            small_frames_[1] && work_buf_ && float_scratch_ && face_map_ && cleaned_mask_ && dilated_region_ &&
            kept_region_ && person_map_ && blur_scratch_ && labels_ && quarter_luma_ && quarter_mask_ &&
            smoothed_mask_;
  for (float* h : history_masks_) ok = ok && h != nullptr;
  if (!ok) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  // Reused blocks keep what their last user left: the face map is read without use_face, and the
  // previous input of a three-input network starts as no frame.
  std::memset(face_map_, 0, static_cast<size_t>(n));
  std::memset(face_output_, 0, static_cast<size_t>(n * output_channels_) * sizeof(float));
  if (input_bufs_[1] != nullptr) std::memset(input_bufs_[1], 0, static_cast<size_t>(in * 3) * sizeof(float));
  components_.reserve(64);
  return VEK_OK;
}

// ---- Uninit ----

void VEKHumanSegment::ReleaseAll() {
  // Runs after a failed Init, from Uninit and from the destructor, so it must cope with an object
  // that is only partly set up and with a second call. For that reason the blender and both engine
  // handles become null once released. The lists also hold blocks that TakeWorkBuffers does not
  // take, such as alpha_, mask8_ and the frame copies.
  float** floats[] = {&output_buf_,   &face_output_,   &history_masks_[0], &history_masks_[1], &history_masks_[2],
                      &input_bufs_[0], &input_bufs_[1], &float_scratch_,    &cleaned_mask_,     &quarter_luma_,
                      &quarter_mask_, &smoothed_mask_, &previous_mask_plane_, &alpha_};
  for (float** p : floats) VEKFreeT(*p, &pool_);
  unsigned char** bytes[] = {&small_frames_[0], &small_frames_[1], &work_buf_,    &face_map_,
                             &dilated_region_,  &kept_region_,     &person_map_,  &blur_scratch_,
                             &mask8_,           &frame_copies_[0], &frame_copies_[1]};
  for (unsigned char** p : bytes) VEKFreeT(*p, &pool_);
  VEKFreeT(labels_, &pool_);
  // The remembered frame size and format describe the frame copies released above and must be
  // reset with them.
  frame_pixels_ = 0;
  frame_width_ = frame_height_ = 0;
  frame_format_ = -1;
  delete blender_;
  blender_ = nullptr;
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
  if (hv_engine_ != nullptr) VEKModelEngineDestroy(hv_engine_);
  hv_engine_ = nullptr;
}

VEKErrorCode_ VEKHumanSegment::Uninit() {
  // Only a completed Init can be undone here. After success the state is VEK_STATE_NONE again, so
  // the same object can be initialised anew, with another mode if wanted.
  if (state_ != VEK_STATE_READY) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  ReleaseAll();
  context_ = nullptr;
  state_ = VEK_STATE_NONE;
  return VEK_OK;
}

// ---- The blender's settings ----

VEKHumanSegmentBlenderInterface* VEKHumanSegment::GetBlender() { return blender_; }

VEKErrorCode_ VEKHumanSegment::UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode, unsigned int w,
                                               unsigned int h) {
  // blender_ is null before Init, after Uninit, and also after a successful Init whose blender
  // could not be allocated. This forwarder and those below answer VEK_ERR_WRONG_STATE in all three
  // cases.
  return blender_ == nullptr ? VEK_ERR_WRONG_STATE : blender_->UpdateLutParams(lowlight_model_path, mode, w, h);
}

VEKErrorCode_ VEKHumanSegment::SetBackground(const std::string& path) {
  return blender_ == nullptr ? VEK_ERR_WRONG_STATE : blender_->SetBackground(path);
}

VEKErrorCode_ VEKHumanSegment::SetBackground(const unsigned char* rgb, int w, int h) {
  return blender_ == nullptr ? VEK_ERR_WRONG_STATE : blender_->SetBackground(rgb, w, h);
}

VEKErrorCode_ VEKHumanSegment::SetCurFrameRate(int fps) {
  return blender_ == nullptr ? VEK_ERR_WRONG_STATE : blender_->SetCurFrameRate(fps);
}

VEKErrorCode_ VEKHumanSegment::SetDefaultBackground(const std::string& path, unsigned int argb) {
  return blender_ == nullptr ? VEK_ERR_WRONG_STATE : blender_->SetDefaultBackground(path, argb);
}

VEKErrorCode_ VEKHumanSegment::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) {
  return blender_ == nullptr ? VEK_ERR_WRONG_STATE : blender_->GetCurBackground(w, h, fmt, dst);
}

VEKErrorCode_ VEKHumanSegment::ClearHistoryFrame() {
  // Sizes come from the network input: one plane for the previous mask and three for the previous
  // input. Buffers that do not exist are skipped, so the method always answers VEK_OK.
  const size_t plane = static_cast<size_t>(input_width_) * input_height_;
  if (previous_mask_plane_ != nullptr) std::memset(previous_mask_plane_, 0, plane * sizeof(float));
  if (input_bufs_[1] != nullptr) std::memset(input_bufs_[1], 0, plane * 3 * sizeof(float));
  return VEK_OK;
}

// Forgets everything carried over from earlier frames without freeing memory: the counters return
// to the values Init gives them, and the previous mask and input are zeroed, so the next frame is
// treated like a first one.
void VEKHumanSegment::ResetHistory() {
  smooth_count_ = 0;
  smoothed_ = false;
  face_counts_[0] = face_counts_[1] = face_counts_[2] = 100;
  _history_rotation = -1;
  ClearHistoryFrame();
}

}  // namespace vek
