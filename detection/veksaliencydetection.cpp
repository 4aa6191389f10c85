// Saliency maps: the upright frame stretched into the 320 x 320 network, its sigmoid map enlarged
// back (top-left anchored bilinear) and turned to the caller's orientation.
#include "vek/veksaliencydetection.h"

#include <algorithm>

#include "detection/vekdetection_common.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKSaliencyDetection";
constexpr char kSource[] = "veksaliencydetection";
constexpr int kSide = 320;

// Pool blocks of one Process, given back when it ends.
template <class T>
struct PoolBlock {
  PoolBlock(int count, VEKBusinessMemPool* pool)
      : pool(pool), data(static_cast<T*>(VEKMalloc(count * static_cast<int>(sizeof(T)), pool))) {}
  ~PoolBlock() { VEKFreeT(data, pool); }
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  VEKBusinessMemPool* pool;
  T* data;
};

// The first plane of src (sw x sh) resized to dw x dh, each out position (x, y) reading the source at
// (sw * x / dw, sh * y / dh): the top-left corners of both grids meet.
void ResizeTopLeftAnchored(const float* src, int sw, int sh, float* out, int dw, int dh, int* x0s, int* x1s,
                           float* axs) {
  for (int x = 0; x < dw; ++x) {
    const float fx = static_cast<float>(static_cast<long long>(sw) * x) / static_cast<float>(dw);
    const int x0 = static_cast<int>(fx);
    x0s[x] = x0;
    x1s[x] = std::min(sw - 1, x0 + 1);
    axs[x] = fx - static_cast<float>(x0);
  }
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(static_cast<long long>(sh) * y) / static_cast<float>(dh);
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(sh - 1, y0 + 1);
    const float ay = fy - static_cast<float>(y0);
    const float by = 1.0f - ay;
    const float* r0 = src + static_cast<size_t>(y0) * sw;
    const float* r1 = src + static_cast<size_t>(y1) * sw;
    float* o = out + static_cast<size_t>(y) * dw;
    for (int x = 0; x < dw; ++x) {
      const float ax = axs[x], bx = 1.0f - ax;
      const int a = x0s[x], b = x1s[x];
      const float v = bx * by * r0[a] + ax * by * r0[b] + bx * ay * r1[a] + ax * ay * r1[b];
      // Convex weights of values in 0..1; rounding may pass 1 by an ulp.
      o[x] = std::min(std::max(v, 0.0f), 1.0f);
    }
  }
}
}  // namespace

VEKSaliencyDetection::VEKSaliencyDetection() = default;

VEKSaliencyDetection::~VEKSaliencyDetection() { ReleaseResources(); }

VEKErrorCode_ VEKSaliencyDetection::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  context_ = ctx;
  input_blob_name_ = "Input_1";
  output_blob_name_ = "Bilinearupsampling_202";
  input_width_ = model_input_width();
  input_height_ = model_input_height();
  input_channels_ = model_input_channel();
  model_dir_ = model_dir;
  ImageNetInputTable(input_table_);

  std::string param, bin;
  if (!ConfirmModelFile(ModelDirFile(model_dir, "saliencydetection"), param, bin)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file");
    return VEK_ERR_MODEL_MISSING;
  }
  VEKErrorCode_ code = CreateDetectionEngine(ctx, param, bin, {input_blob_name_}, {{1, 3, kSide, kSide}},
                                             {output_blob_name_}, mode, &engine_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateVEKModelEngine fail");
    engine_ = nullptr;
    return code;
  }
  code = VEKModelEngineGetBlobDimension(engine_, output_blob_name_.c_str(), output_dims_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetBlobDimension fail");
    ReleaseResources();
    return code;
  }
  // The map is read from the first plane: an output without one cannot be read.
  if (BlobElementCount(output_dims_) < 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "output %s has unusable dimensions {%d, %d, %d, %d}",
           output_blob_name_.c_str(), output_dims_[0], output_dims_[1], output_dims_[2], output_dims_[3]);
    ReleaseResources();
    return VEK_ERR_INVALID_PARAM;
  }
  output_width_ = output_dims_[3];
  output_height_ = output_dims_[2];
  output_channels_ = output_dims_[1];
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKSaliencyDetection::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                            float* out) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  VEKErrorCode_ code = CheckFrame(img, w, h, fmt, VEKIMGFMT_RGB, kTag, kSource);
  if (code != VEK_OK) return code;
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "no map buffer given");
    return VEK_ERR_INVALID_PARAM;
  }
  const int r = NormalizeRotation(rotation);
  UprightFrame upright(&pool_);
  code = upright.Make(img, w, h, fmt, r, VEKIMGFMT_RGB);
  if (code != VEK_OK) return code;

  const int pixels = kSide * kSide;
  PoolBlock<float> input(pixels * 3, &pool_);
  PoolBlock<unsigned char> resized(pixels * 3, &pool_);
  PoolBlock<float> output(static_cast<int>(BlobElementCount(output_dims_)), &pool_);
  if (input.data == nullptr || resized.data == nullptr || output.data == nullptr) return VEK_ERR_NO_MEMORY;

  Resize(upright.data, upright.width, upright.height, resized.data, kSide, kSide, 3, &pool_, VEKDATATYPE_U8);
  ConvertTo(resized.data, input.data, VEKDATATYPE_U8, VEKDATATYPE_F32, kSide, kSide, 3, true, 1.0f);
  ParseInput(input.data);
  code = VEKModelEngineDoProcess(engine_, &input.data, &output.data);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DoProcess fail");
    return code;
  }
  return ParseOutput(output.data, out, upright.width, upright.height, r);
}

void VEKSaliencyDetection::ParseInput(float* input) {
  const size_t plane = static_cast<size_t>(kSide) * kSide;
  for (int c = 0; c < 3; ++c) {
    const float* table = input_table_[c];
    float* p = input + c * plane;
    // The planes hold whole byte values (ConvertTo of bytes at scale 1).
    for (size_t i = 0; i < plane; ++i) p[i] = table[static_cast<unsigned char>(p[i])];
  }
}

VEKErrorCode_ VEKSaliencyDetection::ParseOutput(float* src, float* out, int upright_w, int upright_h, int rotation) {
  const int ow = output_width_, oh = output_height_;
  Sigmoid(src, static_cast<int>(BlobElementCount(output_dims_)), 1, 1);
  if (ow == upright_w && oh == upright_h) {
    std::copy(src, src + static_cast<size_t>(ow) * oh, out);
  } else {
    PoolBlock<int> columns(upright_w * 2, &pool_);
    PoolBlock<float> weights(upright_w, &pool_);
    if (columns.data == nullptr || weights.data == nullptr) return VEK_ERR_NO_MEMORY;
    ResizeTopLeftAnchored(src, ow, oh, out, upright_w, upright_h, columns.data, columns.data + upright_w,
                          weights.data);
  }
  if (rotation == 90 || rotation == 180 || rotation == 270) {
    int rw = 0, rh = 0;
    Rotate(out, upright_w, upright_h, 1, rotation, &rw, &rh, &pool_, VEKDATATYPE_F32);
  }
  return VEK_OK;
}

void VEKSaliencyDetection::ReleaseResources() {
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
}

VEKErrorCode_ VEKSaliencyDetection::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] { ReleaseResources(); });
}

}  // namespace vek
