// Saliency maps: the upright frame stretched into the 320 x 320 network, its sigmoid map enlarged
// back (top-left anchored bilinear) and turned to the caller's orientation.
#include "vek/veksaliencydetection.h"

#include <algorithm>
#include <climits>

#include "detection/vekdetection_common.h"
#include "detection/veksaliencydetection_kernels.h"
#include "imgproc/vekdispatch.h"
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
  // No block (null) when the bytes pass the pool's int range.
  PoolBlock(long long count, VEKBusinessMemPool* pool)
      : pool(pool),
        data(count < 0 || count > INT_MAX / static_cast<long long>(sizeof(T))
                 ? nullptr
                 : static_cast<T*>(VEKMalloc(static_cast<int>(count * static_cast<long long>(sizeof(T))), pool))) {}
  ~PoolBlock() { VEKFreeT(data, pool); }
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  VEKBusinessMemPool* pool;
  T* data;
};

}  // namespace

void AnchoredRowH_c(const float* row, int /*sw*/, const int* x0, const int* x1, const float* ax, float* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = (1.0f - ax[x]) * row[x0[x]] + ax[x] * row[x1[x]];
}

void AnchoredRowV_c(const float* a, const float* b, float ay, float* out, int n) {
  const float by = 1.0f - ay;
  for (int x = 0; x < n; ++x) {
    float v = by * a[x] + ay * b[x];
    // Convex weights of values in 0..1; rounding may pass 1 by an ulp.
    v = v > 0.0f ? v : 0.0f;
    out[x] = v < 1.0f ? v : 1.0f;
  }
}

namespace {

// The first plane of src (sw x sh) resized to dw x dh, each out position (x, y) reading the source at
// (sw * x / dw, sh * y / dh): the top-left corners of both grids meet. Every source row is first
// resampled across (the columns' weights are shared by all rows), then each out row blends two of
// those rows.
VEKErrorCode_ ResizeTopLeftAnchored(const float* src, int sw, int sh, float* out, int dw, int dh,
                                    VEKBusinessMemPool* pool) {
  PoolBlock<int> columns(dw * 2, pool);
  PoolBlock<float> weights(dw, pool);
  PoolBlock<float> rows(static_cast<long long>(sh) * dw, pool);
  if (columns.data == nullptr || weights.data == nullptr || rows.data == nullptr) return VEK_ERR_NO_MEMORY;
  int* x0s = columns.data;
  int* x1s = columns.data + dw;
  for (int x = 0; x < dw; ++x) {
    const float fx = static_cast<float>(static_cast<long long>(sw) * x) / static_cast<float>(dw);
    const int x0 = static_cast<int>(fx);
    x0s[x] = x0;
    x1s[x] = std::min(sw - 1, x0 + 1);
    weights.data[x] = fx - static_cast<float>(x0);
  }
  using RowH = decltype(&AnchoredRowH_c);
  using RowV = decltype(&AnchoredRowV_c);
  const RowH across = PickKernel<RowH>(AnchoredRowH_c, nullptr, AnchoredRowH_avx);
  const RowV down = PickKernel<RowV>(AnchoredRowV_c, nullptr, AnchoredRowV_avx);
  for (int r = 0; r < sh; ++r) {
    across(src + static_cast<size_t>(r) * sw, sw, x0s, x1s, weights.data, rows.data + static_cast<size_t>(r) * dw, dw);
  }
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(static_cast<long long>(sh) * y) / static_cast<float>(dh);
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(sh - 1, y0 + 1);
    down(rows.data + static_cast<size_t>(y0) * dw, rows.data + static_cast<size_t>(y1) * dw, fy - static_cast<float>(y0),
         out + static_cast<size_t>(y) * dw, dw);
  }
  return VEK_OK;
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
  ParseInput(resized.data, input.data);
  code = VEKModelEngineDoProcess(engine_, &input.data, &output.data);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DoProcess fail");
    return code;
  }
  return ParseOutput(output.data, out, upright.width, upright.height, r);
}

void VEKSaliencyDetection::ParseInput(const unsigned char* rgb, float* input) {
  // Planar floats of the interleaved bytes, each through its plane's table: the same values as the
  // bytes converted to floats and normalised one by one.
  const size_t plane = static_cast<size_t>(kSide) * kSide;
  float* r = input;
  float* g = input + plane;
  float* b = input + 2 * plane;
  for (size_t i = 0; i < plane; ++i, rgb += 3) {
    r[i] = input_table_[0][rgb[0]];
    g[i] = input_table_[1][rgb[1]];
    b[i] = input_table_[2][rgb[2]];
  }
}

VEKErrorCode_ VEKSaliencyDetection::ParseOutput(float* src, float* out, int upright_w, int upright_h, int rotation) {
  const int ow = output_width_, oh = output_height_;
  Sigmoid(src, static_cast<int>(BlobElementCount(output_dims_)), 1, 1);
  if (ow == upright_w && oh == upright_h) {
    std::copy(src, src + static_cast<size_t>(ow) * oh, out);
  } else {
    const VEKErrorCode_ code = ResizeTopLeftAnchored(src, ow, oh, out, upright_w, upright_h, &pool_);
    if (code != VEK_OK) return code;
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
