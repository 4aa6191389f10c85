// Body key points: the frame letterboxed into the network input, one heat map per key point.
#include "vek/vekbodyskeleton.h"

#include <algorithm>
#include <fstream>

#include "detection/vekdetection_common.h"
#include "detection/vekdetection_config.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Finds one point per named body key point in a picture. Init reads the input size and the point
// names from the config, creates the engine and allocates buffers sized from its input and output;
// Process is refused until that has succeeded. Each Process call fills the network input, runs the
// engine, takes the peak of every heat map as a point in network input pixels, and then maps the
// points back to the caller's unrotated picture. The points stay in the object until the next run
// or Uninit, and GetSkeletonPoints reads them from there.
constexpr char kTag[] = "VEKBodySkeleton";
constexpr char kSource[] = "vekbodyskeleton";

// Per plane of the RGB input; the scale is 0.0039 as the model was trained, not 1/255.
constexpr float kMeans[3] = {0.48145765f, 0.45469216f, 0.40384352f};
// A full byte becomes 255 x 0.0039 = 0.9945, not 1.
constexpr float kScale = 0.0039f;
}  // namespace

VEKBodySkeleton::VEKBodySkeleton() = default;

// The destructor body runs before the members are destroyed, so pool_ still exists when the
// buffers go back to it.
VEKBodySkeleton::~VEKBodySkeleton() { ReleaseResources(); }

bool VEKBodySkeleton::ParseConifg(std::string path) {
  std::ifstream in;
  if (!OpenConfig(in, path, kTag, kSource)) return false;
  ConfigTokenReader reader(in);
  // The reader consumes the file in order: width, height, then the names. Their order matters
  // later, because name k belongs to heat map k.
  if (!reader.Int(&input_width_, 1, kConfigMaxInputSide) || !reader.Int(&input_height_, 1, kConfigMaxInputSide) ||
      !reader.Names(&point_names_, 0, kConfigMaxKeyPointNames)) {
    return false;
  }
  input_channels_ = 3;
  return true;
}

VEKErrorCode_ VEKBodySkeleton::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // Any failure below returns with the state still busy, so Process reports that it is not
  // initialised and another Init is refused.
  state_ = VEK_STATE_BUSY;
  context_ = ctx;
  points_.clear();
  input_blob_name_ = "Input_1";
  output_blob_name_ = "Convolution_384";
  model_dir_ = model_dir;
  for (int k = 0; k < 3; ++k) {
    mean_[k] = kMeans[k];
    scale_[k] = kScale;
  }

  if (!ParseConifg(ModelDirFile(model_dir, "bodyskeleton.config"))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail");
    return VEK_ERR_INVALID_PARAM;
  }
  std::string param, bin;
  if (!ConfirmModelFile(ModelDirFile(model_dir, "bodyskeleton"), param, bin)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file");
    return VEK_ERR_MODEL_MISSING;
  }
  VEKErrorCode_ code = CreateDetectionEngine(ctx, param, bin, {input_blob_name_},
                                             {{1, 3, input_height_, input_width_}}, {output_blob_name_}, mode, &engine_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateVEKModelEngine fail");
    // Keeps ReleaseResources from destroying an engine that was not created.
    engine_ = nullptr;
    return code;
  }
  int dims[4] = {0, 0, 0, 0};
  code = VEKModelEngineGetBlobDimension(engine_, output_blob_name_.c_str(), dims);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetBlobDimension fail");
    return code;
  }
  // The output is laid out as batch, channels, height, width, with one channel per key point.
  output_width_ = dims[3];
  output_height_ = dims[2];
  output_channels_ = dims[1];
  const long long elements = OutputElementCount(dims);
  if (elements < 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "output %s has unusable dimensions {%d, %d, %d, %d}",
           output_blob_name_.c_str(), dims[0], dims[1], dims[2], dims[3]);
    return VEK_ERR_INVALID_PARAM;
  }
  // Points are indexed by channel, so a model with more or fewer maps than the config has names
  // cannot be matched to them.
  if (output_channels_ != static_cast<int>(point_names_.size())) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_nn_outputchannel is not unique");
    return VEK_ERR_INVALID_PARAM;
  }
  const int pixels = input_width_ * input_height_;
  output_buf_ = static_cast<float*>(VEKMalloc(static_cast<int>(elements * 4), &pool_));
  // Four bytes per float: a 256 x 256 input takes 786,432 bytes here and 196,608 in the byte
  // buffer below.
  input_bufs_[0] = static_cast<float*>(VEKMalloc(pixels * 3 * 4, &pool_));
  work_buf_ = static_cast<unsigned char*>(VEKMalloc(pixels * 3, &pool_));
  if (output_buf_ == nullptr || input_bufs_[0] == nullptr || work_buf_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "cnn alloc memery fail");
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKBodySkeleton::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // Reset before anything can fail, so a failed run leaves zeros and not the points of the
  // previous picture.
  points_.assign(static_cast<size_t>(output_channels_), VEKPointF_{0.0f, 0.0f});
  const int r = NormalizeRotation(rotation);
  const NetworkInput net = {work_buf_, input_bufs_[0], input_width_, input_height_, mean_, scale_};
  int upright_w = 0, upright_h = 0, inner_w = 0, inner_h = 0;
  VEKErrorCode_ code = PrepareNetworkInput(img, w, h, fmt, r, VEKIMGFMT_RGB, BlankReshape, net, &pool_, kTag, kSource,
                                           &upright_w, &upright_h, &inner_w, &inner_h);
  if (code != VEK_OK) return code;

  code = VEKModelEngineDoProcess(engine_, input_bufs_, &output_buf_);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DoProcess fail");
    return code;
  }
  // The order is fixed: this step writes points in network input pixels, and the next one converts
  // those same entries in place.
  ParseOutput();
  ProcessOutput(w, h, upright_w, upright_h, inner_w, inner_h, r);
  return VEK_OK;
}

void VEKBodySkeleton::ParseOutput() {
  const int ow = output_width_, oh = output_height_;
  const size_t plane = static_cast<size_t>(ow) * oh;
  Sigmoid(output_buf_, ow, oh, output_channels_);
  for (int k = 0; k < output_channels_; ++k) {
    float* p = output_buf_ + k * plane;
    float peak = -1.0f;
    for (size_t i = 0; i < plane; ++i) peak = p[i] > peak ? p[i] : peak;
    // Keeps the division below away from zero when the map has no positive value.
    const float divisor = peak <= 0.0f ? 0.00001f : peak;
    for (size_t i = 0; i < plane; ++i) p[i] /= divisor;
    // The test uses the peak from before the division, since afterwards the largest value of any
    // map with a positive peak is 1.
    if (!(peak >= 0.5f)) continue;  // the key point stays (0, 0)
    size_t best = 0;
    for (size_t i = 1; i < plane; ++i) {
      // The strict comparison keeps the first of several equal peaks in row order.
      if (p[i] > p[best]) best = i;
    }
    const int x = std::min(std::max(static_cast<int>(best % ow), 0), ow - 1);
    const int y = std::min(std::max(static_cast<int>(best / ow), 0), oh - 1);
    // The half step aims at the centre of the cell: with a 256-wide input and a 64-wide map,
    // column 10 gives 10.5 x 4 = 42.
    points_[static_cast<size_t>(k)] = {
        static_cast<float>((x + 0.5) * (static_cast<double>(input_width_) / ow)),
        static_cast<float>((y + 0.5) * (static_cast<double>(input_height_) / oh))};
  }
}

void VEKBodySkeleton::ProcessOutput(int w, int h, int upright_w, int upright_h, int inner_w, int inner_h,
                                    int rotation) {
  // The padding is split evenly, and half of it is taken off before scaling. For a 1280 x 720
  // upright picture fitted as 256 x 144 into 256 x 256, pad_y is 112 and sy is 5, so y = 128
  // becomes (128 - 56) x 5 = 360.
  const int pad_x = input_width_ - inner_w, pad_y = input_height_ - inner_h;
  const float sx = static_cast<float>(upright_w) / static_cast<float>(inner_w);
  const float sy = static_cast<float>(upright_h) / static_cast<float>(inner_h);
  for (VEKPointF_& p : points_) {
    if (p.x < 0 || p.y < 0) {
      p = {-1.0f, -1.0f};
      continue;
    }
    // A peak inside the padding would land outside the picture, so it is pulled to the nearest
    // edge.
    const float x = std::min(std::max((p.x - pad_x / 2) * sx, 0.0f), static_cast<float>(upright_w));
    const float y = std::min(std::max((p.y - pad_y / 2) * sy, 0.0f), static_cast<float>(upright_h));
    p = MapPointFromUpright(x, y, w, h, rotation);
  }
}

std::vector<VEKPointF_> VEKBodySkeleton::GetSkeletonPoints() {
  // Neither condition is an error for the caller: both are only logged, and a copy of the current
  // points is returned, empty before the first run.
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (points_.empty()) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no skeleton points");
  return points_;
}

void VEKBodySkeleton::ReleaseResources() {
  VEKFreeT(output_buf_, &pool_);
  VEKFreeT(input_bufs_[0], &pool_);
  VEKFreeT(work_buf_, &pool_);
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  // Uninit and the destructor both come through here, so the pointer is cleared to prevent a
  // second destroy.
  engine_ = nullptr;
}

VEKErrorCode_ VEKBodySkeleton::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    points_.clear();
    ReleaseResources();
  });
}

}  // namespace vek
