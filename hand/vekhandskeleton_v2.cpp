// Hand key points, version 2: the network regresses normalised (x, y) pairs; the pairs strictly
// inside the unit square are scaled by the details the owner set.
#include <algorithm>
#include <new>

#include "framework/vekfeature_common.h"
#include "hand/vekhandnet.h"
#include "hand/vekhandutil.h"
#include "vek/vekfunc.h"
#include "vek/vekhandskeleton.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKHandSkeletonV2";
constexpr char kSource[] = "vekhandskeleton_v2";
// Subtracted after the bytes are scaled by 1/127, so byte 127 ends up at 0 in the network input.
constexpr float kOnes[3] = {1.f, 1.f, 1.f};

// Both bounds are strict: 0 and 1 are refused, and so is NaN, since its comparisons are false.
inline bool InsideUnit(float v) { return v > 0.f && v < 1.f; }
}  // namespace

VEKHandSkeletonV2::VEKHandSkeletonV2() = default;

VEKHandSkeletonV2::~VEKHandSkeletonV2() {
  // A model deleted without Uninit still gives its engine back.
  ReleaseResources();
}

// Runs from the destructor, from Uninit and from failed initialisation, so it can be called more
// than once on one object; ReleaseHandNet has to cope with members that are already released.
void VEKHandSkeletonV2::ReleaseResources() {
  ReleaseHandNet(&pool_, &engine_, &output_buf_, &input_bufs_[0], &work_buf_);
}

// Reads into locals and stores them only once each key has been accepted, so a value of the wrong
// type changes no member. A missing key is no error here: its local stays empty or 0, and Init
// then refuses the zero size. A file that opens but does not parse takes the same route.
VEKErrorCode_ VEKHandSkeletonV2::ParseConifg(const std::string& path) {
  Json::Value root;
  if (!ReadHandJsonFile(path, &root)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no config file[%s]", path.c_str());
    return VEK_ERR_MODEL_MISSING;
  }
  std::string version, model_name, input_blob, output_blob;
  int input_w = 0, input_h = 0;
  if (!ReadHandJsonText(kTag, kSource, root, "version", &version)) return VEK_ERR_INVALID_PARAM;
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "model version %s", version.c_str());
  if (!ReadHandJsonText(kTag, kSource, root, "model_name", &model_name) ||
      !ReadHandJsonText(kTag, kSource, root, "nn_inputblob_name", &input_blob) ||
      !ReadHandJsonText(kTag, kSource, root, "nn_outputblob_name", &output_blob) ||
      !ReadHandJsonInt(kTag, kSource, root, "nn_input_width", &input_w) ||
      !ReadHandJsonInt(kTag, kSource, root, "nn_output_width", &input_h)) {
    return VEK_ERR_INVALID_PARAM;  // the sizes stay 0
  }
  model_name_ = model_name;
  input_blob_name_ = input_blob;
  output_blob_name_ = output_blob;
  input_width_ = input_w;
  input_height_ = input_h;  // the input height is the value of "nn_output_width"
  input_channels_ = 3;
  return VEK_OK;
}

// The order matters: the engine needs the sizes and blob names from the config, and the buffers
// need the output dimensions that the engine reports.
VEKErrorCode_ VEKHandSkeletonV2::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  return GuardedHandInit(state_, kTag, kSource, "cnn alloc memery fail", [&]() -> VEKErrorCode_ {
    context_ = ctx;
    points_.clear();
    model_dir_ = model_dir;
    VEKErrorCode_ ret = ParseConifg(ModelDirFile(model_dir, "skeleton_v2.json"));
    // ParseConifg has already logged the missing file, so this code is passed on without a second
    // message.
    if (ret == VEK_ERR_MODEL_MISSING) return ret;
    // Besides zero sizes this refuses an input whose float bytes do not fit an int. For example,
    // 256 x 256 x 3 x 4 = 786432 passes.
    if (ret != VEK_OK || !HandBufferFits(input_width_, input_height_, 3, sizeof(float))) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail");
      return VEK_ERR_INVALID_PARAM;
    }
    // The name becomes a path: it must stay inside the model directory.
    if (!IsPlainModelFileName(model_name_)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file");
      return VEK_ERR_MODEL_MISSING;
    }
    // Filled in the order batch, channels, height, width, hence the reversed indexes when they are
    // stored below.
    int dims[4] = {0, 0, 0, 0};
    ret = CreateHandEngine(kTag, kSource, ctx, ModelDirFile(model_dir, model_name_), input_blob_name_,
                           output_blob_name_, input_width_, input_height_, mode, &engine_, dims);
    if (ret != VEK_OK) return ret;
    output_width_ = dims[3];
    output_height_ = dims[2];
    output_channels_ = dims[1];
    // No second input buffer: the network has one input.
    const bool allocated = AllocHandNetBuffers(&pool_, input_width_, input_height_, output_width_, output_height_,
                                               output_channels_, &output_buf_, &input_bufs_[0], &work_buf_);
    input_scale_ = 1.f / 127.f;
    if (!allocated) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "cnn alloc memery fail");
      // The engine already exists at this point, so it has to go back together with whichever
      // buffers were obtained.
      ReleaseResources();
      return VEK_ERR_NO_MEMORY;
    }
    // One point for two output values: 42 channels of 1 x 1 reserve 21 points, enough for what
    // Process can push.
    points_.reserve(static_cast<size_t>(output_channels_) * output_height_ * output_width_ / 2);
    return VEK_OK;
  }, [this] { ReleaseResources(); });
}

// Call this before Process; the values hold until the next call. Only width and height scale the
// points, which therefore stay relative to the crop's corner. The detector adds left and top
// itself.
void VEKHandSkeletonV2::SetDetails(int top, int left, int width, int height) {
  detail_top_ = top;
  detail_left_ = left;
  detail_width_ = width;
  detail_height_ = height;
}

// The points are dropped with the engine, so GetSkeletonPoints has no old result to hand out
// afterwards.
VEKErrorCode_ VEKHandSkeletonV2::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    points_.clear();
    ReleaseResources();
  });
}

// The old points are cleared before the frame is checked, so a failure after that leaves an empty
// list and not the previous frame's result.
VEKErrorCode_ VEKHandSkeletonV2::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  points_.clear();
  rotation = ReduceHandRotation(rotation);
  HandFrame frame;
  VEKErrorCode_ ret = PrepareHandFrame(kTag, kSource, img, w, h, fmt, rotation, VEKIMGFMT_BGR, &pool_, &frame);
  if (ret != VEK_OK) return ret;

  // A plain stretch to the input size, then v / 127 - 1 (0 -> -1, 255 -> 1.0079).
  ResizeFast(frame.data, frame.w, frame.h, work_buf_, input_width_, input_height_, 3, &pool_, VEKDATATYPE_U8);
  ConvertTo(work_buf_, input_bufs_[0], VEKDATATYPE_U8, VEKDATATYPE_F32, input_width_, input_height_, 3, true,
            input_scale_);
  SubstractMeanNormalize(input_bufs_[0], input_width_, input_height_, 3, kOnes, nullptr);
  // The pixels are in the float input by now. Releasing here returns the block before inference
  // and spares the error exit below from doing it.
  ReleaseHandFrame(&frame, &pool_);

  ret = VEKModelEngineDoProcess(engine_, input_bufs_, &output_buf_);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DoProcess fail");
    return ret;
  }
  const size_t values = static_cast<size_t>(output_channels_) * output_height_ * output_width_;
  // Half the value count, built up in float: 42 x 1 x 1 gives 21. An odd count of 43 gives 21.5,
  // which the cast cuts to 21, so a lone last value is ignored.
  float half = 0.5f;
  half *= static_cast<float>(output_channels_);
  half *= static_cast<float>(output_height_);
  half *= static_cast<float>(output_width_);
  // In single precision a large count can round up past half of it; no pair is read past the end.
  const size_t pairs = std::min(static_cast<size_t>(half), values / 2);
  // With details of 200 x 100 the pair (0.5, 0.25) becomes (100, 25). A refused pair leaves no
  // placeholder, so later points move up and the list can be shorter than the network's pair
  // count. Code that relies on positions must check the size first.
  for (size_t i = 0; i < pairs; ++i) {
    const float a = output_buf_[2 * i], b = output_buf_[2 * i + 1];
    if (InsideUnit(a) && InsideUnit(b)) {
      points_.push_back({a * static_cast<float>(detail_width_), b * static_cast<float>(detail_height_)});
    }
  }
  return VEK_OK;
}

// Returns a copy, which later Process calls do not change. A wrong state is only logged; the
// stored list is still returned.
std::vector<VEKPointF_> VEKHandSkeletonV2::GetSkeletonPoints() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (points_.empty()) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no skeleton points ");
  return points_;
}

}  // namespace vek
