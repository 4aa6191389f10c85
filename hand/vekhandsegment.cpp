// Hand segmentation, version 1: one channel of the network's score map thresholded into a 0/1 map,
// the hand-region finder's largest region, and the tests that accept it as a hand.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <new>

#include "framework/vekfeature_common.h"
#include "hand/vekhandnet.h"
#include "hand/vekhandutil.h"
#include "vek/vekfunc.h"
#include "vek/vekhandsegment.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Turns one picture into a hand rectangle, named key points, a 0/1 map and an optional mask. Init
// reads the settings, creates the engine and allocates the buffers. Process runs the network on a
// letterboxed copy, then ParseOutput builds result_map_, finds the region and tests it in
// network-input pixels. ProcessOutput moves the accepted rectangle and points into the caller's
// unrotated frame, and GenerateMask does the same for the map. Results live in members that
// ClearResults empties at the start of a run and after a rejection, so the getters describe the
// latest run.
constexpr char kTag[] = "VEKHandSegment";
constexpr char kSource[] = "vekhandsegment";
constexpr int kDefaultThresholdCount = 5;
constexpr float kDefaultThreshold = 0.4f;
constexpr int kMaxMinSize = 144;

// Both ends are allowed. NaN compares false, so it is refused as well.
inline bool InUnitRange(float v) { return v >= 0.f && v <= 1.f; }
}  // namespace

VEKHandSegment::VEKHandSegment() : default_threshold_(kDefaultThreshold), threshold_count_(kDefaultThresholdCount) {}

VEKHandSegment::~VEKHandSegment() = default;

// Must run before ParseConifg, which keeps the value set here when a range-checked token is
// refused, and which writes thresholds only into slots that this assign has created.
void VEKHandSegment::DefaultParam() {
  channel_index_ = 0;
  map_flag_ = 1;
  fill_size_ = 3;
  confirm_size_ = 3;
  margin_ = 3;
  channel_thresholds_.assign(threshold_count_, kDefaultThreshold);
  min_size_ = 32;
  hot_point_rate_ = 0.2f;
}

// Leaves the state of a run that found nothing. GenerateResultMat relies on the empty map to size
// it afresh, and Process relies on it to skip the mask.
void VEKHandSegment::ClearResults() {
  hand_rect_ = {0, 0, 0, 0};
  key_points_.clear();
  region_points_.clear();
  result_map_.clear();
}

// Tokens are positional, so the order of the reads is the file format, and moving one read shifts
// the meaning of those after it. False means that the file could not be opened or that
// HandBufferFits refused the input size.
bool VEKHandSegment::ParseConifg(std::string path) {
  std::ifstream in;
  if (!OpenConfig(in, path, kTag, kSource)) return false;
  ReadSegmentConfigHead(in, &output_blob_name_, &input_width_, &input_height_, mean_, scale_);
  input_channels_ = 3;
  ReadConfigToken(in, channel_index_);
  ReadConfigToken(in, map_flag_);
  colors_.clear();
  int r = 0, g = 0, b = 0;
  // Reading stops at the first component that fails, and a colour is stored only when all three
  // were read. The & 255 keeps the low byte, so 300 is stored as 44.
  if (ReadConfigToken(in, r) && ReadConfigToken(in, g) && ReadConfigToken(in, b)) {
    colors_.push_back({static_cast<unsigned char>(r & 255), static_cast<unsigned char>(g & 255),
                       static_cast<unsigned char>(b & 255), 255});
  }
  ReadConfigToken(in, fill_size_);
  ReadConfigToken(in, confirm_size_);
  ReadConfigToken(in, margin_);
  float rate = 0.f;
  if (ReadConfigToken(in, rate) && InUnitRange(rate)) skin_rate_threshold_ = rate;
  // A threshold outside 0 to 1 is still consumed, so the next token keeps its place, and that
  // channel stays at its default.
  for (int k = 0; k < threshold_count_; ++k) {
    float threshold = 0.f;
    if (ReadConfigToken(in, threshold) && InUnitRange(threshold) && k < static_cast<int>(channel_thresholds_.size())) {
      channel_thresholds_[k] = threshold;
    }
  }
  int min_size = 0;
  if (ReadConfigToken(in, min_size) && min_size >= 0 && min_size <= kMaxMinSize) min_size_ = min_size;
  if (ReadConfigToken(in, rate) && InUnitRange(rate)) hot_point_rate_ = rate;
  // The network input and the letterbox are sized from these.
  return HandBufferFits(input_width_, input_height_, 3, sizeof(float));
}

void VEKHandSegment::ReleaseResources() {
  ReleaseHandNet(&pool_, &engine_, &output_buf_, &input_bufs_[0], &work_buf_);
}

// The order of the steps matters: defaults, then config, then the engine, whose reported dims
// decide the size of the output buffer. An empty config_path selects fcn.config in the model
// directory.
VEKErrorCode_ VEKHandSegment::Init(void* ctx, std::string model_dir, std::string config_path, VEKRunningMode_ mode) {
  return GuardedHandInit(state_, kTag, kSource, "alloc memery fail", [&]() -> VEKErrorCode_ {
    context_ = ctx;
    ClearResults();
    input_blob_name_ = "data";
    model_dir_ = model_dir;
    DefaultParam();
    if (!ParseConifg(config_path.empty() ? ModelDirFile(model_dir, "fcn.config") : config_path)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config file fail");
      return VEK_ERR_INVALID_PARAM;
    }
    int dims[4] = {0, 0, 0, 0};
    const VEKErrorCode_ ret =
        CreateHandEngine(kTag, kSource, ctx, ModelDirFile(model_dir, "handsegment_fcn"), input_blob_name_,
                         output_blob_name_, input_width_, input_height_, mode, &engine_, dims);
    if (ret != VEK_OK) return ret;
    output_width_ = dims[3];
    output_height_ = dims[2];
    output_channels_ = dims[1];

    if (!AllocHandNetBuffers(&pool_, input_width_, input_height_, output_width_, output_height_, output_channels_,
                             &output_buf_, &input_bufs_[0], &work_buf_)) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
      ReleaseResources();
      return VEK_ERR_NO_MEMORY;
    }
    return VEK_OK;
  }, [this] { ReleaseResources(); });
}

VEKErrorCode_ VEKHandSegment::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] {
    ClearResults();
    ReleaseResources();
  });
}

// Returns VEK_OK even when no hand is accepted; the caller sees that from the empty rectangle.
// mask may be null, and it is written only when a hand passed the tests.
VEKErrorCode_ VEKHandSegment::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                      unsigned char* mask) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  ClearResults();
  rotation = ReduceHandRotation(rotation);
  const HandNetRun run = {engine_, input_bufs_, &output_buf_, work_buf_, input_width_, input_height_,
                          mean_, scale_, output_width_, output_height_, &pool_};
  HandFrame frame;
  int inner_w = 0, inner_h = 0;
  // BGR is asked for because CalcSkinColorRate reads the letterboxed pixels in work_buf_ as blue,
  // green, red.
  VEKErrorCode_ ret =
      RunLetterboxedHandNet(kTag, kSource, run, img, w, h, fmt, rotation, VEKIMGFMT_BGR, &frame, &inner_w, &inner_h);
  if (ret != VEK_OK) return ret;

  try {
    if (ParseOutput()) {
      ProcessOutput(w, h, frame.w, frame.h, inner_w, inner_h, rotation);
    } else {
      // A rejected region may already have filled hand_rect_, the points and the map, so they are
      // wiped here. The empty map then also keeps GenerateMask from running.
      ClearResults();
    }
    if (mask != nullptr && !result_map_.empty()) GenerateMask(w, h, inner_w, inner_h, rotation, mask);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    ClearResults();
    ret = VEK_ERR_NO_MEMORY;
  }
  ReleaseHandFrame(&frame, &pool_);
  return ret;
}

bool VEKHandSegment::ParseOutput() {
  // A negative index is as unusable as one past the last channel.
  if (channel_index_ < 0 || channel_index_ >= output_channels_) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the resultMat channel cnt is too small");
    return false;
  }
  GenerateResultMat(channel_index_, output_buf_, output_width_, output_height_);
  if (result_map_.empty()) return false;  // the map flag asked for no map
  const VEKRect_ rect = MaxSubMatrix(channel_index_, confirm_size_, fill_size_, margin_);
  hand_rect_ = rect;
  const int64_t m = GetFcnMinSize();
  // The size test compares areas, not sides: with a minimum of 32, a 16 by 64 region has 1024
  // pixels and passes. The products are 64-bit so that they cannot overflow.
  if (rect.width <= 0 || rect.height <= 0 || int64_t{rect.width} * rect.height < m * m) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "the sub mat region is zero or too small, w:%d, h:%d", rect.width,
           rect.height);
    return false;
  }
  VEKRect_ tested = rect;
  if (!CheckHotPointRate(tested)) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "the sub mat region is zero or too small, w:%d, h:%d", rect.width,
           rect.height);
    return false;
  }
  const float skin = CalcSkinColorRate();
  // A threshold of 0 turns this test off, since the rate is never negative; even an empty point
  // list, rated 0, passes.
  if (skin_rate_threshold_ > skin) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "the skincolor rate is %.2f, less than %.2f", skin, skin_rate_threshold_);
    return false;
  }
  return true;
}

void VEKHandSegment::GenerateResultMat(int channel, float* output, int out_w, int out_h) {
  if (map_flag_ != 1) return;
  if (result_map_.empty()) result_map_.resize(out_h);
  const float threshold = GetFcnThresHold(channel);
  // Score planes lie one after another, so channel 2 of a 64 by 48 output starts at float 6144.
  const float* plane = output + static_cast<size_t>(channel) * out_w * out_h;
  for (int i = 0; i < out_h; ++i) {
    std::vector<int>& row = result_map_[i];
    row.resize(out_w);
    const float* scores = plane + static_cast<size_t>(i) * out_w;
    // The comparison is strict: a score equal to the threshold becomes 0.
    for (int j = 0; j < out_w; ++j) row[j] = scores[j] > threshold ? 1 : 0;
  }
}

// The region finder also receives region_points_ and key_points_ to fill. The rectangle and key
// points leave here in network-input pixels, while region_points_ stay in map cells and are scaled
// by CalcSkinColorRate.
VEKRect_ VEKHandSegment::MaxSubMatrix(int channel, int confirm_size, int fill_size, int margin) {
  VEKRect_ rect;
  {
    HandRegionFinder finder(result_map_, confirm_size, fill_size, margin, &region_points_, &key_points_);
    rect = finder.FindLargestRegion();
  }
  // Map cells to input pixels.
  const float f = static_cast<float>(input_width_) / static_cast<float>(output_width_);
  // One ratio, taken from the widths, serves both axes: an input 256 wide over a map 64 wide gives
  // 4, so row 5 becomes 20.
  for (auto& named : key_points_) {
    named.second.first = TruncateToInt(named.second.first * f);
    named.second.second = TruncateToInt(named.second.second * f);
  }
  rect.top = TruncateToInt(rect.top * f);
  rect.left = TruncateToInt(rect.left * f);
  rect.width = TruncateToInt(rect.width * f);
  rect.height = TruncateToInt(rect.height * f);
  return rect;
}

// Scales the configured side by the input's aspect: for an input 128 wide and 256 high, 32 becomes
// 16. ParseOutput squares the result.
int VEKHandSegment::GetFcnMinSize() {
  return TruncateToInt(static_cast<float>(input_width_) / static_cast<float>(input_height_) *
                       static_cast<float>(min_size_));
}

// A channel without its own entry, such as 5 when five thresholds exist, falls back to
// default_threshold_.
float VEKHandSegment::GetFcnThresHold(int channel) {
  if (channel >= 0 && channel < static_cast<int>(channel_thresholds_.size())) return channel_thresholds_[channel];
  return default_threshold_;
}

// Takes the rectangle in input pixels and shrinks it back to map cells; one that shrinks to no
// cells fails.
bool VEKHandSegment::CheckHotPointRate(VEKRect_& rect) {
  const float s = static_cast<float>(output_width_) / static_cast<float>(input_width_);
  const int top = TruncateToInt(rect.top * s), left = TruncateToInt(rect.left * s);
  const int width = TruncateToInt(rect.width * s), height = TruncateToInt(rect.height * s);
  if (width <= 0 || height <= 0) return false;
  const int64_t rows = static_cast<int64_t>(result_map_.size());
  const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(int64_t{top} + height, rows);
  int64_t count = 0;
  for (int64_t r = r0; r < r1; ++r) {
    const std::vector<int>& row = result_map_[r];
    const int64_t c0 = std::max<int64_t>(left, 0);
    const int64_t c1 = std::min<int64_t>(int64_t{left} + width, static_cast<int64_t>(row.size()));
    for (int64_t c = c0; c < c1; ++c) count += row[c] == 1;
  }
  // The divisor is the unclipped area, so cells outside the map count as not set. A 4 by 5 box
  // with 4 set cells rates 0.2 and just passes the default.
  const float rate = static_cast<float>(count) / static_cast<float>(int64_t{height} * width);
  return rate >= hot_point_rate_;
}

float VEKHandSegment::CalcSkinColorRate() {
  if (region_points_.empty()) return 0.f;
  // Rows are scaled by the width ratio too; a map of another aspect than the input would read past
  // the letterbox, so the pixel is clamped into it.
  const float f = static_cast<float>(input_width_) / static_cast<float>(output_width_);
  size_t skin = 0;
  for (const HandPoint& p : region_points_) {
    const int r = std::min(std::max(TruncateToInt(p.first * f), 0), input_height_ - 1);
    const int c = std::min(std::max(TruncateToInt(p.second * f), 0), input_width_ - 1);
    const unsigned char* px = work_buf_ + (static_cast<size_t>(r) * input_width_ + c) * 3;
    if (IsSkinColor(px[2], px[1], px[0])) ++skin;
  }
  return static_cast<float>(skin) / static_cast<float>(region_points_.size());
}

// Undoes the letterbox, then the rotation. rw and rh are the size of the rotated picture the
// network saw, w and h that of the caller's picture.
void VEKHandSegment::ProcessOutput(int w, int h, int rw, int rh, int inner_w, int inner_h, int rotation) {
  // The picture sits centred, so half the spare input lies before it. With 256 input rows, 192 of
  // them picture, and rh 480, pad_y is 32 and sy 2.5, so row 112 becomes 200.
  const int pad_x = (input_width_ - inner_w) / 2, pad_y = (input_height_ - inner_h) / 2;
  const float sx = static_cast<float>(rw) / static_cast<float>(inner_w);
  const float sy = static_cast<float>(rh) / static_cast<float>(inner_h);
  auto clamp = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi); };

  const int left = clamp(TruncateToInt((hand_rect_.left - pad_x) * sx), 0, rw - 1);
  const int top = clamp(TruncateToInt((hand_rect_.top - pad_y) * sy), 0, rh - 1);
  const int width = std::min(rw, TruncateToInt(hand_rect_.width * sx));
  const int height = std::min(rh, TruncateToInt(hand_rect_.height * sy));
  // VEKRect_ is filled as top, left, width, height. At 90 degrees with w 640, a box at left 10,
  // top 20, 100 wide and 200 high becomes top 10, left 420, width 200, height 100.
  switch (rotation) {
    case 90:
      hand_rect_ = {left, w - top - height, height, width};
      break;
    case 180:
      hand_rect_ = {h - top - height, w - width - left, width, height};
      break;
    case 270:
      hand_rect_ = {h - width - left, top, height, width};
      break;
    default:
      hand_rect_ = {top, left, width, height};
      break;
  }

  for (auto& named : key_points_) {
    HandPoint& p = named.second;
    // A negative value marks a point that was not found. It skips the mapping, whose clamp would
    // place it on the frame's edge.
    if (p.first < 0 || p.second < 0) {
      p = HandPoint(-1, -1);
      continue;
    }
    // Clamped to rh and rw, one past the last row and column.
    const int row = clamp(TruncateToInt((p.first - pad_y) * sy), 0, rh);
    const int column = clamp(TruncateToInt((p.second - pad_x) * sx), 0, rw);
    switch (rotation) {
      case 90:
        p = HandPoint(column, w - row);
        break;
      case 180:
        p = HandPoint(h - row, w - column);
        break;
      case 270:
        p = HandPoint(h - column, row);
        break;
      default:
        p = HandPoint(row, column);
        break;
    }
  }
}

// mask receives w * h single-channel bytes, so the caller must provide that much. The padding is
// cropped off first, since stretching it along would shift the hand. An empty crop or a failed
// allocation leaves mask untouched.
void VEKHandSegment::GenerateMask(int w, int h, int inner_w, int inner_h, int rotation, unsigned char* mask) {
  const MapCrop crop =
      LetterboxMapCrop(output_width_, output_height_, input_width_, input_height_, inner_w, inner_h);
  if (crop.w < 1 || crop.h < 1) return;
  auto* cells = static_cast<unsigned char*>(VEKMalloc(crop.w * crop.h, &pool_));
  if (cells == nullptr) return;
  for (int r = 0; r < crop.h; ++r) {
    const std::vector<int>& row = result_map_[crop.y + r];
    unsigned char* out = cells + static_cast<size_t>(r) * crop.w;
    for (int c = 0; c < crop.w; ++c) out[c] = row[crop.x + c] >= 1 ? 255 : 0;
  }
  int mw = crop.w, mh = crop.h;
  if (rotation == 90 || rotation == 180 || rotation == 270) {
    // Rotation comes before the resize because w and h belong to the caller's frame; mw and mh
    // take the new sides.
    Rotate(cells, crop.w, crop.h, 1, rotation, &mw, &mh, &pool_, VEKDATATYPE_U8);
  }
  Resize(cells, mw, mh, mask, w, h, 1, &pool_, VEKDATATYPE_U8);
  VEKFreeT(cells, &pool_);
}

// Logs but still answers: without a hand the result is the zero rectangle left by ClearResults.
VEKRect_ VEKHandSegment::GetHandRect() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (hand_rect_.width < 1 || hand_rect_.height <= 0) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no hand ");
  return hand_rect_;
}

VEKPointF_ VEKHandSegment::GetKeyPointsByName(const std::string& name) {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  const auto found = key_points_.find(name);
  if (found == key_points_.end()) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no keypoint ");
    return {-1.f, -1.f};
  }
  // The stored pair is (row, column), so the members swap to give x and y.
  const VEKPointF_ point = {static_cast<float>(found->second.second), static_cast<float>(found->second.first)};
  if (point.x <= 0 || point.y <= 0) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no keypoint ");
  return point;
}

// Gives the map at network output size, with the letterbox padding and the rotation still in it,
// unlike the mask. Running out of memory yields an empty result.
std::vector<std::vector<unsigned char>> VEKHandSegment::GetHotRegion() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (result_map_.empty()) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no hotregion ");
  std::vector<std::vector<unsigned char>> region;
  try {
    region.resize(result_map_.size());
    for (size_t r = 0; r < result_map_.size(); ++r) {
      region[r].resize(result_map_[r].size());
      for (size_t c = 0; c < result_map_[r].size(); ++c) region[r][c] = result_map_[r][c] >= 1 ? 255 : 0;
    }
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    region.clear();
  }
  return region;
}

}  // namespace vek
