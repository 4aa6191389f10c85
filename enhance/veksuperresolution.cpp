/*
 * Enlarges the luma plane of a frame with a single-input, single-output model and scales the
 * chroma of semi-planar frames by plain resizing. Init reads config.json, creates the engine, asks
 * it for the output size and allocates both buffers; DoProcess then fills the input buffer, runs
 * the engine, sharpens the result into the caller's luma bytes and resizes the chroma. A quantised
 * model (qat_) works on bytes throughout, any other on floats, and this choice decides buffer
 * sizes, engine record and sharpening path. state_ lets DoProcess and Uninit through only after a
 * complete Init.
 */
#include "vek/veksuperresolution.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "framework/vekfeature_common.h"
#include "enhance/veksuperresolution_kernels.h"
#include "imgproc/vekdispatch.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "VEKSuperResolution";
constexpr char kSource[] = "veksuperresolution";

#define SR_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

constexpr int kCompiledModelMode = 47;  // the model is a compiled-model directory
// Used by the scalar kernel and by SharpenBytes. The AVX kernel repeats the value as a literal, so
// the two must change together.
constexpr float kSharpWeight = 0.95f;

// Both semi-planar formats hold luma first and then interleaved chroma pairs. The order within a
// pair does not matter here, since pairs are only resized.
bool IsSupportedFormat(int fmt) { return fmt == VEKIMGFMT_GRAY || fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12; }

// A configuration value of another type than expected is refused rather than read as a default.
bool ReadText(const Json::Value& root, const char* key, std::string* out) {
  // An absent key is no error: *out keeps the value it had, which serves as the default.
  if (!root.isMember(key)) return true;
  if (!root[key].isString()) {
    SR_LOG(VEK_LOG_ERROR, "config key %s is not a text", key);
    return false;
  }
  *out = root[key].asString();
  return true;
}

// Tells an absent key from a present one through *present and leaves *out alone when it is absent.
// isInt also accepts a real without a fraction, so 1.0 reads as 1 while 1.5 is refused.
bool ReadInt(const Json::Value& root, const char* key, bool* present, int* out) {
  *present = root.isMember(key);
  if (!*present) return true;
  if (!root[key].isInt()) {
    SR_LOG(VEK_LOG_ERROR, "config key %s is not an integer", key);
    return false;
  }
  *out = root[key].asInt();
  return true;
}

// The argument order matters for a NaN: std::max(0.f, v) returns its first argument when the
// comparison fails, so a NaN becomes 0.
inline float Clamp255(float v) { return std::min(255.f, std::max(0.f, v)); }

}  // namespace

// A mode other than 1 or 2 only clamps and rounds. The 0.5 is added in double because the largest
// float below 0.5 plus 0.5f rounds up to 1 in single precision, which would give byte 1 instead of
// 0.
void SrSharpenToBytes_c(const float* v, const float* blur3, const float* blur5, unsigned char* dst, int n, int mode) {
  for (int i = 0; i < n; ++i) {
    float x = v[i];
    if (mode == 1) {
      // Adds the detail lying between the two blurs: v 100, blur3 110 and blur5 90 give 20 * 0.95
      // + 100 = 119.
      x = (blur3[i] - blur5[i]) * kSharpWeight + x;
    } else if (mode == 2) {
      // The weights differ by 1, so a flat area keeps its value while edges grow: v 100 and blur3
      // 90 give 450 - 315 = 135.
      x = x * 4.5f - blur3[i] * 3.5f;
    }
    // Rounded half up, as ConvertTo turns floats into bytes.
    dst[i] = static_cast<unsigned char>(static_cast<int>(static_cast<double>(Clamp255(x)) + 0.5));
  }
}

VEKSuperResolution::~VEKSuperResolution() {
  // Objects deleted without Uninit still give their engine back.
  ReleaseEngine();
}

void VEKSuperResolution::ReleaseEngine() {
  VEKFreeT(in_buf_, &pool_);
  VEKFreeT(out_buf_, &pool_);
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  // Cleared so that the destructor, which runs this again after Uninit or a failed Init, does not
  // destroy the engine twice.
  engine_ = nullptr;
}

// Fills the blob and model names, sharp_mode_, qat_ and element_size_. running_mode_ must be set
// before the call, because it decides which pair of blob keys is read. A missing file is an error,
// but one without usable JSON leaves the members as they are.
VEKErrorCode_ VEKSuperResolution::ReadConfig(const std::string& model_dir) {
  const std::string path = ModelDirFile(model_dir, "config.json");
  std::ifstream stream;
  OpenIfstreamUtf8(stream, path, std::ios_base::binary);
  if (!stream.is_open()) {
    SR_LOG(VEK_LOG_ERROR, "found no config file[%s]", path.c_str());
    return VEK_ERR_MODEL_MISSING;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::string errors;
  // Text that does not parse (jsoncpp throws on nesting too deep) leaves every key absent.
  bool parsed = false;
  try {
    parsed = Json::parseFromStream(builder, stream, &root, &errors);
  } catch (const Json::Exception&) {
    parsed = false;
  }
  // isMember throws on an array or a plain value, so anything but an object is replaced by an
  // empty one.
  if (!parsed || !root.isObject()) root = Json::Value(Json::objectValue);

  std::string version;
  if (!ReadText(root, "version", &version)) return VEK_ERR_INVALID_PARAM;
  SR_LOG(VEK_LOG_INFO, "model version %s", version.c_str());
  const bool compiled = running_mode_ == kCompiledModelMode;
  if (!ReadText(root, compiled ? "npu_input_blob" : "input_blob", &input_blob_name_) ||
      !ReadText(root, compiled ? "npu_output_blob" : "output_blob", &output_blob_name_) ||
      !ReadText(root, "model_name", &model_name_) || !ReadText(root, "mlmodel_name", &mlmodel_name_)) {
    return VEK_ERR_INVALID_PARAM;
  }
  bool present = false;
  int qat_flag = 0;
  // Both reads share one flag, so the order matters: after this line it speaks of
  // static_qat_model, which is what the next statement needs.
  if (!ReadInt(root, "sharp_mode", &present, &sharp_mode_) || !ReadInt(root, "static_qat_model", &present, &qat_flag)) {
    return VEK_ERR_INVALID_PARAM;
  }
  qat_ = present && qat_flag == 1;
  // Bytes per output element: one for quantised data, four for a float. ReadOutputSize sizes the
  // output buffer with it.
  element_size_ = qat_ ? 1 : 4;
  // Names from the configuration become paths: they must stay inside the model directory.
  if (!model_name_.empty() && !IsPlainModelFileName(model_name_)) {
    SR_LOG(VEK_LOG_ERROR, "model_name [%s] is not a plain file name", model_name_.c_str());
    return VEK_ERR_INVALID_PARAM;
  }
  // This name becomes a path only in the compiled mode, so it is not checked in the others.
  if (compiled && !mlmodel_name_.empty() && !IsPlainModelFileName(mlmodel_name_)) {
    SR_LOG(VEK_LOG_ERROR, "mlmodel_name [%s] is not a plain file name", mlmodel_name_.c_str());
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

// Needs a created engine, the input size and the values from ReadConfig. On failure it may leave
// one buffer allocated; Init then calls ReleaseEngine, which frees it.
VEKErrorCode_ VEKSuperResolution::ReadOutputSize(int* out_width, int* out_height) {
  int dims[4] = {0, 0, 0, 0};
  VEKErrorCode_ ret = VEKModelEngineGetBlobDimension(engine_, output_blob_name_.c_str(), dims);
  if (ret != VEK_OK) {
    SR_LOG(VEK_LOG_ERROR, "GetBlobDimension fail");
    return ret;
  }
  // The buffers hold the whole blob as the engine reports it; a blob that cannot be held, or a
  // quantised one without the four planes of the depth-to-space step, is refused.
  int64_t elements = 1;
  bool usable = true;
  // Checking after each factor keeps the 64-bit product from overflowing: it is at most INT_MAX
  // before the next int is multiplied in. A dimension of zero or less ends the multiplication for
  // good.
  for (int d : dims) {
    usable = usable && d > 0;
    if (usable) elements *= d;
    usable = usable && elements * element_size_ <= INT_MAX;
  }
  if (!usable || (qat_ && dims[1] != 4)) {
    SR_LOG(VEK_LOG_ERROR, "the output blob %s of %dx%dx%dx%d cannot be used", output_blob_name_.c_str(), dims[0],
           dims[1], dims[2], dims[3]);
    return VEK_ERR_WRONG_STATE;
  }
  output_width_ = dims[3];
  output_height_ = dims[2];
  output_channels_ = dims[1];
  // Depth-to-space turns four channels into twice the width and height: a blob of {1, 4, 270, 480}
  // becomes one 960x540 channel.
  if (qat_) {
    output_width_ = 2 * dims[3];
    output_height_ = 2 * dims[2];
    output_channels_ = dims[1] / 4;
  }
  int64_t out_bytes = elements * element_size_;
  if (qat_) {
    // For that 960x540 example this is 1 * 1 * 960 * 540 * 16 = 8294400 bytes, against 518400 in
    // the blob itself. The cast makes the whole product 64-bit, so the limit below is tested on
    // the true value.
    const int64_t shaped = static_cast<int64_t>((output_channels_ + 3) / 4) * element_size_ * output_width_ *
                           output_height_ * 16;
    if (shaped > INT_MAX) {
      SR_LOG(VEK_LOG_ERROR, "the output blob %s of %dx%dx%dx%d cannot be used", output_blob_name_.c_str(), dims[0],
             dims[1], dims[2], dims[3]);
      return VEK_ERR_WRONG_STATE;
    }
    out_bytes = std::max(out_bytes, shaped);
  }
  if (out_width != nullptr) *out_width = output_width_;
  if (out_height != nullptr) *out_height = output_height_;

  // Room for one float per pixel; a quantised model uses only the first quarter. Init has already
  // made sure that this int product does not overflow.
  in_buf_ = static_cast<unsigned char*>(VEKMalloc(input_width_ * input_height_ * 4, &pool_));
  out_buf_ = static_cast<unsigned char*>(VEKMalloc(static_cast<int>(out_bytes), &pool_));
  if (in_buf_ == nullptr || out_buf_ == nullptr) return VEK_ERR_NO_MEMORY;
  return VEK_OK;
}

VEKErrorCode_ VEKSuperResolution::Init(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width,
                                       int height, const std::string& running_dir, int* out_width, int* out_height) {
  if (state_ != VEK_STATE_NONE) {
    SR_LOG(VEK_LOG_ERROR, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // Every failing return below leaves the state here, so an object whose Init failed refuses
  // another Init, DoProcess and Uninit; the destructor still cleans up.
  state_ = VEK_STATE_BUSY;
  running_mode_ = mode;
  // The input buffer takes four bytes per pixel and a semi-planar frame half as much again.
  if (width < 1 || height < 1 || static_cast<int64_t>(width) * height * 4 > INT_MAX) {
    SR_LOG(VEK_LOG_ERROR, "the frame size %dx%d is not supported", width, height);
    return VEK_ERR_INVALID_PARAM;
  }

  VEKErrorCode_ ret = ReadConfig(model_dir);
  if (ret != VEK_OK) return ret;
  context_ = ctx;
  // ReadOutputSize sizes the input buffer from these, so they are set before the engine is
  // created.
  input_width_ = width;
  input_height_ = height;
  input_channels_ = 1;
  model_dir_ = model_dir;

  std::string compiled_dir;
  // This branch always ends in an error. The files are looked for first so that an incomplete
  // model directory is reported as missing rather than as unsupported.
  if (mode == kCompiledModelMode) {
    compiled_dir = ModelDirFile(model_dir, mlmodel_name_ + ".mlmodelc");
    for (const char* name : {"model.espresso.net.en2", "model.espresso.shape.en2"}) {
      const std::string sealed = ModelDirFile(compiled_dir, name);
      if (!IsFileOpenableUtf8(sealed)) {
        SR_LOG(VEK_LOG_ERROR, "found no %s", sealed.c_str());
        return VEK_ERR_MODEL_MISSING;
      }
    }
    // Compiled-model directories need a back end this platform does not have; nothing is deciphered.
    SR_LOG(VEK_LOG_ERROR, "running mode %d (compiled model %s) is not supported here", mode, compiled_dir.c_str());
    return VEK_ERR_NOT_SUPPORTED;
  }

  const std::string base = ModelDirFile(model_dir, model_name_);
  std::string param, bin, table;
  // A quantised model needs a third file, the table, which goes to the engine as its extra file
  // below.
  const bool found = qat_ ? ConfirmModelFile(base, param, bin, table) : ConfirmModelFile(base, param, bin);
  if (!found) {
    SR_LOG(VEK_LOG_ERROR, "found no model file");
    return VEK_ERR_MODEL_MISSING;
  }

  VEKModelEngineParam_ record;
  const char* in_names[1] = {input_blob_name_.c_str()};
  const char* out_names[1] = {output_blob_name_.c_str()};
  // Count, channels, height, width: the network sees a single luma plane.
  const int in_dims[4] = {1, 1, height, width};
  FillSingleBlobRecord(&record, param.c_str(), bin.c_str(), in_names, out_names, in_dims, mode);
  if (qat_) {
    record.extra_file = table.c_str();
    record.has_extra_file = 1;
    record.input_data_code = VEK_DATA_SR_U8_IN;
    record.output_data_code = VEK_DATA_SR_U8_OUT;
  }
  // Quantised models run only in the 8-bit modes, and those modes only run quantised models.
  if (qat_ != IsUint8RunningMode(mode)) {
    SR_LOG(VEK_LOG_ERROR, "u8 runingmode with no qat model is not support");
    // A model that does not suit the mode gets the same code as an absent model file; only the log
    // tells them apart.
    return VEK_ERR_MODEL_MISSING;
  }

  ret = VEKModelEngineCreate(ctx, &record, &engine_);
  if (ret != VEK_OK) {
    SR_LOG(VEK_LOG_ERROR, "CreateVEKModelEngine fail");
    // Whatever a failed creation left in engine_ must not reach VEKModelEngineDestroy in the
    // destructor.
    engine_ = nullptr;
    return ret;
  }
  ret = ReadOutputSize(out_width, out_height);
  if (ret != VEK_OK) {
    ReleaseEngine();  // a failed Init keeps nothing
    return ret;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

// There is no asynchronous start for the local object. state_ is not touched, so Init can still be
// called afterwards.
VEKErrorCode_ VEKSuperResolution::InitAsync(void*, const std::string&, VEKRunningMode_, int, int, const std::string&,
                                            int*, int*) {
  return VEK_ERR_NOT_SUPPORTED;
}

// Accepted only after a successful Init. It ends in VEK_STATE_NONE, which lets the same object be
// initialised again.
VEKErrorCode_ VEKSuperResolution::Uninit() {
  if (state_ != VEK_STATE_READY) {
    SR_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  ReleaseEngine();
  context_ = nullptr;
  state_ = VEK_STATE_NONE;
  return VEK_OK;
}

VEKErrorCode_ VEKSuperResolution::SharpenFloat(float* plane, unsigned char* luma) {
  const int w = output_width_, h = output_height_;
  const int n = w * h;
  if (sharp_mode_ < 0 || sharp_mode_ > 2) {
    ConvertTo(plane, luma, VEKDATATYPE_F32, VEKDATATYPE_U8, w, h, 1, false, 1.0f);  // left as the network gave it
    return VEK_OK;
  }
  // Fits an int: this is one plane of a float blob whose full byte size ReadOutputSize has limited
  // to INT_MAX.
  const int bytes = n * static_cast<int>(sizeof(float));
  // Mode 0 needs no blur, mode 1 both and mode 2 only blur3. For a blur that is not needed plane
  // is passed instead, because the AVX kernel offsets all three pointers even when it does not
  // read them.
  float* blur3 = sharp_mode_ != 0 ? static_cast<float*>(VEKMalloc(bytes, &pool_)) : nullptr;
  float* blur5 = sharp_mode_ == 1 ? static_cast<float*>(VEKMalloc(bytes, &pool_)) : nullptr;
  // Stays the result unless every buffer the mode needs was obtained, so success and failure share
  // the frees below.
  VEKErrorCode_ ret = VEK_ERR_NO_MEMORY;
  if ((sharp_mode_ == 0 || blur3 != nullptr) && (sharp_mode_ != 1 || blur5 != nullptr)) {
    if (blur3 != nullptr) GaussianBlurFloat(plane, blur3, w, h, 1, 3, 1.0f, BORDER_REFLECT_101, &pool_);
    if (blur5 != nullptr) GaussianBlurFloat(plane, blur5, w, h, 1, 5, 10.0f, BORDER_REFLECT_101, &pool_);
    // The clamped value goes straight into the luma bytes, rounded as the float-to-byte conversion does.
    PickKernel(SrSharpenToBytes_c, SrSharpenToBytes_sse, SrSharpenToBytes_avx)(
        plane, blur3 != nullptr ? blur3 : plane, blur5 != nullptr ? blur5 : plane, luma, n, sharp_mode_);
    ret = VEK_OK;
  }
  VEKFreeT(blur3, &pool_);
  VEKFreeT(blur5, &pool_);
  return ret;
}

// Sharpens in place. The blurs are taken from the whole plane before its first byte is
// overwritten, so no pixel is computed from sharpened neighbours.
VEKErrorCode_ VEKSuperResolution::SharpenBytes(unsigned char* plane) {
  // In any other mode there is nothing to do, as the plane already holds bytes; the float path
  // still has to convert there.
  if (sharp_mode_ != 1 && sharp_mode_ != 2) return VEK_OK;
  const int w = output_width_, h = output_height_;
  const size_t n = static_cast<size_t>(w) * h;
  unsigned char* blur3 = static_cast<unsigned char*>(VEKMalloc(static_cast<int>(n), &pool_));
  unsigned char* blur5 = sharp_mode_ == 1 ? static_cast<unsigned char*>(VEKMalloc(static_cast<int>(n), &pool_)) : nullptr;
  VEKErrorCode_ ret = VEK_ERR_NO_MEMORY;
  if (blur3 != nullptr && (sharp_mode_ == 2 || blur5 != nullptr)) {
    GaussianBlurUhar(plane, blur3, w, h, 1, 3, 1.0f, BORDER_REFLECT_101, &pool_);
    if (sharp_mode_ == 1) {
      GaussianBlurUhar(plane, blur5, w, h, 1, 5, 10.0f, BORDER_REFLECT_101, &pool_);
      for (size_t i = 0; i < n; ++i) {
        const float diff = static_cast<float>(static_cast<int>(blur3[i]) - static_cast<int>(blur5[i]));
        // The cast cuts the fraction off, unlike the float kernel, which rounds: plane 100, blur3
        // 103 and blur5 100 give 102.85 and so 102, not 103.
        plane[i] = static_cast<unsigned char>(Clamp255(diff * kSharpWeight + static_cast<float>(plane[i])));
      }
    } else {
      // Truncates as well: plane 100 and blur3 99 give 450 - 346.5 = 103.5, stored as 103.
      for (size_t i = 0; i < n; ++i) {
        plane[i] = static_cast<unsigned char>(
            Clamp255(static_cast<float>(plane[i]) * 4.5f - static_cast<float>(blur3[i]) * 3.5f));
      }
    }
    ret = VEK_OK;
  }
  VEKFreeT(blur3, &pool_);
  VEKFreeT(blur5, &pool_);
  return ret;
}

VEKErrorCode_ VEKSuperResolution::DoProcess(const unsigned char* in, _VEKImgFmt fmt, unsigned char* out) {
  if (state_ != VEK_STATE_READY) {
    SR_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (!IsSupportedFormat(fmt)) {
    SR_LOG(VEK_LOG_ERROR, "the imgfmt:%d is not supported", fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // No output buffer means no work and no error, but only after the state and the format have been
  // accepted.
  if (out == nullptr) return VEK_OK;
  if (in == nullptr) {
    SR_LOG(VEK_LOG_ERROR, "the input frame is null");
    return VEK_ERR_INVALID_PARAM;
  }
  const int w = input_width_, h = input_height_;
  const bool semi_planar = fmt != VEKIMGFMT_GRAY;
  // Chroma is stored as w/2 by h/2 pairs, so an odd side would not match the plane sizes used
  // below. Gray frames may have odd sides.
  if (semi_planar && (w % 2 != 0 || h % 2 != 0)) {
    SR_LOG(VEK_LOG_ERROR, "the imgfmt:%d needs an even frame size, not %dx%d", fmt, w, h);
    return VEK_ERR_INVALID_PARAM;
  }

  if (qat_) {
    std::memcpy(in_buf_, in, static_cast<size_t>(w) * h);
  } else {
    // Compiled models (mode 47, inputs scaled by 1/255) are refused by Init and never get here.
    ConvertTo(const_cast<unsigned char*>(in), in_buf_, VEKDATATYPE_U8, VEKDATATYPE_F32, w, h, 1, false, 1.0f);
  }
  // The engine call takes float pointers for both kinds of model. With a quantised one they lead
  // to bytes, which Init declared through the record's data codes.
  float* inputs[1] = {reinterpret_cast<float*>(in_buf_)};
  float* outputs[1] = {reinterpret_cast<float*>(out_buf_)};
  VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, inputs, outputs);
  if (ret != VEK_OK) {
    SR_LOG(VEK_LOG_ERROR, "DoProcess fail");
    return ret;
  }

  const int ow = output_width_, oh = output_height_;
  if (!qat_) {
    ret = SharpenFloat(reinterpret_cast<float*>(out_buf_), out);
    if (ret != VEK_OK) return ret;
  } else {
    // The sizes are those of the blob before the shuffle: for a 960x540 output 480, 270 and a row
    // of 480 * 4 = 1920 values.
    pixelShuffleC4G2(out_buf_, out, ow / 2, oh / 2, (ow / 2) * 4);
    ret = SharpenBytes(out);
    if (ret != VEK_OK) return ret;
  }

  if (semi_planar) {
    // The model never sees chroma. With 480x270 in and 960x540 out, 240x135 pairs at offset 129600
    // become 480x270 pairs at offset 518400, so out must hold half as much again as the luma
    // plane.
    Resize(const_cast<unsigned char*>(in) + static_cast<size_t>(w) * h, w / 2, h / 2,
           out + static_cast<size_t>(ow) * oh, ow / 2, oh / 2, 2, &pool_, VEKDATATYPE_U8);
  }
  return VEK_OK;
}

}  // namespace vek
