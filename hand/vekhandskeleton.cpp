// Hand key points, version 1: heat maps decoded into one point each, mapped from the network's
// letterboxed input back into the caller's frame.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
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
// Locates a fixed number of key points, one per output channel. Init takes the sizes from
// skeleton.config and checks the channel count against the engine. Process runs the network on a
// letterboxed copy, ParseOutput turns each heat map into a point in network-input pixels, and
// ProcessOutput carries the points into the caller's frame. points_ keeps the channel order
// throughout, with (-1, -1) for a point not found, so an index means the same point in each
// result. The flat functions at the end wrap one object behind a handle.
constexpr char kTag[] = "VEKHandSkeleton";
constexpr char kSource[] = "vekhandskeleton";
// A cell must score above this to count; a map whose peak only equals it gives no point.
constexpr float kPointFloor = 0.3f;
}  // namespace

VEKHandSkeleton::VEKHandSkeleton() = default;

VEKHandSkeleton::~VEKHandSkeleton() {
  // A model deleted without Uninit still gives its engine back.
  ReleaseResources();
}

// Runs on failed Init paths, in Uninit and again in the destructor, so it has to stay harmless
// when nothing is left to release.
void VEKHandSkeleton::ReleaseResources() {
  ReleaseHandNet(&pool_, &engine_, &output_buf_, &input_bufs_[0], &work_buf_);
}

bool VEKHandSkeleton::ParseConifg(std::string path) {
  std::ifstream in;
  if (!OpenConfig(in, path, kTag, kSource)) return false;
  ReadConfigToken(in, output_blob_name_);
  ReadConfigToken(in, input_width_);
  ReadConfigToken(in, input_height_);
  ReadConfigToken(in, output_channels_);
  input_channels_ = 3;
  // The input buffers are sized from these; the output by the engine, which must agree on K.
  return HandBufferFits(input_width_, input_height_, 3, sizeof(float)) && output_channels_ >= 1;
}

VEKErrorCode_ VEKHandSkeleton::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  return GuardedHandInit(state_, kTag, kSource, "cnn alloc memery fail", [&]() -> VEKErrorCode_ {
    context_ = ctx;
    points_.clear();
    input_blob_name_ = "data";
    model_dir_ = model_dir;
    if (!ParseConifg(ModelDirFile(model_dir, "skeleton.config"))) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail");
      return VEK_ERR_INVALID_PARAM;
    }
    int dims[4] = {0, 0, 0, 0};
    const VEKErrorCode_ ret =
        CreateHandEngine(kTag, kSource, ctx, ModelDirFile(model_dir, "handskeleton_cnn"), input_blob_name_,
                         output_blob_name_, input_width_, input_height_, mode, &engine_, dims);
    if (ret != VEK_OK) return ret;
    output_width_ = dims[3];
    output_height_ = dims[2];
    // ParseOutput walks output_channels_ maps through output_buf_, so the count from the config
    // has to be the one the engine delivers.
    if (dims[1] != output_channels_) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_nn_outputchannel is not unique");
      ReleaseResources();
      return VEK_ERR_INVALID_PARAM;
    }
    if (!AllocHandNetBuffers(&pool_, input_width_, input_height_, output_width_, output_height_, output_channels_,
                             &output_buf_, &input_bufs_[0], &work_buf_)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "cnn alloc memery fail");
      ReleaseResources();
      return VEK_ERR_NO_MEMORY;
    }
    // With this capacity the assign in ParseOutput needs no allocation, since clear keeps the
    // storage.
    points_.reserve(output_channels_);
    return VEK_OK;
  }, [this] { ReleaseResources(); });
}

VEKErrorCode_ VEKHandSkeleton::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    points_.clear();
    ReleaseResources();
  });
}

VEKErrorCode_ VEKHandSkeleton::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  points_.clear();
  rotation = ReduceHandRotation(rotation);
  // Bytes as they are: no mean, no scale. The map size given is the input's, so only a picture
  // that vanishes in the letterbox is refused.
  const HandNetRun run = {engine_, input_bufs_, &output_buf_, work_buf_, input_width_, input_height_,
                          nullptr, nullptr, input_width_, input_height_, &pool_};
  HandFrame frame;
  int inner_w = 0, inner_h = 0;
  const VEKErrorCode_ ret =
      RunLetterboxedHandNet(kTag, kSource, run, img, w, h, fmt, rotation, VEKIMGFMT_BGR, &frame, &inner_w, &inner_h);
  if (ret != VEK_OK) return ret;
  ParseOutput();
  ProcessOutput(w, h, frame.w, frame.h, inner_w, inner_h, rotation);
  ReleaseHandFrame(&frame, &pool_);
  return VEK_OK;
}

void VEKHandSkeleton::ParseOutput() {
  const int map_w = output_width_, map_h = output_height_;
  const size_t cells = static_cast<size_t>(map_w) * map_h;
  const float step_x = static_cast<float>(input_width_) / static_cast<float>(map_w);
  const float step_y = static_cast<float>(input_height_) / static_cast<float>(map_h);
  // Preset to not found, so that skipping a channel below keeps the later ones at their index.
  points_.assign(output_channels_, VEKPointF_{-1.f, -1.f});
  for (int k = 0; k < output_channels_; ++k) {
    const float* map = output_buf_ + k * cells;
    float best = kPointFloor;
    int row = -1, column = -1, previous_row = -1, previous_column = -1;
    for (int r = 0; r < map_h; ++r) {
      const float* values = map + static_cast<size_t>(r) * map_w;
      for (int c = 0; c < map_w; ++c) {
        // Strict, so the first of equal peaks in scan order wins. The previous cell is the one
        // that held the maximum before, not necessarily the second highest value in the map.
        if (values[c] > best) {
          previous_row = row;
          previous_column = column;
          row = r;
          column = c;
          best = values[c];
        }
      }
    }
    if (row < 0) {
      VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "[%d] has no point to see", k);
      continue;
    }
    // The peak moves a quarter of the way towards the previous maximum, then truncates to a whole
    // cell: row 10 with 6 before it becomes 9, column 20 with 21 before it stays 20. The shift is
    // skipped when there was no earlier maximum or it lay in row 0 or column 0.
    if (previous_row >= 1 && previous_column >= 1) {
      row = static_cast<int>(row + 0.25 * (previous_row - row));
      column = static_cast<int>(column + 0.25 * (previous_column - column));
    }
    // Each axis has its own step: an input 256 wide over a map 64 wide gives 4, so column 19
    // becomes x 76.
    points_[k] = {step_x * static_cast<float>(column), step_y * static_cast<float>(row)};
  }
}

void VEKHandSkeleton::ProcessOutput(int w, int h, int rw, int rh, int inner_w, int inner_h, int rotation) {
  // Half the spare width and height come off before scaling. With 256 input rows, 192 of them
  // picture, and rh 480, y 112 becomes (112 - 32) * 2.5 = 200.
  const int ox = (input_width_ - inner_w) / 2, oy = (input_height_ - inner_h) / 2;
  const float sx = static_cast<float>(rw) / static_cast<float>(inner_w);
  const float sy = static_cast<float>(rh) / static_cast<float>(inner_h);
  for (VEKPointF_& p : points_) {
    // An unseen point must skip the mapping, whose clamp would place it on the frame's edge.
    if (p.x < 0 || p.y < 0) {
      p = {-1.f, -1.f};
      continue;
    }
    const float x = std::min(std::max((p.x - static_cast<float>(ox)) * sx, 0.f), static_cast<float>(rw));
    const float y = std::min(std::max((p.y - static_cast<float>(oy)) * sy, 0.f), static_cast<float>(rh));
    // Turns the point back into the unrotated frame. At 90 degrees with w 640, x 10 and y 20
    // become x 620 and y 10.
    switch (rotation) {
      case 90:
        p = {static_cast<float>(w) - y, x};
        break;
      case 180:
        p = {static_cast<float>(w) - x, static_cast<float>(h) - y};
        break;
      case 270:
        p = {y, static_cast<float>(h) - x};
        break;
      default:
        p = {x, y};
        break;
    }
  }
}

// Returns a copy: one entry per channel after a successful Process, unseen ones included, and none
// before the first run.
std::vector<VEKPointF_> VEKHandSkeleton::GetSkeletonPoints() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (points_.empty()) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no skeleton points ");
  return points_;
}

}  // namespace vek

namespace {

constexpr char kFlatTag[] = "VEKHandSkeleton";
constexpr char kFlatSource[] = "vekhandskeleton";

// The cast is right only for a handle from VEKHandSkeletonCreate; null is logged and passed on for
// the caller to test.
vek::VEKHandSkeleton* Skeleton(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, kFlatTag, kFlatSource, "%s: the handle is null", call);
  return static_cast<vek::VEKHandSkeleton*>(handle);
}

}  // namespace

VEKErrorCode_ VEKHandSkeletonCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kFlatTag, kFlatSource, "VEKHandSkeletonCreate: null %s",
           out == nullptr ? "out pointer" : "model dir");
    if (out != nullptr) *out = nullptr;
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  // Members without an initializer start as zero in this memory, so the destructor's release finds
  // null pointers even if Init stops early.
  return vek::CreateFeature<vek::VEKHandSkeleton>(vek::NewZeroFilled<vek::VEKHandSkeleton>(), ctx, model_dir, mode,
                                                  out, kFlatTag, kFlatSource);
}

VEKErrorCode_ VEKHandSkeletonDestroy(VEKHANDLE handle) {
  if (Skeleton(handle, "VEKHandSkeletonDestroy") == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::DestroyFeature<vek::VEKHandSkeleton>(handle, kFlatTag, kFlatSource);
}

VEKErrorCode_ VEKHandSkeletonProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                     int rotation) {
  vek::VEKHandSkeleton* skeleton = Skeleton(handle, "VEKHandSkeletonProcess");
  if (skeleton == nullptr) return VEK_ERR_INVALID_PARAM;
  return skeleton->Process(img, w, h, fmt, rotation);
}

// The array handed out is released by the caller through VEKHandSkeletonFreePoints.
VEKErrorCode_ VEKHandSkeletonGetSkeletonPoints(VEKHANDLE handle, unsigned* count, _VEKPointF** points) {
  vek::VEKHandSkeleton* skeleton = Skeleton(handle, "VEKHandSkeletonGetSkeletonPoints");
  if (skeleton == nullptr) return VEK_ERR_INVALID_PARAM;
  if (count == nullptr || points == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kFlatTag, kFlatSource, "VEKHandSkeletonGetSkeletonPoints: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  return vek::GuardedFlatCall(kFlatTag, kFlatSource,
                              [&]() { return vek::CopyPointsOut(skeleton->GetSkeletonPoints(), count, points); });
}

VEKErrorCode_ VEKHandSkeletonFreePoints(void* points) {
  // free matches malloc, which binds how CopyPointsOut may allocate. A null pointer is accepted
  // and does nothing.
  std::free(points);
  return VEK_OK;
}
