// Light fusion: brightens or darkens the person's frame to suit a replaced background. The face's
// luminance against the background's gives the range of the low-light strength, the strength model
// predicts within it from the face crop, and the core's low-light engine applies it to the luma.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "humanseg/vekhumansegment_ops.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/veklowlight_model.h"
#include "vekcore/vekcore_enhance.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr uint64_t kLogWindowMs = 10000;
constexpr float kModelWeight = 0.9f;
constexpr int kMeasureRows = 128;
constexpr int kEngineGainPercent = 200;
constexpr int kEngineBlackLevel = 15;

// Process-wide stamps that thin out the per-frame messages to one per window.
std::atomic<uint64_t> g_alpha_log_ms{0};
std::atomic<uint64_t> g_engine_fail_log_ms{0};

// True (and the stamp moved on) when more than a window passed since the stamp was last moved.
bool LogWindowOpen(std::atomic<uint64_t>& stamp) {
  // Of several threads that arrive together, one moves the stamp and gets true; the others reload
  // it and leave the loop. A stamp of 5000 ms opens the next window at 15001. Relaxed order is
  // enough because the stamp guards no other data.
  const uint64_t now = VEKGetTickCount();
  uint64_t last = stamp.load(std::memory_order_relaxed);
  while (now > last + kLogWindowMs) {
    if (stamp.compare_exchange_weak(last, now, std::memory_order_relaxed)) return true;
  }
  return false;
}

// Pool blocks of one measurement, all returned when it ends.
class MeasureBlocks {
 public:
  // The slots are numbered 0 to 3 and each is to be taken once per object: a second Take on a slot
  // would overwrite the pointer and lose the first block.
  explicit MeasureBlocks(VEKBusinessMemPool* pool) : pool_(pool) {}
  ~MeasureBlocks() {
    for (unsigned char*& p : blocks_) VEKFreeT(p, pool_);
  }
  MeasureBlocks(const MeasureBlocks&) = delete;
  MeasureBlocks& operator=(const MeasureBlocks&) = delete;
  unsigned char* Take(int index, int64_t bytes) {
    if (bytes < 1 || bytes > INT32_MAX) return nullptr;
    blocks_[index] = static_cast<unsigned char*>(VEKMalloc(static_cast<int>(bytes), pool_));
    return blocks_[index];
  }

 private:
  VEKBusinessMemPool* pool_;
  unsigned char* blocks_[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace

// ctx is kept but not released here, and the models and the engine are created on it, so it must
// outlive this object.
VEKHumanSegmentLightFusion::VEKHumanSegmentLightFusion(void* ctx) : context_(ctx) {}

VEKHumanSegmentLightFusion::~VEKHumanSegmentLightFusion() {
  Reset();
  if (engine_ != nullptr) VEKLowlightEngineDestroy(engine_);
  engine_ = nullptr;
}

// Loads both models or neither. A null or empty path drops the loaded ones and returns
// VEK_ERR_NOT_INIT; the same path and mode as before return at once.
VEKErrorCode_ VEKHumanSegmentLightFusion::Init(const char* path, VEKRunningMode_ mode) {
  if (path == nullptr || path[0] == '\0') {
    Reset();
    return VEK_ERR_NOT_INIT;
  }
  if (model_path_ == path && running_mode_ == mode) return VEK_OK;
  Reset();
  model_path_ = path;
  running_mode_ = mode;
  struct Kind {
    std::shared_ptr<VEKLowlight_Model>* slot;
    bool portrait;
    const char* failure;
  } kinds[] = {{&portrait_model_, true, "create portrait lowlight fail for %s"},
               {&horizontal_model_, false, "create horizontal lowlight fail for %s"}};
  for (const Kind& kind : kinds) {
    auto model = std::make_shared<VEKLowlight_Model>();
    const VEKErrorCode_ ret = model->Init(context_, path, kind.portrait, true, mode);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, kind.failure, path);
      // Drops a model already loaded as well and clears model_path_, so the same path is tried
      // again next time instead of passing for loaded.
      Reset();
      return ret;
    }
    model->OverrideWeight(kModelWeight);
    *kind.slot = std::move(model);
  }
  return VEK_OK;
}

void VEKHumanSegmentLightFusion::Reset() {
  for (std::shared_ptr<VEKLowlight_Model>* model : {&portrait_model_, &horizontal_model_}) {
    if (*model == nullptr) continue;
    (*model)->Uninit();
    model->reset();
  }
  model_path_.clear();
}

// The range moves from negative for bright faces towards positive for dark ones, and the
// difference d counts only at 98 and below. The limits are strict, so a face of exactly 98 takes
// the next lower band.
void VEKHumanSegmentLightFusion::StrengthRange(float face, float background, float* min, float* max) {
  const float d = background - face;
  float lo, hi;
  if (face > 155.f) {
    lo = -0.3f, hi = -0.2f;
  } else if (face > 135.f) {
    lo = -0.2f, hi = -0.15f;
  } else if (face > 98.f) {
    lo = -0.2f, hi = 0.0f;
  } else if (face > 88.f) {
    if (d > 30.f) {
      lo = 0.0f, hi = 0.1f;
    } else if (d > 10.f) {
      lo = -0.1f, hi = 0.1f;
    } else {
      lo = -0.2f, hi = -0.1f;
    }
  } else if (face > 70.f) {
    // A face of 80 before a background of 160 gives d = 80 and the range 0.1 to 0.6; before one of
    // 120, d = 40 gives 0.0 to 0.5.
    if (d > 70.f) {
      lo = 0.1f, hi = 0.6f;
    } else if (d > 30.f) {
      lo = 0.0f, hi = 0.5f;
    } else {
      lo = -0.1f, hi = 0.4f;
    }
  } else if (d > 70.f) {
    lo = 0.3f, hi = 0.8f;
  } else {
    lo = 0.2f, hi = 0.7f;
  }
  *min = lo;
  *max = hi;
}

// Crops the face from the luma plane, scales it to 128 rows and averages what lies off the edges.
// A false result leaves luminance unwritten. MeasureBlocks gives the blocks back to the pool on
// each return.
bool VEKHumanSegmentLightFusion::CalcFaceLuminance(const unsigned char* frame, unsigned int w, unsigned int h,
                                                   const _VEKRect* face, float* luminance) {
  if (luminance == nullptr || frame == nullptr || face == nullptr) return false;
  // Everything is sized by the part of the face inside the frame, which is what the crop holds.
  _VEKRect inside;
  if (!ClipToPlane(static_cast<int>(w), static_cast<int>(h), *face, &inside)) return false;
  MeasureBlocks blocks(&pool_);
  unsigned char* crop = blocks.Take(0, static_cast<int64_t>(inside.width) * inside.height);
  if (crop == nullptr || !CropPlane(frame, static_cast<int>(w), static_cast<int>(h), crop, face)) return false;

  // Keeps the face's proportions at 128 rows, then rounds the width down to even: 202 x 256 gives
  // 101, then 100. A face so narrow that this comes to 0 is refused.
  const double scaled = static_cast<double>(kMeasureRows) / inside.height * inside.width;
  const int64_t scaled_w = static_cast<int64_t>(scaled) & ~static_cast<int64_t>(1);
  if (scaled_w == 0 || scaled_w * kMeasureRows > INT32_MAX) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "[lf] illegal face luminance dimension, width:%f, height:%f", static_cast<double>(scaled_w),
           static_cast<double>(kMeasureRows));
    return false;
  }
  const int sw = static_cast<int>(scaled_w);
  const int64_t bytes = scaled_w * kMeasureRows;
  unsigned char* small = blocks.Take(1, bytes);
  unsigned char* edges = blocks.Take(2, bytes);
  unsigned char* mask = blocks.Take(3, bytes);
  if (small == nullptr || edges == nullptr || mask == nullptr) return false;
  Resize(crop, inside.width, inside.height, small, sw, kMeasureRows, 1, &pool_, VEKDATATYPE_U8);

  // The mean off the edges: strong edges (eyes, hair line, glasses) would pull it away from skin.
  Canny(small, edges, sw, kMeasureRows, 100, 200, &pool_);
  // Nine ones grow each edge by a pixel on every side, so the pixels next to an edge are left out
  // of the mean too.
  unsigned char element[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  DilateUhcar(edges, mask, sw, kMeasureRows, 1, element, 3, 3, BORDER_REFLECT_101, &pool_);
  BitWiseNotNormlize(mask, mask, sw, kMeasureRows);
  *luminance = img_calc_luminance(small, mask, sw, kMeasureRows);
  return true;
}

// Sets strength_, which Enhance applies to the frame. Each early return keeps the strength from
// before, so a frame without a usable face does not make it jump.
void VEKHumanSegmentLightFusion::UpdateAlpha(const unsigned char* frame, unsigned int w, unsigned int h,
                                             const _VEKRect* face) {
  if (frame == nullptr || face == nullptr || face->width <= 0 || face->height <= 0 ||
      static_cast<int64_t>(face->width) > static_cast<int64_t>(w) ||
      static_cast<int64_t>(face->height) > static_cast<int64_t>(h)) {
    return;
  }
  float face_luminance = 0.f;
  if (!CalcFaceLuminance(frame, w, h, face, &face_luminance)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "[lf] calculate face luminance fail");
    return;
  }
  // Read once, so that the log and the range use the same value. The blender sets it when it
  // prepares a still background.
  const float bg_luminance = background_luminance_;
  const bool verbose = LogWindowOpen(g_alpha_log_ms);
  if (verbose) {
    HUMANSEG_LOG(VEK_LOG_INFO, "[lf] face position: width:%d, height:%d, left:%d, top:%d", face->width, face->height,
           face->left, face->top);
    HUMANSEG_LOG(VEK_LOG_INFO, "[lf] face_lumin:%5f bg_lumin:%5f", face_luminance, bg_luminance);
  }
  float clip_min = 0.f, clip_max = 0.f;
  StrengthRange(face_luminance, bg_luminance, &clip_min, &clip_max);

  // An even-sized crop about the face's centre, moved inside the frame at the left and top and
  // clipped at the right and bottom.
  const int cw = face->width & ~1, ch = face->height & ~1;
  // Computed doubled and in 64 bits, so a large position cannot overflow: left 50 and width 101
  // give (101 + 100) >> 1 = 100, and the crop of 100 columns starts at 50.
  const int64_t cx = (static_cast<int64_t>(face->width) + 2 * static_cast<int64_t>(face->left)) >> 1;
  const int64_t cy = (static_cast<int64_t>(face->height) + 2 * static_cast<int64_t>(face->top)) >> 1;
  // Only the position moves here, not the size: left -20 and width 100 give centre 30 and start 0,
  // with 100 columns still wanted.
  const int64_t left = std::max<int64_t>(cx - cw / 2, 0), top = std::max<int64_t>(cy - ch / 2, 0);
  if (left > INT32_MAX || top > INT32_MAX) return;
  const _VEKRect want = {static_cast<int>(top), static_cast<int>(left), cw, ch};
  _VEKRect inside;
  if (!ClipToPlane(static_cast<int>(w), static_cast<int>(h), want, &inside)) return;
  face_crop_.resize(static_cast<size_t>(inside.width) * inside.height);
  crop_width_ = inside.width;
  crop_height_ = inside.height;
  if (!CropPlane(frame, static_cast<int>(w), static_cast<int>(h), face_crop_.data(), &want)) return;

  // A square crop goes to the horizontal model.
  const std::shared_ptr<VEKLowlight_Model>& model = crop_height_ > crop_width_ ? portrait_model_ : horizontal_model_;
  if (model == nullptr) {
    if (verbose) HUMANSEG_LOG(VEK_LOG_DEBUG, "[lf] light fusion alpha model no found skipping");
    return;
  }
  // Both models work on one shared strength, so a change of crop shape carries on from the current
  // value.
  model->SyncAlpha(strength_);
  model->OverrideClip(clip_min, clip_max);
  // A copy, so that a failed run cannot leave its value in strength_.
  float strength = strength_;
  if (model->DoProcess(face_crop_.data(), crop_width_, crop_height_, strength) == VEK_OK) strength_ = strength;
  if (verbose) {
    HUMANSEG_LOG(VEK_LOG_DEBUG, "[lf] light fusion update alpha:%5f, clip range: [%f, %f]", strength_, clip_min, clip_max);
  }
}

// Works in place: frame is both input and output. The engine is bound to one size and is built
// again when the size changes, so switching sizes from frame to frame costs a creation each time.
VEKErrorCode_ VEKHumanSegmentLightFusion::Enhance(unsigned char* frame, unsigned int w, unsigned int h) {
  if (frame == nullptr || w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return VEK_ERR_INVALID_PARAM;
  if (engine_ == nullptr || engine_width_ != static_cast<int>(w) || engine_height_ != static_cast<int>(h)) {
    if (engine_ != nullptr) VEKLowlightEngineDestroy(engine_);
    engine_ = nullptr;
    const VEKErrorCode_ ret = VEKLowlightEngineCreate(context_, static_cast<int>(w), static_cast<int>(h),
                                                      kEngineGainPercent, kEngineBlackLevel, running_mode_, &engine_);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "[lf] create lowlight engine fail, ret: %d", ret);
      // A failed creation leaves no engine, so the next call tries again instead of using a dead
      // handle.
      engine_ = nullptr;
      return ret;
    }
    engine_width_ = static_cast<int>(w);
    engine_height_ = static_cast<int>(h);
  }
  if (engine_ == nullptr) return VEK_ERR_NOT_INIT;
  float strength = strength_;
  unsigned char result = 0;
  void* inputs[] = {frame, &strength};
  void* outputs[] = {frame, &result};
  const VEKErrorCode_ ret = VEKLowlightEngineDoProcess(engine_, inputs, outputs);
  // ret is tested first, so successful frames do not move the stamp and the first failure in a
  // window is logged.
  if (ret != VEK_OK && LogWindowOpen(g_engine_fail_log_ms)) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "[lf] light fusion blending process fail, ret:[%d], alpha:[%d]", ret,
           static_cast<int>(strength_));
  }
  return ret;
}

}  // namespace vek
